/* The mod runtime's hooks as other subsystems call them.
 *
 * Scaffold: no mod plan can be committed yet, so every hook gives the answer of "no committed
 * plan": no appended disc extent, no replacement CD-DA layout, no sector patches, the stock sector
 * count unchanged, and a VBlank hook with no plug-ins to run (it only counts). Missing:
 * the runtime behind the hooks (plan commit, derived discs, the VBlank and
 * dispatch hooks, the C registration of the hook kinds). The plug-in registry is in
 * mod_plugin_registry.h. C99 and C++ alike. */
#ifndef VANDORIEL_MODS_MOD_RUNTIME_H
#define VANDORIEL_MODS_MOD_RUNTIME_H

#include <stdint.h>

#include "core/cpu_state.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Disc hooks, applied by the CD-ROM controller's iso_ interface around the disc image reader. */
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t *out, uint32_t length);
int mod_runtime_patch_disc_sector(int lba, int raw, uint8_t *buffer, int length);
int mod_runtime_cdda_track_count(void);
uint32_t mod_runtime_cdda_track_start(int track_index);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t *buffer, uint32_t length, uint32_t *stock_lba);

/* Counts the VBlank and runs the VBlank callbacks of the active plug-ins (GPU VBlank step). */
void mod_runtime_on_vblank(void);
/* Calls of mod_runtime_on_vblank since process start. */
extern uint64_t g_mod_vblanks;
/* Texture bank id (low 16 bits; 0 none) of a gouraud textured triangle packet (9 words) that lies
 * in registered texture-packet memory (mod_texture_banks.cpp). */
uint32_t mod_texture_packet_bank(uint32_t source_key, const uint32_t *words, int count);
/* Sub-pixel positions (three X, Y pairs) and perspective values (three) of such a packet;
 * nonzero when the packet carries them. */
int mod_texture_packet_precision(uint32_t source_key, float *perspective, float *positions);

/* Non-zero while mod code runs in the host-output (netplay own-view) scope; never, until mod code
 * runs. */
int psx_mod_host_output_scope(void);

/* The title netplay profile's state digest (mod_netplay_profile.h): whether an active profile
 * session supplies one, and its value (0 without one). */
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);

/* Dispatch and instruction hooks (none registered until the runtime exists). */
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
void mod_runtime_on_dispatch(uint32_t target);
int psx_mod_function_entry(CPUState *ctx, uint32_t address);
void psx_mod_instruction(CPUState *ctx, uint32_t pc, uint32_t word);

/* Registration of compiled-in plug-ins by callback kind (forwarding to the registry of
 * mod_plugin_registry.h): 1 when registered, 0 for a null id or a refused registration. The
 * registrations of the hook kinds come with the runtime hooks. */
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));

/* The mod runtime's state-load hook (nothing to do without a committed plan). */
void mod_runtime_on_savestate_loaded(void);
/* 1 unless a title netplay profile under an active match says save states are unsupported. */
int psx_mod_netplay_savestates_supported(void);

/* Guest-function replacements registered by mods (none yet). The dispatcher calls the replacement
 * hook only while the count is non-zero; the hook answers 1 when it ran a replacement. */
extern uint32_t g_psx_mod_guest_functions;
int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t target);

/* The function-entry hook context, saved before an interrupt handler runs and restored after it
 * or after an escape (the scheduler restores an all-zero record). */
typedef struct ModEntryHookContext {
    uint32_t words[8];
} ModEntryHookContext;
void mod_runtime_function_entry_context_save(ModEntryHookContext *out);
void mod_runtime_function_entry_context_restore(const ModEntryHookContext *in);
/* Non-zero while a mod function-entry hook runs (snapshots are unsafe then); never yet. */
int psx_mod_function_entry_active(void);

#ifdef __cplusplus
}
#endif

#endif
