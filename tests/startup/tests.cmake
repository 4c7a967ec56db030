# The start-up tests run the built executable and the headless test runner as processes.
add_dependencies(${TEST_TARGET} vandoriel)
add_dependencies(${TEST_TARGET} headless-run)
# The BIOS module runs build modules with the toolchain folder beside the executable. A build runs
# below normal priority, which a loaded machine starves, and the runtime itself ends one after 30
# minutes: the test that builds one waits past that.
add_dependencies(${TEST_TARGET} overlay_toolchain)
set(TEST_TIMEOUT 3000)
# A cached module built for another module ABI: the core tests' stand-in library.
add_dependencies(${TEST_TARGET} bios_module_fixture_old_abi)
target_compile_definitions(${TEST_TARGET} PRIVATE FIXTURE_BIOS_MODULE_DIR="${FIXTURE_BIOS_MODULE_DIR}")
