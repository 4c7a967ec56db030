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
#include "gpu/ws_sites.h"
#include "overlay/interp_exec.h"

extern "C" {
int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_hi = 0, g_ws_backdrop_lo = 0;
}

namespace {
PSXDrawDistanceClampSite s_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_site_count = 0;

void update_live() { g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0; }
} // namespace

extern "C" int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite *sites, int count)
{
    if (!sites || count <= 0) {
        s_site_count = 0;
        update_live();
        return 0;
    }
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
        std::fprintf(stderr, "vandoriel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     PSX_DRAW_DISTANCE_MAX_SITES);
        count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
        s_sites[i] = sites[i];
        s_sites[i].address &= 0x1FFFFFFFu;
    }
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
    if (!site || site->reg == 0 || site->reg > 31) return;
    const int32_t v = (int32_t)ctx->gpr[site->reg];
    ctx->gpr[site->reg] = (uint32_t)std::min(v, site->max);
    ctx->gpr[0] = 0;
}

} // namespace interp

// ---- Automatic recognition ----------------------------------------------------------------------

namespace {

struct VerdictEntry {
    uint32_t address, gen, word;
    uint8_t verdict;
};
struct BackdropEntry {
    uint32_t address, gen, word;
    uint8_t kind;
    int16_t value;
};
VerdictEntry s_cull_cache[8192], s_bltz_cache[8192];
BackdropEntry s_backdrop_cache[8192];
uint32_t s_window[258];

uint32_t ram_word(uint32_t phys)
{
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + phys, 4);
    return w;
}

// Guest RAM words from `before` bytes ahead of the address to `after` bytes past it, clipped at 0
// and the RAM's end; the address's index in the window through index.
int read_window(uint32_t address, uint32_t before, uint32_t after, int cap, int *index)
{
    const uint32_t phys = address & 0x1FFFFFFCu;
    if (phys >= g_psx_ram_size) return 0;
    const uint32_t lo = phys >= before ? phys - before : 0;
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
    if (e.address == address && e.gen == g_dirty_ram_code_gen && e.word == word) return e.verdict;
    int index = 0;
    const int n = read_window(address, 512, 512, 257, &index);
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
    if (!psx_ws_is_cull_clip_edge_x_load_site(address)) return value;
    return (uint32_t)psx_ws_clip_edge_x((int32_t)value, psx_ws_clip_edge_width());
}

// ---- Backdrop recogniser ------------------------------------------------------------------------

namespace {

constexpr uint32_t kCameraHalf = 0x1F800176u;

uint32_t op_of(uint32_t w) { return w >> 26; }
uint32_t fn_of(uint32_t w) { return w & 63u; }
uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }

bool is_jal_or_jalr(uint32_t w) { return op_of(w) == 3 || (op_of(w) == 0 && fn_of(w) == 9); }
bool is_branch_or_jump(uint32_t w) { return mips_has_delay_slot(w); }

// The register an instruction writes (0 when none).
uint32_t written(uint32_t w)
{
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        if (f == 0x08 || f == 0x0C || f == 0x0D || f == 0x11 || f == 0x13 || (f >= 0x18 && f <= 0x1B)) return 0;
        return rd_of(w);
    }
    if (op == 3) return 31;
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return rt_of(w);
    if (op == 0x10 || op == 0x12) return (rs_of(w) & ~2u) == 0 ? rt_of(w) : 0;
    if (op == 1 && (rt_of(w) & 0x10)) return 31;
    return 0;
}

// The instruction the walk continues from when it reaches a block start at index i (the word after
// a J and its delay slot): the delay slot of the single conditional branch in the window that
// targets it; -1 when there is none or more than one.
int branch_into(const uint32_t *win, int n, int i, uint32_t base)
{
    int found = -1;
    for (int k = 0; k < n; ++k) {
        const uint32_t w = win[k];
        const uint32_t op = op_of(w);
        if (!((op == 1) || (op >= 4 && op <= 7))) continue;
        const int target = k + 1 + (int16_t)(w & 0xFFFFu);
        (void)base;
        if (target != i) continue;
        if (found >= 0) return -1;
        found = k + 1;
    }
    return found;
}

bool block_start(const uint32_t *win, int i) { return i >= 2 && op_of(win[i - 2]) == 2; }

// Walks back from the instruction before index to the last writer of reg; -1 when the walk fails.
int last_writer(const uint32_t *win, int n, int index, int floor, uint32_t reg)
{
    int i = index - 1;
    while (i >= floor && i >= 0) {
        if (block_start(win, i + 1) && i + 1 < index) {
            const int from = branch_into(win, n, i + 1, 0);
            if (from < 0) return -1;
            i = from;
        }
        const uint32_t w = win[i];
        if (is_jal_or_jalr(w) && !(reg >= 16 && reg <= 23)) return -1;
        if (written(w) == reg) return i;
        --i;
    }
    return -1;
}

bool trace_constant(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth, uint32_t *out)
{
    if (reg == 0) {
        *out = 0;
        return true;
    }
    if (depth <= 0) return false;
    const int i = last_writer(win, n, index, floor, reg);
    if (i < 0) return false;
    const uint32_t w = win[i], op = op_of(w);
    uint32_t v = 0;
    if (op == 0x0F) {
        *out = (w & 0xFFFFu) << 16;
        return true;
    }
    if (op == 0x0D || op == 0x09) {
        if (!trace_constant(win, n, i, floor, rs_of(w), depth - 1, &v)) return false;
        *out = op == 0x0D ? (v | (w & 0xFFFFu)) : v + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
        return true;
    }
    if (op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0))
        return trace_constant(win, n, i, floor, rs_of(w) ? rs_of(w) : rt_of(w), depth - 1, out);
    return false;
}

bool trace_camera(const uint32_t *win, int n, int index, int floor, uint32_t reg, int depth)
{
    if (depth <= 0 || reg == 0) return false;
    const int i = last_writer(win, n, index, floor, reg);
    if (i < 0) return false;
    const uint32_t w = win[i], op = op_of(w);
    if (op == 0x21 || op == 0x25) {
        uint32_t base = 0;
        return trace_constant(win, n, i, floor, rs_of(w), 4, &base) &&
               base + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) == kCameraHalf;
    }
    if (op == 0x08 || op == 0x09) return trace_camera(win, n, i, floor, rs_of(w), depth - 1);
    if (op == 0 && fn_of(w) == 0x21)
        return trace_camera(win, n, i, floor, rs_of(w), depth - 1) || trace_camera(win, n, i, floor, rt_of(w), depth - 1);
    if (op == 0 && fn_of(w) == 0x25 && (rs_of(w) == 0 || rt_of(w) == 0))
        return trace_camera(win, n, i, floor, rs_of(w) ? rs_of(w) : rt_of(w), depth - 1);
    if (op == 0 && fn_of(w) == 0x23) return trace_camera(win, n, i, floor, rs_of(w), depth - 1);
    return false;
}

struct BdRecord {
    int index;
    uint8_t kind;
    int16_t value;
};

// The backdrop sites of one window: A and B after the camera multiply, as recorded pairs.
int classify_window(const uint32_t *win, int n, BdRecord *out)
{
    int records = 0;
    auto record = [&](int index, uint8_t kind, int value) {
        for (int r = 0; r < records; ++r)
            if (out[r].index == index) return;
        if (records < 32) out[records++] = BdRecord{index, kind, (int16_t)value};
    };
    for (int m = 0; m < n; ++m) {
        const uint32_t mw = win[m];
        if (op_of(mw) != 0 || fn_of(mw) != 0x18 || rs_of(mw) == rt_of(mw)) continue;
        bool ok = false;
        for (int order = 0; order < 2 && !ok; ++order) {
            const uint32_t a = order ? rt_of(mw) : rs_of(mw), b = order ? rs_of(mw) : rt_of(mw);
            uint32_t c = 0;
            ok = trace_constant(win, n, m, std::max(0, m - 48), a, 4, &c) && c == 0x66666667u &&
                 trace_camera(win, n, m, std::max(0, m - 48), b, 8);
        }
        if (!ok) continue;
        // MFHI, then SRA by 5 of its destination: the tracked register.
        int hi_reg = -1, tracked = -1, at = -1;
        for (int k = m + 1; k < n && k <= m + 16; ++k) {
            const uint32_t w = win[k];
            if (is_branch_or_jump(w)) break;
            if (op_of(w) == 0 && fn_of(w) == 0x10) hi_reg = (int)rd_of(w);
            else if (hi_reg > 0 && op_of(w) == 0 && fn_of(w) == 0x03 && ((w >> 6) & 31u) == 5 && (int)rt_of(w) == hi_reg) {
                tracked = (int)rd_of(w);
                at = k;
                break;
            }
        }
        if (tracked <= 0) continue;
        int a_index = -1, a_dest = -1, b_index = -1, a_imm = 0, b_imm = 0;
        int limit = at + 8;
        bool abandon = false;
        for (int k = at + 1; k < n && k <= limit; ++k) {
            const uint32_t w = win[k];
            const uint32_t op = op_of(w);
            if (op == 2) { // J: only its delay slot remains
                limit = std::min(limit, k + 1);
                continue;
            }
            if (is_branch_or_jump(w)) break;
            const bool move = op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) &&
                              ((rs_of(w) == 0) != (rt_of(w) == 0)) &&
                              (int)(rs_of(w) ? rs_of(w) : rt_of(w)) == tracked;
            if (move) {
                const int dest = (int)rd_of(w);
                if (dest == tracked) break;
                if (a_index < 0) {
                    const int q = dest, r = tracked;
                    auto is = [&](int off, uint32_t want) { return k + off < n && win[k + off] == want; };
                    const uint32_t sll = (uint32_t)r << 16 | (uint32_t)r << 11 | 16u << 6;
                    const uint32_t bgez = 0x04010000u | (uint32_t)r << 21 | 3u;
                    const uint32_t addiu = k + 3 < n ? win[k + 3] : 0;
                    const bool addiu_ok = op_of(addiu) == 0x09 && (int)rs_of(addiu) == q && (int)rt_of(addiu) == r;
                    const uint32_t clear = (uint32_t)q << 11 | 0x21u;
                    if (is(1, sll) && is(2, bgez) && addiu_ok && is(4, clear) && is(5, addiu)) {
                        k += 5;
                        limit = std::max(limit, k - 5 + 14);
                        continue;
                    }
                    a_index = k;
                    a_dest = dest;
                    a_imm = 0;
                } else if (dest != a_dest) {
                    b_index = k;
                    b_imm = 0;
                    break;
                }
                continue;
            }
            if ((op == 0x08 || op == 0x09) && (int)rs_of(w) == tracked && (int)rt_of(w) != a_dest) {
                if ((int)rt_of(w) == tracked) {
                    abandon = true;
                    break;
                }
                if (a_index < 0) {
                    a_index = k;
                    a_dest = (int)rt_of(w);
                    a_imm = (int16_t)(w & 0xFFFFu);
                } else {
                    b_index = k;
                    b_imm = (int16_t)(w & 0xFFFFu);
                    break;
                }
                continue;
            }
            const bool reads_tracked = (int)rs_of(w) == tracked || (int)rt_of(w) == tracked;
            if (op == 0 && ((fn_of(w) == 0x21 && rs_of(w) && rt_of(w)) || fn_of(w) == 0x23) && reads_tracked) {
                if (a_index >= 0) break;
                tracked = (int)rd_of(w);
                continue;
            }
            const int wr = (int)written(w);
            if (wr != 0 && (wr == tracked || wr == a_dest)) break;
        }
        if (abandon || a_index < 0 || b_index < 0 || a_imm == b_imm) continue;
        const int diff = std::abs(b_imm - a_imm);
        record(a_index, b_imm < a_imm ? 2 : 1, diff);
        record(b_index, b_imm > a_imm ? 2 : 1, diff);
    }
    return records;
}

// The backdrop site kind (0 none, 1 left, 2 right) and value of an address, cached.
uint8_t backdrop_site(uint32_t address, int16_t *value)
{
    const uint32_t phys = address & 0x1FFFFFFCu;
    if (phys >= g_psx_ram_size) return 0;
    BackdropEntry &e = s_backdrop_cache[(phys >> 2) & 8191u];
    const uint32_t word = ram_word(phys);
    if (!(e.address == address && e.gen == g_dirty_ram_code_gen && e.word == word)) {
        int index = 0;
        const int n = read_window(address, 512, 516, 258, &index);
        BdRecord recs[32];
        const int count = classify_window(s_window, n, recs);
        e = BackdropEntry{address, g_dirty_ram_code_gen, word, 0, 0};
        for (int r = 0; r < count; ++r)
            if (recs[r].index == index) {
                e.kind = recs[r].kind;
                e.value = recs[r].value;
            }
    }
    *value = e.value;
    return e.kind;
}

} // namespace

extern "C" int psx_ws_bd_constant(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth, uint32_t *out)
{
    uint32_t v = 0;
    if (!trace_constant(s_window, 258, (int)index, (int)floor, reg, (int)depth, &v)) return 0;
    if (out) *out = v;
    return 1;
}

extern "C" int psx_ws_bd_camera(uint32_t index, uint32_t floor, uint32_t reg, uint32_t depth)
{
    return trace_camera(s_window, 258, (int)index, (int)floor, reg, (int)depth) ? 1 : 0;
}

// ---- The hooks the interpreter's step calls ----------------------------------------------------

namespace interp {

namespace {

// The backdrop recogniser for ADDI, ADDIU, ADDU and OR: at a site the instruction is replaced by
// the widened preload value; true with the value to write.
bool backdrop_replace(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t *out)
{
    if (!psx_ws_backdrop_preload()) return false;
    int16_t value = 0;
    const uint8_t kind = backdrop_site(pc, &value);
    if (kind == 0) return false;
    const uint32_t op = w >> 26;
    const uint32_t source = op ? vs + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) : (((w >> 16) & 31u) ? vt : vs);
    g_ws_bd_from_interp = 1;
    const int32_t result = psx_ws_backdrop_value((int32_t)source, kind == 2, value);
    uint32_t *const r = ctx->gpr;
    const int32_t r23 = (int16_t)(r[23] & 0xFFFFu);
    psx_ws_backdrop_ring_note(pc, kind, value, (int32_t)source, result, r23, (int32_t)(psx_read_word(0x1F800174u) >> 16),
                              psx_read_byte(r[16]), r[20], r[16]);
    if (r23 >= 1 && r23 <= 256) {
        g_ws_backdrop_hi = psx_read_word(r[20] + 4u * (uint32_t)r23) + r[20] + 0x400u;
        g_ws_backdrop_lo = r[20];
    }
    *out = (uint32_t)result;
    return true;
}

int branch_keep(uint32_t pc, int taken) { return psx_ws_is_cull_branch_keep_site(pc) ? psx_ws_branch_keep(taken) : taken; }

} // namespace

int ws_branch_hook(CPUState *, uint32_t pc, uint32_t w, uint32_t vs, int taken)
{
    const uint32_t op = w >> 26;
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31u;
        if (rt == 0 && (psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_cull_bltz_site(pc))))
            taken = psx_ws_cull_bltz((int32_t)vs);
        else if (rt == 1 && psx_ws_is_cull_bgez_site(pc))
            taken = psx_ws_cull_bgez((int32_t)vs);
    }
    taken = branch_keep(pc, taken);
    if (op == 1 || op == 6 || op == 7) return psx_ws_nclip_branch(pc, w, vs, taken);
    if (op == 5) return psx_ws_masked_reject_site(pc, w, vs, taken);
    return taken;
}

uint32_t ws_imm_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t plain)
{
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
    const uint32_t imm_z = w & 0xFFFFu;
    const int32_t imm_s = (int16_t)imm_z;
    switch (op) {
    case 0x08: case 0x09: { // ADDI, ADDIU
        uint32_t v;
        if (backdrop_replace(ctx, pc, w, vs, 0, &v)) return v;
        int32_t angle = 0;
        if (psx_ws_angle_site(pc, w, &angle)) return (uint32_t)angle;
        if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w))
            return (uint32_t)psx_ws_screen_x_bound(imm_s);
        if (psx_ws_is_cull_bias_lower_site(pc)) return plain - (uint32_t)psx_ws_activation_margin();
        if (psx_ws_is_cull_bias_site(pc)) return plain + (uint32_t)psx_ws_activation_margin();
        return plain;
    }
    case 0x0A: { // SLTI
        int out = 0;
        if (psx_ws_aspect_cone_site(ctx->gpr, pc, w, (int)plain, &out)) return (uint32_t)out;
        if (psx_ws_cull_keep_site(pc, w, (int)plain, &out)) return (uint32_t)out;
        if (psx_ws_is_cull_depth_site(pc)) return (int32_t)vs < psx_ws_depth_bound(imm_s);
        if (psx_ws_is_cull_slti_lower_site(pc)) return (uint32_t)psx_ws_cull_slti_lower((int32_t)vs, w);
        if (psx_ws_is_cull_slti_site(pc) || (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm_z) && ws_cull_site(pc)))
            return (uint32_t)psx_ws_cull_slti((int32_t)vs, (int32_t)imm_z);
        return plain;
    }
    case 0x0B: { // SLTIU
        int out = 0;
        if (psx_ws_cull_keep_site(pc, w, (int)plain, &out)) return (uint32_t)out;
        if (psx_ws_is_cull_depth_site(pc)) return vs < (uint32_t)psx_ws_depth_bound(imm_s);
        if (psx_ws_is_cull_vxrange_site(pc)) return (uint32_t)psx_ws_cull_vxrange(vs, w);
        if (psx_ws_is_cull_range_site(pc)) return vs < (uint32_t)(imm_s + 2 * psx_ws_activation_margin());
        if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm_z) && ws_cull_site(pc))
            return (uint32_t)psx_ws_cull_sltiu(vs, (int32_t)imm_z);
        return plain;
    }
    case 0x0D: // ORI
        if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, w)) return (uint32_t)psx_ws_screen_x_bound((int32_t)imm_z);
        return plain;
    case 0x0F: // LUI
        if (psx_ws_is_signed_x_bound_site(pc, w)) return (uint32_t)psx_ws_player_x_bound((int32_t)(imm_z << 16));
        return plain;
    default:
        return plain;
    }
}

uint32_t ws_reg_hook(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t vs, uint32_t vt, uint32_t plain)
{
    int out = 0;
    switch (w & 63u) {
    case 0x21: case 0x25: { // ADDU, OR
        uint32_t v;
        return backdrop_replace(ctx, pc, w, vs, vt, &v) ? v : plain;
    }
    case 0x22: case 0x23: // SUB, SUBU
        if (((w >> 21) & 31u) == 0 && psx_ws_is_cull_negsub_site(pc)) return 0u - ((uint32_t)psx_ws_x_margin() + vt);
        return plain;
    case 0x2A: // SLT
        if (psx_ws_cull_scale_site(pc, w, vs, vt, &out) || psx_ws_aspect_cone_site(ctx->gpr, pc, w, (int)plain, &out) ||
            psx_ws_cull_keep_site(pc, w, (int)plain, &out))
            return (uint32_t)out;
        return plain;
    case 0x2B: // SLTU
        if (psx_ws_cull_scale_site(pc, w, vs, vt, &out) || psx_ws_cull_keep_site(pc, w, (int)plain, &out))
            return (uint32_t)out;
        return plain;
    default:
        return plain;
    }
}

uint32_t ws_load_hook(uint32_t pc, uint32_t w, uint32_t value)
{
    if ((w >> 26) == 0x23) { // LW
        if (psx_ws_is_local_viewport_width_site(pc)) return (uint32_t)psx_ws_local_viewport_width((int32_t)value);
        if (psx_ws_is_cull_plane_nx_site(pc)) return (uint32_t)psx_ws_plane_nx((int32_t)value);
        if (psx_ws_is_cull_xclip_load_site(pc)) return (uint32_t)psx_ws_xclip_bound((int32_t)value);
    }
    return ws_clip_edge_load(pc, value);
}

uint32_t ws_store_half_hook(uint32_t pc, uint32_t value)
{
    return psx_ws_is_backdrop_site(pc) ? (uint32_t)psx_ws_backdrop_x((int16_t)(value & 0xFFFFu)) : value;
}

} // namespace interp
