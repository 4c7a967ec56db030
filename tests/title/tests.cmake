# The title build's tests run scripts/build-title.sh on the main build as it stands: the title kit
# (the runtime library, our BIOS's objects, the recompiler, vandoriel-title) and headless-run.
add_dependencies(${TEST_TARGET} title_kit headless-run)
# The seed-run program (tests/startup/guest), whose title screen waits for a press of the pad script.
add_dependencies(${TEST_TARGET} guest_startup_seed_run)
# Each builds a title (its translation compiled and linked with the runtime): on a busy machine that
# alone can take minutes.
set(TEST_TIMEOUT 1500)

# The features title (features/): the discovery program's code addresses and the callbacks a title
# hands the BIOS, in a title that draws, at three optimisation levels with jump tables.
foreach(level O2 Os Og)
  add_guest_program(title_features_${level}
    SOURCES ${TEST_DIR}/features/features.cpp ${TEST_DIR}/features/copied.S
            ${CMAKE_SOURCE_DIR}/tests/recompiler/discovery/program.cpp ${CMAKE_SOURCE_DIR}/tests/recompiler/discovery/delay.S
    INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/tests/support/guest
    DEFINES DISCOVERY_NO_MAIN
    CFLAGS -${level} -fjump-tables -fno-exceptions -fno-rtti)
  add_dependencies(${TEST_TARGET} guest_title_features_${level})
endforeach()
