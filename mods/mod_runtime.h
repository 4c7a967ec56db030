/* The mod runtime's hooks as other subsystems call them.
 *
 * Scaffold: no mod plan can be committed yet, so every hook gives the answer of "no committed
 * plan": no appended disc extent, no replacement CD-DA layout, no sector patches, the stock sector
 * count unchanged. Missing: the whole runtime (plug-in registry, plan commit, derived discs,
 * resident packs, the VBlank and dispatch hooks). C99 and C++ alike. */
#ifndef VANDORIEL_MODS_MOD_RUNTIME_H
#define VANDORIEL_MODS_MOD_RUNTIME_H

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

#ifdef __cplusplus
}
#endif

#endif
