/* A PS-X EXE for the headless runner: says hello on the development console, fills the displayed
 * 320 x 240 area with one colour, and waits. */
#define GP0 (*(volatile unsigned int *)0xBF801810)
#define GP1 (*(volatile unsigned int *)0xBF801814)
#define TTY (*(volatile unsigned char *)0xBF802023)

static void say(const char *s)
{
    while (*s) TTY = (unsigned char)*s++;
}

int main(void)
{
    say("headless exe booted\n");
    GP1 = 0x00000000u;                              /* reset */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;    /* horizontal range: 2560 clocks */
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u;    /* vertical range: lines 16 to 256 */
    GP1 = 0x08000001u;                              /* 320 wide, NTSC, 15-bit */
    GP1 = 0x05000000u;                              /* display area at (0, 0) */
    GP0 = 0x02000000u | (0x60u << 16) | (0xA0u << 8) | 0x20u; /* fill: red 0x20, green 0xA0, blue 0x60 */
    GP0 = 0x00000000u;                              /* from (0, 0) */
    GP0 = (240u << 16) | 320u;                      /* 320 x 240 */
    GP1 = 0x03000000u;                              /* display on */
    for (;;) {
    }
    return 0;
}
