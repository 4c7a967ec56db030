# test_recompiler: the recompiler's analysis is compiled in to be tested on images built in the
# tests.
target_sources(${TEST_TARGET} PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/recompiler/analysis.cpp
  ${CMAKE_SOURCE_DIR}/tools/recompiler/image.cpp
  ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp)

# The test ROM: reset code in the ROM, a kernel and a shell copied to RAM (fixture_rom/).
set(RECOMP_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/recompiler)
add_guest_rom(recomp_fixture_rom
  SOURCES ${TEST_DIR}/fixture_rom/fixture_rom.S
  LINKER_SCRIPT ${TEST_DIR}/fixture_rom/fixture_rom.ld
  ROM ${RECOMP_FIXTURE_DIR}/fixture_rom.bin
  HEADER ${RECOMP_FIXTURE_DIR}/fixture_rom.h)
