# bench_demo boots the demo disc through start-up (the test runner's boot code) with the built-in
# BIOS and the demo's title image linked in, in an executable folder holding the overlay toolchain,
# and a disc that is not the demo's.
add_dependencies(${BENCH_TARGET} demo_disc guest_openbios overlay_toolchain)
# The foreign-disc runs boot the tiny title of the title build's tests.
if(TARGET guest_title_tiny)
  add_dependencies(${BENCH_TARGET} guest_title_tiny)
endif()
target_link_libraries(${BENCH_TARGET} PRIVATE openbios_image demo_image)
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/boot_run.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/test_disc_builder.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/overlay_exe_dir.cpp)
