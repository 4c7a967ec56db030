/* Events (B0 07-0D, 20): event control blocks in the array that 0x120/0x124 describe.
 *
 * A block is free (status 0), disabled, enabled or delivered. DeliverEvent walks every enabled
 * block of the class and spec: blocks in mark mode become delivered, blocks in call mode run their
 * handler. Handles are 0xF1000000 OR the block's index; a handle naming no block answers 0. The
 * runtime's kernel-call shortcut answers these same functions itself from the same blocks, so the
 * two must agree on every result. */
#include "kernel.h"

static EvCb *evcb_array(void)
{
    return (EvCb *)KVAR(KV_EVCB_ARRAY);
}

static u32 evcb_count(void)
{
    return KVAR(KV_EVCB_SIZE) / sizeof(EvCb);
}

static volatile EvCb *event_of(u32 ev)
{
    u32 i = ev & 0xFFFF;
    if (i >= evcb_count()) return NULL;
    return &evcb_array()[i];
}

u32 k_deliver_event(u32 class_, u32 spec)
{
    u32 n = evcb_count();
    volatile EvCb *e = evcb_array();
    for (u32 i = 0; i < n; ++i, ++e) {
        if (e->status != EV_ENABLED || e->class_ != class_ || e->spec != spec) continue;
        if (e->mode == EV_MODE_MARK) e->status = EV_DELIVERED;
        else if (e->mode == EV_MODE_CALL && e->handler) ((void (*)(void))e->handler)();
    }
    return 0;
}

u32 k_undeliver_event(u32 class_, u32 spec)
{
    u32 n = evcb_count();
    volatile EvCb *e = evcb_array();
    for (u32 i = 0; i < n; ++i, ++e)
        if (e->status == EV_DELIVERED && e->class_ == class_ && e->spec == spec && e->mode == EV_MODE_MARK)
            e->status = EV_ENABLED;
    return 0;
}

u32 k_open_event(u32 class_, u32 spec, u32 mode, u32 handler)
{
    u32 n = evcb_count();
    volatile EvCb *e = evcb_array();
    for (u32 i = 0; i < n; ++i, ++e) {
        if (e->status != EV_FREE) continue;
        e->class_ = class_;
        e->spec = spec;
        e->mode = mode;
        e->handler = handler;
        e->status = EV_DISABLED;
        return 0xF1000000u | i;
    }
    return 0xFFFFFFFFu;
}

u32 k_close_event(u32 ev)
{
    volatile EvCb *e = event_of(ev);
    if (!e) return 0;
    e->status = EV_FREE;
    return 1;
}

u32 k_test_event(u32 ev)
{
    volatile EvCb *e = event_of(ev);
    if (!e || e->status != EV_DELIVERED) return 0;
    e->status = EV_ENABLED;
    return 1;
}

/* Waits until the event is delivered, then re-arms it. An event that is not enabled can never be
 * delivered: answer 0 at once instead of waiting forever. */
u32 k_wait_event(u32 ev)
{
    volatile EvCb *e = event_of(ev);
    if (!e) return 0;
    while (e->status == EV_ENABLED) {
    }
    if (e->status != EV_DELIVERED) return 0;
    e->status = EV_ENABLED;
    return 1;
}

u32 k_enable_event(u32 ev)
{
    volatile EvCb *e = event_of(ev);
    if (!e) return 0;
    if (e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

u32 k_disable_event(u32 ev)
{
    volatile EvCb *e = event_of(ev);
    if (!e) return 0;
    if (e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

/* C 04: the index of the first free event block, -1 when all are taken. */
s32 k_get_free_evcb_slot(void)
{
    u32 n = evcb_count();
    volatile EvCb *e = evcb_array();
    for (u32 i = 0; i < n; ++i)
        if (e[i].status == EV_FREE) return (s32)i;
    return -1;
}
