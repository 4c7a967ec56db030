# The demo tests read the disc image, data file, executable and title profile the build installs,
# and boot the disc through the translated BIOS with the demo's title image linked in (the
# interpreted runs force the interpreter instead); a program of their own stands for a disc that is
# not the demo's.
add_dependencies(${TEST_TARGET} demo_disc guest_openbios)
target_link_libraries(${TEST_TARGET} PRIVATE openbios_image demo_image)
