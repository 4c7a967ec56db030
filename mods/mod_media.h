// Donor media: files the player supplies for a package (a plain file, a Nintendo 64 ROM image, a
// PlayStation disc image), loaded in a canonical form and verified by size and SHA-256.
//
// The canonical bytes of a "file" are its bytes; of an "n64-rom" the image in big-endian order
// (first word 80 37 12 40), whichever of the three usual byte orders the file is in; of a
// "psx-disc" the 2,048-byte user data of every sector of the first (data) track, so raw and cooked
// images of one disc verify alike. The declared size counts canonical bytes. The bytes are read
// once and shared, immutable, by the plan and everything that uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace VandorielV4 {

// Loads and verifies one donor. media is reset first and set only on success; error is cleared
// first and gets the reason on failure ("invalid donor size or SHA-256", "donor file size does not
// match", "invalid N64 ROM size", "cannot read complete donor file", "unrecognized N64 ROM byte
// order", "cannot open donor disc: " and the disc reader's sentence naming the image and why, "donor
// disc is not a 2048-byte ISO9660 volume", "donor data-track size does not match", "unsupported
// donor media format", "donor SHA-256 does not match", or the file system's own text).
bool load_mod_media(const std::filesystem::path &path, const std::string &format, uint64_t size,
                    const std::string &sha256, std::shared_ptr<const std::vector<uint8_t>> &media,
                    std::string *error = nullptr);

// The 2,048 user-data bytes of one sector (Mode 1 or Mode 2 raw, or a cooked image); throws
// std::runtime_error for any other sector or a failed read.
void read_disc_sector(PS1::ISOReader &reader, uint32_t sector, uint8_t *out);

} // namespace VandorielV4
