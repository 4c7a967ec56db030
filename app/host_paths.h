// Host path rules: when a path counts as absolute on this host, and resolving a path against a base
// directory.
//
// Everything that reads a file named in a configuration file or on the command line goes through
// these two, so the rule for "absolute" is decided in one place. On Linux a path is absolute when
// it begins with '/'; there are no drive letters or network roots, and a backslash is an ordinary
// file-name character here (readers that take names from Windows-made files turn backslashes into
// separators themselves where their format says so).
//
// Still to come with start-up: the executable's directory, the upward file search, the cached
// disc/BIOS choices, the file prompt and the launch-stage timing scope of the same family.
#pragma once

#include <filesystem>

namespace VandorielV4 {

// True when p is absolute on this host (it begins with '/'). No file-system access.
bool host_path_is_absolute(const std::filesystem::path &p);

// p itself when it is absolute, else base joined with p; a result that is still relative (a
// relative base) is made absolute against the current directory, which is the one step that can
// throw std::filesystem::filesystem_error.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

} // namespace VandorielV4
