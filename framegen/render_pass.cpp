// Render passes: the store guard (which guest stores a pass may make) and the read guard, in the
// form the memory bus needs. The store guard follows the pass rules in full; the read guard
// refuses reads of the devices a pass cannot roll back (serial port, CD-ROM, MDEC, SPU).
//
// Still missing (the render-pass issue completes this module in place): transactions, the fault
// statistics and the abort of an armed span on a refused read, VRAM journaling; so no local-view
// pass ever runs and psx_mod_local_view_scope answers 0.

#include "framegen/render_pass.h"

#include "core/clock.h"

namespace {

void put_bytes(uint8_t *dst, uint32_t value, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) dst[i] = uint8_t(value >> (8 * i));
}

} // namespace

extern "C" int render_pass_store_to(const RenderPassStoreTarget *t, uint32_t a, uint32_t value, uint32_t size)
{
    if (a > 0xBFFFFFFFu) return 5;
    if (t->cache_isolated) return -1;
    uint32_t p = a & 0x1FFFFFFFu;
    if (p < 0x800000u && t->ram_size) p &= t->ram_size - 1;
    if (p < t->ram_size) {
        uint32_t n = size;
        if (p + n > t->ram_size) n = t->ram_size - p;
        put_bytes(t->ram + p, value, n);
        return -1;
    }
    if (p < 0x1F800000u) return 5;
    if (p < 0x1F800000u + t->scratchpad_size) {
        const uint32_t off = p - 0x1F800000u;
        uint32_t n = size;
        if (off + n > t->scratchpad_size) n = t->scratchpad_size - off; // stop at its end
        put_bytes(t->scratchpad + off, value, n);
        return -1;
    }
    if (p < 0x1F801000u || p > 0x1F803FFFu) return 5;
    if (p == 0x1F801814u) {
        if (size != 4 || ((value >> 24) != 0x04u && (value >> 24) != 0x10u)) return 4;
    } else if (p == 0x1F801810u) {
        if (size != 4) return 4;
    } else if (!((p >= 0x1F801070u && p <= 0x1F801077u) || (p >= 0x1F8010F0u && p <= 0x1F8010F7u) ||
                 (p >= 0x1F8010A0u && p <= 0x1F8010AFu) || (p >= 0x1F8010E0u && p <= 0x1F8010EFu))) {
        if (p >= 0x1F801080u && p <= 0x1F8010FFu) return 3;
        if (p >= 0x1F801C00u && p <= 0x1F801FFFu) return 0;
        if (p >= 0x1F801800u && p <= 0x1F801803u) return 1;
        if (p >= 0x1F801100u && p <= 0x1F80112Fu) return 2;
        return 5;
    }
    if (t->mmio_write) t->mmio_write(p, value, size);
    return -1;
}

extern "C" int render_pass_mmio_read_allowed(uint32_t a, uint32_t)
{
    if (!g_psx_render_pass_active) return 1;
    const bool refused = (a >= 0x1F801040u && a <= 0x1F80105Fu) || (a >= 0x1F801800u && a <= 0x1F801803u) ||
                         (a >= 0x1F801820u && a <= 0x1F801827u) || (a >= 0x1F801C00u && a <= 0x1F801FFFu);
    return refused ? 0 : 1;
}

extern "C" void render_pass_reset_session(void) {}

extern "C" int psx_mod_local_view_scope(void) { return 0; }
