# The BIOS tests read the installed ROM, its generated description and the demo's executable, and
# boot guest programs from discs they make, through the translated BIOS linked in here; files.c
# loads and runs the child program from its disc.
add_dependencies(${TEST_TARGET} guest_openbios demo_disc)
target_link_libraries(${TEST_TARGET} PRIVATE openbios_image)
add_guest_program(bios_child SOURCES ${TEST_DIR}/child/child.c
                  INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/tests/support/guest
                  LOAD_ADDRESS 0x80100000)
add_dependencies(${TEST_TARGET} guest_bios_child)
# A program with an entry of its own (no start-up code runs before it reads the registers).
add_guest_program(bios_entry SOURCES ${TEST_DIR}/entry/entry.S ${TEST_DIR}/entry/entry.c
                  ${CMAKE_SOURCE_DIR}/tools/guest/bios_api.S ${CMAKE_SOURCE_DIR}/tools/guest/guest_rt.c
                  NO_RUNTIME)

# The programs that run translated, one test executable each (a title image has fixed table
# names); each also runs its program in the interpreter.
foreach(prog irq_vblank irq_cdrom devices printf entry busy unresolved vectors)
  string(TOUPPER ${prog} define)
  vandoriel_add_translated_test(test_bios_${prog}
    ELF ${VANDORIEL_GUEST_DIR}/bios_${prog}.elf
    SOURCES ${TEST_DIR}/translated/programs_test.cpp
    BIOS_IMAGE openbios_image
    LABEL bios
    DEFINES BIOS_${define}
    DEPENDS guest_bios_${prog} guest_openbios)
endforeach()
