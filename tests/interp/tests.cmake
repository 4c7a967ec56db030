# test_interp: the interrupt checks are wrapped at link time so the tests can see each check the
# dispatcher and the interpreter make, and stand in for a delivered interrupt (check_probe.cpp).
foreach(fn psx_check_interrupts psx_check_interrupts_at)
  target_link_options(${TEST_TARGET} PRIVATE "LINKER:--wrap=${fn}")
endforeach()
