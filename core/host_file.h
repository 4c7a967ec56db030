// The host's file rules: what an absolute path is, and writing a file so that a crash, a full disk
// or a power cut never leaves it torn.
//
// Everything that reads a file named in a configuration file or on the command line resolves it
// through host_resolve, so the rule for "absolute" is decided in one place. On Linux a path is
// absolute when it begins with '/'; there are no drive letters or network roots, and a backslash
// is an ordinary file-name character here (readers that take names from Windows-made files turn
// backslashes into separators themselves where their format says so).
//
// The player's files (settings, persistent game options, memory cards, save states, ...) are
// replaced as a whole: the new contents go to a temporary file in the same folder, which is
// flushed to the disk and then renamed over the old file, so a reader sees either the old
// contents or the new ones, never a mixture. On failure the old file is left as it was and the
// temporary file is removed. This is the host's stand-in for a replace-and-write-through move.
// A process killed between the two steps leaves its temporary file behind; the next write of the
// same file removes such leftovers (those of processes that no longer run, reaped or not).
//
// Files the player hands the program (disc images, profiles, settings, memory cards, save states)
// are opened only when they are regular files: a FIFO or a device would block start-up or never
// end, and a folder opens on Linux but reads as nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace VandorielV4 {

// True when p is absolute on this host (it begins with '/'). No file-system access.
bool host_path_is_absolute(const std::filesystem::path &p);

// p itself when it is absolute, else base joined with p; a result that is still relative (a
// relative base) is made absolute against the current directory, which is the one step that can
// throw std::filesystem::filesystem_error.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

// Whether path lies inside directory once both are resolved through the links of their existing
// parts (the directory itself does not count). False when either cannot be resolved. Names taken
// from outside (a package's, a texture pack's) are held to their folder with it.
bool host_path_inside(const std::filesystem::path &path, const std::filesystem::path &directory);

// Why a file from outside could not be read: what the reader decides on (start empty, refuse,
// report a size), with the text that says it to the player.
enum class HostReadFault {
    none,
    missing,      // "no such file"
    folder,       // "is a folder"
    not_regular,  // "is not a regular file (a FIFO, device or socket)"
    too_large,    // "is larger than N bytes"
    outside_root, // "lies outside its folder"
    unreadable,   // the system's error text
};

struct HostReadFailure {
    HostReadFault fault = HostReadFault::none;
    std::string why;
    int error = 0; // unreadable: the errno of the open or stat that failed (0 for a failed read)
};

// True when path names a regular file (symbolic links followed). Otherwise false, and failure (or
// *why, its text alone) says what the path is instead: missing, a folder, not a regular file, or
// unreadable (the system's error text).
bool host_is_regular_file(const std::filesystem::path &path, std::string *why = nullptr);
bool host_is_regular_file(const std::filesystem::path &path, HostReadFailure &failure);

// The player's writable-state directory: $XDG_DATA_HOME, else ~/.local/share; empty when neither
// variable is set.
std::filesystem::path host_local_data_dir();

// Makes dir and every missing folder above it, each readable by the user only (mode 0700);
// folders that exist keep their modes. True when dir is a folder afterwards.
bool host_make_private_dirs(const std::filesystem::path &dir);

// Reading a file that comes from outside (a player's, a package's, a pack's, a cache's): the one way
// the runtime does it. The file is opened without blocking (a FIFO in its place answers at once
// instead of waiting for a writer), tested after opening to be a regular file (so a link swapped
// between a test and the open changes nothing), and read only up to max_bytes: a larger file, or
// one that grows past the bound while it is read, is refused whole. On failure out is left empty
// and failure (or *why, its text alone) says what went wrong.
bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::string &out,
                    std::string *why = nullptr);
bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                    std::string *why = nullptr);
bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::string &out,
                    HostReadFailure &failure);
bool host_read_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                    HostReadFailure &failure);

// The same for a file a tool's command line names, which may come through a pipe or a device
// ("<(...)", /dev/stdin, /dev/null) as well: anything but a folder is read. A regular file is read
// as host_read_file reads it; anything else as it comes, the open waiting for a FIFO's writer as a
// shell's reader does, and refused once it gives more than max_bytes.
bool host_read_file_or_stream(const std::filesystem::path &path, uint64_t max_bytes, std::string &out,
                              std::string *why = nullptr);

// The same for a file found inside a root folder (a package's, a pack's, a cache's): the root is
// resolved through its links first, then the file; a file whose real place is outside the root is
// refused (outside_root) before it is opened.
bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::string &out, std::string *why = nullptr);
bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::vector<uint8_t> &out, std::string *why = nullptr);
bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::string &out, HostReadFailure &failure);
bool host_read_file_inside(const std::filesystem::path &root, const std::filesystem::path &path,
                           uint64_t max_bytes, std::vector<uint8_t> &out, HostReadFailure &failure);

// Opens a regular file for reading by the same rules and leaves it open for a reader that streams
// it (a disc image): returns the descriptor (O_CLOEXEC, blocking again once it is known to be a
// regular file) and its size, or -1 with *why filled.
int host_open_regular(const std::filesystem::path &path, uint64_t *size, std::string *why = nullptr);

// The same for a reader that keeps an input stream (a disc image's track file): in is opened on the
// very file host_open_regular checked, in binary mode. False with *why filled when it could not be.
bool host_open_stream(const std::filesystem::path &path, std::ifstream &in, uint64_t *size,
                      std::string *why = nullptr);

// Where a failed replacement stopped: making the temporary file, writing and flushing it, or
// renaming it over the file; and the temporary file's name (the last one tried when none could be
// made).
struct HostWriteFailure {
    enum Step { create, write, publish } step = create;
    std::string temporary;
};

// Replaces the file at path with contents. Returns true when the new contents are in place and
// on the disk; false (errno set, and *failure filled when given) when any step failed, the old
// file then being untouched. Every write takes a temporary name of its own, so writers of one
// file in several threads or processes never share one: the last rename wins, whole.
bool host_write_file_atomic(const std::filesystem::path &path, std::string_view contents,
                            HostWriteFailure *failure = nullptr);

} // namespace VandorielV4
