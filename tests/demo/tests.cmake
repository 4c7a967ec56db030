# The demo tests read the disc image, data file, executable and title profile the build installs.
add_dependencies(${TEST_TARGET} demo_disc guest_openbios)
