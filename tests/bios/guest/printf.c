/* printf's conversions, flags, widths, precisions and size letters: each row of the table is
 * printed, then " =" and what printf answered (the characters it printed). The host test holds
 * the expected text of every row. %n must store nothing: the program prints its target after. */
#include "bios_api.h"

static unsigned n_target = 77;

static const struct Row {
    const char *fmt;
    unsigned v[4];
} rows[] = {
    {"[%d]", {42}},
    {"[%5d]", {(unsigned)-42}},
    {"[%-5d|]", {42}},
    {"[%05d]", {(unsigned)-42}},
    {"[%+d %+d]", {5, (unsigned)-5}},
    {"[% d % d]", {5, (unsigned)-5}},
    {"[%+ d]", {5}},
    {"[%i]", {(unsigned)-3}},
    {"[%.3d]", {7}},
    {"[%8.3d]", {(unsigned)-7}},
    {"[%08.3d]", {7}},
    {"[%-08d|]", {5}},
    {"[%2-d|%4-x|%3+d|]", {7, 0xAB, 5}},
    {"[%.0d|%.0x]", {0, 0}},
    {"[%d]", {0x80000000u}},
    {"[%u]", {0xFFFFFFFFu}},
    {"[%x %X]", {0xBEEF, 0xBEEF}},
    {"[%#x %#X %#x]", {255, 255, 0}},
    {"[%#o %o %#o %#.4o]", {8, 8, 0, 8}},
    {"[%#010x]", {0xAB}},
    {"[%.3x %.5o %10.4x]", {0xA, 8, 0xAB}},
    {"[%hd %hu %hx]", {70000, 0xFFFF8000u, 0x12345678}},
    {"[%ld %lx %lu]", {(unsigned)-1, 0xDEADBEEFu, 7}},
    {"[%*d|%-*d]", {6, 42, 4, 7}},
    {"[%*d]", {(unsigned)-6, 42}},
    {"[%.*d %.*d]", {4, 3, (unsigned)-1, 3}},
    {"[%c%c%3c%-3c|]", {'a', 'b', 'c', 'd'}},
    {"[%s]", {(unsigned)"text"}},
    {"[%6s|%-6s|]", {(unsigned)"ab", (unsigned)"cd"}},
    {"[%.2s %.0s|]", {(unsigned)"abc", (unsigned)"xyz"}},
    {"[%*.*s]", {4, 1, (unsigned)"pq"}},
    {"[%s]", {0}},
    {"[%p %#p]", {0x1234, 0x80010000u}},
    {"[%n|%d]", {(unsigned)&n_target, 5}},
    {"[100%%]", {0}},
    {"[%q %5k]", {0}},
    {"tail %", {0}},
};

int main(void)
{
    for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const struct Row *r = &rows[i];
        int n = bios_printf(r->fmt, r->v[0], r->v[1], r->v[2], r->v[3]);
        bios_printf(" =%d\n", n);
    }
    bios_printf("n target: %u\n", n_target);
    return 0;
}
