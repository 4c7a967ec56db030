// Disc path resolution: from the path a player chose to the file that should be mounted.
//
// A BIN that belongs to a cue sheet mounts through the sheet (so its CD audio tracks stay); a cue
// sheet that cannot be mounted falls back to its data file; CHD and other files mount as given.
// Reads the file system and cue sheets only, opens no image and never fails.
#pragma once

#include <filesystem>
#include <string>

namespace VandorielV4 {

struct DiscPathResolution {
    std::filesystem::path requested;  // the given path made absolute
    std::filesystem::path mount_path; // what to mount
    std::filesystem::path data_path;  // the file holding the data track
    bool mounts_cue = false;
    bool redirected_to_cue = false;   // a data file was given; its owning sheet is mounted
    bool cue_fallback = false;        // an unmountable sheet was given; a data file is mounted
    std::string notice;               // one message for the player, or empty
};

DiscPathResolution resolve_disc_path(const std::filesystem::path &path);

} // namespace VandorielV4
