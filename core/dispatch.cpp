// Guest dispatch: the BIOS image dispatcher and the title image's lookups.
//
// The dispatcher takes a guest address and tries, in order: the function-entry hub (always told),
// a mod's replacement of the guest function, the BIOS call hook, the A0/B0/C0 vector stubs
// (decoded and charged here instead of being dispatched four times), title code and written RAM
// through the dirty-RAM dispatcher, the BIOS image's sorted table, the dirty-RAM dispatcher once
// more, and last psx_unknown_dispatch. On a player's own disc the title's code that the
// translation has no block for, wherever it lies, runs in the interpreter whatever it holds, so it
// stops where and as the interpreted run stops; unknown dispatch is left the BIOS's places and the
// compiled-in title. A call into the scratchpad or the I/O window runs in a dispatch loop of its
// own, as the interpreter runs it. The dispatcher keeps going until nothing is pending (pc 0) or,
// for a guest call, until control comes back to the return address on the caller's stack; a call
// that comes back elsewhere (a "bail") is unwound to the outermost level and simply continues
// there.
//
// Guest code can leave this loop by longjmp (thread switches, exception escapes, state loads),
// abandoning its frames: nothing here holds an object with a destructor, and the scheduler and the
// interrupt delivery reset the depth and the bail flag when they regain control.
//
// The windows come from the image record (translated/psx_image.h), so one loop serves any BIOS
// image. Emulation thread only.

#include "core/dispatch.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/bios_shortcuts.h"
#include "core/coherence.h"
#include "core/crash_trace.h"
#include "core/cycle_shares.h"
#include "core/digest.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mips_decode.h"
#include "core/mod_hooks.h"
#include "core/overlay_hooks.h"
#include "core/psx_inline.h"
#include "core/seed_record.h"
#include "core/timing.h"
#include "core/traps.h"
#include "core/vsync_query.h"

static_assert(sizeof(GameCodeRange) == sizeof(DirtyRamRange) &&
                  offsetof(GameCodeRange, start) == offsetof(DirtyRamRange, addr) &&
                  offsetof(GameCodeRange, length) == offsetof(DirtyRamRange, len),
              "code ranges are checked as coherence ranges");

extern "C" {
int32_t g_psx_dispatch_depth = 0;
int32_t g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
}

namespace {

const PsxTitleImageRecord *s_title = nullptr;
// The executable's title image was built for a player's own disc (scripts/build-title.sh).
bool s_players_build = false;

// The last intact-text answer of each row of the title image, with the text stamp it was made at
// (0: none yet; a stamp is kept plus one).
struct RowAnswer {
    uint64_t stamp;
    int ok;
};
std::vector<RowAnswer> s_row_answers;

constexpr uint32_t kScratchpadPage = 0x1F800000u;
constexpr uint32_t kRomBase = 0x1FC00000u;
constexpr uint32_t kKernelArea = 0x10000u; // RAM below it is the kernel's
constexpr uint32_t kRamWindow = 0x800000u; // physical RAM and its mirrors

// MIPS words of the two vector-stub shapes.
constexpr uint32_t kJrT0 = 0x01000008u;
constexpr uint32_t kLuiT0 = 0x3C08u;        // upper half of LUI t0, imm
constexpr uint32_t kAddiuT0T0 = 0x2508u;    // upper half of ADDIU t0, t0, imm
constexpr uint32_t kAddiuT0Zero = 0x2408u;  // upper half of ADDIU t0, r0, imm

bool in_scratchpad(uint32_t sp) { return (sp & 0xFFFFFC00u) == kScratchpadPage; }

// Where the title's own code may be, outside the BIOS's places (its ROM and the kernel's area):
// RAM above the kernel's area, in any mirror, and beyond RAM below the ROM, the scratchpad, the I/O
// window and the expansion areas. Word-aligned targets only: a misaligned one has its own report.
bool title_code_place(uint32_t t)
{
    if ((t & 3u) || t >= 0xC0000000u) return false;
    const uint32_t e = t & 0x1FFFFFFFu;
    return e < kRamWindow ? (e & g_psx_ram_mask) >= kKernelArea : e < kRomBase;
}

// The dirty-RAM dispatcher for t; 0 when it declined. On a player's own disc the title's code runs
// there whatever it holds: a word the interpreter cannot run stops the run there, as the same word
// does in the middle of an interpreted run. The compiled-in title's is declined there and ends in
// unknown dispatch.
int dirty_dispatch(CPUState *ctx, uint32_t t, uint32_t ret)
{
    if (psx_title_is_players_disc() && title_code_place(t)) return psx_overlay_dirty_dispatch_own_code(ctx, t, ret);
    return psx_overlay_dirty_dispatch(ctx, t, ret);
}

// Whether the JALR word w, whose delay slot holds the word slot, sent the code that ran to t: its
// source register still holds t. A slot that writes that register leaves it no say: the JALR read
// its target before the slot, and the code that ran it hands that target here as t, so the word
// that links ra decides alone.
bool jalr_went_to(const CPUState *ctx, uint32_t w, uint32_t slot, uint32_t t)
{
    const uint32_t rs = mips_rs(w);
    const uint8_t writes = mips_insn_info[mips_decode(slot)].writes;
    const bool slot_writes_rs = ((writes & MIPS_ROLE_RT) && mips_rt(slot) == rs) ||
                                ((writes & MIPS_ROLE_RD) && mips_rd(slot) == rs) ||
                                ((writes & MIPS_ROLE_R31) && rs == 31u);
    return slot_writes_rs || ctx->gpr[rs] == t;
}

// Whether t is where a call of the guest's code just went, beyond RAM and below the ROM, and this
// dispatch level is not the call's own: the word before the delay slot at ra is a JAL to t, or a
// JALR that links ra and went to t (not ra itself, where a call made from there returns). The
// interpreter runs a call there in a nested dispatch loop, and so must a call of translated code,
// or a callee that leaves nothing pending would end the run there where the interpreted run goes
// on at the return address.
bool calls_beyond_ram(const CPUState *ctx, uint32_t t, uint32_t ret)
{
    if ((t & 0x1FFFFFFFu) - kRamWindow >= kRomBase - kRamWindow || t >= 0xC0000000u) return false;
    const uint32_t link = ctx->gpr[31];
    uint32_t w, slot;
    if (link == ret || link == t || (link & 3u) || !psx_peek_word(link - 8u, &w)) return false;
    const MipsInsn op = mips_decode(w);
    if (op == MIPS_JAL) return mips_jump_target(link - 8u, w) == t;
    return op == MIPS_JALR && mips_rd(w) == 31u && psx_peek_word(link - 4u, &slot) && jalr_went_to(ctx, w, slot, t);
}

// The title row for address a, or null.
const GameDispatchEntry *title_row(uint32_t a)
{
    const PsxTitleImageRecord *img = s_title;
    if (!img || (a & 3u)) return nullptr;
    const uint32_t b = (a & 0x1FFFFFFFu) - img->text_base;
    if (b > img->text_last_offset) return nullptr;
    const uint32_t i = img->dispatch_index[b / 4];
    if (i == 0 || i > img->dispatch_count) return nullptr;
    const GameDispatchEntry *row = &img->dispatch[i - 1];
    return row->guest_addr == a ? row : nullptr;
}

const DirtyRamRange *row_ranges(const GameDispatchEntry *row)
{
    const PsxTitleImageRecord *img = s_title;
    if (row->range_count == 0 || row->range_first >= img->code_range_count ||
        img->code_range_count - row->range_first < row->range_count)
        return nullptr;
    return reinterpret_cast<const DirtyRamRange *>(&img->code_ranges[row->range_first]);
}

// An A0/B0/C0 vector stub at t: when its words have one of the two shapes the BIOS installs,
// charges the instructions the stub would have run and answers its destination.
bool vector_stub(CPUState *ctx, uint32_t t, uint32_t e, uint32_t *dest)
{
    const uint32_t w0 = ctx->read_word(e);
    const uint32_t w1 = ctx->read_word(e | 4u);
    const uint32_t w2 = ctx->read_word(e | 8u);
    const uint32_t w3 = ctx->read_word(e | 0xCu);
    if ((w0 >> 16) == kLuiT0 && (w1 >> 16) == kAddiuT0T0 && w2 == kJrT0 && w3 == 0) {
        *dest = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        static const uint32_t masks[4] = {0x100u, 0x100u, 0x101u, 0x001u};
        for (uint32_t i = 0; i < 4; i++) {
            psx_icache_fetch(ctx, t | (i * 4));
            psx_cyc_step(ctx, masks[i]);
        }
        return true;
    }
    if ((w0 >> 16) == kAddiuT0Zero && w1 == kJrT0 && w2 == 0 && w3 == 0) {
        *dest = uint32_t(int32_t(int16_t(w0 & 0xFFFFu)));
        static const uint32_t masks[3] = {0x101u, 0x101u, 0x001u};
        for (uint32_t i = 0; i < 3; i++) {
            psx_icache_fetch(ctx, t | (i * 4));
            psx_cyc_step(ctx, masks[i]);
        }
        return true;
    }
    return false;
}

// The table key of physical address e: RAM addresses folded by the RAM mask; the kernel's ROM
// copy keyed as the kernel in RAM; the shell in RAM keyed by its ROM address.
uint32_t table_key(const PsxBiosImageRecord *img, uint32_t e)
{
    uint32_t k = e & (e < 0x800000u ? g_psx_ram_mask : 0x1FFFFFFFu);
    const uint32_t kernel_len = img->kernel_ram_end - img->kernel_ram_start;
    const uint32_t kernel_rom = kRomBase + img->kernel_rom_offset;
    if (k - kernel_rom < kernel_len) k = k - kernel_rom + img->kernel_ram_start;
    if (k - img->shell_ram_start < img->shell_size) k = k - img->shell_ram_start + img->shell_rom_base;
    return k;
}

// The row with key k (keys are unique and sorted). A branch-free binary search: every step halves
// the range with a conditional move, so a lookup costs the same dozen steps whatever the key.
const BiosDispatchEntry *table_find(const PsxBiosImageRecord *img, uint32_t k)
{
    const BiosDispatchEntry *base = img->table;
    size_t n = img->table_size;
    if (n == 0) return nullptr;
    while (n > 1) {
        const size_t half = n / 2;
        base = base[half].key <= k ? base + half : base;
        n -= half;
    }
    return base->key == k ? base : nullptr;
}

// Runs the table row for key k of target t. False when the table has no runnable row.
bool run_from_table(const PsxBiosImageRecord *img, CPUState *ctx, uint32_t t, uint32_t k)
{
    const BiosDispatchEntry *row = table_find(img, k);
    if (!row) return false;
    uint32_t canonical = 0;
    if (k - img->kernel_ram_start < img->kernel_ram_end - img->kernel_ram_start) {
        if (!psx_kernel_bless_dispatchable(k)) return false; // RAM no longer holds the ROM's kernel code
        canonical = k;
    } else if (k - img->shell_rom_base < img->shell_size) {
        canonical = k - img->shell_rom_base + (0x80000000u | img->shell_ram_start);
    } else if ((k & 0x1FF80000u) == kRomBase) {
        canonical = k | 0xA0000000u;
    }
    g_debug_current_func_addr = k;
    debug_server_trace_dispatch(k);
    if (canonical != 0 && (canonical ^ t) >= 0x20000000u)
        psx_overlay_segment_miss_record(t, canonical, ctx->gpr[31], ctx->gpr[29], uint32_t(s_frame_count), 1);
    row->fn(ctx);
    g_dispatch_static_hits++;
    return true;
}

// For the seeding record: native BIOS code that just left for pc made a call when the return
// address it linked follows a JAL or JALR and pc is not that return (a callback such as a sort's
// comparator, which the dispatcher then runs).
void note_native_call(const CPUState *ctx)
{
    const uint32_t pc = ctx->pc, ra = ctx->gpr[31];
    uint32_t w = 0;
    if (pc == 0 || pc == ra || (ra & 3u) || !psx_peek_word(ra - 8u, &w)) return;
    if ((w >> 26) == 0x03 || ((w >> 26) == 0 && (w & 63u) == 0x09)) psx_seed_record_call(ra - 8u, pc);
}

// Leaves a dispatch level whose call has returned.
void finish(CPUState *ctx, int32_t entry_depth, uint32_t ret)
{
    g_psx_dispatch_depth--;
    if (entry_depth == 0) {
        psx_check_interrupts_at(ctx, ret);
        if (ctx->pc == ret) ctx->pc = 0;
    }
}

// Finds and runs the code for t (the dispatch loop's steps up to its decision how to go on). True
// when it ran a translated BIOS function from the table.
bool run_target(const PsxBiosImageRecord *img, CPUState *ctx, uint32_t t, uint32_t ret)
{
    psx_overlay_fntrace_record(ctx, t);
    psx_run_stop_clear(t);
    ctx->pc = 0;
    const uint32_t e = t & 0x1FFFFFFFu;
    bool handled = false;

    if (g_psx_mod_guest_functions != 0 && psx_mod_call_guest_function(ctx, t)) handled = true;

    if (!handled && g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, e)) {
        ctx->pc = ctx->gpr[31];
        handled = true;
    }

    if (!handled && ((t & 0x1FFFFFEFu) == 0xA0u || e == 0xC0u)) {
        uint32_t dest;
        if (vector_stub(ctx, t, e, &dest)) {
            ctx->gpr[8] = dest;
            ctx->pc = dest;
            handled = true;
        }
    }
    if (handled) return false;

    const bool started = g_psx_game_started != 0;
    const bool in_shell = e - img->shell_ram_start < img->shell_size;
    const bool native_text = in_shell && psx_game_address_in_text(t) && dirty_ram_text_native_ok(e);
    if (((started && in_shell) || native_text || (psx_game_address_in_text(t) && dirty_ram_is_dirty(e))) &&
        dirty_dispatch(ctx, t, ret))
        return false;

    const uint32_t k = table_key(img, e);
    if (run_from_table(img, ctx, t, k)) return true;
    if (!dirty_dispatch(ctx, t, ret)) psx_unknown_dispatch(ctx, t, k);
    return false;
}

} // namespace

extern "C" void psx_title_image_install(const PsxTitleImageRecord *image)
{
    s_title = image;
    s_row_answers.assign(image ? image->dispatch_count : 0, RowAnswer{0, 0});
    g_code_hooks_gen++; // the rows the interpreter stops at for a hand-back
    g_text_change_gen++;
}
extern "C" const PsxTitleImageRecord *psx_title_image(void) { return s_title; }

extern "C" void psx_title_image_mark_players_build(void) { s_players_build = true; }
extern "C" int psx_title_is_players_disc(void) { return !s_title || s_players_build; }

extern "C" int psx_title_image_source_matches(uint32_t lo, const uint8_t *bytes, uint32_t size)
{
    const PsxTitleImageRecord *img = s_title;
    if (!img || img->source_size == 0 || !bytes) return 0;
    // The executable may load more than the image was made from (a longer padding, say); only the
    // translated bytes must be there, at the addresses they were translated for.
    const uint64_t end = uint64_t(lo) + size;
    if (img->source_lo < lo || uint64_t(img->source_lo) + img->source_size > end) return 0;
    uint8_t sha[32];
    psx_sha256_compute(bytes + (img->source_lo - lo), img->source_size, sha);
    return std::memcmp(sha, img->source_sha256, sizeof sha) == 0;
}

extern "C" int psx_game_address_in_text(uint32_t a)
{
    const PsxTitleImageRecord *img = s_title;
    return img && (a & 0x1FFFF800u) - img->text_page_lo < img->text_page_span;
}

extern "C" int psx_game_is_function_entry(uint32_t a) { return title_row(a) != nullptr; }

extern "C" int psx_game_text_native_ok(uint32_t a)
{
    const GameDispatchEntry *row = title_row(a);
    const DirtyRamRange *r = row ? row_ranges(row) : nullptr;
    return r && dirty_ram_text_native_ok_ranges_from(r, row->range_count);
}

extern "C" int psx_game_text_native_ok_full(uint32_t a)
{
    const GameDispatchEntry *row = title_row(a);
    const DirtyRamRange *r = row ? row_ranges(row) : nullptr;
    return r && dirty_ram_text_native_ok_ranges(r, row->range_count);
}

extern "C" int psx_game_text_native_ok_kept(uint32_t a)
{
    const GameDispatchEntry *row = title_row(a);
    if (!row) return 0;
    // A render pass keeps its stores apart from the bus, and rolls RAM back afterwards.
    if (g_psx_render_pass_active) return psx_game_text_native_ok_full(a);
    const size_t i = size_t(row - s_title->dispatch);
    if (i >= s_row_answers.size()) return psx_game_text_native_ok_full(a);
    const uint64_t stamp = dirty_ram_text_stamp() + 1u;
    RowAnswer &r = s_row_answers[i];
    if (r.stamp != stamp) r = RowAnswer{stamp, psx_game_text_native_ok_full(a)};
    return r.ok;
}

extern "C" int psx_dispatch_game_compiled(CPUState *ctx, uint32_t a)
{
    const GameDispatchEntry *row = title_row(a);
    const DirtyRamRange *r = row ? row_ranges(row) : nullptr;
    if (!r || !dirty_ram_text_native_ok_ranges_from(r, row->range_count)) return 0;
    psx_check_interrupts_dispatch_entry(ctx, a);
    ctx->pc = row->resume_pc;
    const uint32_t runner = psx_runner_enter(PSX_RUNNER_TRANSLATED);
    if (!psx_vsync_query_hle_try(ctx, a)) row->fn(ctx);
    psx_runner_leave(runner);
    return 1;
}

extern "C" void psx_dispatch_impl(const PsxBiosImageRecord *img, CPUState *ctx, uint32_t target, uint32_t ret)
{
    // A call handed over by native code (a BIOS calling back into the title) enters its target.
    if (__builtin_expect(g_psx_seed_record, 0) && ret != 0) psx_seed_record_call(0, target);
    const int32_t entry_depth = g_psx_dispatch_depth++;
    const uint32_t sp0 = ctx->gpr[29];
    const bool sp0_scratch = in_scratchpad(sp0);
    uint32_t t = target;
    for (;;) {
        bool ran_native = false;
        if (__builtin_expect(calls_beyond_ram(ctx, t, ret), 0)) {
            // As the interpreter runs a call there: in a dispatch loop of its own, until it comes
            // back to the return address. A callee that leaves nothing pending has returned, unless
            // it stopped at a word that cannot run, which stops its caller too.
            const uint32_t link = ctx->gpr[31];
            ctx->pc = 0;
            psx_dispatch_impl(img, ctx, t, link);
            if (!g_psx_call_bail && ctx->pc == 0 && g_psx_run_stop.kind != PSX_RUN_STOP_UNRUNNABLE) ctx->pc = link;
        } else {
            ran_native = run_target(img, ctx, t, ret);
        }

        psx_rfe_escape_check(ctx);
        if (__builtin_expect(g_psx_seed_record, 0) && ran_native) note_native_call(ctx);

        // How to go on.
        const uint32_t pc = ctx->pc;
        const uint32_t sp = ctx->gpr[29];
        const uint32_t ra = ctx->gpr[31];
        if (g_psx_call_bail) {
            if (ret != 0 && pc == ret && sp == sp0) {
                g_psx_call_bail = 0;
                g_psx_bail_resolved++;
                ctx->pc = 0;
                finish(ctx, entry_depth, ret);
                return;
            }
            if (entry_depth != 0) {
                g_psx_dispatch_depth--;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            t = pc;
            continue;
        }
        if (pc == 0) {
            if (ret == 0) {
                g_psx_dispatch_depth--;
                if (entry_depth == 0) psx_check_interrupts(ctx);
                return;
            }
            if (sp == sp0 && ra == ret) {
                finish(ctx, entry_depth, ret);
                return;
            }
            // The callee returned somewhere other than the caller: unwind to the outermost level.
            g_psx_bail_first++;
            g_psx_call_bail = 1;
            ctx->pc = ra;
            if (entry_depth != 0) {
                g_psx_dispatch_depth--;
                return;
            }
            g_psx_call_bail = 0;
            g_psx_bail_flattened++;
            t = ra;
            continue;
        }
        if (pc != ret) {
            t = pc;
            continue;
        }
        if (sp == sp0 || (ra == ret && sp0_scratch != in_scratchpad(sp))) {
            // Returned on the caller's stack, or the callee switched stacks on its way back.
            ctx->pc = 0;
            finish(ctx, entry_depth, ret);
            return;
        }
        t = ret; // a deeper frame reached the same address
    }
}
