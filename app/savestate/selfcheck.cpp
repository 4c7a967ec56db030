// The determinism self-check (see selfcheck.h).
//
// Phases: 0 off; 1 idle, waiting for the next window; 2 armed, waiting for a block boundary to
// snapshot at; 3 recording; 4 armed, waiting to load the snapshot; 5 replaying. A window costs
// span recorded frames plus (prime + 3) x span re-run frames; interval frames pass between
// windows. Every failure aborts the window with one line and returns to idle: the self-check never
// stops the guest, and the player's own save-state requests take precedence over it.
//
// Snapshots use the raw image writer with the VRAM mirror (no compression); digest rows are taken
// once per recorded or re-run frame. Loads resume the guest through the scheduler's restart,
// abandoning the current call chain.

#include "app/savestate/selfcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/savestate/boot_state.h"
#include "app/frontend/frontend_api.h"
#include "app/netplay/netplay.h"
#include "app/savestate/savestate.h"
#include "app/savestate/state_digest.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/cycle_scale.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "devices/cd_audio.h"
#include "core/interrupts.h"
#include "devices/pad_input.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"
#include "overlay/lockstep.h"
#include "overlay/overlay_capture.h"
#include "overlay/shard_loader.h"

namespace {

// Checks that the emulated machine replays identically from a snapshot. psx_selfcheck_poll takes
// the snapshot at a block boundary, and psx_selfcheck_finish_frame then records input and state
// digests for a span of frames, reloads the snapshot and drives the re-runs. After optional
// priming runs there are three counted passes: the first is compared with the recording, the
// second with the first, and the third with the second, which alone decides pass or fail. A
// successful load leaves through the scheduler and never returns, so everything that must survive
// it lives in the variables below.
constexpr uint32_t kMaxSpan = 120;
// Frames an armed snapshot or load may wait before the window is given up. The deadline test is
// "greater than", so the eleventh frame end cancels.
constexpr uint32_t kArmFrames = 10;

// The numeric order is part of the design: the query functions and psx_selfcheck_mash_override
// compare with >= and >, so a new phase must go where those ranges still hold.
enum Phase { kOff = 0, kIdle = 1, kArmSnap = 2, kRecording = 3, kArmLoad = 4, kReplaying = 5 };

// One frame's input and state digests. A digest added here must also be filled in
// sc_capture_digests and listed in sc_diff_parts, or it is never compared; the size check below
// draws attention to such a change.
struct SelfcheckRow {
    PsxNetPad pads[8];
    CoreDigestParts core;
    uint32_t av, aux, cd, spad, dma;
    SioDigestParts sio;
};
static_assert(sizeof(SelfcheckRow) == 132, "a digest row is 132 bytes");

// The twelve buttons the input generator chooses from; Start (0x08) is added separately.
constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// Settings.
uint32_t s_interval = 600, s_span = 32, s_prime = 1, s_mash_rate = 75, s_mash_seed = 12648430;
bool s_fault = false, s_mash = false;

int s_phase = kOff;
// s_boundary counts finished frames, re-run ones included, and a load does not rewind it. That
// keeps s_arm_deadline and s_next_window, which are absolute values of this counter, meaningful
// across loads.
uint32_t s_boundary = 0, s_next_window = 900, s_window_no = 0, s_arm_deadline = 0;
CPUState *s_cpu = nullptr;
uint32_t s_bios_checksum = 0, s_entry_pc = 0;
// The snapshot image, owned here and released with free through drop_snapshot. One image serves
// every load of a window, so it is kept until the report or a cancel.
uint8_t *s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;
// Input seen since the last frame end; slots that delivered nothing keep valid = 0.
PsxNetPad s_staged[8];
// The pad ports' host input is not part of a machine state image: the latest sample of each slot
// is kept, the snapshot takes the ones current at its block boundary, and every load puts them
// back, or the first re-run frame would read the input of the recording's last frame.
PsxNetPad s_last_pads[8];
PsxNetPad s_snap_pads[8];
// s_rec holds the recording. s_r1 holds the re-run to compare against: pass 1 fills it and pass 2
// overwrites it frame by frame, so pass 3 is measured against pass 2.
SelfcheckRow s_rec[kMaxSpan], s_r1[kMaxSpan];
// Raw registers, cycle counts and PCs beside the digests, since a digest tells only that a part
// differs and not how. The PC needs its own copy because sc_capture_digests blanks it.
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];
// s_pass is 0 until the first counted load and then 1 to 3; sc_do_load raises it. Priming runs
// leave it at 0 and are counted by s_prime_left.
uint32_t s_pass = 0, s_prime_left = 0, s_replay_idx = 0;
bool s_warming = false, s_load_after_present = false;
uint32_t s_drift = 0, s_drift_first_idx = 0, s_cold_mismatches = 0, s_cold_first_idx = 0, s_mismatches = 0,
         s_first_bad_idx = 0;
char s_drift_parts[132] = {0};
uint32_t s_windows_pass = 0, s_windows_fail = 0, s_aborted = 0;
SelfcheckTotals s_last{};

// Post-load reference of replay 1.
SelfcheckRow s_post_load_r1;
bool s_post_load_valid = false;
uint32_t s_post_load_gpr[32], s_post_load_pc = 0;
uint64_t s_post_load_cyc = 0, s_post_load_host_f = 0;

// Input generator.
uint32_t s_mash_rng = 1;
uint16_t s_mash_word = 0xFFFF;
// Further frames the current word stays in force, not counting the one in which it was chosen.
uint32_t s_mash_hold_left = 0;
int64_t s_mash_latched_boundary = -1;
uint32_t s_mash_edges = 0;

// ---- Settings -------------------------------------------------------------------------------------

// An unsigned decimal setting; unset or empty gives the default, text that is no number reads 0.
uint32_t env_number(const char *name, uint32_t fallback)
{
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    const unsigned long long n = std::strtoull(v, nullptr, 10);
    // Values too large for 32 bits become the maximum instead of wrapping, and read_settings then
    // applies its own upper limits.
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

// Brings each number into the range the rest of the code assumes. The span limit matters for
// memory: s_rec and s_r1 have kMaxSpan entries and are indexed up to span - 1.
void read_settings()
{
    s_interval = env_number("PSX_RB_SELFCHECK_INTERVAL", 600);
    if (s_interval < 121) s_interval = 120;
    if (s_interval > 1000000) s_interval = 1000000;
    s_span = env_number("PSX_RB_SELFCHECK_SPAN", 32);
    if (s_span < 5) s_span = 4;
    if (s_span > kMaxSpan) s_span = kMaxSpan;
    s_fault = env_number("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = env_number("PSX_RB_SELFCHECK_PRIME", 1);
    if (s_prime > 4) s_prime = 4;
    s_mash = env_number("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = env_number("PSX_RB_SELFCHECK_MASH_RATE", 75);
    if (s_mash_rate == 0) s_mash_rate = 1;
    if (s_mash_rate > 100) s_mash_rate = 100;
    s_mash_seed = env_number("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    // Zero is the one state xorshift cannot leave by itself.
    if (s_mash_seed == 0) s_mash_seed = 1;
}

// ---- Window steps -----------------------------------------------------------------------------------

void drop_snapshot()
{
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Queues the next load. The guest keeps running until psx_selfcheck_flush_load performs it; while
// s_load_after_present is set, psx_selfcheck_poll leaves the load alone. Frames finished in
// between are not recorded or compared.
void arm_reload()
{
    s_phase = kArmLoad;
    s_load_after_present = true;
    s_arm_deadline = s_boundary + kArmFrames;
}

// The common way out when a window cannot finish. It does not put the machine back: a window
// cancelled during a re-run carries on from where the re-run stood. The load freeze switched on
// when the window opened must be lifted here too.
void sc_cancel(const char *reason)
{
    std::fprintf(stderr, "vandoriel: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    ++s_aborted;
    drop_snapshot();
    overlay_loader_set_load_freeze(0);
    s_load_after_present = false;
    s_warming = false;
    s_phase = kIdle;
    // The interval counts from the end of the window, not from its start, so long windows do not
    // eat into the gap.
    s_next_window = s_boundary + s_interval;
}

void sc_capture_digests(SelfcheckRow *row)
{
    // Works on a copy because the live CPU state must keep its PC.
    CPUState copy = *s_cpu;
    copy.pc = 0; // a different resume address alone is no difference
    netplay_core_digest_parts(&copy, &row->core);
    row->av = netplay_av_digest();
    row->aux = netplay_aux_digest();
    row->cd = netplay_cdrom_digest();
    row->spad = netplay_spad_digest();
    row->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&row->sio);
}

void sc_apply_rows(const PsxNetPad pads[8])
{
    for (int slot = 0; slot < 8; ++slot) {
        // A slot without a sample is passed over, so its port keeps the input it already has.
        if (!pads[slot].valid) continue;
        PsxNetPad pad = pads[slot];
        if (pad.type > 3) pad.type = 0;
        psx_pad_apply_to_sio(slot, &pad);
    }
}

// Returns how many parts differ and writes their names, separated by commas, such as "ram,cd".
// Pads are left out: the re-run rows carry copies of the recorded ones. text may be null when only
// the count is wanted.
uint32_t sc_diff_parts(const SelfcheckRow &a, const SelfcheckRow &b, char *text, size_t size)
{
    struct Part {
        const char *name;
        uint32_t x, y;
    } parts[] = {{"cpu", a.core.cpu, b.core.cpu},   {"clk", a.core.clk, b.core.clk},
                 {"tim", a.core.tim, b.core.tim},   {"ram", a.core.ram, b.core.ram},
                 {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
                 {"aux", a.aux, b.aux},             {"cd", a.cd, b.cd},
                 {"spad", a.spad, b.spad},          {"dma", a.dma, b.dma},
                 {"sioR", a.sio.sioR, b.sio.sioR},  {"sioP", a.sio.sioP, b.sio.sioP},
                 {"sioM", a.sio.sioM, b.sio.sioM},  {"sioT", a.sio.sioT, b.sio.sioT}};
    uint32_t n = 0;
    size_t used = 0;
    if (text && size) text[0] = '\0';
    for (const Part &p : parts) {
        if (p.x == p.y) continue;
        if (text && size) {
            const int w = std::snprintf(text + used, size - used, "%s%s", n ? "," : "", p.name);
            // snprintf returns the length it wanted to write, which can exceed the space left.
            // Capping used at size - 1 keeps size - used at 1 or more for the next part.
            if (w > 0) used = std::min(size - 1, used + size_t(w));
        }
        ++n;
    }
    return n;
}

// Prints registers as stored/current. n counts all differences, but only the first 12 are listed,
// which keeps the line inside the buffer.
void sc_dump_gpr_diff(const uint32_t stored[32], const CPUState *cpu, const char *label)
{
    char text[512] = {0};
    size_t used = 0;
    int n = 0, listed = 0;
    for (int r = 0; r < 32; ++r) {
        if (stored[r] == cpu->gpr[r]) continue;
        ++n;
        if (listed >= 12) continue;
        const int w = std::snprintf(text + used, sizeof text - used, "%sr%d=%08x/%08x", listed ? " " : "", r,
                                    stored[r], cpu->gpr[r]);
        if (w > 0) used = std::min(sizeof text - 1, used + size_t(w));
        ++listed;
    }
    std::fprintf(stderr, "vandoriel: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? text : "(none)",
                 listed >= 12 ? " ..." : "");
}

void sc_report()
{
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    // Only differences between passes 2 and 3 fail a window. Drift from the recording and
    // differences between passes 1 and 2 are printed in both outcomes but do not change the
    // verdict.
    if (s_mismatches) {
        ++s_windows_fail;
        std::fprintf(stderr,
                     "vandoriel: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
                     "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx,
                     drift, s_windows_pass, s_windows_fail);
    } else {
        ++s_windows_pass;
        std::fprintf(stderr,
                     "vandoriel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail);
    }
    if (s_mash) std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fputc('\n', stderr);
    s_last.last_mismatches = s_mismatches;
    s_last.last_cold_mismatches = s_cold_mismatches;
    s_last.last_drift = s_drift;
    s_last.last_first_bad_idx = s_first_bad_idx;
    s_last.last_cold_first_idx = s_cold_first_idx;
    // Ends the freeze set when the window opened; sc_cancel and the netplay exit do the same on
    // their paths.
    overlay_loader_set_load_freeze(0);
}

void store_r1(uint32_t k, const SelfcheckRow &row, const CPUState *cpu)
{
    s_r1[k] = row;
    std::memcpy(s_r1_gpr[k], cpu->gpr, sizeof s_r1_gpr[k]);
    s_r1_cyc[k] = psx_get_cycle_count();
    s_r1_csv[k] = interrupts_get_cycles_since_vblank();
    s_r1_pc[k] = cpu->pc;
}

// Handles the end of one re-run frame: feeds the recorded input, takes digests, compares them
// according to the pass and, after the last frame of the span, queues another load or reports.
void replay_frame()
{
    const uint32_t k = s_replay_idx;
    SelfcheckRow cur{};
    if (k < s_span) {
        // Pads go in before the digests are taken, so the digests include their effect, and the
        // next frame starts with the input recorded at this point.
        sc_apply_rows(s_rec[k].pads);
        std::memcpy(cur.pads, s_rec[k].pads, sizeof cur.pads);
        sc_capture_digests(&cur);
    }
    // Priming frames get the same input as counted ones but are not compared. With a prime of 2,
    // s_prime_left goes 2, 1, 0, the snapshot being loaded again after each run, and the load
    // after the second begins pass 1.
    if (s_warming) {
        if (++s_replay_idx < s_span) return;
        if (s_prime_left) --s_prime_left;
        if (s_prime_left > 0) {
            std::fprintf(stderr, "vandoriel: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            std::fprintf(stderr, "vandoriel: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                         s_window_no);
            s_warming = false;
            s_pass = 0;
        }
        arm_reload();
        return;
    }
    if (k < s_span) {
        char parts[132];
        const CPUState *cpu = s_cpu;
        if (s_pass == 1) {
            store_r1(k, cur, cpu);
            // The increment sits behind &&, so s_drift counts differing frames only, and the first
            // of them fixes the index and the part names for the report.
            if (sc_diff_parts(s_rec[k], cur, parts, sizeof parts) && s_drift++ == 0) {
                s_drift_first_idx = k;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
        } else if (s_pass == 2) {
            if (sc_diff_parts(s_r1[k], cur, parts, sizeof parts) && s_cold_mismatches++ == 0) {
                s_cold_first_idx = k;
                std::fprintf(stderr, "vandoriel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                             s_window_no, k, parts, s_r1_pc[k], cpu->pc);
                char label[48];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, k);
                sc_dump_gpr_diff(s_r1_gpr[k], cpu, label);
                interrupts_log_last_vblank_irqctx(label);
            }
            // Must follow the comparison and the dump above, which still need pass 1's values in
            // the same entry.
            store_r1(k, cur, cpu);
        } else {
            // Pass 3, the deciding one. Each differing frame gets its own line; registers and
            // interrupt context are dumped only for the first, since later frames usually inherit
            // its difference.
            if (sc_diff_parts(s_r1[k], cur, parts, sizeof parts)) {
                const SelfcheckRow &r = s_r1[k];
                const uint64_t cyc = psx_get_cycle_count();
                std::fprintf(stderr,
                             "vandoriel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                             "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                             "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                             s_window_no, k, parts, r.core.core, cur.core.core, r.core.ram, cur.core.ram, r.core.cpu,
                             cur.core.cpu, r.core.clk, cur.core.clk, r.av, cur.av, r.cd, cur.cd, r.sio.sioT,
                             cur.sio.sioT, static_cast<unsigned long long>(s_r1_cyc[k]),
                             static_cast<unsigned long long>(cyc), static_cast<long long>(cyc - s_r1_cyc[k]),
                             s_r1_csv[k], interrupts_get_cycles_since_vblank(),
                             static_cast<unsigned long long>(s_frame_count), s_r1_pc[k], cpu->pc);
                if (s_mismatches++ == 0) {
                    s_first_bad_idx = k;
                    char label[48];
                    std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, k);
                    sc_dump_gpr_diff(s_r1_gpr[k], cpu, label);
                    interrupts_log_last_vblank_irqctx(label);
                }
            }
        }
    }
    if (++s_replay_idx < s_span) return;
    if (s_pass == 1 && s_fault) {
        const uint32_t idx = s_span / 2;
        s_r1[idx].core.ram ^= 1u;
        std::fprintf(stderr, "vandoriel: selfcheck win#%u fault injected idx=%u\n", s_window_no, idx);
    }
    // Passes 1 and 2 go back to the snapshot; pass 3 falls through to the report.
    if (s_pass < 3) {
        arm_reload();
        return;
    }
    sc_report();
    drop_snapshot();
    s_load_after_present = false;
    s_phase = kIdle;
    s_next_window = s_boundary + s_interval;
}

// Runs at the first counted load, so priming runs cannot disturb the numbers of a window.
void reset_window_counters()
{
    s_drift = s_drift_first_idx = s_cold_mismatches = s_cold_first_idx = s_mismatches = s_first_bad_idx = 0;
    s_drift_parts[0] = '\0';
    s_post_load_valid = false;
}

[[noreturn]] void resume(CPUState *cpu) { psx_scheduler_resume_at(cpu->pc); }

// Puts the snapshot back and restarts the guest. It returns only when it has cancelled the window;
// on success the last step is resume, so nothing after a call to it may be relied on to run. via
// merely names the caller in the log.
void sc_do_load(CPUState *cpu, const char *via)
{
    if (!cpu) {
        sc_cancel("load with null cpu");
        return;
    }
    if (!s_blob) {
        sc_cancel("no snap blob");
        return;
    }
    s_load_after_present = false;
    KernelBlessStats kb{};
    psx_kernel_bless_stats(&kb);
    std::fprintf(stderr,
                 "vandoriel: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : int(s_pass + 1), via, g_dirty_safe_resume_pc,
                 psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
                 static_cast<unsigned long long>(psx_last_irq_check_cycle()),
                 static_cast<unsigned long long>(psx_interrupt_total_checks()), psx_interrupt_fast_maintenance(),
                 g_dirty_ram_code_gen, static_cast<unsigned long long>(g_guest_store_count),
                 static_cast<unsigned long long>(g_irqctx_seq), int(g_ls_suppress_record), g_ls_mode,
                 g_idle_skip_enabled, overlay_capture_count(), dirty_ram_text_diverged_pages(),
                 static_cast<unsigned long long>(kb.blessed), static_cast<unsigned long long>(kb.mismatched));

    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        sc_cancel("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Set after the resync calls so that the snapshot's value is the one that stands. The frame
    // counter is put back as well, so each re-run starts from the same host frame number.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    sc_apply_rows(s_snap_pads);
    psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    s_cpu = cpu;

    // resume does not return, so the counted-pass code below is not reached while priming.
    if (s_warming) {
        s_phase = kReplaying;
        std::fprintf(stderr, "vandoriel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     cpu->pc, s_span, via);
        resume(cpu);
    }
    // s_pass still holds the number of finished passes here; zero means this load starts the first
    // counted one.
    if (s_pass == 0) reset_window_counters();
    ++s_pass;
    s_phase = kReplaying;
    SelfcheckRow row{};
    sc_capture_digests(&row);
    const uint64_t cyc = psx_get_cycle_count();
    // Digests taken straight after a load show whether the restore itself repeats, before any
    // frame has run. Pass 1 sets the reference; passes 2 and 3 are checked against it, which
    // separates an uneven restore from uneven execution.
    if (s_pass == 1) {
        s_post_load_r1 = row;
        s_post_load_valid = true;
        std::memcpy(s_post_load_gpr, cpu->gpr, sizeof s_post_load_gpr);
        s_post_load_pc = cpu->pc;
        s_post_load_cyc = cyc;
        s_post_load_host_f = s_frame_count;
        std::fprintf(stderr,
                     "vandoriel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, cpu->pc, s_span, row.core.core, row.core.ram, row.core.cpu, row.core.clk,
                     static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_frame_count),
                     overlay_capture_count(), overlay_loader_load_frozen());
    } else if (s_post_load_valid) {
        char parts[132];
        const uint32_t n = sc_diff_parts(s_post_load_r1, row, parts, sizeof parts);
        const SelfcheckRow &ref = s_post_load_r1;
        std::fprintf(stderr,
                     "vandoriel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                     "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d "
                     "freeze=%d\n",
                     s_window_no, int(s_pass), cpu->pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-",
                     ref.core.core, row.core.core, ref.core.ram, row.core.ram, ref.core.cpu, row.core.cpu,
                     ref.core.clk, row.core.clk, static_cast<unsigned long long>(s_post_load_cyc),
                     static_cast<unsigned long long>(cyc), static_cast<unsigned long long>(s_post_load_host_f),
                     static_cast<unsigned long long>(s_frame_count), overlay_capture_count(),
                     overlay_loader_load_frozen());
        char label[48];
        if (n) {
            std::snprintf(label, sizeof label, "win#%u post_load", s_window_no);
            sc_dump_gpr_diff(s_post_load_gpr, cpu, label);
        } else if (std::memcmp(s_post_load_gpr, cpu->gpr, sizeof s_post_load_gpr) != 0) {
            std::snprintf(label, sizeof label, "win#%u post_load_gpr", s_window_no);
            sc_dump_gpr_diff(s_post_load_gpr, cpu, label);
        }
        if (cpu->pc != s_post_load_pc)
            std::fprintf(stderr, "vandoriel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no,
                         s_post_load_pc, cpu->pc);
    }
    resume(cpu);
}

// A resume address a snapshot may carry: one translated code or the interpreter can continue at,
// inside the BIOS ROM or in main RAM above the kernel's first page.
bool snapshot_pc_ok(uint32_t pc)
{
    // Besides null, misaligned and untranslatable addresses, this refuses the MIPS exception
    // vectors: a snapshot resumed there would enter a handler without the exception that belongs
    // to it.
    if (pc == 0 || (pc & 3u) || !psx_is_dispatchable(pc) || pc == 0xBFC00180u || pc == 0x80000000u ||
        pc == 0x80000080u)
        return false;
    if (pc >= 0xBFC00000u && pc - 0xBFC00000u < 0x100000u) return true;
    // Drops the segment bits, so cached and uncached views of RAM are judged alike: 0x80010000
    // becomes 0x00010000 and passes, 0xA0000500 becomes 0x00000500 and is refused.
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

// The generator's xorshift step; 0 would stay 0 for ever, so it becomes a fixed pattern.
uint32_t xorshift(uint32_t v)
{
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v ? v : 0xA5A5A5A5u;
}

} // namespace

// Takes a frame count as s_boundary counts it, not a delay from now. It has to be called after
// psx_selfcheck_init, which sets the value to 900 when it switches the self-check on.
void psx_selfcheck_set_first_window(uint32_t frames) { s_next_window = frames; }

extern "C" {

void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc)
{
    const char *on = std::getenv("PSX_RB_SELFCHECK");
    // Any text that does not begin with '0' switches the self-check on; unset and empty leave it
    // off.
    if (!on || !*on || on[0] == '0') return;
    // Each load restarts the guest through this scheduler, so without it no re-run could begin.
    if (!psx_hle_scheduler_enabled()) {
        std::fputs("vandoriel: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n", stderr);
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    read_settings();
    s_mash_rng = s_mash_seed;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    // Lies outside the 32-bit range of s_boundary, so the first call cannot mistake itself for a
    // repeat.
    s_mash_latched_boundary = -1;
    s_mash_edges = 0;
    // Asked while the self-check is still off (idle skipping answers off once it is on).
    const bool idle_skip = g_idle_skip_enabled == 1 || psx_idle_skip_is_enabled();
    s_phase = kIdle;
    s_next_window = 900;
    // Repeated snapshots copy only the VRAM rows written since the last one.
    gpu_vram_dirty_set_tracking(1);
    if (idle_skip) {
        g_idle_skip_enabled = 0;
        std::fputs("vandoriel: selfcheck \xE2\x80\x94 idle_skip forced off\n", stderr);
    }
    std::fprintf(stderr,
                 "vandoriel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_interval, s_span, s_fault ? 1 : 0, s_prime, s_mash ? 1 : 0, s_mash_rate, s_mash_seed);
}

int psx_selfcheck_enabled(void) { return s_phase != kOff; }
int psx_selfcheck_resim_active(void) { return s_phase >= kRecording; }
int psx_selfcheck_input_locked(void) { return s_phase >= kRecording; }
int psx_selfcheck_replay_input(void) { return s_phase >= kArmLoad; }
int psx_selfcheck_defer_present(void) { return s_phase >= kArmSnap; }

// Called with each pad sample; within a frame the last sample of a slot wins. s_last_pads is kept
// in every active phase, because the snapshot needs the newest input even from slots not sampled
// in the current frame.
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, uint8_t type)
{
    if (s_phase == kOff || slot < 0 || slot > 7) return;
    const PsxNetPad p{buttons, {lx, ly, rx, ry}, type, 1};
    s_last_pads[slot] = p;
    // Staging begins while the snapshot is still only armed: input sampled early in the frame in
    // which the snapshot is taken belongs to the first recorded frame.
    if (s_phase == kArmSnap || s_phase == kRecording) s_staged[slot] = p;
}

// Supplies generated buttons while idle, arming and recording. Re-runs are excluded because they
// take their input from the recording. Returns 0 and leaves *word alone when it has nothing to
// supply.
int psx_selfcheck_mash_override(uint16_t *word)
{
    if (!s_mash || s_phase < kIdle || s_phase > kRecording || !word) return 0;
    // Several reads within one frame must see the same buttons, and the generator must advance
    // once per frame however often it is asked.
    if (int64_t(s_boundary) == s_mash_latched_boundary) {
        *word = s_mash_word;
        return 1;
    }
    s_mash_latched_boundary = int64_t(s_boundary);
    uint16_t next = s_mash_word;
    if (s_mash_hold_left > 0) {
        --s_mash_hold_left;
    } else {
        const uint32_t a = xorshift(s_mash_rng);
        if (a % 100 < s_mash_rate) {
            const uint32_t b = xorshift(a);
            // One to three picks in total. Picks may repeat, so fewer different buttons can
            // result.
            const uint32_t extra = b % 3;
            uint32_t v = xorshift(b);
            uint16_t buttons = sc_mash_bits[v % 12];
            for (uint32_t i = 0; i < extra; ++i) {
                v = xorshift(v);
                buttons = uint16_t(buttons | sc_mash_bits[v % 12]);
            }
            const uint32_t d = xorshift(v);
            if (d % 100 < 8) buttons = uint16_t(buttons | 0x0008);
            // The pad word is active low: a pressed button is a 0 bit, and 0xFFFF means nothing is
            // pressed. Choosing 0x0010 alone gives 0xFFEF.
            next = uint16_t(~buttons);
            const uint32_t e = xorshift(d);
            s_mash_rng = e;
            // One to three further frames, so a press lasts two to four frames. A release below
            // adds none to two and lasts one to three.
            s_mash_hold_left = e % 3 + 1;
        } else {
            const uint32_t b = xorshift(a);
            s_mash_rng = b;
            next = 0xFFFF;
            s_mash_hold_left = b % 3;
        }
    }
    if (next != s_mash_word) ++s_mash_edges;
    s_mash_word = next;
    *word = next;
    return 1;
}

// The per-frame driver of the phases. Its counter moves in every active phase, so timeouts also
// run while the guest is being re-run.
void psx_selfcheck_finish_frame(int suppress_start)
{
    if (s_phase == kOff) return;
    // Netplay ends the self-check altogether rather than just this window; only another
    // psx_selfcheck_init starts it again.
    if (psx_netplay_active()) {
        std::fputs("vandoriel: selfcheck off (netplay active)\n", stderr);
        drop_snapshot();
        overlay_loader_set_load_freeze(0);
        s_phase = kOff;
        return;
    }
    if (s_phase == kReplaying) psx_scheduler_top_level_resume_clear();
    ++s_boundary;
    switch (s_phase) {
    case kIdle:
        // If a condition fails, the window is not skipped: s_next_window stays in the past, so the
        // test repeats at each frame end until all of them hold.
        if (!suppress_start && s_boundary >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            std::memset(s_staged, 0, sizeof s_staged);
            overlay_loader_set_load_freeze(1);
            s_phase = kArmSnap;
            s_arm_deadline = s_boundary + kArmFrames;
        }
        break;
    case kArmSnap:
        // Discards the input of frames that ended before the snapshot, leaving only samples of the
        // frame in which it is finally taken.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge save opportunity");
        break;
    case kRecording: {
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            break;
        }
        // A snapshot taken with s_boundary at 1000 has its first frame end at 1001, giving k = 0.
        // With a span of 32 the last row is k = 31 at 1032, where the test below ends the
        // recording.
        const uint32_t k = s_boundary - s_snap_boundary - 1;
        if (k < s_span) {
            std::memcpy(s_rec[k].pads, s_staged, sizeof s_staged);
            sc_capture_digests(&s_rec[k]);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary - s_snap_boundary >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            // With a prime of 0 the first load already starts pass 1.
            s_warming = s_prime > 0;
            arm_reload();
        }
        break;
    }
    case kArmLoad:
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge load opportunity");
        break;
    case kReplaying:
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            break;
        }
        replay_frame();
        break;
    default: break;
    }
}

// Called at block boundaries, where the guest can be cut. In the arming phase it takes the
// snapshot and starts the recording; the guest itself carries on undisturbed.
void psx_selfcheck_poll(CPUState *cpu, uint32_t block_pc)
{
    if (!cpu || psx_netplay_active()) return;
    if (s_phase == kArmLoad) {
        if (!s_load_after_present) sc_do_load(cpu, "poll");
        return;
    }
    if (s_phase != kArmSnap) return;
    // Tried in order of preference; the first address that snapshot_pc_ok accepts is used. gpr[31]
    // is the MIPS return address register.
    const uint32_t candidates[5] = {block_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                    cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : candidates)
        if (snapshot_pc_ok(c)) {
            pc = c;
            break;
        }
    if (!pc) return; // try again at the next boundary
    // The chosen PC goes into a copy, so the running guest's own PC is untouched.
    CPUState copy = *cpu;
    copy.pc = pc;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &s_blob, &s_blob_len)) {
        // Cleared before cancelling so that drop_snapshot does not free whatever the failed call
        // may have left in the pointer.
        s_blob = nullptr;
        sc_cancel("snap save failed");
        return;
    }
    s_cpu = cpu;
    // Input, the vertical blank cycle count and the host frame number are stored beside the image
    // because sc_do_load puts them back by hand.
    std::memcpy(s_snap_pads, s_last_pads, sizeof s_snap_pads);
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = kRecording;
    std::fprintf(stderr, "vandoriel: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_snap_boundary, pc, s_blob_len, s_span, s_snap_csv,
                 static_cast<unsigned long long>(s_snap_host_frame), pc != block_pc ? " (picked)" : "");
}

// Performs a load queued by arm_reload. When the load succeeds, control does not come back to the
// caller.
void psx_selfcheck_flush_load(void)
{
    if (s_phase == kArmLoad && s_load_after_present && !psx_netplay_active()) sc_do_load(s_cpu, "present");
}

// Running totals together with the figures of the last reported window. A cancelled window raises
// aborted but leaves those last figures as they were.
void psx_selfcheck_get_totals(SelfcheckTotals *out)
{
    if (!out) return;
    *out = s_last;
    out->windows_pass = s_windows_pass;
    out->windows_fail = s_windows_fail;
    out->aborted = s_aborted;
}

} // extern "C"

namespace {
// The guest clock and the interrupt check reach the self-check through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    g_psx_host_hooks.selfcheck_enabled = psx_selfcheck_enabled;
    g_psx_host_hooks.selfcheck_poll = psx_selfcheck_poll;
    g_psx_host_hooks.selfcheck_resimulating = psx_selfcheck_resim_active;
    return true;
}();
} // namespace
