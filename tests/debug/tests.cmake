# The debug-server tests run the built executable with the demo's disc as a process.
add_dependencies(${TEST_TARGET} vandoriel)
add_dependencies(${TEST_TARGET} demo_disc)
