#!/usr/bin/env bash
# The main job: builds everything and runs the demo title's disc with the project's own BIOS,
# in a window when a display is available, else headless (no window, no sound; the guest's console
# output still reaches the terminal). Extra arguments go to vandoriel; Ctrl-C ends a run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin="$root/build/bin"
mode=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mode=(--headless)
fi
exec "$bin/vandoriel" "${mode[@]}" --disc "$bin/demo.cue" "$@"
