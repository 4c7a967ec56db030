#!/usr/bin/env bash
# The main job: builds the executable with what it runs (the demo title's disc, our BIOS, the title
# profile) and runs the demo title's disc with the project's own BIOS, in a window when a display is
# available, else headless (no window, no sound; the guest's console output still reaches the
# terminal). Tests and benchmarks are left to scripts/test.sh. Extra arguments go to vandoriel;
# Ctrl-C ends a run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANDORIEL_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VANDORIEL_JOBS:-$(nproc)}" --target vandoriel
bin="$build/bin"
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode=(--headless)
fi
exec "$bin/vandoriel" "${mode[@]}" --disc "$bin/demo.cue" "$@"
