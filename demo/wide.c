/* The demo's wide scene, drawn around the cube for the widescreen runtime to act on:
 *
 * - a 2D backdrop: a shaded ground band across the bottom of the screen with a row of hills, sent
 *   before the cube; the x of every hill corner is stored through a backdrop site;
 * - markers: small squares at fixed places around the cube, projected by the GTE and kept only when
 *   the screen-edge and draw-distance test (wide_sites.S) passes, so those left or right of the 4:3
 *   screen and the far one depend on what the runtime widens and clamps;
 * - a HUD text group: the number of markers drawn, top right below the title lines, in the last
 *   layer of the list.
 *
 * The backdrop and the markers with the HUD go to the GPU as two DMA linked lists, the way titles
 * send their ordering tables, so the runtime's linked-list prepass sees the HUD layer. */
#include "demo.h"

/* Where gfx_init's font (gpu_text.h) lies: the texture page at x 640 and its CLUT at (0, 480). */
#define GT_FONT_X 640
#define GT_FONT_Y 0
#define GT_CLUT_X 0
#define GT_CLUT_Y 480

#define DPCR REG32(0xBF8010F0)
#define D2_MADR REG32(0xBF8010A0)
#define D2_BCR REG32(0xBF8010A4)
#define D2_CHCR REG32(0xBF8010A8)
#define GP1 REG32(0xBF801814)

#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 _v; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(_v)); _v; })
#define RTPS 0x0180001

/* Markers this far or nearer are drawn (the profile may clamp it). */
#define DRAW_DISTANCE 3000
#define HILLS 9
#define MARKERS 7
#define HUD_CHARS 12

u32 wide_on_screen(s32 sx, s32 sz, s32 far);
void wide_store_x(u16 *at, s32 x);

static const s16 g_marker[MARKERS][3] = {
    {-300, -180, 800}, {300, -180, 800}, {-500, -180, 800}, {500, -180, 800},
    {-900, -180, 800}, {900, -180, 800}, {0, -180, 2000},
};

/* Back list: the ground band, then the hills. */
static u32 g_band[9];
static u32 g_hill[HILLS][5];
/* Front list: an empty node, the markers, an empty node, the HUD glyphs. */
static u32 g_front_start[1], g_hud_start[1];
static u32 g_mark[MARKERS][6];
static u32 g_glyph[HUD_CHARS][5];
static u32 g_drawn;

static u32 link_to(const void *next, u32 words)
{
    return (words << 24) | ((u32)next & 0xFFFFFF);
}

static void send_list(const void *start)
{
    __asm__ volatile("" ::: "memory");
    D2_MADR = (u32)start & 0xFFFFFF;
    D2_BCR = 0;
    D2_CHCR = 0x01000401;
    while (D2_CHCR & 0x01000000) {
    }
}

void wide_init(void)
{
    DPCR |= 0x800;    /* channel 2 */
    GP1 = 0x04000002; /* DMA to GP0 */
}

void wide_draw_back(void)
{
    /* The band: a shaded quad from y 176 to the bottom, full width. */
    g_band[1] = 0x38204020;
    g_band[2] = (176u << 16) | 0;
    g_band[3] = 0x00204020;
    g_band[4] = (176u << 16) | 320;
    g_band[5] = 0x00408040;
    g_band[6] = (240u << 16) | 0;
    g_band[7] = 0x00408040;
    g_band[8] = (240u << 16) | 320;
    g_band[0] = link_to(g_hill[0], 8);
    for (int i = 0; i < HILLS; ++i) {
        u32 *h = g_hill[i];
        const s32 x = 40 * i;
        h[1] = 0x20306830;
        h[2] = 196u << 16;
        h[3] = 180u << 16;
        h[4] = 196u << 16;
        wide_store_x((u16 *)&h[2], x - 24);
        wide_store_x((u16 *)&h[3], x);
        wide_store_x((u16 *)&h[4], x + 24);
        h[0] = i + 1 < HILLS ? link_to(g_hill[i + 1], 4) : (4u << 24) | 0xFFFFFF;
    }
    send_list(g_band);
}

/* The drawn markers, as the HUD shows it. */
u32 wide_markers(void)
{
    return g_drawn;
}

void wide_draw_front(void)
{
    /* The GTE with no rotation or translation: world positions project as they are. */
    CTC2(0x1000, 0);
    CTC2(0, 1);
    CTC2(0x1000, 2);
    CTC2(0, 3);
    CTC2(0x1000, 4);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(0, 7);
    u32 *prev = g_front_start;
    u32 prev_words = 0;
    g_drawn = 0;
    for (int i = 0; i < MARKERS; ++i) {
        MTC2(((u32)(u16)g_marker[i][1] << 16) | (u16)g_marker[i][0], 0);
        MTC2(g_marker[i][2], 1);
        __asm__ volatile(".word %0" ::"i"(0x4A000000 | RTPS));
        const u32 sxy = MFC2(14);
        const s32 sx = (s16)(sxy & 0xFFFF), sy = (s16)(sxy >> 16), sz = (s32)(MFC2(19) & 0xFFFF);
        if (!wide_on_screen(sx, sz, DRAW_DISTANCE)) continue;
        u32 *m = g_mark[g_drawn++];
        m[1] = 0x282080F0;
        m[2] = ((u32)(u16)(sy - 4) << 16) | (u16)(sx - 4);
        m[3] = ((u32)(u16)(sy - 4) << 16) | (u16)(sx + 4);
        m[4] = ((u32)(u16)(sy + 4) << 16) | (u16)(sx - 4);
        m[5] = ((u32)(u16)(sy + 4) << 16) | (u16)(sx + 4);
        prev[0] = link_to(m, prev_words);
        prev = m;
        prev_words = 5;
    }
    prev[0] = link_to(g_hud_start, prev_words);

    char text[HUD_CHARS + 1];
    demo_format(text, "MARKERS %d", (s32)g_drawn, 0);
    const u32 clut = (GT_CLUT_Y << 6) | (GT_CLUT_X >> 4);
    u32 *last = g_hud_start, last_words = 0;
    for (u32 n = 0; text[n] && n < HUD_CHARS; ++n) {
        const u32 c = (u32)(u8)text[n] - 0x20;
        const u32 u = ((GT_FONT_X % 64) * 4 + (c % 16) * 8) & 0xFF, v = (GT_FONT_Y % 256 + (c / 16) * 8) & 0xFF;
        u32 *g = g_glyph[n];
        g[1] = 0xE1000000u | (GT_FONT_X / 64) | ((GT_FONT_Y / 256) << 4) | (1u << 10);
        g[2] = 0x74808080;
        g[3] = (32u << 16) | (250 + 6 * n);
        g[4] = (clut << 16) | (v << 8) | u;
        last[0] = link_to(g, last_words);
        last = g;
        last_words = 4;
    }
    last[0] = (last_words << 24) | 0xFFFFFF;
    send_list(g_front_start);
}
