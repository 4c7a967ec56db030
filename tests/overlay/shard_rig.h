// A shard cache for the loader's tests, made in the test's own working directory: the tag
// directories of one game and configuration hash, libraries copied in under cache names with the
// manifests beside them, and the trusted-library list filled the way the runtime's jobs fill it
// (psx_trusted_library_publish on the copy in the cache).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/emitter_identity.h"
#include "core/memory.h"
#include "core/trusted_libs.h"
#include "overlay/shard_loader.h"
#include "overlay/shard_manifest.h"

namespace srig {

namespace fs = std::filesystem;

constexpr char kGame[] = "TESTOVL";
constexpr uint32_t kConfigHash = 0x12345678u;

inline fs::path cache_root() { return fs::absolute("cache"); }

// The tag directory of a tier, with a segment subdirectory ("" for KSEG0).
inline fs::path tag_dir(const std::string &tier = "gcc", const std::string &segment_dir = "")
{
    fs::path p = cache_root() / kGame / tier / "linux-x64" / "cg18_0bea7895_gc12345678_f2";
    if (!segment_dir.empty()) p /= segment_dir;
    fs::create_directories(p);
    return p;
}

inline std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path &p, const std::string &text)
{
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The emitter line this build's recompiler writes into a manifest, and one of another identity.
inline std::string emitter_line(uint32_t identity = psx_emitter_identity())
{
    char line[64];
    std::snprintf(line, sizeof line, MANIFEST_EMITTER_PREFIX "%08x\n", identity);
    return line;
}

// Copies a library into dir as name (a cache file name) with its manifest text beside it, the text
// led by this build's emitter line as the recompiler writes it unless it has an emitter line of its
// own; puts the copy on the trusted list unless told not to. Returns the library's path in the cache.
inline fs::path install(const fs::path &library, const fs::path &dir, const std::string &name,
                        const std::string &manifest, bool trust = true)
{
    const fs::path dest = dir / name;
    fs::copy_file(library, dest, fs::copy_options::overwrite_existing);
    const bool named = manifest.find(MANIFEST_EMITTER_PREFIX) != std::string::npos;
    write_text(fs::path(dest).replace_extension(".ranges"), named ? manifest : emitter_line() + manifest);
    if (trust) {
        EXPECT_EQ(psx_trusted_library_publish(dest.c_str()), 1);
    }
    return dest;
}

#ifdef FIXTURE_SHARD_DIR
inline fs::path fixture(const std::string &name) { return fs::path(FIXTURE_SHARD_DIR) / (name + ".so"); }
#endif

// Puts a shard library the build made (vandoriel_overlay_shard: NAME.so, NAME.ranges and NAME.libname
// in built) into the test cache under the name its build gave it, on the trusted list unless told
// not to. Returns the library's path in the cache.
inline fs::path install_built(const fs::path &built, const std::string &base, bool trust = true)
{
    std::string name = read_text(built / (base + ".libname"));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const fs::path dest = tag_dir("gcc") / name;
    return install(built / (base + ".so"), dest.parent_path(), dest.filename().string(),
                   read_text(built / (base + ".ranges")), trust);
}

// Guest words into RAM at a (KSEG0 or physical) address.
inline void poke_words(uint32_t addr, const std::vector<uint32_t> &words)
{
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFFu), words.data(), words.size() * 4);
}

// The CRC-32 of guest RAM bytes, worked out by zlib (not by the runtime's own CRC).
inline uint32_t ram_crc(uint32_t addr, uint32_t len)
{
    return uint32_t(crc32(0L, memory_get_ram_ptr() + (addr & 0x1FFFFFu), len));
}

inline std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The guest code the "good" fixture library's two functions stand for, put in RAM: 0x80012340 in
// the range 0x80012000-0x800127FF and 0x80012900 in 0x80012900-0x8001290F, all "addiu t0, t0, 1"
// (no branches).
constexpr uint32_t kAddiuT0 = 0x25080001u;
inline void fixture_code_put()
{
    poke_words(0x80012000u, std::vector<uint32_t>(0x200, kAddiuT0));
    poke_words(0x80012900u, std::vector<uint32_t>(4, kAddiuT0));
}

// The manifest of those two functions with the CRCs of the code now in RAM, `extra` records first.
inline std::string fixture_manifest(const std::string &extra = "")
{
    return extra + "F 80012340 " + hex8(ram_crc(0x80012000u, 0x800)) + "\nR 80012000 00000800\nF 80012900 " +
           hex8(ram_crc(0x80012900u, 0x10)) + "\nR 80012900 00000010\n";
}

// The loader over the test cache (game kGame, configuration hash kConfigHash).
inline void init_loader() { overlay_loader_init(cache_root().c_str(), kGame, kConfigHash); }

} // namespace srig
