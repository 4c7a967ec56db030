# bench_discovery_LEVEL: the discovery test program (tests/recompiler/discovery, built there at -O2,
# -Os and -Og with jump tables), translated from its PS-X EXE alone with reachable discovery. The
# folder's own executable (bench_discovery) is the -O2 one; the others are made here.
function(bench_discovery_level target level)
  set(profile ${CMAKE_CURRENT_BINARY_DIR}/bench_discovery_${level}.toml)
  file(WRITE ${profile}
    "[game]\nid = \"BENCH\"\nname = \"discovery ${level}\"\nexe = \"${VANDORIEL_GUEST_DIR}/recompiler_discovery_${level}.exe\"\n\n"
    "[recompiler]\nseeds = \"none.seeds\"\ndiscovery = \"reachable\"\n")
  vandoriel_translate(bench_discovery_${level}_image FLAVOUR title EXE ${VANDORIEL_GUEST_DIR}/recompiler_discovery_${level}.exe
                      PROFILE ${profile} DEPENDS guest_recompiler_discovery_${level})
  target_link_libraries(${target} PRIVATE bench_discovery_${level}_image)
  target_compile_definitions(${target} PRIVATE
    BENCH_DISCOVERY_EXE="${VANDORIEL_GUEST_DIR}/recompiler_discovery_${level}.exe" BENCH_DISCOVERY_LEVEL="-${level}")
endfunction()
bench_discovery_level(${BENCH_TARGET} O2)
foreach(level Os Og)
  add_executable(bench_discovery_${level} ${BENCH_DIR}/discovery_bench.cpp)
  target_link_libraries(bench_discovery_${level} PRIVATE vandoriel_bench_support benchmark::benchmark_main)
  set_target_properties(bench_discovery_${level} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  bench_discovery_level(bench_discovery_${level} ${level})
endforeach()
