# The mod runtime tests boot the demo's disc through the translated BIOS with the demo's title image
# linked in, and act on it from its frames as a plug-in would.
add_dependencies(${TEST_TARGET} demo_disc guest_openbios)
target_link_libraries(${TEST_TARGET} PRIVATE openbios_image demo_image)
