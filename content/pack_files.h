// Helpers the two texture-pack layouts share: the below-normal priority of their worker threads,
// the rule that keeps a pack's files inside its root, reading a whole file with a size limit, and
// the error-buffer convention of their C interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hdpack {

// Lowers the calling thread below normal priority (a nice value of 10 for this thread alone), so
// that decoding and dump writing never compete with emulation and rendering.
void lower_thread_priority();

// True when `file` resolves, links followed, to a place inside `root` (host_path_inside). A link
// in a pack that points out of it is not taken: a pack is outside input and must not make the
// runtime read (or publish) files elsewhere.
bool stays_inside(const std::filesystem::path &root, const std::filesystem::path &file);

// The whole file, or false when it cannot be opened or read, is empty or is larger than `limit`.
bool read_file(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> &out);

// Names a replacement image that cannot be drawn on standard error, with the reason, as
// "vandoriel: texture pack: FILE: WHY; not drawn". Any thread (the decode workers call it).
void report_image(const std::string &file, const std::string &why);

// Writes text into a caller's buffer as "%s" (truncated) when both are given.
void error_text(char *buf, size_t size, const std::string &text);
void error_clear(char *buf, size_t size);

// Trims spaces, tabs, carriage returns and line feeds at both ends.
std::string trim(const std::string &s);

} // namespace hdpack
