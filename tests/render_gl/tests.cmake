# The high-resolution window test runs the demo through the headless test runner as a process (in
# the normal build; the sanitizer build has no runner beside it and skips that test).
if(NOT VANDORIEL_SANITIZE)
  add_dependencies(${TEST_TARGET} headless-run demo_disc)
endif()

# The render thread's command ring and the present thread's slot queue are threaded code of their
# own: their tests also run in a binary built with ThreadSanitizer (the two modules and their tests
# alone; the rest of the renderer needs a GL context). Not in a sanitizer build of the tree, whose
# AddressSanitizer cannot be combined with it.
if(NOT VANDORIEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_executable(test_render_gl_tsan ${CMAKE_SOURCE_DIR}/render_gl/rt_ring.cpp ${CMAKE_SOURCE_DIR}/render_gl/pt_thread.cpp
                 ${CMAKE_SOURCE_DIR}/core/host_thread.cpp ${TEST_DIR}/rt_ring_test.cpp ${TEST_DIR}/pt_thread_test.cpp)
  target_include_directories(test_render_gl_tsan PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(test_render_gl_tsan PRIVATE -fsanitize=thread -g -O1)
  target_link_options(test_render_gl_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(test_render_gl_tsan PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(test_render_gl_tsan TEST_PREFIX "tsan." DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 600 LABELS render_gl ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endif()
