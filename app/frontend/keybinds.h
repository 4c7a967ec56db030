/* Keyboard (and mouse-button) binds of the five players' pads, and keybinds.ini.
 *
 * Each of the 24 pad controls (16 buttons, 8 stick directions) has a primary and an alternate key
 * code per player; either one held presses the control. Codes: 0 unbound, 1..511 SDL scancodes,
 * 513..517 mouse buttons 1..5. A code can be suppressed for a player (the local mouse marks a key
 * it consumed) until it is seen released. Main thread only; plain tables.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_KEYBINDS_H
#define VANDORIEL_APP_KEYBINDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_KEYBINDS_PLAYERS 5
#define PSX_KEYBINDS_CONTROLS 24
#define PSX_KEYBINDS_MOUSE_FIRST 513
#define PSX_KEYBINDS_CODE_LIMIT 518

/* Derives the path from argv0 (the file sits in argv0's directory), loads it or writes the
 * defaults when it cannot be opened; prints "[Keybinds] Loaded <path>". */
int psx_keybinds_init(const char *argv0);
int psx_keybinds_save(void);
/* The 5 x 24 primary codes. */
const int32_t *psx_keybinds_get(void);
int psx_keybinds_button_count(void);
const char *psx_keybinds_button_name(int index);
const char *psx_keybinds_button_label(int index);
int32_t psx_keybinds_get_button(int player, int index);
int32_t psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button(int player, int index, int32_t code);
void psx_keybinds_set_button_alt(int player, int index, int32_t code);
void psx_keybinds_reset_player(int player);
/* Active-low pad word of controls 0..15; 0xFFFF for a bad player or no state. */
uint16_t psx_keybinds_pad_word(const uint8_t *keyboard_state, int player);
/* Moves out[0..3] (left X, left Y, right X, right Y) to 0 or 255 for held stick controls. */
void psx_keybinds_sticks(const uint8_t *keyboard_state, int player, uint8_t out[4]);
int psx_keybinds_dpad_active(const uint8_t *keyboard_state, int player);
void psx_keybinds_suppress_control(int player, int32_t code);
void psx_keybinds_release_control(int player, int32_t code);
int psx_keybinds_control_suppressed(int player, int32_t code);
/* The 512-byte keyboard state with the keys suppressed for player 1 cleared. */
void psx_keybinds_host_keys(const uint8_t *keyboard_state, uint8_t out[512]);

#ifdef __cplusplus
}

/* The file's path as psx_keybinds_init derived it. */
const char *psx_keybinds_ini_path(void);
/* A key name of the file (an SDL scancode name or an alias) as a code; 0 when unknown. */
int32_t name_to_scancode(const char *text);
#endif

#endif
