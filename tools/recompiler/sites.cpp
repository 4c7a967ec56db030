// Site tables compiled into translated code (see sites.h).

#include "sites.h"

#include "emit.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>

#include "config/game_config.h"
#include "core/mips_decode.h"
#include "gpu/ws_recognise.h"
#include "overlay/backdrop_recogniser.h"

namespace recomp {

namespace {

// Table keys are physical addresses, so 0x80010000 and 0xA0010000 both become 0x00010000. Whatever
// is stored in or looked up from a SiteTable has to go through this mask, or the lookup misses.
constexpr uint32_t kMask29 = 0x1FFFFFFFu;

// Matches by address alone; the instruction word is not compared, unlike in keyed. Using find
// rather than [] keeps the table const and makes a kind that was never filled answer false.
bool in(const SiteTable &t, const char *kind, uint32_t a)
{
    const auto it = t.plain.find(kind);
    return it != t.plain.end() && it->second.count(a & kMask29);
}

// An entry counts only when the word recorded with it equals w, so an address that holds other
// code in this image gives null. The pointer leads into t and lasts only while that entry does.
const SiteTable::Keyed *keyed(const SiteTable &t, const char *kind, uint32_t a, uint32_t w)
{
    const auto it = t.keyed.find(kind);
    if (it == t.keyed.end()) return nullptr;
    const auto r = it->second.find(a & kMask29);
    return r != it->second.end() && r->second.word == w ? &r->second : nullptr;
}

void add_plain(SiteTable *t, const char *kind, const std::vector<uint32_t> &list)
{
    for (uint32_t a : list) t->plain[kind].insert(a & kMask29);
}

// The operation with the site's result expression in v_ (a_ rs, b_ rt or the immediate, p_ the
// plain result).
std::string op_code(uint32_t w, const char *op, const std::string &b, uint32_t dst, const std::string &result,
                    const RegName &reg)
{
    // a_ and b_ are copied before the destination is written. For an instruction such as addiu
    // $a0, $a0, 1 the PGXP_ALU call would otherwise see the new $a0 as its operand. The braces
    // keep these names local, so the text can be repeated for many instructions.
    std::string s = "    {\n        const uint32_t a_ = " + reg(mips_rs(w)) + ", b_ = " + b + fmt(", p_ = mips_alu(%s, a_, b_);\n", op);
    s += "        (void)p_;\n        const uint32_t v_ = " + result + ";\n";
    // Register 0 always reads as zero on MIPS, so no assignment is written for it; PGXP_ALU still
    // gets the computed value.
    if (dst) s += "        " + reg(dst) + " = v_;\n";
    return s + fmt("        PGXP_ALU(0x%08Xu, v_, a_, b_);\n    }\n", w);
}

const SiteTable::Cone *cone(const SiteTable &t, uint32_t a, uint32_t w)
{
    const auto it = t.cone.find(a & kMask29);
    return it != t.cone.end() && it->second.word == w ? &it->second : nullptr;
}

const SiteTable::Clamp *clamp(const SiteTable &t, uint32_t a, uint32_t w)
{
    const auto it = t.clamp.find(a & kMask29);
    // Register 0 and numbers above 31 are refused here, so site_clamp never assigns to $zero and
    // site_regs can shift by reg without a further check.
    if (it == t.clamp.end() || it->second.word != w || it->second.reg == 0 || it->second.reg > 31) return nullptr;
    return &it->second;
}

// The text uses p_, so it only compiles inside the block op_code writes. An empty string means no
// site, which lets site_alu try the next kind.
std::string cone_call(const SiteTable &t, uint32_t a, uint32_t w, const RegName &reg)
{
    const SiteTable::Cone *c = cone(t, a, w);
    if (!c) return "";
    return fmt("(uint32_t)psx_ws_aspect_cone_result(0x%08Xu, (int)p_, ", a) + reg(c->reg_object) + ", (int16_t)" + reg(c->reg_x) +
           ", (int16_t)" + reg(c->reg_y) + ", (int16_t)" + reg(c->reg_z) + ")";
}

std::string keep_call(const SiteTable &t, uint32_t a, uint32_t w)
{
    const SiteTable::Keyed *k = keyed(t, "keep", a, w);
    return k ? fmt("(uint32_t)psx_ws_cull_keep_result((int)p_, %d)", k->a ? 1 : 0) : "";
}

std::string scale_call(const SiteTable &t, uint32_t a, uint32_t w, bool is_signed)
{
    // The entry's a picks the operand to scale: 0 scales a_, anything else b_, so exactly one side
    // changes. With a = 0 and b = 160 the signed form compares psx_ws_cull_scale((int32_t)a_, 160)
    // with the plain b_.
    const SiteTable::Keyed *k = keyed(t, "scale", a, w);
    if (!k) return "";
    const std::string rs = k->a == 0 ? fmt("(uint32_t)psx_ws_cull_scale((int32_t)a_, %d)", (int)k->b) : "a_";
    const std::string rt = k->a != 0 ? fmt("(uint32_t)psx_ws_cull_scale((int32_t)b_, %d)", (int)k->b) : "b_";
    return is_signed ? "(uint32_t)((int32_t)" + rs + " < (int32_t)" + rt + ")" : "(uint32_t)(" + rs + " < " + rt + ")";
}

// A backdrop preload site: while the preload is on the instruction's result is the widened preload
// of its source (the sum for ADDI and ADDIU, the one operand of the move for ADDU and OR).
std::string backdrop_code(const SiteTable &t, uint32_t a, uint32_t w, const char *op, const std::string &b,
                          uint32_t dst, const RegName &reg)
{
    const auto it = t.backdrop.find(a & kMask29);
    if (it == t.backdrop.end()) return "";
    const bool move = mips_decode(w) == MIPS_ADDU || mips_decode(w) == MIPS_OR;
    // For a move the source is whichever operand is not $zero. In addu $a0, $s1, $zero the rt
    // field is 0, so a_ is taken; in or $a0, $zero, $s1 it is b_. For an addition with an
    // immediate it is the sum p_.
    const char *source = !move ? "p_" : mips_rt(w) ? "b_" : "a_";
    std::string s = "    {\n        const uint32_t a_ = " + reg(mips_rs(w)) + ", b_ = " + b + fmt(", p_ = mips_alu(%s, a_, b_);\n", op);
    // SPILL() stands inside the test, so it runs only while the preload is on, and before the
    // helper is handed ctx. With the preload off, v_ stays the plain result.
    s += "        uint32_t v_ = p_;\n        if (psx_ws_backdrop_preload()) {\n            SPILL();\n";
    s += fmt("            v_ = psx_ws_backdrop_site(ctx, 0x%08Xu, %uu, %d, %s);\n        }\n", a, it->second.kind,
             int(it->second.width), source);
    if (dst) s += "        " + reg(dst) + " = v_;\n";
    return s + fmt("        PGXP_ALU(0x%08Xu, v_, a_, b_);\n    }\n", w);
}

// The conditional branches a native-wide NCLIP site can be (the words the mods' setter takes).
bool nclip_word(uint32_t w)
{
    // Opcode 1 with rt 0 or 1 is BLTZ or BGEZ, and opcodes 6 and 7 with rt 0 are BLEZ and BGTZ.
    // The linking forms have rt 16 or 17 and are refused: 0x04400003 (BLTZ $v0) passes, 0x04510003
    // (BGEZAL $v0) does not.
    const uint32_t op = w >> 26, rt = mips_rt(w);
    return (op == 1 && rt <= 1) || ((op == 6 || op == 7) && rt == 0);
}

} // namespace

// Fills a local table and moves it into *out only at the end, so a profile that fails to load
// leaves *out as it was. The move replaces the whole table: set fields such as shard, and run
// find_auto_sites and find_backdrop_sites, after this call.
bool load_site_table(const std::string &profile, SiteTable *out, std::string *error, std::string *discovery)
{
    VandorielV4::GameConfig cfg;
    try {
        cfg = VandorielV4::load_game_config(profile);
    } catch (const std::exception &e) {
        *error = e.what();
        return false;
    }
    SiteTable t;
    // Besides recording that a profile was read, this makes site_branch put the NCLIP test on each
    // branch that nclip_word accepts, even when the profile lists no branch sites.
    t.given = true;
    add_plain(&t, "bias", cfg.widescreen_cull_bias_sites);
    add_plain(&t, "slti", cfg.widescreen_cull_slti_sites);
    add_plain(&t, "range", cfg.widescreen_cull_range_sites);
    add_plain(&t, "bias_lower", cfg.widescreen_cull_bias_lower_sites);
    add_plain(&t, "slti_lower", cfg.widescreen_cull_slti_lower_sites);
    add_plain(&t, "negsub", cfg.widescreen_cull_negsub_sites);
    add_plain(&t, "vxrange", cfg.widescreen_cull_vxrange_sites);
    add_plain(&t, "depth", cfg.widescreen_cull_depth_sites);
    add_plain(&t, "plane_nx", cfg.widescreen_cull_plane_nx_sites);
    add_plain(&t, "xclip", cfg.widescreen_cull_xclip_load_sites);
    add_plain(&t, "bltz", cfg.widescreen_cull_bltz_sites);
    add_plain(&t, "bgez", cfg.widescreen_cull_bgez_sites);
    add_plain(&t, "branch_keep", cfg.widescreen_cull_branch_keep_sites);
    add_plain(&t, "clip_edge", cfg.widescreen_cull_clip_edge_x_load_sites);
    add_plain(&t, "viewport_width", cfg.local_viewport_width_sites);
    // This plain kind is read by site_store_half for halfword stores. It is separate from
    // t.backdrop, which find_backdrop_sites fills and backdrop_code reads.
    add_plain(&t, "backdrop", cfg.widescreen_backdrop_x_sites);
    // The keyed kinds store the expected word first, then a and b, whose meaning depends on the
    // kind: here a is the result to keep, for "scale" a is the operand and b the half extent. Two
    // entries for one physical address leave the last one.
    for (const auto &r : cfg.widescreen_cull_keep) t.keyed["keep"][r.address & kMask29] = {r.expected, r.result, 0};
    for (const auto &r : cfg.widescreen_cull_scale)
        t.keyed["scale"][r.address & kMask29] = {r.expected, r.operand, r.half_extent};
    for (const auto &r : cfg.widescreen_cull_angle) t.keyed["angle"][r.address & kMask29] = {r.expected, 0, 0};
    for (const auto &r : cfg.widescreen_signed_x_bounds) t.keyed["signed_x"][r.address & kMask29] = {r.expected, 0, 0};
    for (const auto &r : cfg.widescreen_cull_masked_reject)
        t.keyed["masked"][r.address & kMask29] = {r.expected, r.reject_mask, 0};
    for (const auto &r : cfg.widescreen_cull_aspect_cone_sites)
        t.cone[r.address & kMask29] = {r.expected, r.object_reg, r.x_reg, r.y_reg, r.z_reg};
    for (const auto &r : cfg.draw_distance_clamps) t.clamp[r.address & kMask29] = {r.expected, r.reg, r.max};
    for (uint32_t a : cfg.widescreen_sprite_tag_funcs) t.sprite_tag_funcs.insert(a & kMask29);
    t.auto_cull = cfg.widescreen_cull_auto_screen_x;
    t.auto_backdrop = cfg.widescreen_cull_auto_backdrop;
    // The cap is applied while the value is still unsigned, so a very large setting becomes 256
    // rather than a negative number after the cast.
    t.activation_guard = int32_t(std::min<uint32_t>(cfg.widescreen_cull_activation_guard_pixels, 256));
    t.clip_edge_width = int32_t(VandorielV4::widescreen_clip_edge_width(cfg));
    auto imms = [](const std::vector<uint32_t> &given, std::vector<uint32_t> *list) {
        // An empty list in the profile keeps the immediates SiteTable starts with. A given list
        // replaces them entirely, and entries beyond WS_RECOGNISE_MAX_IMMS are dropped without a
        // message.
        if (given.empty()) return;
        list->assign(given.begin(), given.begin() + std::min<size_t>(given.size(), WS_RECOGNISE_MAX_IMMS));
    };
    imms(cfg.widescreen_cull_screen_w_imms, &t.w_imms);
    imms(cfg.widescreen_cull_screen_h_imms, &t.h_imms);
    *out = std::move(t);
    // Optional: main passes a pointer only when --discovery was not given, so the command line
    // wins over the profile.
    if (discovery) *discovery = cfg.discovery;
    return true;
}

namespace {

// Calls fn(address, word) for every word of the image's code.
// Each word of the image's code pieces (with all, of every piece).
template <class Fn> void each_code_word(const GuestImage &image, Fn fn, bool all = false)
{
    for (const Piece &piece : image.pieces) {
        if (!piece.code && !all) continue;
        // Only whole words are visited: a piece of 10 bytes gives offsets 0 and 4, and its last 2
        // bytes are skipped.
        for (uint32_t off = 0; off + 4 <= piece.size(); off += 4) fn(piece.vaddr + off, *image.word(piece.vaddr + off));
    }
}

// The words from `before` bytes ahead of a to `after` bytes past it (not below address 0, at most
// cap), as the interpreter reads guest RAM around an instruction it runs; what lies outside the
// image reads as 0. Answers a's index in the window.
int image_window(const GuestImage &image, uint32_t a, uint32_t before, uint32_t after, size_t cap,
                 std::vector<uint32_t> *window)
{
    window->clear();
    const uint32_t phys = a & kMask29;
    // Near address 0 the window starts late instead of wrapping around, which is why the index is
    // computed. With before = 16 and a = 0x80000008, lo is 0 and the index is 2, not 4.
    const uint32_t lo = phys >= before ? phys - before : 0;
    for (uint32_t p = lo; p <= phys + after && window->size() < cap; p += 4) {
        // The segment bits of a are put back on each physical address. A gap is pushed as 0 rather
        // than skipped, so later words keep their distance from a.
        const std::optional<uint32_t> v = image.word((a & ~kMask29) | p);
        window->push_back(v ? *v : 0);
    }
    return int((phys - lo) / 4);
}

} // namespace

void find_auto_sites(const GuestImage &image, SiteTable *t)
{
    // Needs the switch and the immediates from load_site_table, so it must run after it and before
    // code is emitted.
    if (!t->auto_cull) return;
    const uint32_t *w_imms = t->w_imms.data(), *h_imms = t->h_imms.data();
    const int w_n = int(t->w_imms.size()), h_n = int(t->h_imms.size());
    std::vector<uint32_t> window;
    each_code_word(image, [&](uint32_t a, uint32_t w) {
        const uint32_t op = w >> 26;
        // Testing the word alone, as a window of one, is a cheap filter: the surrounding window is
        // built only for width compares and BLTZ.
        const bool compare = ws_recognise_width_compare(&w, 1, 0, w_imms, w_n);
        const bool bltz = op == 1 && ((w >> 16) & 31u) == 0;
        if (!compare && !bltz) return;
        const int index = image_window(image, a, WS_RECOGNISE_WINDOW_BEFORE, WS_RECOGNISE_WINDOW_AFTER,
                                       WS_RECOGNISE_WINDOW_WORDS, &window);
        const int n = int(window.size());
        if (!ws_recognise_screen_cull(window.data(), n, w_imms, w_n, h_imms, h_n)) return;
        // A BLTZ carries no width of its own, so a screen cull nearby is not enough; it must also
        // be recognised as the guard at its own index.
        if (bltz && !ws_recognise_bltz_guard(window.data(), n, index, w_imms, w_n)) return;
        // The kind follows the opcode (10 is SLTI) because site_alu and site_branch look up each
        // kind only under its own instruction.
        t->plain[bltz ? "auto_bltz" : op == 10 ? "auto_slti" : "auto_sltiu"].insert(a & kMask29);
    });
}

void find_backdrop_sites(const GuestImage &image, SiteTable *t)
{
    namespace bd = backdrop_recogniser;
    if (!t->auto_backdrop) return;
    // A window holds a site only after a multiply of two registers: windows without one are skipped.
    // (The window takes words of data pieces as well, as the interpreter's takes guest RAM.)
    std::set<uint32_t> mults;
    each_code_word(
        image,
        [&](uint32_t a, uint32_t w) {
            // Function 0x18 under opcode 0 is MULT. A register multiplied by itself is left out,
            // since the recogniser needs two different ones.
            if ((w >> 26) == 0 && (w & 63u) == 0x18 && mips_rs(w) != mips_rt(w)) mults.insert(a & kMask29);
        },
        true);
    std::vector<uint32_t> window;
    each_code_word(image, [&](uint32_t a, uint32_t w) {
        const MipsInsn op = mips_decode(w);
        if (op != MIPS_ADDI && op != MIPS_ADDIU && op != MIPS_ADDU && op != MIPS_OR) return;
        const uint32_t phys = a & kMask29;
        // lower_bound finds the first multiply at or after the window's start. If that one already
        // lies past the window's end, there is none inside, and the costlier window is never
        // built.
        const auto m = mults.lower_bound(phys >= bd::kWindowBefore ? phys - bd::kWindowBefore : 0);
        if (m == mults.end() || *m > phys + bd::kWindowAfter) return;
        const int index = image_window(image, a, bd::kWindowBefore, bd::kWindowAfter, bd::kWindowWords, &window);
        int16_t width = 0;
        const uint8_t kind = bd::site_at(window.data(), int(window.size()), index, &width);
        if (!kind) return;
        t->backdrop[phys] = {kind, width};
    });
}

std::string site_includes(const SiteTable &t)
{
    if (!t.any()) return "";
    return "#include \"gpu/widescreen.h\"\n#include \"gpu/ws_sites.h\"\n#include \"overlay/title_hooks.h\"\n";
}

std::string site_clamp(const SiteTable &t, uint32_t a, uint32_t w, const RegName &reg)
{
    // In a shard no clamp is written; this hook yields the sprite tag call instead, and only at
    // addresses in sprite_tag_funcs.
    if (t.shard) return site_entry(t, a);
    const SiteTable::Clamp *c = clamp(t, a, w);
    if (!c) return "";
    // The comparison is signed and limits only from above: with max 4096, 5000 becomes 4096, while
    // 0xFFFFFFFF counts as -1 and stays.
    const std::string r = reg(c->reg);
    return "    if (g_psx_draw_distance_clamp_live && (int32_t)" + r + fmt(" > %d) ", c->max) + r + fmt(" = (uint32_t)%d;\n", c->max);
}

// Reports, as bit masks, the registers the site's code touches beyond those the instruction names.
// A clamp on register 4 sets bit 4 (0x10) in both masks; a cone only reads. Keep it in step with
// site_clamp and site_alu, or a register used only by the site goes unreported.
uint32_t site_regs(const SiteTable &t, uint32_t a, uint32_t w, uint32_t *written)
{
    uint32_t read = 0;
    *written = 0;
    if (const SiteTable::Clamp *c = clamp(t, a, w)) {
        read |= 1u << c->reg;
        *written |= 1u << c->reg;
    }
    if (const SiteTable::Cone *c = cone(t, a, w)) {
        const MipsInsn op = mips_decode(w);
        if (op == MIPS_SLTI || op == MIPS_SLT)
            read |= 1u << (c->reg_object & 31u) | 1u << (c->reg_x & 31u) | 1u << (c->reg_y & 31u) | 1u << (c->reg_z & 31u);
    }
    // Bit 0 is cleared because $zero is a constant, not a register whose value must be tracked.
    return read & ~1u;
}

// Returns the whole replacement for the instruction, or an empty string when no site applies.
// Where an address is in several tables the first match wins, so the order of the tests is part of
// the behaviour.
std::string site_alu(const SiteTable &t, uint32_t a, uint32_t w, const RegName &reg)
{
    const MipsInsn op = mips_decode(w);
    const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
    const uint32_t imm_z = mips_imm_zext(w), imm_s = mips_imm_sext(w);
    const std::string is = fmt("0x%08Xu", imm_s), iz = fmt("0x%08Xu", imm_z);
    const int32_t simm = (int32_t)imm_s;
    std::string r;
    switch (op) {
    case MIPS_ADDI: case MIPS_ADDIU:
        if (std::string bd = backdrop_code(t, a, w, "MIPS_ADDIU", is, rt, reg); !bd.empty()) return bd;
        // The signed_x test wants rs to be $zero, because only then is the immediate the whole
        // value: addiu $v0, $zero, 320 becomes psx_ws_screen_x_bound(320).
        if (keyed(t, "angle", a, w)) r = fmt("(uint32_t)psx_ws_angle_widen(%d)", simm);
        else if (op == MIPS_ADDIU && rs == 0 && rt != 0 && keyed(t, "signed_x", a, w)) r = fmt("(uint32_t)psx_ws_screen_x_bound(%d)", simm);
        else if (in(t, "bias_lower", a)) r = "p_ - (uint32_t)psx_ws_activation_margin()";
        else if (in(t, "bias", a)) r = "p_ + (uint32_t)psx_ws_activation_margin()";
        return r.empty() ? "" : op_code(w, "MIPS_ADDIU", is, rt, r, reg);
    case MIPS_SLTI:
        r = cone_call(t, a, w, reg);
        if (r.empty()) r = keep_call(t, a, w);
        if (r.empty() && in(t, "depth", a)) r = fmt("(uint32_t)((int32_t)a_ < psx_ws_depth_bound(%d))", simm);
        if (r.empty() && in(t, "slti_lower", a)) r = fmt("(uint32_t)psx_ws_cull_slti_lower((int32_t)a_, 0x%08Xu)", w);
        if (r.empty() && in(t, "slti", a)) r = fmt("(uint32_t)psx_ws_cull_slti((int32_t)a_, %u)", imm_z);
        // Sites found automatically come last, so a listed site at the same address wins. They
        // also ask psx_ws_auto_cull_on() at run time and fall back to the plain p_.
        if (r.empty() && in(t, "auto_slti", a))
            r = fmt("(psx_ws_auto_cull_on() ? (uint32_t)psx_ws_cull_slti((int32_t)a_, %u) : p_)", imm_z);
        return r.empty() ? "" : op_code(w, "MIPS_SLTI", is, rt, r, reg);
    case MIPS_SLTIU:
        r = keep_call(t, a, w);
        if (r.empty() && in(t, "depth", a)) r = fmt("(uint32_t)(a_ < (uint32_t)psx_ws_depth_bound(%d))", simm);
        if (r.empty() && in(t, "vxrange", a)) r = fmt("(uint32_t)psx_ws_cull_vxrange(a_, 0x%08Xu)", w);
        // Twice the margin, because a bias site has already moved the value up by one. With margin
        // 40, x + 32 < 384 accepts -32 to 351; as x + 72 < 464 it accepts -72 to 391, 40 more on
        // each side.
        if (r.empty() && in(t, "range", a)) r = fmt("(uint32_t)(a_ < (uint32_t)(%d + 2 * psx_ws_activation_margin()))", simm);
        if (r.empty() && in(t, "auto_sltiu", a))
            r = fmt("(psx_ws_auto_cull_on() ? (uint32_t)psx_ws_cull_sltiu(a_, %u) : p_)", imm_z);
        return r.empty() ? "" : op_code(w, "MIPS_SLTIU", is, rt, r, reg);
    case MIPS_ORI:
        if (rs == 0 && rt != 0 && keyed(t, "signed_x", a, w))
            return op_code(w, "MIPS_ORI", iz, rt, fmt("(uint32_t)psx_ws_screen_x_bound(%u)", imm_z), reg);
        return "";
    case MIPS_LUI:
        if (keyed(t, "signed_x", a, w))
            return op_code(w, "MIPS_LUI", iz, rt, fmt("(uint32_t)psx_ws_player_x_bound((int32_t)0x%08Xu)", imm_z << 16), reg);
        return "";
    case MIPS_SUB: case MIPS_SUBU:
        // With rs as $zero the subtraction is a negation, and the margin is added before the sign
        // flips: b_ = 16 and a margin of 40 give -56.
        if (rs == 0 && in(t, "negsub", a))
            return op_code(w, "MIPS_SUBU", reg(rt), rd, "0u - ((uint32_t)psx_ws_x_margin() + b_)", reg);
        return "";
    case MIPS_SLT:
        r = scale_call(t, a, w, true);
        if (r.empty()) r = cone_call(t, a, w, reg);
        if (r.empty()) r = keep_call(t, a, w);
        return r.empty() ? "" : op_code(w, "MIPS_SLT", reg(rt), rd, r, reg);
    case MIPS_SLTU:
        r = scale_call(t, a, w, false);
        if (r.empty()) r = keep_call(t, a, w);
        return r.empty() ? "" : op_code(w, "MIPS_SLTU", reg(rt), rd, r, reg);
    case MIPS_ADDU: case MIPS_OR:
        return backdrop_code(t, a, w, op == MIPS_ADDU ? "MIPS_ADDU" : "MIPS_OR", reg(rt), rd, reg);
    default:
        return "";
    }
}

// Wraps v, the text of the loaded value. Unlike site_alu it returns v itself, not an empty string,
// when no site applies, so the result can be used directly.
std::string site_load(const SiteTable &t, uint32_t a, uint32_t w, const std::string &v)
{
    const MipsInsn op = mips_decode(w);
    if (op == MIPS_LW) {
        if (in(t, "viewport_width", a)) return "(uint32_t)psx_ws_local_viewport_width((int32_t)(" + v + "))";
        if (in(t, "plane_nx", a)) return "(uint32_t)psx_ws_plane_nx((int32_t)(" + v + "))";
        if (in(t, "xclip", a)) return "(uint32_t)psx_ws_xclip_bound((int32_t)(" + v + "))";
    }
    if ((op == MIPS_LW || op == MIPS_LH || op == MIPS_LHU) && in(t, "clip_edge", a))
        return "(uint32_t)psx_ws_clip_edge_x((int32_t)(" + v + "), psx_ws_clip_edge_width())";
    return v;
}

std::string site_store_half(const SiteTable &t, uint32_t a, const std::string &v)
{
    // The cast sign-extends the low half, so a stored 0xFFF0 reaches the helper as -16.
    return in(t, "backdrop", a) ? "(uint32_t)psx_ws_backdrop_x((int16_t)(" + v + "))" : v;
}

std::string site_branch(const SiteTable &t, uint32_t a, uint32_t w, const std::string &taken, const RegName &reg)
{
    const MipsInsn op = mips_decode(w);
    // Each step wraps the condition built so far. A BLTZ listed in both "bltz" and "branch_keep"
    // becomes psx_ws_branch_keep(psx_ws_cull_bltz(...)), so swapping the steps changes the result.
    std::string e = taken;
    if (op == MIPS_BLTZ && in(t, "bltz", a)) e = "psx_ws_cull_bltz((int32_t)" + reg(mips_rs(w)) + ")";
    else if (op == MIPS_BLTZ && in(t, "auto_bltz", a))
        e = "(psx_ws_auto_cull_on() ? psx_ws_cull_bltz((int32_t)" + reg(mips_rs(w)) + ") : " + taken + ")";
    if (op == MIPS_BGEZ && in(t, "bgez", a)) e = "psx_ws_cull_bgez((int32_t)" + reg(mips_rs(w)) + ")";
    if (in(t, "branch_keep", a)) e = "psx_ws_branch_keep(" + e + ")";
    // The condition e appears in both arms, but only one is evaluated. While the site count is 0
    // the branch costs one extra test.
    if (t.given && nclip_word(w))
        e = fmt("(g_ws_nclip_site_count ? psx_ws_nclip_branch(0x%08Xu, 0x%08Xu, ", a, w) + reg(mips_rs(w)) + ", " + e +
            ") : " + e + ")";
    // A masked site replaces the condition outright, including any branch_keep wrapper. BNE is not
    // among the words nclip_word accepts, so no NCLIP test is lost.
    if (op == MIPS_BNE)
        if (const SiteTable::Keyed *k = keyed(t, "masked", a, w))
            e = "psx_ws_masked_reject(" + reg(mips_rs(w)) + fmt(", 0x%08Xu)", (uint32_t)k->a);
    return e;
}

std::string site_entry(const SiteTable &t, uint32_t a)
{
    return t.sprite_tag_funcs.count(a & kMask29) ? "    SPILL();\n    psx_ws_sprite_tag(ctx);\n" : "";
}

} // namespace recomp
