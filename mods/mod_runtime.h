/* The mod runtime's hooks as other subsystems call them: the disc view the CD-ROM controller reads
 * through the disc image reader's iso_ interface, the VBlank hook, the dispatch and instruction
 * hooks, guest functions, the state-load hook and the hook context that the interrupt path saves
 * around guest code it runs. The machine and its devices reach these through the table of
 * core/mod_hooks.h, which mod_runtime_install_hooks fills before main. Every hook answers as "no committed plan" until start-up has
 * committed and activated one, and the hot paths test a count before they call in. The plug-in
 * registry is in mod_plugin_registry.h, the mod function interface in mod_api.h. C99 and C++
 * alike. */
#ifndef VANDORIEL_MODS_MOD_RUNTIME_H
#define VANDORIEL_MODS_MOD_RUNTIME_H

#include <stdint.h>

#include "core/cpu_state.h"
#include "core/mod_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Disc hooks, applied by the CD-ROM controller's iso_ interface around the disc image reader. */
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t *out, uint32_t length);
/* Patches a sector as it is delivered (raw: a 2352-byte sector, else 2048 bytes of user data). */
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t *buffer, uint32_t length);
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

/* Non-zero while a host_output plug-in's entry hook previews the local player's own view. */
int psx_mod_host_output_scope(void);

/* The title netplay profile's state digest (mod_netplay_profile.h): whether an active profile
 * session supplies one, and its value (0 without one). */
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);

/* Gate counts of the dispatch and instruction hooks: the callers call in only while non-zero. */
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
/* Every dispatch: applies the plan's guarded executable writes when the title's entry is reached. */
void mod_runtime_on_dispatch(uint32_t target);
/* On entry to a guest function: 1 when a hook ended it (pc = ra), else 0 (run the function). */
int psx_mod_function_entry(CPUState *ctx, uint32_t address);
/* Before an interpreted instruction: runs the instruction hooks at pc that expect this word. */
void psx_mod_instruction(CPUState *ctx, uint32_t pc, uint32_t word);
/* 1 when an active instruction hook at pc expects this word (the interpreter decides once per
 * decoded instruction whether to call psx_mod_instruction; a change of the active hooks moves
 * g_code_hooks_gen). */
int psx_mod_instruction_hooked(uint32_t pc, uint32_t word);
/* From a function-entry hook: asks to end the hooked guest function; 1 when recorded. */
int psx_mod_finish_function(CPUState *ctx);

/* Registration of compiled-in plug-ins by callback kind (forwarding to the registry of
 * mod_plugin_registry.h): 1 when registered, 0 for a null id or a refused registration. */
int psx_mod_register_activation_plugin(const char *id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char *id, void (*callback)(void));
int psx_mod_register_function_entry_plugin(const char *id, uint32_t address, void (*callback)(CPUState *, uint32_t));
int psx_mod_register_function_filter_plugin(const char *id, uint32_t address, int (*callback)(CPUState *, uint32_t));
int psx_mod_register_guest_function_plugin(const char *id, uint32_t address, void (*callback)(CPUState *, uint32_t));
int psx_mod_register_instruction_plugin(const char *id, uint32_t pc, uint32_t instruction,
                                        void (*callback)(CPUState *, uint32_t));
/* Function-entry hooks and filters of the title's own code for netplay sessions: 1 registered or
 * already present, 0 refused. */
int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState *, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState *, uint32_t));

/* The disc view for mods, from an activation callback: appends 2336-byte mode 2 sectors of a
 * resource of the running plug-in as a data extent after the disc (1, start LBA out), or CD-DA
 * tracks (all or none). */
typedef struct PSXModCddaTrack {
    const char *resource;  /* resource id, or null for a track of the stock disc */
    uint64_t offset;       /* byte offset into the resource */
    uint32_t sector_count; /* 2352-byte sectors of the resource */
    uint32_t stock_track;  /* track number on the stock disc (no resource) */
} PSXModCddaTrack;
int psx_mod_append_disc_extent(const char *resource, uint64_t offset, uint32_t sector_count, uint32_t *start_lba);
int psx_mod_append_cdda_tracks(const PSXModCddaTrack *tracks, uint32_t count, uint32_t *start_lbas,
                               uint32_t *sector_counts);
/* The verified bytes of a resource of the running plug-in; 1 when found. */
int psx_mod_current_resource_bytes(const char *resource, const uint8_t **bytes, uint64_t *size);

/* The plug-ins compiled into the executable ("psx.fast-loading", "psx.cd-speed", "psx.pgxp",
 * "psx.bezel", "psx.8mb-ram", "psx.hd-textures"), registered as activation plug-ins while the
 * program is statically initialised. */
void psx_register_builtin_speed_plugins(void);
void psx_register_builtin_pgxp_plugin(void);
void psx_register_builtin_bezel_plugin(void);
void psx_register_builtin_ram_plugins(void);
void psx_register_builtin_hd_textures_plugin(void);
/* The frontend's setters of mod-owned settings that the built-in plug-ins and the render passes'
 * rate activation call; the frontend fills the table when it is linked in (an empty entry drops
 * the request, and the setter's answer is then 0). */
typedef struct ModFrontendSetters {
    int (*set_load_acceleration)(unsigned multiplier, unsigned release_frames);
    int (*set_disc_speed)(unsigned divisor, unsigned instant_budget);
    int (*set_bezel_artwork)(const char *path);
    int (*set_frame_interpolation)(unsigned fps);
    int (*set_frame_interpolation_blend)(unsigned blend);
    int (*set_frame_interpolation_source)(unsigned source);
} ModFrontendSetters;
extern ModFrontendSetters g_mod_frontend_setters;

/* After a machine state image is loaded: the plan's executable writes again, then the save-state
 * callbacks of the plan's plug-ins. */
void mod_runtime_on_savestate_loaded(void);
/* 1 unless a title netplay profile under an active match says save states are unsupported. */
int psx_mod_netplay_savestates_supported(void);

/* Guest functions of the active plug-ins (native code at reserved guest addresses). The dispatcher
 * calls the hook only while the count (g_psx_mod_guest_functions, core/mod_hooks.h) is non-zero;
 * the hook answers 1 when it ran one (pc = ra). */
int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t target);

/* The function-entry hook context (ModEntryHookContext, core/mod_hooks.h). */
int mod_runtime_function_entry_context_save(ModEntryHookContext *out);
void mod_runtime_function_entry_context_restore(const ModEntryHookContext *in);
/* Non-zero while a mod function-entry hook runs (snapshots are unsafe then). */
int psx_mod_function_entry_active(void);
/* Fills the machine's mod hooks table (core/mod_hooks.h); runs before main. */
void mod_runtime_install_hooks(void);

#ifdef __cplusplus
}
#endif

#endif
