/* The kernel functions of the B0 and C0 tables and the system calls: events (open, enable, test,
 * wait, deliver, undeliver, disable, close, the handler mode, interrupts of the VBlank, a root
 * counter, the CD-ROM, DMA and the serial port and system calls turned into events), threads (open, change, close, the free-slot searches), critical sections, the
 * configuration, setjmp/longjmp, the interrupt-exit hook, the call tables and a function that is
 * not provided. Results are printed one per line for the host test to compare. */
#include "bios_api.h"

#define I_MASK (*(volatile unsigned *)0xBF801074)
#define I_STAT (*(volatile unsigned *)0xBF801070)
#define CD(n) (*(volatile unsigned char *)(0xBF801800 + (n)))
#define DPCR (*(volatile unsigned *)0xBF8010F0)
#define DICR (*(volatile unsigned *)0xBF8010F4)
#define D6_MADR (*(volatile unsigned *)0xBF8010E0)
#define D6_BCR (*(volatile unsigned *)0xBF8010E4)
#define D6_CHCR (*(volatile unsigned *)0xBF8010E8)
#define SIO_DATA (*(volatile unsigned char *)0xBF801040)
#define SIO_CTRL (*(volatile unsigned short *)0xBF80104A)

static volatile int handler_calls;
static void handler(void)
{
    ++handler_calls;
}

static unsigned main_thread = 0xFF000000u, worker_thread;
static volatile int worker_steps;
static unsigned worker_stack[256];

static void worker(void)
{
    for (;;) {
        ++worker_steps;
        bios_printf("worker: step %d\n", worker_steps);
        bios_ChangeTh(main_thread);
    }
}

static unsigned jump_buf[12];
static unsigned hook_buf[12];
static unsigned hook_stack[256];
static volatile int hooked;

static void events(void)
{
    const unsigned cls = 0xF0001234u, spec = 0x0040;
    unsigned e = bios_OpenEvent(cls, spec, BIOS_MODE_MARK, 0);
    bios_printf("open: %08X\n", e);
    bios_printf("deliver while disabled: %d %d\n", bios_DeliverEvent(cls, spec), bios_TestEvent(e));
    bios_printf("enable: %d\n", bios_EnableEvent(e));
    bios_DeliverEvent(cls, spec + 1);
    bios_printf("other spec: %d\n", bios_TestEvent(e));
    bios_DeliverEvent(cls, spec);
    bios_printf("test twice: %d %d\n", bios_TestEvent(e), bios_TestEvent(e));
    bios_DeliverEvent(cls, spec);
    bios_printf("wait: %d\n", bios_WaitEvent(e));
    bios_DeliverEvent(cls, spec);
    bios_UnDeliverEvent(cls, spec);
    bios_printf("undeliver: %d\n", bios_TestEvent(e));
    bios_printf("disable: %d wait disabled: %d\n", bios_DisableEvent(e), bios_WaitEvent(e));
    bios_printf("free slot: %d\n", bios_get_free_EvCB_slot());
    unsigned h = bios_OpenEvent(cls, spec, BIOS_MODE_CALL, handler);
    bios_EnableEvent(h);
    bios_DeliverEvent(cls, spec);
    bios_DeliverEvent(cls, spec);
    bios_printf("handler: %08X %d\n", h, handler_calls);
    bios_printf("close: %d %d reopen: %08X\n", bios_CloseEvent(e), bios_CloseEvent(h),
                bios_OpenEvent(cls, spec, BIOS_MODE_MARK, 0));
    bios_printf("bad handle: %d %d %d\n", bios_TestEvent(0xF10000FFu), bios_EnableEvent(0xF10000FFu),
                bios_CloseEvent(0xF10000FFu));
    unsigned all[20];
    int opened = 0;
    for (int i = 0; i < 20; ++i) {
        all[i] = bios_OpenEvent(0xF0005678u, 1, BIOS_MODE_MARK, 0);
        if (all[i] != 0xFFFFFFFFu) ++opened;
    }
    bios_printf("exhausted: %d %08X %d\n", opened, all[19], bios_get_free_EvCB_slot());
    for (int i = 0; i < 20; ++i)
        if (all[i] != 0xFFFFFFFFu) bios_CloseEvent(all[i]);
    bios_CloseEvent(0xF1000000u);
}

static void interrupt_events(void)
{
    bios_EnterCriticalSection();
    unsigned vb = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    unsigned rc = bios_OpenEvent(BIOS_EV_RCNT(2), BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    unsigned sc = bios_OpenEvent(BIOS_EV_SYSCALL, BIOS_SPEC_SYSCALL, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vb);
    bios_EnableEvent(rc);
    bios_EnableEvent(sc);
    I_MASK = 1;
    bios_ExitCriticalSection();
    int frames = 0;
    for (int i = 0; i < 3; ++i) frames += bios_WaitEvent(vb);
    bios_printf("vblank events: %d\n", frames);
    bios_init_timer(2, 0x8000, 0x1000);
    bios_printf("timer irq: %d\n", bios_enable_timer_irq(2));
    bios_printf("timer event: %d\n", bios_WaitEvent(rc));
    bios_disable_timer_irq(2);
    bios_printf("timer mask off: %d\n", (I_MASK >> 6) & 1);
    __asm__ volatile("li $a0, 7\n\tsyscall\n\tnop" ::: "a0", "v0", "memory");
    bios_printf("syscall event: %d\n", bios_TestEvent(sc));
    bios_CloseEvent(vb);
    bios_CloseEvent(rc);
    bios_CloseEvent(sc);
    I_MASK = 0;
}

/* The other devices' interrupts as events: the CD-ROM's first response (INT3, the acknowledge
 * spec), a DMA completion (channel 6 clearing a four-entry ordering table) and the serial port's
 * acknowledge interrupt (the pad answering 0x01). The program acknowledges each device itself, and
 * the DMA and serial lines in I_STAT too, which the kernel leaves set. */
static unsigned ot[4];

static void device_events(void)
{
    bios_EnterCriticalSection();
    unsigned cd = bios_OpenEvent(BIOS_EV_CDROM, 0x0010, BIOS_MODE_MARK, 0);
    unsigned dma = bios_OpenEvent(0xF0000004u, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    unsigned sio = bios_OpenEvent(0xF0000008u, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(cd);
    bios_EnableEvent(dma);
    bios_EnableEvent(sio);
    I_STAT = 0;
    I_MASK = (1u << 2) | (1u << 3) | (1u << 7);
    bios_ExitCriticalSection();

    CD(0) = 0;
    CD(1) = 0x01; /* GetStat */
    bios_printf("cdrom event: %d\n", bios_WaitEvent(cd));
    CD(0) = 1;
    CD(3) = 0x1F;

    DPCR = DPCR | 0x08000000u;
    DICR = 0x00800000u | (1u << 22);
    D6_MADR = (unsigned)&ot[3];
    D6_BCR = 4;
    D6_CHCR = 0x11000002u;
    int got = bios_WaitEvent(dma);
    DICR = 1u << 30;
    I_STAT = ~(1u << 3);
    bios_printf("dma event: %d ot %08X %d\n", got, ot[0], ot[3] == ((unsigned)&ot[2] & 0x00FFFFFFu));

    SIO_CTRL = 0x1003;
    SIO_DATA = 0x01;
    got = bios_WaitEvent(sio);
    SIO_CTRL = 0x0010;
    SIO_CTRL = 0;
    I_STAT = ~(1u << 7);
    bios_printf("serial event: %d\n", got);

    I_MASK = 0;
    bios_CloseEvent(cd);
    bios_CloseEvent(dma);
    bios_CloseEvent(sio);
}

static void threads(void)
{
    bios_printf("free tcb: %d\n", bios_get_free_TCB_slot());
    worker_thread = bios_OpenTh(worker, (unsigned)&worker_stack[252], 0);
    bios_printf("open thread: %08X free tcb: %d\n", worker_thread, bios_get_free_TCB_slot());
    for (int i = 0; i < 2; ++i) {
        int r = bios_ChangeTh(worker_thread);
        bios_printf("main: back %d after step %d\n", r, worker_steps);
    }
    bios_printf("change to self: %d\n", bios_ChangeTh(main_thread));
    bios_printf("change to bad: %d\n", bios_ChangeTh(0xFF000009u));
    bios_printf("close thread: %d\n", bios_CloseTh(worker_thread));
    bios_printf("change to closed: %d\n", bios_ChangeTh(worker_thread));
}

static void critical_sections(void)
{
    bios_ExitCriticalSection();
    int was = bios_EnterCriticalSection();
    int again = bios_EnterCriticalSection();
    unsigned sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    bios_printf("critical: %d %d sr %d\n", was, again, sr & 1);
    bios_ExitCriticalSection();
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    bios_printf("exit critical: %d %d\n", sr & 1, (sr >> 10) & 1);
}

/* SetConf rebuilds the event and thread arrays: every block is free again, thread 0 runs. */
static void configuration(void)
{
    unsigned ev = 0, th = 0, stack = 0;
    bios_GetConf(&ev, &th, &stack);
    bios_printf("conf: %u %u %08X\n", ev, th, stack);
    bios_OpenEvent(0xF0009999u, 1, BIOS_MODE_MARK, 0);
    bios_SetConf(8, 2, 0x801FF000u);
    bios_GetConf(&ev, &th, &stack);
    bios_printf("set conf: %u %u %08X free %d %d\n", ev, th, stack, bios_get_free_EvCB_slot(), bios_get_free_TCB_slot());
}

static void jumps(void)
{
    volatile int passes = 0;
    int r = bios_setjmp(jump_buf);
    ++passes;
    bios_printf("setjmp: %d pass %d\n", r, passes);
    if (passes == 1) bios_longjmp(jump_buf, 77);
}

/* An interrupt exit hook: the handler leaves through hook_buf, the hooked code counts and returns
 * from the exception itself. */
static void hooked_exit(void)
{
    ++hooked;
    I_MASK = 0;
    bios_ReturnFromException();
}

static void hooks(void)
{
    hook_buf[0] = (unsigned)hooked_exit;
    hook_buf[1] = (unsigned)&hook_stack[250];
    hook_buf[2] = hook_buf[1];
    bios_EnterCriticalSection();
    bios_HookEntryInt(hook_buf);
    I_STAT = ~1u;
    I_MASK = 1;
    bios_ExitCriticalSection();
    while (!hooked) {
    }
    bios_ResetEntryInt();
    bios_printf("hook: %d mask %u\n", hooked, I_MASK);
}

static void tables(void)
{
    void **b0 = bios_GetB0Table(), **c0 = bios_GetC0Table();
    bios_printf("tables: %d %d\n", b0 != 0 && b0 != c0, c0 != 0);
    bios_printf("unprovided: %d %d\n", (int)bios_call_a0(0x4F, 0, 0, 0), (int)bios_call_b0(0x5E, 0, 0, 0));
    bios_printf("again: %d\n", (int)bios_call_a0(0x4F, 0, 0, 0));
    bios_printf("by number: %u\n", bios_call_a0(0x1B, (unsigned)"seven..", 0, 0));
}

int main(void)
{
    events();
    interrupt_events();
    device_events();
    threads();
    critical_sections();
    configuration();
    jumps();
    hooks();
    tables();
    return 3;
}
