// Configuration helpers (see config_helpers.h).

#include "config/config_helpers.h"

#include "core/host_file.h"

#include <cctype>
#include <fmt/format.h>
#include <stdexcept>
#include <system_error>

namespace VandorielV4 {
namespace fs = std::filesystem;

namespace {

// Turns configuration text into values and answers a few questions about paths, pad modes and MIPS
// instructions. The functions keep no state and can be called in any order. Malformed hexadecimal
// and one refused pad mode throw, while unknown pad names and a search without markers end in a
// fallback.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool exists_any(const fs::path &p)
{
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

std::string ascii_lower(std::string s)
{
    // tolower is undefined for negative char values other than EOF, hence the cast.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

uint32_t parse_hex(const std::string &value, const std::string &label)
{
    auto fail = [&](const char *why) -> uint32_t {
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", label, value, why));
    };
    size_t i = 0;
    const size_t n = value.size();
    while (i < n && std::isspace(static_cast<unsigned char>(value[i]))) ++i;
    bool negative = false;
    if (i < n && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    // strtoul takes "0x" as a prefix only when a hex digit follows; "0xz" reads as 0.
    if (i + 2 < n && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X') &&
        hex_digit(value[i + 2]) >= 0)
        i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    // Stops at the first other character without complaint. The range is tested after each digit,
    // so v cannot overflow its 64 bits and leading zeros do not count against the limit.
    for (; i < n && hex_digit(value[i]) >= 0; ++i, ++digits) {
        v = v * 16 + static_cast<uint64_t>(hex_digit(value[i]));
        if (v > 0xFFFFFFFFull) return fail("value out of range");
    }
    if (digits == 0) return fail("no hexadecimal digits");
    uint32_t r = static_cast<uint32_t>(v);
    // A minus sign wraps modulo 2^32: "-10" gives 0xFFFFFFF0.
    return negative ? static_cast<uint32_t>(0u - r) : r;
}

fs::path find_project_root(const fs::path &config_path)
{
    const fs::path abs = host_path_is_absolute(config_path) ? config_path : fs::absolute(config_path);
    const fs::path dir = abs.parent_path();
    // This marker counts only in the config file's own folder and beats the ones sought on the way
    // up.
    if (exists_any(dir / "licenses" / "vandoriel-LICENSE")) return dir;
    fs::path c = dir;
    // Covers the folder itself and at most seven parents.
    for (int i = 0; i < 8; ++i) {
        for (const char *marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (exists_any(c / marker)) return c;
        const fs::path parent = c.parent_path();
        if (parent == c) break;
        c = parent;
    }
    return dir;
}

std::string derive_out_stem(const std::string &file_name)
{
    if (file_name.size() < 4) return file_name;
    const std::string tail = ascii_lower(file_name.substr(file_name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return file_name.substr(0, file_name.size() - 4);
    return file_name;
}

int pad_mode_from_string(const std::string &name, int fallback)
{
    const std::string m = ascii_lower(name);
    if (m == "digital") return 2;
    if (m == "analog") return 1;
    if (m == "hybrid")
        throw std::runtime_error("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a "
                                 "game-owned mod policy, not a game.toml value. Use \"analog\" or "
                                 "\"digital\" here.");
    return fallback;
}

// Reads "hybrid" as analog, whereas pad_mode_from_string throws on it.
int pad_mode_from_settings_string(const std::string &name, int fallback)
{
    const std::string m = ascii_lower(name);
    if (m == "digital") return 2;
    if (m == "analog" || m == "hybrid") return 1;
    return fallback;
}

const char *pad_mode_to_string(int mode)
{
    return mode == 2 ? "digital" : "analog";
}

bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg)
{
    // Register 0 always reads as zero, and numbers above 31 do not fit a register field.
    if (reg == 0 || reg > 31) return false;
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31;
    const uint32_t rt = (insn >> 16) & 31;
    // ADDI to XORI read rs and write rt: 0x28820100 (slti r2, r4, 0x100) has op 10, so register 4
    // gives true and register 2 false.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    const uint32_t funct = insn & 63;
    switch (funct) {
    case 0x00: case 0x02: case 0x03: // SLL, SRL, SRA
        return rt == reg;
    case 0x04: case 0x06: case 0x07: // SLLV, SRLV, SRAV
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
    case 0x2A: case 0x2B: // SLT, SLTU
        return rs == reg || rt == reg;
    default:
        // Also reached by instructions that do read registers, such as JR or MULT, so false does
        // not prove the register unused.
        return false;
    }
}

} // namespace VandorielV4
