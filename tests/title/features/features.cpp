/* A title for the title build's tests: the code addresses a compiler leaves, and the callbacks a
 * title hands the BIOS, in the hot loop of a title that draws. Built at -O2, -Os and -Og with jump
 * tables (tests.cmake), made into a disc and built from it without symbols. Once a frame it runs
 * rounds of the discovery program's features (tests/recompiler/discovery: gcc's jump tables, a
 * table of function pointers, a callback completed in a call's delay slot, C++ virtual calls),
 * sorts with the BIOS's qsort and a comparator of its own, and calls a routine it copied into RAM
 * above its text, and a routine whose address it works out at run time (nothing in its code or data
 * names it); at every interrupt the BIOS runs the verifier and handler of an interrupt chain entry
 * (SysEnqIntRP) it added. Each frame fills eight bands of the screen with colours made of
 * those results, and every 60 frames it prints them. It never ends, as a title does not. */
extern "C" {
#include "bios_api.h"
#include "tty_say.h"
void discovery_rounds(unsigned n, unsigned *seed, unsigned *sums);
/* copied.S: the routine's words, copied before it is called, and how far past their start the
 * routine called only through an address worked out at run time lies. */
extern const unsigned copied_routine[], copied_routine_end[];
extern const unsigned hidden_step_offset;
}

#define GP0 (*(volatile unsigned int *)0xBF801810)
#define GP1 (*(volatile unsigned int *)0xBF801814)

namespace {

unsigned char pad1[34], pad2[34];
volatile unsigned irq_verified, irq_handled;

unsigned irq_verify()
{
    ++irq_verified;
    return 1;
}

void irq_handle(unsigned verdict) { irq_handled += verdict; }

BiosIntRP irq_entry = {0, irq_handle, irq_verify, 0};

int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

/* Where the routine runs: RAM above the executable and its data, which the program leaves alone
 * otherwise. */
unsigned *const copy_area = reinterpret_cast<unsigned *>(0x80100000u);

typedef unsigned (*Mix)(unsigned, unsigned);
typedef unsigned (*Step)(unsigned);

/* hidden_step_offset, set at the start: read back from RAM, its value is the run's own. */
volatile unsigned step_offset;


void fill(unsigned x, unsigned w, unsigned colour)
{
    GP0 = 0x02000000u | (colour & 0xFFFFFFu);
    GP0 = x;
    GP0 = (240u << 16) | w;
}

void say_word(const char *label, unsigned v)
{
    say(label);
    say_number(v);
}

} // namespace

int main()
{
    GP1 = 0x00000000u;                           /* reset */
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u; /* horizontal range: 2560 clocks */
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u; /* vertical range: lines 16 to 256 */
    GP1 = 0x08000001u;                           /* 320 wide, NTSC, 15-bit */
    GP1 = 0x05000000u;                           /* display area at (0, 0) */
    GP1 = 0x03000000u;                           /* display on */

    bios_EnterCriticalSection();
    const unsigned vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    bios_SysEnqIntRP(2, &irq_entry);
    bios_ExitCriticalSection();
    /* The pads are read at each VBlank, which also keeps that interrupt line on. */
    bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_StartPAD();

    const unsigned words = unsigned(copied_routine_end - copied_routine);
    for (unsigned i = 0; i < words; i++) copy_area[i] = copied_routine[i];
    bios_FlushCache();
    const Mix mix = reinterpret_cast<Mix>(reinterpret_cast<unsigned long>(copy_area));
    say_word("features: the routine runs at ", unsigned(reinterpret_cast<unsigned long>(copy_area)));
    say_word(", words ", words);
    say("\n");

    step_offset = hidden_step_offset;
    unsigned seed = 12345u, sums[5] = {0, 0, 0, 0, 0}, sorted = 0, copied = 0, hidden = 0;
    for (unsigned frame = 1;; frame++) {
        bios_WaitEvent(vsync);
        discovery_rounds(40, &seed, sums);
        int values[16];
        for (unsigned i = 0; i < 16; i++) values[i] = int((sums[i % 5] >> (i & 7)) % 1000u);
        bios_qsort(values, 16, sizeof values[0], by_value);
        for (unsigned i = 0; i < 16; i++) sorted = sorted * 31u + unsigned(values[i]);
        for (unsigned i = 0; i < 8; i++) copied = mix(copied + i, sums[i % 5]);
        const Step step =
            reinterpret_cast<Step>(reinterpret_cast<unsigned long>(copied_routine) + step_offset);
        for (unsigned i = 0; i < 8; i++) hidden = step(hidden + frame);

        for (unsigned i = 0; i < 5; i++) fill(i * 40u, 40u, sums[i]);
        fill(200u, 40u, sorted);
        fill(240u, 40u, copied);
        fill(280u, 40u, irq_handled * 0x010203u);
        if (frame % 60u == 0) {
            say_word("features: frame ", frame);
            for (unsigned i = 0; i < 5; i++) say_word(i ? " " : ", sums ", sums[i]);
            say_word(", sorted ", sorted);
            say_word(", copied ", copied);
            say_word(", hidden ", hidden);
            say_word(", interrupts verified ", irq_verified);
            say_word(", handled ", irq_handled);
            say("\n");
        }
    }
    return 0;
}
