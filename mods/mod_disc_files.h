// Files of the disc as the guest will see them under the committed plan: the ISO 9660 file system
// of the current image (the derived one when the plan made it), read through the disc view's patch
// step whether or not the CD-ROM path has been switched over to it. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace VandorielV4 {

// The 2048 user bytes of a sector with the plan's patches applied: mode 1 or mode 2 form 1 sectors
// only; false also once a patched sector's guard has failed.
bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t out[2048]);

// Finds a path ('/' or '\' separated, any case, no ";1" suffix) from the root directory; an empty
// path is the root itself.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size,
                         bool &directory);

// The whole sectors of a file (the size rounded up to 2048 bytes; the tail is what the disc holds)
// with its start sector and exact size; size_limit 0 means none. False with error set to the path,
// ": " and the reason.
bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t size_limit, std::vector<uint8_t> &bytes,
                                        uint32_t &lba, uint32_t &size, std::string *error);

} // namespace VandorielV4
