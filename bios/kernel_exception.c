/* The C side of the kernel's exception handler: the four priority chains of interrupt entries.
 *
 * Every exception walks the chains from priority 0 to 3 (the chain heads are the four 8-byte
 * records that the word at 0x100 points at, their size at 0x104). Each entry's verifier runs; when
 * it answers non-zero, the entry's handler runs with that answer. Titles add and remove entries
 * with SysEnqIntRP and SysDeqIntRP; an entry is added at the head of its chain. The kernel's own
 * entries, installed at start:
 *  - priority 0: the system-call entry (1 and 2 are the critical sections, anything else delivers
 *    the system-call event) and the CD-ROM entry (the controller's interrupt as a CD-ROM event),
 *    which _96_remove takes out so that a title can take the CD-ROM interrupt over;
 *  - priority 1: root counters 0-2 and the VBlank (counter 3): each delivers its counter's event
 *    and acknowledges its line unless ChangeClearRCnt said not to. The VBlank entry also reads the
 *    pads while StartPAD is in force, and then acknowledges the line as ChangeClearPAD says too;
 *  - priority 3: the default entry, which turns every other line into its event and acknowledges
 *    only the lines SetIrqAutoAck names.
 * So a title's entry at a lower priority, or its exit hook, finds a line still set in I_STAT
 * exactly when no kernel entry acknowledged it.
 *
 * After the chains an interrupt leaves through the exit hook when a title has set one
 * (HookEntryInt; the title then returns from the exception itself with ReturnFromException), else
 * the handler returns through the TCB. Any exception but an interrupt or a system call goes to
 * A0 40 first. The handler never switches threads: it only changes the TCB it saved. */
#include "kernel.h"

typedef struct ChainHead {
    IntRP *first;
    u32 unused;
} ChainHead;

static ChainHead k_chains[4];
void *k_irq_hook;
static u32 k_exc_code;      /* the exception being handled */
u8 k_unresolved_pending;    /* A0 40 is being called for the exception being handled */
static u8 k_clear_rcnt[4];  /* ChangeClearRCnt: the counter entry acknowledges its line */
static u8 k_clear_pad;      /* ChangeClearPAD: the pad read acknowledges the VBlank */
static u32 k_auto_ack;      /* SetIrqAutoAck: lines the default entry acknowledges */

/* Event class of each interrupt line. */
static const u32 k_line_class[11] = {
    EVCLASS_VBLANK, EVCLASS_GPU,     EVCLASS_CDROM,   EVCLASS_DMA, EVCLASS_RCNT(0), EVCLASS_RCNT(1),
    EVCLASS_RCNT(2), EVCLASS_CNTL,   EVCLASS_SIO,     EVCLASS_SPU, EVCLASS_PIO,
};

/* The lines of root counters 0-2 and the VBlank, by counter number. */
static const u32 k_rcnt_line[4] = {1u << 4, 1u << 5, 1u << 6, 1u << 0};
#define RCNT_LINES 0x71u
#define ALL_LINES 0x7FFu

/* Chains -------------------------------------------------------------------------------------- */

static void unlink_entry(IntRP *e)
{
    for (u32 p = 0; p < 4; ++p)
        for (IntRP **at = &k_chains[p].first; *at; at = &(*at)->next)
            if (*at == e) {
                *at = e->next;
                return;
            }
}

/* C 02 SysEnqIntRP: an entry already in a chain is moved, so no chain can ever loop. */
u32 k_enq_int_rp(u32 priority, IntRP *e)
{
    if (priority > 3 || !e) return 0;
    unlink_entry(e);
    e->next = k_chains[priority].first;
    k_chains[priority].first = e;
    return 1;
}

/* C 03 SysDeqIntRP: 1 when the entry was in that chain, 0 otherwise. */
u32 k_deq_int_rp(u32 priority, IntRP *e)
{
    if (priority > 3 || !e) return 0;
    for (IntRP **at = &k_chains[priority].first; *at; at = &(*at)->next)
        if (*at == e) {
            *at = e->next;
            e->next = NULL;
            return 1;
        }
    return 0;
}

static void walk_chains(void)
{
    for (u32 p = 0; p < 4; ++p) {
        IntRP *e = k_chains[p].first;
        while (e) {
            IntRP *next = e->next; /* a handler may take its own entry out */
            u32 verdict = e->verifier ? ((u32(*)(void))e->verifier)() : 0;
            if (verdict && e->handler) ((void (*)(u32))e->handler)(verdict);
            e = next;
        }
    }
}

/* The system-call entry ------------------------------------------------------------------------ */

static u32 syscall_verify(void)
{
    return k_exc_code == 8;
}

static void syscall_handle(u32 verdict)
{
    (void)verdict;
    Tcb *tcb = k_pcb;
    tcb->pc += 4;
    switch (tcb->reg[4]) {
    case 1: /* EnterCriticalSection: v0 = whether interrupts were on; they stay off */
        tcb->reg[2] = (tcb->sr >> 2) & 1;
        tcb->sr &= ~0x4u;
        break;
    case 2: /* ExitCriticalSection */
        tcb->sr |= 0x404;
        break;
    default:
        k_deliver_event(EVCLASS_SYSCALL, EVSPEC_SYSCALL);
        break;
    }
}

static IntRP k_syscall_entry = {NULL, (u32)syscall_handle, (u32)syscall_verify, 0};

/* C 01 EnqueueSyscallHandler */
u32 k_enqueue_syscall_handler(u32 priority)
{
    return k_enq_int_rp(priority, &k_syscall_entry);
}

/* The root-counter and VBlank entries ---------------------------------------------------------- */

static u32 pending(u32 lines)
{
    return I_STAT & I_MASK & lines;
}

static void rcnt_handle(u32 n)
{
    u32 ack = k_clear_rcnt[n];
    if (n == 3 && k_pads_started) {
        k_pad_vblank();
        ack |= k_clear_pad;
    }
    if (ack) I_STAT = ~k_rcnt_line[n];
    k_deliver_event(EVCLASS_RCNT(n), EVSPEC_INT);
}

#define RCNT_ENTRY(n)                                                                                  \
    static u32 rcnt##n##_verify(void) { return pending(k_rcnt_line[n]); }                           \
    static void rcnt##n##_handle(u32 verdict)                                                        \
    {                                                                                                \
        (void)verdict;                                                                               \
        rcnt_handle(n);                                                                              \
    }
RCNT_ENTRY(0)
RCNT_ENTRY(1)
RCNT_ENTRY(2)
RCNT_ENTRY(3)

static IntRP k_rcnt_entries[4] = {
    {NULL, (u32)rcnt0_handle, (u32)rcnt0_verify, 0},
    {NULL, (u32)rcnt1_handle, (u32)rcnt1_verify, 0},
    {NULL, (u32)rcnt2_handle, (u32)rcnt2_verify, 0},
    {NULL, (u32)rcnt3_handle, (u32)rcnt3_verify, 0},
};

/* C 00 EnqueueTimerAndVblankIrqs: the four entries at one priority, the VBlank's first. */
u32 k_enqueue_timer_and_vblank(u32 priority)
{
    if (priority > 3) return 0;
    for (u32 n = 0; n < 4; ++n) k_enq_int_rp(priority, &k_rcnt_entries[n]);
    return 1;
}

/* C 0A ChangeClearRCnt: answers the counter's previous setting. */
u32 k_change_clear_rcnt(u32 t, u32 flag)
{
    if (t > 3) return 0;
    u32 old = k_clear_rcnt[t];
    k_clear_rcnt[t] = flag != 0;
    return old;
}

/* B 5B ChangeClearPAD: answers the previous setting. */
u32 k_change_clear_pad(u32 flag)
{
    u32 old = k_clear_pad;
    k_clear_pad = flag != 0;
    return old;
}

/* The CD-ROM entry ------------------------------------------------------------------------------ */

/* The CD-ROM controller's interrupt number (1-5) as an event spec. */
static u32 cd_spec(void)
{
    u8 index = CD_REG(0) & 3;
    CD_REG(0) = 1;
    u32 n = CD_REG(3) & 7;
    CD_REG(0) = index;
    switch (n) {
    case 1: return EVSPEC_DATA_READY;
    case 2: return EVSPEC_COMPLETE;
    case 3: return EVSPEC_ACK;
    case 4: return EVSPEC_DATA_END;
    case 5: return EVSPEC_ERROR;
    default: return EVSPEC_INT;
    }
}

/* CdromIoIrqFunc1 and 2 (A0 90, 92): the entry's verifier and handler. */
u32 k_cd_irq_verify(void)
{
    return pending(1u << 2);
}

/* The title reads the controller's answer and acknowledges the controller itself. */
void k_cd_irq_handle(u32 verdict)
{
    (void)verdict;
    u32 spec = cd_spec();
    I_STAT = ~(1u << 2);
    k_deliver_event(EVCLASS_CDROM, spec);
}

static IntRP k_cd_entry = {NULL, (u32)k_cd_irq_handle, (u32)k_cd_irq_verify, 0};

/* CdromDmaIrqFunc1 and 2 (A0 91, 93): the CD-ROM's DMA channel (3) finished: the verifier answers
 * whether its flag is up in DICR, the handler clears that flag and delivers the CD-ROM's data-end
 * event. */
u32 k_cd_dma_verify(void)
{
    return pending(1u << 3) && (DICR & (1u << 27));
}

void k_cd_dma_handle(u32 verdict)
{
    (void)verdict;
    DICR = (DICR & 0x00FFFFFFu) | (1u << 27);
    k_deliver_event(EVCLASS_CDROM, EVSPEC_DATA_END);
}

/* A0 A2 EnqueueCdIntr, A3 DequeueCdIntr */
u32 k_enqueue_cd_intr(void)
{
    return k_enq_int_rp(0, &k_cd_entry);
}

u32 k_dequeue_cd_intr(void)
{
    k_deq_int_rp(0, &k_cd_entry);
    return 1;
}

/* A0 54/71 _96_init: the drive reset and the kernel's CD-ROM entry back in its chain;
 * A0 56/72 _96_remove: the entry taken out, the CD-ROM interrupt left to the title. */
u32 k_96_init(void)
{
    k_cd_init();
    return k_enqueue_cd_intr();
}

u32 k_96_remove(void)
{
    return k_dequeue_cd_intr();
}

/* The default entry ----------------------------------------------------------------------------- */

static u32 default_verify(void)
{
    return pending(ALL_LINES & ~RCNT_LINES);
}

static void default_handle(u32 lines)
{
    for (u32 line = 1; line < 11; ++line) {
        u32 bit = 1u << line;
        if (!(lines & bit)) continue;
        u32 spec = line == 2 ? cd_spec() : EVSPEC_INT;
        if (k_auto_ack & bit) I_STAT = ~bit;
        k_deliver_event(k_line_class[line], spec);
    }
}

static IntRP k_default_entry = {NULL, (u32)default_handle, (u32)default_verify, 0};

/* C 0C InitDefInt */
u32 k_init_def_int(u32 priority)
{
    return k_enq_int_rp(priority, &k_default_entry);
}

/* C 0D SetIrqAutoAck: answers the line's previous setting. */
u32 k_set_irq_auto_ack(u32 irq, u32 flag)
{
    if (irq > 10) return 0;
    u32 bit = 1u << irq, old = (k_auto_ack & bit) != 0;
    k_auto_ack = flag ? k_auto_ack | bit : k_auto_ack & ~bit;
    return old;
}

/* Setting up ------------------------------------------------------------------------------------ */

/* C 09 SysInitKernelVariables, and the kernel's start: empty chains, every counter line
 * acknowledged by the kernel, no exit hook, then the kernel's own entries. */
void k_interrupts_install(void)
{
    memset(k_chains, 0, sizeof k_chains);
    KVAR(0x100) = (u32)k_chains;
    KVAR(0x104) = sizeof k_chains;
    for (u32 n = 0; n < 4; ++n) k_clear_rcnt[n] = 1;
    k_clear_pad = 1;
    k_auto_ack = 0;
    k_irq_hook = NULL;
    k_enqueue_syscall_handler(0);
    k_enqueue_cd_intr();
    k_enqueue_timer_and_vblank(1);
    k_init_def_int(3);
}

/* The handler ----------------------------------------------------------------------------------- */

void k_exception_main(Tcb *tcb)
{
    u32 code = (tcb->cause >> 2) & 0x1F;
    k_exc_code = code;
    walk_chains();
    if (code == 0) {
        if (k_irq_hook) OpenBIOS_restore_state(k_irq_hook, 1);
        return;
    }
    if (code == 8) return;
    /* Nothing here takes any other exception: SystemErrorUnresolvedException (A0 40), called
     * through the table in RAM, so that a program that put its own function there handles it,
     * with the exception's registers, EPC and CAUSE in the TCB; the thread resumes at the TCB's
     * resume address as the function leaves it. The kernel's own reports the exception and goes
     * on at the next word. */
    k_unresolved_pending = 1;
    ((void (*)(void))A0_TABLE[0x40])();
    k_unresolved_pending = 0;
}
