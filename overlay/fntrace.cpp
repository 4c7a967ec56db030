// The function-entry hub and the game-started mark (see overlay/fntrace.h).
//
// Calls into: the mod runtime's dispatch hook, the text translation, the parity trace, the call
// bail ledger, code coherence (text image registered, baseline clear), the memory bus (boot
// scratch), the CD-ROM controller and the boot-state capture, once, when the game starts.
// The rings are fixed arrays indexed by a masked sequence number; the function-entry ring is large
// (4 Mi records) and allocated only when something is first recorded into it.

#include "overlay/fntrace.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "content/text_xlate.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/env.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/parity_trace.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "mods/mod_runtime.h"

extern "C" {
DispatchTailRecord g_disp_tail[FNTRACE_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
SpDomainRecord g_spdom_ring[FNTRACE_SPDOM_SIZE];
uint64_t g_spdom_seq = 0;
FnTraceRecord *g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
int g_insn_log_frozen = 0;
}

namespace {

uint32_t s_game_entry_phys = 0;
uint32_t s_spdom_prev_sp = 0;
int s_arm_record_all = 0;
uint32_t s_arm_count = 0;
uint32_t s_arm_targets[FNTRACE_MAX_ARMED];
int s_env_all = -1;
uint64_t s_last_flat = 0;

void set_game_started(CPUState *ctx)
{
    if (g_psx_game_started) return;
    g_psx_game_started = 1;
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    cdrom_notify_game_started();
    if (g_psx_host_hooks.boot_capture) g_psx_host_hooks.boot_capture(ctx);
}

uint32_t current_tcb_word(CPUState *ctx)
{
    const uint32_t tcb_ptr = ctx->read_word(0x108u);
    return tcb_ptr ? ctx->read_word(tcb_ptr) : 0u;
}

void append_fntrace(CPUState *ctx, uint32_t target)
{
    if (!g_fntrace_ring) {
        g_fntrace_ring = static_cast<FnTraceRecord *>(std::calloc(FNTRACE_RING_SIZE, sizeof(FnTraceRecord)));
        if (!g_fntrace_ring) return;
    }
    const uint32_t *r = ctx->gpr;
    g_fntrace_ring[g_fntrace_seq++ & (FNTRACE_RING_SIZE - 1u)] =
        FnTraceRecord{(uint32_t)s_frame_count, target, r[31], r[4], r[5], r[6], r[7], r[19], r[29]};
}

bool armed(uint32_t target)
{
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == target) return true;
    return false;
}

} // namespace

extern "C" void fntrace_record(CPUState *ctx, uint32_t target)
{
    uint32_t *r = ctx->gpr;
    // 1.
    mod_runtime_on_dispatch(target);
    // 2.
    g_disp_tail[g_disp_tail_seq++ & (FNTRACE_TAIL_SIZE - 1u)] =
        DispatchTailRecord{psx_get_cycle_count(), target, r[31], r[29]};
    // 3. Stack domain: a change of the stack pointer's 64 KiB region.
    const uint32_t sp = r[29];
    if ((sp ^ s_spdom_prev_sp) >= 0x10000u) {
        if (s_spdom_prev_sp != 0) {
            const uint64_t seq = g_spdom_seq++;
            g_spdom_ring[seq & (FNTRACE_SPDOM_SIZE - 1u)] = SpDomainRecord{
                seq, psx_get_cycle_count(), s_spdom_prev_sp, sp, target, r[31], current_tcb_word(ctx),
                (uint32_t)s_frame_count};
        }
        s_spdom_prev_sp = sp;
    }
    // 4, 5.
    text_xlate_on_dispatch(ctx, target);
    if (parity_trace_is_armed()) parity_trace_record(0, target, r[31], sp, target, parity_rw_cb, ctx);
    // 6. A call bail the core flattened since the last dispatch.
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, r[31]);
    }
    // 7.
    if (!g_psx_game_started && s_game_entry_phys) fntrace_maybe_mark_game_started(ctx, target);
    // 8. A dispatch into the first 64 bytes (address 0 and the like) freezes the trace.
    const int was_frozen = g_insn_log_frozen;
    if ((target & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    // 9.
    if (!was_frozen && (s_arm_record_all || psx_env_switch(&s_env_all, "PSX_FNTRACE_ALL", PSX_ENV_DEFAULT_OFF) ||
                        (s_arm_count && armed(target))))
        append_fntrace(ctx, target);
}

extern "C" void fntrace_set_game_range(uint32_t entry, uint32_t)
{
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    g_psx_game_started = 0;
}

extern "C" int fntrace_is_game_started(void) { return g_psx_game_started; }

extern "C" int fntrace_restore_game_started(int flag)
{
    g_psx_game_started = flag != 0;
    return g_psx_game_started;
}

extern "C" void fntrace_mark_game_started(CPUState *ctx) { set_game_started(ctx); }

extern "C" void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t target)
{
    if (g_psx_game_started || !s_game_entry_phys) return;
    if ((target & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(target) && psx_game_text_native_ok(target)))
        set_game_started(ctx);
}

extern "C" void fntrace_arm(uint32_t address)
{
    if (address == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
    } else if (address == 0) {
        s_arm_count = 0;
        s_arm_record_all = 0;
        std::memset(s_arm_targets, 0, sizeof s_arm_targets);
    } else if (!armed(address) && s_arm_count < FNTRACE_MAX_ARMED) {
        s_arm_targets[s_arm_count++] = address;
    }
}

extern "C" void fntrace_arm_clear(void) { fntrace_arm(0); }
extern "C" uint32_t fntrace_arm_count(void) { return s_arm_count; }
extern "C" uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm_targets[index] : 0u; }
extern "C" void fntrace_clear(void) { g_fntrace_seq = 0; }

// The list: items separated by spaces, tabs, CR, LF, commas or semicolons; "all" (any case) records
// every entry; numbers in decimal, 0x hexadecimal or 0 octal arm one address each (-1 all, 0 clear);
// anything else is skipped up to the next separator.
extern "C" void fntrace_arm_from_env(const char *variable)
{
    const char *v = variable ? std::getenv(variable) : nullptr;
    if (!v) return;
    auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; };
    const char *p = v;
    while (*p) {
        while (*p && is_sep(*p)) ++p;
        if (!*p) break;
        if (std::tolower((unsigned char)p[0]) == 'a' && std::tolower((unsigned char)p[1]) == 'l' &&
            std::tolower((unsigned char)p[2]) == 'l' && (p[3] == 0 || is_sep(p[3]))) {
            s_arm_record_all = 1;
            p += 3;
            continue;
        }
        char *end = nullptr;
        errno = 0;
        const long long n = std::strtoll(p, &end, 0);
        if (end != p && (*end == 0 || is_sep(*end))) {
            fntrace_arm((uint32_t)n);
            p = end;
        } else {
            while (*p && !is_sep(*p)) ++p;
        }
    }
}

extern "C" uint32_t parity_host_frame(void) { return (uint32_t)s_frame_count; }
extern "C" uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }

extern "C" uint32_t parity_rw_cb(void *ctx, uint32_t address)
{
    return static_cast<CPUState *>(ctx)->read_word(address);
}
