# The start-up tests run the built executable and the headless test runner as processes.
add_dependencies(${TEST_TARGET} vandoriel)
add_dependencies(${TEST_TARGET} headless-run)
