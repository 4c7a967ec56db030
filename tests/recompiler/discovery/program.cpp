/* A guest program for the translation without symbols, built at -O2, -Os and -Og with jump tables
 * (tests.cmake): every kind of code address a compiler leaves for the analysis to find, each used
 * in the hot loop of main:
 *   - a switch of 44 cases and one whose cases start at 100 (gcc's jump tables);
 *   - a table of function pointers in initialised data;
 *   - a callback address completed in the delay slot of a call (delay.S);
 *   - a C++ hierarchy with virtual calls, its objects made at run time.
 * The results go to the words at 0x80100000: one checksum per feature and the loop count.
 * discovery_rounds runs the loop; a title built on it (tests/title/features) calls it once a
 * frame, with DISCOVERY_NO_MAIN. */
#include <stdint.h>

extern "C" uint32_t delay_apply(uint32_t x);

namespace {

__attribute__((noinline)) uint32_t wide_switch(uint32_t k, uint32_t x)
{
    switch (k) {
    case 0: return x * 3u + 1u;
    case 1: return (x ^ 0x2222u) + 1u;
    case 2: return (x << 3) - x + 26u;
    case 3: return (x >> 4) + (x & 18u) + 9u;
    case 4: return x * 7u + 29u;
    case 5: return (x ^ 0x6666u) + 5u;
    case 6: return (x << 7) - x + 78u;
    case 7: return (x >> 3) + (x & 38u) + 21u;
    case 8: return x * 11u + 57u;
    case 9: return (x ^ 0xaaaau) + 9u;
    case 10: return (x << 4) - x + 130u;
    case 11: return (x >> 2) + (x & 58u) + 33u;
    case 12: return x * 15u + 85u;
    case 13: return (x ^ 0xeeeeu) + 13u;
    case 14: return (x << 1) - x + 182u;
    case 15: return (x >> 1) + (x & 78u) + 45u;
    case 16: return x * 19u + 113u;
    case 17: return (x ^ 0x3332u) + 17u;
    case 18: return (x << 5) - x + 234u;
    case 19: return (x >> 5) + (x & 98u) + 57u;
    case 20: return x * 23u + 141u;
    case 21: return (x ^ 0x7776u) + 21u;
    case 22: return (x << 2) - x + 286u;
    case 23: return (x >> 4) + (x & 118u) + 69u;
    case 24: return x * 27u + 169u;
    case 25: return (x ^ 0xbbbau) + 25u;
    case 26: return (x << 6) - x + 338u;
    case 27: return (x >> 3) + (x & 138u) + 81u;
    case 28: return x * 31u + 197u;
    case 29: return (x ^ 0xfffeu) + 29u;
    case 30: return (x << 3) - x + 390u;
    case 31: return (x >> 2) + (x & 158u) + 93u;
    case 32: return x * 35u + 225u;
    case 33: return (x ^ 0x4442u) + 33u;
    case 34: return (x << 7) - x + 442u;
    case 35: return (x >> 1) + (x & 178u) + 105u;
    case 36: return x * 39u + 253u;
    case 37: return (x ^ 0x8886u) + 37u;
    case 38: return (x << 4) - x + 494u;
    case 39: return (x >> 5) + (x & 198u) + 117u;
    case 40: return x * 43u + 281u;
    case 41: return (x ^ 0xcccau) + 41u;
    case 42: return (x << 1) - x + 546u;
    case 43: return (x >> 4) + (x & 218u) + 129u;
    default: return x + 0x55u;
    }
}

__attribute__((noinline)) uint32_t from_hundred(uint32_t k, uint32_t x)
{
    switch (k) {
    case 100: return x + 1u;
    case 101: return x * 3u;
    case 102: return x ^ 0xA5A5u;
    case 103: return x - 77u;
    case 104: return (x << 3) + 9u;
    case 105: return (x >> 2) | 0x100u;
    case 106: return x * x;
    case 107: return ~x;
    case 108: return x + (x >> 4);
    case 109: return x & 0xFFF0u;
    case 110: return (x << 1) ^ 0x3Cu;
    case 111: return x + 1000u;
    default: return x;
    }
}

uint32_t op_add(uint32_t x) { return x + 17u; }
uint32_t op_mul(uint32_t x) { return x * 5u; }
uint32_t op_rot(uint32_t x) { return (x << 7) | (x >> 25); }
uint32_t op_mix(uint32_t x) { return (x ^ (x >> 11)) * 9u; }

} // namespace

/* The table of operations: written data, so the calls go through its words. */
uint32_t (*g_ops[4])(uint32_t) = {op_add, op_mul, op_rot, op_mix};

/* Called by delay.S with the callback whose address it completes in the call's delay slot. */
extern "C" __attribute__((noinline)) uint32_t apply_callback(uint32_t (*fn)(uint32_t), uint32_t x) { return fn(x) + 1u; }

namespace {

struct Shape {
    explicit Shape(uint32_t k) : k(k) {}
    virtual uint32_t eval(uint32_t x) const { return x + k; }
    virtual uint32_t weight() const { return 1u; }
    uint32_t k;
};
struct Square : Shape {
    explicit Square(uint32_t k) : Shape(k) {}
    uint32_t eval(uint32_t x) const override { return x * x + k; }
    uint32_t weight() const override { return 2u; }
};
struct Cube : Square {
    explicit Cube(uint32_t k) : Square(k) {}
    uint32_t eval(uint32_t x) const override { return x * x * x - k; }
};

alignas(8) unsigned char g_heap[1024];
unsigned g_heap_used;

} // namespace

void *operator new(unsigned n)
{
    void *p = g_heap + g_heap_used;
    g_heap_used += (n + 7u) & ~7u;
    return p;
}

namespace {

__attribute__((noinline)) Shape *make_shape(uint32_t kind, uint32_t k)
{
    switch (kind % 3u) {
    case 0: return new Shape(k);
    case 1: return new Square(k);
    default: return new Cube(k);
    }
}

} // namespace

/* n rounds of the features, each adding to its checksum in sums[5] and stepping *seed; the shapes
 * are made at the first call. */
extern "C" void discovery_rounds(uint32_t n, uint32_t *seed_io, uint32_t *sums)
{
    static Shape *shapes[6];
    if (!shapes[0])
        for (uint32_t i = 0; i < 6; i++) shapes[i] = make_shape(i * 7u + 1u, i + 3u);
    uint32_t seed = *seed_io;
    for (uint32_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        sums[0] += wide_switch(r % 46u, sums[0] + i);
        sums[1] += from_hundred(98u + r % 16u, sums[1] ^ i);
        sums[2] += g_ops[r & 3u](sums[2] + r);
        sums[3] += delay_apply(sums[3] + i);
        const Shape *s = shapes[r % 6u];
        sums[4] += s->eval(i & 0xFFu) * s->weight();
    }
    *seed_io = seed;
}

#ifndef DISCOVERY_NO_MAIN
int main()
{
    volatile uint32_t *const out = (volatile uint32_t *)0x80100000u;
    uint32_t seed = 12345u, sums[5] = {0, 0, 0, 0, 0};
    discovery_rounds(400, &seed, sums);
    for (uint32_t i = 0; i < 5; i++) out[i] = sums[i];
    out[5] = 400u;
    return 0;
}
#endif
