/* A title whose code goes where its translation has no block, for the title build's tests. It
 * waits, a frame at a time, for a button on pad 1 and then does what the button names:
 *   cross     calls routines it copied where no executable puts code, and prints what each gave:
 *             RAM above its text, the registers of SPU voices 0 and 1 (at 0x1F801C00, where only
 *             a jump to address 0 is left of what it stored, called once more through a register
 *             for each way the call's delay slot writes it, and 0x1F801C10) and of DMA channel 4
 *             (at 0x1F8010C0), whose fetches run the words they hold, and, with a handler of
 *             its own for the exceptions the kernel leaves, the scratchpad, the MDEC's data port
 *             and I_STAT, whose fetches the console answers with a bus error; then it goes on, a
 *             frame at a time;
 *   the rest  reach a word the console's CPU cannot run (0xFC000000, 0xFFFFFFFF, or the COP2 word
 *             0x48200000, whose rs field is 1, with CU2 set), each word in four ways: at the
 *             return address of a call, by running on into it, by a jump through a pointer, and by
 *             a call straight to it; and start calls the word 0xFC000000 stored in the registers
 *             of SPU voice 2.
 * Each says first what it does and at which address. The words are in the executable as the disc
 * holds it, so a translation made from it meets them where they are. */
#include "bios_api.h"
#include "pad_press.h"

/* A routine whose return address holds the word, one that runs on into it, and the word with a
 * return after it, reached through a pointer or called (STOP_WAYS). */
#define STOP_WAYS(NAME, WORD)                                                                      \
    ".globl ret_" #NAME "\n"                                                                       \
    "ret_" #NAME ":\n"                                                                             \
    "    addiu $sp, $sp, -8\n"                                                                     \
    "    sw    $ra, 4($sp)\n"                                                                      \
    "    jal   leaf\n"                                                                             \
    "    nop\n"                                                                                    \
    ".globl ret_" #NAME "_at\n"                                                                    \
    "ret_" #NAME "_at:\n"                                                                          \
    "    .word " #WORD "\n"                                                                        \
    "    lw    $ra, 4($sp)\n"                                                                      \
    "    jr    $ra\n"                                                                              \
    "    addiu $sp, $sp, 8\n"                                                                      \
    ".globl fall_" #NAME "\n"                                                                      \
    "fall_" #NAME ":\n"                                                                            \
    "    addiu $v0, $zero, 1\n"                                                                    \
    "    addiu $v1, $zero, 2\n"                                                                    \
    ".globl fall_" #NAME "_at\n"                                                                   \
    "fall_" #NAME "_at:\n"                                                                         \
    "    .word " #WORD "\n"                                                                        \
    "    jr    $ra\n"                                                                              \
    "    nop\n"                                                                                    \
    ".globl ptr_" #NAME "\n"                                                                       \
    "ptr_" #NAME ":\n"                                                                             \
    "    .word " #WORD "\n"                                                                        \
    "    jr    $ra\n"                                                                              \
    "    nop\n"

/* call_slot_NAME(address): calls address through t0 with a delay slot that writes t0 (SLOT: one
 * that clears it, one that loads it with the return address it saved, one that adds 16 to it and
 * one that sets its upper half), and gives 77 unless the callee changes v0. */
#define CALL_SLOT(NAME, SLOT)                                                                      \
    ".globl call_slot_" #NAME "\n"                                                                 \
    ".type call_slot_" #NAME ", @function\n"                                                       \
    "call_slot_" #NAME ":\n"                                                                       \
    "    addiu $sp, $sp, -8\n"                                                                     \
    "    sw    $ra, 4($sp)\n"                                                                      \
    "    move  $t0, $a0\n"                                                                         \
    "    addiu $v0, $zero, 77\n"                                                                   \
    "    jalr  $t0\n"                                                                              \
    "    " SLOT "\n"                                                                               \
    "    lw    $ra, 4($sp)\n"                                                                      \
    "    nop\n"                                                                                    \
    "    jr    $ra\n"                                                                              \
    "    addiu $sp, $sp, 8\n"

/* The routines that reach the words sit among the read-only data, which the guest toolchain's
 * check of MIPS I code passes over: a PS-X EXE has no sections, so they are code to whatever runs
 * the executable. */
__asm__(".set push\n"
        ".set noreorder\n"
        ".section .rodata.stops, \"a\"\n"
        ".align 2\n"
        "leaf:\n"
        "    jr    $ra\n"
        "    nop\n" STOP_WAYS(fc, 0xFC000000) STOP_WAYS(ff, 0xFFFFFFFF) STOP_WAYS(cop2, 0x48200000)
        ".text\n"
        /* fault_at(address): jumps to address, whose fetch the console answers with a bus error;
         * the exception's handler resumes the thread at fault_resumed, which returns. */
        ".globl fault_at\n"
        ".type fault_at, @function\n"
        "fault_at:\n"
        "    la    $t0, fault_resumed\n"
        "    sw    $t0, s_resume_at\n"
        "    jr    $a0\n"
        "    nop\n"
        ".globl fault_resumed\n"
        ".type fault_resumed, @function\n"
        "fault_resumed:\n"
        "    jr    $ra\n"
        "    nop\n"
        CALL_SLOT(clears, "move  $t0, $zero") CALL_SLOT(loads, "lw    $t0, 4($sp)")
        CALL_SLOT(adds, "addiu $t0, $t0, 16") CALL_SLOT(sets_upper, "lui   $t0, 0x8001")
        ".set pop\n");

void ret_fc(void), fall_fc(void), ptr_fc(void), ret_ff(void), fall_ff(void), ptr_ff(void);
void ret_cop2(void), fall_cop2(void), ptr_cop2(void);
extern unsigned ret_fc_at[], fall_fc_at[], ret_ff_at[], fall_ff_at[], ret_cop2_at[], fall_cop2_at[];
void fault_at(unsigned address);
unsigned call_slot_clears(unsigned address), call_slot_loads(unsigned address), call_slot_adds(unsigned address);
unsigned call_slot_sets_upper(unsigned address);
volatile unsigned s_resume_at;

typedef void (*Way)(void);
typedef unsigned (*Routine)(unsigned);

/* Read at run time: the target of a jump through a pointer is nowhere in the code. */
static Way volatile s_pointer;

/* The exceptions the kernel leaves to SystemErrorUnresolvedException (A0 40), which the program
 * puts its own function in for the bus errors: each one's EPC and exception code, and the thread
 * resumed at s_resume_at (words of a TCB: the resume address at 0x88, CAUSE at 0x98). */
#define A0_TABLE ((volatile unsigned *)0x80000200u)
static unsigned s_faults, s_epc[3], s_code[3];

static void unresolved(void)
{
    unsigned *tcb = *(unsigned **)*(volatile unsigned *)0x80000108u;
    if (s_faults < 3) {
        s_epc[s_faults] = tcb[0x88 / 4];
        s_code[s_faults] = (tcb[0x98 / 4] >> 2) & 31u;
    }
    ++s_faults;
    tcb[0x88 / 4] = s_resume_at;
}

/* v0 = a0 + 1 (addiu v0, a0, 1; jr ra; nop), in halves for the SPU's 16-bit registers. */
static const unsigned s_routine[3] = {0x24820001u, 0x03E00008u, 0u};

static void say_stop(const char *how, unsigned word, const void *at)
{
    bios_printf("untranslated: %s the word 0x%08X at 0x%08X\n", how, word, (unsigned)at);
}

/* Stores the word 0xFC000000 a half at a time into the pitch and start address of SPU voice 2 and
 * calls it. */
static void call_spu_word(void)
{
    volatile unsigned short *voice2 = (volatile unsigned short *)0x1F801C24u;
    voice2[0] = 0;
    voice2[1] = 0xFC00u;
    ((Way)0x1F801C24u)();
}

static void jump_to(const void *at)
{
    s_pointer = (Way)at;
    s_pointer();
}

static void say_slot_call(const char *how, unsigned gave)
{
    bios_printf("untranslated: a call there whose delay slot %s the register it went by came back with %u\n", how,
                gave);
}

static unsigned call(unsigned at, unsigned a0) { return ((Routine)at)(a0); }

static void calls(void)
{
    volatile unsigned *ram = (volatile unsigned *)0x80100000u;
    for (int i = 0; i < 3; i++) ram[i] = s_routine[i];
    bios_FlushCache();
    bios_printf("untranslated: RAM gave 0x%X\n", call(0x80100000u, 0x1233u));

    /* The SPU's registers take 16 bits: of a word stored there the bus keeps the lower half, so of a
     * return (jr ra; nop) stored a word at a time voice 0's registers hold a jump to address 0 (jr
     * zero), which a call there takes for its return. Stored a half at a time, voice 1's registers
     * hold the routine. */
    volatile unsigned *voice0 = (volatile unsigned *)0x1F801C00u;
    voice0[0] = 0x03E00008u;
    voice0[1] = 0u;
    ((Way)0x1F801C00u)();
    bios_printf("untranslated: the SPU's registers stored a word at a time came back\n");
    /* Each call's delay slot writes the register it went by in another form: rd (move), then rt of
     * a load, of an addition of an immediate and of lui. */
    say_slot_call("clears", call_slot_clears(0x1F801C00u));
    say_slot_call("loads", call_slot_loads(0x1F801C00u));
    say_slot_call("adds 16 to", call_slot_adds(0x1F801C00u));
    say_slot_call("sets the upper half of", call_slot_sets_upper(0x1F801C00u));
    volatile unsigned short *voice1 = (volatile unsigned short *)0x1F801C10u;
    for (int i = 0; i < 3; i++) {
        voice1[2 * i] = (unsigned short)s_routine[i];
        voice1[2 * i + 1] = (unsigned short)(s_routine[i] >> 16);
    }
    bios_printf("untranslated: the SPU's registers gave 0x%X\n", call(0x1F801C10u, 0x4566u));

    volatile unsigned *dma = (volatile unsigned *)0x1F8010C0u; /* addu v0, a0, zero; jr ra; nop */
    dma[0] = 0x00801021u;
    dma[1] = 0x03E00008u;
    dma[2] = 0u;
    bios_printf("untranslated: DMA channel 4's registers gave 0x%X\n", call(0x1F8010C0u, 0x789Au));

    const unsigned own = A0_TABLE[0x40];
    A0_TABLE[0x40] = (unsigned)unresolved;
    fault_at(0x1F800000u); /* the scratchpad */
    fault_at(0x1F801820u); /* the MDEC's data port */
    fault_at(0x1F801070u); /* I_STAT */
    A0_TABLE[0x40] = own;
    bios_printf("untranslated: %u bus errors", s_faults);
    for (unsigned i = 0; i < s_faults && i < 3; i++) bios_printf(", EPC 0x%08X code %u", s_epc[i], s_code[i]);
    bios_printf("\n");
}

int main(void)
{
    /* CU2: the COP2 word is one the GTE cannot run, not one that raises coprocessor unusable. */
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    sr |= 0x40000000u;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));

    unsigned vsync;
    const unsigned pressed = pad_press_wait("untranslated", &vsync);
    if (pressed & PAD_CROSS) {
        calls();
        bios_printf("untranslated: the calls are done\n");
    }
    /* Each routine is called by name, so that the translation has it: only the word is not code. */
#define STOP(BUTTON, HOW, WAY, AT)                                                                 \
    else if (pressed & (BUTTON)) {                                                                 \
        say_stop(HOW, *(const unsigned *)(AT), AT);                                                \
        WAY;                                                                                       \
        bios_printf("untranslated: past the word\n");                                             \
    }
    STOP(PAD_CIRCLE, "a call returns to", ret_fc(), ret_fc_at)
    STOP(PAD_SQUARE, "running on into", fall_fc(), fall_fc_at)
    STOP(PAD_TRIANGLE, "a jump through a pointer to", jump_to(ptr_fc), ptr_fc)
    STOP(PAD_L1, "a call returns to", ret_ff(), ret_ff_at)
    STOP(PAD_R1, "running on into", fall_ff(), fall_ff_at)
    STOP(PAD_L2, "a jump through a pointer to", jump_to(ptr_ff), ptr_ff)
    STOP(PAD_R2, "a call returns to", ret_cop2(), ret_cop2_at)
    STOP(PAD_UP, "running on into", fall_cop2(), fall_cop2_at)
    STOP(PAD_DOWN, "a jump through a pointer to", jump_to(ptr_cop2), ptr_cop2)
    STOP(PAD_LEFT, "a call to", ptr_fc(), ptr_fc)
    STOP(PAD_RIGHT, "a call to", ptr_ff(), ptr_ff)
    STOP(PAD_SELECT, "a call to", ptr_cop2(), ptr_cop2)
    else if (pressed & PAD_START) {
        say_stop("a call into the SPU's registers to", 0xFC000000u, (const void *)0x1F801C24u);
        call_spu_word();
        bios_printf("untranslated: past the word\n");
    }
    for (;;) bios_WaitEvent(vsync);
    return 0;
}
