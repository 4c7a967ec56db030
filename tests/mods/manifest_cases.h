// The manifest tests' runner: a manifest text read from a fresh package folder that also holds the
// files the overlay and derived-disc entries name, and tables of cases with the expected message.
#pragma once

#include "fixtures.h"

#include <string>
#include <vector>

namespace mods_test {

// The reader's message without the "<manifest path>: " it begins with; "" when the manifest is
// accepted, "[error]" for any message of the TOML library.
inline std::string read_error(const std::string &text, VandorielV4::ModPackage *out = nullptr)
{
    static int serial = 0;
    const fs::path dir = fs::absolute("pkg-" + std::to_string(serial++));
    write_file(dir / "abc.bin", "abc");
    write_file(dir / "empty.bin", "");
    write_file(dir / "patch.vcdiff", "VCD");
    const fs::path path = write_file(dir / "manifest.toml", text);
    VandorielV4::ModPackage package;
    std::string error;
    const bool ok = VandorielV4::ModPackageManager::read_manifest(path, package, &error);
    if (out) *out = package;
    if (ok) return "";
    const std::string prefix = path.string() + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    const std::string rest = error.substr(std::min(prefix.size(), error.size()));
    return rest.rfind("[error]", 0) == 0 ? "[error]" : rest;
}

struct Case {
    const char *name;
    int format;
    std::string top;  // top-level keys
    std::string body; // the tables after the target
    std::string error;
    std::string target = kTarget;
    std::string id = "demo";
    std::string version = "1.0.0";
};

inline void run(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_error(manifest(c.format, c.top, c.body, c.target, c.id, c.version)), c.error);
    }
}

} // namespace mods_test
