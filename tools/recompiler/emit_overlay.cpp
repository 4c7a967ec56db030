// Emission of the overlay flavour: a native shard library's source, its range manifest and its
// file name (see emit.h). The function bodies are printed by emit.cpp as for the title; what a shard
// does differently is spelled out here: every runtime service it uses is a slot of the runtime
// service table it receives through "overlay_init" (overlay/shard_abi.h), so the library links
// against libc alone and references no runtime symbol. The names the function bodies use for
// runtime helpers are macros onto those slots.
//
// The widescreen site code the profile compiles in (sites.cpp) calls the runtime's hooks by their
// names; the prelude maps them onto the table's slots as well.
//
// The cycles of a block are held in the block's local pend_ as in the title flavour; where the title
// charges them (before anything that reads or advances the clock, and at block ends) the shard
// charges them through the charge slot, together with the library's own counter, which is what
// "overlay_flush_cycles" empties when the runtime asks (before guest stores, around native calls).

#include <cstdio>
#include <map>

#include "core/digest.h"
#include "emit.h"
#include "overlay/shard_cache.h"
#include "overlay/shard_manifest.h"

namespace recomp {

namespace {

// The functions a shard exports: every entry (alias entries included), with the code range of the
// function (or alias group) that runs it.
struct ShardEntry {
    uint32_t entry;
    uint32_t lo, hi; // code bytes [lo, hi)
};

std::vector<ShardEntry> shard_entries(const Program &p)
{
    std::vector<ShardEntry> out;
    for (const Row &r : p.rows) {
        if (r.resume || r.unknown) continue;
        const uint32_t owner = p.alias_of.count(r.addr) ? p.alias_of.at(r.addr) : r.addr;
        const Func &f = p.funcs.at(owner);
        out.push_back({r.addr, f.code_lo, f.code_hi});
    }
    return out;
}

uint32_t image_crc(const GuestImage &img, uint32_t lo, uint32_t hi)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t a = lo; a < hi; a++) {
        const Piece *pc = img.piece_at(a);
        const uint8_t b = pc ? pc->bytes[(a & 0x1FFFFFFFu) - pc->phys()] : 0;
        c = crc32_update(c, &b, 1);
    }
    return ~c;
}

// The manifest's records (without the pair id, which is derived from them).
std::string manifest_records(const Program &p)
{
    std::string s;
    for (const ShardEntry &e : shard_entries(p)) {
        s += fmt("F %08X %08X\n", e.entry, image_crc(*p.image, e.lo, e.hi));
        s += fmt("R %08X %08X\n", 0x80000000u | (e.lo & 0x1FFFFFFFu), e.hi - e.lo);
    }
    return s;
}

// FNV-1a, 64 bits: the pair id that ties a library to the manifest it was built with.
uint64_t pair_id(const std::string &records)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : records) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

// The CRC the library's file name carries: the overlay's bytes as captured.
uint32_t contents_crc(const GuestImage &img)
{
    uint32_t c = 0xFFFFFFFFu;
    for (const Piece &pc : img.pieces) c = crc32_update(c, pc.bytes.data(), pc.bytes.size());
    return ~c;
}

// The names the site code of sites.cpp calls, onto the service table. The widened screen-edge
// tests the table has no slot for are worked out from the margin slot with the runtime's own
// formulas (gpu/ws_cull_math.h); the values start-up hands the runtime from the title profile (the
// activation guard pixels, the clip-edge width, automatic recognition on) are compiled in from the
// same profile, whose hash keys the shard cache the library goes to.
std::string widescreen_prelude(const SiteTable &t)
{
    std::string s =
        "/* Widescreen sites: the runtime's hooks through their slots, or from the margin. */\n"
        "#include \"gpu/ws_cull_math.h\"\n"
        "#define psx_ws_x_margin() SVC(int (*)(void), OVERLAY_SLOT_WS_X_MARGIN)()\n";
    s += fmt("#define psx_ws_activation_margin() ws_cull_activation_margin_m(psx_ws_x_margin(), %d)\n", int(t.activation_guard));
    s += fmt("#define psx_ws_clip_edge_width() %d\n", int(t.clip_edge_width));
    s += "#define psx_ws_cull_slti(v, imm) ws_cull_slti_m((v), (imm), psx_ws_x_margin())\n"
         "#define psx_ws_cull_slti_lower(v, w) ws_cull_slti_lower_m((v), (w), psx_ws_x_margin())\n"
         "#define psx_ws_cull_sltiu(v, imm) ws_cull_sltiu_m((v), (imm), psx_ws_x_margin())\n"
         "#define psx_ws_cull_vxrange(v, w) ws_cull_vxrange_m((v), (w), psx_ws_x_margin())\n"
         "#define psx_ws_cull_bltz(v) ws_cull_bltz_m((v), psx_ws_x_margin())\n"
         "#define psx_ws_cull_bgez(v) ws_cull_bgez_m((v), psx_ws_x_margin())\n"
         "#define psx_ws_branch_keep(t) ws_cull_branch_keep_m((t), psx_ws_x_margin())\n"
         "#define psx_ws_clip_edge_x(v, width) ws_cull_clip_edge_x_m((v), (width), psx_ws_x_margin())\n"
         "#define psx_ws_auto_cull_on() 1\n"
         "#define psx_ws_screen_x_bound(v) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_SCREEN_X_BOUND)(v)\n"
         "#define psx_ws_player_x_bound(v) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_PLAYER_X_BOUND)(v)\n"
         "#define psx_ws_depth_bound(v) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_DEPTH_BOUND)(v)\n"
         "#define psx_ws_plane_nx(v) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_PLANE_NX)(v)\n"
         "#define psx_ws_xclip_bound(v) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_XCLIP_BOUND)(v)\n"
         "#define psx_ws_cull_keep_result(v, f) SVC(int (*)(int, int), OVERLAY_SLOT_WS_CULL_KEEP_RESULT)((v), (f))\n"
         "#define psx_ws_aspect_cone_result(a, v, o, x, y, z) SVC(int (*)(uint32_t, int, uint32_t, int32_t, int32_t, "
         "int32_t), OVERLAY_SLOT_WS_ASPECT_CONE_RESULT)((a), (v), (o), (x), (y), (z))\n"
         "#define psx_ws_angle_widen(a) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_ANGLE_WIDEN)(a)\n"
         "#define psx_ws_masked_reject(f, m) SVC(int (*)(uint32_t, uint32_t), OVERLAY_SLOT_WS_MASKED_REJECT)((f), (m))\n"
         "#define psx_ws_cull_scale(v, h) SVC(int32_t (*)(int32_t, int32_t), OVERLAY_SLOT_WS_CULL_SCALE)((v), (h))\n"
         "#define psx_ws_backdrop_x(x) SVC(int32_t (*)(int32_t), OVERLAY_SLOT_WS_BACKDROP_X)(x)\n"
         "#define psx_ws_sprite_tag(c) SVC(void (*)(CPUState *), OVERLAY_SLOT_WS_SPRITE_TAG)(c)\n"
         "/* The NCLIP re-sign answers at once while no mod has set sites; a shard cannot read their count. */\n"
         "#define g_ws_nclip_site_count 1\n"
         "#define psx_ws_nclip_branch(a, w, v, t) SVC(int (*)(uint32_t, uint32_t, uint32_t, int), "
         "OVERLAY_SLOT_WS_NCLIP_BRANCH)((a), (w), (v), (t))\n"
         "/* A backdrop preload site through the value slot, which answers the source itself while the preload is\n"
         " * off (the interpreter's record of the site in the backdrop ring has no slot). */\n"
         "#define psx_ws_backdrop_preload() 1\n"
         "#define psx_ws_backdrop_site(c, pc, kind, width, source) (uint32_t)SVC(int32_t (*)(int32_t, int32_t, int32_t), "
         "OVERLAY_SLOT_WS_BACKDROP_VALUE)((int32_t)(source), (kind) == 2, (width))\n"
         "/* No slot either: the local viewport's width sites answer the loaded value (a local viewport is laid out\n"
         " * only in a netplay session), and the draw-distance clamp, which acts in the title's own text, is left out. */\n"
         "#define psx_ws_local_viewport_width(v) (v)\n\n";
    return s;
}

} // namespace

std::string overlay_header(const Program &p)
{
    std::string s = "/* A shard library's exports are its only visible symbols. */\n"
                    "#define SHARD_EXPORT __attribute__((visibility(\"default\")))\n\n";
    for (const ShardEntry &e : shard_entries(p)) s += fmt("SHARD_EXPORT void func_%08X(CPUState *ctx);\n", e.entry);
    return s;
}

std::string overlay_prelude(const EmitOptions &o)
{
    std::string s =
        "#include \"core/psx_inline.h\"\n"
        "#include \"core/mips_decode.h\"\n"
        "#include \"overlay/shard_abi.h\"\n"
        "#include \"" + o.base + ".h\"\n\n"
        "/* The runtime service table (overlay_init) and the cycles counted but not yet charged. */\n"
        "extern void *const *psx_shard_services __attribute__((visibility(\"hidden\")));\n"
        "extern uint32_t psx_shard_pending_cycles __attribute__((visibility(\"hidden\")));\n"
        "/* Each function keeps the table in a local (S_), so calls do not make it reload the pointer. */\n"
        "#define SVC(type, slot) ((type)S_[slot])\n\n"
        "#define R (ctx->gpr)\n"
        "/* PGXP: the hooks answer at once while PGXP is off; a shard cannot read its switch. */\n"
        "#define g_pgxp_active 1\n"
        "#define PGXP_HOOKS P_\n"
        "#define PGXP_ALU(w, v, a, b) do { if (pgxp_) PGXP_HOOKS->alu(ctx, (w), (v), (a), (b)); } while (0)\n"
        "#define PGXP_LOAD(w, a, v) do { if (pgxp_) PGXP_HOOKS->load(ctx, (w), (a), (v)); } while (0)\n"
        "#define PGXP_STORE(w, a, v) do { if (pgxp_) PGXP_HOOKS->store(ctx, (w), (a), (v)); } while (0)\n"
        "#define PGXP_MULDIV(w, rs, rt) do { if (pgxp_) PGXP_HOOKS->muldiv(ctx, (w), ctx->hi, ctx->lo, (rs), (rt)); } while (0)\n"
        "#define PGXP_COP2(w, v, a) do { if (pgxp_) PGXP_HOOKS->cop2(ctx, (w), (v), (a)); } while (0)\n\n"
        "/* Cycles: the block's held charges and the library's counter go to the guest clock. */\n"
        "#define PAY() do { const uint32_t n_ = psx_shard_pending_cycles + pend_; pend_ = 0; psx_shard_pending_cycles = 0; "
        "if (n_) SVC(void (*)(uint32_t), OVERLAY_SLOT_CPU_CHARGE)(n_); } while (0)\n"
        "/* Block ends: the charge also hands the runtime's batch to the clock, so it is made even with none held. */\n"
        "#define PAY_FLUSH() do { const uint32_t n_ = psx_shard_pending_cycles + pend_; pend_ = 0; psx_shard_pending_cycles = 0; "
        "SVC(void (*)(uint32_t), OVERLAY_SLOT_CPU_CHARGE)(n_); } while (0)\n"
        "#define PAY_UNLESS_RAM(a) do { if ((a) >= 0xC0000000u || ((a) & 0x1FFFFFFFu) >= 0x800000u) PAY(); } while (0)\n"
        "#define FETCH(pc) SVC(void (*)(CPUState *, uint32_t), OVERLAY_SLOT_ICACHE_FETCH)(ctx, (pc))\n"
        "#define FETCH_L(pc) do { ctx->absorb[w_] = (uint8_t)cr_; FETCH(pc); w_ = ctx->absorb_which; cr_ = ctx->absorb[w_]; } while (0)\n"
        "#define psx_inline_check_interrupts_at(c, next) "
        "SVC(void (*)(CPUState *, uint32_t), OVERLAY_SLOT_CHECK_INTERRUPTS_AT)((c), (next))\n"
        "#define CHECK(next) psx_inline_check_interrupts_at(ctx, (next))\n"
        "/* A shard works on the registers in the CPU state itself: nothing to write back or read again. */\n"
        "#define SPILL() do { } while (0)\n"
        "#define RELOAD() do { } while (0)\n\n"
        "/* Loads, stores and timing. */\n"
        "#define SVC_LOAD(slot) SVC(uint32_t (*)(CPUState *, uint32_t, uint32_t, uint32_t), slot)\n"
        "#define psx_inline_cyc_load_word_to(c, a, rt, m, p) SVC_LOAD(OVERLAY_SLOT_LOAD_WORD)((c), (a), (rt), (m))\n"
        "#define psx_inline_cyc_load_half_to(c, a, rt, m, p) SVC_LOAD(OVERLAY_SLOT_LOAD_HALF)((c), (a), (rt), (m))\n"
        "#define psx_cyc_load_byte(c, a, rt, m) SVC_LOAD(OVERLAY_SLOT_LOAD_BYTE)((c), (a), (rt), (m))\n"
        "#define psx_lwl(c, a, old, rt, m) psx_inline_lwl_merge(SVC_LOAD(OVERLAY_SLOT_LOAD_WORD)((c), (a) & ~3u, (rt), (m)), (a), (old))\n"
        "#define psx_lwr(c, a, old, rt, m) psx_inline_lwr_merge(SVC_LOAD(OVERLAY_SLOT_LOAD_WORD)((c), (a) & ~3u, (rt), (m)), (a), (old))\n"
        "#define psx_swl psx_inline_swl\n"
        "#define psx_swr psx_inline_swr\n"
        "#define psx_cyc_lwc2_read(c, a) SVC(uint32_t (*)(CPUState *, uint32_t), OVERLAY_SLOT_LWC2_READ)((c), (a))\n"
        "#define g_debug_last_store_pc (*SVC(uint32_t *, OVERLAY_SLOT_LAST_STORE_PC))\n"
        "#define psx_inline_muldiv_set(c, l) SVC(void (*)(CPUState *, uint32_t), OVERLAY_SLOT_MULDIV_SET)((c), (l))\n"
        "#define psx_inline_muldiv_stall(c) SVC(void (*)(CPUState *), OVERLAY_SLOT_MULDIV_STALL)(c)\n\n"
        "/* Coprocessors, traps and system calls. */\n"
        "#define psx_gte_read(c, rt) SVC(void (*)(CPUState *, uint32_t), OVERLAY_SLOT_GTE_READ)((c), (rt))\n"
        "#define psx_gte_stall(c) SVC(void (*)(CPUState *), OVERLAY_SLOT_GTE_STALL)(c)\n"
        "#define gte_execute(c, w) SVC(void (*)(CPUState *, uint32_t), OVERLAY_SLOT_GTE_EXECUTE)((c), (w))\n"
        "#define gte_read_data(c, r) SVC(uint32_t (*)(const CPUState *, uint32_t), OVERLAY_SLOT_GTE_READ_DATA)((c), (r))\n"
        "#define gte_read_ctrl(c, r) SVC(uint32_t (*)(const CPUState *, uint32_t), OVERLAY_SLOT_GTE_READ_CTRL)((c), (r))\n"
        "#define gte_write_data(c, r, v) SVC(void (*)(CPUState *, uint32_t, uint32_t), OVERLAY_SLOT_GTE_WRITE_DATA)((c), (r), (v))\n"
        "#define gte_write_ctrl(c, r, v) SVC(void (*)(CPUState *, uint32_t, uint32_t), OVERLAY_SLOT_GTE_WRITE_CTRL)((c), (r), (v))\n"
        "#define gte_precision_store_word(a, r) SVC(void (*)(uint32_t, uint32_t), OVERLAY_SLOT_GTE_PRECISION_STORE)((a), (r))\n"
        "#define psx_rfe_mark_escape() SVC(void (*)(void), OVERLAY_SLOT_RFE_MARK_ESCAPE)()\n"
        "#define psx_syscall(c) SVC(int (*)(CPUState *), OVERLAY_SLOT_SYSCALL)(c)\n"
        "#define BAD_ENTRY(owner, pc) SVC(void (*)(CPUState *, uint32_t, uint32_t), OVERLAY_SLOT_BAD_ENTRY)(ctx, (owner), (pc))\n"
        "/* An instruction that traps runs in the interpreter: the shard leaves with pc at it, or, when\n"
        " * nothing ran yet in this call, reports the entry as one it cannot run. */\n"
        "#define TRAP(a, owner) do { PAY(); if (entered_ == (a)) { BAD_ENTRY((owner), (a)); return; } "
        "ctx->pc = (a); goto leave; } while (0)\n\n";
    return s + widescreen_prelude(o.sites);
}

std::string overlay_tables(const Program &p, const EmitOptions &o)
{
    const std::string records = manifest_records(p);
    std::string s = "#include \"core/cpu_state.h\"\n#include \"overlay/shard_abi.h\"\n#include \"" + o.base + ".h\"\n\n";
    s += "__attribute__((visibility(\"hidden\"))) void *const *psx_shard_services;\n"
         "__attribute__((visibility(\"hidden\"))) uint32_t psx_shard_pending_cycles;\n\n"
         "SHARD_EXPORT uint32_t overlay_abi(void) { return OVERLAY_SHARD_ABI; }\n\n";
    s += fmt("SHARD_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n\n",
             (unsigned long long)pair_id(records));
    s += "SHARD_EXPORT void overlay_init(void *const *table) { psx_shard_services = table; }\n\n"
         "SHARD_EXPORT void overlay_flush_cycles(void)\n{\n"
         "    const uint32_t n = psx_shard_pending_cycles;\n"
         "    psx_shard_pending_cycles = 0;\n"
         "    if (n) ((void (*)(uint32_t))psx_shard_services[OVERLAY_SLOT_CPU_CHARGE])(n);\n}\n";
    return s;
}

bool write_overlay_files(const Program &p, const EmitOptions &o, const std::vector<std::string> &files,
                         std::string *error)
{
    const uint32_t segment = p.rows.front().addr & 0xE0000000u;
    for (const Row &r : p.rows) {
        if ((r.addr & 0xE0000000u) != segment) {
            *error = fmt("the overlay mixes segments (0x%08X and 0x%08X): a shard library holds one", p.rows.front().addr,
                         r.addr);
            return false;
        }
    }
    if (segment != 0u && segment != 0x80000000u && segment != 0xA0000000u) {
        *error = fmt("the overlay at 0x%08X is not in guest RAM (KUSEG, KSEG0 or KSEG1)", p.rows.front().addr);
        return false;
    }
    for (const ShardEntry &e : shard_entries(p)) {
        if ((e.lo & 0x1FFFFFFFu) + uint64_t(e.hi - e.lo) > 0x800000u) {
            *error = fmt("function 0x%08X lies outside the first 8 MiB of RAM", e.entry);
            return false;
        }
    }
    const std::string records = manifest_records(p);
    std::string manifest = "# Range manifest written by vandoriel-recomp.\n";
    manifest += fmt(MANIFEST_EMITTER_PREFIX "%08x\n", emitter_identity());
    manifest += fmt("S %08X\n", segment);
    manifest += fmt("P %016llX\n", (unsigned long long)pair_id(records));
    manifest += records;
    if (!write_output(files[files.size() - 2], manifest, error)) return false;

    const uint32_t region = o.region_given ? o.region : (p.image->load_lo & ~0xFFFu);
    std::string name = segment == 0u ? "seg-kuseg/" : (segment == 0xA0000000u ? "seg-kseg1/" : "");
    char file[32];
    psx_overlay_cache_name_format(region, contents_crc(*p.image), file, sizeof file);
    return write_output(files.back(), name + file + "\n", error);
}

} // namespace recomp
