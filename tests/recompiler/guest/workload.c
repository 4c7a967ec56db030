/* A mixed guest workload for the translated-versus-interpreted comparison: recursion, loops,
 * calls through a table of function pointers, byte, halfword and unaligned word accesses, signed
 * and unsigned multiply and divide (64-bit ones through the guest run-time), shifts and a switch
 * built from compares, multiplies and divides of loaded words whose results are read at once and
 * later (the wait for the result, long, short and none). It uses only instructions the translated code and the interpreter define
 * alike (no trapping ADD, no misaligned LW/SW, no COP0), and reports into words at 0x80100000. */
#include <stdint.h>

static volatile uint32_t *const out = (volatile uint32_t *)0x80100000u;

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t crc32(const uint8_t *p, uint32_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

typedef uint32_t (*op_fn)(uint32_t, uint32_t);
static uint32_t op_mul(uint32_t a, uint32_t b) { return a * b; }
static uint32_t op_udiv(uint32_t a, uint32_t b) { return a / (b | 1u); }
static uint32_t op_sdiv(uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a / ((int32_t)b | 1)); }
static uint32_t op_srem(uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a % ((int32_t)b | 1)); }
static uint32_t op_sra(uint32_t a, uint32_t b) { return (uint32_t)((int32_t)a >> (b & 31u)); }
static const op_fn ops[] = {op_mul, op_udiv, op_sdiv, op_srem, op_sra};

static uint32_t classify(int32_t v)
{
    switch (v & 7) {
    case 0: return 11;
    case 1: return 23;
    case 3: return 37;
    case 4: return (uint32_t)v * 3u;
    case 6: return (uint32_t)v ^ 0x55u;
    default: return 5;
    }
}

struct __attribute__((packed)) Packed {
    uint8_t tag;
    uint32_t word; /* at offset 1: read and written with LWL/LWR and SWL/SWR */
    int16_t half;
};

static uint8_t bytes[64];
static int16_t halves[16];
static int32_t table[12] = {7, -3, 12, 0, -44, 19, 5, 5, -1, 100, 8, -9};
static struct Packed packed[3];
static uint32_t lcg[32];

/* A leaf that tests rewrite in RAM before a run (its first two words); its result is word 62. */
__attribute__((noinline)) uint32_t workload_callee(uint32_t v) { return v + 1u; }

int main(void)
{
    int i = 0;
    out[i++] = fib(12);

    for (int k = 0; k < 64; k++) bytes[k] = (uint8_t)(k * 37 + 11);
    out[i++] = crc32(bytes, sizeof bytes);

    for (int a = 0; a < 12; a++) /* bubble sort: signed compares, loads and stores */
        for (int b = 0; b + 1 < 12 - a; b++)
            if (table[b] > table[b + 1]) {
                const int32_t t = table[b];
                table[b] = table[b + 1];
                table[b + 1] = t;
            }
    out[i++] = (uint32_t)table[0];
    out[i++] = (uint32_t)table[11];

    uint32_t acc = 0x12345678u;
    for (uint32_t k = 0; k < 40; k++) acc = ops[k % 5](acc + k * 0x9E3779B9u, (k * 7u) ^ 0xA5u) + acc;
    out[i++] = acc;

    for (int k = 0; k < 16; k++) halves[k] = (int16_t)(k * -1234 + 77);
    int32_t hsum = 0;
    for (int k = 0; k < 16; k++) hsum += halves[k];
    out[i++] = (uint32_t)hsum;
    out[i++] = (uint32_t)(int32_t)(int8_t)bytes[5]; /* a sign-extended byte load */

    uint64_t wide = 0xFEDCBA9876543210ull;
    out[i++] = (uint32_t)(wide / 12345u);
    out[i++] = (uint32_t)((int64_t)-wide % 777);
    out[i++] = (uint32_t)(((uint64_t)0xDEADBEEFu * 0xCAFEF00Du) >> 32);
    out[i++] = (uint32_t)(((int64_t)(int32_t)0x80000001 * (int32_t)-7) >> 32);

    uint32_t cls = 0;
    for (int k = -20; k < 20; k++) cls = cls * 31u + classify(k);
    out[i++] = cls;

    for (int k = 0; k < 3; k++) {
        packed[k].tag = (uint8_t)k;
        packed[k].word = 0x01020304u * (uint32_t)(k + 1);
        packed[k].half = (int16_t)(-k);
    }
    out[i++] = packed[1].word + packed[2].word;

    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 32; k++) lcg[k] = lcg[k] * 1103515245u + 12345u + (uint32_t)(k << r);
    uint32_t mix = 0;
    for (int k = 1; k < 32; k++) mix = (mix ^ lcg[k] / (uint32_t)k) + (uint32_t)((int32_t)lcg[k - 1] % 7) * 3u;
    for (int k = 0; k < 32; k++) mix += (lcg[k] & 0x7FFu) * (uint32_t)k + (lcg[k] >> 12) * (mix & 0xFFFFFu);
    out[i++] = mix;
    out[62] = workload_callee(out[0]);
    out[i] = (uint32_t)i; /* the number of results before this one */
    return 0;
}
