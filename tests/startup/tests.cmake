# The start-up tests run the built executable and the headless test runner as processes.
add_dependencies(${TEST_TARGET} vandoriel)
add_dependencies(${TEST_TARGET} headless-run)
# The BIOS module runs build modules with the toolchain folder beside the executable.
add_dependencies(${TEST_TARGET} overlay_toolchain)
