# The debug-server tests run the built executable with the demo's disc as a process (in the normal
# build; the sanitizer build runs only the in-process tests).
if(NOT VANDORIEL_SANITIZE)
  add_dependencies(${TEST_TARGET} vandoriel demo_disc)
endif()
