// Host path rules (see host_path.h).

#include "app/host_path.h"

namespace VandorielV4 {

// Classifies a path by its first character and resolves a relative one in two steps, base first,
// then the current directory.
bool host_path_is_absolute(const std::filesystem::path &p)
{
    const std::string &s = p.native();
    return !s.empty() && s[0] == '/';
}

std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::filesystem::path joined = base / p;
    if (host_path_is_absolute(joined)) return joined;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(joined, ec);
    // When the current-directory query fails, the caller gets the joined path still relative, not
    // an exception.
    return ec ? joined : abs;
}

} // namespace VandorielV4
