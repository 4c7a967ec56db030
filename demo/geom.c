/* The cube through the GTE: rotation and translation in its control registers, three vertices at
 * a time through RTPT, back faces dropped by NCLIP, depth from AVSZ3, and each face lit by NCCS
 * from its normal under a light that stays fixed on screen while the cube turns. Faces are flat,
 * textured, modulated triangles (GP0 0x24). */
#include "demo.h"

#define GTE_CMD(w) __asm__ volatile(".word %0" ::"i"(0x4A000000 | (w)))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r "\n\tnop\n\tnop" ::"r"(v))
#define MFC2(r) ({ u32 _v; __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(_v)); _v; })

#define RTPT 0x0280030
#define NCLIP 0x1400006
#define AVSZ3 0x158002D
#define NCCS 0x108041B

#define HALF 110
#define TEX_PAGE (11u | (0u << 4)) /* texture at VRAM x 704, 4-bit texels */
#define TEX_CLUT ((480u << 6) | (16u >> 4))

static const s16 g_vertex[8][3] = {
    {-HALF, -HALF, -HALF}, {HALF, -HALF, -HALF}, {HALF, HALF, -HALF}, {-HALF, HALF, -HALF},
    {-HALF, -HALF, HALF},  {HALF, -HALF, HALF},  {HALF, HALF, HALF},  {-HALF, HALF, HALF},
};

/* Each face: four corners (clockwise seen from outside) and its normal. */
static const u8 g_face[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7}};
static const s16 g_normal[6][3] = {{0, 0, -4096}, {0, 0, 4096}, {-4096, 0, 0}, {4096, 0, 0}, {0, -4096, 0}, {0, 4096, 0}};

/* sin of a 4096-step angle in 4.12 fixed point, from Bhaskara's approximation on each half turn. */
static s32 isin(u32 a)
{
    a &= 4095;
    s32 sign = a >= 2048 ? -1 : 1;
    s32 x = (s32)(a & 2047); /* 0..2047 stands for 0..180 degrees */
    s32 p = x * (2048 - x) / 64; /* the angle product, scaled so 4 * p * 4096 fits 32 bits */
    return sign * (4 * p * 4096 / (81920 - p));
}

static s32 icos(u32 a)
{
    return isin(a + 1024);
}

static void mat_mul(s32 out[3][3], const s32 a[3][3], const s32 b[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j]) >> 12;
}

static u32 pack(s32 lo, s32 hi)
{
    return ((u32)hi << 16) | ((u32)lo & 0xFFFF);
}

void geom_init(void)
{
    CTC2(160 << 16, 24); /* OFX, OFY: the screen centre */
    CTC2(120 << 16, 25);
    CTC2(300, 26);       /* H: the projection distance */
    CTC2(0x155, 29);     /* ZSF3: OTZ = (SZ1 + SZ2 + SZ3) / 12 */
    CTC2(0x1000, 16); /* light colour matrix: the first light is white (LR1, LG1, LB1 = 1.0) */
    CTC2(0x1000 << 16, 17);
    CTC2(0, 18);
    CTC2(0x1000, 19);
    CTC2(0, 20);
    CTC2(0x500, 13); /* ambient */
    CTC2(0x500, 14);
    CTC2(0x500, 15);
}

void geom_draw_cube(u32 angle_x, u32 angle_y, s32 x, s32 y)
{
    const s32 cx = icos(angle_x), sx = isin(angle_x), cy = icos(angle_y), sy = isin(angle_y);
    const s32 rx[3][3] = {{4096, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
    const s32 ry[3][3] = {{cy, 0, sy}, {0, 4096, 0}, {-sy, 0, cy}};
    s32 r[3][3];
    mat_mul(r, ry, rx);
    CTC2(pack(r[0][0], r[0][1]), 0);
    CTC2(pack(r[0][2], r[1][0]), 1);
    CTC2(pack(r[1][1], r[1][2]), 2);
    CTC2(pack(r[2][0], r[2][1]), 3);
    CTC2(r[2][2], 4);
    CTC2(x, 5);
    CTC2(y, 6);
    CTC2(800, 7);
    /* the light comes from the viewer's upper left (l points towards it); L = l^T R keeps it still on
     * screen while the cube turns */
    const s32 l[3] = {-2365, -2365, -2365};
    s32 lr[3];
    for (int j = 0; j < 3; ++j) lr[j] = (l[0] * r[0][j] + l[1] * r[1][j] + l[2] * r[2][j]) >> 12;
    CTC2(pack(lr[0], lr[1]), 8);
    CTC2(pack(lr[2], 0), 9);
    CTC2(0, 10);
    CTC2(0, 11);
    CTC2(0, 12);

    static const u8 uv[2][3][2] = {{{0, 0}, {63, 0}, {63, 63}}, {{0, 0}, {63, 63}, {0, 63}}};
    static const u8 corner[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 6; ++f) {
        MTC2(pack(g_normal[f][0], g_normal[f][1]), 0);
        MTC2(g_normal[f][2], 1);
        MTC2(0x24808080, 6);
        GTE_CMD(NCCS);
        const u32 colour = MFC2(22) & 0xFFFFFF;
        for (int t = 0; t < 2; ++t) {
            const s16 *v0 = g_vertex[g_face[f][corner[t][0]]], *v1 = g_vertex[g_face[f][corner[t][1]]],
                      *v2 = g_vertex[g_face[f][corner[t][2]]];
            MTC2(pack(v0[0], v0[1]), 0);
            MTC2(v0[2], 1);
            MTC2(pack(v1[0], v1[1]), 2);
            MTC2(v1[2], 3);
            MTC2(pack(v2[0], v2[1]), 4);
            MTC2(v2[2], 5);
            GTE_CMD(RTPT);
            GTE_CMD(NCLIP);
            if ((s32)MFC2(24) <= 0) continue;
            GTE_CMD(AVSZ3);
            const u32 z = MFC2(7);
            const u32 words[7] = {
                0x24000000u | colour,
                MFC2(12), (TEX_CLUT << 16) | (u32)uv[t][0][1] << 8 | uv[t][0][0],
                MFC2(13), (TEX_PAGE << 16) | (u32)uv[t][1][1] << 8 | uv[t][1][0],
                MFC2(14), (u32)uv[t][2][1] << 8 | uv[t][2][0],
            };
            gfx_add(z, words, 7);
        }
    }
}
