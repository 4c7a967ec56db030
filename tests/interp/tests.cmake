# test_interp: the interrupt checks are wrapped at link time so the tests can see each check the
# dispatcher and the interpreter make, and stand in for a delivered interrupt (check_probe.cpp).
foreach(fn psx_check_interrupts psx_check_interrupts_at)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()

# The COP0 and instruction-fetch program, translated into a test executable of its own, which also
# runs it in the interpreter.
vandoriel_add_translated_test(test_interp_cop0_fetch
  ELF ${VANDORIEL_GUEST_DIR}/interp_cop0_fetch.elf
  SOURCES ${TEST_DIR}/programs/cop0_fetch_test.cpp
  LABEL interp
  DEPENDS guest_interp_cop0_fetch)

# The coprocessor-usability program and the program whose call returns onto a COP1 word, each
# translated into a test executable of its own, which also runs it in the interpreter.
vandoriel_add_translated_test(test_interp_coprocessors
  ELF ${VANDORIEL_GUEST_DIR}/interp_coprocessors.elf
  SOURCES ${TEST_DIR}/programs/coprocessors_test.cpp
  LABEL interp
  DEPENDS guest_interp_coprocessors)
vandoriel_add_translated_test(test_interp_return_cop1
  ELF ${VANDORIEL_GUEST_DIR}/interp_return_cop1.elf
  SOURCES ${TEST_DIR}/programs/return_cop1_test.cpp
  LABEL interp
  DEPENDS guest_interp_return_cop1)
