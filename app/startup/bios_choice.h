// BIOS choice: finding the BIOS image a path or a name stands for, and accepting it for a launch.
//
// Translated BIOS code only works against the exact image it was translated from, so a dump is
// accepted only when a registered backend was built from an image of the same size and CRC-32, or
// when it is one of the known console images, from which a BIOS module is built on first use.
// Everything else is refused with a message that names the size, the CRC-32 and what this build
// accepts.
//
// A BIOS dump is known by its model token: the file stem after its last '-', upper-cased
// (scph1001.bin, psx-scph1001.bin and SCPH1001.ROM are all SCPH1001). When a configured path does
// not name a file, resolve_bios_rom looks for a .bin or .rom file with the same token beside it or
// in a "bios" folder beside it. Name resolution never fails: without a match it returns the name
// as given and the caller's existence check decides. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/bios_backend.h"

// The console BIOS images a module can be built from. One table serves the validation, the
// module builder and the netplay front's BIOS descriptions.
struct PsxKnownBiosImage {
    const char *id;    // in the names of built modules
    const char *label; // shown to the player
    uint32_t crc32;
    uint32_t size;
};
extern "C" const PsxKnownBiosImage psx_known_bios_images[4];

// The executable's directory, where the module builder looks for its toolchain and cache; while
// it is empty no module can be built. Start-up sets it before the BIOS choice.
extern std::string s_bios_exe_dir;

namespace VandorielV4 {

std::string bios_model_token(const std::filesystem::path &p);

// Whether p has a .bin or .rom extension (any case) and the model token token.
bool bios_name_matches(const std::filesystem::path &p, const std::string &token);

// p when it names an existing entry that is not a directory; else the first regular file carrying
// the same model token in p's folder, then in that folder's "bios" sub-folder; else p.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &p);

} // namespace VandorielV4

// Where the BIOS named name is: as given, by token beside it, in the executable's directory and
// its ancestors, by token in each of those, and last in a "vandoriel-v4" folder of one of them.
// Empty for a null or empty name; name unchanged when nothing matches.
std::filesystem::path resolve_bios_path(const char *name, const char *argv0);

// The registered backend built from the same image as the file (same size and CRC-32), or null.
// The file's CRC-32 and size go to the outputs as far as they could be determined.
const BiosBackend *bios_backend_for_file(const std::filesystem::path &p, uint32_t *crc_out, uint64_t *size_out);

// What this build accepts, for messages and the prompt's title.
std::string bios_accepted_images();

// True when a backend for the file is now active; false after telling the player why not
// ("BIOS Mismatch", "BIOS Not Prepared").
bool validate_bios_for_launch(const std::filesystem::path &p);
