/* What a program finds in the registers when Exec enters it, printed one register a line, for the
 * boot's Exec (argc 0) and for an Exec of its own entry with its own stack, gp and arguments
 * (argc 7). The exact values of ra and s0 are the kernel's; the lines say what they lead to. */
#include "bios_api.h"

#define NESTED_ARGC 7
#define NESTED_ARGV 0x80170000u
#define NESTED_STACK 0x80180000u
#define NESTED_STACK_SIZE 0x1000u
#define NESTED_GP 0x80123400u
#define NESTED_RESULT 33

extern char _start[];

static const char *const names[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

static struct BiosExec nested;

static int in_kernel(unsigned address)
{
    return address >= 0x80000000u && (address & 0x1FFFFFFFu) < 0x10000u;
}

static void report(const char *who, const unsigned *regs, int s0_is_the_exec)
{
    for (int r = 1; r < 32; ++r)
        if (r != 16 && r != 26 && r != 27 && r != 31) bios_printf("%s %s %08x\n", who, names[r], regs[r]);
    bios_printf("%s hi %08x lo %08x\n", who, regs[32], regs[33]);
    bios_printf("%s s0 names its exec header: %d\n", who, s0_is_the_exec);
    bios_printf("%s ra in the kernel: %d\n", who, in_kernel(regs[31]));
}

/* regs[1..31] as the entry found them, then hi and lo. */
int program(const unsigned *regs)
{
    if (regs[4] == NESTED_ARGC) {
        report("nested", regs, regs[16] == (unsigned)&nested);
        return NESTED_RESULT;
    }
    const struct BiosExec *boot = (const struct BiosExec *)regs[16];
    report("boot", regs, boot->pc0 == (unsigned)_start && boot->s_addr == regs[29]);

    nested.pc0 = (unsigned)_start;
    nested.gp0 = NESTED_GP;
    nested.s_addr = NESTED_STACK;
    nested.s_size = NESTED_STACK_SIZE;
    unsigned sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    int result = bios_Exec(&nested, NESTED_ARGC, (char **)NESTED_ARGV);
    bios_printf("nested exec: %d\n", result);
    /* The header's save area holds where Exec was called from: a stack just below ours, a return
     * into the kernel. */
    bios_printf("save area: sp %d ra %d\n", nested.saved_sp < sp && nested.saved_sp > sp - 512,
                in_kernel(nested.saved_ra));
    return 0;
}
