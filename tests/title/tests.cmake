# The title build's tests run scripts/build-title.sh on the main build as it stands: the title kit
# (the runtime library, our BIOS's objects, the recompiler, vandoriel-title) and headless-run.
add_dependencies(${TEST_TARGET} title_kit headless-run)
# Each builds a title (its translation compiled and linked with the runtime): on a busy machine that
# alone can take minutes.
set(TEST_TIMEOUT 1500)
