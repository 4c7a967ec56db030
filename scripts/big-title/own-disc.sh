#!/usr/bin/env bash
# The generated stand-in for a full title (scripts/big-title/build.sh, about 1 MB of guest code) as
# a player's own disc: its PS-X EXE, without symbols, through scripts/build-title.sh, and then run.
#
#   scripts/big-title/own-disc.sh OUT_DIR [BUILD_DIR]
#
# Builds OUT_DIR/big.exe (by default with GENERATE_ARGS="--branchy 0.9 --functions 1500": about
# 1.1 MB of code that branches every few instructions, as a game's does, for more than 65,534
# dispatch rows), then the title from it into OUT_DIR/title/ (its disc, disc.iso, made
# there) with the build's seeding pass, and prints how long each step took, the dispatch rows of
# the translation (more than a 16-bit index holds) and the recompiler's discovery line. Then it runs
# the disc for FRAMES guest frames (default 600) with the title's headless-run and with the main
# build's, whose compiled-in title image is not this disc's, so that the program runs wholly in the
# interpreter there; both print each round's result, and the script prints the two runs' cycle
# shares. It ends with code 0 only when the translation has more than 65,534 rows, both runs printed
# the program's last line and every round's result is the same in both. BUILD_DIR (default build/)
# is a configured and built tree. The compile of the translation takes tens of minutes: the
# default build, the tests and CI never run this script. VANDORIEL_JOBS bounds the parallel jobs
# (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?usage: own-disc.sh OUT_DIR [BUILD_DIR]}"
build="$(cd "${2:-$root/build}" && pwd)"
frames="${FRAMES:-600}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
say() { echo "own-disc: $*"; }
now() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

t=$(now)
GENERATE_ARGS="${GENERATE_ARGS:---branchy 0.9 --functions 1500}" "$root/scripts/big-title/build.sh" "$out" "$build"
say "the program built in $(took "$t")"

t=$(now)
VANDORIEL_BUILD_DIR="$build" "$root/scripts/build-title.sh" "$out/big.exe" --out "$out/title" 2>&1 |
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in "build-title: ["*) echo "own-disc: ... at $(took "$t")" ;; esac
  done | tee "$out/build-title.log"
[ "${PIPESTATUS[0]}" = 0 ] || { say "the title build failed"; exit 1; }
say "the title built in $(took "$t")"
rows=$(sed -n 's/.* \([0-9][0-9]*\) dispatch rows.*/\1/p' "$out/build-title.log" | tail -n 1)
say "translation: ${rows:-?} dispatch rows; $(grep 'discovery:' "$out/build-title.log" | tail -n 1 | sed 's/^ *//')"

# The interpreted run takes the written profile less the shard cache, which would be beside the
# main build's executable.
sed 's/^\([[:space:]]*overlay_cache[[:space:]]*=[[:space:]]*\)true/\1false/' "$out/title/game.toml" > "$out/interpreted.toml"
run() { # TAG HEADLESS [ARGS...]
  local tag="$1" exe="$2"
  shift 2
  rm -rf "$out/cards_$tag"
  mkdir -p "$out/cards_$tag"
  t=$(now)
  (cd "$out" && "$exe" --disc "$out/title/disc.iso" --frames "$frames" --memcard-dir "$out/cards_$tag" "$@") \
    > "$out/$tag.out" 2> "$out/$tag.err" || { say "the $tag run failed: $(tail -n 1 "$out/$tag.err")"; exit 1; }
  say "$tag run: $frames frames in $(took "$t"); $(sed -n 's/^headless-run: guest cycles/guest cycles/p' "$out/$tag.err")"
}
run translated "$out/title/headless-run"
run interpreted "$build/bin/headless-run" --game "$out/interpreted.toml"

ok=1
for tag in translated interpreted; do
  grep -q '^big: done ' "$out/$tag.out" || { say "the $tag run did not finish the program in $frames frames"; ok=0; }
done
if ! diff <(grep '^big: ' "$out/translated.out") <(grep '^big: ' "$out/interpreted.out") > "$out/results.diff"; then
  say "the results differ (see $out/results.diff)"
  ok=0
else
  say "results: $(grep -c '^big: round ' "$out/translated.out") rounds alike; $(grep '^big: done ' "$out/translated.out")"
fi
if [ -z "$rows" ] || [ "$rows" -le 65534 ]; then
  say "the translation has ${rows:-no} dispatch rows, not more than 65,534"
  ok=0
fi
[ "$ok" = 1 ] && say "the 1 MB title translated from its disc and ran as it runs interpreted"
[ "$ok" = 1 ]
