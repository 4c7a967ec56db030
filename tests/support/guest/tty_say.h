/* Printing on the development console for guest test programs: a text, or a number in decimal,
 * one byte at a time to the console's output port. */
#ifndef VANDORIEL_TESTS_GUEST_TTY_SAY_H
#define VANDORIEL_TESTS_GUEST_TTY_SAY_H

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

#endif
