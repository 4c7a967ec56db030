#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds, runs and tests with. Packages already present
# are skipped, so running it again does nothing. Works from a bare Debian 12 (as root or via sudo).
set -euo pipefail

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config git ca-certificates
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # JSON reader of the debug-server tests (header-only)
  nlohmann-json3-dev
  # libraries the runtime links
  libsdl2-dev libtoml11-dev libfmt-dev zlib1g-dev libwebp-dev libstb-dev libxxhash-dev
  libzstd-dev liblzma-dev libflac-dev
  # the OpenGL renderer: entry points through libepoxy; Mesa's software rasteriser (llvmpipe) is the
  # OpenGL the tests and CI draw with (no GPU is needed)
  libepoxy-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
  # chdman, which makes the CHD disc images the tests read
  mame-tools
  # disc image fixtures of the tests (ISO9660 trees)
  genisoimage
  # the VCDIFF decoder that builds a mod plan's derived disc image (and encodes the tests' patches)
  xdelta3
  # a private X server for the window tests (they start their own display), and the X headers
  # they read the window back with
  xvfb xauth libx11-dev
  # the overlay compile job of the toolchain folder beside the executable
  python3
  # the guest toolchain (MIPS I programs for the emulated console)
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  # C++ guest programs (a class hierarchy with virtual calls in the recompiler's discovery tests)
  g++-mipsel-linux-gnu
  # the fuzz targets (clang with libFuzzer and the sanitizer runtimes; llvm's symbolizer names
  # the source lines in sanitizer reports)
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
