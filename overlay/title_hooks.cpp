// Interpreter title hooks (see overlay/title_hooks.h): the draw-distance clamp table and its
// application before an interpreted instruction; the widescreen sites applied per instruction,
// with the recognisers that find cull and backdrop sites in interpreted code by themselves.

#include "overlay/title_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "core/mips_decode.h"
#include "core/psx_inline.h"
#include "gpu/widescreen.h"
#include "gpu/ws_recognise.h"
#include "gpu/ws_sites.h"
#include "overlay/backdrop_recogniser.h"
#include "overlay/interp_exec.h"
#include "mods/mod_runtime.h"

extern "C" {
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_hi = 0, g_ws_backdrop_lo = 0;
}

namespace {
// The first s_site_count entries are in use, sorted by physical address; the binary search in
// psx_draw_distance_clamp_find depends on that order.
PSXDrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_site_count = 0;

// Has to follow every change to the switch or the table. hook_flags reads the live flag when an
// instruction is decoded, so the generation is bumped to mark flags worked out earlier as old.
void update_live()
{
    g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0;
    g_code_hooks_gen++;
}
} // namespace

extern "C" int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count)
{
    // A null list or a count of zero or less empties the table, which also turns the live flag off
    // while the switch keeps its setting.
    if (!sites || count <= 0) {
        s_site_count = 0;
        update_live();
        return 0;
    }
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
        std::fprintf(stderr, "vandoriel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     PSX_DRAW_DISTANCE_MAX_SITES);
        // The cut is made in the order given, before sorting, so it is the later entries that drop
        // out, not the higher addresses.
        count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
        s_sites[i] = sites[i];
        // Segment bits go, so that 0x80012340 and 0xA0012340 both become 0x00012340 and one entry
        // serves either view of the RAM.
        s_sites[i].address &= 0x1FFFFFFFu;
    }
    // Stability matters for duplicates: entries with the same address keep their given order, and
    // the lookup lands on the first of them.
    std::stable_sort(s_sites, s_sites + count,
                     [](const PSXDrawDistanceClampSite &a, const PSXDrawDistanceClampSite &b) { return a.address < b.address; });
    s_site_count = count;
    update_live();
    return count;
}

extern "C" const PSXDrawDistanceClampSite *psx_draw_distance_clamp_find(uint32_t address, uint32_t word)
{
    const uint32_t phys = address & 0x1FFFFFFFu;
    const auto *it = std::lower_bound(s_sites, s_sites + s_site_count, phys,
                                      [](const PSXDrawDistanceClampSite &s, uint32_t a) { return s.address < a; });
    // The end test must come first, as the search can return one past the last site. A different
    // word means other code now sits at the address, so it gets no clamp. The pointer returned
    // leads into the table, and a later psx_draw_distance_set_clamp_sites can change what it
    // shows.
    if (it == s_sites + s_site_count || it->address != phys || it->word != word) return nullptr;
    return it;
}

extern "C" int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

extern "C" void psx_mod_set_draw_distance_clamp(int on)
{
    g_psx_draw_distance_clamp = on != 0;
    update_live();
}

extern "C" int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }

namespace interp {

void draw_distance_clamp_apply(CPUState *ctx, uint32_t pc, uint32_t word)
{
    if (!psx_game_address_in_text(pc)) return;
    const PSXDrawDistanceClampSite *site = psx_draw_distance_clamp_find(pc, word);
    // The setter does not check register numbers, so this does: register 0 is fixed at zero, and a
    // number above 31 would index past the registers.
    if (!site || site->reg == 0 || site->reg > 31) return;
    const int32_t v = (int32_t)ctx->gpr[site->reg];
    // The comparison is signed and only lowers values: with max 4096, 5000 becomes 4096, while
    // 0xFFFFFFFF counts as -1 and stays.
    ctx->gpr[site->reg] = (uint32_t)std::min(v, site->max);
    ctx->gpr[0] = 0;
}

} // namespace interp

// ---- Automatic recognition ----------------------------------------------------------------------

namespace {

// The verdict holds only while address, code generation and instruction word all match. The word
// catches a change to the instruction itself; changes elsewhere in its window must show in the
// generation.
struct VerdictEntry {
    uint32_t address, gen, word;
    uint8_t verdict;
};
struct BackdropEntry {
    uint32_t address, gen, word;
    uint8_t kind;
    int16_t value;
};
// Direct-mapped by the low 13 bits of the word number, so addresses 0x8000 bytes apart, such as
// 0x10000 and 0x18000, share a slot and displace each other. BLTZ has its own cache because it
// puts a further condition on the same address.
VerdictEntry s_cull_cache[8192], s_bltz_cache[8192];
BackdropEntry s_backdrop_cache[8192];
// The words of the window last read: room for the larger of the two recognisers' windows.
uint32_t s_window[backdrop_recogniser::kWindowWords];
// Both recognisers read into the one buffer, and read_window stops only at the cap it is given, so
// a larger cull window would write past the end.
static_assert(WS_RECOGNISE_WINDOW_WORDS <= backdrop_recogniser::kWindowWords);

uint32_t ram_word(uint32_t phys)
{
    // No bounds check here: callers make sure that the whole word lies in RAM. Copying avoids an
    // aliased pointer read.
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + phys, 4);
    return w;
}

// Guest RAM words from `before` bytes ahead of the address to `after` bytes past it, clipped at 0
// and the RAM's end; the address's index in the window through index.
int read_window(uint32_t address, uint32_t before, uint32_t after, int cap, int *index)
{
    const uint32_t phys = address & 0x1FFFFFFCu;
    // index is left unset on this path, which is why callers start it at 0.
    if (phys >= g_psx_ram_size) return 0;
    // Clipping at 0 moves the address towards the front of the window. With before = 0x200,
    // address 0x1000 has index 128, but address 0x100 has index 64.
    const uint32_t lo = phys >= before ? phys - before : 0;
    // The last word starts four bytes before the end of RAM, so no read crosses it.
    const uint32_t hi = std::min<uint32_t>(phys + after, g_psx_ram_size - 4);
    int n = 0;
    for (uint32_t a = lo; a <= hi && n < cap; a += 4) s_window[n++] = ram_word(a);
    *index = (int)((phys - lo) / 4);
    return n;
}

int cached_verdict(VerdictEntry *cache, uint32_t address, bool bltz)
{
    const uint32_t phys = address & 0x1FFFFFFCu;
    if (phys >= g_psx_ram_size) return 0;
    VerdictEntry &e = cache[(phys >> 2) & 8191u];
    const uint32_t word = ram_word(phys);
    // The full address is compared, segment bits included, so two views of one word share a slot
    // but are worked out separately.
    if (e.address == address && e.gen == g_dirty_ram_code_gen && e.word == word) return e.verdict;
    int index = 0;
    const int n = read_window(address, WS_RECOGNISE_WINDOW_BEFORE, WS_RECOGNISE_WINDOW_AFTER,
                              WS_RECOGNISE_WINDOW_WORDS, &index);
    // The window must hold a screen cull before anything else counts; for BLTZ the branch at index
    // must pass its own test too. Negative results are cached as well, which spares ordinary code
    // a repeated scan.
    int verdict = n >= 1 && psx_ws_func_has_screen_cull(s_window, n);
    if (verdict && bltz) verdict = psx_ws_cull_bltz_at(s_window, n, index);
    e = VerdictEntry{address, g_dirty_ram_code_gen, word, (uint8_t)verdict};
    return verdict;
}

} // namespace

extern "C" int ws_cull_site(uint32_t address) { return cached_verdict(s_cull_cache, address, false); }
extern "C" int ws_cull_bltz_site(uint32_t address) { return cached_verdict(s_bltz_cache, address, true); }

extern "C" uint32_t ws_clip_edge_load(uint32_t address, uint32_t value)
{
    // Addresses that are not clip-edge load sites get their loaded value back unchanged.
    if (!psx_ws_is_cull_clip_edge_x_load_site(address)) return value;
    return (uint32_t)psx_ws_clip_edge_x((int32_t)value, psx_ws_clip_edge_width());
}

// ---- Backdrop recogniser ------------------------------------------------------------------------

namespace {

// The backdrop site kind (0 none, 1 left, 2 right) and value of an address, cached.
uint8_t backdrop_site(uint32_t address, int16_t *value)
{
    const uint32_t phys = address & 0x1FFFFFFCu;
    if (phys >= g_psx_ram_size) return 0;
    BackdropEntry &e = s_backdrop_cache[(phys >> 2) & 8191u];
    const uint32_t word = ram_word(phys);
    // On a miss the whole window is read and judged again, and kind 0 is stored like the others.
    // Since s_window is shared, this overwrites what an earlier lookup left there.
    if (!(e.address == address && e.gen == g_dirty_ram_code_gen && e.word == word)) {
        int index = 0;
        const int n = read_window(address, backdrop_recogniser::kWindowBefore, backdrop_recogniser::kWindowAfter,
                                  backdrop_recogniser::kWindowWords, &index);
        int16_t v = 0;
        const uint8_t kind = backdrop_recogniser::site_at(s_window, n, index, &v);
        e = BackdropEntry{address, g_dirty_ram_code_gen, word, kind, v};
    }
    *value = e.value;
    return e.kind;
}

} // namespace

extern "C" int psx_ws_bd_constant(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth, uint32_t *out)
{
    // Traces over whatever the last read_window left in s_window, so index and floor must be
    // positions in that same window. out is written only on success and may be null.
    uint32_t v = 0;
    if (!backdrop_recogniser::trace_constant(s_window, backdrop_recogniser::kWindowWords, (int)index, (int)floor, reg,
                                             (int)depth, &v))
        return 0;
    if (out) *out = v;
    return 1;
}

extern "C" int psx_ws_bd_camera(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth)
{
    return backdrop_recogniser::trace_camera(s_window, backdrop_recogniser::kWindowWords, (int)index, (int)floor, reg,
                                             (int)depth)
               ? 1
               : 0;
}

extern "C" uint32_t psx_ws_backdrop_site(CPUState *ctx, uint32_t pc, uint32_t kind, int32_t width, uint32_t source)
{
    const int32_t result = psx_ws_backdrop_value((int32_t)source, kind == 2, width);
    const uint32_t *const r = ctx->gpr;
    // Only the low half counts, as a signed number: 0xFFFF becomes -1 and fails the range test
    // below.
    const int32_t r23 = (int16_t)(r[23] & 0xFFFFu);
    psx_ws_backdrop_ring_note(pc, (int32_t)kind, width, (int32_t)source, result, r23,
                              (int32_t)(psx_read_word(0x1F800174u) >> 16), psx_read_byte(r[16]), r[20], r[16]);
    // Outside 1 to 256 the earlier window is kept. Inside, the word at r20 + 4 * r23 is an offset
    // from r20: with r20 = 0x80100000, r23 = 4 and 0x2000 stored at 0x80100010, the upper bound is
    // 0x80102400.
    if (r23 >= 1 && r23 <= 256) {
        g_ws_backdrop_hi = psx_read_word(r[20] + 4u * (uint32_t)r23) + r[20] + 0x400u;
        g_ws_backdrop_lo = r[20];
    }
    return (uint32_t)result;
}

// ---- The hooks the interpreter's step calls ----------------------------------------------------

namespace interp {

namespace {

// The backdrop recogniser for ADDI, ADDIU, ADDU and OR: at a site the instruction is replaced by
// the widened preload value; true with the value to write.
bool backdrop_replace(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t *out)
{
    // With the preload off, the recogniser is not consulted and the instruction keeps its plain
    // result.
    if (!psx_ws_backdrop_preload()) return false;
    int16_t value = 0;
    const uint8_t kind = backdrop_site(pc, &value);
    if (kind == 0) return false;
    const uint32_t op = w >> 26;
    // Immediate forms give the plain sum with a sign-extended immediate: 100 plus 0xFFF0 is 84.
    // Register forms are treated as moves, taking rt unless it names register 0, and then rs.
    const uint32_t source = op ? vs + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) : (((w >> 16) & 31u) ? vt : vs);
    g_ws_bd_from_interp = 1;
    *out = psx_ws_backdrop_site(ctx, pc, kind, value, source);
    return true;
}

} // namespace

// Each hook below asks only the tables its plan names (psx_ws_site_plan), in the order the site
// kinds take precedence; kWsPlanAsk works the plan out first.

int ws_branch_hook(CPUState *, uint32_t pc, uint32_t w, uint32_t vs, int taken, uint32_t plan)
{
    if (plan == kWsPlanAsk) plan = psx_ws_site_plan(pc, w);
    const uint32_t op = w >> 26;
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        // A configured BLTZ site answers before the recogniser is asked, so its window scan is
        // skipped there. In opcode 1, rt 0 is BLTZ and rt 1 is BGEZ.
        if (rt == 0 && ((plan & WS_PLAN_BLTZ) || ((plan & WS_PLAN_AUTO_CULL) && ws_cull_bltz_site(pc))))
            taken = psx_ws_cull_bltz((int32_t)vs);
        else if (rt == 1 && (plan & WS_PLAN_BGEZ))
            taken = psx_ws_cull_bgez((int32_t)vs);
    }
    // Works on the outcome the cull step may just have changed, and its result feeds the tests
    // below, so the order of these steps decides the final answer.
    if (plan & WS_PLAN_BRANCH_KEEP) taken = psx_ws_branch_keep(taken);
    // Opcodes 6 and 7 are BLEZ and BGTZ, and 5 is BNE. The value returned is whether to branch,
    // not where to.
    if (op == 1 || op == 6 || op == 7) return (plan & WS_PLAN_NCLIP) ? psx_ws_nclip_branch(pc, w, vs, taken) : taken;
    if (op == 5 && (plan & WS_PLAN_MASKED)) return psx_ws_masked_reject_site(pc, w, vs, taken);
    return taken;
}

uint32_t ws_imm_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t plain, uint32_t plan)
{
    if (plan == kWsPlanAsk) plan = psx_ws_site_plan(pc, w);
    if (!plan) return plain;
    const uint32_t op = w >> 26;
    const uint32_t imm_z = w & 0xFFFFu;
    const int32_t imm_s = (int16_t)imm_z;
    switch (op) {
    case 0x08: case 0x09: { // ADDI, ADDIU
        uint32_t v;
        // A recogniser that declines falls through to the configured kinds, so one instruction can
        // carry several plan bits and the first that answers wins.
        if ((plan & WS_PLAN_AUTO_BACKDROP) && backdrop_replace(ctx, pc, w, vs, 0, &v)) return v;
        int32_t angle = 0;
        if ((plan & WS_PLAN_ANGLE) && psx_ws_angle_site(pc, w, &angle)) return (uint32_t)angle;
        if (plan & WS_PLAN_SIGNED_X) return (uint32_t)psx_ws_screen_x_bound(imm_s);
        // With a margin of 40, a plain result of 100 becomes 60 here and 140 for the other bias.
        // If both bits are set, the lower one wins.
        if (plan & WS_PLAN_BIAS_LOWER) return plain - (uint32_t)psx_ws_activation_margin();
        if (plan & WS_PLAN_BIAS) return plain + (uint32_t)psx_ws_activation_margin();
        return plain;
    }
    case 0x0A: { // SLTI
        int out = 0;
        // These site functions can decline by returning 0, in which case the next kind is tried;
        // the kinds below them answer outright.
        if ((plan & WS_PLAN_CONE) && psx_ws_aspect_cone_site(ctx->gpr, pc, w, (int)plain, &out)) return (uint32_t)out;
        if ((plan & WS_PLAN_KEEP) && psx_ws_cull_keep_site(pc, w, (int)plain, &out)) return (uint32_t)out;
        if (plan & WS_PLAN_DEPTH) return (int32_t)vs < psx_ws_depth_bound(imm_s);
        if (plan & WS_PLAN_SLTI_LOWER) return (uint32_t)psx_ws_cull_slti_lower((int32_t)vs, w);
        if ((plan & WS_PLAN_SLTI) || ((plan & WS_PLAN_AUTO_CULL) && ws_cull_site(pc)))
            return (uint32_t)psx_ws_cull_slti((int32_t)vs, (int32_t)imm_z);
        return plain;
    }
    case 0x0B: { // SLTIU
        int out = 0;
        if ((plan & WS_PLAN_KEEP) && psx_ws_cull_keep_site(pc, w, (int)plain, &out)) return (uint32_t)out;
        if (plan & WS_PLAN_DEPTH) return vs < (uint32_t)psx_ws_depth_bound(imm_s);
        if (plan & WS_PLAN_VXRANGE) return (uint32_t)psx_ws_cull_vxrange(vs, w);
        // Widened by a margin at both ends. With bound 320 and margin 53 the limit is 426, so an x
        // already biased by 53 passes from -53 to 372 in a single unsigned compare.
        if (plan & WS_PLAN_RANGE) return vs < (uint32_t)(imm_s + 2 * psx_ws_activation_margin());
        if ((plan & WS_PLAN_AUTO_CULL) && ws_cull_site(pc)) return (uint32_t)psx_ws_cull_sltiu(vs, (int32_t)imm_z);
        return plain;
    }
    case 0x0D: // ORI
        if (plan & WS_PLAN_SIGNED_X) return (uint32_t)psx_ws_screen_x_bound((int32_t)imm_z);
        return plain;
    case 0x0F: // LUI
        if (plan & WS_PLAN_SIGNED_X) return (uint32_t)psx_ws_player_x_bound((int32_t)(imm_z << 16));
        return plain;
    default:
        return plain;
    }
}

uint32_t ws_reg_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t plain, uint32_t plan)
{
    if (plan == kWsPlanAsk) plan = psx_ws_site_plan(pc, w);
    if (!plan) return plain;
    int out = 0;
    // Expects a register-form instruction, since it looks at the function field without checking
    // the opcode.
    switch (w & 63u) {
    case 0x21: case 0x25: { // ADDU, OR
        uint32_t v;
        return (plan & WS_PLAN_AUTO_BACKDROP) && backdrop_replace(ctx, pc, w, vs, vt, &v) ? v : plain;
    }
    case 0x22: case 0x23: // SUB, SUBU
        // The first operand is dropped and the result is minus the sum of margin and vt: margin 53
        // and vt 10 give -63.
        if (plan & WS_PLAN_NEGSUB) return 0u - ((uint32_t)psx_ws_x_margin() + vt);
        return plain;
    case 0x2A: // SLT
        // Evaluation stops at the first site function that accepts, and out is used only then.
        // SLTU below has the same order without the cone test.
        if (((plan & WS_PLAN_SCALE) && psx_ws_cull_scale_site(pc, w, vs, vt, &out)) ||
            ((plan & WS_PLAN_CONE) && psx_ws_aspect_cone_site(ctx->gpr, pc, w, (int)plain, &out)) ||
            ((plan & WS_PLAN_KEEP) && psx_ws_cull_keep_site(pc, w, (int)plain, &out)))
            return (uint32_t)out;
        return plain;
    case 0x2B: // SLTU
        if (((plan & WS_PLAN_SCALE) && psx_ws_cull_scale_site(pc, w, vs, vt, &out)) ||
            ((plan & WS_PLAN_KEEP) && psx_ws_cull_keep_site(pc, w, (int)plain, &out)))
            return (uint32_t)out;
        return plain;
    default:
        return plain;
    }
}

uint32_t ws_load_hook(uint32_t pc, uint32_t w, uint32_t value, uint32_t plan)
{
    if (plan == kWsPlanAsk) plan = psx_ws_site_plan(pc, w);
    // These three kinds apply to whole-word loads alone; the clip edge below is open to other load
    // widths too.
    if ((w >> 26) == 0x23) { // LW
        if (plan & WS_PLAN_VIEWPORT_WIDTH) return (uint32_t)psx_ws_local_viewport_width((int32_t)value);
        if (plan & WS_PLAN_PLANE_NX) return (uint32_t)psx_ws_plane_nx((int32_t)value);
        if (plan & WS_PLAN_XCLIP) return (uint32_t)psx_ws_xclip_bound((int32_t)value);
    }
    if (!(plan & WS_PLAN_CLIP_EDGE)) return value;
    return (uint32_t)psx_ws_clip_edge_x((int32_t)value, psx_ws_clip_edge_width());
}

uint32_t ws_store_half_hook(uint32_t pc, uint32_t w, uint32_t value, uint32_t plan)
{
    if (plan == kWsPlanAsk) plan = psx_ws_site_plan(pc, w);
    // The low half is sign-extended before widening, so 0xFFF0 goes in as -16.
    return (plan & WS_PLAN_BACKDROP_X) ? (uint32_t)psx_ws_backdrop_x((int16_t)(value & 0xFFFFu)) : value;
}

// Which hooks an instruction may meet, decided from the tables when it is decoded: a widescreen
// site of any kind at its address, or a recogniser's verdict for it (the recognisers' verdicts are
// cached per address, code generation and word, as a decoded instruction is); a draw-distance
// clamp site for its word; a mod instruction hook for its word. The hooks themselves still decide
// at run time (margins, switches, the word in RAM): an instruction without a flag is one that none
// of them would change.
uint8_t hook_flags(uint32_t address, uint32_t w)
{
    // These tests must cover the instruction kinds that the hooks above act on. A kind added to a
    // hook but not here gets no flag for its automatic sites.
    uint8_t f = 0;
    if (g_ws_interp_sites_live) {
        const uint32_t op = w >> 26;
        // The table is asked first, and the recognisers only if it has no entry, because a cache
        // miss there costs a window scan.
        bool want = psx_ws_is_interp_site(address) != 0;
        if (!want && psx_ws_auto_cull_on()) {
            if (op == 1 && ((w >> 16) & 31u) == 0) want = ws_cull_bltz_site(address) != 0;
            else if ((op == 0x0A || op == 0x0B) && psx_ws_is_cull_w_imm(w & 0xFFFFu)) want = ws_cull_site(address) != 0;
        }
        if (!want && psx_ws_auto_backdrop_on() &&
            (op == 0x08 || op == 0x09 || (op == 0 && ((w & 63u) == 0x21 || (w & 63u) == 0x25)))) {
            int16_t value = 0;
            // Only the kind matters here. value is discarded, and backdrop_replace fetches it
            // again, usually from the cache, when the instruction runs.
            want = backdrop_site(address, &value) != 0;
        }
        if (want) f |= kFlagWs;
    }
    // The word is compared at decode time, and draw_distance_clamp_apply looks the site up again
    // before it changes a register.
    if (g_psx_draw_distance_clamp_live && psx_draw_distance_clamp_find(address, w)) f |= kFlagClamp;
    if (g_psx_mod_instruction_hooks && psx_mod_instruction_hooked(address, w)) f |= kFlagMod;
    return f;
}

} // namespace interp
