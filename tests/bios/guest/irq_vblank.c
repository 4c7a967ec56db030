/* The interrupt chains as SDK start-up code uses them: a VBlank handler of the title's own added
 * with SysEnqIntRP behind the kernel's counter entries, which finds the VBlank bit still set in
 * I_STAT only once ChangeClearRCnt and ChangeClearPAD have told the kernel to leave it; a
 * root-counter handler the same way; the order the chains run in; SysDeqIntRP; and an exit hook
 * (HookEntryInt) that sees the VBlank bit under the same settings. Every handler's verifier answers
 * 1, so the handlers run at every exception and count only the lines they find set. */
#include "bios_api.h"

#define I_STAT (*(volatile unsigned *)0xBF801070)
#define I_MASK (*(volatile unsigned *)0xBF801074)
#define GPU_STAT (*(volatile unsigned *)0xBF801814)

static unsigned char pad1[34], pad2[34];
static unsigned vsync;
static volatile unsigned vb_calls, vb_seen, rc_seen, rc_events, hook_seen;
static volatile char order[8];
static volatile unsigned order_n;

static unsigned always(void)
{
    return 1;
}

static void vb_handle(unsigned verdict)
{
    (void)verdict;
    ++vb_calls;
    if (I_STAT & 1u) {
        ++vb_seen;
        I_STAT = ~1u;
    }
}

static void rc_handle(unsigned verdict)
{
    (void)verdict;
    if (I_STAT & 0x40u) {
        ++rc_seen;
        I_STAT = ~0x40u;
    }
}

static void rc_event(void)
{
    ++rc_events;
}

static void note(char id)
{
    if (order_n < sizeof order - 1) order[order_n++] = id;
}

static unsigned first_verify(void) { note('0'); return 0; }
static unsigned early_verify(void) { note('a'); return 0; }
static unsigned late_verify(void) { note('b'); return 0; }
static unsigned vb_verify(void) { note('2'); return 1; }

static struct BiosIntRP vb_entry = {0, vb_handle, vb_verify, 0};
static struct BiosIntRP rc_entry = {0, rc_handle, always, 0};
static struct BiosIntRP first = {0, vb_handle, first_verify, 0};
static struct BiosIntRP early = {0, vb_handle, early_verify, 0};
static struct BiosIntRP late = {0, vb_handle, late_verify, 0};

/* Waits for `n` VBlank events; the counters are cleared after the first wait so that they count
 * whole frames. */
static void frames(int n)
{
    bios_WaitEvent(vsync);
    vb_calls = vb_seen = rc_seen = rc_events = hook_seen = 0;
    for (int i = 0; i < n; ++i) bios_WaitEvent(vsync);
}

static unsigned hook_buf[12];
static unsigned hook_stack[256];

static void hooked_exit(void)
{
    if (I_STAT & 1u) {
        ++hook_seen;
        I_STAT = ~1u;
    }
    bios_ReturnFromException();
}

int main(void)
{
    bios_EnterCriticalSection();
    vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    bios_printf("enqueue: %d\n", bios_SysEnqIntRP(2, &vb_entry));
    bios_ExitCriticalSection();
    bios_InitPAD(pad1, sizeof pad1, pad2, sizeof pad2);
    bios_StartPAD();

    frames(3);
    bios_printf("kernel acknowledges: calls %d seen %u\n", vb_calls > 0, vb_seen);
    bios_printf("clear rcnt 3: %d\n", bios_ChangeClearRCnt(3, 0));
    frames(3);
    bios_printf("pad acknowledges: calls %d seen %u\n", vb_calls > 0, vb_seen);
    bios_printf("clear pad: %d\n", bios_ChangeClearPAD(0));
    frames(5);
    bios_printf("vblank handler: seen %u of 5 frames, pad %02X\n", vb_seen, pad1[0]);

    /* Root counter 2 at an eighth of the system clock, 7056 ticks: ten interrupts a frame at
     * 60 Hz, twelve at 50 Hz. */
    bios_printf("pal: %u\n", (GPU_STAT >> 20) & 1);
    unsigned rc = bios_OpenEvent(BIOS_EV_RCNT(2), BIOS_SPEC_INT, BIOS_MODE_CALL, rc_event);
    bios_EnableEvent(rc);
    bios_SysEnqIntRP(2, &rc_entry);
    bios_init_timer(2, 7056, 0x1001);
    bios_enable_timer_irq(2);
    frames(2);
    bios_printf("counter acknowledged: seen %u events %d\n", rc_seen, rc_events > 0);
    bios_printf("clear rcnt 2: %d\n", bios_ChangeClearRCnt(2, 0));
    frames(5);
    bios_printf("counter handler: seen %u events %u frames 5\n", rc_seen, rc_events);
    bios_disable_timer_irq(2);
    bios_ChangeClearRCnt(2, 1);
    bios_printf("dequeue counter: %d %d\n", bios_SysDeqIntRP(2, &rc_entry), bios_SysDeqIntRP(2, &rc_entry));
    bios_CloseEvent(rc);

    /* Priority 0 runs before 2, 2 before 3; in one chain the entry added last runs first. */
    bios_SysEnqIntRP(3, &early);
    bios_SysEnqIntRP(3, &late);
    bios_SysEnqIntRP(0, &first);
    bios_WaitEvent(vsync);
    order_n = 0;
    bios_WaitEvent(vsync);
    order[order_n < 4 ? order_n : 4] = 0;
    bios_printf("order: %s\n", (const char *)order);
    bios_printf("dequeue: %d %d %d wrong chain %d\n", bios_SysDeqIntRP(0, &first), bios_SysDeqIntRP(3, &late),
                bios_SysDeqIntRP(3, &early), bios_SysDeqIntRP(1, &vb_entry));

    bios_printf("restore: %d %d\n", bios_ChangeClearRCnt(3, 1), bios_ChangeClearPAD(1));
    bios_printf("dequeue vblank: %d\n", bios_SysDeqIntRP(2, &vb_entry));
    frames(3);
    bios_printf("removed: calls %u\n", vb_calls);

    /* An exit hook sees what the chains left set. */
    hook_buf[0] = (unsigned)hooked_exit;
    hook_buf[1] = (unsigned)&hook_stack[250];
    hook_buf[2] = hook_buf[1];
    bios_EnterCriticalSection();
    bios_HookEntryInt(hook_buf);
    bios_ExitCriticalSection();
    frames(3);
    bios_printf("hook with kernel acknowledging: seen %u\n", hook_seen);
    bios_ChangeClearRCnt(3, 0);
    bios_ChangeClearPAD(0);
    frames(3);
    bios_printf("hook: seen %u of 3 frames\n", hook_seen);
    bios_ChangeClearRCnt(3, 1);
    bios_ChangeClearPAD(1);
    bios_ResetEntryInt();

    bios_StopPAD();
    bios_CloseEvent(vsync);
    return 0;
}
