# The CHD benchmark makes its disc with the CHD tests' fixture code (cue/bin writer, chdman call).
target_sources(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/chd/chd_fixture.cpp
               ${CMAKE_SOURCE_DIR}/tests/support/test_disc_builder.cpp)
target_include_directories(${BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/chd)
