# The libraries the runtime links, found the same way by the title build (translated/title_build),
# which links the runtime library this build makes.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 REQUIRED)
find_package(fmt REQUIRED)
find_package(toml11 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
# OpenGL entry points of the renderer (resolved against the current context).
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
# Debian's libstb-dev ships the stb_image implementation as a library (no .pc file).
find_library(STB_LIBRARY NAMES stb REQUIRED)

set(VANDORIEL_RT_LINK_LIBRARIES
  SDL2::SDL2 fmt::fmt toml11::toml11 ZLIB::ZLIB
  PkgConfig::WEBP PkgConfig::XXHASH PkgConfig::ZSTD PkgConfig::LZMA PkgConfig::FLAC PkgConfig::EPOXY
  ${STB_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})

