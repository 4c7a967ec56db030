// Mod texture banks: images a plug-in hands the runtime (16-bit VRAM-format pixels, up to
// 1024 x 512) that the title's own shaded textured triangles can sample in place of VRAM, and the
// texture-packet memory through which a plug-in's GPU packets name a bank.
//
// A bank is defined once for the process and kept (redefining it with other pixels is refused, so
// the renderer may keep its upload); all banks together stay within 256 MiB. A plug-in may define
// banks lazily through a resolver the renderer's first request calls. A texture packet is 76
// bytes in a registered region of the GPU/DMA arena: the 9-word GP0 packet of a shaded textured
// triangle (0x34-0x37) whose colour words carry the bank id in their unused top bytes (byte 15 the
// low byte, byte 27 the high byte), the tag 0x48545031 at byte 36, then per vertex a perspective
// value in (0, 1] and sub-pixel x and y within +-2048. Only the OpenGL renderer draws banks; it
// asks for a bank's pixels on the emulation thread when it uploads them.
//
// Process-wide, never released, emulation thread only.

#include "mods/mod_api.h"
#include "mods/mod_runtime.h"

#include "core/mod_arena.h"
#include "mods/mod_netplay_profile.h"
#include "render_gl/gl_renderer.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct Bank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Region {
    uint32_t start; // low 29 bits of the guest address
    uint32_t length;
};

constexpr uint64_t kBankBytesLimit = 0x10000000; // 256 MiB
constexpr uint32_t kPacketTag = 0x48545031;
constexpr int kMaxRegions = 16;

std::vector<Bank> &banks()
{
    static std::vector<Bank> table(65536);
    return table;
}

uint64_t bank_bytes = 0;
PSXModTextureBankResolver resolve_bank = nullptr;
bool resolving = false;
bool bank_batching = false;
Region arenas[kMaxRegions];
int arena_count = 0;

// The registered region that holds `bytes` bytes from the address (each region longer than
// `min_length`), or null.
const Region *region_holding(uint32_t address, uint32_t bytes, uint32_t min_length)
{
    for (int i = 0; i < arena_count; ++i) {
        const Region &r = arenas[i];
        if (r.length > min_length && r.start <= address && address - r.start <= r.length - bytes) return &r;
    }
    return nullptr;
}

float read_float(uint32_t address)
{
    const uint32_t bits = psx_mod_read_word(address);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

extern "C" {

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t *pixels)
{
    if (height == 0 || height > 512 || width == 0 || width > 1024 || (bank & 0xFFFF) == 0 || !pixels) return 0;
    Bank &b = banks()[bank & 0xFFFF];
    const size_t count = size_t(width) * height;
    if (b.pixels) {
        if (b.width != width || b.height != height) return 0;
        return std::memcmp(b.pixels.get(), pixels, count * 2) == 0 ? 1 : 0;
    }
    if (bank_bytes + count * 2 > kBankBytesLimit) return 0;
    b.pixels.reset(new (std::nothrow) uint16_t[count]);
    if (!b.pixels) return 0;
    std::memcpy(b.pixels.get(), pixels, count * 2);
    b.width = width;
    b.height = height;
    bank_bytes += count * 2;
    return 1;
}

void psx_mod_set_texture_bank_resolver(PSXModTextureBankResolver resolver) { resolve_bank = resolver; }

void psx_mod_set_texture_bank_batching(int on) { bank_batching = on != 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t bytes, uint32_t alignment)
{
    if (psx_mod_host_output_scope() || bytes < 40 || arena_count == kMaxRegions) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(bytes, alignment);
    if (!address) return 0;
    arenas[arena_count++] = {address & 0x1FFFFFFF, bytes};
    return address;
}

const uint16_t *mod_texture_bank_pixels(uint64_t bank, int *width, int *height)
{
    if (!width || !height || (bank & 0xFFFF) == 0) return nullptr;
    Bank &b = banks()[bank & 0xFFFF];
    if (!b.pixels && resolve_bank && !resolving) {
        // A resolver that asks for banks itself gets no second resolver call.
        resolving = true;
        resolve_bank(bank, width, height);
        resolving = false;
    }
    *width = int(b.width);
    *height = int(b.height);
    return b.pixels.get();
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int blend_mode)
{
    return bank_batching && bank_selected && !mask_check && (blend_mode == 0 || blend_mode == 1 || blend_mode == 3)
               ? 1
               : 0;
}

uint32_t mod_texture_packet_bank(uint32_t source_key, const uint32_t *words, int count)
{
    if (count != 9 || !words || (words[0] & 0xFC000000u) != 0x34000000u) return 0;
    if (!region_holding(source_key, 36, 0)) return 0;
    return (words[6] >> 24) << 8 | words[3] >> 24;
}

int mod_texture_packet_precision(uint32_t source_key, float *perspective, float *positions)
{
    if (!region_holding(source_key, 76, 79)) return 0;
    if (psx_mod_read_word(source_key + 36) != kPacketTag) return 0;
    for (int i = 0; i < 3; ++i) {
        const float w = read_float(source_key + 40 + 4 * i);
        if (!std::isfinite(w) || !(w > 0.0f) || w > 1.0f) return 0;
        perspective[i] = w;
    }
    for (int i = 0; i < 6; ++i) {
        const float v = read_float(source_key + 52 + 4 * i);
        if (!std::isfinite(v) || std::fabs(v) > 2048.0f) return 0;
        positions[i] = v;
    }
    return 1;
}

} // extern "C"

namespace {

// The OpenGL renderer takes banks from here.
const bool s_bank_source_installed = [] {
    gl_renderer_set_texture_bank_source(
        mod_texture_bank_pixels, mod_texture_bank_batchable,
        [] { return psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks() ? 1 : 0; });
    return true;
}();

} // namespace
