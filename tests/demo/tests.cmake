# The demo tests read the disc image, data file, executable and title profile the build installs,
# and boot the disc through the translated BIOS with the demo's title image linked in (the
# interpreted runs force the interpreter instead); a program of their own stands for a disc that is
# not the demo's.
add_dependencies(${TEST_TARGET} demo_disc guest_openbios)
target_link_libraries(${TEST_TARGET} PRIVATE openbios_image demo_image)

# The diagnostics runs watch the demo's pad buffer, found by its symbol in the demo's ELF.
target_sources(${TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp)
target_compile_definitions(${TEST_TARGET} PRIVATE DEMO_ELF="${CMAKE_BINARY_DIR}/demo/demo.elf")

# The runs that load many shard libraries (many_libraries_test.cpp) load copies of the loader
# tests' fixture library (tests/overlay/tests.cmake builds it into overlay_fixtures/).
add_dependencies(${TEST_TARGET} overlay_fixture_good)
target_compile_definitions(${TEST_TARGET} PRIVATE FIXTURE_SHARD_DIR="${CMAKE_CURRENT_BINARY_DIR}/overlay_fixtures")

# The slot traps program (guest/slot_traps.c) translated as a title is, in a test executable of its
# own, where the title's translated code calls the code it copied; test_demo runs the same test
# source on the program's disc as one that is not the compiled-in title's.
vandoriel_add_translated_test(test_demo_slot_traps
  ELF ${VANDORIEL_GUEST_DIR}/demo_slot_traps.elf
  SOURCES ${TEST_DIR}/slot_traps_test.cpp
  BIOS_IMAGE openbios_image
  LABEL demo
  DEFINES SLOT_TRAPS_TRANSLATED
  DEPENDS guest_demo_slot_traps guest_openbios overlay_toolchain)
