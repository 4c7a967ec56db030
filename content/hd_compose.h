// Draw composition of the HD texture session: when a textured draw of a Hashname-layout session is
// covered by several replacement parts, or by one that does not contain its whole texel range, one
// RGBA image is built for exactly the draw's texel range: the guest texture converted from VRAM as
// the background, every decoded part painted over the texels it covers at the finest part's
// resolution. Compositions are kept under a signature of everything that decides their pixels
// (at most 256 and 64 MiB, least recently used dropped first), so a repeated draw costs one hash
// of its texels and CLUT and a list search. Private to content/.
#pragma once

#include "content/hashname_pack.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hdcompose {

struct Composition {
    std::vector<uint64_t> signature;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    uint64_t key = 0, last_use = 0, part_mask = 0;
};

// The session's compositions and their counters.
struct Store {
    std::vector<std::shared_ptr<Composition>> list; // newest last
    uint64_t composed_bytes = 0, clock = 0;
    uint64_t hits = 0, builds = 0, pixels = 0;
};

// The decoded parts of one draw, released together.
struct DecodedParts {
    HashnameTexturePixels parts[64] = {};
    ~DecodedParts();
};

std::vector<uint64_t> composition_signature(const HdTextureDrawQuery &q, const HashnameTextureMatch *parts, size_t count,
                                            int linear, uint16_t clut[256]);
std::shared_ptr<Composition> find_composition(Store &store, const std::vector<uint64_t> &signature, uint64_t mask);
// serial is the session's source of composed keys.
std::shared_ptr<Composition> compose(Store &store, const HdTextureDrawQuery &q, const HashnameTextureMatch *parts,
                                     const DecodedParts &decoded, size_t count, std::vector<uint64_t> signature,
                                     const uint16_t clut[256], int linear, uint64_t &serial);

} // namespace hdcompose
