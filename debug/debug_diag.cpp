// Placement of debug files whose names come from outside (see debug_diag.h).
//
// Every debug writer that takes a file name from a request or a setting goes through
// debug_diag_path, so the rule lives in one place: the name stays inside the diagnostics folder.
// Runs on whichever thread writes the file; it keeps no state.

#include "debug/debug_diag.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

bool name_allowed(const char *name)
{
    if (name == nullptr || name[0] == '\0') return false;
    if (name[0] == '/') return false;                    // absolute
    if (std::strstr(name, "..") != nullptr) return false; // could climb out of the folder
    return true;
}

} // namespace

extern "C" int debug_diag_path(const char *name, char *out, size_t size)
{
    if (out != nullptr && size > 0) out[0] = '\0';
    if (out == nullptr || size == 0 || !name_allowed(name)) return 0;

    const std::string path = std::string(DEBUG_DIAG_DIR) + "/" + name;
    if (path.size() + 1 > size) return 0;

    // The folder (and any sub-folder the name carries) is made on demand; a failure here shows
    // up as the caller's fopen failing, which every caller already reports.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);

    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

extern "C" FILE *debug_diag_fopen(const char *name, const char *mode, char *resolved,
                                  size_t resolved_size)
{
    char path[1024];
    if (resolved != nullptr && resolved_size > 0) resolved[0] = '\0';
    if (!debug_diag_path(name, path, sizeof path)) return nullptr;
    if (resolved != nullptr && resolved_size > 0) {
        std::strncpy(resolved, path, resolved_size - 1);
        resolved[resolved_size - 1] = '\0';
    }
    return std::fopen(path, mode);
}
