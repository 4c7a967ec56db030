// Machine state images (scaffold; see savestate.h for what is missing).

#include "app/savestate.h"

namespace {
// Keeps the few values other modules read back (disc scope, block flag, menu state) and answers
// every slot request with 0. The setters normalise what they store, so the queries can return it
// unchecked.
int s_disc_scope = 0;
}

extern "C" {
int g_boot_state_cpu_timing_restored = 0;
}

// A negative disc number is stored as 0, which means no disc scope.
extern "C" void savestate_set_disc_scope(int disc) { s_disc_scope = disc > 0 ? disc : 0; }
extern "C" int savestate_disc_scope(void) { return s_disc_scope; }

extern "C" void boot_state_trigger_capture(CPUState *) {}

namespace {
int s_title_blocked = 0;
int s_menu_open = 0;
int s_menu_slot = 0;
} // namespace

extern "C" {

int savestate_request_save(int) { return 0; }
int savestate_request_load(int) { return 0; }
int savestate_slot_exists(int) { return 0; }

int savestate_set_title_blocked(int blocked)
{
    s_title_blocked = blocked != 0;
    return s_title_blocked;
}

int savestate_title_blocked(void) { return s_title_blocked; }
void savestate_configure(const char *, uint32_t, uint32_t, const char *, uint32_t) {}

int psx_savestate_menu_set_state(int open, int slot)
{
    s_menu_open = open != 0;
    // Clamps to the twelve slots: -3 becomes 0, 15 becomes 11 and 7 stays 7.
    s_menu_slot = slot < 0 ? 0 : (slot > 11 ? 11 : slot);
    return s_menu_slot;
}

void psx_savestate_menu_note_slots_changed(void) {}
// Follows the open flag alone, although the overlay query has no image to give.
int psx_savestate_menu_needs_present(void) { return s_menu_open; }

int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height)
{
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

} // extern "C"
extern "C" void savestate_poll(CPUState *, uint32_t) {}
