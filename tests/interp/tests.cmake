# test_interp: the interrupt checks are wrapped at link time so the tests can see each check the
# dispatcher and the interpreter make, and stand in for a delivered interrupt (check_probe.cpp).
foreach(fn psx_check_interrupts psx_check_interrupts_at)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()

# Programs that must run alike translated and interpreted: COP0 and instruction fetches, moves
# into CAUSE, which coprocessor words SR lets run, a call that returns onto a COP1 word,
# misaligned loads and stores in every region, and system calls in delay slots. Each is translated
# into a test executable of its own, which also runs it in the interpreter.
foreach(program cop0_fetch cop0_cause coprocessors return_cop1 address_errors slot_syscall)
  vandoriel_add_translated_test(test_interp_${program}
    ELF ${VANDORIEL_GUEST_DIR}/interp_${program}.elf
    SOURCES ${TEST_DIR}/programs/${program}_test.cpp
    LABEL interp
    DEPENDS guest_interp_${program})
endforeach()
