/* A program's own code in the kernel's low RAM, written after the kernel's own has run: the
 * general exception vector at 0x80 in three forms (the kernel's own lui/addiu/jr stub leading to
 * the program's handler, a handler written there in place, and a jump), each taken by a system
 * call and by the VBlank interrupt; the call vectors at 0xA0, 0xB0 and 0xC0 as a jump and as a
 * lui/addiu/jr stub; an entry of each call table; and the first words of a kernel function the
 * program has called before. The program's code counts what reaches it and goes on into the
 * kernel's own, so the kernel still answers. Printed one line per case for the host test. */
#include "bios_api.h"

#define I_MASK (*(volatile unsigned *)0xBF801074)
#define VECTOR(at) ((volatile unsigned *)(at))
#define A0_TABLE ((void *volatile *)0x80000200)

/* Encodings (MIPS I). */
#define K0 26
#define K1 27
#define T0 8
#define LUI(rt, imm) (0x3C000000u | (rt) << 16 | ((imm) & 0xFFFFu))
#define ADDIU(rt, rs, imm) (0x24000000u | (rs) << 21 | (rt) << 16 | ((imm) & 0xFFFFu))
#define LW(rt, base, off) (0x8C000000u | (base) << 21 | (rt) << 16 | ((off) & 0xFFFFu))
#define SW(rt, base, off) (0xAC000000u | (base) << 21 | (rt) << 16 | ((off) & 0xFFFFu))
#define JR(rs) ((rs) << 21 | 0x08u)
#define J(target) (0x08000000u | (((unsigned)(target) & 0x0FFFFFFFu) >> 2))
#define HI(a) (((unsigned)(a) + 0x8000u) >> 16)
#define LO(a) ((unsigned)(a) & 0xFFFFu)

/* The kernel's own destinations, read from its stubs at start. */
unsigned kernel_exception, kernel_a0, kernel_b0, kernel_c0;
/* What reached the program's code: exceptions by CAUSE code, the handler written in place, the
 * call vectors. */
volatile unsigned exc_count[32], in_place_count, a0_count, b0_count, c0_count;

#define FUNCTION(name) ".globl " #name "\n.type " #name ", @function\n" #name ":\n"
/* The exception handler uses only k0 and k1; the call vectors' ends t0 and t2, as the call stubs
 * do (t1 holds the function number). */
#define VECTOR_END(name, count, kernel)                                                            \
    FUNCTION(name) "  lui $t2, %hi(" #count ")\n  lw $t0, %lo(" #count ")($t2)\n  nop\n"         \
                   "  addiu $t0, $t0, 1\n  sw $t0, %lo(" #count ")($t2)\n"                        \
                   "  lui $t0, %hi(" #kernel ")\n  lw $t0, %lo(" #kernel ")($t0)\n  nop\n"       \
                   "  jr $t0\n  nop\n"
void own_exception(void), own_a0(void), own_b0(void), own_c0(void);
void do_syscall(unsigned a0);
__asm__(".set push\n.set noreorder\n.set noat\n"
        FUNCTION(own_exception)
        "  mfc0 $k0, $13\n  nop\n  andi $k0, $k0, 0x7C\n"
        "  lui $k1, %hi(exc_count)\n  addu $k1, $k1, $k0\n  lw $k0, %lo(exc_count)($k1)\n  nop\n"
        "  addiu $k0, $k0, 1\n  sw $k0, %lo(exc_count)($k1)\n"
        "  lui $k0, %hi(kernel_exception)\n  lw $k0, %lo(kernel_exception)($k0)\n  nop\n"
        "  jr $k0\n  nop\n"
        VECTOR_END(own_a0, a0_count, kernel_a0)
        VECTOR_END(own_b0, b0_count, kernel_b0)
        VECTOR_END(own_c0, c0_count, kernel_c0)
        FUNCTION(do_syscall)
        "  syscall\n  jr $ra\n  nop\n"
        ".set pop\n");

static unsigned stub_target(unsigned at)
{
    const unsigned hi = VECTOR(at)[0], lo = VECTOR(at)[1];
    return (hi << 16) + (unsigned)(int)(short)lo;
}

static unsigned saved[8];
static unsigned vsync;

/* Words at `at`, written with interrupts off and the instruction cache flushed after, as a program
 * that installs code does. */
static void put(unsigned at, const unsigned *w, int n)
{
    const int was = bios_EnterCriticalSection();
    for (int i = 0; i < n; ++i) VECTOR(at)[i] = w[i];
    bios_FlushCache();
    if (was) bios_ExitCriticalSection();
}

static void put4(unsigned at, unsigned w0, unsigned w1, unsigned w2, unsigned w3)
{
    const unsigned w[4] = {w0, w1, w2, w3};
    put(at, w, 4);
}

static void save(unsigned at)
{
    for (int i = 0; i < 8; ++i) saved[i] = VECTOR(at)[i];
}

static void restore(unsigned at, int n) { put(at, saved, n); }

/* A system call, then three VBlank events, the last two of which come from VBlanks that come
 * after the call: what reached the program's handler. */
static void exceptions(const char *what)
{
    const unsigned sys = exc_count[8], irq = exc_count[0], place = in_place_count;
    do_syscall(0x10);
    bios_WaitEvent(vsync);
    bios_WaitEvent(vsync);
    bios_WaitEvent(vsync);
    bios_printf("%s: syscall %u interrupts %d in place %d\n", what, exc_count[8] - sys, exc_count[0] - irq >= 2,
                in_place_count - place >= 3);
}

/* A call through each vector: what reached the program's ends, and the kernel's answers. */
static void calls(const char *what)
{
    const unsigned a = a0_count, b = b0_count, c = c0_count;
    const int abs = bios_abs(-5);
    const int raw = (int)bios_call_b0(0x51, 0, 0, 0);
    const int ack = bios_SetIrqAutoAck(11, 0);
    bios_printf("%s: a0 %u b0 %u c0 %u abs %d krom2 %d ack %d\n", what, a0_count - a, b0_count - b, c0_count - c, abs,
                raw, ack);
}

static int own_abs(int v) { return 1000 + v; }
static int own_krom2(void) { return 0x77; }
static int own_auto_ack(unsigned irq, int flag) { return (int)irq + flag + 0x60; }
static int patched_abs(int v) { return 2000 + v; }

int main(void)
{
    kernel_exception = stub_target(0x80000080);
    kernel_a0 = stub_target(0x800000A0);
    kernel_b0 = stub_target(0x800000B0);
    kernel_c0 = stub_target(0x800000C0);

    bios_EnterCriticalSection();
    vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    I_MASK |= 1u;
    bios_ExitCriticalSection();

    /* The kernel's own vector takes a system call and interrupts first. */
    exceptions("kernel's vector");

    save(0x80000080);
    const unsigned h = (unsigned)own_exception;
    put4(0x80000080, LUI(K0, HI(h)), ADDIU(K0, K0, LO(h)), JR(K0), 0);
    exceptions("stub");
    /* In place: count, then on to the kernel's handler (the store in the jump's delay slot). */
    const unsigned c = (unsigned)&in_place_count;
    const unsigned in_place[8] = {LUI(K0, HI(c)),      LW(K1, K0, LO(c)), 0,        ADDIU(K1, K1, 1),
                                  J(kernel_exception), SW(K1, K0, LO(c)), saved[6], saved[7]};
    put(0x80000080, in_place, 8);
    exceptions("in place");
    put4(0x80000080, J(h), 0, 0, 0);
    exceptions("jump");
    restore(0x80000080, 8);
    exceptions("kernel's vector back");

    calls("kernel's vectors");
    static const unsigned at[3] = {0x800000A0, 0x800000B0, 0x800000C0};
    void (*const own[3])(void) = {own_a0, own_b0, own_c0};
    for (int i = 0; i < 3; ++i) {
        save(at[i]);
        put4(at[i], J(own[i]), 0, 0, 0);
        calls("jump");
        const unsigned o = (unsigned)own[i];
        put4(at[i], LUI(T0, HI(o)), ADDIU(T0, T0, LO(o)), JR(T0), 0);
        calls("stub");
        restore(at[i], 4);
    }
    calls("kernel's vectors back");

    void **b0 = bios_GetB0Table(), **c0 = bios_GetC0Table();
    void *const kernel_abs = A0_TABLE[0x0E], *const kernel_krom2 = b0[0x51], *const kernel_ack = c0[0x0D];
    A0_TABLE[0x0E] = (void *)own_abs;
    b0[0x51] = (void *)own_krom2;
    c0[0x0D] = (void *)own_auto_ack;
    calls("own table entries");
    A0_TABLE[0x0E] = kernel_abs;
    b0[0x51] = kernel_krom2;
    c0[0x0D] = kernel_ack;
    calls("kernel's table entries");

    /* The kernel's abs, called above, rewritten to jump to the program's. */
    const unsigned f = (unsigned)kernel_abs;
    save(f);
    put4(f, J(patched_abs), 0, saved[2], saved[3]);
    bios_printf("patched abs: %d\n", bios_abs(-7));
    restore(f, 4);
    bios_printf("abs back: %d\n", bios_abs(-7));

    bios_CloseEvent(vsync);
    return 0;
}
