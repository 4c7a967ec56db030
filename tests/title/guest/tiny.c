/* A tiny title for the title build's tests: in its hot loop it works a number out again and again
 * (a call per round), and every 256 rounds prints the round and the number on the development
 * console. It never ends, as a title does not. */
#include "tty_say.h"

/* Read at run time, so the compiler cannot work the sum out itself. */
static volatile unsigned s_limit = 100;

static __attribute__((noinline)) unsigned sum_of_squares(unsigned n)
{
    unsigned sum = 0;
    for (unsigned i = 1; i <= n; i++) sum += i * i;
    return sum;
}

int main(void)
{
    for (unsigned round = 1;; round++) {
        const unsigned sum = sum_of_squares(s_limit);
        if ((round & 255u) == 0) {
            say("tiny: round ");
            say_number(round);
            say(", sum of squares to 100 is ");
            say_number(sum);
            say("\n");
        }
    }
    return 0;
}
