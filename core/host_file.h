// Writing a file so that a crash, a full disk or a power cut never leaves it torn.
//
// The player's files (settings, persistent game options, memory cards, save states, ...) are
// replaced as a whole: the new contents go to a temporary file in the same folder, which is
// flushed to the disk and then renamed over the old file, so a reader sees either the old
// contents or the new ones, never a mixture. On failure the old file is left as it was and the
// temporary file is removed. This is the host's stand-in for a replace-and-write-through move.
#pragma once

#include <filesystem>
#include <string_view>

namespace VandorielV4 {

// Replaces the file at path with contents. Returns true when the new contents are in place and
// on the disk; false (errno set) when any step failed, the old file then being untouched.
bool host_write_file_atomic(const std::filesystem::path &path, std::string_view contents);

} // namespace VandorielV4
