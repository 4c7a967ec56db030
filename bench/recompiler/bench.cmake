# bench_recompiler: the CPU-bound guest program, built with the guest toolchain and translated into
# a title image linked straight into the benchmark.
add_guest_program(bench_cpu_bound SOURCES ${BENCH_DIR}/guest/cpu_bound.c
                  INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/bench/support/guest)
vandoriel_translate(bench_cpu_bound_image FLAVOUR title ELF ${GUEST_bench_cpu_bound_ELF}
                    DEPENDS guest_bench_cpu_bound)
target_link_libraries(${BENCH_TARGET} PRIVATE bench_cpu_bound_image)
target_compile_definitions(${BENCH_TARGET} PRIVATE BENCH_CPU_BOUND_EXE="${GUEST_bench_cpu_bound_EXE}")

# The same program built for the host, source unchanged, with -O2 (its main renamed so the
# benchmark can call it); it reads and writes the words at 0x80100000, which the benchmark maps.
add_library(bench_cpu_bound_native OBJECT ${BENCH_DIR}/guest/cpu_bound.c)
target_include_directories(bench_cpu_bound_native PRIVATE ${CMAKE_SOURCE_DIR}/bench/support/guest)
target_compile_options(bench_cpu_bound_native PRIVATE -O2)
target_compile_definitions(bench_cpu_bound_native PRIVATE main=bench_cpu_bound_native_main)
target_link_libraries(${BENCH_TARGET} PRIVATE bench_cpu_bound_native)
