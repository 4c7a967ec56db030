/* A program's own SystemErrorUnresolvedException (A0 40), put in the A0 table in RAM: the kernel
 * calls it for an exception nothing of its own takes (a bus error on an instruction fetch, an
 * address error, coprocessor unusable), with the exception's registers, EPC and CAUSE in the
 * current thread's TCB, and the thread resumes where the TCB's resume address then points. With
 * the kernel's own entry back in the table, the kernel reports the exception and goes on at the
 * next word. Printed one line per exception for the host test. */
#include "bios_api.h"

#define A0_TABLE ((volatile unsigned *)0x80000200)
/* Words of a TCB: register r at 0x08 + 4 r, the resume address at 0x88, CAUSE at 0x98. */
#define TCB_REG(r) (2 + (r))
#define TCB_PC (0x88 / 4)
#define TCB_CAUSE (0x98 / 4)

/* Each takes its exception with t3 = a marker and answers v0 as the thread resumes with it:
 * - fault_fetch jumps to the scratchpad, where no instruction can be fetched;
 * - fault_address loads a word from an odd address (at address_at);
 * - fault_cop2 clears CU2 in SR and reads a GTE register (at cop2_at), then puts SR back.
 * Resumed at `resume_at` (the code after the fault), they answer what the TCB's v0 then holds;
 * fault_address resumed at the next word answers 0x55. Each place a thread resumes at is a
 * function symbol, so the program's translation has an entry there. */
unsigned fault_fetch(void), fault_address(void), fault_cop2(void);
extern char address_at[], cop2_at[];
volatile unsigned resume_at;
unsigned fault_word = 0x12345678;
#define FUNCTION(name) ".globl " #name "\n.type " #name ", @function\n" #name ":\n"
__asm__(".set push\n.set noreorder\n"
        FUNCTION(fault_fetch)
        "  la $t0, fetch_resumed\n  sw $t0, resume_at\n  li $t3, 0x1111\n"
        "  lui $t1, 0x1F80\n  jr $t1\n  nop\n"
        FUNCTION(fetch_resumed)
        "  jr $ra\n  nop\n"
        FUNCTION(fault_address)
        "  la $t0, address_resumed\n  sw $t0, resume_at\n  li $t3, 0x2222\n  la $t1, fault_word\n"
        "  move $v0, $zero\n"
        ".globl address_at\naddress_at:\n"
        "  lw $t2, 1($t1)\n"
        FUNCTION(address_next)
        "  li $v0, 0x55\n"
        FUNCTION(address_resumed)
        "  jr $ra\n  nop\n"
        FUNCTION(fault_cop2)
        "  la $t0, cop2_resumed\n  sw $t0, resume_at\n  li $t3, 0x3333\n"
        "  mfc0 $t4, $12\n  lui $t5, 0x4000\n  nor $t5, $t5, $zero\n  and $t5, $t4, $t5\n  mtc0 $t5, $12\n  nop\n"
        ".globl cop2_at\ncop2_at:\n"
        "  mfc2 $t2, $0\n  nop\n"
        FUNCTION(cop2_resumed)
        "  mtc0 $t4, $12\n  jr $ra\n  nop\n"
        ".set pop\n");

static unsigned calls, cause, epc, marker;

static void unresolved(void)
{
    unsigned *tcb = *(unsigned **)*(volatile unsigned *)0x80000108;
    cause = tcb[TCB_CAUSE];
    epc = tcb[TCB_PC];
    marker = tcb[TCB_REG(11)];
    ++calls;
    tcb[TCB_REG(2)] = 0x100 + calls;
    tcb[TCB_PC] = resume_at;
}

/* CAUSE's coprocessor number only means something for coprocessor unusable (code 11). */
static void report(const char *what, unsigned v0, unsigned at)
{
    const unsigned code = (cause >> 2) & 31;
    bios_printf("%s: calls %u code %u", what, calls, code);
    if (code == 11) bios_printf(" cop %u", (cause >> 28) & 3);
    bios_printf(" epc %d t3 %04x v0 %03x\n", epc == at, marker, v0);
}

int main(void)
{
    const unsigned own = A0_TABLE[0x40];
    A0_TABLE[0x40] = (unsigned)unresolved;
    report("fetch", fault_fetch(), 0x1F800000u);
    report("address", fault_address(), (unsigned)address_at);
    report("coprocessor", fault_cop2(), (unsigned)cop2_at);
    A0_TABLE[0x40] = own;
    bios_printf("kernel's own at %08x\n", (unsigned)address_at);
    bios_printf("address: v0 %03x calls %u\n", fault_address(), calls);
    return 0;
}
