/* The C side of the kernel's exception handler.
 *
 * Interrupts: every line pending and enabled is acknowledged in I_STAT and turned into an event
 * (VBlank also reads the pads when StartPAD asked for it). System calls: 1 and 2 are the critical
 * sections, anything else delivers the system-call event; the handler then returns past the
 * SYSCALL. When a title has hooked the interrupt exit (HookEntryInt), an interrupt leaves through
 * the hook's saved state instead, and the title returns from the exception itself
 * (ReturnFromException). The handler never switches threads: it only changes the TCB it saved. */
#include "kernel.h"

void *k_irq_hook;

/* Event class of each interrupt line. */
static const u32 k_line_class[11] = {
    EVCLASS_VBLANK, EVCLASS_GPU,     EVCLASS_CDROM,   EVCLASS_DMA, EVCLASS_RCNT(0), EVCLASS_RCNT(1),
    EVCLASS_RCNT(2), EVCLASS_CNTL,   EVCLASS_SIO,     EVCLASS_SPU, EVCLASS_PIO,
};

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

static void handle_interrupts(void)
{
    u32 pending = I_STAT & I_MASK & 0x7FF;
    for (u32 line = 0; line < 11; ++line) {
        u32 bit = 1u << line;
        if (!(pending & bit)) continue;
        I_STAT = ~bit;
        if (line == 0 && k_pads_started) k_pad_vblank();
        k_deliver_event(k_line_class[line], line == 2 ? cd_spec() : EVSPEC_INT);
    }
}

static void handle_syscall(Tcb *tcb)
{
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

void k_exception_main(Tcb *tcb)
{
    u32 code = (tcb->cause >> 2) & 0x1F;
    if (code == 0) {
        handle_interrupts();
        if (k_irq_hook) OpenBIOS_restore_state(k_irq_hook, 1);
        return;
    }
    if (code == 8) {
        handle_syscall(tcb);
        return;
    }
    k_printf("BIOS: exception %u at %08x\n", code, tcb->pc);
    tcb->pc += 4;
}
