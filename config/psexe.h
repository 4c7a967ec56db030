// The PS-X EXE format: a 2048-byte header ("PS-X EXE", entry PC, load address, text size, BSS)
// followed by exactly text_size bytes of code and data that the console loads into main RAM.
//
// The title profile reader takes the load address, entry PC, text size and stack base from here
// when game.toml does not state them. The parser checks the header (magic, main-RAM addresses,
// one link segment, sizes that fit RAM) and the BSS against the image, and reports the first
// problem as text in a caller-supplied string; nothing here throws or prints.
//
// The header may carry an analysis guard count: the tail of the header (zero in ordinary files)
// holds the marker "KVRNGRD1" at 0x7E0 and a byte count at 0x7E8 telling code analysis how many
// bytes at the end of the text are data, not code.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Vandoriel {

struct PS1ExeHeader {
    std::array<uint8_t, 2048> bytes{};

    uint32_t word(size_t offset) const
    {
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    }
    void set_word(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t entry_pc() const { return word(0x10); }
    uint32_t load_address() const { return word(0x18); }
    uint32_t text_size() const { return word(0x1C); }
    uint32_t bss_address() const { return word(0x28); }
    uint32_t bss_size() const { return word(0x2C); }
};

struct PS1Executable {
    PS1ExeHeader header;
    std::vector<uint8_t> payload;      // the code image, exactly text_size bytes
    uint32_t analysis_guard_bytes = 0; // validated guard count, or 0

    // Checks the header, the payload size and the BSS against the image.
    bool validate(std::string &error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t> &bytes, std::string &error);
    // True for a usable header; an entry point outside the loaded range still passes but leaves a
    // warning in error (titles that start in an overlay do this).
    static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

// The analysis guard count of a header for a given text size, or 0 when there is no valid one.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t text_size);

// Reconciles the title profile's text size with a parsed executable: accepts the header's size or
// its page-rounded reservation, or shortens the executable to a smaller page-aligned size.
bool apply_static_analysis_bound(PS1Executable &executable, uint32_t game_text_size, std::string &error);

} // namespace Vandoriel
