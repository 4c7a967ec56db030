/* A guest program that loads code into RAM at run time, as a title loads its overlays: it copies
 * overlay A or B (input word 0: 0 and 2 load A, 1 loads B) to 0x80140000 and calls the overlay's
 * functions through their entry stubs, 40 rounds of each, writing what they answer to its results:
 *   0: the sums of 40 filled buffers, folded; 1: the division mix over 40 operand pairs, folded;
 *   2: the byte hash of 40 buffers, folded; 3: the halfword copies, folded; 4: the last buffer's
 *   last word. */
#include "psx_hw.h"

typedef unsigned int u32;
typedef int s32;

extern const u32 ovl_a_start[], ovl_a_end[], ovl_b_start[], ovl_b_end[];
__asm__(".section .rodata\n.balign 4\n"
        ".globl ovl_a_start\novl_a_start:\n.incbin \"" OVL_A_EXE "\", 2048\n.globl ovl_a_end\novl_a_end:\n"
        ".balign 4\n"
        ".globl ovl_b_start\novl_b_start:\n.incbin \"" OVL_B_EXE "\", 2048\n.globl ovl_b_end\novl_b_end:\n"
        ".previous\n");

#define OVL_BASE 0x80140000u
#define ENTRY(k) (OVL_BASE + 8u * (k))

typedef u32 (*SumFn)(const u32 *, s32);
typedef void (*FillFn)(u32 *, s32, u32);
typedef s32 (*DivFn)(s32, s32);
typedef u32 (*BytesFn)(const unsigned char *, s32);
typedef void (*HalvesFn)(unsigned short *, const unsigned short *, s32);

static u32 buf[64];
static unsigned short half_in[32], half_out[32];

static void load_overlay(const u32 *from, const u32 *to)
{
    volatile u32 *dst = (volatile u32 *)OVL_BASE;
    while (from < to) *dst++ = *from++;
}

int main(void)
{
    const u32 phase = TEST_INPUTS[0];
    if (phase == 1) load_overlay(ovl_b_start, ovl_b_end);
    else load_overlay(ovl_a_start, ovl_a_end);

    const SumFn sum = (SumFn)ENTRY(0);
    const FillFn fill = (FillFn)ENTRY(1);
    const DivFn divmix = (DivFn)ENTRY(2);
    const BytesFn bytes = (BytesFn)ENTRY(3);
    const HalvesFn halves = (HalvesFn)ENTRY(4);

    u32 sums = 0, divs = 0, hashes = 0, copies = 0;
    for (s32 r = 0; r < 40; r++) {
        fill(buf, 64, 1000u + (u32)r);
        sums = (sums << 1 | sums >> 31) ^ sum(buf, 64);
        divs = divs * 7u + (u32)divmix(100000 - 7919 * r, (3 + r % 11) * ((r & 2) ? -1 : 1));
        hashes ^= bytes((const unsigned char *)buf + r, 37);
        for (s32 i = 0; i < 32; i++) half_in[i] = (unsigned short)(i * 977 + r);
        halves(half_out, half_in, 32);
        for (s32 i = 0; i < 32; i++) copies = copies * 3u + half_out[i];
    }
    TEST_RESULTS[0] = sums;
    TEST_RESULTS[1] = divs;
    TEST_RESULTS[2] = hashes;
    TEST_RESULTS[3] = copies;
    TEST_RESULTS[4] = buf[63];
    return 0;
}
