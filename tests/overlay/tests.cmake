# test_overlay: the native shard loader on shards made from the test overlays (ovl/), and small
# fixture libraries for the loader's checks.
#
# The overlays are guest programs linked at their run-time address; the recompiler's overlay
# flavour and the host C compiler turn overlay A into a shard library (vandoriel_overlay_shard).
# The host program (ovl/overlay_host.c) carries both overlays' bytes and copies one of them into
# RAM at run time.
set(OVL_DIR ${CMAKE_BINARY_DIR}/guest/overlay)
foreach(ovl a b)
  add_guest_program(overlay_ovl_${ovl} SOURCES ${TEST_DIR}/ovl/overlay_${ovl}.c NO_RUNTIME
                    LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/tools/guest/overlay.ld INCLUDE_DIRS ${TEST_DIR}/ovl OUTPUT_DIR ${OVL_DIR})
endforeach()
add_guest_program(overlay_host SOURCES ${TEST_DIR}/ovl/overlay_host.c
                  INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/tests/support/guest
                  DEFINES OVL_A_EXE="${OVL_DIR}/overlay_ovl_a.exe" OVL_B_EXE="${OVL_DIR}/overlay_ovl_b.exe")
# The overlays' bytes are assembled into the host (.incbin), which the compiler's dependency list
# does not name.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/overlay_host/overlay_host.c.o APPEND
                   DEPENDS ${OVL_DIR}/overlay_ovl_a.exe ${OVL_DIR}/overlay_ovl_b.exe)
add_dependencies(${TEST_TARGET} guest_overlay_host)

vandoriel_overlay_shard(overlay_a ELF ${OVL_DIR}/overlay_ovl_a.elf REGION 0x10000 DEPENDS guest_overlay_ovl_a)
add_dependencies(${TEST_TARGET} shard_overlay_a)
# The compile job of the toolchain folder beside the executable is run as it is built.
add_dependencies(${TEST_TARGET} overlay_toolchain)

# Fixture libraries: one C file built with different exports (fixture_shard.c).
set(FIXTURE_SHARD_DIR ${CMAKE_CURRENT_BINARY_DIR}/overlay_fixtures)
function(overlay_fixture_library name)
  add_custom_command(
    OUTPUT ${FIXTURE_SHARD_DIR}/${name}.so
    COMMAND ${CMAKE_COMMAND} -E make_directory ${FIXTURE_SHARD_DIR}
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -O2 -fPIC -Wall -Wextra -I${CMAKE_SOURCE_DIR} ${ARGN} -shared -Wl,-z,defs
            -nodefaultlibs -o ${FIXTURE_SHARD_DIR}/${name}.so ${TEST_DIR}/fixture_shard.c -lc
    DEPENDS ${TEST_DIR}/fixture_shard.c ${CMAKE_SOURCE_DIR}/overlay/shard_abi.h
            ${CMAKE_SOURCE_DIR}/translated/codegen.h
    COMMENT "Building fixture library ${name}"
    VERBATIM)
  add_custom_target(overlay_fixture_${name} DEPENDS ${FIXTURE_SHARD_DIR}/${name}.so)
  add_dependencies(${TEST_TARGET} overlay_fixture_${name})
endfunction()
overlay_fixture_library(good)
overlay_fixture_library(old_abi -DFIXTURE_ABI=0x2001Du)
overlay_fixture_library(no_abi -DFIXTURE_NO_ABI)
overlay_fixture_library(paired -DFIXTURE_PAIR_ID=0x0123456789ABCDEFull)
overlay_fixture_library(no_flush -DFIXTURE_NO_FLUSH)
overlay_fixture_library(odd_exports -DFIXTURE_ODD_EXPORTS)

target_compile_definitions(${TEST_TARGET} PRIVATE
  OVERLAY_SHARD_DIR="${SHARD_overlay_a_DIR}" FIXTURE_SHARD_DIR="${FIXTURE_SHARD_DIR}")
