// BIOS dump file names (see bios_rom.h).

#include "config/bios_rom.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace VandorielV4 {

// Finds a BIOS dump whose file name differs from the configured one. A path that already names a
// file is returned at once; otherwise its token is compared with those of the files in two
// folders, and the first match wins. File system errors reported while searching count as no
// match.
std::string bios_model_token(const fs::path &p)
{
    std::string stem = p.stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char &c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return stem;
}

bool bios_name_matches(const fs::path &p, const std::string &token)
{
    // A stem ending in '-' yields an empty token, which must not match other such names.
    if (token.empty()) return false;
    std::string ext = p.extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_model_token(p) == token;
}

namespace {

// The first regular file (links followed) in dir carrying token, in directory order; empty if none.
fs::path scan_for_token(const fs::path &dir, const std::string &token)
{
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return {};
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Has its own error code so that one unreadable entry does not end the loop, which stops
        // on ec.
        std::error_code fec;
        if (it->is_regular_file(fec) && bios_name_matches(it->path(), token)) return it->path();
    }
    return {};
}

} // namespace

fs::path resolve_bios_rom(const fs::path &p)
{
    if (p.empty()) return p;
    std::error_code ec;
    if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
    const std::string token = bios_model_token(p);
    const fs::path parent = p.parent_path();
    for (const fs::path &dir : {parent, parent / "bios"}) {
        const fs::path found = scan_for_token(dir, token);
        if (!found.empty()) return found;
    }
    return p;
}

} // namespace VandorielV4
