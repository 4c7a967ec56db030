// The text rules of mod packages: identifiers, release channels, web links, semantic versions and
// their order, canonical integers, SHA-256 and hexadecimal texts, and the two file helpers that the
// manifest reader and the ZIP installer share (reading a whole file, testing a package-relative
// name). Free functions without state, callable from any thread.
#pragma once

#include "core/host_file.h"
#include "mods/mod_package.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace VandorielV4 {

// The one rule for every id of a manifest or state file: 1 to 96 characters of a-z, 0-9, '-', '.'
// and '_', neither beginning nor ending with '.'.
bool valid_identifier(std::string_view text);

// "experimental" for 1, "developer" for 2, "stable" for 0 and for any other value.
const char *mod_channel_name(ModChannel channel);
// Exactly "stable", "experimental" or "developer"; anything else answers false, channel untouched.
bool mod_channel_from_name(std::string_view name, ModChannel &channel);

// True when the text begins with "https://" or "http://" (lower case); the rest is not tested.
bool valid_web_url(std::string_view text);

// MAJOR.MINOR.PATCH, each one or more decimal digits fitting a signed 64-bit integer, optionally
// followed by '-' and a pre-release text of any characters (possibly empty). There is no build
// part: a '+' before the hyphen makes the version invalid. Only `valid` counts when it is false.
struct ModSemver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};
ModSemver parse_semver(std::string_view text);

// Negative, zero or positive. Two valid versions compare by their numbers, then a version without
// a pre-release part orders after one with it, then the pre-release texts compare byte-wise;
// when either text is not a valid version the whole texts compare byte-wise.
int compare_semver(std::string_view left, std::string_view right);

// True only for the canonical decimal form of a signed 64-bit integer (no sign other than a
// leading '-', no leading zeros, no blanks, no "-0"). `out` is set whenever the text converts as a
// number at all, also when the answer is false.
bool parse_canonical_int64(const std::string &text, int64_t &out);

// 64 lower-case hexadecimal digits: the SHA-256 of the text's bytes.
std::string fingerprint_text(std::string_view text);
// Exactly 64 characters of 0-9 and a-f.
bool valid_sha256_text(std::string_view text);

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_bytes(const std::vector<uint8_t> &bytes);
// "main_exe", "disc_raw", and "disc_user" for any other value.
const char *patch_target_name(ModPatchTarget target);
// Names one byte of a write target: "main_exe:0x80010000-0x80010001" (target names main_exe,
// disc_raw, and disc_user for any other value).
std::string byte_resource(ModPatchTarget target, uint64_t address);

// Reads a whole file into bytes. Errors: "cannot open <path>" (also for anything but a regular
// file), "archive is too large" (above 256 MiB), "cannot read <path>".
// The file is opened without blocking and must be a regular file once open (a FIFO in its place
// answers at once).
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error = nullptr);
// The same for a file of a package: it must lie inside root once links are followed (root's own
// links first), else "<path> lies outside its package".
bool read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                      std::vector<uint8_t> &bytes, std::string *error = nullptr);

// Whether a relative name may be used below a package or staging directory: 1 to 512 bytes, no
// leading '/' or '\' or drive letter, no NUL or other control byte, and after lexical
// normalisation no element that is ".", ".." or empty (a trailing separator gives an empty one).
bool safe_archive_name(std::string_view name);

// Whether a path lies inside a directory once both are resolved through the links of their
// existing parts (the directory itself does not count): the host's rule, core/host_file.h.
inline bool path_inside(const std::filesystem::path &path, const std::filesystem::path &directory)
{
    return host_path_inside(path, directory);
}

} // namespace VandorielV4
