// Small helpers shared by the configuration readers: hexadecimal strings with a labelled error,
// the project root that a profile's relative paths resolve against, the default output stem of a
// code-generation run, pad mode names, and whether a MIPS instruction reads a register.
//
// None keeps state. Addresses, instruction words and sizes in every configuration file are TOML
// strings holding hexadecimal numbers ("0x80010000"), so that a 32-bit value with the top bit set
// never meets TOML's signed integers; parse_hex reads them all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace VandorielV4 {

// Reads value as strtoul in base 16 would on a 32-bit unsigned long: leading white space, an
// optional sign (a minus negates modulo 2^32), an optional 0x/0X, hex digits; trailing characters
// are ignored. No digit, or a magnitude above 0xFFFFFFFF, throws std::runtime_error
// "config field '<label>': expected hex string, got '<value>' (<reason>)".
uint32_t parse_hex(const std::string &value, const std::string &label);

// The directory against which a configuration file's relative paths resolve: the file's own
// folder when licenses/vandoriel-LICENSE sits beside it (an installed copy), else the nearest of
// that folder and its seven closest ancestors that holds .gitignore, .git or CMakeLists.txt (a
// source tree), else the file's folder.
std::filesystem::path find_project_root(const std::filesystem::path &config_path);

// s with A-Z turned into a-z (the C library's tolower, byte by byte).
std::string ascii_lower(std::string s);

// The file name without a trailing ".bin" or ".exe" (either case); other names unchanged.
std::string derive_out_stem(const std::string &file_name);

// Pad modes: 1 analog, 2 digital. The title profile refuses "hybrid" (it is a mod's policy, not a
// profile value) with std::runtime_error; the player's settings read it as analog.
int pad_mode_from_string(const std::string &name, int fallback);
int pad_mode_from_settings_string(const std::string &name, int fallback);
const char *pad_mode_to_string(int mode);

// True when the MIPS instruction reads register reg (1..31) as an ALU source operand: an
// immediate ALU op (opcode 8..14) through rs, a constant shift through rt, or a register ALU op,
// variable shift or set-less-than through rs or rt.
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

} // namespace VandorielV4
