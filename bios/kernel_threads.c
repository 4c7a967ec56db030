/* Threads and the kernel's configuration (B0 0E/0F, A0 9C/9D, C 05).
 *
 * SetConf sizes the event and thread block arrays, which come from the kernel's memory pool, and
 * publishes them at 0x110/0x114 and 0x120/0x124; the rest of the pool becomes the kernel's own
 * heap (alloc_kernel_memory) anew; thread 0 is the running program and becomes the
 * current thread (the word the pointer at 0x108 names). OpenTh prepares a TCB so that switching to
 * it starts its function with interrupts enabled; the switch itself is ChangeTh (kernel_entry.S),
 * a system call the runtime carries out. */
#include "kernel.h"

extern u8 OpenBIOS_pool_start[], OpenBIOS_pool_end[];
u32 k_sys_init_memory(void *addr, u32 size);

Tcb *k_pcb; /* the current TCB; 0x108 holds this word's address */
u32 k_stack_top;
static u32 k_conf_events, k_conf_threads;

static Tcb *tcb_array(void)
{
    return (Tcb *)KVAR(KV_TCB_ARRAY);
}

static u32 tcb_count(void)
{
    return KVAR(KV_TCB_SIZE) / sizeof(Tcb);
}

void k_set_conf(u32 events, u32 threads, u32 stack)
{
    u32 ev_bytes = events * sizeof(EvCb), th_bytes = threads * sizeof(Tcb);
    u32 pool = (u32)OpenBIOS_pool_start, room = (u32)OpenBIOS_pool_end - pool;
    if (threads == 0) threads = 1, th_bytes = sizeof(Tcb);
    if (ev_bytes + th_bytes > room) {
        k_printf("BIOS: SetConf(%u events, %u threads) does not fit; using 16 and 4\n", events, threads);
        events = 16, threads = 4;
        ev_bytes = events * sizeof(EvCb), th_bytes = threads * sizeof(Tcb);
    }
    EvCb *ev = (EvCb *)pool;
    Tcb *th = (Tcb *)(pool + ev_bytes);
    memset(ev, 0, ev_bytes);
    memset(th, 0, th_bytes);
    for (u32 i = 0; i < threads; ++i) th[i].status = TCB_FREE;
    th[0].status = TCB_USED;
    k_pcb = th;
    KVAR(KV_PCB) = (u32)&k_pcb;
    KVAR(KV_PCB_SIZE) = 4;
    KVAR(KV_TCB_ARRAY) = (u32)th;
    KVAR(KV_TCB_SIZE) = th_bytes;
    KVAR(KV_EVCB_ARRAY) = (u32)ev;
    KVAR(KV_EVCB_SIZE) = ev_bytes;
    k_sys_init_memory(th + threads, room - ev_bytes - th_bytes);
    k_conf_events = events;
    k_conf_threads = threads;
    k_stack_top = stack;
}

void k_get_conf(u32 *events, u32 *threads, u32 *stack)
{
    if (events) *events = k_conf_events;
    if (threads) *threads = k_conf_threads;
    if (stack) *stack = k_stack_top;
}

/* OpenTh: a free TCB starts at pc with sp = fp = sp_fp and gp; SR is stored as an exception entry
 * would have pushed it from 0x40000401 (GTE usable, interrupts on). */
u32 k_open_thread(u32 pc, u32 sp_fp, u32 gp)
{
    u32 n = tcb_count();
    Tcb *t = tcb_array();
    for (u32 i = 0; i < n; ++i, ++t) {
        if (t->status != TCB_FREE) continue;
        memset(t, 0, sizeof *t);
        t->status = TCB_USED;
        t->reg[28] = gp;
        t->reg[29] = sp_fp;
        t->reg[30] = sp_fp;
        t->reg[31] = 0; /* a thread function that returns ends the thread */
        t->pc = pc;
        t->sr = 0x40000404;
        return 0xFF000000u | i;
    }
    k_errno = E_NFILE;
    return 0xFFFFFFFFu;
}

u32 k_close_thread(u32 handle)
{
    u32 i = handle & 0xFFFF;
    if (i >= tcb_count()) return 0;
    tcb_array()[i].status = TCB_FREE;
    return 1;
}

s32 k_get_free_tcb_slot(void)
{
    u32 n = tcb_count();
    Tcb *t = tcb_array();
    for (u32 i = 0; i < n; ++i)
        if (t[i].status == TCB_FREE) return (s32)i;
    return -1;
}
