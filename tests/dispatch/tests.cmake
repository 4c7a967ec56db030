# test_dispatch: the hand-written fixture images are C (as generated translations are), linked
# straight into the test binary so their static initialisers register them.
target_sources(${TEST_TARGET} PRIVATE ${TEST_DIR}/fixture_image.c)
