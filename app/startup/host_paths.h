// The files start-up finds relative to the executable.
//
// The executable's directory is decided here, in one place, as the rule for "absolute" is in
// core/host_file.h. Start-up looks for game.toml, the disc, the BIOS and the cached choices beside the executable
// and its ancestors rather than in the working directory. The cached choices disc.cfg and bios.cfg
// hold one path on their first line, '/'-separated and relative to the executable's directory
// when the file lies inside it; they are rewritten in place (they only remember the last pick).
//
// A path "exists" here when the file system reports any type for it; a failed status query counts
// as missing.
#pragma once

#include "core/host_file.h"

#include <filesystem>

// The executable's directory, never empty: the running executable's own path (/proc/self/exe),
// else $APPIMAGE, else argv0 (each made absolute against the current directory), else ".".
std::filesystem::path exe_dir_from_argv(const char *argv0);

// Test seam: makes exe_dir_from_argv answer dir (empty: back to the real answer), so tests can
// give start-up a folder of files "beside the executable" of their own.
void host_paths_set_exe_dir_for_tests(const std::filesystem::path &dir);

// The nearest directory, from start (its folder when start is a file) up to the root, in which rel
// exists; empty when there is none.
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &rel);

// Empty for an empty p, else p resolved against the executable's directory.
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &p);

// The absolute path of an existing runtime file: name as given (relative to the current
// directory), else beside the executable, else in the nearest ancestor of the executable's
// directory that has it. Empty for a null or empty name, an absolute name that does not exist, or
// when nothing is found.
std::filesystem::path resolve_existing_runtime_path(const char *name, const char *argv0);

// The cached-choice file name (disc.cfg, bios.cfg) in the executable's directory.
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);

// The path on the first line of the cached-choice file, resolved against the executable's
// directory; empty when the file is missing or its first line is empty. Not checked for existence.
std::filesystem::path read_cached_path(const char *argv0, const char *name);

// Stores p in the cached-choice file (relative to the executable's directory when inside it, '/'
// separators). A file that cannot be written is skipped silently.
void write_cached_path(const char *argv0, const char *name, const std::filesystem::path &p);

// The two above for a given executable directory.
std::filesystem::path read_cached_path_in(const std::filesystem::path &exe_dir, const char *name);
void write_cached_path_in(const std::filesystem::path &exe_dir, const char *name, const std::filesystem::path &p);
