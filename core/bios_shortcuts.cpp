// BIOS call shortcuts: the kernel-call shortcut for the B0 event functions, the boot skip of the
// BIOS shell, and the ring of calls that passed through the hook.
//
// The event functions work on the guest kernel's own event control blocks (EvCB, 28 bytes each,
// the array's address and byte size at 0xA0000120/0xA0000124), read and written through the
// CPUState accessors, so the translated BIOS sees exactly what the shortcut did when it takes a
// call over again. An event handle's low 16 bits index the array; an index outside it is left to
// the translated BIOS rather than read or written past the array's end.
//
// Calls into the dispatcher (a DeliverEvent handler) re-enter guest code; nothing here holds an
// object with a destructor across them. Emulation thread only.

#include "core/bios_shortcuts.h"

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/exec_phase.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"

extern "C" {
int (*g_psx_bios_hle_hook)(CPUState *ctx, uint32_t e) = nullptr;
}

namespace {

constexpr uint32_t kEvcbArrayPtr = 0xA0000120u;
constexpr uint32_t kEvcbArraySize = 0xA0000124u;
constexpr uint32_t kCurrentTcbPtr = 0xA0000108u;
constexpr uint32_t kEvcbBytes = 28u;
constexpr uint32_t kEvcbMaxBytes = 0x1C000u; // beyond this the array is not plausible

// EvCB fields and states.
constexpr uint32_t kEvClass = 0x00u, kEvStatus = 0x04u, kEvSpec = 0x08u, kEvMode = 0x0Cu, kEvHandler = 0x10u;
constexpr uint32_t kEvFree = 0, kEvDisabled = 0x1000u, kEvEnabled = 0x2000u, kEvDelivered = 0x4000u;
constexpr uint32_t kModeCall = 0x1000u, kModeMark = 0x2000u;

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
uint8_t s_shell_skipped = 0;

HleCallRecord s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq = 0;

struct CallArgs {
    uint32_t a0, a1, a2, a3, ra;
};

CallArgs args_of(const CPUState *ctx)
{
    return {ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[31]};
}

uint32_t current_tcb(CPUState *ctx)
{
    const uint32_t p = ctx->read_word(kCurrentTcbPtr);
    if (p == 0 || (p & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return ctx->read_word((p & 0x1FFFFFFFu) | 0xA0000000u);
}

void hle_record(uint32_t vector, uint32_t function, CPUState *ctx, const CallArgs &a, uint32_t result,
                uint8_t outcome)
{
    const uint64_t now = psx_get_cycle_count();
    const uint32_t tcb = current_tcb(ctx);
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t look = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t i = 1; i <= look; i++) {
        HleCallRecord &r = s_ring[(s_ring_seq - i) & (PSX_HLE_RING_SIZE - 1)];
        if (r.vector == vector && r.function == function && r.outcome == outcome && r.a0 == a.a0 &&
            r.a1 == a.a1 && r.a2 == a.a2 && r.a3 == a.a3 && r.ra == a.ra && r.result == result && r.tcb == tcb &&
            r.in_exception == in_exc) {
            r.repeat++;
            r.last_cycle = now;
            return;
        }
    }
    HleCallRecord &r = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
    r = HleCallRecord{s_ring_seq, now, now, vector, function, a.a0, a.a1, a.a2, a.a3, a.ra, result, 1, tcb,
                      outcome, in_exc};
    s_ring_seq++;
}

// Runs an event's handler as a guest call that returns to the image's delivery anchor.
void call_event_handler(CPUState *ctx, uint32_t handler)
{
    const uint32_t anchor = psx_bios_image.deliver_event_anchor;
    if (!anchor) return;
    const uint32_t saved_ra = ctx->gpr[31];
    const int32_t saved_phase = g_exec_phase;
    ctx->gpr[31] = anchor;
    g_exec_phase = 3;
    psx_dispatch_call(ctx, handler, anchor);
    g_exec_phase = saved_phase;
    ctx->gpr[31] = saved_ra;
}

// Answers B0 function f on the n blocks at base. Returns 0 when the call must fall back.
int answer_event_call(CPUState *ctx, uint32_t f, uint32_t base, uint32_t n, const CallArgs &a)
{
    auto block = [base](uint32_t i) { return base + kEvcbBytes * i; };
    const uint32_t event = a.a0 & 0xFFFFu;
    uint32_t v0 = 1;
    uint32_t cycles = 40;
    if (f == 0x07 || f == 0x08) {
        // DeliverEvent and OpenEvent scan the array themselves.
    } else if (event >= n) {
        return 0; // a handle naming no block: the translated BIOS decides
    }
    switch (f) {
    case 0x07: // DeliverEvent (class, spec)
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t b = block(i);
            if (ctx->read_word(b + kEvStatus) != kEvEnabled || ctx->read_word(b + kEvClass) != a.a0 ||
                ctx->read_word(b + kEvSpec) != a.a1)
                continue;
            const uint32_t mode = ctx->read_word(b + kEvMode);
            if (mode == kModeMark) {
                ctx->write_word(b + kEvStatus, kEvDelivered);
            } else if (mode == kModeCall) {
                const uint32_t handler = ctx->read_word(b + kEvHandler);
                if (handler) call_event_handler(ctx, handler);
            }
        }
        v0 = 0;
        cycles = 36 + 12 * n;
        break;
    case 0x08: { // OpenEvent (class, spec, mode, handler)
        uint32_t i = 0;
        while (i < n && ctx->read_word(block(i) + kEvStatus) != kEvFree) i++;
        if (i < n) {
            const uint32_t b = block(i);
            ctx->write_word(b + kEvClass, a.a0);
            ctx->write_word(b + kEvSpec, a.a1);
            ctx->write_word(b + kEvMode, a.a2);
            ctx->write_word(b + kEvHandler, a.a3);
            ctx->write_word(b + kEvStatus, kEvDisabled);
            v0 = 0xF1000000u | i;
            cycles = 40 + 6 * (i + 1);
        } else {
            v0 = 0xFFFFFFFFu;
            cycles = 40 + 6 * n;
        }
        break;
    }
    case 0x09: // CloseEvent (event)
        ctx->write_word(block(event) + kEvStatus, kEvFree);
        cycles = 36;
        break;
    case 0x0B: { // TestEvent (event)
        const uint32_t b = block(event);
        v0 = ctx->read_word(b + kEvStatus) == kEvDelivered;
        if (v0) ctx->write_word(b + kEvStatus, kEvEnabled);
        break;
    }
    case 0x0C: // EnableEvent (event)
    case 0x0D: { // DisableEvent (event)
        const uint32_t b = block(event);
        if (ctx->read_word(b + kEvStatus) != 0) ctx->write_word(b + kEvStatus, f == 0x0C ? kEvEnabled : kEvDisabled);
        break;
    }
    default:
        return 0;
    }
    ctx->gpr[2] = v0;
    psx_cpu_charge(cycles);
    hle_record(0xB0, f, ctx, a, v0, PSX_HLE_ANSWERED);
    return 1;
}

} // namespace

extern "C" void psx_bios_hle_plan(BiosHlePlan *plan, const BiosHleRequest *req)
{
    *plan = BiosHlePlan{};
    bool skip_wanted = req->boot_skip_requested != 0;
    if (req->hle_requested) {
        if (req->deliver_anchor_present)
            plan->call_hle_on = 1;
        else
            plan->call_hle_unavailable = 1;
        if (!req->keep_intro) skip_wanted = true;
    }
    if (!skip_wanted || !req->hle_allowed) return;
    if (req->shell_anchor_present)
        plan->boot_skip_on = 1;
    else
        plan->boot_skip_unavailable = 1;
}

extern "C" void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_anchor != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_anchor != 0;
    s_shell_skipped = 0;
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
}

extern "C" int psx_bios_hle_enabled(void) { return s_call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }

extern "C" int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !g_psx_game_started; }

extern "C" const char *psx_bios_hle_backend_name(void)
{
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

extern "C" int bios_hle_dispatch(CPUState *ctx, uint32_t e)
{
    const CallArgs a = args_of(ctx);
    const uint32_t f = ctx->gpr[9];
    if (e == 0xA0u || e == 0xC0u) {
        hle_record(e, f, ctx, a, 0, PSX_HLE_PASSED);
        return 0;
    }
    if (e == 0xB0u) {
        if (s_call_hle_on && f >= 0x07 && f <= 0x0D && f != 0x0A) {
            const uint32_t base = ctx->read_word(kEvcbArrayPtr);
            const uint32_t size = ctx->read_word(kEvcbArraySize);
            if (base != 0 && size - kEvcbBytes < kEvcbMaxBytes && answer_event_call(ctx, f, base, size / kEvcbBytes, a))
                return 1;
        }
        hle_record(0xB0u, f, ctx, a, 0, PSX_HLE_PASSED);
        return 0;
    }
    const uint32_t anchor = psx_bios_image.shell_entry_anchor;
    if (anchor != 0 && e == anchor && s_boot_skip_on && !s_shell_skipped && !g_psx_game_started) {
        s_shell_skipped = 1;
        ctx->gpr[2] = 0;
        hle_record(anchor, 0, ctx, a, 0, PSX_HLE_SHELL_SKIPPED);
        return 1;
    }
    return 0;
}

extern "C" uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

extern "C" int psx_hle_ring_entry(uint64_t seq, HleCallRecord *out)
{
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return 0;
    if (out) *out = s_ring[seq & (PSX_HLE_RING_SIZE - 1)];
    return 1;
}
