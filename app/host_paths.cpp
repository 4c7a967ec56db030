// Host path rules (see host_paths.h).

#include "app/host_paths.h"

namespace VandorielV4 {

// Tests the first character for '/', which an empty path fails, and repeats that test after
// joining.
bool host_path_is_absolute(const std::filesystem::path &p)
{
    const auto &s = p.native();
    return !s.empty() && s[0] == '/';
}

std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::filesystem::path joined = base / p;
    // Base "/a" with p "b" gives "/a/b", which skips this step.
    if (!host_path_is_absolute(joined)) joined = std::filesystem::absolute(joined);
    return joined;
}

} // namespace VandorielV4
