// BIOS choice: finding the BIOS image a path or a name stands for, and accepting it for a launch.
//
// Translated BIOS code only works against the exact image it was translated from, so a dump is
// accepted only when a registered backend was built from an image of the same size and CRC-32, or
// when it is one of the known console images, from which a BIOS module is built on first use.
// Everything else is refused with a message that names the size, the CRC-32 and what this build
// accepts.
//
// A dump is found by its model token (config/bios_rom.h); the known console images are listed in
// core/bios_module.h. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/bios_rom.h"
#include "core/bios_backend.h"
#include "core/bios_module.h"
#include "core/host_file.h"

// The executable's directory, where the module builder looks for its toolchain and cache; while
// it is empty no module can be built. Start-up sets it before the BIOS choice.
extern std::string s_bios_exe_dir;

// Whether p names something in the file system, a link that leads nowhere included: a dump given
// as such a link is the player's choice, refused with its reason like any other, not passed over
// as though no BIOS had been named.
bool bios_path_named(const std::filesystem::path &p);

// Where the BIOS named name is: as given, by token beside it, in the executable's directory and
// its ancestors, by token in each of those, and last in a "vandoriel-v4" folder of one of them.
// Empty for a null or empty name; name unchanged when nothing matches.
std::filesystem::path resolve_bios_path(const char *name, const char *argv0);

// Why no registered backend fits a file: it could not be read (the reader's fault beside it), it
// is empty, or it holds an image no registered backend was built from; with the text that says it
// after the file's name ("no such file", "is a folder", ..., "is empty", "is not a BIOS image this
// build knows"). A link that leads nowhere says where it leads.
enum class BiosFileFault { none, unreadable, empty, unknown_image };

struct BiosFileFailure {
    BiosFileFault fault = BiosFileFault::none;
    VandorielV4::HostReadFault read = VandorielV4::HostReadFault::none;
    std::string why;
};

// The registered backend built from the same image as the file (same size and CRC-32), or null.
// The file's CRC-32 and size go to the outputs as far as they could be determined; failure (when
// given) says why no backend fits.
const BiosBackend *bios_backend_for_file(const std::filesystem::path &p, uint32_t *crc_out, uint64_t *size_out,
                                         BiosFileFailure *failure = nullptr);

// What this build accepts, for messages and the prompt's title.
std::string bios_accepted_images();

// True when a backend for the file is now active; false after telling the player why not
// ("BIOS Mismatch", "BIOS Not Prepared"). named_by (when given) says who named the file ("named on
// the command line", ...); the player's line names it after the file. builtin_instead says what the
// caller does with a refused file: run the built-in OpenBIOS in its place (the line and the box say
// so), or not (they say which dump to choose).
bool validate_bios_for_launch(const std::filesystem::path &p, const char *named_by = nullptr,
                              bool builtin_instead = false);
