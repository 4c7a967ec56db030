/* The save-state menu image: while the player has the save-state menu open, the menu is a
 * 640 x 480 ARGB image drawn in software here and laid over the game picture by whichever
 * presentation path is active. A title bar, three slot rows with thumbnails and save times, and a
 * legend with PlayStation button glyphs; the image is redrawn only when something it shows may
 * have changed (open state, selection, slot files).
 *
 * The menu's input handling and pause loop are the frontend's (app/pause_loops); this module keeps
 * the open flag and the selected slot and draws.
 *
 * C99 and C++ alike. Main thread only (which also presents). */
#ifndef VANDORIEL_APP_SAVESTATE_MENU_H
#define VANDORIEL_APP_SAVESTATE_MENU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_MENU_W 640
#define SAVESTATE_MENU_H 480

/* Stores the open flag (non-zero = open) and the slot clamped to 0..11; returns the clamped slot.
 * A change marks the image for redrawing. */
int psx_savestate_menu_set_state(int open, int slot);
/* Marks the image for redrawing (after every finished save or load). */
void psx_savestate_menu_note_slots_changed(void);
/* The open flag. */
int psx_savestate_menu_needs_present(void);
/* While open: redraws if needed and gives the image, 640 and 480, and 1; closed: null, 0, 0 and
 * 0. Each output may be null. */
int psx_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);
/* A texture filter value from a menu index: 0..3 unchanged, anything else 0. */
int psx_texture_filter_from_ui(int value);

/* The menu's 8 x 8 glyph of a character: eight rows from the top, bit 0 the leftmost column.
 * Lower-case letters are their capitals; codes without a glyph of their own draw as '?'. */
const uint8_t *savestate_menu_glyph(unsigned char c);

#ifdef __cplusplus
}
#endif

#endif
