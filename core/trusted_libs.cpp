// The trusted-library list (see trusted_libs.h).
//
// A sorted vector of digests: libraries are loaded a few hundred times per run at most, so a binary
// search is plenty. The list file is the whole list, rewritten on every publication; a reader of
// the file (a later run) therefore never sees half a list.

#include "core/trusted_libs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/host_file.h"

namespace {

using Digest = std::array<uint8_t, 32>;

std::mutex s_mutex;
std::vector<Digest> s_digests; // sorted, no repeats
std::string s_file;            // "" while the list lives in memory only

// A line per library (64 hex digits): room for over a million libraries.
constexpr uint64_t kMaxListBytes = 64u << 20;

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parse_digest(const std::string &line, Digest *out)
{
    if (line.size() != 64) return false;
    for (size_t i = 0; i < 32; i++) {
        const int hi = hex_value(line[2 * i]), lo = hex_value(line[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*out)[i] = uint8_t(hi << 4 | lo);
    }
    return true;
}

bool listed_locked(const Digest &d) { return std::binary_search(s_digests.begin(), s_digests.end(), d); }

void insert_locked(const Digest &d)
{
    const auto it = std::lower_bound(s_digests.begin(), s_digests.end(), d);
    if (it == s_digests.end() || *it != d) s_digests.insert(it, d);
}

bool write_file_locked(const std::vector<Digest> &digests)
{
    std::string text = "# SHA-256 digests of the native libraries this runtime built and trusts to load.\n";
    char hex[3];
    for (const Digest &d : digests) {
        for (uint8_t b : d) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            text += hex;
        }
        text += '\n';
    }
    return VandorielV4::host_write_file_atomic(s_file, text);
}

} // namespace

extern "C" int psx_trusted_libraries_use_file(const char *path)
{
    if (!path || !*path) return 0;
    std::vector<Digest> found;
    {
        std::string text;
        VandorielV4::HostReadFailure failure;
        if (!VandorielV4::host_read_file(path, kMaxListBytes, text, failure)) {
            // Only a list that does not exist yet starts empty; one that exists but cannot be read
            // as a list (a folder, a FIFO, a device, far too long) is refused rather than overwritten.
            if (failure.fault != VandorielV4::HostReadFault::missing) return 0;
        }
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Digest d;
            if (parse_digest(line, &d)) found.push_back(d);
            at = end + 1;
        }
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    s_file = path;
    for (const Digest &d : found) insert_locked(d);
    return 1;
}

extern "C" int psx_trusted_library_publish(const char *path)
{
    if (!path || !*path) return 0;
    Digest d;
    if (psx_sha256_file(path, d.data()) != 0) return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (listed_locked(d)) return 1;
    if (!s_file.empty()) {
        std::vector<Digest> next = s_digests;
        next.insert(std::lower_bound(next.begin(), next.end(), d), d);
        if (!write_file_locked(next)) return 0;
    }
    insert_locked(d);
    return 1;
}

extern "C" int psx_trusted_digest_listed(const uint8_t digest[32])
{
    if (!digest) return 0;
    Digest d;
    std::copy(digest, digest + 32, d.begin());
    std::lock_guard<std::mutex> lock(s_mutex);
    return listed_locked(d) ? 1 : 0;
}

extern "C" uint32_t psx_trusted_library_count(void)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return uint32_t(s_digests.size());
}

extern "C" size_t psx_trusted_libraries_file(char *out, size_t cap)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!out || cap == 0 || s_file.size() >= cap) return 0;
    std::copy(s_file.begin(), s_file.end(), out);
    out[s_file.size()] = '\0';
    return s_file.size();
}
