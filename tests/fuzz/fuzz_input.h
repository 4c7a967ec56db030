// Shared by the fuzz targets (a test tool, not part of the product).
//
// The readers under test take file names, as the runtime hands them the player's files, so each
// input is written to a file in a private scratch folder made on first use under $TMPDIR and
// removed when the process ends normally. One process runs one input at a time, so a target may
// reuse its file names from input to input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

class Scratch {
public:
    Scratch()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vandoriel-fuzz-XXXXXX";
        if (!mkdtemp(templ.data())) {
            std::perror("fuzz: cannot make a scratch folder");
            std::abort();
        }
        dir_ = templ;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

inline const std::filesystem::path &scratch_dir()
{
    static Scratch scratch;
    return scratch.dir();
}

// Writes `size` bytes to `name` in the scratch folder (replacing it) and returns its path.
inline std::filesystem::path write_input(const char *name, const uint8_t *data, size_t size)
{
    const std::filesystem::path path = scratch_dir() / name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror("fuzz: cannot write the input file");
        std::abort();
    }
    return path;
}

// Makes the scratch folder a project root (the licence marker the configuration readers look
// for), once, and returns it.
inline const std::filesystem::path &project_root()
{
    static const bool marked = [] {
        std::filesystem::create_directories(scratch_dir() / "licenses");
        write_input("licenses/vandoriel-LICENSE", reinterpret_cast<const uint8_t *>("MIT"), 3);
        return true;
    }();
    (void)marked;
    return scratch_dir();
}

} // namespace fuzz
