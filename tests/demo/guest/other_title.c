/* A title that is not the demo, for the runtime with the demo's title image compiled in: linked
 * like the demo (the same start-up code, loaded at the same address), it works a number out, prints
 * it on the development console and returns to the BIOS. */
#define TTY (*(volatile unsigned char *)0xBF802023)

static void say(const char *s)
{
    while (*s) TTY = (unsigned char)*s++;
}

static void say_number(unsigned v)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) TTY = (unsigned char)digits[--n];
}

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
