#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz under AddressSanitizer and UBSan.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# Each target runs for SECONDS with the seeds tests/fuzz/corpus.txt names for it: the fixtures the
# tests write (their folders' tests run once with their working directories kept) and files of
# the main build. Targets run side by side, VANDORIEL_JOBS (default: the number of cores) at a
# time. Everything goes to build-fuzz/: the clang build, seeds/ (made anew each run), corpus/
# (what the fuzzer found, kept from run to run), logs/ and artifacts/ (inputs that crashed, hung
# or broke a sanitizer; make each a regression case in the tests). Ends with 1 when any target
# failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${VANDORIEL_JOBS:-$(nproc)}"
seconds="${1:-60}"
[ $# -gt 0 ] && shift
case "$seconds" in ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

"$root/scripts/setup.sh"
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is not installed (scripts/setup.sh installs it)" >&2
  exit 1
fi

out="$root/build-fuzz"
build="$root/build"
list="$root/tests/fuzz/corpus.txt"
max_seed=$((1024 * 1024))

# Targets: every tests/fuzz/*.cpp, or the ones named.
targets=()
if [ $# -gt 0 ]; then
  targets=("$@")
else
  for src in "$root"/tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
for t in "${targets[@]}"; do
  [ -f "$root/tests/fuzz/$t.cpp" ] || { echo "fuzz: no target $t (tests/fuzz/$t.cpp)" >&2; exit 2; }
done

# The seed sources of one target (the words after its name in corpus.txt), and its largest input.
sources_of() {
  awk -v t="$1" '$1 == t { for (i = 2; i <= NF; ++i) print $i }' "$list" | grep -v '^#' | grep -v '^max_len:' || true
}
max_len_of() {
  awk -v t="$1" '$1 == t { for (i = 2; i <= NF; ++i) if ($i ~ /^max_len:/) { sub(/^max_len:/, "", $i); print $i } }' "$list"
}

# The test folders whose fixtures are wanted, and the build targets they need.
folders=()
for t in "${targets[@]}"; do
  while read -r src; do
    case "$src" in
      build:*|'') ;;
      *:*) f="${src%%:*}"; [[ " ${folders[*]} " == *" $f "* ]] || folders+=("$f") ;;
    esac
  done < <(sources_of "$t")
done

if [ ${#folders[@]} -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" --target $(printf 'test_%s ' "${folders[@]}") >/dev/null
fi

echo "fuzz: building the targets (clang, libFuzzer, ASan, UBSan) in build-fuzz/"
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANDORIEL_SANITIZE=ON -DVANDORIEL_FUZZ=ON -DVANDORIEL_BUILD_TESTS=OFF -DVANDORIEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

# Fixtures: each folder's tests once, their working directories kept under harvest/FOLDER.
rm -rf "$out/harvest" "$out/seeds"
for f in "${folders[@]}"; do
  mkdir -p "$out/harvest/$f"
  TMPDIR="$out/harvest/$f" VANDORIEL_KEEP_TEST_DIR=1 \
    ctest --test-dir "$build" -j "$jobs" -L "^$f\$" --no-tests=ignore >"$out/harvest/$f.log" 2>&1 || true
done

# Seeds: the matching files, named by their content so copies count once.
for t in "${targets[@]}"; do
  mkdir -p "$out/seeds/$t"
  while read -r src; do
    [ -n "$src" ] || continue
    if [[ "$src" == build:* ]]; then
      files=$(compgen -G "$build/${src#build:}" || true)
    else
      files=$(find "$out/harvest/${src%%:*}" -type f -name "${src#*:}" 2>/dev/null || true)
    fi
    while read -r file; do
      [ -n "$file" ] && [ -f "$file" ] || continue
      [ "$(stat -c %s "$file")" -le "$max_seed" ] || continue
      cp "$file" "$out/seeds/$t/$(sha1sum "$file" | cut -c1-40)"
    done <<<"$files"
  done < <(sources_of "$t")
done
rm -rf "$out/harvest"

run_target() {
  local t="$1" dir rc=0 len
  dir="$out/tmp/$t"
  len="$(max_len_of "$t")"
  rm -rf "$dir" "$out/artifacts/$t" "$out/logs/$t.rc"
  mkdir -p "$dir" "$out/corpus/$t" "$out/artifacts/$t" "$out/logs"
  # -timeout: one input running longer counts as a hang; the outer limit ends a stuck process.
  TMPDIR="$dir" ASAN_OPTIONS="abort_on_error=0:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    timeout --kill-after=10 $((seconds + 120)) \
    "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      ${len:+-max_len="$len"} \
      -artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "$out/seeds/$t" \
      </dev/null >"$out/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$out/logs/$t.rc"
}

echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$t" &
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$out/logs/$t.rc" 2>/dev/null || echo 1)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$out/logs/$t.log" | grep -o '[0-9]*$' || echo 0)
  seeds=$(find "$out/seeds/$t" -type f | wc -l)
  corpus=$(find "$out/corpus/$t" -type f | wc -l)
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz: $t: ok, $runs runs, $seeds seeds, corpus $corpus"
  else
    failed=$((failed + 1))
    echo "fuzz: $t: FAILED (exit $rc), log build-fuzz/logs/$t.log, inputs in build-fuzz/artifacts/$t/"
    grep -E 'ERROR: |SUMMARY: |runtime error|Test unit written|==[0-9]+==' "$out/logs/$t.log" | head -n 12 || true
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
