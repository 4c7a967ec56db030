// The VSync-query shortcut (see vsync_query.h).
//
// The fast path performs the query form of the function with the timing helpers translated code
// uses, in the order the recompiler emits them for that layout (instruction fetches at each
// cache line, step and load-delay accounting, charges held per block and flushed at block ends,
// an interrupt check at each block boundary), so guest time agrees with the translated function
// cycle for cycle. The two device loads are charged as I/O loads without reading the devices; the
// registers they set are restored from the stack or overwritten before the function returns.

#include "core/vsync_query.h"

#include <cstdio>

#include "core/clock.h"
#include "core/device_hooks.h"
#include "core/mips_decode.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "core/timing.h"

namespace {

struct SiteList {
    uint32_t sites[PSX_VSYNC_QUERY_MAX_SITES];
    int count = 0;
    void add(uint32_t address)
    {
        if (address == 0 || count >= PSX_VSYNC_QUERY_MAX_SITES || has(address)) return;
        sites[count++] = address;
    }
    bool has(uint32_t address) const
    {
        for (int i = 0; i < count; ++i)
            if (sites[i] == address) return true;
        return false;
    }
};
SiteList s_horizon_sites, s_extra_horizon_sites;

uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1;
// Skipping from any caller, not only the listed sites: nothing turns it on (the profile's
// event_horizon_any stays with the configuration), so it shows in the statistics as off.
constexpr int s_horizon_any = 0;
uint64_t s_calls = 0, s_handled = 0, s_fallback_mode = 0, s_fallback_diagnostic = 0, s_fallback_layout = 0,
         s_horizon_hits = 0, s_horizon_cycles = 0, s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;

constexpr uint32_t kGpuStatus = 0x1F801814u;
constexpr uint32_t kTimer1Count = 0x1F801110u;

// Register masks of the timing helpers (bit n: register n).
constexpr uint32_t kV0 = 1u << 2, kV1 = 1u << 3, kA0 = 1u << 4, kS0 = 1u << 16, kS1 = 1u << 17, kSp = 1u << 29,
                   kRa = 1u << 31;

void fetch(CPUState *ctx, uint32_t pc, uint32_t *pend)
{
    const int ic = g_psx_icache_active;
    if (ic < 0 || (ic && g_psx_icache_tv[(pc >> 2) & 1023u] != pc)) {
        if (*pend) {
            psx_cyc_charge(*pend);
            *pend = 0;
        }
        psx_icache_fetch(ctx, pc);
    }
}

// A step whose cycle the block holds in its credit (the recompiler's inline form): spends the
// current load-delay credit or charges one cycle, clears the written registers' credits, and drops
// the credit when the instruction reads the register still in flight.
struct Credit {
    uint32_t w, cr;
    void load(const CPUState *ctx)
    {
        w = ctx->absorb_which;
        cr = ctx->absorb[w];
    }
    void step(CPUState *ctx, uint32_t *pend, uint32_t writes, uint32_t reads)
    {
        if (cr)
            cr--;
        else
            ++*pend;
        for (int r = 0; r < 32; r++)
            if (writes & (1u << r)) ctx->absorb[r] = 0;
        if ((reads >> w) & 1u) cr = 0;
    }
    void store(CPUState *ctx) const { ctx->absorb[w] = uint8_t(cr); }
};

void pay_unless_ram(uint32_t a, uint32_t *pend)
{
    if (*pend && (a >= 0xC0000000u || (a & 0x1FFFFFFFu) >= 0x800000u)) {
        psx_cyc_charge(*pend);
        *pend = 0;
    }
}

uint32_t load(CPUState *ctx, uint32_t a, uint32_t rt, uint32_t mask, uint32_t *pend)
{
    pay_unless_ram(a, pend);
    return psx_inline_cyc_load_word_to(ctx, a, rt, mask, pend);
}

void store(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)
{
    pay_unless_ram(a, pend);
    g_debug_last_store_pc = pc;
    ctx->write_word(a, v);
}

void block_end(CPUState *ctx, uint32_t next, uint32_t *pend)
{
    psx_inline_charge_and_flush(*pend);
    *pend = 0;
    psx_inline_check_interrupts_at(ctx, next);
}

// The query form's body, from the entry F to the return.
void fast_path(CPUState *ctx, uint32_t F)
{
    uint32_t *R = ctx->gpr;
    g_psx_cyc_bb_defer++;
    g_psx_last_fn_entry = F;

    // F: the two pointer words and the frame.
    uint32_t pend = 0;
    fetch(ctx, F, &pend);
    pend += psx_inline_cyc_step_held(ctx, kV1);
    R[2] = load(ctx, s_cfg_gpustat_ptr, 2, kV1, &pend);
    R[3] = load(ctx, s_cfg_timer1_ptr, 3, kV1, &pend);
    pend += psx_inline_cyc_step_held(ctx, kSp);
    R[29] -= 32;
    fetch(ctx, F + 16, &pend);
    pend += psx_inline_cyc_step_settle(ctx, 1u);
    Credit c;
    c.load(ctx);
    c.step(ctx, &pend, kSp | kRa, kSp | kRa);
    store(ctx, R[29] + 24, R[31], F + 20, &pend);
    c.step(ctx, &pend, kS1 | kSp, kSp | kS1);
    store(ctx, R[29] + 20, R[17], F + 24, &pend);
    c.step(ctx, &pend, kS0 | kSp, kSp | kS0);
    store(ctx, R[29] + 16, R[16], F + 28, &pend);
    // F+32: the device loads, charged without reading the devices.
    {
        const int ic = g_psx_icache_active;
        const uint32_t pc = F + 32;
        if (ic < 0 || (ic && g_psx_icache_tv[(pc >> 2) & 1023u] != pc)) {
            if (pend) {
                psx_cyc_charge(pend);
                pend = 0;
            }
            c.store(ctx);
            psx_icache_fetch(ctx, pc);
            c.load(ctx);
        }
    }
    c.store(ctx);
    pay_unless_ram(kGpuStatus, &pend);
    psx_cyc_load_word_timing_only(ctx, kGpuStatus, 16, kV0);
    R[16] = 0;
    pay_unless_ram(kTimer1Count, &pend);
    psx_cyc_load_word_timing_only(ctx, kTimer1Count, 2, kV1);
    R[2] = 0;
    pend += psx_inline_cyc_step_held(ctx, kV1);
    R[3] = load(ctx, s_cfg_timer1_cache, 3, kV1, &pend);
    // F+48: the difference and its low half; the branch on a0 falls through to the query.
    fetch(ctx, F + 48, &pend);
    pend += psx_inline_cyc_step_held(ctx, 1u);
    pend += psx_inline_cyc_step_settle(ctx, kV0 | kV1);
    R[2] = R[2] - R[3];
    c.load(ctx);
    c.step(ctx, &pend, kA0, kA0);
    c.step(ctx, &pend, kV0 | kS1, kS1 | kV0);
    R[17] = R[2] & 0xFFFFu;
    c.store(ctx);
    block_end(ctx, F + 64, &pend);

    // F+64: the answer.
    fetch(ctx, F + 64, &pend);
    pend += psx_inline_cyc_step_held(ctx, kV0);
    R[2] = load(ctx, s_cfg_counter, 2, kV0, &pend);
    pend += psx_inline_cyc_step_held(ctx, 0);
    pend += psx_inline_cyc_step_settle(ctx, 1u);
    block_end(ctx, F + 304, &pend);

    // F+304: the saved registers back, the frame released, the return.
    fetch(ctx, F + 304, &pend);
    R[31] = load(ctx, R[29] + 24, 31, kSp, &pend);
    R[17] = load(ctx, R[29] + 20, 17, kSp, &pend);
    R[16] = load(ctx, R[29] + 16, 16, kSp, &pend);
    pend += psx_inline_cyc_step_held(ctx, kRa);
    const uint32_t ret = R[31];
    fetch(ctx, F + 320, &pend);
    pend += psx_inline_cyc_step_settle(ctx, kSp);
    R[29] += 32;
    block_end(ctx, ret, &pend);
    ctx->pc = ret;
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

int enter(CPUState *ctx, uint32_t F)
{
    s_calls++;
    if (!s_enabled || ctx->gpr[4] != 0xFFFFFFFFu) {
        s_fallback_mode++;
        return 0;
    }
    if (g_precise_mode || g_psx_precise_slice) {
        s_fallback_diagnostic++;
        return 0;
    }
    if (ctx->read_word(s_cfg_gpustat_ptr) != kGpuStatus || ctx->read_word(s_cfg_timer1_ptr) != kTimer1Count) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    const uint32_t ra = ctx->gpr[31];
    const bool site = s_horizon_sites.has(ra);
    const bool extra = !site && s_extra_horizon_sites.has(ra);
    if (s_horizon_enabled && psx_device_cdrom_load_in_progress() && (s_horizon_any || site || (extra && s_extra_horizon_enabled))) {
        uint64_t g = psx_device_cycles_to_next_event();
        if (g <= 64) {
            const uint32_t cd = psx_device_cycles_to(g_psx_device_hooks.cdrom_cycles_to_irq, 0xFFu);
            if (cd >= 65 && cd <= 0xFFFFFFFEu) g = cd;
        }
        if (g >= 65 && g <= 1200000) {
            psx_advance_cycles(uint32_t(g));
            if (extra) {
                s_extra_horizon_hits++;
                s_extra_horizon_cycles += g;
            } else {
                s_horizon_hits++;
                s_horizon_cycles += g;
            }
        }
    }
    fast_path(ctx, F);
    return 1;
}

} // namespace

extern "C" void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr)
{
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
    psx_clock_deadlines_changed(); // whether a read may leave the devices behind is asked again
}

extern "C" int psx_vsync_query_hle_try(CPUState *ctx, uint32_t address)
{
    if (s_cfg_func == 0 || address != s_cfg_func) return 0;
    return enter(ctx, address);
}

extern "C" int psx_vsync_query_hle_armed(void) { return s_cfg_func != 0; }

extern "C" int psx_vsync_query_hle_set_enabled(int on) { return s_enabled = on != 0; }
extern "C" int psx_vsync_query_hle_set_horizon_enabled(int on) { return s_horizon_enabled = on != 0; }
extern "C" int psx_vsync_query_hle_set_extra_horizon_enabled(int on) { return s_extra_horizon_enabled = on != 0; }

extern "C" void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) { s_horizon_sites.add(address); }
extern "C" void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address)
{
    s_extra_horizon_sites.add(address);
}
extern "C" int psx_vsync_query_hle_event_horizon_site_count(void) { return s_horizon_sites.count; }
extern "C" int psx_vsync_query_hle_extra_event_horizon_site_count(void) { return s_extra_horizon_sites.count; }

extern "C" int psx_vsync_query_hle_stats_json(char *buf, size_t size)
{
    if (!buf || !size) return 0;
    const int n = std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, unsigned(s_horizon_sites.count), (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, unsigned(s_extra_horizon_sites.count),
        (unsigned long long)s_extra_horizon_hits, (unsigned long long)s_extra_horizon_cycles);
    return n < 0 ? 0 : n >= int(size) ? int(size) - 1 : n;
}

extern "C" void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles)
{
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
