# The title build's tests run scripts/build-title.sh on the main build as it stands: the title kit
# (the runtime library, our BIOS's objects, the recompiler, vandoriel-title) and headless-run.
add_dependencies(${TEST_TARGET} title_kit headless-run)
