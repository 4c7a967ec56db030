/* Pad input resolution and the mod pad hooks.
 *
 * Once per host frame the frontend turns each player's host input into one PsxNetPad and applies
 * it to the pad port (psx_pad_apply_to_sio). Mods may take part in that step in two ways: a
 * controller source replaces a player's host input with a state the mod computes, and a pad
 * transform rewrites the finished pad (buttons, type, sticks) before it reaches the port.
 * pad_ext_resolve runs that pipeline over the frontend's table of callbacks (PadExtOps); the two
 * hooks check every record a mod hands back and deliver a neutral one in place of an invalid one.
 *
 * C99 and C++ alike (mod plug-ins call the psx_mod_ setters). Emulation thread only, inside the
 * host frame. */
#ifndef VANDORIEL_DEVICES_PAD_INPUT_H
#define VANDORIEL_DEVICES_PAD_INPUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One sampled pad, as it travels from the host side to a pad port. */
typedef struct PsxNetPad {
    uint16_t buttons;  /* active low: a clear bit is a pressed button */
    uint8_t sticks[4]; /* left X, left Y, right X, right Y (NeGcon: twist, L, I, II); 0x80 centre */
    uint8_t type;      /* 0 digital, 1 analog, 2 JogCon, 3 NeGcon */
    uint8_t valid;     /* 1 once the record holds a sample */
} PsxNetPad;

/* Mod records: every field is a 32-bit unsigned value and the first is the record's size, which
 * the receiver checks. */
typedef struct PSXModControllerState {
    uint32_t struct_size; /* 28 */
    uint32_t buttons;     /* 16-bit word, active low */
    uint32_t lx, ly, rx, ry; /* 0-255 */
    uint32_t analog;      /* 0 or 1 */
} PSXModControllerState;

typedef struct PSXModPadFrame {
    uint32_t struct_size; /* 44 */
    uint32_t player;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
    uint32_t type;
    uint32_t extra0, extra1, extra2; /* host extras (a NeGcon's analog values in reply order) */
} PSXModPadFrame;

typedef struct PSXModPadOutput {
    uint32_t struct_size; /* 40 */
    uint32_t buttons;     /* at most 0xFFFF */
    uint32_t type;        /* 0-3, allowed by the transform */
    uint32_t lx, ly, rx, ry;
    uint32_t extra0, extra1, extra2; /* NeGcon: its analog values 0, 1, 2; other types ignore them */
} PSXModPadOutput;

typedef struct PadTransformDesc {
    uint32_t struct_size;   /* 24 */
    uint32_t allowed_types; /* bit t: pad type t may be produced; 1-15 */
    uint32_t initial_type;  /* 0-3, allowed */
    int (*transform)(const PSXModPadFrame *frame, PSXModPadOutput *out);
} PadTransformDesc;

/* The frontend's callbacks; every slot but capture may be null. */
typedef struct PadExtOps {
    void *user;
    /* Non-zero: pad input is blocked this frame; the pad is then neutral. */
    int (*guard)(void *user);
    /* Samples the player's host input; 0 = nothing to deliver. */
    int (*capture)(void *user, int player, PsxNetPad *out, int blocked);
    /* Asks the mod controller source; non-zero = a state (or a release) was delivered. */
    int (*source_sample)(void *user, int player, PSXModControllerState *state, int *released);
    /* Called once after a source was removed: the player's pad from the host side's settings. */
    void (*source_release)(void *user, int player, PsxNetPad *pad);
    /* Turns the source's state into the pad's sticks and type. */
    void (*source_resolve)(void *user, int player, const PSXModControllerState *state, int blocked,
                           PsxNetPad *pad);
    /* Player 0 only: forget, or add, the local mouse's contribution to the right stick. */
    void (*mouse_reset)(void *user);
    void (*mouse_fold)(void *user, int valid, int type, uint16_t buttons, uint8_t *stick2, uint8_t *stick3);
    /* Three extra host input values for the pad transform; 0 when there are none. */
    void (*host_extras)(void *user, int player, uint32_t *e0, uint32_t *e1, uint32_t *e2);
    /* Runs the mod pad transform. */
    int (*pad_transform)(void *user, int player, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                         PSXModPadOutput *out);
    /* The player's real controller (buttons and sticks), for the transform of a digital pad. */
    int (*host_pad)(void *user, int player, uint16_t *buttons, uint8_t sticks[4]);
} PadExtOps;

/* Ten flags the frontend fills every frame (always 0, headless, netplay active, netplay
 * resimulating, self-check input locked, self-check resimulating, render pass active, save-state
 * menu open, rewind open, save-state input guard); pad input is live when all are 0. */
typedef struct PadInputGuards {
    int32_t flags[10];
} PadInputGuards;

/* Builds the player's pad for this frame; 1 when a pad was produced, 0 when the player has no
 * input this frame. */
int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *pad);
/* 1 when guards is given and all ten flags are 0. */
int pad_ext_live(const PadInputGuards *guards);

/* Applies a sampled pad to pad port 0 or 1 (others and a null pad are ignored): buttons, sticks
 * (a NeGcon's analog values from its stick bytes), and a request for its type. */
void psx_pad_apply_to_sio(int port, const PsxNetPad *pad);

/* Controller sources. source fills the state and answers non-zero; null removes the source (the
 * next frame then delivers one neutral state flagged released). 1, or 0 for a player above 1. */
int psx_mod_set_controller_source(uint32_t player, int (*source)(PSXModControllerState *state));
/* Removes both sources (each installed one leaves a release pending), drops the frame caches and
 * the invalid counts. Start-up calls it before mod plug-ins are activated. */
void mod_controller_source_reset(void);
/* Drops both per-frame caches; the host frame calls it before sampling. */
void mod_controller_source_begin_frame(void);
/* 1 when a source is installed for the player. */
int mod_controller_source_present(uint32_t player);
/* 1 when a state was delivered (released receives 1 for the neutral state after a removal); the
 * source is asked at most once per frame. */
int mod_controller_source_sample(uint32_t player, PSXModControllerState *state, int *released);

/* Pad transforms: 1 when accepted (null removes, leaving one neutral output pending), 0 when the
 * description is refused (the previous transform stays) or the player is above 1. */
int psx_mod_set_pad_transform(uint32_t player, const PadTransformDesc *desc);
void mod_pad_transform_reset(void);
/* The active transform's initial type, else 0xFFFFFFFF. */
uint32_t mod_pad_transform_initial_type(uint32_t player);
/* Fills out and answers 1 when a transform is active or a release is pending; else 0. */
int mod_pad_transform_run(uint32_t player, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                          PSXModPadOutput *out);

#ifdef __cplusplus
}
#endif

#endif
