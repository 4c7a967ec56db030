// Helpers of the mod package tests: files written into the test's own working directory (a fresh
// temporary folder per test process), manifests built from a few lines, and a mods root filled
// with package versions.
#pragma once

#include "mods/mod_package_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mods_test {

namespace fs = std::filesystem;

inline fs::path write_file(const fs::path &path, const std::string &text)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SHA-256 of the three bytes "abc" (the FIPS 180-2 example).
inline const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
inline const std::string kZeroSha = std::string(64, '0');

inline const std::string kTarget = "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kZeroSha + "\"\n";
inline const std::string kMain = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";

// A manifest: the header of the format, the extra top-level keys, the target(s), then the tables.
inline std::string manifest(int format, const std::string &top, const std::string &body,
                            const std::string &target = kTarget, const std::string &id = "demo",
                            const std::string &version = "1.0.0")
{
    return "format_version = " + std::to_string(format) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n" + top + "\n" + target + body;
}

// A feature-style manifest whose features are the given ids (each default_enabled as listed).
inline std::string features_manifest(const std::string &id, const std::string &version, const std::string &tables,
                                     int format = 9)
{
    return manifest(format, "", tables, kTarget, id, version);
}

// Writes a manifest at <root>/<tree>/<id>/<version>/manifest.toml.
inline fs::path write_package(const fs::path &root, const std::string &tree, const std::string &id,
                              const std::string &version, const std::string &text)
{
    return write_file(root / tree / id / version / "manifest.toml", text);
}

} // namespace mods_test
