# The geometry program translated into a test executable of its own (a title image has fixed table
# names), which also runs it in the interpreter; the renderer's precise-triangle slot is wrapped so
# the test sees what the GPU hands over.
vandoriel_add_translated_test(test_pgxp_geometry
  ELF ${VANDORIEL_GUEST_DIR}/pgxp_geometry.elf
  SOURCES ${TEST_DIR}/programs/geometry_test.cpp
  LABEL pgxp_guest
  DEPENDS guest_pgxp_geometry)
target_link_options(test_pgxp_geometry PRIVATE "LINKER:--wrap=gr_set_precise_triangle")
