// BIOS dump file names: a dump is known by its model token, the file stem after its last '-',
// upper-cased (scph1001.bin, psx-scph1001.bin and SCPH1001.ROM are all SCPH1001). When a
// configured path does not name a file, resolve_bios_rom looks for a .bin or .rom file with the
// same token beside it or in a "bios" folder beside it. Name resolution never fails: without a
// match it returns the name as given and the caller's existence check decides.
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
