# The BIOS tests read the installed ROM, its generated description and the demo's executable.
add_dependencies(${TEST_TARGET} guest_openbios demo_disc)
