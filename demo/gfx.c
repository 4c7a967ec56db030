/* The demo's screen: 320x240, 15-bit, NTSC, two buffers stacked in VRAM (y 0 and y 240) drawn in
 * turn, and an ordering table that sorts the frame's primitives far to near before they go to the
 * GPU. Primitives are written to GP0 by the CPU, one word at a time. */
#include "demo.h"

#include "gpu_text.h"

#define GP1 REG32(0xBF801814)
#define MAX_PRIMS 256

typedef struct Prim {
    struct Prim *next;
    u32 count;
    u32 words[12];
} Prim;

static Prim g_pool[MAX_PRIMS];
static u32 g_used;
static Prim *g_ot[OT_LEN];
static u32 g_buffer;

void gfx_upload(u32 x, u32 y, u32 w, u32 h, const void *data)
{
    const u16 *p = data;
    gt_upload_begin(x, y, w, h);
    for (u32 i = 0; i < w * h; i += 2) gt_gp0(p[i] | (u32)p[i + 1] << 16);
}

void gfx_init(void)
{
    GP1 = 0x00000000;
    GP1 = 0x06000000 | 0x260 | (0xC60 << 12);
    GP1 = 0x07000000 | 0x010 | (0x100 << 10);
    GP1 = 0x08000001;
    GP1 = 0x05000000;
    gt_upload_font(0x7FFF);
    g_buffer = 1;
    GP1 = 0x03000000;
}

void gfx_begin_frame(void)
{
    g_buffer ^= 1;
    const u32 top = g_buffer * 240;
    gt_gp0(0xE3000000 | (top << 10));
    gt_gp0(0xE4000000 | 319 | ((top + 239) << 10));
    gt_gp0(0xE5000000 | (top << 11));
    gt_gp0(0x02301008); /* fill the buffer with a dark blue */
    gt_gp0(top << 16);
    gt_gp0((240u << 16) | 320u);
    g_used = 0;
    for (u32 i = 0; i < OT_LEN; ++i) g_ot[i] = 0;
}

void gfx_add(u32 z, const u32 *words, u32 count)
{
    if (g_used == MAX_PRIMS || count > 12) return;
    if (z >= OT_LEN) z = OT_LEN - 1;
    Prim *p = &g_pool[g_used++];
    p->count = count;
    for (u32 i = 0; i < count; ++i) p->words[i] = words[i];
    p->next = g_ot[z];
    g_ot[z] = p;
}

void gfx_end_frame(void)
{
    for (u32 z = OT_LEN; z-- > 0;)
        for (Prim *p = g_ot[z]; p; p = p->next)
            for (u32 i = 0; i < p->count; ++i) gt_gp0(p->words[i]);
    GP1 = 0x05000000 | ((g_buffer * 240) << 10);
}

void gfx_text(int x, int y, const char *s)
{
    gt_begin_text();
    gt_draw_text(x, y, s, 0x808080);
}
