/* A CPU-bound overlay function for the shard benchmark, at 0x80140000: the recompiler benchmark's
 * work (bench/support/guest/cpu_work.h) over a buffer of the overlay's own, as a title's overlay
 * code would keep it.
 *   u32 ovl_work(u32 rounds)    (its entry stub is the overlay's first word) */
#include "cpu_work.h"

uint32_t ovl_work(uint32_t rounds);

__asm__(".section .text.start, \"ax\", @progbits\n.set push\n.set noreorder\n"
        ".globl ovl_entry\n.type ovl_entry, @function\novl_entry:\n    j ovl_work\n    nop\n.size ovl_entry, 8\n"
        ".set pop\n.previous\n");

static uint32_t buf[256];

uint32_t ovl_work(uint32_t rounds) { return cpu_work(buf, rounds); }
