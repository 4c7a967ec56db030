#!/usr/bin/env bash
# Builds an executable for the title on a player's own disc:
#
#   scripts/build-title.sh DISC [--game PROFILE] [--out DIR] [--pad-script FILE] [--seed-frames N]
#
# DISC is a disc image as start-up takes it (cue sheet, ISO or other plain image, CHD) or a bare
# PS-X EXE. The disc's boot executable (the one SYSTEM.CNF names, else PSX.EXE, found by our BIOS's
# rules) is first run headless in the interpreter for N guest frames (default 1800) with port 1's
# buttons pressed as the pad script says (FILE, else DIR/title.pad, else a default written there),
# the seeding pass: the code addresses that run reached go into the seed list DIR/seeding.seeds.
# Then it is translated by our recompiler without symbols, from the entries it finds itself, the
# player's seed list and the seeding pass's (--seed-frames 0 leaves the pass out), and compiled and
# linked with the main build's runtime library and BIOS objects into DIR (default
# build/titles/ID/): vandoriel, headless-run, the title profile game.toml and its seed list,
# bios/, overlay_toolchain/, translations/ and licenses/. Without --game the profile is written
# from the disc (or kept from an earlier build into DIR, where the player may edit it and the seeds
# and build again); a bare executable gets a disc of its own there (disc.iso). The last line
# printed is the command that runs the title.
#
# A disc our BIOS could not boot is refused with the reason, and nothing is written; so is a pad
# script line the seeding pass could not read, naming the file and the line, whether or not the pass
# runs (the pad script may be a pipe: it is read once); DIR changes
# only once everything is built, its executables last. The work (the translation's C and the
# compile) stays in DIR.build/ for the next build. The main build is brought up to date first
# (target title_kit; VANDORIEL_TITLE_KIT_AS_IS=1 uses it as it stands, as the tests do).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VANDORIEL_BUILD_DIR:-$root/build}"
jobs="${VANDORIEL_JOBS:-$(nproc)}"

usage() {
  echo "build-title: $1" >&2
  echo "usage: scripts/build-title.sh DISC [--game PROFILE] [--out DIR] [--pad-script FILE] [--seed-frames N]" >&2
  exit 2
}
say() { echo "build-title: $*"; }

disc="" game="" out="" pad="" seed_frames=1800
while [ $# -gt 0 ]; do
  case "$1" in
    --game) [ $# -ge 2 ] || usage "--game needs a title profile"; game="$2"; shift 2 ;;
    --out) [ $# -ge 2 ] || usage "--out needs a folder"; out="$2"; shift 2 ;;
    --pad-script) [ $# -ge 2 ] || usage "--pad-script needs a file"; pad="$2"; shift 2 ;;
    --seed-frames)
      [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || usage "--seed-frames needs a number of frames"
      seed_frames="$2"; shift 2 ;;
    -*) usage "unknown option $1" ;;
    *) [ -z "$disc" ] || usage "one disc at a time ($disc, $1)"; disc="$1"; shift ;;
  esac
done
[ -n "$disc" ] || usage "name the disc image or PS-X EXE to build"
[ -z "$pad" ] || { [ -e "$pad" ] && [ ! -d "$pad" ]; } || usage "the pad script $pad is not a file"

# The main build: the runtime library, our BIOS's translation, the entries of the executables, the
# recompiler, headless-run and the files beside the executable (the title kit), and nothing else of
# the tree: a main build made here first is set up and builds the title kit only.
if [ "${VANDORIEL_TITLE_KIT_AS_IS:-0}" != 1 ]; then
  say "[1/5] bringing the main build up to date"
  if [ ! -f "$build/build.ninja" ]; then
    say "no main build in $build yet: setting it up for the title kit (scripts/build.sh)"
    VANDORIEL_BUILD_DIR="$build" VANDORIEL_BUILD_TARGETS=title_kit VANDORIEL_JOBS="$jobs" "$root/scripts/build.sh" \
      | sed 's/^/  /' || { echo "build-title: the main build failed" >&2; exit 1; }
  else
    cmake --build "$build" -j "$jobs" --target title_kit | sed 's/^/  /' \
      || { echo "build-title: the main build failed" >&2; exit 1; }
  fi
fi
for f in "$build/title-kit/kit.cmake" "$build/tools/vandoriel-title" "$build/tools/vandoriel-recomp" "$build/bin/headless-run" \
         "$build/bin/bios/openbios.bin" "$build/bin/overlay_toolchain" "$build/bin/licenses"; do
  [ -e "$f" ] || { echo "build-title: the main build in $build lacks $f; run scripts/build.sh" >&2; exit 1; }
done

# The disc is checked before anything is written.
say "[2/5] reading $disc"
id_line="$("$build/tools/vandoriel-title" --disc "$disc" --print-id)" || exit 1
id="${id_line#id=}"
[ -n "$out" ] || out="$build/titles/$id"
out="$(realpath -m -s "$out")"
work="$out.build"
stage="$work/stage"
rm -rf "$stage" "$work/gen" "$work/out"
mkdir -p "$stage" "$work/gen"
title_args=()
[ -z "$game" ] || title_args=(--game "$game")
# The player's pad script, named in a refusal where it lies: --pad-script FILE, else DIR's from an
# earlier build. vandoriel-title reads it once, checks it as the seeding pass reads it and puts it
# into the stage, where the pass reads it.
if [ -n "$pad" ]; then title_args+=(--pad-script "$(realpath -m -s "$pad")")
elif [ -f "$out/title.pad" ]; then title_args+=(--pad-script "$out/title.pad")
fi
"$build/tools/vandoriel-title" --disc "$disc" --out "$out" --stage "$stage" "${title_args[@]}" || exit $?
fact() { sed -n "s/^$1=//p" "$stage/facts"; }
name="$(fact name)" seeds="$(fact seeds)" units="$(fact units)" bare="$(fact bare)" disc_file="$(fact disc_file)"
disc_abs="$(realpath -m -s "$disc")"

# A bare executable boots from a disc of its own: SYSTEM.CNF naming it, as its name on the disc.
if [ "$bare" = 1 ]; then
  boot="$(fact boot)" file="${boot#cdrom:\\}" file="${file%;1}"
  mkdir -p "$stage/disc_tree"
  cp "$stage/boot.exe" "$stage/disc_tree/$file"
  printf 'BOOT = cdrom:\\%s;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n' "$file" > "$stage/disc_tree/SYSTEM.CNF"
  genisoimage -quiet -V "$(printf '%s' "$id" | tr -c 'A-Z0-9_\n' '_' | cut -c1-32)" -sysid PLAYSTATION \
              -o "$stage/$disc_file" "$stage/disc_tree"
fi
run_disc="$disc_abs"
[ "$bare" != 1 ] || run_disc="$stage/$disc_file"

# The seeding pass: the main build's headless-run with the title's profile, in the work folder (its
# run report) and on memory cards of its own. Code the title loads at run time stays in the
# interpreter there (no shard cache), so the pass sees it too. The pad script goes into DIR with
# the profile, for the player to edit: the player's, which the stage holds already, else a default.
if [ ! -f "$stage/title.pad" ]; then
  cat > "$stage/title.pad" <<'PAD'
# The presses of the build's seeding pass on pad 1, which runs the title in the interpreter to see
# the code it reaches: "FRAME BUTTON[+BUTTON...] [COUNT]" holds the buttons (up down left right
# cross circle square triangle l1 r1 l2 r2 l3 r3 start select) COUNT frames from guest frame FRAME.
# Start and cross now and then, to get past a title screen and into play.
300 start 3
600 cross 3
900 start 3
1200 cross 3
1500 start 3
PAD
fi
seed_lists=(--seeds "$stage/$seeds")
if [ "$seed_frames" -gt 0 ]; then
  say "[3/5] seeding pass: $seed_frames frames in the interpreter"
  rm -rf "$work/seed_cards"
  mkdir -p "$work/seed_cards"
  sed 's/^\([[:space:]]*overlay_cache[[:space:]]*=[[:space:]]*\)true/\1false/' "$stage/game.toml" > "$stage/seeding.toml"
  if (cd "$work" && "$build/bin/headless-run" --disc "$run_disc" --game "$stage/seeding.toml" --frames "$seed_frames" \
        --pad-script "$stage/title.pad" --seeds-out "$stage/seeding.seeds" --memcard-dir "$work/seed_cards") \
       > "$work/seeding.log" 2>&1; then
    counts="$(sed -n 's/^headless-run: seeds: //p' "$work/seeding.log")"
    say "seeding pass: ${counts:-no seeds}"
    seed_lists+=(--seeds "$stage/seeding.seeds")
  else
    say "the seeding pass stopped ($(tail -n 1 "$work/seeding.log")); translating without its seeds"
  fi
else
  say "[3/5] seeding pass left out (--seed-frames 0)"
fi

say "[4/5] discovery and translation of $id ($name)"
if ! "$build/tools/vandoriel-recomp" --flavour title --exe "$stage/boot.exe" --out "$work/gen" --base title \
       --units "$units" --name "$id" --no-title-constants --profile "$stage/game.toml" \
       "${seed_lists[@]}" 2>&1 | tee "$work/recomp.log" | sed 's/^/  /'; then
  echo "build-title: $disc: the translation failed: $(tail -n 1 "$work/recomp.log")" >&2
  echo "build-title: the disc still runs, interpreted, with:" >&2
  echo "  $build/bin/vandoriel --disc $disc_abs" >&2
  exit 1
fi

say "[5/5] compiling the translation and linking"
cmake -S "$root/translated/title_build" -B "$work/cmake" -G Ninja -DVANDORIEL_KIT="$build/title-kit" \
      -DTITLE_GENERATED="$work/gen" -DTITLE_OUT="$work/out" > "$work/cmake.log" 2>&1 \
  || { cat "$work/cmake.log" >&2; echo "build-title: $disc: the title build cannot be set up" >&2; exit 1; }
cmake --build "$work/cmake" -j "$jobs" | sed 's/^/  /' \
  || { echo "build-title: $disc: the compile failed" >&2; exit 1; }

[ "$bare" != 1 ] || disc_abs="$out/$disc_file"

# Into DIR: each file through a temporary name beside it, the executables last.
put() { mkdir -p "$(dirname "$2")"; cp -R "$1" "$2.new.$$"; rm -rf "$2"; mv "$2.new.$$" "$2"; }
mkdir -p "$out"
put "$stage/game.toml" "$out/game.toml"
put "$stage/$seeds" "$out/$seeds"
(cd "$stage" && find . -type f ! -path './disc_tree/*' ! -name boot.exe ! -name facts ! -name game.toml ! -name seeding.toml \
   ! -name "$seeds") |
  while read -r f; do put "$stage/$f" "$out/$f"; done
mkdir -p "$out/translations"
put "$build/bin/bios/openbios.bin" "$out/bios/openbios.bin"
put "$build/bin/overlay_toolchain" "$out/overlay_toolchain"
put "$build/bin/licenses" "$out/licenses"
put "$work/out/headless-run" "$out/headless-run"
put "$work/out/vandoriel" "$out/vandoriel"

say "built $id ($name) in $out"
say "run it with:"
echo "  $out/vandoriel --disc $disc_abs"
