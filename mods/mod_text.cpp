// Text rules of mod packages (see mod_text.h).

#include "mods/mod_text.h"

#include "core/digest.h"
#include "core/host_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>

namespace VandorielV4 {

namespace {

// Limit handed to both file readers below; a larger file is reported as too large instead of being
// loaded.
constexpr uint64_t kMaxFileBytes = 268435456; // 256 MiB

// One or more decimal digits, leading zeros allowed, value within a signed 64-bit integer.
bool parse_digits(std::string_view text, int64_t &out)
{
    if (text.empty()) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    }
    // Written only on success, so a failed parse leaves the caller's value alone.
    out = static_cast<int64_t>(v);
    return true;
}

// The string comparison promises only the sign of its result, so it is reduced to -1, 0 or 1 here.
int sign_of(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

// Accepts 1 to 96 characters out of lower-case letters, digits, '-', '.' and '_', with no dot at
// either end. "my-mod.v2" passes; "My-mod" and ".mod" do not.
bool valid_identifier(std::string_view text)
{
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

const char *mod_channel_name(ModChannel channel)
{
    switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    // Also the answer for a value outside the enumeration, so the result is never null.
    default: return "stable";
    }
}

// An unknown name returns false and leaves channel as it was. Case matters.
bool mod_channel_from_name(std::string_view name, ModChannel &channel)
{
    if (name == "stable") channel = ModChannel::stable;
    else if (name == "experimental") channel = ModChannel::experimental;
    else if (name == "developer") channel = ModChannel::developer;
    else return false;
    return true;
}

bool valid_web_url(std::string_view text)
{
    // Only the scheme is tested, in lower case; the rest of the text is not examined.
    return text.starts_with("https://") || text.starts_with("http://");
}

ModSemver parse_semver(std::string_view text)
{
    ModSemver r;
    std::string_view core = text;
    std::string_view pre;
    // Splits at the first hyphen, so "1.2.3-beta-2" gives the core "1.2.3" and the prerelease
    // "beta-2".
    if (const size_t hyphen = text.find('-'); hyphen != std::string_view::npos) {
        core = text.substr(0, hyphen);
        pre = text.substr(hyphen + 1);
    }
    const size_t dot1 = core.find('.');
    // All three numbers are required: "1.2" returns with valid unset.
    if (dot1 == std::string_view::npos) return r;
    const size_t dot2 = core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return r;
    int64_t major, minor, patch;
    if (!parse_digits(core.substr(0, dot1), major) || !parse_digits(core.substr(dot1 + 1, dot2 - dot1 - 1), minor) ||
        !parse_digits(core.substr(dot2 + 1), patch))
        return r; // a fourth part leaves a '.' in the last run, which is no digit
    r.major = major;
    r.minor = minor;
    r.patch = patch;
    r.prerelease = std::string(pre);
    r.valid = true;
    return r;
}

int compare_semver(std::string_view left, std::string_view right)
{
    const ModSemver a = parse_semver(left), b = parse_semver(right);
    // If either side is no version, both are compared as plain text, so callers still get an
    // order.
    if (!a.valid || !b.valid) return sign_of(left.compare(right));
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // With equal numbers a release ranks above its prereleases: 1.0.0 is newer than 1.0.0-rc.
    if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
    return sign_of(a.prerelease.compare(b.prerelease));
}

bool parse_canonical_int64(const std::string &text, int64_t &out)
{
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would make a good
    // number fail.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) return false;
    // Stored before the last two tests, so out may change even when the result is false.
    out = v;
    if (end != text.c_str() + text.size()) return false;
    // Printing the number must give back the same text, which refuses "+5", "007", "-0" and
    // leading blanks.
    return fmt::format("{}", v) == text;
}

std::string fingerprint_text(std::string_view text)
{
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return hex_bytes(std::vector<uint8_t>(digest, digest + 32));
}

// Expects the form hex_bytes produces: 64 digits with lower-case letters, so upper-case hex is
// refused.
bool valid_sha256_text(std::string_view text)
{
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string hex_bytes(const std::vector<uint8_t> &bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: the byte 0xA5 becomes "a5".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

const char *patch_target_name(ModPatchTarget target)
{
    return target == ModPatchTarget::main_exe ? "main_exe" : target == ModPatchTarget::disc_raw ? "disc_raw" : "disc_user";
}

// Names one byte as a half-open range: address 0x1f in main_exe gives "main_exe:0x1f-0x20".
std::string byte_resource(ModPatchTarget target, uint64_t address)
{
    return fmt::format("{}:0x{:x}-0x{:x}", patch_target_name(target), address, address + 1);
}

bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error)
{
    HostReadFailure failure;
    if (host_read_file(path, kMaxFileBytes, bytes, failure)) return true;
    // Every fault other than size gets the same "cannot open" text.
    if (error) *error = failure.fault == HostReadFault::too_large ? "archive is too large" : "cannot open " + path.string();
    return false;
}

// Like read_file, but the path must lie within root; leaving it has its own message.
bool read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                      std::vector<uint8_t> &bytes, std::string *error)
{
    HostReadFailure failure;
    if (host_read_file_inside(root, path, kMaxFileBytes, bytes, failure)) return true;
    if (error)
        *error = failure.fault == HostReadFault::outside_root ? path.string() + " lies outside its package"
                 : failure.fault == HostReadFault::too_large  ? "archive is too large"
                                                              : "cannot open " + path.string();
    return false;
}

bool safe_archive_name(std::string_view name)
{
    if (name.empty() || name.size() > 512) return false;
    // Refuses absolute names, and the next test refuses drive prefixes such as "C:".
    if (name.front() == '/' || name.front() == '\\') return false;
    const char c0 = name.front();
    if (name.size() >= 2 && name[1] == ':' && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z'))) return false;
    // A NUL would cut the name short where the system sees it (after this test), and no control
    // byte belongs in a file name.
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    // Normalising works on the text alone, without touching the disk. "a/../b" becomes "b" and
    // passes, while "../b" keeps its ".." and is refused below. A name ending in a slash leaves an
    // empty last element and is refused too.
    const std::filesystem::path normal = std::filesystem::path(std::string(name)).lexically_normal();
    for (const std::filesystem::path &element : normal) {
        const std::string &e = element.native();
        if (e.empty() || e == "." || e == "..") return false;
    }
    return true;
}

} // namespace VandorielV4
