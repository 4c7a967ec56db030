/* A title whose code traps in branch delay slots, in code it copies into RAM above its executable
 * and calls there once a frame: the runtime captures that code, the overlay compile job builds it
 * into a shard library, and from then on the calls run natively.
 *
 * Each case is a function of the copied block, 64 bytes apart: its first word sets v0 to 0, then
 * (after a word that makes an operand, for one) a transfer (a conditional branch, a J, or a call by
 * BGEZAL) whose delay slot holds an instruction that traps: a misaligned word or halfword load or
 * store, a system call, a move from the GTE while SR does not let the GTE be used, or an addition
 * or subtraction that overflows (which the interpreter wraps). A taken branch or the J adds 1 to
 * v0, the fall-through path 0x100.
 *
 * The program's own exception handler takes over the general vector (the BIOS is not called again;
 * interrupts stay off). It notes CAUSE, EPC and BadVaddr and returns to ra: from the case's
 * function to its caller, or after a call to the code behind the call. (Returning to EPC would make
 * EPC a target the runtime sees dispatched, and so an entry of the shard built from what it saw.)
 *
 * The core takes a system call's exception in a dispatch nested in the call, which the program's
 * loop never leaves, so the system call is made only once the word at 0x80180000 (SYSCALL_GO) is
 * not 0, which the test sets; until then its case returns 0x200 at once.
 *
 * Once a frame (polled from I_STAT) every case runs and prints
 *   "slot traps: pass P case C v0 V exceptions N code K ce E bd B epc +X bad +Y"
 * with EPC and BadVaddr as distances from the case's function and from the base it was given. */
#include "bios_api.h"
#include "tty_say.h"

#define COPY_AREA 0x80100000u
#define CASE_BYTES 64u
#define I_STAT (*(volatile unsigned *)0xBF801070u)
#define SYSCALL_GO (*(volatile unsigned *)0x80180000u)

extern const unsigned slot_cases[], slot_cases_end[];
extern const unsigned slot_vector[];
/* The handler's notes: CAUSE, EPC, BadVaddr and the exceptions taken. */
extern volatile unsigned slot_note[4];

__asm__("        .set    push\n"
        "        .set    noreorder\n"
        "        .set    noat\n"
        "        .text\n"
        "        .align  6\n"
        "        .globl  slot_cases\n"
        "slot_cases:\n"
        /* 0: LW in a taken BEQ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        beq     $a1, $zero, 1f\n"
        "        lw      $t2, 1($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 1: LH in the slot of a BNE not taken. */
        "        addiu   $v0, $zero, 0\n"
        "        bne     $a1, $zero, 1f\n"
        "        lh      $t2, 3($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 2: LHU in a taken BGEZ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        bgez    $a1, 1f\n"
        "        lhu     $t2, 1($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 3: SW in a taken BLEZ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        blez    $a1, 1f\n"
        "        sw      $t2, 2($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 4: SH in the slot of a BGTZ not taken. */
        "        addiu   $v0, $zero, 0\n"
        "        bgtz    $a1, 1f\n"
        "        sh      $t2, 1($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 5: SW in the slot of a call (BGEZAL r0): the callee adds 1, the return 0x100. */
        "        addiu   $v0, $zero, 0\n"
        "        move    $t8, $ra\n"
        "        bgezal  $zero, 2f\n"
        "        sw      $t2, 1($a0)\n"
        "        addiu   $v0, $v0, 0x100\n"
        "        jr      $t8\n"
        "        nop\n"
        "2:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 6: SYSCALL in a taken BEQ's slot, reached only while a3 is 0 (else v0 is 0x200). */
        "        addiu   $v0, $zero, 0\n"
        "        bne     $a3, $zero, 2f\n"
        "        nop\n"
        "        beq     $a1, $zero, 1f\n"
        "        syscall\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "2:      jr      $ra\n"
        "        addiu   $v0, $zero, 0x200\n"
        "        .align  6\n"
        /* 7: MFC2 in a taken BEQ's slot, with the GTE not usable. */
        "        addiu   $v0, $zero, 0\n"
        "        beq     $a1, $zero, 1f\n"
        "        mfc2    $t2, $0\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 8: ADD that overflows (a2 = 0x7FFFFFFF) in a taken BEQ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        beq     $a1, $zero, 1f\n"
        "        add     $t2, $a2, $a2\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 9: SUB that overflows (0x7FFFFFFF - -1) in a taken BEQ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        addiu   $t3, $zero, -1\n"
        "        beq     $a1, $zero, 1f\n"
        "        sub     $t2, $a2, $t3\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 10: ADDI that overflows in a taken BEQ's slot. */
        "        addiu   $v0, $zero, 0\n"
        "        beq     $a1, $zero, 1f\n"
        "        addi    $t2, $a2, 1\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .align  6\n"
        /* 11: ADD that overflows in a J's slot (the copy's J goes to the copy: see main). */
        "        addiu   $v0, $zero, 0\n"
        "        j       1f\n"
        "        add     $t2, $a2, $a2\n"
        "        addiu   $v0, $v0, 0x100\n"
        "1:      jr      $ra\n"
        "        addiu   $v0, $v0, 1\n"
        "        .globl  slot_cases_end\n"
        "slot_cases_end:\n"
        "\n"
        /* The general vector's four words: on to the handler. */
        "        .globl  slot_vector\n"
        "slot_vector:\n"
        "        lui     $k0, %hi(slot_handler)\n"
        "        addiu   $k0, $k0, %lo(slot_handler)\n"
        "        jr      $k0\n"
        "        nop\n"
        "\n"
        "slot_handler:\n"
        "        lui     $k1, %hi(slot_note)\n"
        "        addiu   $k1, $k1, %lo(slot_note)\n"
        "        mfc0    $k0, $13\n"
        "        nop\n"
        "        sw      $k0, 0($k1)\n"
        "        mfc0    $k0, $14\n"
        "        nop\n"
        "        sw      $k0, 4($k1)\n"
        "        mfc0    $k0, $8\n"
        "        nop\n"
        "        sw      $k0, 8($k1)\n"
        "        lw      $k0, 12($k1)\n"
        "        nop\n"
        "        addiu   $k0, $k0, 1\n"
        "        sw      $k0, 12($k1)\n"
        "        jr      $ra\n"
        "        rfe\n"
        "        .set    pop\n");

volatile unsigned slot_note[4];

/* The words around `base`, which the loads and stores would reach. */
static unsigned data[4] = {0x11223344u, 0x55667788u, 0x99AABBCCu, 0xDDEEFF00u};

typedef unsigned (*Case)(unsigned *base, unsigned zero, unsigned max, unsigned hold);

static void set_sr(unsigned v) { __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(v)); }

static void note(const char *label, unsigned v)
{
    say(label);
    say_number(v);
}

int main(void)
{
    const unsigned words = (unsigned)(slot_cases_end - slot_cases);
    unsigned *const area = (unsigned *)COPY_AREA;
    for (unsigned i = 0; i < words; i++) {
        /* A J names its target in the 256 MiB region: the copy's goes to the same place in the copy. */
        unsigned w = slot_cases[i];
        if ((w >> 26) == 2u) {
            const unsigned target = 0x80000000u | (w & 0x03FFFFFFu) << 2;
            w = (w & 0xFC000000u) | (((target - (unsigned)slot_cases + COPY_AREA) >> 2) & 0x03FFFFFFu);
        }
        area[i] = w;
    }
    bios_FlushCache();

    /* From here on the program is on its own: interrupts off, its handler at the general vector. */
    set_sr(0);
    volatile unsigned *const vector = (volatile unsigned *)0x80000080u;
    for (unsigned i = 0; i < 4; i++) vector[i] = slot_vector[i];

    const unsigned cases = (words * 4u + CASE_BYTES - 1u) / CASE_BYTES;
    say("slot traps: ");
    say_number(cases);
    say(" cases at ");
    say_number(COPY_AREA);
    say("\n");
    for (unsigned pass = 1;; pass++) {
        while (!(I_STAT & 1u)) {
        }
        I_STAT = ~1u;
        for (unsigned c = 0; c < cases; c++) {
            const unsigned fn = COPY_AREA + c * CASE_BYTES;
            unsigned *const base = &data[1];
            for (unsigned i = 0; i < 4; i++) slot_note[i] = 0;
            set_sr(0);
            const unsigned v0 = ((Case)fn)(base, 0, 0x7FFFFFFFu, SYSCALL_GO ? 0u : 1u);
            const unsigned cause = slot_note[0], n = slot_note[3];
            note("slot traps: pass ", pass);
            note(" case ", c);
            note(" v0 ", v0);
            note(" exceptions ", n);
            note(" code ", (cause >> 2) & 31u);
            note(" ce ", (cause >> 28) & 3u);
            note(" bd ", cause >> 31);
            note(" epc +", n ? slot_note[1] - fn : 0);
            note(" bad +", n ? slot_note[2] - (unsigned)base : 0);
            say("\n");
        }
    }
    return 0;
}
