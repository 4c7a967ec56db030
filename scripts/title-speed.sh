#!/usr/bin/env bash
# The headless speed of the title build's features title (tests/title/features: gcc's jump tables,
# function pointers in data, a callback completed in a delay slot, C++ virtual calls, callbacks
# the BIOS runs, a routine copied into RAM) at -O2, -Os and -Og, each built from its PS-X EXE alone
# by scripts/build-title.sh, translated and interpreted, as multiples of real time.
#
#   scripts/title-speed.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR (default build/) is a configured and built tree (its guest programs, title kit and
# headless-run); WORK_DIR (default BUILD_DIR/title-speed) holds the three title builds. Each
# program runs through its title's headless-run (translated) and through the main build's (whose
# compiled-in title image is not its disc's, so all of it runs in the interpreter) with the profile
# the build wrote, for FIRST and for LAST guest frames (defaults 300 and 3300); the speed is the
# frames between the two over the host time between them (start-up and boot left out), in guest
# seconds (59.94 frames each) per second. The overlay compile job is off, so nothing else runs
# beside a measurement. Nothing here is a test: the figures are printed, not checked; measure on a
# quiet machine (the load average is printed with them). VANDORIEL_JOBS bounds the title builds'
# parallel jobs (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${2:-$build/title-speed}"
first="${FIRST:-300}" last="${LAST:-3300}"
[ "$last" -gt "$first" ] || { echo "title-speed: LAST must be more than FIRST" >&2; exit 2; }
mkdir -p "$work"
work="$(cd "$work" && pwd)"
export PSX_OVERLAY_AUTOCOMPILE_OFF=1

now() { date +%s.%N; }
# Host seconds of one headless run of N frames: TAG N HEADLESS ARGS...
seconds() {
  local tag="$1" n="$2" exe="$3"
  shift 3
  rm -rf "$dir/cards_$tag"
  mkdir -p "$dir/cards_$tag"
  local t
  t=$(now)
  (cd "$dir" && "$exe" --disc "$dir/title/disc.iso" --frames "$n" --memcard-dir "$dir/cards_$tag" "$@") \
    > "$dir/$tag.out" 2> "$dir/$tag.err" || { echo "title-speed: $level: the $tag run failed: $(tail -n 1 "$dir/$tag.err")" >&2; exit 1; }
  awk -v a="$t" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'
}
# Guest seconds per host second between the two runs: TAG HEADLESS ARGS...
speed() {
  local tag="$1"
  shift
  local a b
  a=$(seconds "${tag}_first" "$first" "$@")
  b=$(seconds "${tag}_last" "$last" "$@")
  awk -v a="$a" -v b="$b" -v n=$((last - first)) 'BEGIN { printf "%.2f", (b > a) ? n / 59.94 / (b - a) : 0 }'
}

results=()
for level in O2 Os Og; do
  dir="$work/$level"
  mkdir -p "$dir"
  exe="$build/guest/title_features_$level.exe"
  [ -f "$exe" ] || { echo "title-speed: $exe is missing: build the tree first" >&2; exit 1; }
  cp "$exe" "$dir/FEAT_000.02"
  echo "title-speed: building the -$level title"
  VANDORIEL_BUILD_DIR="$build" VANDORIEL_TITLE_KIT_AS_IS=1 \
    "$root/scripts/build-title.sh" "$dir/FEAT_000.02" --out "$dir/title" --seed-frames 300 > "$dir/build.log" 2>&1 \
    || { tail -n 5 "$dir/build.log" >&2; echo "title-speed: the -$level title build failed" >&2; exit 1; }
  sed 's/^\([[:space:]]*overlay_cache[[:space:]]*=[[:space:]]*\)true/\1false/' "$dir/title/game.toml" > "$dir/interpreted.toml"
  t=$(speed translated "$dir/title/headless-run")
  i=$(speed interpreted "$build/bin/headless-run" --game "$dir/interpreted.toml")
  shares=$(sed -n 's/^headless-run: guest cycles \([0-9]*\): title code \([0-9]*\) (\(.*\)), BIOS.*/\2 \1 \3/p' "$dir/translated_last.err")
  shares=$(echo "$shares" | awk '{ t = $1; n = $2; $1 = ""; $2 = ""; sub(/^ +/, ""); printf "%.1f%% of the guest cycles, %s", n ? 100 * t / n : 0, $0 }')
  results+=("$(awk -v l="$level" -v t="$t" -v i="$i" -v s="$shares" \
                 'BEGIN { printf "  -%-3s translated %7.2fx real time, interpreted %6.2fx, %5.2f times as fast (title code: %s)", l, t, i, (i > 0) ? t / i : 0, s }')")
done
echo "title-speed: the features title headless, frames $first to $last (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${results[@]}"
