// Host path rules shared by start-up, the configuration readers and the disc image code.
//
// On this platform a path is absolute exactly when it begins with '/'. Relative paths are resolved
// against a base directory (a configuration file's project root, a cue sheet's folder) and, failing
// that, against the process's current directory. Still to come with start-up: the executable's
// directory and the search for files beside it.
#pragma once

#include <filesystem>

namespace VandorielV4 {

// True when the path starts at the file-system root. No file-system access.
bool host_path_is_absolute(const std::filesystem::path &p);

// `p` itself when absolute, else `base / p`; a result that is still relative is made absolute
// against the current directory. Only the current-directory query touches the file system.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

} // namespace VandorielV4
