#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite, then the core and device tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer in a build of their own, then each fuzz
# target for a short time (VANDORIEL_FUZZ_SECONDS, default 20; 0 skips them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# VANDORIEL_JOBS limits parallel compiles and tests (several builds sharing one machine).
jobs="${VANDORIEL_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
# Tests write only inside their own working folders: what the build put in build/bin (the
# executable's folder, which several tests run from) must be exactly as it was after them. A file
# added, changed or gone there fails the run (a later run from build/bin would pick it up).
bin_listing() { (cd "$root/build/bin" && find . \( -type f -o -type l \) -printf '%p %s %T@ %l\n' | sort); }
bin_before="$(bin_listing)"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure
bin_after="$(bin_listing)"
bin_names() { echo "$1" | cut -d' ' -f1 | sort; }
added="$(comm -13 <(bin_names "$bin_before") <(bin_names "$bin_after"))"
changed="$(comm -23 <(echo "$bin_before") <(echo "$bin_after"))"
if [ -n "$added" ] || [ -n "$changed" ]; then
  if [ -n "$added" ]; then
    echo "test.sh: the tests left these files in build/bin:" >&2
    echo "$added" >&2
  fi
  if [ -n "$changed" ]; then
    echo "test.sh: the tests changed or removed these files of build/bin:" >&2
    echo "$changed" >&2
  fi
  exit 1
fi

cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANDORIEL_SANITIZE=ON \
      -DVANDORIEL_BUILD_BENCH=OFF >/dev/null
# Only the core and device tests run under the sanitizers; build just those.
targets=()
# Core (CPU, bus, clock, GTE, PGXP, diagnostics), device (DMA, timers, SIO, SPU, MDEC), interpreter
# and dispatch (dispatcher, interrupt delivery, guest threads and their escapes) suites, the mod
# packages (manifests, state.toml and ZIP archives from outside), the debug server (its transport
# soak checks for leaked memory here) and the text translation (over guest RAM).
sanitized=(core gte pgxp devices spu mdec interp dispatch diag mods debug content)
for folder in "${sanitized[@]}"; do
  if compgen -G "$root/tests/$folder/*.cpp" >/dev/null; then targets+=("test_$folder"); fi
done
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$root/build-asan" -j "$jobs" --target "${targets[@]}"
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure -L "^($(IFS='|'; echo "${sanitized[*]}"))\$" \
        --no-tests=ignore
fi

fuzz_seconds="${VANDORIEL_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null; then
  "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
