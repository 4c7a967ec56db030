// Rewind of a build without it (see netplay_rewind.h): off, except the title's block flag.

#include "app/netplay/netplay_rewind.h"

#include "core/host_hooks.h"

namespace {
// Answers the whole rewind interface with empty bodies and zeros, and keeps one flag that a setter
// writes and a query reads back. A static initialiser also puts the empty poll into the host hook
// table before main runs.
int s_title_blocked = 0;
}

extern "C" {

void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_poll(CPUState *, uint32_t) {}
void psx_rewind_move(int) {}
void psx_rewind_nav_held(int, int, int, int, uint32_t) {}
void psx_rewind_present_tick(uint32_t) {}

int psx_rewind_snap_count(void) { return 0; }
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_toggle(void) { return 0; }
int psx_rewind_cancel(void) { return 0; }
int psx_rewind_accept(void) { return 0; }
double psx_rewind_slide(void) { return 0.0; }

int psx_rewind_set_title_blocked(int blocked)
{
    // Any non-zero argument is stored as 1, so passing 4 makes this call and the query both return
    // 1.
    s_title_blocked = blocked != 0;
    return s_title_blocked;
}

int psx_rewind_title_blocked(void) { return s_title_blocked; }

int psx_rewind_overlay_image(const uint32_t **pixels, int *width, int *height)
{
    // A null output is skipped and the others are still cleared, so a caller that overlooks the 0
    // finds no stale pointer or size.
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
}

namespace {
// The interrupt check reaches rewind through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    g_psx_host_hooks.rewind_poll = psx_rewind_poll;
    return true;
}();
} // namespace
