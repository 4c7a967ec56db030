# bench_interp: besides its own guest loop, the demo's scene overlay (the file the demo's disc
# holds, SCENE.OVL) with and without the demo's site tables, and the whole demo booted through
# start-up with every title instruction interpreted (the BIOS and the demo's title image linked in).
add_dependencies(${BENCH_TARGET} demo_disc guest_openbios)
target_link_libraries(${BENCH_TARGET} PRIVATE openbios_image demo_image)
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/boot_run.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/test_disc_builder.cpp)
target_compile_definitions(${BENCH_TARGET} PRIVATE BENCH_SCENE_OVL="${CMAKE_BINARY_DIR}/demo/SCENE.OVL")
