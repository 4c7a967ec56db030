/* Pad 1 for guest test programs whose case a button chooses: the buttons' bits as the pad reports
 * them, and the wait, a frame at a time, for the first press. */
#ifndef VANDORIEL_TESTS_GUEST_PAD_PRESS_H
#define VANDORIEL_TESTS_GUEST_PAD_PRESS_H

#include "bios_api.h"

#define PAD_SELECT 0x0001u
#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_L2 0x0100u
#define PAD_R2 0x0200u
#define PAD_L1 0x0400u
#define PAD_R1 0x0800u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

static unsigned char pad_press_port1[34], pad_press_port2[34];

/* Opens and enables the VBlank event (into *vsync) and starts the BIOS's pad driver, says
 * "WHO: waiting for a button", and waits a frame at a time until a button of pad 1 is down:
 * answers the buttons down, a bit each. */
static unsigned pad_press_wait(const char *who, unsigned *vsync)
{
    bios_EnterCriticalSection();
    *vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(*vsync);
    bios_ExitCriticalSection();
    bios_InitPAD(pad_press_port1, sizeof pad_press_port1, pad_press_port2, sizeof pad_press_port2);
    bios_StartPAD();
    bios_printf("%s: waiting for a button\n", who);
    unsigned pressed = 0;
    while (!pressed) {
        bios_WaitEvent(*vsync);
        if (pad_press_port1[0] == 0) pressed = ~(pad_press_port1[2] | (unsigned)pad_press_port1[3] << 8) & 0xFFFFu;
    }
    return pressed;
}

#endif
