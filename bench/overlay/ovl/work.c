/* A CPU-bound overlay function for the shard benchmark, at 0x80140000: the work of the recompiler
 * benchmark's program (bench/recompiler/guest/cpu_bound.c), rounds of a linear congruential fill,
 * an FNV-style hash with multiplies, data-dependent branches and a small helper over a 1 KiB
 * buffer of the overlay's own, as a title's overlay code would keep it.
 *   u32 ovl_work(u32 rounds)    (its entry stub is the overlay's first word) */
typedef unsigned int u32;

u32 ovl_work(u32 rounds);

__asm__(".section .text.start, \"ax\", @progbits\n.set push\n.set noreorder\n"
        ".globl ovl_entry\n.type ovl_entry, @function\novl_entry:\n    j ovl_work\n    nop\n.size ovl_entry, 8\n"
        ".set pop\n.previous\n");

static u32 buf[256];

static u32 mix(u32 h, u32 v)
{
    h ^= v;
    return (h << 5) + (h >> 3) + v;
}

u32 ovl_work(u32 rounds)
{
    u32 h = 0x811C9DC5u;
    for (u32 r = 0; r < rounds; r++) {
        for (int i = 0; i < 256; i++) {
            buf[i] = buf[i] * 1103515245u + 12345u + h;
            h = (h ^ buf[i]) * 16777619u;
        }
        for (int i = 0; i < 256; i++) {
            if (buf[i] & 1u)
                h += buf[i] >> 3;
            else
                h = mix(h, buf[i]);
        }
    }
    return h;
}
