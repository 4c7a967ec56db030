// Small helpers for the configuration tests: files written into the test's own working directory
// (a fresh temporary folder per test process) and checks on exception texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace config_test {

namespace fs = std::filesystem;

inline fs::path write_file(const fs::path &path, const std::string &text)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return fs::absolute(path);
}

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn and returns the text of the std::exception it throws ("" when it does not throw).
inline std::string thrown_text(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// A PS-X EXE: the 2048-byte header (magic, entry, load address, text size, the word at 0x38)
// followed by text_size bytes of zeros.
inline std::vector<uint8_t> make_psexe(uint32_t entry, uint32_t load, uint32_t text_size, uint32_t word_38 = 0)
{
    std::vector<uint8_t> bytes(2048 + text_size, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, bytes.begin());
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x10, entry);
    put(0x18, load);
    put(0x1C, text_size);
    put(0x38, word_38);
    return bytes;
}

inline void write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes)
{
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace config_test
