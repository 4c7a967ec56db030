#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VANDORIEL_BUILD_DIR): everything, or only the
# targets $VANDORIEL_BUILD_TARGETS names (separated by blanks). Extra arguments go to CMake's
# configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANDORIEL_BUILD_DIR:-$root/build}"
targets=()
for t in ${VANDORIEL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "${VANDORIEL_JOBS:-$(nproc)}" "${targets[@]}"
