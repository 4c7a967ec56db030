# test_recompiler: the recompiler's analysis is compiled in to be tested on images built in the
# tests.
target_sources(${TEST_TARGET} PRIVATE
  ${CMAKE_SOURCE_DIR}/tools/recompiler/analysis.cpp
  ${CMAKE_SOURCE_DIR}/tools/recompiler/image.cpp
  ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp)
add_dependencies(${TEST_TARGET} vandoriel-recomp)

# The test ROM: reset code in the ROM, a kernel and a shell copied to RAM (fixture_rom/).
set(RECOMP_FIXTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/recompiler)
add_guest_rom(recomp_fixture_rom
  SOURCES ${TEST_DIR}/fixture_rom/fixture_rom.S
  LINKER_SCRIPT ${TEST_DIR}/fixture_rom/fixture_rom.ld
  ROM ${RECOMP_FIXTURE_DIR}/fixture_rom.bin
  HEADER ${RECOMP_FIXTURE_DIR}/fixture_rom.h)

# Translated guest programs, one test executable each (a title image has fixed table names): the
# interpreter's programs that use no instruction the two define apart, and this folder's workload,
# checked against the interpreter; the two that stop the run; and the documented differences.
# Each is translated twice: in trace mode (test_recomp_NAME) and as a title is (test_recomp_NAME_plain).
# The workload's callee is also rewritten in RAM before a run.
foreach(prog interp/branches interp/unaligned recompiler/workload)
  string(REPLACE "/" ";" parts ${prog})
  list(GET parts 0 folder)
  list(GET parts 1 name)
  set(defs RECOMP_FOLDER="${folder}" RECOMP_NAME="${name}")
  if(name STREQUAL "workload")
    list(APPEND defs RECOMP_CALLEE="workload_callee")
  endif()
  vandoriel_add_translated_test(test_recomp_${name}
    ELF ${VANDORIEL_GUEST_DIR}/${folder}_${name}.elf
    SOURCES ${TEST_DIR}/programs/program_test.cpp ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp
    TRACE
    DEFINES ${defs} RECOMP_TRACED=1
    DEPENDS guest_${folder}_${name})
  vandoriel_add_translated_test(test_recomp_${name}_plain
    ELF ${VANDORIEL_GUEST_DIR}/${folder}_${name}.elf
    SOURCES ${TEST_DIR}/programs/program_test.cpp ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp
    DEFINES ${defs} RECOMP_TRACED=0
    DEPENDS guest_${folder}_${name})
endforeach()
function(recomp_fatal_program name word text)
  vandoriel_add_translated_test(test_recomp_${name}
    ELF ${VANDORIEL_GUEST_DIR}/interp_${name}.elf
    SOURCES ${TEST_DIR}/programs/fatal_test.cpp
    DEFINES RECOMP_FOLDER="interp" RECOMP_NAME="${name}" RECOMP_STOP_WORD=${word}u RECOMP_STOP_TEXT="${text}"
    DEPENDS guest_interp_${name})
endfunction()
recomp_fatal_program(break_trap 0x48CD "BREAK @ PC=0x%08X, code=0x00123")
recomp_fatal_program(syscall_nohandler 0x0C "SYSCALL 5 with no handler @ PC=0x%08X")
vandoriel_add_translated_test(test_recomp_differences
  ELF ${VANDORIEL_GUEST_DIR}/recompiler_differences.elf
  SOURCES ${TEST_DIR}/programs/differences_test.cpp
  DEPENDS guest_recompiler_differences)

# The test ROM translated in the BIOS flavour, linked into test_recompiler (fixture_rom_test.cpp).
vandoriel_translate(recomp_fixture_bios FLAVOUR bios ELF ${GUEST_recomp_fixture_rom_ELF}
  ROM ${RECOMP_FIXTURE_DIR}/fixture_rom.bin IMAGE_NAME FIXTURE DEPENDS guest_recomp_fixture_rom)
target_sources(${TEST_TARGET} PRIVATE ${TEST_DIR}/bios/fixture_rom_test.cpp)
target_link_libraries(${TEST_TARGET} PRIVATE recomp_fixture_bios)
target_compile_definitions(${TEST_TARGET} PRIVATE RECOMP_FIXTURE_ROM="${RECOMP_FIXTURE_DIR}/fixture_rom.bin")

# Guest programs translated from their PS-X EXE alone, with the profile's reachable discovery.
# recomp_exe_test(NAME [PROGRAM program] [SEEDS file] SOURCES test.cpp ... [DEFINES ...]) translates
# build/guest/recompiler_PROGRAM.exe (PROGRAM defaults to NAME) with a profile of its own.
function(recomp_exe_test name)
  cmake_parse_arguments(E "" "PROGRAM;SEEDS" "SOURCES;DEFINES" ${ARGN})
  if(NOT E_PROGRAM)
    set(E_PROGRAM ${name})
  endif()
  set(seeds "")
  if(E_SEEDS)
    set(seeds SEEDS ${E_SEEDS})
  endif()
  set(profile ${RECOMP_FIXTURE_DIR}/${name}.toml)
  file(WRITE ${profile}
    "[game]\nid = \"TEST\"\nname = \"${name}\"\nexe = \"${VANDORIEL_GUEST_DIR}/recompiler_${E_PROGRAM}.exe\"\n\n"
    "[recompiler]\nseeds = \"${name}.seeds\"\ndiscovery = \"reachable\"\n")
  vandoriel_add_translated_test(test_recomp_${name}
    EXE ${VANDORIEL_GUEST_DIR}/recompiler_${E_PROGRAM}.exe
    PROFILE ${profile} ${seeds}
    SOURCES ${E_SOURCES} ${CMAKE_SOURCE_DIR}/tools/psexe/elf32.cpp
    DEFINES RECOMP_NAME="${E_PROGRAM}" ${E_DEFINES}
    DEPENDS guest_recompiler_${E_PROGRAM})
endfunction()
# Targets no static rule finds: what the translation lacks runs in the interpreter.
recomp_exe_test(fallback SOURCES ${TEST_DIR}/programs/fallback_test.cpp)
# The same program after the seeding pass (tests/tools/guest-seeds): nothing is left to interpret.
set(RECOMP_FALLBACK_SEEDS ${RECOMP_FIXTURE_DIR}/fallback_run.seeds)
add_custom_command(OUTPUT ${RECOMP_FALLBACK_SEEDS}
  COMMAND $<TARGET_FILE:guest-seeds> ${VANDORIEL_GUEST_DIR}/recompiler_fallback.exe ${RECOMP_FALLBACK_SEEDS}
  DEPENDS guest-seeds ${VANDORIEL_GUEST_DIR}/recompiler_fallback.exe
  COMMENT "Seeding pass over recompiler_fallback"
  VERBATIM)
recomp_exe_test(fallback_seeded PROGRAM fallback SEEDS ${RECOMP_FALLBACK_SEEDS}
  SOURCES ${TEST_DIR}/programs/fallback_test.cpp
  DEFINES RECOMP_SEEDS_FILE="${RECOMP_FALLBACK_SEEDS}")
# The code addresses compilers leave (discovery/): gcc's jump tables, function pointers in data, a
# callback completed in a delay slot, C++ virtual calls; at three optimisation levels.
foreach(level O2 Os Og)
  add_guest_program(recompiler_discovery_${level}
    SOURCES ${TEST_DIR}/discovery/program.cpp ${TEST_DIR}/discovery/delay.S
    CFLAGS -${level} -fjump-tables -fno-exceptions -fno-rtti)
  recomp_exe_test(discovery_${level} SOURCES ${TEST_DIR}/programs/discovery_program_test.cpp)
endforeach()
