/* The C library half of the A0 table: string functions, character classes, number parsing,
 * sorting and searching, and the pseudo-random numbers. memcpy, memmove, memset, memcmp and strlen
 * are the guest run-time's (tools/guest/guest_rt.c), linked into the kernel. Plain MIPS I C; the
 * functions that take callbacks call back into the title. */
#include "kernel.h"

void *memchr(const void *src, int c, size_t n)
{
    const u8 *s = src;
    for (; n; --n, ++s)
        if (*s == (u8)c) return (void *)s;
    return NULL;
}

void bcopy(const void *src, void *dst, size_t n)
{
    memmove(dst, src, n);
}

void bzero(void *dst, size_t n)
{
    memset(dst, 0, n);
}

int bcmp(const void *a, const void *b, size_t n)
{
    return memcmp(a, b, n) != 0;
}

int strcmp(const char *a, const char *b)
{
    const u8 *x = (const u8 *)a, *y = (const u8 *)b;
    while (*x && *x == *y) ++x, ++y;
    return *x - *y;
}

int strncmp(const char *a, const char *b, size_t n)
{
    const u8 *x = (const u8 *)a, *y = (const u8 *)b;
    for (; n; --n, ++x, ++y) {
        if (*x != *y) return *x - *y;
        if (!*x) break;
    }
    return 0;
}

char *strcpy(char *d, const char *s)
{
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char *strncpy(char *d, const char *s, size_t n)
{
    char *r = d;
    for (; n && *s; --n) *d++ = *s++;
    for (; n; --n) *d++ = 0;
    return r;
}

char *strcat(char *d, const char *s)
{
    strcpy(d + strlen(d), s);
    return d;
}

char *strncat(char *d, const char *s, size_t n)
{
    char *e = d + strlen(d);
    for (; n && *s; --n) *e++ = *s++;
    *e = 0;
    return d;
}

char *strchr(const char *s, int c)
{
    for (;; ++s) {
        if (*s == (char)c) return (char *)s;
        if (!*s) return NULL;
    }
}

char *strrchr(const char *s, int c)
{
    const char *hit = NULL;
    for (;; ++s) {
        if (*s == (char)c) hit = s;
        if (!*s) return (char *)hit;
    }
}

char *strpbrk(const char *s, const char *set)
{
    for (; *s; ++s)
        if (strchr(set, *s)) return (char *)s;
    return NULL;
}

size_t strspn(const char *s, const char *set)
{
    size_t n = 0;
    while (s[n] && strchr(set, s[n])) ++n;
    return n;
}

size_t strcspn(const char *s, const char *set)
{
    size_t n = 0;
    while (s[n] && !strchr(set, s[n])) ++n;
    return n;
}

static char *k_strtok_next;

char *strtok(char *s, const char *set)
{
    if (!s) s = k_strtok_next;
    if (!s) return NULL;
    s += strspn(s, set);
    if (!*s) {
        k_strtok_next = NULL;
        return NULL;
    }
    char *end = s + strcspn(s, set);
    if (*end) *end++ = 0;
    else end = NULL;
    k_strtok_next = end;
    return s;
}

char *strstr(const char *s, const char *sub)
{
    size_t n = strlen(sub);
    for (; *s; ++s)
        if (!strncmp(s, sub, n)) return (char *)s;
    return n ? NULL : (char *)s;
}

int toupper(int c)
{
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

int tolower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

int k_abs(int v)
{
    return v < 0 ? -v : v;
}

static int digit_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

/* strtoul and strtol: optional spaces and sign, then digits of `base` (2-36); base 0 reads a 0x
 * prefix as hexadecimal and a leading 0 as octal. *end points after the last digit used, or at
 * the start when there was none. Overflow wraps, as 32-bit arithmetic does. */
u32 strtoul(const char *s, char **end, int base)
{
    const char *p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    int neg = 0;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    u32 v = 0;
    const char *first = p;
    for (int d; (d = digit_value(*p)) < base; ++p) v = v * (u32)base + (u32)d;
    if (end) *end = (char *)(p == first ? s : p);
    return neg ? 0u - v : v;
}

long strtol(const char *s, char **end, int base)
{
    return (long)strtoul(s, end, base);
}

int atoi(const char *s)
{
    return (int)strtol(s, NULL, 10);
}

static u32 k_rand_next = 1;

int rand(void)
{
    k_rand_next = k_rand_next * 1103515245u + 12345u;
    return (int)((k_rand_next >> 16) & 0x7FFF);
}

void srand(u32 seed)
{
    k_rand_next = seed;
}

typedef int (*CompareFn)(const void *, const void *);

static void swap_bytes(u8 *a, u8 *b, size_t n)
{
    while (n--) {
        u8 t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* qsort: an insertion sort, stable and without recursion; titles sort short tables. */
void qsort(void *base, size_t count, size_t width, CompareFn cmp)
{
    u8 *b = base;
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && cmp(b + (j - 1) * width, b + j * width) > 0; --j)
            swap_bytes(b + (j - 1) * width, b + j * width, width);
}

void *bsearch(const void *key, const void *base, size_t count, size_t width, CompareFn cmp)
{
    const u8 *b = base;
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = cmp(key, b + mid * width);
        if (c == 0) return (void *)(b + mid * width);
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return NULL;
}

/* todigit (A0 0A): the value of a digit or letter (0-9, then 10-35 for a-z in either case), and
 * 9999999 for any other character. */
int k_todigit(int c)
{
    int d = digit_value(c);
    return d < 36 ? d : 9999999;
}

/* atob (A0 12): a decimal number (as strtol) stored at *dst; answers where the number ended. */
char *k_atob(const char *s, int *dst)
{
    char *end;
    *dst = (int)strtol(s, &end, 10);
    return end;
}

/* lsearch (A0 35): the first of `count` elements that compares equal to the key, or NULL. */
void *k_lsearch(const void *key, void *base, size_t count, size_t width, CompareFn cmp)
{
    u8 *b = base;
    for (size_t i = 0; i < count; ++i)
        if (cmp(key, b + i * width) == 0) return b + i * width;
    return NULL;
}

/* strtod and atof (A0 32, 0B): a decimal number with an optional fraction and exponent, as the
 * 64-bit IEEE double the caller finds in v0 (low word) and v1 (high word). The kernel has no
 * floating point: the digits become a 64-bit integer, scaled by each power of ten in a 64-bit
 * mantissa with a binary exponent, and rounded once to 53 bits (to nearest, ties to even). Too
 * large a value gives infinity, too small a one zero. */
typedef unsigned long long u64;

static u64 mul10(u64 m, s32 *exp2)
{
    u64 hi = (m >> 32) * 10u, lo = (m & 0xFFFFFFFFu) * 10u;
    u64 top = hi + (lo >> 32); /* m * 10 >> 32, up to 36 bits */
    u32 shift = 0;
    while (top >> (32 + shift)) ++shift;
    *exp2 += (s32)shift;
    return (top << (32 - shift)) | ((lo & 0xFFFFFFFFu) >> shift);
}

static u64 div10(u64 m, s32 *exp2)
{
    /* (m << 3) / 10 in 32-bit steps: at least 63 significant bits, and no more than 64. */
    u64 t = ((m >> 61) << 32) | (u32)(m >> 29);
    u64 q1 = t / 10u;
    t = ((t % 10u) << 32) | (u32)(m << 3);
    u64 q = (q1 << 32) | (t / 10u);
    *exp2 -= 3;
    while (!(q >> 63)) q <<= 1, --*exp2;
    return q;
}

__attribute__((optimize("Os"))) u64 k_strtod(const char *s, char **end)
{
    const char *p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    u64 sign = 0;
    if (*p == '+' || *p == '-') sign = (u64)(*p++ == '-') << 63;
    u64 m = 0;
    s32 exp10 = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        if (m < 1000000000000000000ull) m = m * 10u + (u64)(*p - '0');
        else ++exp10;
    }
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits)
            if (m < 1000000000000000000ull) m = m * 10u + (u64)(*p - '0'), --exp10;
    if (!digits) {
        if (end) *end = (char *)s;
        return 0;
    }
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        int neg = 0;
        if (*q == '+' || *q == '-') neg = *q++ == '-';
        if (*q >= '0' && *q <= '9') {
            s32 e = 0;
            for (; *q >= '0' && *q <= '9'; ++q)
                if (e < 10000) e = e * 10 + (*q - '0');
            exp10 += neg ? -e : e;
            p = q;
        }
    }
    if (end) *end = (char *)p;
    if (m == 0 || exp10 < -400) return sign;
    if (exp10 > 400) return sign | 0x7FF0000000000000ull;
    s32 exp2 = 63;
    while (!(m >> 63)) m <<= 1, --exp2;
    for (; exp10 > 0; --exp10) m = mul10(m, &exp2);
    for (; exp10 < 0; ++exp10) m = div10(m, &exp2);
    /* m holds the value as 1.m x 2^exp2 with 63 fraction bits; keep 52 of them. */
    s32 biased = exp2 + 1023;
    u32 drop = 11;
    if (biased <= 0) { /* a subnormal keeps fewer bits */
        drop += (u32)(1 - biased);
        biased = 0;
        if (drop > 63) return sign;
    }
    u64 kept = m >> drop, rest = m & ((1ull << drop) - 1), half = 1ull << (drop - 1);
    if (rest > half || (rest == half && (kept & 1))) ++kept;
    if (biased == 0) {
        /* a rounded-up subnormal may have become the smallest normal number */
        return sign | kept;
    }
    if (kept >> 53) kept >>= 1, ++biased;
    if (biased >= 2047) return sign | 0x7FF0000000000000ull;
    return sign | (u64)biased << 52 | (kept & 0xFFFFFFFFFFFFFull);
}

u64 k_atof(const char *s)
{
    return k_strtod(s, NULL);
}
