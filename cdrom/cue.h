// Cue sheets: the text files that describe a disc image as BINARY data files holding numbered
// tracks with their INDEX 00/01 positions, PREGAP and POSTGAP lengths.
//
// The parser is tolerant: it never fails once the sheet is open, ignores lines it does not know
// (and lines whose numbers do not fit: a time of more sectors than 32 bits hold, a number past an
// int) and leaves the judging to its callers (the disc image reader and disc path resolution) through
// `usable`, `has_non_binary_file` and `data_file_index`. It prints nothing and throws nothing.
#pragma once

#include "core/host_file.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

struct CueFileRef {
    std::string name;            // as written in the sheet
    std::filesystem::path path;  // resolved against the sheet's folder
    bool binary = false;         // type word is BINARY (any case)
    bool exists = false;         // path names an existing non-directory
};

struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    uint64_t file_index = 0;     // FILE entry the track's INDEX 01 belongs to
    uint32_t index1 = 0;         // sectors into that file
    uint32_t index0 = 0;         // 0 unless has_index0
    bool has_index0 = false;
    uint32_t pregap = 0;         // sectors not stored in the file
    uint32_t postgap = 0;
    uint32_t sector_size = 0;    // 2048, 2336 or 2352; 0 when the mode word gives none of them
};

struct CueSheet {
    bool ok = false;             // the sheet could be opened
    HostReadFailure read_failure; // when not ok: why (too large, unreadable, not there, ...)
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    bool usable() const;
    bool has_non_binary_file() const;
    uint64_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path &path);

// Extension test ignoring ASCII case; `ext` includes its dot ("" matches a path with none).
bool path_has_extension_ci(const std::filesystem::path &path, const char *ext);

// A FILE name from a sheet as a host path under `base`: backslashes become separators, and when the
// exact name is missing a directory entry that differs only in ASCII case is taken instead (sheets
// written on case-insensitive systems).
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &base, const std::string &name);

} // namespace VandorielV4
