/* The entry stubs every test overlay starts with: one jump per function, 8 bytes apart from the
 * overlay's base, so the host calls them at fixed addresses whatever the overlay's layout. */
#ifndef VANDORIEL_TESTS_OVERLAY_ENTRIES_H
#define VANDORIEL_TESTS_OVERLAY_ENTRIES_H

#define OVL_STUB(name, target)                                                                  \
    ".globl " #name "\n.type " #name ", @function\n" #name ":\n    j " #target "\n    nop\n"       \
    ".size " #name ", 8\n"

#define OVL_ENTRY_STUBS                                                                         \
    __asm__(".section .text.start, \"ax\", @progbits\n.set push\n.set noreorder\n"              \
            OVL_STUB(ovl_entry_sum, ovl_sum) OVL_STUB(ovl_entry_fill, ovl_fill)                  \
            OVL_STUB(ovl_entry_divmix, ovl_divmix) OVL_STUB(ovl_entry_bytes, ovl_bytes)          \
            OVL_STUB(ovl_entry_halves, ovl_halves) ".set pop\n.previous\n");

typedef unsigned int u32;
typedef int s32;

u32 ovl_sum(const u32 *p, s32 n);
void ovl_fill(u32 *p, s32 n, u32 seed);
s32 ovl_divmix(s32 a, s32 b);
u32 ovl_bytes(const unsigned char *p, s32 n);
void ovl_halves(unsigned short *dst, const unsigned short *src, s32 n);

#endif
