// Emission (see emit.h).
//
// One C function per translated function, in the order the contract fixes:
//   1. g_psx_cyc_bb_defer++                      (not in a shared alias body)
//   2. BIOS: g_psx_last_fn_entry = name address
//   3. functions with resume points: a switch on pc over the resume labels (pc cleared)
//   4. title, entry path: g_psx_last_fn_entry = entry
//   5. title, every block: the precise-slice offer
//   6. the instruction-cache fetch at block starts and 16-byte lines (every word when uncached)
//   7. per instruction: the cycle step with the register mask, the operation, the PGXP hook
//   8. block ends: flush, interrupt check at the next address (its common case inline), then goto
//      or leave through pc
//   9. title, running on into the next function: a native call while its text is intact
//  10. leave: g_psx_cyc_bb_defer--, flushing when it reaches 0
// Each instruction's meaning comes from the shared decoder's inline helpers (mips_alu,
// mips_branch_taken, mips_mult, mips_div, mips_rfe_sr), called with constant arguments so that the
// compiler folds them; memory, timing and traps are the runtime's helpers and hooks.

#include "emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "cdrom/digest.h"
#include "core/mips_decode.h"

namespace recomp {

namespace {

// The one block of the original title that the precise-slice runner always takes (28
// instructions). A constant of that title; no other image has a block there.
struct ForcedSlice {
    uint32_t block;
    uint32_t insns;
};
constexpr ForcedSlice kForcedSlices[] = {{0x80073BF8u, 28}};

const char *insn_enum(MipsInsn op)
{
    switch (op) {
    case MIPS_SLL: return "MIPS_SLL";   case MIPS_SRL: return "MIPS_SRL";   case MIPS_SRA: return "MIPS_SRA";
    case MIPS_SLLV: return "MIPS_SLLV"; case MIPS_SRLV: return "MIPS_SRLV"; case MIPS_SRAV: return "MIPS_SRAV";
    case MIPS_ADD: return "MIPS_ADD";   case MIPS_ADDU: return "MIPS_ADDU"; case MIPS_SUB: return "MIPS_SUB";
    case MIPS_SUBU: return "MIPS_SUBU"; case MIPS_AND: return "MIPS_AND";   case MIPS_OR: return "MIPS_OR";
    case MIPS_XOR: return "MIPS_XOR";   case MIPS_NOR: return "MIPS_NOR";   case MIPS_SLT: return "MIPS_SLT";
    case MIPS_SLTU: return "MIPS_SLTU"; case MIPS_ADDI: return "MIPS_ADDI"; case MIPS_ADDIU: return "MIPS_ADDIU";
    case MIPS_SLTI: return "MIPS_SLTI"; case MIPS_SLTIU: return "MIPS_SLTIU"; case MIPS_ANDI: return "MIPS_ANDI";
    case MIPS_ORI: return "MIPS_ORI";   case MIPS_XORI: return "MIPS_XORI"; case MIPS_LUI: return "MIPS_LUI";
    case MIPS_BEQ: return "MIPS_BEQ";   case MIPS_BNE: return "MIPS_BNE";   case MIPS_BLEZ: return "MIPS_BLEZ";
    case MIPS_BGTZ: return "MIPS_BGTZ"; case MIPS_BLTZ: return "MIPS_BLTZ"; case MIPS_BGEZ: return "MIPS_BGEZ";
    case MIPS_BLTZAL: return "MIPS_BLTZAL"; case MIPS_BGEZAL: return "MIPS_BGEZAL";
    default: return "MIPS_INVALID";
    }
}

class Emitter {
public:
    Emitter(const Program &p, const EmitOptions &o)
        : p_(p), o_(o), bios_(p.options.flavour == Flavour::Bios), overlay_(p.options.flavour == Flavour::Overlay),
          pre_(p.options.prefix)
    {
    }

    bool run(std::string *error)
    {
        plan_units();
        std::vector<std::string> files = output_files(o_, p_.options.flavour);
        if (!write_output(files[0], header(), error)) return false;
        for (unsigned u = 0; u < o_.units; u++)
            if (!write_output(files[1 + u], unit(u), error)) return false;
        if (!write_output(files[1 + o_.units], tables(), error)) return false;
        if (overlay_) return write_overlay_files(p_, o_, files, error);
        return true;
    }

private:
    const Program &p_;
    const EmitOptions &o_;
    const bool bios_;
    const bool overlay_; // a shard library: the runtime only through its service table
    const std::string pre_;
    std::vector<std::vector<uint32_t>> unit_funcs_;
    // What the emitter knows of the load-timing state at the next instruction step of a block:
    // 0 nothing (a full step), 1 no load in flight (the settle step), 2 settled (the quiet step).
    mutable int steps_known_ = 0;
    // Within a run of quiet steps the block keeps the credit register index and its credit in the
    // locals w_ and cr_ (local_), writing the credit back before anything that may read it;
    // declared_ says the block has declared them.
    mutable bool local_ = false, declared_ = false;
    // Overlay: the entry of the function being printed (the owner a bad-entry report names).
    mutable uint32_t owner_ = 0;

    // ---- names -----------------------------------------------------------------------------------

    uint32_t name_addr(uint32_t a) const { return bios_ ? p_.bios_key(a) : a; }
    uint32_t label(uint32_t a) const { return bios_ ? p_.bios_label(a) : a; }
    std::string fn(uint32_t entry) const
    {
        return bios_ ? fmt("%s_func_%08X", pre_.c_str(), name_addr(entry)) : fmt("func_%08X", entry);
    }
    std::string body(uint32_t first) const
    {
        return bios_ ? fmt("%s_psx_alias_body_%08X", pre_.c_str(), name_addr(first)) : fmt("psx_alias_body_%08X", first);
    }
    std::string cont(uint32_t runner, uint32_t block) const
    {
        return fmt("%s_func_%08X_cont_%08X", pre_.c_str(), name_addr(runner), label(block));
    }

    bool decodable(uint32_t a) const
    {
        const Piece *pc = p_.image->code_at(a);
        if (!pc || (a & 3u)) return false;
        const auto w = p_.image->word(a);
        return w && translatable(*w);
    }

    // ---- files -----------------------------------------------------------------------------------

    std::string banner() const
    {
        return "/* Generated by vandoriel-recomp from " + o_.source + ". Do not edit: the build makes it again. */\n";
    }

    // Functions go to units by size, largest first into the lightest unit.
    void plan_units()
    {
        std::vector<std::pair<size_t, uint32_t>> by_size;
        for (const auto &[entry, f] : p_.funcs) {
            const size_t n = (f.code_hi - f.code_lo) * (f.further.empty() ? 1 : 2);
            by_size.push_back({n, entry});
        }
        std::sort(by_size.begin(), by_size.end(), [](auto &a, auto &b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        unit_funcs_.assign(o_.units, {});
        std::vector<size_t> load(o_.units, 0);
        for (auto &[n, entry] : by_size) {
            const size_t u = size_t(std::min_element(load.begin(), load.end()) - load.begin());
            load[u] += n + 64;
            unit_funcs_[u].push_back(entry);
        }
        for (auto &v : unit_funcs_) std::sort(v.begin(), v.end());
    }

    std::string header() const
    {
        std::string s = banner();
        const std::string guard = "VANDORIEL_GENERATED_" + o_.base + "_H";
        s += "#ifndef " + guard + "\n#define " + guard + "\n\n#include \"core/cpu_state.h\"\n\n";
        if (overlay_) return s + overlay_header(p_) + "\n#endif\n";
        for (const auto &[entry, f] : p_.funcs) {
            s += "void " + fn(entry) + "(CPUState *ctx);\n";
            if (!f.further.empty()) {
                s += "void " + body(entry) + "(CPUState *ctx, uint32_t entry);\n";
                for (uint32_t e : f.further) s += "void " + fn(e) + "(CPUState *ctx);\n";
            }
        }
        if (bios_) {
            for (const Row &r : p_.rows) {
                if (r.resume) s += "void " + cont(r.func, r.addr) + "(CPUState *ctx);\n";
                if (r.unknown) s += "void " + fn(r.addr) + "(CPUState *ctx);\n";
            }
        }
        s += "\n#endif\n";
        return s;
    }

    std::string prelude() const
    {
        std::string s = banner();
        s += "#define PSX_UNIT_HELPER_COPIES 1\n"
             "#include \"core/psx_inline.h\"\n"
             "#include \"core/mips_decode.h\"\n"
             "#include \"" + o_.base + ".h\"\n\n"
             "#define R (ctx->gpr)\n"
             "#define PGXP_ALU(w, v, a, b) do { if (pgxp_) psx_pgxp_alu(ctx, (w), (v), (a), (b)); } while (0)\n"
             "#define PGXP_LOAD(w, a, v) do { if (pgxp_) psx_pgxp_load(ctx, (w), (a), (v)); } while (0)\n"
             "#define PGXP_STORE(w, a, v) do { if (pgxp_) psx_pgxp_store(ctx, (w), (a), (v)); } while (0)\n"
             "#define PGXP_MULDIV(w, rs, rt) do { if (pgxp_) psx_pgxp_muldiv(ctx, (w), ctx->hi, ctx->lo, (rs), (rt)); } while (0)\n"
             "#define PGXP_COP2(w, v, a) do { if (pgxp_) psx_pgxp_cop2(ctx, (w), (v), (a)); } while (0)\n"
             "#define LEAVE_DEFER() do { if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush(); } while (0)\n"
             "#define PAY() do { if (pend_) { psx_cyc_charge(pend_); pend_ = 0; } } while (0)\n"
             "/* The cycles the block holds, then the open batch, into the clock (block ends, multiply and divide timing). */\n"
             "#define PAY_FLUSH() do { psx_inline_charge_and_flush(pend_); pend_ = 0; } while (0)\n"
             "/* Main RAM reads and writes do not look at the clock; everything else may (devices catch up). */\n"
             "#define PAY_UNLESS_RAM(a) do { if (pend_ && ((a) >= 0xC0000000u || ((a) & 0x1FFFFFFFu) >= 0x800000u)) PAY(); } while (0)\n"
             "#define FETCH(pc) do { const int ic_ = g_psx_icache_active; if (ic_ < 0 || (ic_ && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc))) { PAY(); psx_icache_fetch(ctx, (pc)); } } while (0)\n"
             "/* The same while the block holds the credit in w_ and cr_ (a miss spends or clears it). */\n"
             "#define FETCH_L(pc) do { const int ic_ = g_psx_icache_active; if (ic_ < 0 || (ic_ && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc))) { PAY(); ctx->absorb[w_] = (uint8_t)cr_; psx_icache_fetch(ctx, (pc)); w_ = ctx->absorb_which; cr_ = ctx->absorb[w_]; } } while (0)\n";
        if (o_.trace) s += "void vandoriel_recomp_trace_block(CPUState *ctx, uint32_t next);\n";
        s += "\n";
        return s;
    }

    std::string unit(unsigned u) const
    {
        std::string s = overlay_ ? banner() + overlay_prelude(o_) : prelude();
        for (uint32_t entry : unit_funcs_[u]) {
            const Func &f = p_.funcs.at(entry);
            s += function(f, false);
            if (!f.further.empty()) {
                s += function(f, true);
                for (uint32_t e : f.further) s += alias_stub(f, e);
            }
            if (bios_) s += bios_stubs(f);
        }
        return s;
    }

    std::string alias_stub(const Func &f, uint32_t e) const
    {
        if (overlay_) return "SHARD_EXPORT void " + fn(e) + "(CPUState *ctx)\n{\n    " + body(f.entry) + fmt("(ctx, 0x%08Xu);\n}\n\n", e);
        return "void " + fn(e) + "(CPUState *ctx)\n{\n    g_psx_cyc_bb_defer++;\n" +
               fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", name_addr(e)) + "    " + body(f.entry) +
               fmt("(ctx, 0x%08Xu);\n", e) + "    LEAVE_DEFER();\n}\n\n";
    }

    // Continuation stubs of the function's resume rows, and unknown-target stubs in its extent.
    std::string bios_stubs(const Func &f) const
    {
        std::string s;
        for (const Row &r : p_.rows) {
            const uint32_t owner = p_.alias_of.count(r.func) ? p_.alias_of.at(r.func) : r.func;
            if (r.resume && owner == f.entry) {
                s += "void " + cont(r.func, r.addr) + fmt("(CPUState *ctx)\n{\n    ctx->pc = 0x%08Xu;\n    ", label(r.addr)) +
                     fn(r.func) + "(ctx);\n}\n\n";
            }
        }
        return s;
    }

    std::string unknown_stubs() const
    {
        std::string s;
        for (const Row &r : p_.rows)
            if (r.unknown)
                s += "void " + fn(r.addr) + fmt("(CPUState *ctx)\n{\n    psx_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu);\n}\n\n", r.addr,
                                                r.addr & 0x1FFFFFFFu);
        return s;
    }

    // ---- functions -------------------------------------------------------------------------------

    struct Ctx {
        const Func *f;
        const std::set<uint32_t> *blocks;
        bool restore_state; // the state-restore routine: its return (jr ra) resumes a saved context
    };

    std::string function(const Func &f, bool as_body) const
    {
        Ctx c{&f, as_body ? &f.body_blocks : &f.blocks, bios_ && p_.bios.restore_state == f.entry};
        owner_ = f.entry;
        std::string s;
        if (as_body) {
            s += std::string(overlay_ ? "static " : "") + "void " + body(f.entry) + "(CPUState *ctx, uint32_t entry)\n{\n";
        } else if (overlay_) {
            s += "SHARD_EXPORT void " + fn(f.entry) + "(CPUState *ctx)\n{\n";
        } else {
            s += "void " + fn(f.entry) + "(CPUState *ctx)\n{\n    g_psx_cyc_bb_defer++;\n";
            if (bios_) s += fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", name_addr(f.entry));
        }
        if (overlay_) {
            s += "    void *const *const S_ = psx_shard_services;\n"
                 "    const OverlayPgxpHooks *const P_ = SVC(const OverlayPgxpHooks *, OVERLAY_SLOT_PGXP_HOOKS);\n"
                 "    (void)P_;\n";
            // Where this call entered the function (a trap there runs in the interpreter instead).
            s += as_body ? "    uint32_t entered_ = ctx->pc ? ctx->pc : entry;\n"
                         : fmt("    uint32_t entered_ = ctx->pc ? ctx->pc : 0x%08Xu;\n", f.entry);
            s += "    (void)entered_;\n";
        }
        std::vector<uint32_t> resume;
        for (uint32_t b : *c.blocks)
            if (b != f.entry && !(as_body && p_.is_entry(b))) resume.push_back(b);
        if (overlay_) {
            // Entered elsewhere than at a label: the shard reports it and the interpreter runs it.
            s += "    if (ctx->pc) {\n        const uint32_t r_ = ctx->pc;\n        ctx->pc = 0;\n        switch (r_) {\n";
            if (!as_body) s += fmt("        case 0x%08Xu: goto L_%08X;\n", f.entry, f.entry);
            for (uint32_t b : resume) s += fmt("        case 0x%08Xu: goto L_%08X;\n", b, b);
            s += fmt("        default:\n            BAD_ENTRY(0x%08Xu, r_);\n            return;\n        }\n    }\n", f.entry);
        } else if (!resume.empty()) {
            s += "    if (ctx->pc) {\n        const uint32_t r_ = ctx->pc;\n        ctx->pc = 0;\n        switch (r_) {\n";
            for (uint32_t b : resume) s += fmt("        case 0x%08Xu: goto L_%08X;\n", label(b), b);
            s += "        default: break;\n        }\n    }\n";
        }
        if (as_body) {
            s += "    switch (entry) {\n";
            s += fmt("    case 0x%08Xu: goto L_%08X;\n", f.entry, f.entry);
            for (uint32_t e : f.further)
                if (c.blocks->count(e)) s += fmt("    case 0x%08Xu: goto L_%08X;\n", e, e);
            s += "    default: return;\n    }\n";
        } else {
            if (!bios_ && !overlay_) s += fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", f.entry);
            s += fmt("    goto L_%08X;\n", f.entry);
        }
        for (uint32_t b : *c.blocks) s += block(c, b);
        s += (as_body || overlay_) ? "leave:\n    return;\n}\n\n" : "leave:\n    LEAVE_DEFER();\n}\n\n";
        return s;
    }

    bool inside(const Ctx &c, uint32_t a) const { return a >= c.f->start && a < c.f->end; }

    // Instructions from a block start to its end, delay slot included.
    uint32_t block_length(const Ctx &c, uint32_t b) const
    {
        uint32_t n = 0;
        for (uint32_t a = b;; a += 4) {
            if ((a != b && c.blocks->count(a)) || !inside(c, a) || !decodable(a)) return n;
            const uint32_t w = p_.word(a);
            n++;
            if (mips_has_delay_slot(w)) return n + 1;
            if (mips_decode(w) == MIPS_BREAK) return n;
        }
    }

    std::string block(const Ctx &c, uint32_t b) const
    {
        // PGXP switches between guest commands, never inside a run of plain instructions, so each
        // block reads its active flag once.
        // A block without a PGXP-hooked instruction (a lone jr k0; rfe) leaves the flag unread.
        std::string s = fmt("L_%08X: {\n    const int pgxp_ = g_pgxp_active;\n    (void)pgxp_;\n    uint32_t pend_ = 0;\n", b);
        steps_known_ = 0;
        local_ = declared_ = false;
        if (!bios_ && !overlay_) {
            int force = 0;
            const uint32_t n = block_length(c, b);
            for (const ForcedSlice &fs : kForcedSlices)
                if (fs.block == b && fs.insns == n) force = 1;
            s += fmt("    if (g_psx_precise_slice && psx_slice_block_impl(ctx, 0x%08Xu, %u, %d)) goto leave;\n", b, n, force);
        }
        for (uint32_t a = b;; a += 4) {
            if (a != b && c.blocks->count(a)) return s + edge(c, a, false) + "}\n";
            if (!inside(c, a)) return s + run_on(c, a) + "}\n";
            if (!decodable(a)) return s + edge(c, a, false) + "}\n";
            s += fetch(a, a == b);
            const uint32_t w = p_.word(a);
            if (mips_has_delay_slot(w)) return s + transfer(c, a, w) + "}\n";
            s += plain(a, w);
            if (mips_decode(w) == MIPS_BREAK) return s + "}\n";
        }
    }

    std::string fetch(uint32_t a, bool first) const
    {
        if (first || !(a & 15u) || a >= 0xA0000000u) return fmt("    %s(0x%08Xu);\n", local_ ? "FETCH_L" : "FETCH", a);
        return "";
    }

    // Writes the locally held credit back (sync: and stops holding it; sync_text: on a path that
    // leaves the block, so the straight path still holds it).
    std::string sync_text(const char *indent = "    ") const
    {
        return local_ ? std::string(indent) + "ctx->absorb[w_] = (uint8_t)cr_;\n" : std::string();
    }
    std::string sync(const char *indent = "    ") const
    {
        std::string t = sync_text(indent);
        local_ = false;
        return t;
    }

    // The instruction step, in the cheapest form that has the full step's effect here. Every form
    // leaves its issue cycle in the block's pend_, charged by PAY() or PAY_FLUSH() before anything
    // that reads or advances the clock and before the block is left.
    std::string step(uint32_t w) const
    {
        const uint32_t mask = psx_cyc_dep_mask(w);
        const int known = steps_known_;
        steps_known_ = known == 0 ? 1 : 2;
        if (known == 0) return fmt("    pend_ += psx_inline_cyc_step_held(ctx, 0x%08Xu);\n", mask);
        if (known == 1) return fmt("    pend_ += psx_inline_cyc_step_settle(ctx, 0x%08Xu);\n", mask);
        // The quiet step with the credit held in locals: spend it or count the issue cycle, drop
        // the credit of the named registers (the held one too when it is among them).
        std::string t;
        if (!local_) {
            t = declared_ ? "    w_ = ctx->absorb_which;\n    cr_ = ctx->absorb[w_];\n"
                          : "    uint32_t w_ = ctx->absorb_which, cr_ = ctx->absorb[w_];\n";
            declared_ = local_ = true;
        }
        t += "    if (cr_) cr_--; else pend_++;\n";
        const uint32_t m = mask & ~1u;
        for (uint32_t r = 1; r < 32; r++)
            if (m & (1u << r)) t += fmt("    ctx->absorb[%u] = 0;\n", r);
        if (m) t += fmt("    if ((0x%08Xu >> w_) & 1u) cr_ = 0;\n", m);
        return t;
    }

    // The end of a block: flush, trace, interrupt check at next, then on to next natively when it
    // is a block of this function (and not a call), else through pc.
    std::string edge(const Ctx &c, uint32_t next, bool call, const char *indent = "    ") const
    {
        std::string s = sync_text(indent) + indent + "PAY_FLUSH();\n";
        if (o_.trace) s += std::string(indent) + fmt("vandoriel_recomp_trace_block(ctx, 0x%08Xu);\n", next);
        s += std::string(indent) + fmt("psx_inline_check_interrupts_at(ctx, 0x%08Xu);\n", next);
        if (overlay_) s += std::string(indent) + "entered_ = 0;\n";
        if (!call && c.blocks->count(next)) return s + std::string(indent) + fmt("goto L_%08X;\n", next);
        return s + std::string(indent) + fmt("ctx->pc = 0x%08Xu;\n", next) + indent + "goto leave;\n";
    }

    // Running on into the next function.
    std::string run_on(const Ctx &c, uint32_t next) const
    {
        if (bios_ || overlay_) return edge(c, next, true);
        std::string s = sync_text() + "    PAY();\n";
        if (o_.trace) s += fmt("    vandoriel_recomp_trace_block(ctx, 0x%08Xu);\n", next);
        s += fmt("    if (psx_game_text_native_ok(0x%08Xu)) {\n", next);
        if (p_.is_entry(next)) {
            s += "        ctx->pc = 0;\n        " + fn(next) + "(ctx);\n";
        } else {
            s += fmt("        psx_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu);\n", next, next & 0x1FFFFFFFu);
        }
        s += fmt("        goto leave;\n    }\n    ctx->pc = 0x%08Xu;\n    goto leave;\n", next);
        return s;
    }

    std::string transfer(const Ctx &c, uint32_t a, uint32_t w) const
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        std::string s = comment(a, w) + step(w);
        const uint32_t slot = a + 4;
        std::string slot_code;
        if (!decodable(slot)) {
            // Nothing runs at the slot: the guest meets an unknown instruction there.
            return s + "    {\n" + edge(c, slot, true, "        ") + "    }\n";
        }
        const uint32_t sw = p_.word(slot);
        slot_code = fetch(slot, false);
        if (mips_has_delay_slot(sw)) {
            // A transfer in a delay slot: the R3000A leaves this undefined; it runs as a no-op.
            slot_code += comment(slot, sw) + step(sw);
        } else {
            slot_code += plain(slot, sw);
        }
        switch (op) {
        case MIPS_J:
            return s + "    {\n" + indent(slot_code) + edge(c, mips_jump_target(a, w), false, "        ") + "    }\n";
        case MIPS_JAL:
            return s + fmt("    R[31] = 0x%08Xu;\n", a + 8) + "    {\n" + indent(slot_code) +
                   edge(c, mips_jump_target(a, w), true, "        ") + "    }\n";
        case MIPS_JR:
        case MIPS_JALR: {
            s += fmt("    {\n        const uint32_t j_ = R[%u];\n", rs);
            if (op == MIPS_JALR && rd) s += fmt("        R[%u] = 0x%08Xu;\n", rd, a + 8);
            s += indent(slot_code) + sync_text("        ") + "        PAY_FLUSH();\n";
            if (o_.trace) s += "        vandoriel_recomp_trace_block(ctx, j_);\n";
            s += "        psx_inline_check_interrupts_at(ctx, j_);\n        ctx->pc = j_;\n";
            if (op == MIPS_JR && rs == 31 && c.restore_state) s += "        psx_restore_state_escape();\n";
            return s + "        goto leave;\n    }\n";
        }
        default: {
            const bool link = op == MIPS_BLTZAL || op == MIPS_BGEZAL;
            s += fmt("    {\n        const int t_ = mips_branch_taken(%s, R[%u], R[%u]);\n", insn_enum(op), rs,
                     (op == MIPS_BEQ || op == MIPS_BNE) ? rt : 0u);
            if (link) s += fmt("        R[31] = 0x%08Xu;\n", a + 8);
            s += indent(slot_code);
            s += "        if (t_) {\n" + edge(c, mips_branch_target(a, w), link, "            ") + "        }\n";
            s += edge(c, a + 8, false, "        ");
            return s + "    }\n";
        }
        }
    }

    static std::string indent(const std::string &code)
    {
        std::string out;
        size_t pos = 0;
        while (pos < code.size()) {
            const size_t nl = code.find('\n', pos);
            const std::string line = code.substr(pos, nl - pos);
            out += line.empty() ? "\n" : "    " + line + "\n";
            pos = nl == std::string::npos ? code.size() : nl + 1;
        }
        return out;
    }

    static std::string comment(uint32_t a, uint32_t w)
    {
        const MipsInsn op = mips_decode(w);
        return fmt("    /* %08X: %08X %s */\n", a, w, op == MIPS_INVALID ? "nop (undefined)" : mips_insn_info[op].name);
    }

    std::string alu(const char *op, uint32_t w, uint32_t dst, const std::string &a, const std::string &b,
                    const char *pgxp_b = "b_") const
    {
        std::string s = fmt("    {\n        const uint32_t a_ = %s, b_ = %s, v_ = mips_alu(%s, a_, b_);\n", a.c_str(), b.c_str(), op);
        if (dst) s += fmt("        R[%u] = v_;\n", dst);
        // A shard's hooks cost a call even with PGXP off; a result into r0 has nothing to track.
        if (dst || !overlay_) s += fmt("        PGXP_ALU(0x%08Xu, v_, a_, %s);\n", w, pgxp_b);
        else s += "        (void)v_;\n";
        return s + "    }\n";
    }

    // An instruction that is not a transfer of control: step, operation, PGXP hook.
    std::string plain(uint32_t a, uint32_t w) const
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_shamt(w);
        const std::string R_rs = fmt("R[%u]", rs), R_rt = fmt("R[%u]", rt);
        const std::string imm_s = fmt("0x%08Xu", mips_imm_sext(w)), imm_z = fmt("0x%08Xu", mips_imm_zext(w));
        const bool checked = bios_ || overlay_;
        std::string s = comment(a, w);
        auto addr = [&]() { return fmt("        const uint32_t a_ = R[%u] + 0x%08Xu;\n", rs, mips_imm_sext(w)); };
        auto check = [&](uint32_t mask) {
            if (overlay_)
                return "        if (a_ & " + fmt("%uu", mask) + ") {\n" + sync_text("            ") +
                       fmt("            TRAP(0x%08Xu, 0x%08Xu);\n        }\n", a, owner_);
            return checked ? "        if (a_ & " + fmt("%uu", mask) + ") {\n" + sync_text("            ") +
                                 fmt("            PAY();\n            psx_unaligned_access(ctx, a_, 0x%08Xu);\n            goto leave;\n        }\n", a)
                           : std::string();
        };
        auto set = [&](uint32_t r, const char *v) { return r ? fmt("        R[%u] = %s;\n", r, v) : std::string(); };
        // The step of an instruction whose operation reads or advances the clock (or may leave
        // the block): the issue cycles the block still holds are charged first.
        auto paid_step = [&]() {
            std::string t = step(w);
            return t + sync() + "    PAY();\n";
        };
        // The same for an operation that starts by flushing the batch (the multiply and divide
        // timing): the held cycles and the batch go to the clock in one.
        auto flushed_step = [&]() {
            std::string t = step(w);
            return t + sync() + "    PAY_FLUSH();\n";
        };
        const uint32_t base_mask = 1u << rs;
        switch (op) {
        case MIPS_SLL: case MIPS_SRL: case MIPS_SRA:
            return s + step(w) + alu(insn_enum(op), w, rd, R_rt, fmt("%uu", sa));
        case MIPS_SLLV: case MIPS_SRLV: case MIPS_SRAV:
            return s + step(w) + alu(insn_enum(op), w, rd, R_rt, R_rs, "b_ & 31u");
        case MIPS_ADDU: case MIPS_SUBU: case MIPS_AND: case MIPS_OR: case MIPS_XOR: case MIPS_NOR:
        case MIPS_SLT: case MIPS_SLTU:
            return s + step(w) + alu(insn_enum(op), w, rd, R_rs, R_rt);
        case MIPS_ADD: case MIPS_SUB: case MIPS_ADDI: {
            const bool imm = op == MIPS_ADDI;
            const uint32_t dst = imm ? rt : rd;
            if (overlay_) {
                // The check comes first: the interpreter runs the trapping instruction, step included.
                s += fmt("    {\n        const uint32_t a_ = R[%u], b_ = %s;\n", rs, imm ? imm_s.c_str() : R_rt.c_str());
                s += fmt("        if (%s(a_, b_)) {\n", op == MIPS_SUB ? "mips_sub_overflows" : "mips_add_overflows") +
                     sync_text("            ") + fmt("            TRAP(0x%08Xu, 0x%08Xu);\n        }\n    }\n", a, owner_);
                s += step(w) + fmt("    {\n        const uint32_t a_ = R[%u], b_ = %s;\n", rs, imm ? imm_s.c_str() : R_rt.c_str());
            } else {
                s += step(w) + fmt("    {\n        const uint32_t a_ = R[%u], b_ = %s;\n", rs, imm ? imm_s.c_str() : R_rt.c_str());
                s += fmt("        if (%s(a_, b_)) {\n", op == MIPS_SUB ? "mips_sub_overflows" : "mips_add_overflows") + sync_text("            ") +
                     fmt("            PAY();\n            ctx->pc = 0x%08Xu;\n            psx_arith_overflow(ctx);\n            goto leave;\n        }\n", a);
            }
            s += fmt("        const uint32_t v_ = mips_alu(%s, a_, b_);\n", insn_enum(op));
            s += set(dst, "v_") + fmt("        PGXP_ALU(0x%08Xu, v_, a_, b_);\n    }\n", w);
            return s;
        }
        case MIPS_ADDIU: case MIPS_SLTI: case MIPS_SLTIU:
            return s + step(w) + alu(insn_enum(op), w, rt, R_rs, imm_s);
        case MIPS_ANDI: case MIPS_ORI: case MIPS_XORI:
            return s + step(w) + alu(insn_enum(op), w, rt, R_rs, imm_z);
        case MIPS_LUI:
            s += step(w);
            if (rt) s += fmt("    R[%u] = 0x%08Xu;\n", rt, mips_imm_zext(w) << 16);
            return s + fmt("    PGXP_ALU(0x%08Xu, 0x%08Xu, 0u, 0u);\n", w, mips_imm_zext(w) << 16);
        case MIPS_MULT: case MIPS_MULTU: case MIPS_DIV: case MIPS_DIVU: {
            const bool mul = op == MIPS_MULT || op == MIPS_MULTU;
            const int sign = op == MIPS_MULT || op == MIPS_DIV;
            s += flushed_step() + fmt("    {\n        const uint32_t a_ = R[%u], b_ = R[%u];\n", rs, rt);
            s += fmt("        %s(%d, a_, b_, &ctx->hi, &ctx->lo);\n", mul ? "mips_mult" : "mips_div", sign);
            if (mul) {
                s += fmt("        psx_inline_muldiv_set(ctx, psx_inline_mult_latency_%c(a_));\n", sign ? 's' : 'u');
            } else {
                s += "        psx_inline_muldiv_set(ctx, 37u);\n";
            }
            return s + fmt("        PGXP_MULDIV(0x%08Xu, a_, b_);\n    }\n", w);
        }
        case MIPS_MFHI: case MIPS_MFLO:
            return s + flushed_step() + fmt("    {\n        const uint32_t v_ = ctx->%s;\n        psx_inline_muldiv_stall(ctx);\n", op == MIPS_MFHI ? "hi" : "lo") +
                   set(rd, "v_") + fmt("        PGXP_ALU(0x%08Xu, v_, v_, 0u);\n    }\n", w);
        case MIPS_MTHI: case MIPS_MTLO:
            return s + step(w) + fmt("    ctx->%s = R[%u];\n    PGXP_ALU(0x%08Xu, R[%u], R[%u], 0u);\n", op == MIPS_MTHI ? "hi" : "lo", rs, w, rs, rs);
        case MIPS_SYSCALL:
            s += paid_step();
            steps_known_ = 0;
            return s + fmt("    ctx->pc = 0x%08Xu;\n    if (psx_syscall(ctx)) goto leave;\n", a);
        case MIPS_BREAK:
            if (overlay_) return s + sync() + fmt("    TRAP(0x%08Xu, 0x%08Xu);\n", a, owner_);
            return s + paid_step() + fmt("    psx_break(ctx, 0x%05Xu, 0x%08Xu);\n    goto leave;\n", mips_trap_code(w), a);
        case MIPS_MFC0: case MIPS_CFC0:
            return s + step(w) + fmt("    {\n        const uint32_t v_ = ctx->cop0[%u];\n", rd) + set(rt, "v_") +
                   fmt("        PGXP_ALU(0x%08Xu, v_, v_, 0u);\n    }\n", w);
        case MIPS_MTC0: case MIPS_CTC0:
            return s + step(w) + fmt("    ctx->cop0[%u] = R[%u];\n", rd, rt);
        case MIPS_RFE:
            return s + step(w) + "    ctx->cop0[12] = mips_rfe_sr(ctx->cop0[12]);\n    psx_rfe_mark_escape();\n";
        case MIPS_MFC2: case MIPS_CFC2:
            s += paid_step();
            steps_known_ = 0; // the move is timed as a load in flight
            return s + fmt("    {\n        psx_gte_read(ctx, %uu);\n        const uint32_t v_ = gte_read_%s(ctx, %uu);\n", rt,
                                     op == MIPS_MFC2 ? "data" : "ctrl", rd) +
                   set(rt, "v_") + fmt("        PGXP_COP2(0x%08Xu, v_, 0u);\n    }\n", w);
        case MIPS_MTC2: case MIPS_CTC2:
            return s + paid_step() + fmt("    psx_gte_stall(ctx);\n    gte_write_%s(ctx, %uu, R[%u]);\n    PGXP_COP2(0x%08Xu, R[%u], 0u);\n",
                                     op == MIPS_MTC2 ? "data" : "ctrl", rd, rt, w, rt);
        case MIPS_COP2:
            return s + paid_step() + fmt("    gte_execute(ctx, 0x%07Xu);\n", w & 0x1FFFFFFu);
        case MIPS_LW: case MIPS_LH: case MIPS_LHU: case MIPS_LB: case MIPS_LBU: case MIPS_LWL: case MIPS_LWR: {
            // The load helper performs the instruction step itself.
            s += sync() + "    {\n" + addr() + "        PAY_UNLESS_RAM(a_);\n";
            std::string v;
            switch (op) {
            case MIPS_LW:
                s += check(3);
                v = fmt("psx_inline_cyc_load_word_to(ctx, a_, %uu, 0x%08Xu, &pend_)", rt, base_mask);
                break;
            case MIPS_LH: case MIPS_LHU:
                s += check(1);
                v = fmt("psx_inline_cyc_load_half_to(ctx, a_, %uu, 0x%08Xu, &pend_) & 0xFFFFu", rt, base_mask);
                if (op == MIPS_LH) v = "(uint32_t)(int32_t)(int16_t)(" + v + ")";
                break;
            case MIPS_LB: case MIPS_LBU:
                v = fmt("psx_cyc_load_byte(ctx, a_, %uu, 0x%08Xu) & 0xFFu", rt, base_mask);
                if (op == MIPS_LB) v = "(uint32_t)(int32_t)(int8_t)(" + v + ")";
                break;
            default:
                v = fmt("psx_%s(ctx, a_, R[%u], %uu, 0x%08Xu)", op == MIPS_LWL ? "lwl" : "lwr", rt, rt, base_mask);
                break;
            }
            s += "        const uint32_t v_ = " + v + ";\n" + set(rt, "v_");
            steps_known_ = 0; // the load is in flight
            return s + fmt("        PGXP_LOAD(0x%08Xu, a_, v_);\n    }\n", w);
        }
        case MIPS_SW: case MIPS_SH: case MIPS_SB: case MIPS_SWL: case MIPS_SWR: {
            if (overlay_ && (op == MIPS_SW || op == MIPS_SH)) {
                // Checked before the step: the interpreter runs the trapping store, step included.
                s += "    {\n" + addr() + check(op == MIPS_SW ? 3 : 1) + "    }\n";
            }
            s += step(w) + "    {\n" + addr() + "        PAY_UNLESS_RAM(a_);\n";
            if (op == MIPS_SW && !overlay_) s += check(3);
            if (op == MIPS_SH && !overlay_) s += check(1);
            s += fmt("        const uint32_t v_ = R[%u];\n        g_debug_last_store_pc = 0x%08Xu;\n", rt, a);
            const char *stored = "v_";
            switch (op) {
            case MIPS_SW: s += "        ctx->write_word(a_, v_);\n"; break;
            case MIPS_SH: s += "        ctx->write_half(a_, (uint16_t)v_);\n"; stored = "v_ & 0xFFFFu"; break;
            case MIPS_SB: s += "        ctx->write_byte(a_, (uint8_t)v_);\n"; stored = "v_ & 0xFFu"; break;
            case MIPS_SWL: s += "        psx_swl(ctx, a_, v_);\n"; break;
            default: s += "        psx_swr(ctx, a_, v_);\n"; break;
            }
            return s + fmt("        PGXP_STORE(0x%08Xu, a_, %s);\n    }\n", w, stored);
        }
        case MIPS_LWC2:
            s += paid_step();
            steps_known_ = 1; // the read leaves no load in flight but new credit for slot 32
            return s + "    {\n" + addr() + "        psx_gte_stall(ctx);\n        const uint32_t v_ = psx_cyc_lwc2_read(ctx, a_);\n" +
                   fmt("        gte_write_data(ctx, %uu, v_);\n        PGXP_COP2(0x%08Xu, v_, a_);\n    }\n", rt, w);
        case MIPS_SWC2:
            return s + paid_step() + "    {\n" + addr() + "        psx_gte_stall(ctx);\n" +
                   fmt("        g_debug_last_store_pc = 0x%08Xu;\n        const uint32_t v_ = gte_read_data(ctx, %uu);\n", a, rt) +
                   fmt("        ctx->write_word(a_, v_);\n        gte_precision_store_word(a_, %uu);\n        PGXP_COP2(0x%08Xu, v_, a_);\n    }\n",
                       rt, w);
        default:
            // SPECIAL function codes the R3000A does not define run as no-ops.
            return s + step(w);
        }
    }

    // ---- tables ----------------------------------------------------------------------------------

    std::string tables() const
    {
        if (overlay_) return banner() + overlay_tables(p_, o_);
        std::string s = banner() + "#include \"core/psx_inline.h\"\n#include \"translated/psx_image.h\"\n#include \"" +
                        o_.base + ".h\"\n\n";
        return s + (bios_ ? bios_tables() : title_tables());
    }

    // The bytes the title's executable loads, [load_lo, load_hi): every piece in its place, the gaps
    // between an ELF's sections zero, as a PS-X EXE made from the same program holds them. Their
    // digest lets start-up tell whether a disc's boot executable is the one translated here.
    std::vector<uint8_t> loaded_bytes() const
    {
        const GuestImage &img = *p_.image;
        std::vector<uint8_t> out(img.load_hi - img.load_lo, 0);
        for (const Piece &pc : img.pieces) {
            if (pc.phys() < img.load_lo || pc.phys() + pc.size() > img.load_hi) continue;
            std::copy(pc.bytes.begin(), pc.bytes.end(), out.begin() + (pc.phys() - img.load_lo));
        }
        return out;
    }

    std::string title_tables() const
    {
        std::string s;
        // One code range per entry row; a resume row shares its function's.
        std::map<uint32_t, uint32_t> range_of; // entry -> range index
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const Row &r : p_.rows) {
            if (r.resume) continue;
            const uint32_t owner = p_.alias_of.count(r.addr) ? p_.alias_of.at(r.addr) : r.addr;
            const Func &f = p_.funcs.at(owner);
            range_of[r.addr] = uint32_t(ranges.size());
            ranges.push_back({f.code_lo, f.code_hi - f.code_lo});
        }
        s += fmt("const GameDispatchEntry k_psx_game_dispatch[%zu] = {\n", p_.rows.size());
        for (const Row &r : p_.rows)
            s += fmt("    {0x%08Xu, 0x%08Xu, %uu, 1u, ", r.addr, r.resume ? r.addr : 0u, range_of.at(r.func)) + fn(r.func) + "},\n";
        s += "};\n\n";
        s += fmt("const GameCodeRange k_psx_game_code_ranges[%zu] = {\n", ranges.size() + 1);
        for (auto &[start, len] : ranges) s += fmt("    {0x%08Xu, 0x%Xu},\n", start, len);
        s += "    {0u, 0u},\n};\n\n";
        const uint32_t base = p_.rows.front().addr & 0x1FFFFFFFu;
        const uint32_t last = (p_.rows.back().addr & 0x1FFFFFFFu) - base;
        std::vector<uint16_t> index(last / 4 + 1, 0);
        for (size_t i = 0; i < p_.rows.size(); i++) index[((p_.rows[i].addr & 0x1FFFFFFFu) - base) / 4] = uint16_t(i + 1);
        s += fmt("const uint16_t k_psx_game_dispatch_index[%zu] = {", index.size());
        for (size_t i = 0; i < index.size(); i++) s += fmt("%s%u,", i % 16 ? " " : "\n    ", index[i]);
        s += "\n};\n\n";
        const uint32_t page_lo = p_.image->load_lo & ~0x7FFu;
        const uint32_t page_hi = (p_.image->load_hi + 0x7FFu) & ~0x7FFu;
        s += "static const PsxTitleImageRecord k_psx_title_image = {\n";
        s += "    \"" + o_.image_name + "\",\n";
        s += fmt("    k_psx_game_dispatch, %zuu,\n    k_psx_game_code_ranges, %zuu,\n    k_psx_game_dispatch_index,\n", p_.rows.size(),
                 ranges.size());
        s += fmt("    0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,\n", base, last, page_lo, page_hi - page_lo);
        const std::vector<uint8_t> source = loaded_bytes();
        uint8_t sha[32];
        psx_sha256_compute(source.data(), source.size(), sha);
        s += fmt("    0x%08Xu, 0x%zXu,\n    {", p_.image->load_lo, source.size());
        for (size_t i = 0; i < sizeof sha; i++) s += fmt("%s0x%02X,", i % 16 ? " " : "\n        ", sha[i]);
        s += "\n    },\n};\n\n";
        s += "PSX_DEFINE_TITLE_IMAGE(k_psx_title_image)\n";
        return s;
    }

    std::string bios_tables() const
    {
        const BiosWindows &b = p_.bios;
        std::string s = unknown_stubs();
        s += fmt("static const BiosDispatchEntry dispatch_table[%zu] = {\n", p_.rows.size());
        for (const Row &r : p_.rows) {
            const std::string f = r.resume ? cont(r.func, r.addr) : fn(r.func);
            s += fmt("    {0x%08Xu, 0u, ", p_.bios_key(r.addr)) + f + "},\n";
        }
        s += "};\n\n";
        s += "static const PsxBiosImageRecord k_bios_record = {\n";
        s += fmt("    dispatch_table, %zuu,\n    0x%Xu, 0x%Xu, 0x%Xu,\n    0x%Xu, 0x%Xu, 0x%08Xu,\n};\n\n", p_.rows.size(),
                 b.kernel_ram_start, b.kernel_ram_end, b.kernel_rom_offset, b.shell_ram_start, b.shell_size, b.shell_rom_base);

        // Kernel bodies: every key in the kernel window with the bytes of its function.
        std::vector<std::string> bodies;
        for (const Row &r : p_.rows) {
            const uint32_t k = p_.bios_key(r.addr);
            if (k < b.kernel_ram_start || k >= b.kernel_ram_end) continue;
            uint32_t lo = k, hi = k + 4;
            if (!r.unknown) {
                const uint32_t owner = p_.alias_of.count(r.func) ? p_.alias_of.at(r.func) : r.func;
                const Func &f = p_.funcs.at(owner);
                lo = f.code_lo & 0x1FFFFFFFu;
                hi = f.code_hi & 0x1FFFFFFFu;
            }
            bodies.push_back(fmt("    {0x%Xu, 0x%Xu, 0x%Xu},\n", k, lo, hi));
        }
        s += fmt("const BiosKernelBody %s_psx_bios_kernel_bodies[%zu] = {\n", pre_.c_str(), std::max<size_t>(bodies.size(), 1));
        for (const std::string &x : bodies) s += x;
        if (bodies.empty()) s += "    {0u, 0u, 0u},\n";
        s += "};\n\n";
        const auto &pr = p_.options.patch_ranges;
        s += fmt("const BiosPatchRange %s_psx_bios_kernel_patch_ranges[%zu] = {\n", pre_.c_str(), std::max<size_t>(pr.size(), 1));
        for (auto &[lo, hi] : pr) s += fmt("    {0x%Xu, 0x%Xu},\n", lo, hi);
        if (pr.empty()) s += "    {0u, 0u},\n";
        s += "};\n\n";

        uint8_t sha[32];
        psx_sha256_compute(o_.rom.data(), o_.rom.size(), sha);
        std::string hex;
        for (uint8_t x : sha) hex += fmt("%02x", x);
        uint32_t sum = 0;
        for (size_t i = 0; i + 4 <= o_.rom.size(); i += 4)
            sum += uint32_t(o_.rom[i]) | uint32_t(o_.rom[i + 1]) << 8 | uint32_t(o_.rom[i + 2]) << 16 | uint32_t(o_.rom[i + 3]) << 24;
        s += fmt("const BiosImage %s_psx_bios_image = {\n", pre_.c_str());
        s += fmt("    0x%Xu, 0x%Xu, 0x%Xu,\n    0x%Xu, 0x%08Xu,\n    0x%Xu, 0x%08Xu, 0x%08Xu,\n", b.kernel_ram_start, b.kernel_ram_end,
                 b.kernel_rom_offset, b.shell_entry_anchor, b.deliver_event_anchor, uint32_t(o_.rom.size()),
                 crc32_compute(o_.rom.data(), o_.rom.size()), sum);
        s += "    \"" + hex + "\",\n    \"" + o_.image_name + "\",\n    1u,\n};\n\n";
        s += fmt("PSX_DEFINE_BIOS_BACKEND(%s, k_bios_record, %s_psx_bios_image, %s_psx_bios_kernel_bodies, %zuu,\n"
                 "                        %s_psx_bios_kernel_patch_ranges, %zuu)\n",
                 pre_.c_str(), pre_.c_str(), pre_.c_str(), bodies.size(), pre_.c_str(), pr.size());
        return s;
    }
};

} // namespace

std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

bool write_output(const std::string &path, const std::string &text, std::string *error)
{
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) {
            *error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = "cannot move " + tmp + " into place";
        return false;
    }
    return true;
}

std::vector<std::string> output_files(const EmitOptions &o, Flavour flavour)
{
    std::vector<std::string> v{o.out_dir + "/" + o.base + ".h"};
    for (unsigned u = 0; u < o.units; u++) v.push_back(o.out_dir + "/" + o.base + fmt("_%03u.c", u));
    v.push_back(o.out_dir + "/" + o.base + "_tables.c");
    if (flavour == Flavour::Overlay) {
        v.push_back(o.out_dir + "/" + o.base + ".ranges");
        v.push_back(o.out_dir + "/" + o.base + ".libname");
    }
    return v;
}

bool emit(const Program &program, const EmitOptions &options, std::string *error)
{
    if (program.rows.empty()) {
        *error = "nothing to translate: no function was found";
        return false;
    }
    Emitter e(program, options);
    return e.run(error);
}

} // namespace recomp
