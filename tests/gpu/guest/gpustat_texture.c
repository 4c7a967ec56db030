/* GPUSTAT's drawing-environment bits, GP1(09h)'s texture-disable permission and the rectangle
 * flips of GP0(E1h), as a title sees them: GPUSTAT words, and pixels read back through GPUREAD.
 *
 * A 15-bit texture of 2 x 2 texels at (640, 0): T00 = 1, T10 = 2 on row 0, T01 = 3, T11 = 4 on
 * row 1 (each colour has bit 15 set, so nothing is transparent).
 *
 * Results, GPUSTAT ANDed with 0x9FFF (bits 0-12 and 15):
 *   [0] after E1 0x7FF (everything below bit 11), E6 3 (mask bits: GPUSTAT 11 and 12);
 *   [1] after E6 0 and E1 0x3FFF (also texture disable and both flips), without the permission;
 *   [2] after GP1(09h) 1 and E1 0x800;
 *   [3] after E1 0x600, then a textured triangle whose page attribute is 0x9FF;
 *   [4] after a textured triangle with page attribute 0x012 (texture disable clear);
 *   [5] after GP1(09h) 0 and a textured triangle with page attribute 0x80A.
 * Pixels, two 16-bit pixels a word (left one low), each rectangle drawn raw-textured from (0, 0):
 *   [6] a 2 x 1 rectangle at (0, 100) without flips; [7] with the x flip from u = 1;
 *   [8, 9] a 1 x 2 rectangle with the y flip from v = 1 (rows 100 and 101 of x 8, and x 9 unused);
 *   [10, 11] a 2 x 2 rectangle with both flips from (1, 1) at (16, 100);
 *   [12] with texturing disabled: a textured rectangle of colour (255, 0, 0) and a textured
 *        triangle of colour (0, 248, 0) covering (24, 100) and (25, 100);
 *   [13] the same rectangle after texturing is enabled again: the texels. */
#include "psx_hw.h"

#define GPUREAD PSX_HW32(0xBF801810u)
#define GPUSTAT PSX_HW32(0xBF801814u)

static void gp0(const unsigned int *w, int n)
{
    for (int i = 0; i < n; i++) GPU_GP0 = w[i];
}

static unsigned int xy(int x, int y) { return ((unsigned int)y << 16) | (unsigned int)x; }

/* Two pixels at (x, y) and (x + 1, y). */
static unsigned int read_pair(int x, int y)
{
    const unsigned int cmd[3] = {0xC0000000u, xy(x, y), (1u << 16) | 2u};
    gp0(cmd, 3);
    return GPUREAD;
}

static unsigned int status(void) { return GPUSTAT & 0x9FFFu; }

/* A raw textured rectangle (GP0 0x65) from texel (u, v) of the page at 640 (15-bit). */
static void rect(int x, int y, int w, int h, int u, int v, unsigned int colour)
{
    const unsigned int cmd[4] = {0x65000000u | colour, xy(x, y), ((unsigned int)v << 8) | (unsigned int)u,
                                 ((unsigned int)h << 16) | (unsigned int)w};
    gp0(cmd, 4);
}

/* A flat textured triangle (GP0 0x24) with the given page attribute, over x 200-203 of row 200. */
static void triangle(unsigned int page, unsigned int colour, int x, int y)
{
    const unsigned int cmd[7] = {0x24000000u | colour, xy(x, y), 0, xy(x + 4, y), page << 16, xy(x, y + 4), 0};
    gp0(cmd, 7);
}

/* E1 for the texture page at 640 in 15-bit, with the given extra bits. */
static void page(unsigned int extra) { GPU_GP0 = 0xE1000000u | 10u | (2u << 7) | extra; }

int main(void)
{
    GPU_GP1 = 0x00000000u;
    const unsigned int env[3] = {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u};
    gp0(env, 3);
    const unsigned int texture[5] = {0xA0000000u, xy(640, 0), (2u << 16) | 2u, 0x80028001u, 0x80048003u};
    gp0(texture, 5);

    GPU_GP0 = 0xE10007FFu;
    GPU_GP0 = 0xE6000003u;
    TEST_RESULTS[0] = status();
    GPU_GP0 = 0xE6000000u;
    GPU_GP0 = 0xE1003FFFu;
    TEST_RESULTS[1] = status();
    GPU_GP1 = 0x09000001u;
    GPU_GP0 = 0xE1000800u;
    TEST_RESULTS[2] = status();
    GPU_GP0 = 0xE1000600u;
    triangle(0x9FFu, 0x808080u, 200, 200);
    TEST_RESULTS[3] = status();
    triangle(0x012u, 0x808080u, 200, 200);
    TEST_RESULTS[4] = status();
    GPU_GP1 = 0x09000000u;
    triangle(0x80Au, 0x808080u, 200, 200);
    TEST_RESULTS[5] = status();

    page(0);
    rect(0, 100, 2, 1, 0, 0, 0);
    TEST_RESULTS[6] = read_pair(0, 100);
    page(0x1000u);
    rect(0, 100, 2, 1, 1, 0, 0);
    TEST_RESULTS[7] = read_pair(0, 100);
    page(0x2000u);
    rect(8, 100, 1, 2, 0, 1, 0);
    TEST_RESULTS[8] = read_pair(8, 100);
    TEST_RESULTS[9] = read_pair(8, 101);
    page(0x3000u);
    rect(16, 100, 2, 2, 1, 1, 0);
    TEST_RESULTS[10] = read_pair(16, 100);
    TEST_RESULTS[11] = read_pair(16, 101);

    GPU_GP1 = 0x09000001u;
    page(0x800u);
    rect(24, 100, 1, 1, 0, 0, 0x0000FFu);
    triangle(10u | (2u << 7) | 0x800u, 0x00F800u, 25, 100);
    TEST_RESULTS[12] = read_pair(24, 100);
    page(0);
    rect(24, 100, 1, 1, 0, 0, 0x0000FFu);
    TEST_RESULTS[13] = read_pair(24, 100) & 0xFFFFu;
    return 0;
}
