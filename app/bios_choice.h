// BIOS choice: finding the BIOS image file a path or a name stands for.
//
// A BIOS dump is known by its model token: the file stem after its last '-', upper-cased
// (scph1001.bin, psx-scph1001.bin and SCPH1001.ROM are all SCPH1001). When a configured path does
// not name a file, resolve_bios_rom looks for a .bin or .rom file with the same token beside it or
// in a "bios" folder beside it.
//
// Still to come with start-up: the search of a BIOS name from the current and executable
// directories (resolve_bios_path), matching a file to a registered BIOS backend by CRC-32, the
// list of accepted images and the launch validation with its messages.
#pragma once

#include <filesystem>
#include <string>

namespace VandorielV4 {

std::string bios_model_token(const std::filesystem::path &p);

// Whether p has a .bin or .rom extension (any case) and the model token token.
bool bios_name_matches(const std::filesystem::path &p, const std::string &token);

// p when it names an existing entry that is not a directory; else the first regular file carrying
// the same model token in p's folder, then in that folder's "bios" sub-folder; else p.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &p);

} // namespace VandorielV4
