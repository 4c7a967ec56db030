# The window read-back of the presentation tests asks the X server for the window's pixels.
find_package(X11 REQUIRED)
target_link_libraries(${TEST_TARGET} PRIVATE X11::X11)
# The main job's window test runs the executable on the demo disc.
add_dependencies(${TEST_TARGET} vandoriel demo_disc guest_openbios)
