// Mod runtime hooks (scaffold; see mod_runtime.h for what is missing).

#include "mods/mod_runtime.h"

extern "C" {

uint32_t mod_runtime_disc_extent_start(void) { return 0; }

// Hands the caller's count straight back, so a disc of 300000 sectors still reports 300000.
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count) { return stock_sector_count; }

int mod_runtime_read_disc_extent(uint32_t, int, uint8_t *, uint32_t) { return 0; }

int mod_runtime_patch_disc_sector(int, int, uint8_t *, int) { return 0; }

int mod_runtime_cdda_track_count(void) { return 0; }

uint32_t mod_runtime_cdda_track_start(int) { return 0; }

int mod_runtime_read_cdda_sector(uint32_t, uint8_t *, uint32_t, uint32_t *) { return 0; }

// Not reset when a state is loaded, so it counts VBlanks run by the process, not the guest's own
// position in time.
uint64_t g_mod_vblanks = 0;

void mod_runtime_on_vblank(void) { ++g_mod_vblanks; }

} // extern "C"

extern "C" int psx_mod_host_output_scope(void) { return 0; }

extern "C" {
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;
void mod_runtime_on_dispatch(uint32_t) {}
int psx_mod_function_entry(CPUState *, uint32_t) { return 0; }
void psx_mod_instruction(CPUState *, uint32_t, uint32_t) {}
}

extern "C" void mod_runtime_on_savestate_loaded(void) {}

extern "C" {
uint32_t g_psx_mod_guest_functions = 0;
}

namespace {
// One context for the whole process, value-initialised, so a save made before any restore yields
// an empty one.
ModEntryHookContext s_entry_hook_context{};
}

extern "C" int psx_mod_dispatch_guest_function(CPUState *, uint32_t) { return 0; }
// Copies the whole struct into the caller's storage and leaves the current context in place; a
// null pointer is ignored.
extern "C" void mod_runtime_function_entry_context_save(ModEntryHookContext *out)
{
    if (out) *out = s_entry_hook_context;
}
// Replaces the whole context, so nested save and restore pairs must unwind in reverse order,
// innermost first. Null keeps the current one.
extern "C" void mod_runtime_function_entry_context_restore(const ModEntryHookContext *in)
{
    if (in) s_entry_hook_context = *in;
}
extern "C" int psx_mod_function_entry_active(void) { return 0; }
