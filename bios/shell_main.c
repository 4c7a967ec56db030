/* The shell: the boot screen, run from high RAM before the disc boots.
 *
 * Called with no message, it shows the start-up screen for about a second and answers 0 (boot the
 * disc). Called with a message (why the disc did not boot), it shows the message and waits for the
 * disc to change (the lid opened and closed), then answers 0 so the boot is tried again; with no
 * disc change it waits for ever. It prints nothing on the console, so a run that skips the shell
 * prints the same lines as one that shows it. Interrupts stay off: the frame is paced by polling
 * the VBlank bit of I_STAT. */
#include "kernel.h"

#include "gpu_text.h"

int k_cd_getstat(void);

static void wait_vblank(void)
{
    for (u32 i = 0; i < 2000000u && !(I_STAT & 1); ++i) {
    }
    I_STAT = ~1u;
}

static void gp1(u32 w)
{
    GPU_GP1 = w;
}

static void screen_setup(void)
{
    gp1(0x00000000);                       /* reset */
    gp1(0x06000000 | 0x260 | (0xC60 << 12)); /* horizontal range: 320 pixels */
    gp1(0x07000000 | 0x010 | (0x100 << 10)); /* vertical range: 240 lines */
    gp1(0x08000001);                       /* 320x240, NTSC, 15-bit */
    gp1(0x05000000);                       /* display from VRAM (0, 0) */
    gt_gp0(0xE3000000);                    /* drawing area (0, 0) - (319, 239) */
    gt_gp0(0xE4000000 | 319 | (239 << 10));
    gt_gp0(0xE5000000);
    gt_gp0(0xE6000000);
    gt_upload_font(0x7FFF);
}

static void draw_screen(const char *message)
{
    /* background: a vertical blue gradient */
    gt_gp0(0x38402010);
    gt_gp0(0x00000000);
    gt_gp0(0x00402010);
    gt_gp0(0x0000013F);
    gt_gp0(0x00000000 | 0x00100804);
    gt_gp0(0x00EF0000);
    gt_gp0(0x00100804);
    gt_gp0(0x00EF013F);
    gt_begin_text();
    gt_draw_text(106, 80, "V A N D O R I E L", 0x808080);
    gt_draw_text(136, 96, "OPENBIOS", 0x606060);
    if (message) gt_draw_text(16, 150, message, 0x8080B0);
    gp1(0x03000000); /* display on */
}

__attribute__((section(".shell.entry"))) int OpenBIOS_shell_entry(const char *message)
{
    screen_setup();
    draw_screen(message);
    if (!message) {
        for (u32 frame = 0; frame < 60; ++frame) wait_vblank();
        return 0;
    }
    int lid_seen_open = 0;
    for (;;) {
        for (u32 frame = 0; frame < 30; ++frame) wait_vblank();
        int status = k_cd_getstat();
        if (status >= 0 && (status & 0x10)) lid_seen_open = 1;
        else if (status >= 0 && lid_seen_open) return 0;
    }
}
