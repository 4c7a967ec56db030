# bench_overlay: a CPU-bound overlay function (ovl/work.c) made into a shard library by the
# recompiler's overlay flavour, run as a shard and in the interpreter.
add_guest_program(bench_overlay_work SOURCES ${BENCH_DIR}/ovl/work.c NO_RUNTIME
                  INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/bench/support/guest
                  LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/tools/guest/overlay.ld)
vandoriel_overlay_shard(bench_overlay_work ELF ${GUEST_bench_overlay_work_ELF} DEPENDS guest_bench_overlay_work)
add_dependencies(${BENCH_TARGET} shard_bench_overlay_work)
target_compile_definitions(${BENCH_TARGET} PRIVATE BENCH_OVERLAY_EXE="${GUEST_bench_overlay_work_EXE}"
                           BENCH_OVERLAY_SHARD_DIR="${SHARD_bench_overlay_work_DIR}")
