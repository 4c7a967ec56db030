// VRAM dirty-row tracking: a 512-bit mask of rows written since the consumer's last clear.
//
// `s_all` says whether the mask is exact: after marking everything (or switching tracking on) the
// consumer must take every row, even though the bits alone would say the same, because an exact
// "all rows written" and "unknown" are different promises. Runs on whichever thread draws into the
// software VRAM image; the consumer reads at a safe point on the emulation thread.

#include "gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

int g_psx_vram_dirty_tracking = 0;

namespace {
uint64_t s_mask[8];
int s_all = 1;
int s_verify = -1;

void set_all_bits(uint64_t v)
{
    for (auto &w : s_mask) w = v;
}
} // namespace

extern "C" {

int gpu_vram_dirty_set_tracking(int on)
{
    set_all_bits(on ? ~0ull : 0);
    g_psx_vram_dirty_tracking = on != 0;
    s_all = on ? 0 : 1;
    return g_psx_vram_dirty_tracking;
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(unsigned row)
{
    row &= 511;
    s_mask[(row >> 6) & 7] |= 1ull << (row & 63);
}

void gpu_vram_dirty_mark_rows(unsigned first, unsigned count)
{
    if (count == 0 || !g_psx_vram_dirty_tracking) return;
    if (count >= 512) {
        set_all_bits(~0ull);
        s_all = 0;
        return;
    }
    for (unsigned i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int /*x*/, int y, int w, int h)
{
    if (w <= 0 || h <= 0 || !g_psx_vram_dirty_tracking) return;
    if (h >= 512) {
        set_all_bits(~0ull);
        s_all = 0;
        return;
    }
    for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl((unsigned)(y + i));
}

void gpu_vram_dirty_mark_all(void)
{
    if (!g_psx_vram_dirty_tracking) return;
    set_all_bits(~0ull);
    s_all = 0;
}

void gpu_vram_dirty_clear(void)
{
    if (!g_psx_vram_dirty_tracking) return;
    set_all_bits(0);
    s_all = 1;
}

int gpu_vram_dirty_any(void)
{
    if (!g_psx_vram_dirty_tracking || !s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

unsigned gpu_vram_dirty_row_count(void)
{
    if (!g_psx_vram_dirty_tracking || !s_all) return 512;
    unsigned n = 0;
    for (uint64_t w : s_mask) n += (unsigned)std::popcount(w);
    return n;
}

const uint64_t *gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void)
{
    if (s_verify < 0) {
        const char *v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}

} // extern "C"
