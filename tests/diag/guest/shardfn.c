/* A pure function for the data-shard tests: it sums a table of words, writes each running sum and
 * the total to an output table and answers the total times a0's scale. main reports the function's
 * address and the addresses of its data in result words 0-2. */
#include "psx_hw.h"

unsigned int table[16];
unsigned int sums[17];

__attribute__((noinline)) unsigned int weighted_sum(const unsigned int *in, unsigned int n, unsigned int *out,
                                                    unsigned int scale)
{
    unsigned int total = 0;
    for (unsigned int i = 0; i < n; i++) {
        total += in[i];
        out[i] = total;
    }
    out[n] = total;
    return total * scale;
}

int main(void)
{
    TEST_RESULTS[0] = (unsigned int)&weighted_sum;
    TEST_RESULTS[1] = (unsigned int)table;
    TEST_RESULTS[2] = (unsigned int)sums;
    return 0;
}
