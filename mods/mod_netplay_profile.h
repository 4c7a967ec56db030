/* The title netplay profile: how this title plays online, registered once by a title-specific
 * plug-in. It names the plug-in that keeps the shared simulation in step, the version text both
 * peers must agree on, whether rollback and machine state images are allowed, the display aspects
 * a match may use, an optional renderer plug-in and state-digest callback, whether mod texture
 * banks (and so the OpenGL renderer) are required, and an optional settings package whose options
 * both peers share. A netplay session with a registered profile commits the profile in place of
 * package mod plans.
 *
 * The profile lives in the plug-in's static storage; the runtime keeps only its pointer, set once
 * for the process. Every refusal is a 0 result without a message. Main thread only, unlocked.
 * C99 and C++ alike. */
#ifndef VANDORIEL_MODS_MOD_NETPLAY_PROFILE_H
#define VANDORIEL_MODS_MOD_NETPLAY_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXModNetplayProfile {
    const char *simulation_plugin; /* required: the registered plug-in running the shared simulation */
    const char *version;           /* required, at most 63 characters */
    int32_t rollback_supported;
    int32_t savestates_supported;
    int32_t bios_boot_skip; /* sessions boot with the BIOS boot-skip on and its intro off */
    uint32_t aspect_mask;   /* at most 7: bit 0 4:3, bit 1 16:9, bit 2 21:9 */
    const char *renderer_plugin;      /* or null; non-empty when given */
    uint32_t (*state_digest)(void);   /* or null: a digest of the shared simulation state */
    int32_t requires_texture_banks;   /* only the OpenGL renderer (number 1) may run */
    const char *settings_package;     /* with settings_feature, or both null */
    const char *settings_feature;
    const char *settings_option;      /* with settings_value; needs renderer_plugin and settings_package */
    const char *settings_value;       /* the option value that asks for the renderer plug-in */
} PSXModNetplayProfile;

/* 1 registered (or the same pointer again), 0 for a broken profile or a second, different one. */
int psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile);
/* Null: no profile is registered. */
const PSXModNetplayProfile *psx_mod_netplay_profile(void);
const char *psx_mod_netplay_version(const char *fallback);
int psx_mod_netplay_rollback_supported(void);
/* 1 outside an active profile session. */
int psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
/* The session id mixed with the profile's version and chosen aspect; unchanged without a profile. */
uint32_t psx_mod_netplay_session_id(uint32_t session_id);
/* 64 hex digits (stored lowered) for a profile with a settings package; "" clears. */
int psx_mod_netplay_set_options_identity(const char *identity);
/* The content identity of a plan fingerprint ("" or 64 hex digits) under the profile: 64 lower-case
 * hex digits and a zero in out (65 bytes); without a profile, the fingerprint lowered. */
int psx_mod_netplay_content_identity(const char *plan_fingerprint, char out[65]);
/* Aspect 0 4:3, 1 16:9, 2 21:9: 1 when the profile allows it (stored), else 0. */
int psx_mod_netplay_set_aspect(int aspect);
int psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer);

#ifdef __cplusplus
}
#endif

#endif
