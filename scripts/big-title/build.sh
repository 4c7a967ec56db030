#!/usr/bin/env bash
# Builds the large generated guest program (scripts/big-title/generate.py) that scripts/build-cost.py
# measures: the generated C compiled by the guest toolchain twice, at -O2 as guest programs are
# built and at -Og with jump tables, linked into one executable with the guest run-time.
#
#   scripts/big-title/build.sh OUT_DIR [BUILD_DIR]
#
# writes OUT_DIR/src/ (the generated source), OUT_DIR/big.elf (with its symbols) and OUT_DIR/big.exe
# (the PS-X EXE, without symbols, as a disc carries it). BUILD_DIR (default build/) is a configured
# and built tree: its guest run-time objects and elf2psexe are used. The default build, the tests
# and CI never build this program; only the scripts that name it do. GENERATE_ARGS passes options
# to the generator (for example "--functions 200 --giant 300" for a small one).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?usage: build.sh OUT_DIR [BUILD_DIR]}"
build="${2:-$root/build}"
cc=mipsel-linux-gnu-gcc
rt="$build/guest/rt"
for f in "$rt/crt0.S.o" "$rt/guest_rt.c.o" "$rt/bios_api.S.o" "$build/tools/elf2psexe"; do
  [ -e "$f" ] || { echo "build.sh: $f is missing: build the tree first (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"
rm -rf "$out/src" "$out/obj"
mkdir -p "$out/obj"
# shellcheck disable=SC2086
python3 "$root/scripts/big-title/generate.py" ${GENERATE_ARGS:-} "$out/src"
cat > "$out/src/main.c" <<'C'
/* Runs both variants of the generated program a few rounds, each on what the rounds before left in
 * their tables, and prints each round's result on the development console ("big: round N, HEX"),
 * then their checksum ("big: done HEX"), which is also main's result. */
int big_a_run(int seed);
int big_b_run(int seed);
#define TTY (*(volatile unsigned char *)0xBF802023)
static void say(const char *s) { while (*s) TTY = (unsigned char)*s++; }
static void say_hex(unsigned v) { for (int i = 28; i >= 0; i -= 4) TTY = (unsigned char)"0123456789ABCDEF"[(v >> i) & 15]; }
int main(void)
{
    unsigned sum = 0;
    for (int round = 1; round <= 8; round++) {
        const unsigned r = (unsigned)big_a_run(round) + (unsigned)big_b_run(round + 1);
        sum = sum * 31u + r;
        say("big: round ");
        TTY = (unsigned char)('0' + round);
        say(", ");
        say_hex(r);
        say("\n");
    }
    say("big: done ");
    say_hex(sum);
    say("\n");
    return (int)sum;
}
C

# The guest toolchain's flags (cmake/Guest.cmake) without its optimisation and jump-table choice.
export BIG_CFLAGS="-march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0 -mno-check-zero-division -mno-llsc -g
  -ffreestanding -nostdlib -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -Wall"
# Variant a as guest programs are built, variant b at -Og with jump tables; all files in parallel.
{
  for src in "$out"/src/big_*.c; do
    n=$(basename "$src" .c)
    echo "-O2 -fno-jump-tables -DVARIANT=a $src $out/obj/${n}_a.o"
    echo "-Og -fjump-tables -DVARIANT=b $src $out/obj/${n}_b.o"
  done
  echo "-O2 -fno-jump-tables -DVARIANT=a $out/src/main.c $out/obj/main.o"
} | xargs -P "${VANDORIEL_JOBS:-$(nproc)}" -L 1 sh -c 'exec mipsel-linux-gnu-gcc $BIG_CFLAGS "$1" "$2" "$3" -c "$4" -o "$5"' _
objs=("$out/obj/main.o" "$out"/obj/big_*_a.o "$out"/obj/big_*_b.o)
$cc $BIG_CFLAGS -T "$root/tools/guest/guest.ld" -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments \
    -o "$out/big.elf" "$rt/crt0.S.o" "${objs[@]}" "$rt/guest_rt.c.o" "$rt/bios_api.S.o"
"$build/tools/elf2psexe" --stack 0 "$out/big.elf" "$out/big.exe"
text=$(mipsel-linux-gnu-size -A "$out/big.elf" | awk '$1 == ".text" {print $2}')
largest=$(mipsel-linux-gnu-nm -S --size-sort "$out/big.elf" | awk 'toupper($3) == "T" {s = $2; n = $4} END {print n, s}')
largest="${largest% *} $(( 0x${largest#* } / 4 ))"
echo "big title: $out/big.exe, $((text / 4)) instructions of text ($text bytes); largest function ${largest% *}: ${largest#* } instructions"
