# The benchmark runs the headless test runner (a test tool) on the demo disc.
if(TARGET headless-run)
  add_dependencies(${BENCH_TARGET} headless-run demo_disc)
endif()
