# test_diag: the diagnostics of the core (run-comparison traces, the cycle profile, the freeze
# watchdog's policy and passes, data shards) on the test machine, with guest programs run in the
# interpreter. Two guest programs run translated, each in a test executable of its own: the wait
# loop the freeze watchdog must call a spin (exporting its symbols, so the stack samples can name
# the translated function), and the VSync query function the shortcut stands in for.
vandoriel_add_translated_test(test_diag_spin
  ELF ${VANDORIEL_GUEST_DIR}/diag_spin.elf
  SOURCES ${TEST_DIR}/programs/spin_test.cpp
  LABEL diag
  DEPENDS guest_diag_spin)
set_target_properties(test_diag_spin PROPERTIES ENABLE_EXPORTS ON)
vandoriel_add_translated_test(test_diag_vsync
  ELF ${VANDORIEL_GUEST_DIR}/diag_vsync.elf
  SOURCES ${TEST_DIR}/programs/vsync_test.cpp
  LABEL diag
  DEPENDS guest_diag_vsync)
# The same watchdog on a program booted through our BIOS: a VSync wait and a spin inside the
# VBlank handler.
vandoriel_add_translated_test(test_diag_irqwait
  ELF ${VANDORIEL_GUEST_DIR}/diag_irqwait.elf
  SOURCES ${TEST_DIR}/programs/irqwait_test.cpp
  BIOS_IMAGE openbios_image
  LABEL diag
  DEPENDS guest_diag_irqwait guest_openbios)
# A library whose file and function names hold bytes a JSON string cannot take as they are, for
# the stack samples of the freeze dumps (fixture_stack_names.c).
add_library(diag_stack_names MODULE ${TEST_DIR}/fixture_stack_names.c)
target_compile_definitions(${TEST_TARGET} PRIVATE STACK_NAMES_LIBRARY="$<TARGET_FILE:diag_stack_names>")
add_dependencies(${TEST_TARGET} diag_stack_names)
