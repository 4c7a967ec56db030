/* A title that is not the demo, for the runtime with the demo's title image compiled in: linked
 * like the demo (the same start-up code, loaded at the same address), it works a number out, prints
 * it on the development console and returns to the BIOS. */
#include "tty_say.h"

static unsigned sum_of_squares(unsigned n)
{
    unsigned sum = 0;
    for (unsigned i = 1; i <= n; i++) sum += i * i;
    return sum;
}

int main(void)
{
    say("other title: sum of squares to 100 is ");
    say_number(sum_of_squares(100));
    say("\n");
    return 0;
}
