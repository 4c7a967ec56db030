// The code-generation configuration hash: a 32-bit FNV-1a digest of exactly those title-profile
// settings that change what the code generator emits (instruction patches, function lists, every
// widescreen and culling site turned into a hook).
//
// The overlay shard cache keeps native libraries in a directory named after this value, and the
// external build job names its output with the same value computed from the same profile, so the
// stream below (names, order, which lists are skipped when empty, sort orders, address masking) is
// an interface: changing any of it orphans every cached shard.
#pragma once

#include "config/game_config.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace VandorielV4 {

class ConfigHash {
public:
    static constexpr uint32_t kBasis = 0x8FA669A6u;
    static constexpr uint32_t kPrime = 0x01000193u;

    void byte(uint8_t b) { state_ = (state_ ^ b) * kPrime; }
    void name(std::string_view n);
    void word(uint32_t w);
    void flag(bool f) { word(f ? 1u : 0u); }
    // A name, then the list's distinct values in ascending order preceded by their count.
    void words(std::string_view n, std::vector<uint32_t> list);
    uint32_t value() const { return state_; }

private:
    uint32_t state_ = kBasis;
};

uint32_t overlay_codegen_config_hash(const GameConfig &cfg);

} // namespace VandorielV4
