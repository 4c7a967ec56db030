// A byte image whose CRC-32 is made to equal a chosen value by setting four of its bytes: CRC-32 is
// affine in the bits of the message, so the 32 bits at one place can be solved for any target.
// Used to stand our own BIOS ROM in for a console dump the runtime knows by CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtest {

// Sets bytes [at, at + 4) so that zlib's crc32 of the whole image is target. False when the place
// does not fit in the image.
bool force_crc32(std::vector<uint8_t> &image, size_t at, uint32_t target);

// zlib's CRC-32 of the image (the reflected CRC-32 every PlayStation tool uses).
uint32_t zlib_crc32(const std::vector<uint8_t> &image);

} // namespace vtest
