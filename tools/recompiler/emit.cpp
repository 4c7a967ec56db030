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
//   8. block ends: flush, interrupt check at the next address (its common case in one call of the
//      unit's psx_unit_end, inline at a warm loop's quiet end), then goto or leave through pc
//   9. title, running on into the next function: a native call while its text is intact
//  10. leave: g_psx_cyc_bb_defer--, flushing when it reaches 0
// Each instruction's meaning comes from the shared decoder's inline helpers (mips_alu,
// mips_branch_taken, mips_mult, mips_div, mips_rfe_sr), called with constant arguments so that the
// compiler folds them; memory, timing and traps are the runtime's helpers and hooks.

#include "emit.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "core/digest.h"
#include "core/mips_decode.h"

namespace recomp {

namespace {

// The one block of the original title that the precise-slice runner always takes (28
// instructions). A constant of that title, which a title built from a player's own disc leaves
// out (--no-title-constants): any other title may have a block of that length there.
struct ForcedSlice {
    uint32_t block;
    uint32_t insns;
};
constexpr ForcedSlice kForcedSlices[] = {{0x80073BF8u, 28}};

// The largest loop whose blocks get warm versions, in instructions from its head to its last
// block. A warm version saves a loop's rounds their cache and timing tests; a longer loop gains
// little from it per instruction (its rounds usually call out of the function, which ends the warm
// chain), while each warm version is as much C as the block's fast version.
constexpr uint32_t kWarmLoopMax = 64;

// The most instruction-cache words a warm entry's guard tests in place; more are tested by a call
// with the function's table of them. A loop of a few lines goes round fast enough that a call in
// each round would cost it a good share of its time.
constexpr size_t kInlineLineTests = 16;

// The most instructions a function of a title or BIOS image runs that is compiled at the units'
// level (-O2); a larger one is compiled at -Og (PSX_UNIT_LARGE). gcc's time for one function grows
// much faster than its size: on the generated 1 MB stand-in the unit of a function of 2,511
// instructions (1.3 MB of C) takes 131 CPU-seconds at -O2, 91 at -O1 and 27 at -Og; that of one of
// 4,887 (2.6 MB) 243 at -O1 and 84 at -Og; one of 6,819 (3.5 MB) 749 and 3.3 GB at -O2; while
// units of functions of a few hundred take about 25 CPU-seconds per megabyte at -O2. Functions
// this large are rare (none in the demo, our BIOS or the benchmark), so the hot paths of the usual
// ones keep the full optimisation.
constexpr uint32_t kLargeFunction = 2000;

// The decoder's name of an instruction as C (MIPS_ADDIU): its mnemonic in capitals.
std::string insn_enum(MipsInsn op)
{
    std::string n = "MIPS_";
    for (const char *c = mips_insn_info[op].name; *c; c++) n += char(std::toupper(static_cast<unsigned char>(*c)));
    return n;
}

class Emitter {
public:
    Emitter(const Program &p, const EmitOptions &o)
        : p_(p), o_(o), bios_(p.options.flavour == Flavour::Bios), overlay_(p.options.flavour == Flavour::Overlay),
          pre_(p.options.prefix), locals_(!overlay_)
    {
    }

    bool run(std::string *error, EmitStats *stats)
    {
        plan_units();
        std::vector<std::string> files = output_files(o_, p_.options.flavour);
        if (!write_output(files[0], header(), error)) return false;
        std::set<uint32_t> insns;
        for (unsigned u = 0; u < o_.units; u++) {
            const std::string text = unit(u);
            if (stats) {
                stats->c_bytes += text.size();
                for (uint32_t entry : unit_funcs_[u]) {
                    const Func &f = p_.funcs.at(entry);
                    stats->functions += f.further.empty() ? 1 : 2;
                    const Ctx c{&f, &f.body_blocks, false};
                    for (uint32_t b : f.body_blocks.empty() ? f.blocks : f.body_blocks)
                        for (uint32_t a : block_words(c, b)) insns.insert(a);
                }
            }
            if (!write_output(files[1 + u], text, error)) return false;
        }
        if (stats) {
            stats->instructions = insns.size();
            stats->units = o_.units;
        }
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
    // What the emitter knows of the load-timing state at the next instruction step of a block
    // printed with the state in memory: 0 nothing (a full step), 1 no load in flight (the settle
    // step), 2 settled (the quiet step).
    mutable int steps_known_ = 0;
    // The other forms of the state (see "the load-timing state" below): local_ with w_ and cr_,
    // the registers whose credit is to be dropped (cleared_) and the quiet steps not yet added up
    // (run_); known_ with kn_.
    mutable bool local_ = false, known_ = false;
    mutable uint32_t cleared_ = 0;
    mutable std::vector<uint32_t> run_;
    // Printing the fast version of block_, and the instructions where it hands over to the
    // general version: before their fetch (bails_), or after it (body_bails_: the fetch made
    // already, which for uncached code charges again).
    mutable bool fast_ = false;
    mutable uint32_t block_ = 0;
    mutable std::set<uint32_t> bails_, body_bails_;
    // Guest registers live in C locals (r1 ... r31) for the whole function, except in a shard
    // library; SPILL() writes the ones the function changes back to the CPU state and RELOAD()
    // reads them all again (both defined for each function).
    const bool locals_;
    // Overlay: the entry of the function being printed (the owner a bad-entry report names).
    mutable uint32_t owner_ = 0;
    // The registers the version being printed has set to constants since its start (r0 is always
    // 0). Between two instructions of a block nothing but the block's own code runs, so such a
    // register holds that value at run time, and an access through it at an address known to be
    // aligned needs no alignment test. (The analysis's view of a base along the function's paths
    // is a guess; this is not.)
    mutable std::map<uint32_t, uint32_t> consts_;
    // Printing the general version of a title or BIOS block: it works on the registers in the CPU
    // state (R[r]) and holds its cycles in gp_, so every call it makes sees them and nothing is
    // written back around one; its steps, loads and stores are the unit's out-of-line helpers.
    mutable bool gen_ = false;
    // While an instruction in a transfer's delay slot is printed: the transfer's address (an
    // exception the instruction raises is the transfer's, as the R3000A takes it); else 0.
    mutable uint32_t slot_of_ = 0;
    // Where the exception of the instruction at a is raised: at it, or for one in a delay slot at
    // its transfer (EPC there, CAUSE's branch-delay bit set), as the R3000A and the interpreter
    // raise it. A shard hands such an instruction to the interpreter (TRAP) at the same place: the
    // interpreter runs the transfer again with its slot, so the exception is the transfer's and a
    // handler that returns to EPC runs the transfer again, as on the console.
    uint32_t trap_pc(uint32_t a) const { return slot_of_ ? slot_of_ : a; }

    // ---- a function's shared tails -----------------------------------------------------------
    //
    // What many places of a function do the same way is printed once at its end and reached by a
    // goto with the place's value in a variable: the full interrupt check of a block end (n_, the
    // next address), a general version's block end (n_), and the hand-over of a fast version to the
    // general version (hv_, the hand-over point, whose write-back of the timing state is a record
    // of the function's table k_hv_<function> that psx_unit_handover applies; a warm version hands
    // over in place, with the same record).
    struct HandOver {
        std::string label;          // the general version's label the point goes on at
        std::vector<uint32_t> rec;  // its write-back record
        bool shared = true;         // through the tail handover_ (not in place)
        bool cont = false;          // on in the fast version's continuation (the tail cont_)
    };
    mutable std::vector<HandOver> hand_;
    mutable std::set<std::string> tails_; // the tails the function uses
    mutable std::vector<uint32_t> words_; // the function's table of cache words a warm guard tests and runs of quiet steps
    mutable std::string cname_;           // the C name of the function being printed
    mutable std::set<std::string> helpers_; // the general helpers the unit being printed calls
    mutable std::set<std::string> called_;  // the translated functions it calls by name

    // What the fast version knows. A field of -1 is the CPU state's.
    struct Known {
        int w = -1, lw = -1, la = -1, fu = -1; // absorb_which, load_which, load_absorb, absorb_fudge
        bool wz = false;  // absorb_which not known, but its credit is 0
        bool c32 = false; // load_absorb not known, but slot 32 holds it (committed, no load since)
        bool dw = false, dlw = false, dla = false, dfu = false; // written since the CPU state was
        std::map<uint32_t, uint32_t> a;        // absorb[r] written since, by r
        // What the CPU state is known to hold (-1: not known), so that a write-back leaves out
        // the fields that hold their value already; not part of the state's identity.
        std::map<uint32_t, uint32_t> ma;
        int mw = -1, mfu = -1, mlw = -1, mla = -1;
        uint32_t pend = 0;
        bool operator==(const Known &o) const
        {
            return w == o.w && wz == o.wz && c32 == o.c32 && lw == o.lw && la == o.la && fu == o.fu && dw == o.dw && dlw == o.dlw && dla == o.dla &&
                   dfu == o.dfu && a == o.a;
        }
    };
    mutable Known kn_;

    // ---- what the fast version knows holds at run time -----------------------------------------
    //
    // A test the fast version makes hands over to the general version when it fails, so past it
    // what it tested holds until code other than the function's own runs (a call, a charge that
    // may service devices, a bus access) or the instruction changes it (SR). Such places forget
    // it all (forget()).
    struct Facts {
        bool simple = false; // psx_inline_cyc_simple() holds
        bool loads = false;  // load-delay timing on, no load recording (LOAD_SWITCHES)
        bool stores = false; // stores may be plain (STORE_SWITCHES)
        // The interrupt check's common case held at the last block end: no handler running, no
        // thread switch waiting, guest time running, nothing pending and enabled in I_STAT AND
        // I_MASK or in SR AND CAUSE. Only the runtime's code changes those (a device service, a
        // bus access, a call), and SR and CAUSE only a move to COP0 or RFE, so the next check
        // of the same stretch needs only to count itself (IRQ_AGAIN).
        bool irq = false;
        // The open batch and its limit are 0 (a quiet flush left them so, and only the function's
        // own code ran since, which holds its cycles in pend_).
        bool batch0 = false;
        std::set<uint32_t> hits; // words whose instruction-cache tag test hits (cached addresses)
    };
    mutable Facts facts_;
    void forget() const { facts_ = Facts(); }

    // ---- warm entries -----------------------------------------------------------------------------
    //
    // A block that lies on a loop of its function can also be entered warm: from the end of a fast
    // version whose timing state the translator knows, where the batch flush and the interrupt
    // check took their quiet cases, so that no code but the function's own ran in between. Its
    // warm version starts with that state known and with the facts the way in leaves (the
    // instruction-cache words proven, the switches tested), so none of it is tested or read again.
    // An edge takes the warm entry only when its state is the one the entry was made for.
    struct Warm {
        Known kn;
        Facts facts;
        bool operator==(const Warm &o) const
        {
            return kn == o.kn && facts.loads == o.facts.loads && facts.stores == o.facts.stores && facts.hits == o.facts.hits;
        }
    };
    struct Arrival {
        Warm at;
        bool warm;     // from a warm version
        uint32_t from; // the block whose edge it is
    };
    mutable std::map<uint32_t, Warm> warm_;
    // The first blocks of the loops whose blocks have warm versions: the only ones an edge of a
    // fast version from outside the loop goes to warm, so that a loop's warm versions are entered
    // from outside at one block (which keeps the function's loops simple for the compiler). An
    // edge of a fast version inside the loop (the way round after a block end that left the warm
    // versions) goes back to warm at its own block.
    mutable std::set<uint32_t> warm_heads_;
    mutable std::map<uint32_t, std::pair<uint32_t, uint32_t>> warm_loop_; // block -> its loop's span
    // The recording pass: the state at every edge of a fast version to a block of the function.
    mutable bool recording_ = false;
    mutable std::map<uint32_t, std::vector<Arrival>> arrivals_;
    mutable std::map<uint32_t, std::set<uint32_t>> succ_; // block -> blocks its edges go to
    mutable uint32_t version_block_ = 0;
    mutable bool in_warm_ = false; // printing a warm version
    // The instruction the version is at (its fetch, not a delay slot's), and the cache-line
    // fetches of the fast version where a miss goes on in a continuation (see fetch()).
    mutable uint32_t at_ = 0;
    mutable bool conts_ok_ = false;
    mutable std::vector<uint32_t> conts_;

    // ---- names -----------------------------------------------------------------------------------

    // A guest register as the function body reads and writes it (r0 reads as 0).
    std::string reg(uint32_t r) const { return r == 0 ? "0u" : locals_ && !gen_ ? fmt("r%u", r) : fmt("R[%u]", r); }
    // What the fast and the general version print for the same thing: the charge of the held cycles
    // (and of the open batch), the write-back of the registers the function holds (none in the
    // general version), the way out through pc, the charge before an access that is not to RAM.
    std::string pay() const { return gen_ ? "GPAY();" : "PAY();"; }
    std::string pay_flush() const { return gen_ ? "GPAY_FLUSH();" : "PAY_FLUSH();"; }
    std::string spill(const char *indent = "    ") const { return gen_ ? "" : std::string(indent) + "SPILL();\n"; }
    const char *leave() const { return gen_ ? "left" : "leave"; }
    std::string pay_unless_ram() const { return gen_ ? "GPAY_UNLESS_RAM(a_);" : "PAY_UNLESS_RAM(a_);"; }
    // The same for the site code the profile compiles in.
    const RegName regs_ = [this](uint32_t r) { return reg(r); };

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

    // Functions go to units by address: the image's code, its code pieces one after the other in
    // address order, is cut into `units` stretches of equal size, and a function goes to the one
    // its entry lies in. Where the cuts fall depends on the image alone, so a change of the seeds
    // or of one function's code changes only the units of the functions it touches (a unit whose
    // text comes out the same is not written again, and so not compiled again).
    void plan_units()
    {
        std::vector<const Piece *> code;
        for (const Piece &pc : p_.image->pieces)
            if (pc.code && pc.size()) code.push_back(&pc);
        std::sort(code.begin(), code.end(), [](const Piece *a, const Piece *b) { return a->phys() < b->phys(); });
        std::map<const Piece *, uint64_t> base;
        uint64_t total = 0;
        for (const Piece *pc : code) {
            base[pc] = total;
            total += pc->size();
        }
        unit_funcs_.assign(o_.units, {});
        for (const auto &[entry, f] : p_.funcs) {
            const Piece *pc = p_.image->code_at(entry);
            const auto it = pc ? base.find(pc) : base.end();
            const uint64_t at = it == base.end() ? 0 : it->second + ((entry & 0x1FFFFFFFu) - pc->phys());
            unit_funcs_[total ? size_t(std::min<uint64_t>(o_.units - 1, at * o_.units / total)) : 0].push_back(entry);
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
             "#include \"core/mips_decode.h\"\n" + site_includes(o_.sites) + "\n"
             "#define PGXP_ALU(w, v, a, b) do { if (pgxp_) psx_pgxp_alu(ctx, (w), (v), (a), (b)); } while (0)\n"
             "#define PGXP_LOAD(w, a, v) do { if (pgxp_) psx_pgxp_load(ctx, (w), (a), (v)); } while (0)\n"
             "#define PGXP_STORE(w, a, v) do { if (pgxp_) psx_pgxp_store(ctx, (w), (a), (v)); } while (0)\n"
             "#define PGXP_MULDIV(w, rs, rt) do { if (pgxp_) psx_pgxp_muldiv(ctx, (w), ctx->hi, ctx->lo, (rs), (rt)); } while (0)\n"
             "#define PGXP_COP2(w, v, a) do { if (pgxp_) psx_pgxp_cop2(ctx, (w), (v), (a)); } while (0)\n"
             "#define LEAVE_DEFER() do { if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush(); } while (0)\n"
             "#define PAY() do { if (pend_) { psx_cyc_charge(pend_); pend_ = 0; } } while (0)\n"
             "/* The cycles the block holds, then the open batch, into the clock (block ends, multiply and divide timing). */\n"
             "#define PAY_FLUSH() do { psx_inline_charge_and_flush(pend_); pend_ = 0; } while (0)\n"
             "/* Main RAM reads and writes look neither at the clock nor at the registers; everything else may\n"
             " * (devices catch up, and a fault report shows the registers). */\n"
             "#define PAY_UNLESS_RAM(a) do { if ((a) >= 0xC0000000u || ((a) & 0x1FFFFFFFu) >= 0x800000u) { PAY(); SPILL(); } } while (0)\n"
             "#define FETCH(pc) do { const int ic_ = g_psx_icache_active; if (ic_ < 0 || (ic_ && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc))) { PAY(); psx_icache_fetch(ctx, (pc)); } } while (0)\n"
             "/* The same while the block holds the credit in w_ and cr_ (a miss spends or clears it). */\n"
             "#define FETCH_L(pc) do { const int ic_ = g_psx_icache_active; if (ic_ < 0 || (ic_ && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc))) { PAY(); ctx->absorb[w_] = (uint8_t)cr_; psx_icache_fetch(ctx, (pc)); w_ = ctx->absorb_which; cr_ = ctx->absorb[w_]; } } while (0)\n"
             "/* The interrupt check at a block end: its common case inline; the full check may run the guest's\n"
             " * exception handler, so the registers the function holds go to the CPU state and back around it. */\n"
             "/* The fast version's tests: an instruction-cache miss (or a cache not yet decided), and a load the\n"
             " * timing model would take as a RAM load with load-delay timing. */\n"
             "#define ICACHE_MISS(pc) (g_psx_icache_active < 0 || (g_psx_icache_active && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc)))\n"
             "#define LOAD_SWITCHES() (g_psx_load_delay > 0 && psx_inline_load_switches_fast())\n"
             "#define LOAD_FAST(a, n) (LOAD_SWITCHES() && LOAD_AT((a), (n)))\n"
             "#define STORE_PLAIN(acc, a, n, v) psx_inline_ram_store_plain(ctx, (const void *)ctx->acc, (const void *)psx_##acc, (a), (n), (v))\n"
             "/* The same tests split for the fast version, which makes a test that holds at most once: the\n"
             " * switches, then the address. */\n"
             "#define LOAD_AT(a, n) psx_inline_ram_in_reach((a), (n))\n"
             "#define STORE_SWITCHES() psx_inline_store_switches_all_plain(ctx)\n"
             "#define STORE_AT(a, n, v) psx_inline_ram_store_plain_at((a), (n), (v))\n"
             "#define STORE_OK(a, n, v) (STORE_SWITCHES() && STORE_AT((a), (n), (v)))\n"
             "/* The batch flush of a block end when it is only the addition to the clock. */\n"
             "#define FLUSH_QUIET() (psx_inline_charge_and_flush_quiet(pend_) ? (pend_ = 0, 1) : 0)\n"
             "#define FLUSH_QUIET_SIMPLE() (psx_inline_charge_and_flush_quiet_simple(pend_) ? (pend_ = 0, 1) : 0)\n"
             "#define FLUSH_QUIET_AGAIN() (psx_inline_charge_and_flush_quiet_again(pend_) ? (pend_ = 0, 1) : 0)\n"
             "/* The interrupt check at a block end of a fast version: its common case inline; the full check may\n"
             " * run the guest's exception handler, so it is the function's tail irq_in_ or irq_out_, which writes\n"
             " * the registers the function holds to the CPU state first (and reads them back for irq_in_). */\n"
             "/* (Inside a handler with interrupts disabled the check only counts itself: that case is inline too.) */\n"
             "#define CHECK_IN(next) do { if (!psx_inline_irq_check_fast(ctx) && !psx_inline_irq_check_in_handler(ctx)) { n_ = (next); goto irq_in_; } } while (0)\n"
             "#define CHECK_OUT(next) do { if (!psx_inline_irq_check_fast(ctx) && !psx_inline_irq_check_in_handler(ctx)) { n_ = (next); goto irq_out_; } } while (0)\n"
             "/* PAY_FLUSH() then CHECK_IN or CHECK_OUT, as one call of the unit's psx_unit_end (a block end's\n"
             " * code is then a few bytes where it runs, for code that runs too seldom to stay in the host's\n"
             " * caches; the loops of the warm versions keep their quiet ends in place). */\n"
             "#define END_IN(next) do { const int q_ = psx_unit_end(ctx, pend_); pend_ = 0; if (!q_) { n_ = (next); goto irq_in_; } } while (0)\n"
             "#define END_OUT(next) do { const int q_ = psx_unit_end(ctx, pend_); pend_ = 0; if (!q_) { n_ = (next); goto irq_out_; } } while (0)\n"
             "/* The same common case at a block end when it held at the one before and only the function's own\n"
             " * code ran since: it only counts itself (0 when the host polls are due: CHECK_IN then makes them). */\n"
             "#define IRQ_AGAIN() psx_inline_irq_check_again()\n"
             "\n"
             "/* A block's general version: the registers in the CPU state, its cycles held in gp_. */\n"
             "#define R (ctx->gpr)\n"
             "#define GPAY() do { if (gp_) { psx_cyc_charge(gp_); gp_ = 0; } } while (0)\n"
             "#define GPAY_FLUSH() do { psx_inline_charge_and_flush(gp_); gp_ = 0; } while (0)\n"
             "/* (The helpers take the held cycles by address through a copy, so that gp_ stays a value.) */\n"
             "#define GPAY_UNLESS_RAM(a) do { uint32_t g_ = gp_; psx_unit_pay_io((a), &g_); gp_ = g_; } while (0)\n"
             "#define GFETCH(pc) do { const int ic_ = g_psx_icache_active; if (ic_ < 0 || (ic_ && g_psx_icache_tv[((pc) >> 2) & 1023u] != (pc))) { GPAY(); psx_icache_fetch(ctx, (pc)); } } while (0)\n"
             "#define PSX_UNIT_COLD static __attribute__((noinline, cold, unused))\n"
             "/* A function too large to compile at the unit's level in reasonable time and memory. */\n"
             "#define PSX_UNIT_LARGE __attribute__((optimize(\"Og\")))\n"
             "/* The point at which a fast version hands over to the general version (the function's tail handover_). */\n"
             "static __thread uint32_t psx_unit_hv __attribute__((unused));\n"
             "/* A fast version's block end: the held cycles and the open batch into the clock, then the\n"
             " * interrupt check's common case or its case inside a handler with interrupts disabled (0: the full\n"
             " * check is to be made). */\n"
             "static __attribute__((noinline, unused)) int psx_unit_end(CPUState *ctx, uint32_t pend)\n"
             "{\n"
             "    psx_inline_charge_and_flush(pend);\n"
             "    return psx_inline_irq_check_fast(ctx) || psx_inline_irq_check_in_handler(ctx);\n"
             "}\n"
             "/* A fast version's first instruction at a block start, where the block holds no cycles yet:\n"
             " * FETCH(pc), then the full step (its issue cycle is the answer). */\n"
             "static __attribute__((noinline, unused)) uint32_t psx_unit_start(CPUState *ctx, uint32_t pc, uint32_t mask)\n"
             "{\n"
             "    const int ic_ = g_psx_icache_active;\n"
             "    if (ic_ < 0 || (ic_ && g_psx_icache_tv[(pc >> 2) & 1023u] != pc)) psx_icache_fetch(ctx, pc);\n"
             "    return psx_inline_cyc_step_held(ctx, mask);\n"
             "}\n"
             "/* The full instruction step. */\n"
             "PSX_UNIT_COLD uint32_t psx_unit_step(CPUState *ctx, uint32_t mask) { return psx_inline_cyc_step_held(ctx, mask); }\n"
             "/* The held cycles charged before an access that is not to main RAM (a device catches up). */\n"
             "static inline void psx_unit_pay_io(uint32_t a, uint32_t *pend)\n"
             "{\n"
             "    if ((a >= 0xC0000000u || (a & 0x1FFFFFFFu) >= 0x800000u) && *pend) {\n"
             "        psx_cyc_charge(*pend);\n"
             "        *pend = 0;\n"
             "    }\n"
             "}\n"
             "/* Loads (each performs the instruction step) and stores. */\n"
             "PSX_UNIT_COLD uint32_t psx_unit_lw(CPUState *ctx, uint32_t a, uint32_t rt, uint32_t mask, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    return psx_inline_cyc_load_word_to(ctx, a, rt, mask, pend);\n"
             "}\n"
             "PSX_UNIT_COLD uint32_t psx_unit_lh(CPUState *ctx, uint32_t a, uint32_t rt, uint32_t mask, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    return psx_inline_cyc_load_half_to(ctx, a, rt, mask, pend) & 0xFFFFu;\n"
             "}\n"
             "PSX_UNIT_COLD uint32_t psx_unit_lb(CPUState *ctx, uint32_t a, uint32_t rt, uint32_t mask, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    return psx_cyc_load_byte(ctx, a, rt, mask) & 0xFFu;\n"
             "}\n"
             "PSX_UNIT_COLD uint32_t psx_unit_lwl(CPUState *ctx, uint32_t a, uint32_t old, uint32_t rt, uint32_t mask, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    return psx_lwl(ctx, a, old, rt, mask);\n"
             "}\n"
             "PSX_UNIT_COLD uint32_t psx_unit_lwr(CPUState *ctx, uint32_t a, uint32_t old, uint32_t rt, uint32_t mask, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    return psx_lwr(ctx, a, old, rt, mask);\n"
             "}\n"
             "PSX_UNIT_COLD void psx_unit_sw(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)\n"
             "{\n"
             "    g_debug_last_store_pc = pc;\n"
             "    if (STORE_PLAIN(write_word, a, 4u, v)) {\n"
             "        psx_inline_ram_store(a, 4u, v);\n"
             "    } else {\n"
             "        psx_unit_pay_io(a, pend);\n"
             "        ctx->write_word(a, v);\n"
             "    }\n"
             "}\n"
             "PSX_UNIT_COLD void psx_unit_sh(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)\n"
             "{\n"
             "    g_debug_last_store_pc = pc;\n"
             "    if (STORE_PLAIN(write_half, a, 2u, v)) {\n"
             "        psx_inline_ram_store(a, 2u, v);\n"
             "    } else {\n"
             "        psx_unit_pay_io(a, pend);\n"
             "        ctx->write_half(a, (uint16_t)v);\n"
             "    }\n"
             "}\n"
             "PSX_UNIT_COLD void psx_unit_sb(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)\n"
             "{\n"
             "    g_debug_last_store_pc = pc;\n"
             "    if (STORE_PLAIN(write_byte, a, 1u, v)) {\n"
             "        psx_inline_ram_store(a, 1u, v);\n"
             "    } else {\n"
             "        psx_unit_pay_io(a, pend);\n"
             "        ctx->write_byte(a, (uint8_t)v);\n"
             "    }\n"
             "}\n"
             "PSX_UNIT_COLD void psx_unit_swl(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    g_debug_last_store_pc = pc;\n"
             "    psx_swl(ctx, a, v);\n"
             "}\n"
             "PSX_UNIT_COLD void psx_unit_swr(CPUState *ctx, uint32_t a, uint32_t v, uint32_t pc, uint32_t *pend)\n"
             "{\n"
             "    psx_unit_pay_io(a, pend);\n"
             "    g_debug_last_store_pc = pc;\n"
             "    psx_swr(ctx, a, v);\n"
             "}\n";
        if (!bios_)
            s += "/* LOAD_AT and LOAD_FAST for a word or halfword load of title code: not at a misaligned address\n"
                 " * either (the general version raises the address error there). */\n"
                 "#define LOAD_ALIGNED_AT(a, n) psx_inline_ram_in_reach_aligned((a), (n))\n"
                 "#define LOAD_ALIGNED_FAST(a, n) (LOAD_SWITCHES() && LOAD_ALIGNED_AT((a), (n)))\n"
                 "/* A word or halfword access of title code at a misaligned address a (the instruction w, at epc or\n"
                 " * in the delay slot of the branch there): a store's step (a load's is its timed read, which is\n"
                 " * not made), the held cycles into the clock, then the address error the guest's handler takes. */\n"
                 "PSX_UNIT_COLD void psx_unit_address_error(CPUState *ctx, uint32_t a, uint32_t w, uint32_t epc, uint32_t pend, int slot)\n"
                 "{\n"
                 "    const int store = (w >> 29) == 5u;\n"
                 "    if (store) pend += psx_inline_cyc_step_held(ctx, psx_cyc_dep_mask(w));\n"
                 "    if (pend) psx_cyc_charge(pend);\n"
                 "    ctx->pc = epc;\n"
                 "    psx_address_error(ctx, a, store ? MIPS_EXC_ADES : MIPS_EXC_ADEL, slot);\n"
                 "}\n";
        s += "/* The run of n quiet steps with the step masks at m on the credit cr of register w: the credit\n"
             " * left (high word) and the issue cycles (low word). */\n"
             "static __attribute__((noinline, unused)) uint64_t psx_unit_run(const uint32_t *m, uint32_t n, uint32_t w, uint32_t cr)\n"
             "{\n"
             "    uint32_t issue = 0;\n"
             "    for (; n; n--, m++) {\n"
             "        if (cr)\n"
             "            cr--;\n"
             "        else\n"
             "            issue++;\n"
             "        if ((*m >> w) & 1u) cr = 0;\n"
             "    }\n"
             "    return (uint64_t)cr << 32 | issue;\n"
             "}\n"
             "/* 1 when each of the n cache words at pc hits (the warm guard's test of a loop's lines). */\n"
             "static __attribute__((noinline, unused)) int psx_unit_lines_hit(const uint32_t *pc, uint32_t n)\n"
             "{\n"
             "    for (; n; n--, pc++)\n"
             "        if (ICACHE_MISS(*pc)) return 0;\n"
             "    return 1;\n"
             "}\n"
             "/* A fast version's hand-over: the timing state it holds written back to the CPU state from its\n"
             " * record (see the emitter: the issue cycles it held, credits, absorb_which, absorb_fudge,\n"
             " * load_which and load_absorb it knows; or its run of quiet steps on the credit cr of register w,\n"
             " * the registers whose credit it dropped, and that credit). The answer is the cycles to hold. */\n"
             "PSX_UNIT_COLD uint32_t psx_unit_handover(CPUState *ctx, const uint32_t *p, uint32_t w, uint32_t cr)\n"
             "{\n"
             "    uint32_t pend = p[0];\n"
             "    const uint32_t f = p[1];\n"
             "    p += 2;\n"
             "    for (uint32_t i = f & 0xFFu; i; i--, p++) ctx->absorb[*p & 0xFFu] = (uint8_t)(*p >> 8);\n"
             "    if (f & 0x2000000u) ctx->absorb_which = (uint8_t)*p++;\n"
             "    if (f & 0x4000000u) ctx->absorb_fudge = (uint8_t)*p++;\n"
             "    if (f & 0x8000000u) ctx->load_which = (uint8_t)*p++;\n"
             "    if (f & 0x10000000u) ctx->load_absorb = *p++;\n"
             "    if (f & 0x1000000u) {\n"
             "        const uint32_t n = (f >> 8) & 0xFFFFu;\n"
             "        for (uint32_t i = 0; i < n; i++) {\n"
             "            if (cr)\n"
             "                cr--;\n"
             "            else\n"
             "                pend++;\n"
             "            if ((p[i] >> w) & 1u) cr = 0;\n"
             "        }\n"
             "        PSX_INLINE_CLEAR_ABSORB(ctx, p[n]);\n"
             "        ctx->absorb[w] = (uint8_t)cr;\n"
             "    }\n"
             "    return pend;\n"
             "}\n";
        if (o_.trace) s += "void vandoriel_recomp_trace_block(CPUState *ctx, uint32_t next);\n";
        s += "\n";
        return s;
    }

    std::string unit(unsigned u) const
    {
        std::string s;
        helpers_.clear();
        called_.clear();
        for (uint32_t entry : unit_funcs_[u]) {
            const Func &f = p_.funcs.at(entry);
            s += function(f, false);
            if (!f.further.empty()) {
                s += function(f, true);
                for (uint32_t e : f.further) s += alias_stub(f, e);
            }
            if (bios_) s += bios_stubs(f);
        }
        if (overlay_) return banner() + overlay_prelude(o_) + s;
        // The functions of other units the unit calls (it includes no header of the whole image,
        // which changes whenever a function is added).
        std::string decl;
        for (const std::string &f : called_) decl += "void " + f + "(CPUState *ctx);\n";
        return prelude() + general_helpers() + (decl.empty() ? "" : decl + "\n") + s;
    }

    // ---- the general versions' instruction helpers ------------------------------------------------
    //
    // An instruction of a general version that no site hook touches is one call of the unit's
    // helper for its kind, with the instruction word, its decoded instruction or step mask where
    // the kind needs them, the general version's held cycles and the PGXP switch the block read.
    // Each does what the general version does in place for such an instruction: the full step, the
    // operation on the registers in the CPU state, the PGXP hook. A unit carries the helpers its
    // functions call.
    static const std::map<std::string, std::string> &general_helper_texts()
    {
        // Each takes the cycles the general version holds and answers them as they are after it.
        static const std::map<std::string, std::string> t = {
            {"psx_g_r", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                        "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                        "    const uint32_t a = G_REG(mips_rs(w)), b = G_REG(mips_rt(w)), v = mips_alu((MipsInsn)op, a, b);\n"
                        "    if (mips_rd(w)) R[mips_rd(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, a, b);\n    return gp;\n}\n"},
            {"psx_g_sa", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    const uint32_t a = G_REG(mips_rt(w)), b = mips_shamt(w), v = mips_alu((MipsInsn)op, a, b);\n"
                         "    if (mips_rd(w)) R[mips_rd(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, a, b);\n    return gp;\n}\n"},
            {"psx_g_sv", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    const uint32_t a = G_REG(mips_rt(w)), b = G_REG(mips_rs(w)), v = mips_alu((MipsInsn)op, a, b);\n"
                         "    if (mips_rd(w)) R[mips_rd(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, a, b & 31u);\n    return gp;\n}\n"},
            {"psx_g_is", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    const uint32_t a = G_REG(mips_rs(w)), b = mips_imm_sext(w), v = mips_alu((MipsInsn)op, a, b);\n"
                         "    if (mips_rt(w)) R[mips_rt(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, a, b);\n    return gp;\n}\n"},
            {"psx_g_iz", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    const uint32_t a = G_REG(mips_rs(w)), b = mips_imm_zext(w), v = mips_alu((MipsInsn)op, a, b);\n"
                         "    if (mips_rt(w)) R[mips_rt(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, a, b);\n    return gp;\n}\n"},
            {"psx_g_lui", "(CPUState *ctx, uint32_t w, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                          "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                          "    const uint32_t v = mips_imm_zext(w) << 16;\n"
                          "    if (mips_rt(w)) R[mips_rt(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, 0u, 0u);\n    return gp;\n}\n"},
            {"psx_g_mt", "(CPUState *ctx, uint32_t w, int hi, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    const uint32_t v = G_REG(mips_rs(w));\n"
                         "    if (hi)\n        ctx->hi = v;\n    else\n        ctx->lo = v;\n"
                         "    if (pgxp) psx_pgxp_alu(ctx, w, v, v, 0u);\n    return gp;\n}\n"},
            {"psx_g_mf", "(CPUState *ctx, uint32_t w, int hi, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                         "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                         "    psx_inline_charge_and_flush(gp);\n"
                         "    const uint32_t v = hi ? ctx->hi : ctx->lo;\n    psx_muldiv_stall(ctx);\n"
                         "    if (mips_rd(w)) R[mips_rd(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, v, 0u);\n    return 0;\n}\n"},
            {"psx_g_muldiv", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                             "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                             "    psx_inline_charge_and_flush(gp);\n"
                             "    const uint32_t a = G_REG(mips_rs(w)), b = G_REG(mips_rt(w));\n"
                             "    const int sign = op == MIPS_MULT || op == MIPS_DIV;\n"
                             "    if (op == MIPS_MULT || op == MIPS_MULTU) {\n"
                             "        mips_mult(sign, a, b, &ctx->hi, &ctx->lo);\n"
                             "        psx_muldiv_set(ctx, sign ? psx_inline_mult_latency_s(a) : psx_inline_mult_latency_u(a));\n"
                             "    } else {\n"
                             "        mips_div(sign, a, b, &ctx->hi, &ctx->lo);\n"
                             "        psx_muldiv_set(ctx, 37u);\n    }\n"
                             "    if (pgxp) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, a, b);\n    return 0;\n}\n"},
            {"psx_g_mfc0", "(CPUState *ctx, uint32_t w, uint32_t mask, uint32_t gp, int pgxp)\n{\n"
                           "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                           "    const uint32_t v = ctx->cop0[mips_rd(w)];\n"
                           "    if (mips_rt(w)) R[mips_rt(w)] = v;\n    if (pgxp) psx_pgxp_alu(ctx, w, v, v, 0u);\n    return gp;\n}\n"},
            // (The load helpers perform the step themselves.)
            {"psx_g_load", "(CPUState *ctx, uint32_t w, int op, uint32_t pc, uint32_t gp, int pgxp)\n{\n"
                           "    const uint32_t a = G_REG(mips_rs(w)) + mips_imm_sext(w), rt = mips_rt(w), m = 1u << mips_rs(w);\n"
                           "    uint32_t v;\n    (void)pc;\n"
                           "    switch (op) {\n"
                           "    case MIPS_LW: G_ALIGNED(3u); v = psx_unit_lw(ctx, a, rt, m, &gp); break;\n"
                           "    case MIPS_LH: G_ALIGNED(1u); v = (uint32_t)(int32_t)(int16_t)psx_unit_lh(ctx, a, rt, m, &gp); break;\n"
                           "    case MIPS_LHU: G_ALIGNED(1u); v = psx_unit_lh(ctx, a, rt, m, &gp); break;\n"
                           "    case MIPS_LB: v = (uint32_t)(int32_t)(int8_t)psx_unit_lb(ctx, a, rt, m, &gp); break;\n"
                           "    case MIPS_LBU: v = psx_unit_lb(ctx, a, rt, m, &gp); break;\n"
                           "    case MIPS_LWL: v = psx_unit_lwl(ctx, a, G_REG(rt), rt, m, &gp); break;\n"
                           "    default: v = psx_unit_lwr(ctx, a, G_REG(rt), rt, m, &gp); break;\n"
                           "    }\n"
                           "    if (rt) R[rt] = v;\n    if (pgxp) psx_pgxp_load(ctx, w, a, v);\n    return gp;\n}\n"},
            {"psx_g_store", "(CPUState *ctx, uint32_t w, int op, uint32_t mask, uint32_t pc, uint32_t gp, int pgxp)\n{\n"
                            "    gp += psx_inline_cyc_step_held(ctx, mask);\n"
                            "    const uint32_t a = G_REG(mips_rs(w)) + mips_imm_sext(w), v = G_REG(mips_rt(w));\n"
                            "    uint32_t stored = v;\n"
                            "    switch (op) {\n"
                            "    case MIPS_SW: G_ALIGNED(3u); psx_unit_sw(ctx, a, v, pc, &gp); break;\n"
                            "    case MIPS_SH: G_ALIGNED(1u); psx_unit_sh(ctx, a, v, pc, &gp); stored = v & 0xFFFFu; break;\n"
                            "    case MIPS_SB: psx_unit_sb(ctx, a, v, pc, &gp); stored = v & 0xFFu; break;\n"
                            "    case MIPS_SWL: psx_unit_swl(ctx, a, v, pc, &gp); break;\n"
                            "    default: psx_unit_swr(ctx, a, v, pc, &gp); break;\n"
                            "    }\n"
                            "    if (pgxp) psx_pgxp_store(ctx, w, a, stored);\n    return gp;\n}\n"},
        };
        return t;
    }
    std::string general_helpers() const
    {
        if (helpers_.empty()) return "";
        std::string s = "/* The general versions' instructions in this unit (see the emitter). */\n"
                        "#define G_REG(r) ((r) ? R[(r)] : 0u)\n";
        s += bios_ ? "/* A misaligned access traps before it is made (checked image). */\n"
                     "#define G_ALIGNED(m) do { if (a & (m)) { if (gp) psx_cyc_charge(gp); psx_unaligned_access(ctx, a, pc); } } while (0)\n"
                   : "#define G_ALIGNED(m) do { } while (0)\n";
        for (const std::string &h : helpers_) s += "PSX_UNIT_COLD uint32_t " + h + general_helper_texts().at(h);
        return s + "\n";
    }
    // The call of a general helper (its arguments after ctx and the word), noting the unit uses it.
    std::string general_call(const char *helper, uint32_t w, const std::string &args) const
    {
        helpers_.insert(helper);
        return fmt("    gp_ = %s(ctx, 0x%08Xu, ", helper, w) + args + ");\n";
    }
    // An instruction of a general version as one helper call; empty when it is printed in place (a
    // site hook at it, or a kind without a helper).
    std::string general_insn(uint32_t a, uint32_t w) const
    {
        if (!site_clamp(o_.sites, a, w, regs_).empty() || !site_alu(o_.sites, a, w, regs_).empty() ||
            site_load(o_.sites, a, w, "v_") != "v_" || site_store_half(o_.sites, a, "v_") != "v_")
            return "";
        const MipsInsn op = mips_decode(w);
        const std::string mask = fmt("0x%08Xu", psx_cyc_dep_mask(w));
        const std::string opn = insn_enum(op);
        switch (op) {
        case MIPS_ADDU: case MIPS_SUBU: case MIPS_AND: case MIPS_OR: case MIPS_XOR: case MIPS_NOR:
        case MIPS_SLT: case MIPS_SLTU:
            return general_call("psx_g_r", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_SLL: case MIPS_SRL: case MIPS_SRA: return general_call("psx_g_sa", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_SLLV: case MIPS_SRLV: case MIPS_SRAV: return general_call("psx_g_sv", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_ADDIU: case MIPS_SLTI: case MIPS_SLTIU: return general_call("psx_g_is", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_ANDI: case MIPS_ORI: case MIPS_XORI: return general_call("psx_g_iz", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_LUI: return general_call("psx_g_lui", w, mask + ", gp_, pgxp_");
        case MIPS_MTHI: case MIPS_MTLO: return general_call("psx_g_mt", w, (op == MIPS_MTHI ? "1, " : "0, ") + mask + ", gp_, pgxp_");
        case MIPS_MFHI: case MIPS_MFLO: return general_call("psx_g_mf", w, (op == MIPS_MFHI ? "1, " : "0, ") + mask + ", gp_, pgxp_");
        case MIPS_MULT: case MIPS_MULTU: case MIPS_DIV: case MIPS_DIVU:
            return general_call("psx_g_muldiv", w, opn + ", " + mask + ", gp_, pgxp_");
        case MIPS_MFC0: case MIPS_CFC0: return general_call("psx_g_mfc0", w, mask + ", gp_, pgxp_");
        case MIPS_LW: case MIPS_LH: case MIPS_LHU: case MIPS_LB: case MIPS_LBU: case MIPS_LWL: case MIPS_LWR:
            return raise_misaligned(a, w, reg(mips_rs(w)) + fmt(" + 0x%08Xu", mips_imm_sext(w)), "    ") +
                   general_call("psx_g_load", w, opn + fmt(", 0x%08Xu, gp_, pgxp_", a));
        case MIPS_SW: case MIPS_SH: case MIPS_SB: case MIPS_SWL: case MIPS_SWR:
            return raise_misaligned(a, w, reg(mips_rs(w)) + fmt(" + 0x%08Xu", mips_imm_sext(w)), "    ") +
                   general_call("psx_g_store", w, opn + ", " + mask + fmt(", 0x%08Xu, gp_, pgxp_", a));
        default: return "";
        }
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
                called_.insert(fn(r.func));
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
        cname_ = as_body ? body(f.entry) : fn(f.entry);
        std::string s = symbol_comment(f.entry);
        // (A shard library is compiled by the overlay compile job, at its own level.)
        const std::string large = !overlay_ && function_length(c) > kLargeFunction ? "PSX_UNIT_LARGE " : "";
        if (as_body) {
            s += std::string(overlay_ ? "static " : large) + "void " + body(f.entry) + "(CPUState *ctx, uint32_t entry)\n{\n";
        } else if (overlay_) {
            s += "SHARD_EXPORT void " + fn(f.entry) + "(CPUState *ctx)\n{\n";
        } else {
            s += large + "void " + fn(f.entry) + "(CPUState *ctx)\n{\n    g_psx_cyc_bb_defer++;\n";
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
        plan_warm(c);
        hand_.clear();
        tails_.clear();
        words_.clear();
        std::string blocks;
        for (uint32_t b : *c.blocks) blocks += block(c, b);
        s += blocks;
        // leave: the registers go back to the CPU state; left: they are there already.
        s += "leave:\n    SPILL();\nleft:\n";
        if (!locals_) return s + ((as_body || overlay_) ? "    return;\n}\n\n" : "    LEAVE_DEFER();\n}\n\n");
        s += (as_body ? "" : "    LEAVE_DEFER();\n") + std::string("    return;\n") + tails(c) + "}\n";
        const std::string &name = cname_;
        std::string tables;
        if (!hand_.empty()) {
            // The hand-over points' write-back records, one after the other, and where each starts.
            std::string recs, offs;
            size_t at = 0;
            for (size_t k = 0; k < hand_.size(); k++) {
                recs += "   ";
                for (uint32_t x : hand_[k].rec) recs += fmt(" 0x%Xu,", x);
                recs += fmt(" /* %zu: %s */\n", k, hand_[k].label.c_str());
                offs += fmt("%s%zu,", k % 16 ? " " : "\n    ", at);
                at += hand_[k].rec.size();
            }
            tables += "static const uint32_t k_hv_" + name + "[] = {\n" + recs + "};\n";
            tables += "static const uint32_t k_hvo_" + name + "[] = {" + offs + "\n};\n";
        }
        if (!words_.empty()) {
            tables += "static const uint32_t k_words_" + name + "[] = {";
            for (size_t i = 0; i < words_.size(); i++) tables += fmt("%s0x%08Xu,", i % 8 ? " " : "\n    ", words_[i]);
            tables += "\n};\n";
        }
        s = tables + s;
        // The function's registers: the ones its instructions name, held in locals from entry on.
        uint32_t used = 0, changed = 0;
        for (uint32_t b : *c.blocks)
            for (uint32_t a : block_words(c, b)) {
                const uint32_t w = p_.word(a);
                uint32_t site_written = 0;
                used |= psx_cyc_dep_mask(w) | reads(w) | writes(w) | site_regs(o_.sites, a, w, &site_written);
                changed |= writes(w) | site_written;
            }
        used &= ~1u;
        changed &= ~1u;
        std::string decl = "    uint32_t pend_ = 0, gp_ = 0, w_ = 0, cr_ = 0, n_ = 0, j_ = 0, hv_ = 0, sl_ = 0;\n    int pgxp_ = 0, t_ = 0;\n";
        std::string spill, reload;
        for (uint32_t r = 1; r < 32; r++) {
            if (!(used & (1u << r))) continue;
            decl += fmt("    uint32_t r%u = ctx->gpr[%u];\n", r, r);
            reload += fmt(" r%u = ctx->gpr[%u];", r, r);
            if (changed & (1u << r)) spill += fmt(" ctx->gpr[%u] = r%u;", r, r);
        }
        const size_t open = s.find("\n{\n") + 3;
        s.insert(open, decl);
        return "#define SPILL() do {" + spill + " } while (0)\n#define RELOAD() do {" + reload + " } while (0)\n" + s +
               "#undef SPILL\n#undef RELOAD\n\n";
    }

    // The shared tails the function's blocks went to (see "a function's shared tails").
    std::string tails(const Ctx &c) const
    {
        std::string s;
        const std::string trace = o_.trace ? "    vandoriel_recomp_trace_block(ctx, n_);\n" : "";
        if (tails_.count("slice_")) {
            s += "/* The block n_ offered to the precise-slice runner (its length and force flag in sl_), then run here\n"
                 " * when the runner did not run it. */\n"
                 "slice_:\n    SPILL();\n    if (psx_slice_block_impl(ctx, n_, sl_ & 0xFFFFu, (int)(sl_ >> 16))) goto left;\n    RELOAD();\n"
                 "    switch (n_) {\n";
            for (uint32_t b : *c.blocks) s += fmt("    case 0x%08Xu: goto S_%08X;\n", b, b);
            s += "    default: ctx->pc = n_; goto leave; /* (n_ is always a block of the function) */\n    }\n";
        }
        bool to_block = false;
        if (tails_.count("irq_in_")) {
            s += "/* The full interrupt check of a fast version's block end, then the block n_. */\n"
                 "irq_in_:\n    SPILL();\n    psx_check_interrupts_at(ctx, n_);\n    RELOAD();\n    goto to_block_;\n";
            to_block = true;
        }
        if (tails_.count("irq_out_"))
            s += "/* The same where the function leaves for n_. */\n"
                 "irq_out_:\n    SPILL();\n    psx_check_interrupts_at(ctx, n_);\n    ctx->pc = n_;\n    goto left;\n";
        if (tails_.count("gen_in_")) {
            s += "/* A general version's block end, then the block n_ (its fast version, from the CPU state). */\n"
                 "gen_in_:\n    GPAY_FLUSH();\n" + trace +
                 "    if (!psx_inline_irq_check_fast(ctx)) psx_check_interrupts_at(ctx, n_);\n    RELOAD();\n    goto to_block_;\n";
            to_block = true;
        }
        if (tails_.count("gen_out_"))
            s += "/* The same where the function leaves for n_. */\n"
                 "gen_out_:\n    GPAY_FLUSH();\n" + trace +
                 "    if (!psx_inline_irq_check_fast(ctx)) psx_check_interrupts_at(ctx, n_);\n    ctx->pc = n_;\n    goto left;\n";
        if (to_block) {
            s += "/* On at the block n_ of the function. */\nto_block_:\n    switch (n_) {\n";
            for (uint32_t b : *c.blocks) s += fmt("    case 0x%08Xu: goto L_%08X;\n", b, b);
            s += "    default: ctx->pc = n_; goto leave; /* (n_ is always a block of the function) */\n    }\n";
        }
        if (tails_.count("cont_")) {
            s += "/* A fast version goes on in its continuation at point hv_, the state written back (see k_hv_" + cname_ + "). */\n"
                 "cont_:\n    hv_ = psx_unit_hv;\n    pend_ += psx_unit_handover(ctx, k_hv_" + cname_ + " + k_hvo_" + cname_ +
                 "[hv_], w_, cr_);\n    switch (hv_) {\n";
            for (size_t k = 0; k < hand_.size(); k++)
                if (hand_[k].cont) s += fmt("    case %zu: goto %s;\n", k, hand_[k].label.c_str());
            s += "    default: goto leave; /* (hv_ is always a point of the function) */\n    }\n";
        }
        if (std::any_of(hand_.begin(), hand_.end(), [](const HandOver &h) { return h.shared && !h.cont; })) {
            s += "/* A fast version hands over to the general version at point hv_ (see k_hv_" + cname_ + "). */\n"
                 "handover_:\n    hv_ = psx_unit_hv;\n    SPILL();\n    gp_ = pend_ + psx_unit_handover(ctx, k_hv_" + cname_ + " + k_hvo_" + cname_ +
                 "[hv_], w_, cr_);\n    switch (hv_) {\n";
            for (size_t k = 0; k < hand_.size(); k++)
                if (hand_[k].shared && !hand_[k].cont) s += fmt("    case %zu: goto %s;\n", k, hand_[k].label.c_str());
            s += "    default: goto left; /* (hv_ is always a point of the function) */\n    }\n";
        }
        return s;
    }

    // What a warm version starts with, as a comment at its label.
    static std::string warm_comment(const Known &k, const Facts &f)
    {
        auto field = [](const char *name, int v) { return v >= 0 ? fmt(" %s %d,", name, v) : std::string(); };
        std::string t = "    /* warm:" + field("absorb_which", k.w) + field("load_which", k.lw) + field("load_absorb", k.la) +
                        field("absorb_fudge", k.fu);
        if (k.wz) t += " no credit at absorb_which,";
        if (k.c32) t += " slot 32 committed,";
        std::map<uint32_t, std::string> by_credit;
        for (auto &[r, v] : k.a) by_credit[v] += fmt(" %u", r);
        for (auto &[v, regs] : by_credit) t += fmt(" credit %u in", v) + regs + ",";
        t += fmt(" %zu cache words hit", f.hits.size());
        if (f.loads) t += ", RAM loads timed";
        if (f.stores) t += ", plain stores";
        return t + " */\n";
    }

    // The warm entries of the function's blocks. A block on a loop gets the state its warm ways in
    // leave (the edges of warm versions inside its innermost loop): their timing-state shape most
    // of them share, and what all of those know. Before any warm version exists, the loop's other
    // ways in give the timing state, with every fact assumed: every cache line of the loop hits
    // and the switches hold. Each round prints the blocks again (warm versions included) and the
    // entries are made anew from the ways in of that round, until they no longer change. An edge
    // takes a warm entry when it knows what the entry assumes or tests at run time what it does not
    // know (warm_guard): a loop's way in from outside, or a first round, pays those tests once,
    // and the warm versions of a loop hand over to each other without any. Soundness rests on
    // those guards alone, not on the rounds reaching a fixed point.
    void plan_warm(const Ctx &c) const
    {
        warm_.clear();
        warm_heads_.clear();
        warm_loop_.clear();
        if (overlay_ || o_.trace) return;
        std::set<uint32_t> fetched; // the words whose fetch the instruction-cache model sees
        for (uint32_t b : *c.blocks) {
            const std::vector<uint32_t> words = block_words(c, b);
            for (size_t i = 0; i < words.size(); i++)
                if (i == 0 || !(words[i] & 15u)) fetched.insert(words[i]);
        }
        for (int round = 0; round < 12; round++) {
            recording_ = true;
            arrivals_.clear();
            succ_.clear();
            for (uint32_t b : *c.blocks) (void)block(c, b);
            recording_ = false;
            const std::vector<std::pair<uint32_t, uint32_t>> loops = loop_spans();
            std::map<uint32_t, Warm> next;
            std::set<uint32_t> heads;
            std::map<uint32_t, std::pair<uint32_t, uint32_t>> spans;
            for (auto &[b, ways] : arrivals_) {
                // A function entry that calls a site hook on the way in has no warm entry: every
                // arrival there runs the hook.
                if (b == c.f->entry && !site_entry(o_.sites, b).empty()) continue;
                // The innermost loop around b: its ways in from inside it.
                const std::pair<uint32_t, uint32_t> *in = nullptr;
                for (const auto &l : loops)
                    if (l.first <= b && b <= l.second && (!in || l.second - l.first < in->second - in->first)) in = &l;
                if (!in || (in->second - in->first) / 4 + 1 > kWarmLoopMax) continue;
                std::vector<const Warm *> warm, cold;
                for (const Arrival &w : ways)
                    if (in->first <= w.from && w.from <= in->second) (w.warm ? warm : cold).push_back(&w.at);
                const std::vector<const Warm *> &use = warm.empty() ? cold : warm;
                if (use.empty()) continue;
                const Warm *best = use[0];
                size_t best_n = 0;
                for (const Warm *x : use) {
                    size_t n = 0;
                    for (const Warm *y : use) n += same_shape(x->kn, y->kn);
                    if (n > best_n) best = x, best_n = n;
                }
                Warm entry = *best;
                for (const Warm *x : use)
                    if (same_shape(x->kn, entry.kn) && zero_credit_or_same(x->kn, entry.kn)) entry = meet(entry, *x);
                if (warm.empty()) {
                    // Assumed until warm versions say otherwise: the facts, and no credit in slot 0
                    // (which only a load into the register of the load before it fills).
                    entry.facts.loads = entry.facts.stores = true;
                    entry.facts.hits.clear();
                    const uint32_t end = in->second + 4u * block_length(c, in->second);
                    for (auto a = fetched.lower_bound(in->first); a != fetched.end() && *a <= end; ++a)
                        if (*a < 0xA0000000u) entry.facts.hits.insert(*a);
                    entry.kn.a.emplace(0u, 0u);
                }
                next.emplace(b, entry);
                heads.insert(in->first);
                spans.emplace(b, *in);
            }
            const bool changed = !(next == warm_);
            warm_ = std::move(next);
            warm_heads_ = std::move(heads);
            warm_loop_ = std::move(spans);
            if (!changed) break;
        }
    }

    // The timing-state fields a known state cannot do without: the credit register, the load in
    // flight and the fudge.
    // The credit register itself may differ between states of a shape when both know its credit
    // is 0.
    static bool same_shape(const Known &x, const Known &y) { return x.lw == y.lw && x.fu == y.fu; }
    static bool zero_credit(const Known &k)
    {
        if (k.w < 0) return k.wz;
        const auto it = k.a.find(uint32_t(k.w));
        return it != k.a.end() && it->second == 0;
    }
    static bool zero_credit_or_same(const Known &x, const Known &y)
    {
        return (x.w >= 0 && x.w == y.w) || (zero_credit(x) && zero_credit(y));
    }
    // Slot 32 holds load_absorb.
    static bool slot32_settled(const Known &k)
    {
        if (k.c32) return true;
        const auto it = k.a.find(32);
        return k.la >= 0 && it != k.a.end() && int(it->second) == k.la;
    }

    // What two states of one shape both know (their credit registers the same, or both without
    // credit).
    static Warm meet(const Warm &x, const Warm &y)
    {
        Warm m = x;
        if (x.kn.w != y.kn.w) {
            m.kn.w = -1;
            m.kn.wz = true;
        }
        m.kn.c32 = slot32_settled(x.kn) && slot32_settled(y.kn);
        if (m.kn.la != y.kn.la) m.kn.la = -1;
        for (auto it = m.kn.a.begin(); it != m.kn.a.end();) {
            const auto o = y.kn.a.find(it->first);
            it = (o == y.kn.a.end() || o->second != it->second) ? m.kn.a.erase(it) : std::next(it);
        }
        m.facts.loads = x.facts.loads && y.facts.loads;
        m.facts.stores = x.facts.stores && y.facts.stores;
        m.facts.hits.clear();
        std::set_intersection(x.facts.hits.begin(), x.facts.hits.end(), y.facts.hits.begin(), y.facts.hits.end(),
                              std::inserter(m.facts.hits, m.facts.hits.begin()));
        return m;
    }

    // The function's loops as address spans: each edge back to an earlier block (or the same)
    // spans from its target to its source; spans that overlap without one holding the other are
    // one loop.
    std::vector<std::pair<uint32_t, uint32_t>> loop_spans() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (auto &[from, tos] : succ_)
            for (uint32_t to : tos)
                if (to <= from) v.push_back({to, from});
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < v.size() && !merged; i++)
                for (size_t j = i + 1; j < v.size() && !merged; j++) {
                    auto &x = v[i], &y = v[j];
                    const bool overlap = x.first <= y.second && y.first <= x.second;
                    const bool nested = (x.first <= y.first && y.second <= x.second) || (y.first <= x.first && x.second <= y.second);
                    if (overlap && (!nested || x == y)) {
                        x = {std::min(x.first, y.first), std::max(x.second, y.second)};
                        v.erase(v.begin() + long(j));
                        merged = true;
                    }
                }
        }
        return v;
    }

    // The image's names for the function at entry, as a comment above it (none without symbols).
    std::string symbol_comment(uint32_t entry) const
    {
        std::vector<std::string> names;
        for (const Symbol &sym : p_.image->symbols) {
            if (!sym.function || sym.value != entry || sym.name.empty()) continue;
            if (std::any_of(sym.name.begin(), sym.name.end(), [](char ch) { return ch < 0x21 || ch > 0x7E; }) ||
                sym.name.find("*/") != std::string::npos)
                continue;
            if (std::find(names.begin(), names.end(), sym.name) == names.end()) names.push_back(sym.name);
        }
        if (names.empty()) return "";
        std::string t = "/* " + names[0];
        for (size_t i = 1; i < names.size(); i++) t += ", " + names[i];
        return t + " */\n";
    }

    // The general registers an instruction reads and writes (bit r for register r).
    static uint32_t role_regs(uint32_t w, uint32_t roles)
    {
        uint32_t m = 0;
        if (roles & MIPS_ROLE_RS) m |= 1u << mips_rs(w);
        if (roles & MIPS_ROLE_RT) m |= 1u << mips_rt(w);
        if (roles & MIPS_ROLE_RD) m |= 1u << mips_rd(w);
        if (roles & MIPS_ROLE_R31) m |= 1u << 31;
        return m;
    }
    static uint32_t reads(uint32_t w) { return role_regs(w, mips_insn_info[mips_decode(w)].reads); }
    static uint32_t writes(uint32_t w)
    {
        const MipsInsn op = mips_decode(w);
        uint32_t m = role_regs(w, mips_insn_info[op].writes);
        if (op == MIPS_BLTZAL || op == MIPS_BGEZAL || op == MIPS_JAL) m |= 1u << 31;
        return m;
    }

    // The words a block runs, from its start to its end, delay slot included.
    std::vector<uint32_t> block_words(const Ctx &c, uint32_t b) const
    {
        std::vector<uint32_t> v;
        for (uint32_t a = b;; a += 4) {
            if ((a != b && c.blocks->count(a)) || !inside(c, a) || !decodable(a)) return v;
            const uint32_t w = p_.word(a);
            v.push_back(a);
            if (mips_has_delay_slot(w)) {
                if (decodable(a + 4)) v.push_back(a + 4);
                return v;
            }
            if (mips_decode(w) == MIPS_BREAK) return v;
        }
    }

    bool inside(const Ctx &c, uint32_t a) const { return a >= c.f->start && a < c.f->end; }

    // The instructions a C function runs: its blocks', each counted once.
    uint32_t function_length(const Ctx &c) const
    {
        std::set<uint32_t> words;
        for (uint32_t b : *c.blocks)
            for (uint32_t a : block_words(c, b)) words.insert(a);
        return uint32_t(words.size());
    }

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

    // ---- blocks --------------------------------------------------------------------------------------
    //
    // A block of the title or BIOS image is printed twice. The fast version comes first. It has no
    // PGXP hooks, and from its first RAM load on it knows the load-timing state at translation time
    // (known_, kn_): its instruction steps then cost nothing at run time, and the state is written
    // to the CPU state only where something else may read it (block ends, calls of the timing
    // model). Where it cannot go on with what it knows (PGXP is on, a load that is not a RAM load
    // with load-delay timing, an instruction-cache miss while the state is known) it writes the
    // state back and continues in the general version at the same instruction: the block again
    // with PGXP hooks and every step taken at run time, with a label B_<block>_<address> before each
    // instruction the fast version can hand over at (reached through the function's tail
    // handover_). The general version works on the registers in the CPU state. A shard library's
    // blocks have the general version only, with the block's own variables.

    std::string block(const Ctx &c, uint32_t b) const
    {
        block_ = b;
        std::string s = fmt("L_%08X: {\n", b);
        const std::vector<uint32_t> words = block_words(c, b);
        if (!locals_) {
            // A shard's blocks: the general version alone, with the block's own variables.
            s += "    int pgxp_ = g_pgxp_active;\n    (void)pgxp_;\n    uint32_t pend_ = 0;\n";
            if (!words.empty()) {
                // The branch decision and the jump target outlive the transfer's own scope.
                const MipsInsn last = mips_decode(p_.word(words.size() > 1 && mips_has_delay_slot(p_.word(words[words.size() - 2]))
                                                              ? words[words.size() - 2]
                                                              : words.back()));
                if (mips_insn_info[last].flags & MIPS_F_BRANCH) s += "    int t_;\n";
                if (last == MIPS_JR || last == MIPS_JALR) s += "    uint32_t j_;\n";
            }
            s += "    uint32_t w_ = 0, cr_ = 0;\n    (void)w_;\n    (void)cr_;\n";
            return s + version(c, b, false) + "}\n";
        }
        s += "    pgxp_ = g_pgxp_active;\n    pend_ = 0;\n";
        if (!bios_) {
            int force = 0;
            const uint32_t n = block_length(c, b);
            for (const ForcedSlice &fs : kForcedSlices)
                if (o_.title_constants && fs.block == b && fs.insns == n) force = 1;
            // The slice runner runs the block from the CPU state (the function's tail slice_).
            s += fmt("    if (g_psx_precise_slice) {\n        n_ = 0x%08Xu;\n        sl_ = %uu;\n        goto slice_;\n    }\nS_%08X:\n", b,
                     n | uint32_t(force) << 16, b);
            tails_.insert("slice_");
            if (b == c.f->entry) s += site_entry(o_.sites, b);
        }
        s += "    w_ = cr_ = 0;\n";
        bails_.clear();
        body_bails_.clear();
        // With PGXP on the block runs in its general version from the start.
        fast_ = true;
        known_ = local_ = false;
        kn_ = Known();
        run_.clear();
        cleared_ = 0;
        std::string fast = "    if (pgxp_) {\n" + bail(b, "        ") + "    }\n";
        conts_.clear();
        conts_ok_ = true;
        fast += version(c, b, true);
        conts_ok_ = false;
        // (The recording pass leaves the continuations out: they run only after a cache miss, and
        // their ways do not shape the warm entries.)
        if (!recording_)
            for (const uint32_t a : std::vector<uint32_t>(conts_)) fast += version(c, b, true, nullptr, a);
        const auto warm = warm_.find(b);
        if (warm != warm_.end()) fast += version(c, b, true, &warm->second);
        gen_ = true;
        const std::string general = version(c, b, false);
        gen_ = false;
        return s + fast + general + "}\n";
    }

    // One version of the block's instructions, from its start to its end.
    // (from: a continuation, from that instruction on with the state in the CPU state.)
    std::string version(const Ctx &c, uint32_t b, bool fast, const Warm *warm = nullptr, uint32_t from = 0) const
    {
        fast_ = fast;
        steps_known_ = 0;
        local_ = known_ = false;
        cleared_ = 0;
        run_.clear();
        kn_ = Known();
        forget();
        consts_.clear();
        slot_of_ = 0;
        version_block_ = b;
        in_warm_ = warm != nullptr;
        std::string s;
        if (from) s = fmt("C_%08X_%08X:\n", b, from);
        if (warm) {
            // The way in charged what the state held and flushed the batch in its quiet case.
            known_ = true;
            kn_ = warm->kn;
            kn_.pend = 0;
            facts_ = warm->facts;
            facts_.simple = true;
            facts_.irq = true;
            facts_.batch0 = true;
            // The way in wrote back every field the entry knows: the CPU state holds them.
            kn_.ma = kn_.a;
            kn_.mw = kn_.w;
            kn_.mfu = kn_.fu;
            kn_.mlw = kn_.lw;
            kn_.mla = kn_.la;
            s = fmt("W_%08X:\n    pend_ = 0;\n    w_ = cr_ = 0;\n    pgxp_ = 0;\n", b);
            s += warm_comment(kn_, facts_);
        }
        for (uint32_t a = from ? from : b;; a += 4) {
            if (a != b && c.blocks->count(a)) return s + edge(c, a, false);
            if (!inside(c, a)) return s + run_on(c, a);
            if (!decodable(a)) return s + edge(c, a, false);
            // One after the other: each reads the state the one before it leaves.
            at_ = a;
            s += handover(a);
            const std::string f = fetch(a, a == b);
            s += handover(a, true);
            const uint32_t w = p_.word(a);
            if (mips_has_delay_slot(w)) return s + start(a == b, f, transfer(c, a, w));
            s += start(a == b, f, plain(a, w));
            if (mips_decode(w) == MIPS_BREAK) return s;
        }
    }

    // The fetch f and the code of the instruction at a block start (first): in a fast version, a
    // FETCH followed by the full step becomes the one call psx_unit_start (the block holds no
    // cycles yet, so the fetch's charge of them is nothing).
    std::string start(bool first, const std::string &f, const std::string &code) const
    {
        if (!first || !locals_ || !fast_ || f.size() != 24 || f.compare(0, 10, "    FETCH(") != 0) return f + code;
        const size_t note = code.find("*/\n");
        const std::string step = "    pend_ += psx_inline_cyc_step_held(ctx, ";
        if (code.compare(0, 7, "    /* ") != 0 || note == std::string::npos || code.compare(note + 3, step.size(), step) != 0)
            return f + code;
        return code.substr(0, note + 3) + "    pend_ += psx_unit_start(ctx, " + f.substr(10, 11) + ", " + code.substr(note + 3 + step.size());
    }

    // The general version's label for an instruction the fast version hands over at, before its
    // fetch or (body) after it; the state is in the CPU state there, on both ways in.
    std::string handover(uint32_t a, bool body = false) const
    {
        if (fast_ || !(body ? body_bails_ : bails_).count(a)) return "";
        return sync() + fmt("B_%08X_%08X%s:\n", block_, a, body ? "_I" : "");
    }
    // The fast version's way into the general version at a: the state written back, then the jump
    // (body: past the instruction's fetch, which the fast version has made).
    std::string bail(uint32_t a, const char *indent, bool body = false) const
    {
        (body ? body_bails_ : bails_).insert(a);
        const std::string label = fmt("B_%08X_%08X%s", block_, a, body ? "_I" : "");
        hand_.push_back({label, handover_record(), !in_warm_});
        const size_t k = hand_.size() - 1;
        const std::string in(indent);
        if (in_warm_) {
            // A warm version is a loop's way round: it hands over in place, so that the loop does
            // not join the function's shared tail (which costs the loop its registers).
            return in + "SPILL();\n" + in + "gp_ = pend_ + psx_unit_handover(ctx, k_hv_" + cname_ + " + k_hvo_" + cname_ +
                   fmt("[%zuu], w_, cr_);\n", k) + in + "goto " + label + ";\n";
        }
        // (The point goes through memory, psx_unit_hv, not a local: a local that many block ends set
        // is a value the compiler keeps in a register and sets again on the hot paths.)
        return in + fmt("psx_unit_hv = %zuu;\n", k) + in + "goto handover_;\n";
    }

    // The write-back of the timing state the fast version holds here (as sync_text prints it), as a
    // record psx_unit_handover applies: the issue cycles held, a header (credits known, run length,
    // which form, which fields), the credits (register | credit << 8), the fields; or the masks of
    // the run of quiet steps and the registers whose credit was dropped.
    std::vector<uint32_t> handover_record() const
    {
        std::vector<uint32_t> r{0u, 0u};
        if (known_) {
            r[0] = kn_.pend;
            uint32_t head = 0;
            for (auto &[reg, v] : kn_.a) {
                const auto m = kn_.ma.find(reg);
                if (m != kn_.ma.end() && m->second == v) continue;
                r.push_back(reg | (v & 0xFFu) << 8);
                head++;
            }
            auto field = [&](bool dirty, int v, int mem, uint32_t bit) {
                if (!dirty || v == mem) return;
                r.push_back(uint32_t(v));
                head |= bit;
            };
            field(kn_.dw, kn_.w, kn_.mw, 0x2000000u);
            field(kn_.dfu, kn_.fu, kn_.mfu, 0x4000000u);
            field(kn_.dlw, kn_.lw, kn_.mlw, 0x8000000u);
            field(kn_.dla, kn_.la, kn_.mla, 0x10000000u);
            r[1] = head;
        } else if (local_) {
            r[1] = 0x1000000u | uint32_t(run_.size()) << 8;
            r.insert(r.end(), run_.begin(), run_.end());
            r.push_back(cleared_);
        }
        return r;
    }

    std::string fetch(uint32_t a, bool first) const
    {
        if (!(first || !(a & 15u) || a >= 0xA0000000u)) return "";
        const bool cached = a < 0xA0000000u;
        if (fast_ && cached && facts_.hits.count(a)) return ""; // proven a hit, nothing ran since
        if (known_) {
            // A miss changes the state the fast version knows: the state is written back and the
            // block goes on from a in its continuation, a fast version from the CPU state that
            // makes the fetch as a block start does (printed after the block's fast version; one
            // for each such line of the fast version, none for a continuation's own); elsewhere
            // the general version takes it.
            if (cached) facts_.hits.insert(a);
            if (conts_ok_ && cached && a == at_) {
                hand_.push_back({fmt("C_%08X_%08X", block_, a), handover_record(), true, true});
                conts_.push_back(a);
                tails_.insert("cont_");
                return fmt("    if (ICACHE_MISS(0x%08Xu)) {\n        psx_unit_hv = %zuu;\n        goto cont_;\n    }\n", a,
                           hand_.size() - 1);
            }
            return fmt("    if (ICACHE_MISS(0x%08Xu)) {\n", a) + bail(a, "        ") + "    }\n";
        }
        // A miss calls the timing model (and charges what the block holds): past it the word hits.
        forget();
        if (cached) facts_.hits.insert(a);
        if (gen_) return fmt("    GFETCH(0x%08Xu);\n", a);
        if (!local_) return fmt("    FETCH(0x%08Xu);\n", a);
        return settle_run() + fmt("    FETCH_L(0x%08Xu);\n", a);
    }

    // ---- the load-timing state -----------------------------------------------------------------------
    //
    // Three forms, by what the translator knows:
    //   in memory (neither local_ nor known_): the CPU state holds it; steps_known_ tells how much
    //     of a step can be left out;
    //   local_: no load in flight and the CPU state holds it, except that the credit register index
    //     and its credit are in w_ and cr_, the credit of the registers in cleared_ is to be dropped,
    //     and the steps of run_ are to be added up;
    //   known_ (fast version only): the translator holds every field it has changed (kn_), each a
    //     value known at translation time, and kn_.pend issue cycles not yet added to pend_.

    int credit(uint32_t r) const
    {
        const auto it = kn_.a.find(r);
        return it == kn_.a.end() ? -1 : int(it->second);
    }

    // The credit of absorb_which, -1 when not known.
    int which_credit() const { return kn_.w >= 0 ? credit(uint32_t(kn_.w)) : kn_.wz ? 0 : -1; }

    // The known state's step parts. Spend: the credit of absorb_which, or an issue cycle.
    std::string kn_spend() const
    {
        if (kn_.w < 0) { // wz: no credit to spend
            kn_.pend++;
            return "";
        }
        const uint32_t w = uint32_t(kn_.w);
        const int c = credit(w);
        if (c > 0) {
            kn_.a[w] = uint32_t(c - 1);
        } else if (c == 0) {
            kn_.pend++;
        } else {
            kn_.ma.erase(w);
            return fmt("    if (ctx->absorb[%u]) ctx->absorb[%u]--; else pend_++;\n", w, w);
        }
        return "";
    }
    void kn_clear(uint32_t mask) const
    {
        for (uint32_t r = 1; r < 32; r++)
            if (mask & (1u << r)) kn_.a[r] = 0;
    }
    // The load in flight to r commits: its credit to absorb[r], r to the fudge and into absorb_which.
    std::string kn_commit(uint32_t r) const
    {
        std::string t;
        if (kn_.la >= 0) {
            kn_.a[r] = uint32_t(kn_.la) & 0xFFu;
        } else if (!(r == 32 && kn_.c32)) {
            kn_.a.erase(r);
            kn_.ma.erase(r);
            t = fmt("    ctx->absorb[%u] = (uint8_t)ctx->load_absorb;\n", r);
            kn_.c32 = r == 32;
        }
        kn_.fu = int(r);
        kn_.dfu = true;
        if (kn_.w >= 0) {
            kn_.w |= int(r & 31u);
            kn_.dw = true;
        }
        // With absorb_which not known only slot 32 commits (a load makes it known), which leaves
        // the credit of absorb_which (a register's) as it was.
        kn_.lw = 32;
        kn_.dlw = true;
        return t;
    }
    // A RAM load with load-delay timing: its issue (the load in flight committed, to slot 0 when it
    // has the same destination), then 2 + 3 cycles with credit 5, 2 more when no load was in flight.
    std::string kn_load(uint32_t rt, uint32_t mask) const
    {
        std::string t = kn_spend();
        kn_clear(mask);
        const uint32_t idx = rt == uint32_t(kn_.lw) ? 0u : uint32_t(kn_.lw);
        t += kn_commit(idx);
        if (kn_.w >= 0) kn_.a[uint32_t(kn_.w)] = 0; // (with wz it is 0 already)
        kn_.w = 0;
        kn_.wz = false;
        kn_.c32 = false;
        kn_.dw = true;
        kn_.la = 5;
        kn_.dla = true;
        kn_.pend += 5u + ((uint32_t(kn_.fu) >> 4) & 2u);
        kn_.lw = int(rt);
        return t;
    }

    // The known state's issue cycles, added to pend_ (fold: and no longer held).
    std::string fold_text(const char *indent = "    ") const
    {
        return known_ && kn_.pend ? std::string(indent) + fmt("pend_ += %uu;\n", kn_.pend) : std::string();
    }
    std::string fold(const char *indent = "    ") const
    {
        std::string t = fold_text(indent);
        kn_.pend = 0;
        return t;
    }

    // The timing of the quiet steps of run_, added up: without credit each is one issue cycle;
    // with credit, step by step as psx_inline_cyc_step_quiet does (the credit spent or the issue
    // cycle counted, the credit dropped when the step names the register that holds it).
    std::string run_text(const char *indent) const
    {
        if (run_.empty()) return "";
        const std::string in(indent);
        if (run_.size() > 2 && locals_) {
            // A longer run: its masks from the function's table.
            return in + "if (cr_) {\n" + in +
                   fmt("    const uint64_t q_ = psx_unit_run(k_words_%s + %zuu, %zuu, w_, cr_);\n", cname_.c_str(), word_table(run_), run_.size()) +
                   in + "    cr_ = (uint32_t)(q_ >> 32);\n" + in + "    pend_ += (uint32_t)q_;\n" + in + "} else {\n" + in +
                   fmt("    pend_ += %zuu;\n", run_.size()) + in + "}\n";
        }
        std::string t = in + "if (cr_) {\n";
        for (uint32_t m : run_) {
            t += in + "    if (cr_) cr_--; else pend_++;\n";
            if (m) t += in + fmt("    if ((0x%08Xu >> w_) & 1u) cr_ = 0;\n", m);
        }
        return t + in + "} else {\n" + in + fmt("    pend_ += %zuu;\n", run_.size()) + in + "}\n";
    }
    // The same, after which the run is accounted for.
    std::string settle_run(const char *indent = "    ") const
    {
        std::string t = run_text(indent);
        run_.clear();
        return t;
    }

    // Writes the state the block holds back to the CPU state (sync: and holds none after it;
    // sync_text: on a path that leaves the straight path, which still holds it).
    std::string sync_text(const char *indent = "    ") const
    {
        const std::string in(indent);
        if (known_) {
            std::string t = fold_text(indent);
            for (auto &[r, v] : kn_.a) {
                const auto m = kn_.ma.find(r);
                if (m == kn_.ma.end() || m->second != v) t += in + fmt("ctx->absorb[%u] = %uu;\n", r, v);
            }
            if (kn_.dw && kn_.w != kn_.mw) t += in + fmt("ctx->absorb_which = %uu;\n", uint32_t(kn_.w));
            if (kn_.dfu && kn_.fu != kn_.mfu) t += in + fmt("ctx->absorb_fudge = %uu;\n", uint32_t(kn_.fu));
            if (kn_.dlw && kn_.lw != kn_.mlw) t += in + fmt("ctx->load_which = %uu;\n", uint32_t(kn_.lw));
            if (kn_.dla && kn_.la != kn_.mla) t += in + fmt("ctx->load_absorb = %uu;\n", uint32_t(kn_.la));
            return t;
        }
        if (!local_) return std::string();
        std::string t = run_text(indent);
        for (uint32_t r = 1; r < 32; r++)
            if (cleared_ & (1u << r)) t += in + fmt("ctx->absorb[%u] = 0;\n", r);
        return t + in + "ctx->absorb[w_] = (uint8_t)cr_;\n";
    }
    std::string sync(const char *indent = "    ") const
    {
        std::string t = sync_text(indent);
        if (known_) steps_known_ = kn_.lw == 32 ? 1 : 0;
        known_ = local_ = false;
        kn_ = Known();
        cleared_ = 0;
        run_.clear();
        return t;
    }

    // The instruction step, in the cheapest form that has the full step's effect here. Every form
    // leaves its issue cycle in the block's pend_ (or kn_.pend), charged by PAY() or PAY_FLUSH()
    // before anything that reads or advances the clock and before the block is left.
    std::string step(uint32_t w) const
    {
        const uint32_t mask = psx_cyc_dep_mask(w);
        if (gen_) return fmt("    gp_ += psx_unit_step(ctx, 0x%08Xu);\n", mask);
        if (known_) {
            std::string t = kn_spend();
            kn_clear(mask);
            return t + kn_commit(uint32_t(kn_.lw));
        }
        const int known = steps_known_;
        steps_known_ = known == 0 ? 1 : 2;
        if (known == 0) return sync() + fmt("    pend_ += psx_inline_cyc_step_held(ctx, 0x%08Xu);\n", mask);
        if (known == 1) return sync() + fmt("    pend_ += psx_inline_cyc_step_settle(ctx, 0x%08Xu);\n", mask);
        // The quiet step with the credit held in locals, added up with the steps around it.
        std::string t;
        if (!local_) {
            t = "    w_ = ctx->absorb_which;\n    cr_ = ctx->absorb[w_];\n";
            local_ = true;
        }
        run_.push_back(mask & ~1u);
        cleared_ |= mask & ~1u;
        return t;
    }

    // Multiply and divide timing on the time the block holds: in the fast version with the
    // timing state known, when the charge case is the simple one (else the general version runs
    // the instruction at a).
    bool held_muldiv() const { return fast_ && known_; }
    std::string simple_or_bail(uint32_t a) const
    {
        if (facts_.simple) return "";
        facts_.simple = true;
        return "    if (!psx_inline_cyc_simple()) {\n" + bail(a, "        ", true) + "    }\n";
    }

    // A timed RAM load in the fast version: from here on the state is known.
    std::string known_load(uint32_t rt, uint32_t mask) const
    {
        if (known_) return kn_load(rt, mask);
        // From the CPU state: the timing model's own fast path, after which the translator knows
        // absorb_which, load_which and load_absorb (and that the CPU state holds them).
        std::string t = sync("        ") + fmt("        psx_inline_ram_load_timing_to(ctx, %uu, 0x%08Xu, &pend_);\n", rt, mask);
        known_ = true;
        kn_ = Known();
        kn_.w = 0;
        kn_.lw = int(rt);
        kn_.la = 5;
        return t;
    }

    // The end of a block: flush, trace, interrupt check at next, then on to next natively when it
    // is a block of this function (and not a call), else through pc.
    std::string edge(const Ctx &c, uint32_t next, bool call, const char *indent = "    ") const
    {
        const bool inner = !call && c.blocks->count(next);
        if (inner) succ_[version_block_].insert(next);
        const std::string in(indent);
        if (gen_) {
            const char *tail = inner ? "gen_in_" : "gen_out_";
            tails_.insert(tail);
            return in + fmt("n_ = 0x%08Xu;\n", next) + in + "goto " + tail + ";\n";
        }
        std::string s = sync_text(indent);
        if (inner) {
            const std::string warm = warm_edge(next, indent);
            if (!warm.empty()) return s + warm;
        }
        if (locals_ && !o_.trace) {
            tails_.insert(inner ? "irq_in_" : "irq_out_");
            if (inner) return s + in + fmt("END_IN(0x%08Xu);\n", next) + in + fmt("goto L_%08X;\n", next);
            return s + in + fmt("END_OUT(0x%08Xu);\n", next) + in + fmt("ctx->pc = 0x%08Xu;\n", next) + in + "goto leave;\n";
        }
        s += in + "PAY_FLUSH();\n";
        if (o_.trace) s += std::string(indent) + fmt("SPILL();\n%svandoriel_recomp_trace_block(ctx, 0x%08Xu);\n", indent, next);
        if (!locals_) {
            s += in + fmt("CHECK(0x%08Xu);\n", next) + in + "entered_ = 0;\n";
            if (inner) return s + in + fmt("goto L_%08X;\n", next);
            return s + in + fmt("ctx->pc = 0x%08Xu;\n", next) + in + "goto leave;\n";
        }
        tails_.insert(inner ? "irq_in_" : "irq_out_");
        if (inner) return s + in + fmt("CHECK_IN(0x%08Xu);\n", next) + in + fmt("goto L_%08X;\n", next);
        return s + in + fmt("CHECK_OUT(0x%08Xu);\n", next) + in + fmt("ctx->pc = 0x%08Xu;\n", next) + in + "goto leave;\n";
    }

    // The way on to the inner block next from a fast version's block end that goes to its warm
    // entry when the state allows it; empty when the end takes the ordinary way. (The state at the
    // end is recorded as a way into next either way, for the planning of warm entries.)
    std::string warm_edge(uint32_t next, const char *indent) const
    {
        if (!(fast_ && (known_ || local_) && !o_.trace)) return "";
        const std::string in(indent);
        // Past the edge's write-back the CPU state holds every field the translator knows.
        Warm here{kn_, facts_};
        std::string guard;
        if (!known_) {
            // The credit in locals: settled (no load in flight, slot 32 committed), with the
            // registers of cleared_ at 0; known as well when the credit is 0 at run time.
            here.kn = Known();
            here.kn.wz = here.kn.c32 = true;
            here.kn.lw = here.kn.fu = 32;
            for (uint32_t r = 1; r < 32; r++)
                if (cleared_ & (1u << r)) here.kn.a[r] = 0;
            guard = "!cr_ && ";
        }
        here.kn.pend = 0;
        here.kn.dw = here.kn.dlw = here.kn.dla = here.kn.dfu = false;
        if (recording_) arrivals_[next].push_back({here, in_warm_, version_block_});
        const auto it = warm_.find(next);
        std::string tests;
        std::vector<uint32_t> lines;
        if (it == warm_.end() || (!in_warm_ && !warm_heads_.count(next) && !in_loop_of(next, version_block_)) ||
            !warm_guard(here, it->second, &tests, &lines))
            return "";
        if (lines.size() > kInlineLineTests) {
            // Many cache words (a long loop, where a call costs little beside its body): tested from
            // the function's table.
            tests += fmt("psx_unit_lines_hit(k_words_%s + %zuu, %zuu) && ", cname_.c_str(), word_table(lines), lines.size());
        } else {
            for (uint32_t a : lines) tests += fmt("!ICACHE_MISS(0x%08Xu) && ", a);
        }
        // Nothing but the addition to the clock and no interrupt to take: on warm (a title block
        // offers itself to the precise-slice runner first when that is on).
        const std::string quiet = facts_.batch0 ? "FLUSH_QUIET_AGAIN()" : facts_.simple ? "FLUSH_QUIET_SIMPLE()" : "FLUSH_QUIET()";
        // Otherwise the block end in full (its flush changes nothing when the quiet one was made),
        // printed in place: a shared tail that jumps on by the next address would join the loop's
        // way round with every other block end, which costs the loop its registers.
        tails_.insert("irq_in_");
        return in + "if (" + guard + tests + (bios_ ? "" : "!g_psx_precise_slice && ") + quiet + ") {\n" + in +
               fmt("    if (%s) goto W_%08X;\n", facts_.irq ? "IRQ_AGAIN()" : "psx_inline_irq_check_fast(ctx)", next) + in + "}\n" +
               in + fmt("END_IN(0x%08Xu);\n", next) + in + fmt("goto L_%08X;\n", next);
    }

    // The end of a block of a conditional branch (t_ holds its decision): to target when taken
    // (link: a call), else to fall. Where both ends go the same way (both on in the function, or
    // both out of it, neither to a warm entry), the write-back, the flush and the interrupt check
    // are printed once for both.
    std::string branch_end(const Ctx &c, uint32_t target, bool link, uint32_t fall, const char *indent) const
    {
        const std::string in(indent), in2 = in + "    ";
        const bool t_in = !link && c.blocks->count(target), f_in = c.blocks->count(fall) != 0;
        const std::string pick = fmt("t_ ? 0x%08Xu : 0x%08Xu", target, fall);
        if (gen_ && t_in == f_in) {
            if (t_in) succ_[version_block_].insert({target, fall});
            const char *tail = t_in ? "gen_in_" : "gen_out_";
            tails_.insert(tail);
            return in + "n_ = " + pick + ";\n" + in + "goto " + tail + ";\n";
        }
        if (!gen_ && locals_ && !o_.trace && t_in == f_in) {
            const std::string sync = sync_text(indent);
            std::string wt, wf;
            const size_t rec_t = arrivals_[target].size(), rec_f = arrivals_[fall].size();
            if (t_in) {
                // (Both asked, so that both ways are recorded.)
                wt = warm_edge(target, in2.c_str());
                wf = warm_edge(fall, indent);
            }
            if (wt.empty() && wf.empty()) {
                if (t_in) {
                    succ_[version_block_].insert({target, fall});
                    tails_.insert("irq_in_");
                    return sync + in + "END_IN(" + pick + ");\n" + in + fmt("if (t_) goto L_%08X;\n", target) + in +
                           fmt("goto L_%08X;\n", fall);
                }
                tails_.insert("irq_out_");
                return sync + in + "n_ = " + pick + ";\n" + in + "END_OUT(n_);\n" + in + "ctx->pc = n_;\n" + in + "goto leave;\n";
            }
            // The edges below record their ways again.
            arrivals_[target].resize(rec_t);
            arrivals_[fall].resize(rec_f);
        }
        return in + "if (t_) {\n" + edge(c, target, link, in2.c_str()) + in + "}\n" + edge(c, fall, false, indent);
    }

    // Whether block from lies on the loop of the warm entry at b.
    bool in_loop_of(uint32_t b, uint32_t from) const
    {
        const auto it = warm_loop_.find(b);
        return it != warm_loop_.end() && it->second.first <= from && from <= it->second.second;
    }

    // What an edge must test at run time before it takes a warm entry: each thing the entry
    // assumes that the state at the edge does not know (past the edge's write-back the CPU state
    // holds every field, so a field is read there), each as a condition followed by " && ". False
    // when the edge knows something the entry contradicts: it never takes the entry.
    static bool warm_guard(const Warm &at, const Warm &entry, std::string *tests, std::vector<uint32_t> *lines)
    {
        const Known &e = entry.kn, &x = at.kn;
        std::string t;
        // A scalar field the entry knows: known the same, or read.
        auto field = [&](int want, int have, const char *name) {
            if (want < 0 || have == want) return true;
            if (have >= 0) return false;
            t += fmt("ctx->%s == %du && ", name, want);
            return true;
        };
        if (!field(e.lw, x.lw, "load_which") || !field(e.fu, x.fu, "absorb_fudge") || !field(e.la, x.la, "load_absorb") ||
            !field(e.w, x.w, "absorb_which"))
            return false;
        if (e.w < 0 && !zero_credit(x)) {
            // The entry's credit register holds no credit.
            if (x.w >= 0 && credit_in(x, uint32_t(x.w)) > 0) return false;
            t += x.w >= 0 ? fmt("ctx->absorb[%d] == 0 && ", x.w) : std::string("ctx->absorb[ctx->absorb_which] == 0 && ");
        }
        if (e.c32 && !slot32_settled(x)) t += "ctx->absorb[32] == (uint8_t)ctx->load_absorb && ";
        for (auto &[r, v] : e.a) {
            const int have = credit_in(x, r);
            if (have == int(v)) continue;
            if (have >= 0) return false;
            t += fmt("ctx->absorb[%u] == %uu && ", r, v);
        }
        if (entry.facts.loads && !at.facts.loads) t += "LOAD_SWITCHES() && ";
        if (entry.facts.stores && !at.facts.stores) t += "STORE_SWITCHES() && ";
        for (uint32_t a : entry.facts.hits)
            if (!at.facts.hits.count(a)) lines->push_back(a);
        *tests = t;
        return true;
    }

    // Where the words are in the function's table (added when not there yet).
    size_t word_table(const std::vector<uint32_t> &words) const
    {
        const auto it = std::search(words_.begin(), words_.end(), words.begin(), words.end());
        if (it != words_.end()) return size_t(it - words_.begin());
        words_.insert(words_.end(), words.begin(), words.end());
        return words_.size() - words.size();
    }
    static int credit_in(const Known &k, uint32_t r)
    {
        const auto it = k.a.find(r);
        return it == k.a.end() ? -1 : int(it->second);
    }

    // Running on into the next function.
    std::string run_on(const Ctx &c, uint32_t next) const
    {
        if (bios_ || overlay_) return edge(c, next, true);
        std::string s = sync_text() + "    " + pay() + "\n";
        if (o_.trace) s += spill() + fmt("    vandoriel_recomp_trace_block(ctx, 0x%08Xu);\n", next);
        s += fmt("    if (psx_game_text_native_ok(0x%08Xu)) {\n", next);
        if (!gen_) s += "        SPILL();\n";
        if (p_.is_entry(next)) {
            called_.insert(fn(next));
            s += "        ctx->pc = 0;\n        " + fn(next) + "(ctx);\n";
        } else {
            s += fmt("        psx_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu);\n", next, next & 0x1FFFFFFFu);
        }
        s += fmt("        goto left;\n    }\n    ctx->pc = 0x%08Xu;\n    goto %s;\n", next, leave());
        return s;
    }

    std::string transfer(const Ctx &c, uint32_t a, uint32_t w) const
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        std::string s = comment(a, w) + site_clamp(o_.sites, a, w, regs_) + step(w);
        const uint32_t slot = a + 4;
        std::string slot_code;
        if (!decodable(slot)) {
            // Nothing runs at the slot: the guest meets an unknown instruction there.
            return s + "    {\n" + edge(c, slot, true, "        ") + "    }\n";
        }
        const uint32_t sw = p_.word(slot);
        slot_code = handover(slot);
        slot_code += fetch(slot, false);
        slot_code += handover(slot, true);
        if (mips_has_delay_slot(sw)) {
            // A transfer in a delay slot: the R3000A leaves this undefined; it runs as a no-op.
            slot_code += comment(slot, sw) + step(sw);
        } else {
            // (The link register is written before the slot runs.)
            forget_consts(a, w);
            slot_of_ = a;
            slot_code += plain(slot, sw);
            slot_of_ = 0;
        }
        switch (op) {
        case MIPS_J:
            return s + "    {\n" + indent(slot_code) + edge(c, mips_jump_target(a, w), false, "        ") + "    }\n";
        case MIPS_JAL:
            return s + "    " + reg(31) + fmt(" = 0x%08Xu;\n", a + 8) + "    {\n" + indent(slot_code) +
                   edge(c, mips_jump_target(a, w), true, "        ") + "    }\n";
        case MIPS_JR:
        case MIPS_JALR: {
            s += "    {\n        j_ = " + reg(rs) + ";\n";
            if (op == MIPS_JALR && rd) s += "        " + reg(rd) + fmt(" = 0x%08Xu;\n", a + 8);
            s += indent(slot_code);
            // The state-restore routine's return resumes a saved context: the registers it loaded
            // go to the CPU state before the escape (its block end is printed in place).
            const bool restore = op == MIPS_JR && rs == 31 && c.restore_state;
            if (gen_ && !restore) {
                tails_.insert("gen_out_");
                return s + "        n_ = j_;\n        goto gen_out_;\n    }\n";
            }
            s += sync_text("        ");
            if (!gen_ && locals_ && !o_.trace && !restore) {
                tails_.insert("irq_out_");
                return s + "        END_OUT(j_);\n        ctx->pc = j_;\n        goto " + leave() + ";\n    }\n";
            }
            s += "        " + pay_flush() + "\n";
            if (o_.trace) s += spill("        ") + "        vandoriel_recomp_trace_block(ctx, j_);\n";
            if (!locals_) {
                s += "        CHECK(j_);\n";
            } else if (restore) {
                s += "        if (!psx_inline_irq_check_fast(ctx)) {\n" + spill("            ") +
                     "            psx_check_interrupts_at(ctx, j_);\n" + (gen_ ? "" : "            RELOAD();\n") + "        }\n";
            } else {
                tails_.insert("irq_out_");
                s += "        CHECK_OUT(j_);\n";
            }
            s += "        ctx->pc = j_;\n";
            if (restore) s += spill("        ") + "        psx_restore_state_escape();\n";
            return s + "        goto " + leave() + ";\n    }\n";
        }
        default: {
            const bool link = op == MIPS_BLTZAL || op == MIPS_BGEZAL;
            const std::string taken = "mips_branch_taken(" + insn_enum(op) + ", " + reg(rs) + ", " +
                                      reg((op == MIPS_BEQ || op == MIPS_BNE) ? rt : 0u) + ")";
            s += "    {\n        t_ = " + site_branch(o_.sites, a, w, taken, regs_) + ";\n";
            if (link) s += "        " + reg(31) + fmt(" = 0x%08Xu;\n", a + 8);
            s += indent(slot_code);
            s += branch_end(c, mips_branch_target(a, w), link, a + 8, "        ");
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
        if (dst) s += "        " + reg(dst) + " = v_;\n";
        // A shard's hooks cost a call even with PGXP off; a result into r0 has nothing to track.
        if (dst || !overlay_) s += fmt("        PGXP_ALU(0x%08Xu, v_, a_, %s);\n", w, pgxp_b);
        else s += "        (void)v_;\n";
        return s + "    }\n";
    }

    // The test a coprocessor word makes first: while SR does not let it run (mips_cop_usable, one
    // or two bits of SR for a constant word) it raises coprocessor unusable instead. The general
    // version takes the exception after the instruction's step, as the interpreter does, and the
    // guest's handler runs as for a system call (pc then says where to go on); the fast version
    // hands over to the general version at the instruction, a shard leaves it to the interpreter.
    // In a delay slot the exception is the transfer's: it runs again when the handler returns.
    std::string unusable(uint32_t a, uint32_t w) const
    {
        std::string s = fmt("    if (!mips_cop_usable(0x%08Xu, ctx->cop0[12])) {\n", w);
        const uint32_t at = trap_pc(a);
        if (overlay_) return s + sync_text("        ") + fmt("        TRAP(0x%08Xu, 0x%08Xu);\n    }\n", at, owner_);
        if (fast_) return s + bail(a, "        ", true) + "    }\n";
        return s + "    " + step(w) + "        GPAY();\n" +
               fmt("        ctx->pc = 0x%08Xu;\n        psx_cop_unusable(ctx, 0x%08Xu, %d);\n        goto left;\n    }\n", at, w, slot_of_ ? 1 : 0);
    }

    // ---- constants in registers and the alignment of accesses -----------------------------------

    std::optional<uint32_t> known_value(uint32_t r) const
    {
        if (r == 0) return 0u;
        const auto it = consts_.find(r);
        if (it == consts_.end()) return std::nullopt;
        return it->second;
    }
    // The registers in regs (bit r for register r) hold no known constant any more.
    void forget_regs(uint32_t regs) const
    {
        for (uint32_t r = 1; r < 32; r++)
            if (regs & (1u << r)) consts_.erase(r);
    }
    // The registers a site at a changes (a clamp site its register, before the instruction).
    uint32_t site_changes(uint32_t a, uint32_t w) const
    {
        uint32_t written = 0;
        (void)site_regs(o_.sites, a, w, &written);
        return written;
    }
    // The registers the instruction at a writes, and a site there changes.
    void forget_consts(uint32_t a, uint32_t w) const { forget_regs(writes(w) | site_changes(a, w)); }
    // After the instruction at a: the constant it computes from constants (LUI, and ADDIU, ORI,
    // ADDU and OR of known values, which build addresses), or none in the registers it writes. A
    // system call, which may change registers and go on after it, forgets them all.
    void note_consts(uint32_t a, uint32_t w) const
    {
        const MipsInsn op = mips_decode(w);
        if (op == MIPS_SYSCALL) {
            consts_.clear();
            return;
        }
        const bool site = !site_clamp(o_.sites, a, w, regs_).empty() || !site_alu(o_.sites, a, w, regs_).empty();
        uint32_t dst = 0;
        std::optional<uint32_t> v;
        const auto x = known_value(mips_rs(w)), y = known_value(mips_rt(w));
        switch (op) {
        case MIPS_LUI: dst = mips_rt(w); v = mips_imm_zext(w) << 16; break;
        case MIPS_ADDIU: case MIPS_ORI:
            dst = mips_rt(w);
            if (x) v = mips_alu(op, *x, op == MIPS_ADDIU ? mips_imm_sext(w) : mips_imm_zext(w));
            break;
        case MIPS_ADDU: case MIPS_OR:
            dst = mips_rd(w);
            if (x && y) v = mips_alu(op, *x, *y);
            break;
        default: break;
        }
        forget_consts(a, w);
        if (dst && v && !site) consts_[dst] = *v;
    }
    // The alignment a word or halfword load or store needs (the low address bits that must be
    // clear), 0 for the other instructions.
    static uint32_t align_mask(uint32_t w)
    {
        switch (mips_decode(w)) {
        case MIPS_LW: case MIPS_SW: return 3u;
        case MIPS_LH: case MIPS_LHU: case MIPS_SH: return 1u;
        default: return 0u;
        }
    }
    // Title code tests the alignment of a word or halfword access unless its address is known to
    // be aligned (a BIOS image and a shard library test theirs their own way).
    bool title_tests_alignment(uint32_t w) const
    {
        const uint32_t mask = align_mask(w);
        if (bios_ || overlay_ || !mask) return false;
        const auto base = known_value(mips_rs(w));
        return !base || ((*base + mips_imm_sext(w)) & mask) != 0;
    }
    // Title code, the general version: a misaligned address raises the address error the guest's
    // handler takes, before anything of the access is made (address: its C expression).
    std::string raise_misaligned(uint32_t a, uint32_t w, const std::string &address, const char *indent) const
    {
        if (!title_tests_alignment(w)) return "";
        const std::string in(indent);
        return in + fmt("if ((%s) & %uu) {\n", address.c_str(), align_mask(w)) + sync_text((in + "    ").c_str()) + in +
               fmt("    psx_unit_address_error(ctx, %s, 0x%08Xu, 0x%08Xu, gp_, %d);\n", address.c_str(), w, trap_pc(a),
                   slot_of_ ? 1 : 0) +
               in + "    goto left;\n" + in + "}\n";
    }

    // An instruction that is not a transfer of control: step, operation, PGXP hook (the fast
    // version has none).
    std::string plain(uint32_t a, uint32_t w) const
    {
        forget_regs(site_changes(a, w)); // (a clamp site changes its register before the instruction)
        const std::string t = plain_text(a, w);
        note_consts(a, w);
        if (!fast_) return t;
        std::string out;
        size_t pos = 0;
        while (pos < t.size()) {
            const size_t nl = t.find('\n', pos);
            const std::string line = t.substr(pos, nl - pos + 1);
            if (line.find("PGXP_") == std::string::npos) out += line;
            pos = nl + 1;
        }
        return out;
    }

    std::string plain_text(uint32_t a, uint32_t w) const
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w), sa = mips_shamt(w);
        const std::string R_rs = reg(rs), R_rt = reg(rt);
        const std::string imm_s = fmt("0x%08Xu", mips_imm_sext(w)), imm_z = fmt("0x%08Xu", mips_imm_zext(w));
        const bool checked = bios_ || overlay_;
        std::string s = comment(a, w) + site_clamp(o_.sites, a, w, regs_);
        if (mips_coprocessor(w) >= 0) s += unusable(a, w);
        if (gen_) {
            if (std::string call = general_insn(a, w); !call.empty()) return s + call;
        }
        if (std::string site = site_alu(o_.sites, a, w, regs_); !site.empty()) {
            // (A general version holds no registers to write back before the site's hook.)
            for (size_t at; gen_ && (at = site.find("SPILL();\n")) != std::string::npos;) {
                const size_t bol = site.rfind('\n', at) + 1;
                site.erase(bol, at + 9 - bol);
            }
            return s + step(w) + site;
        }
        auto addr = [&]() { return "        const uint32_t a_ = " + R_rs + fmt(" + 0x%08Xu;\n", mips_imm_sext(w)); };
        auto check = [&](uint32_t mask) {
            if (overlay_)
                return "        if (a_ & " + fmt("%uu", mask) + ") {\n" + sync_text("            ") +
                       fmt("            TRAP(0x%08Xu, 0x%08Xu);\n        }\n", trap_pc(a), owner_);
            return checked ? "        if (a_ & " + fmt("%uu", mask) + ") {\n" + sync_text("            ") + "            " + pay() + "\n" +
                                 spill("            ") + fmt("            psx_unaligned_access(ctx, a_, 0x%08Xu);\n        }\n", a)
                           : std::string();
        };
        auto set = [&](uint32_t r, const char *v) { return r ? "        " + reg(r) + " = " + v + ";\n" : std::string(); };
        // The step of an instruction whose operation reads or advances the clock (or may leave
        // the block): the issue cycles the block still holds are charged first.
        auto paid_step = [&]() {
            std::string t = step(w);
            forget();
            return t + sync() + "    " + pay() + "\n";
        };
        // The same for an operation that starts by flushing the batch (the multiply and divide
        // timing): the held cycles and the batch go to the clock in one.
        auto flushed_step = [&]() {
            std::string t = step(w);
            forget();
            if (known_) return t + fold() + "    PAY_FLUSH();\n";
            return t + sync() + "    " + pay_flush() + "\n";
        };
        const uint32_t base_mask = 1u << rs;
        switch (op) {
        case MIPS_SLL: case MIPS_SRL: case MIPS_SRA:
            return s + step(w) + alu(insn_enum(op).c_str(), w, rd, R_rt, fmt("%uu", sa));
        case MIPS_SLLV: case MIPS_SRLV: case MIPS_SRAV:
            return s + step(w) + alu(insn_enum(op).c_str(), w, rd, R_rt, R_rs, "b_ & 31u");
        case MIPS_ADDU: case MIPS_SUBU: case MIPS_AND: case MIPS_OR: case MIPS_XOR: case MIPS_NOR:
        case MIPS_SLT: case MIPS_SLTU:
            return s + step(w) + alu(insn_enum(op).c_str(), w, rd, R_rs, R_rt);
        case MIPS_ADD: case MIPS_SUB: case MIPS_ADDI: {
            const bool imm = op == MIPS_ADDI;
            const uint32_t dst = imm ? rt : rd;
            if (overlay_) {
                // The check comes first: the interpreter runs the trapping instruction, step included.
                s += "    {\n        const uint32_t a_ = " + R_rs + ", b_ = " + (imm ? imm_s : R_rt) + ";\n";
                s += fmt("        if (%s(a_, b_)) {\n", op == MIPS_SUB ? "mips_sub_overflows" : "mips_add_overflows") +
                     sync_text("            ") + fmt("            TRAP(0x%08Xu, 0x%08Xu);\n        }\n    }\n", trap_pc(a), owner_);
                s += step(w) + "    {\n        const uint32_t a_ = " + R_rs + ", b_ = " + (imm ? imm_s : R_rt) + ";\n";
            } else {
                s += step(w) + "    {\n        const uint32_t a_ = " + R_rs + ", b_ = " + (imm ? imm_s : R_rt) + ";\n";
                s += fmt("        if (%s(a_, b_)) {\n", op == MIPS_SUB ? "mips_sub_overflows" : "mips_add_overflows") + sync_text("            ") +
                     "            " + pay() + "\n" + spill("            ") +
                     fmt("            ctx->pc = 0x%08Xu;\n            psx_arith_overflow(ctx);\n        }\n", a);
            }
            s += fmt("        const uint32_t v_ = mips_alu(%s, a_, b_);\n", insn_enum(op).c_str());
            s += set(dst, "v_") + fmt("        PGXP_ALU(0x%08Xu, v_, a_, b_);\n    }\n", w);
            return s;
        }
        case MIPS_ADDIU: case MIPS_SLTI: case MIPS_SLTIU:
            return s + step(w) + alu(insn_enum(op).c_str(), w, rt, R_rs, imm_s);
        case MIPS_ANDI: case MIPS_ORI: case MIPS_XORI:
            return s + step(w) + alu(insn_enum(op).c_str(), w, rt, R_rs, imm_z);
        case MIPS_LUI:
            s += step(w);
            if (rt) s += "    " + R_rt + fmt(" = 0x%08Xu;\n", mips_imm_zext(w) << 16);
            return s + fmt("    PGXP_ALU(0x%08Xu, 0x%08Xu, 0u, 0u);\n", w, mips_imm_zext(w) << 16);
        case MIPS_MULT: case MIPS_MULTU: case MIPS_DIV: case MIPS_DIVU: {
            const bool mul = op == MIPS_MULT || op == MIPS_MULTU;
            const int sign = op == MIPS_MULT || op == MIPS_DIV;
            const std::string latency = mul ? fmt("psx_inline_mult_latency_%c(a_)", sign ? 's' : 'u') : "37u";
            // With the timing state known, the ready time is taken from the time the block holds
            // instead of after charging it (the simple charge case only; the general version
            // takes the others).
            const bool held = held_muldiv();
            if (held) {
                s += simple_or_bail(a);
                s += step(w);
                s += fold();
            } else {
                s += flushed_step();
            }
            s += "    {\n        const uint32_t a_ = " + R_rs + ", b_ = " + R_rt + ";\n";
            s += fmt("        %s(%d, a_, b_, &ctx->hi, &ctx->lo);\n", mul ? "mips_mult" : "mips_div", sign);
            if (held) s += "        psx_inline_muldiv_set_held(ctx, pend_, " + latency + ");\n";
            else if (gen_) s += "        psx_muldiv_set(ctx, " + latency + ");\n";
            else s += "        psx_inline_muldiv_set(ctx, " + latency + ");\n";
            return s + fmt("        PGXP_MULDIV(0x%08Xu, a_, b_);\n    }\n", w);
        }
        case MIPS_MFHI: case MIPS_MFLO: {
            if (held_muldiv()) {
                // Known to hold no credit after its step: the wait is held with the block's cycles.
                const Known before = kn_;
                (void)step(w);
                const bool no_credit = which_credit() == 0;
                kn_ = before;
                if (no_credit) {
                    s += simple_or_bail(a);
                    s += step(w);
                    s += fold();
                    return s + fmt("    {\n        const uint32_t v_ = ctx->%s;\n", op == MIPS_MFHI ? "hi" : "lo") +
                           "        pend_ += psx_inline_muldiv_wait_held(ctx, pend_);\n" + set(rd, "v_") +
                           fmt("        PGXP_ALU(0x%08Xu, v_, v_, 0u);\n    }\n", w);
                }
            }
            s += flushed_step();
            // The wait spends the credit the step would charge against: none held, it spends none.
            std::string wait = gen_ ? "        psx_muldiv_stall(ctx);\n" : "        psx_inline_muldiv_stall(ctx);\n";
            if (known_ && which_credit() == 0) {
                wait = "        (void)psx_inline_muldiv_stall_credit(ctx, 0u);\n";
            } else {
                s += sync();
            }
            return s + fmt("    {\n        const uint32_t v_ = ctx->%s;\n", op == MIPS_MFHI ? "hi" : "lo") + wait + set(rd, "v_") +
                   fmt("        PGXP_ALU(0x%08Xu, v_, v_, 0u);\n    }\n", w);
        }
        case MIPS_MTHI: case MIPS_MTLO:
            return s + step(w) + fmt("    ctx->%s = %s;\n    PGXP_ALU(0x%08Xu, %s, %s, 0u);\n", op == MIPS_MTHI ? "hi" : "lo", R_rs.c_str(), w,
                                     R_rs.c_str(), R_rs.c_str());
        case MIPS_SYSCALL:
            s += paid_step();
            steps_known_ = 0;
            // The system call reads and may change the registers; when it answers 1, pc says where to go.
            if (slot_of_) {
                // In a delay slot it is the transfer's, as the interpreter raises it: pc at the
                // transfer and CAUSE's branch-delay bit set for the handler, the bit put back when
                // the call was answered without it.
                return s + fmt("    ctx->pc = 0x%08Xu;\n", trap_pc(a)) +
                       "    {\n        const uint32_t bd_ = ctx->cop0[13] & 0x80000000u;\n        ctx->cop0[13] |= 0x80000000u;\n" +
                       spill("        ") + "        if (psx_syscall(ctx)) goto left;\n" +
                       "        ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFFFFu) | bd_;\n" + (gen_ ? "" : "        RELOAD();\n") +
                       "    }\n";
            }
            if (gen_) return s + fmt("    ctx->pc = 0x%08Xu;\n    if (psx_syscall(ctx)) goto left;\n", a);
            return s + fmt("    ctx->pc = 0x%08Xu;\n    SPILL();\n    if (psx_syscall(ctx)) goto left;\n    RELOAD();\n", a);
        case MIPS_BREAK:
            if (overlay_) return s + sync() + fmt("    TRAP(0x%08Xu, 0x%08Xu);\n", trap_pc(a), owner_);
            return s + paid_step() + spill() + fmt("    psx_break(ctx, 0x%05Xu, 0x%08Xu);\n", mips_trap_code(w), a);
        case MIPS_MFC0: case MIPS_CFC0:
            return s + step(w) + fmt("    {\n        const uint32_t v_ = ctx->cop0[%u];\n", rd) + set(rt, "v_") +
                   fmt("        PGXP_ALU(0x%08Xu, v_, v_, 0u);\n    }\n", w);
        case MIPS_MTC0: case MIPS_CTC0:
            forget(); // SR may isolate the cache
            // What the register takes of the value (of CAUSE only the software-interrupt bits), by the
            // rule the interpreter follows.
            return s + step(w) +
                   fmt("    ctx->cop0[%u] = mips_cop0_write(%uu, ctx->cop0[%u], %s);\n", rd, rd, rd, R_rt.c_str());
        case MIPS_RFE:
            forget();
            return s + step(w) + "    ctx->cop0[12] = mips_rfe_sr(ctx->cop0[12]);\n    psx_rfe_mark_escape();\n";
        case MIPS_COP0_IGNORED:
            return s + step(w); // the console ignores COP0 words other than the moves and RFE
        case MIPS_LWC0: case MIPS_SWC0:
        case MIPS_COP1: case MIPS_COP3: case MIPS_LWC1: case MIPS_LWC3: case MIPS_SWC1: case MIPS_SWC3:
            // Usable, they do nothing: COP0 has no register for its loads and stores, and the
            // console has no coprocessor 1 or 3.
            return s + step(w);
        case MIPS_MFC2: case MIPS_CFC2:
            s += paid_step();
            steps_known_ = 0; // the move is timed as a load in flight
            return s + fmt("    {\n        psx_gte_read(ctx, %uu);\n        const uint32_t v_ = gte_read_%s(ctx, %uu);\n", rt,
                                     op == MIPS_MFC2 ? "data" : "ctrl", rd) +
                   set(rt, "v_") + fmt("        PGXP_COP2(0x%08Xu, v_, 0u);\n    }\n", w);
        case MIPS_MTC2: case MIPS_CTC2:
            return s + paid_step() + fmt("    psx_gte_stall(ctx);\n    gte_write_%s(ctx, %uu, %s);\n    PGXP_COP2(0x%08Xu, %s, 0u);\n",
                                     op == MIPS_MTC2 ? "data" : "ctrl", rd, R_rt.c_str(), w, R_rt.c_str());
        case MIPS_COP2:
            return s + paid_step() + fmt("    gte_execute(ctx, 0x%07Xu);\n", w & 0x1FFFFFFu);
        case MIPS_LW: case MIPS_LH: case MIPS_LHU: case MIPS_LWL: case MIPS_LWR:
            // A load the analysis found reading an I/O register is made in place as a byte load is
            // (the timed load of the runtime, the timing state in the CPU state), so that a loop
            // polling a device does not hand over to the general version at every turn.
            if (fast_ && !p_.io_loads.count(a)) {
                // A RAM load with load-delay timing reads RAM itself; any other load is the
                // general version's.
                const bool part = op == MIPS_LWL || op == MIPS_LWR;
                const bool half = op == MIPS_LH || op == MIPS_LHU;
                s += "    {\n" + addr();
                if (op == MIPS_LW) s += check(3);
                if (half) s += check(1);
                // (Title code's word and halfword loads test their alignment with the address.)
                const bool aligned = !bios_ && !part;
                s += fmt("        if (!%s%s(%s, %uu)) {\n", aligned ? "LOAD_ALIGNED" : "LOAD", facts_.loads ? "_AT" : "_FAST", part ? "a_ & ~3u" : "a_",
                         half ? 2u : 4u) +
                     bail(a, "            ", true) + "        }\n";
                facts_.loads = true;
                s += known_load(rt, base_mask);
                std::string v = half ? "psx_inline_ram_read16(a_)" : part ? "psx_inline_ram_read32(a_ & ~3u)" : "psx_inline_ram_read32(a_)";
                if (op == MIPS_LH) v = "(uint32_t)(int32_t)(int16_t)" + v;
                if (part) v = fmt("psx_inline_%s_merge(", op == MIPS_LWL ? "lwl" : "lwr") + v + ", a_, " + R_rt + ")";
                return s + "        const uint32_t v_ = " + site_load(o_.sites, a, w, v) + ";\n" + set(rt, "v_") + fmt("        PGXP_LOAD(0x%08Xu, a_, v_);\n    }\n", w);
            }
            if (fast_ && title_tests_alignment(w)) {
                // A load the analysis found reading an I/O register, made in place below: at a
                // misaligned address the general version raises the address error.
                s += "    {\n" + addr() + fmt("        if (a_ & %uu) {\n", align_mask(w)) + bail(a, "            ", true) + "        }\n    }\n";
            }
            /* fall through */
        case MIPS_LB: case MIPS_LBU: {
            // The load helper performs the instruction step itself.
            forget();
            if (gen_) {
                // The unit's load helpers charge the held cycles first unless the load is from RAM.
                s += "    {\n" + addr() + raise_misaligned(a, w, "a_", "        ");
                std::string v;
                switch (op) {
                case MIPS_LW: s += check(3); v = fmt("psx_unit_lw(ctx, a_, %uu, 0x%08Xu, &g_)", rt, base_mask); break;
                case MIPS_LH: case MIPS_LHU:
                    s += check(1);
                    v = fmt("psx_unit_lh(ctx, a_, %uu, 0x%08Xu, &g_)", rt, base_mask);
                    if (op == MIPS_LH) v = "(uint32_t)(int32_t)(int16_t)" + v;
                    break;
                case MIPS_LB: case MIPS_LBU:
                    v = fmt("psx_unit_lb(ctx, a_, %uu, 0x%08Xu, &g_)", rt, base_mask);
                    if (op == MIPS_LB) v = "(uint32_t)(int32_t)(int8_t)" + v;
                    break;
                default:
                    v = fmt("psx_unit_%s(ctx, a_, %s, %uu, 0x%08Xu, &g_)", op == MIPS_LWL ? "lwl" : "lwr", R_rt.c_str(), rt, base_mask);
                    break;
                }
                s += "        uint32_t g_ = gp_;\n        const uint32_t l_ = " + v + ";\n        gp_ = g_;\n";
                s += "        const uint32_t v_ = " + site_load(o_.sites, a, w, "l_") + ";\n" + set(rt, "v_");
                return s + fmt("        PGXP_LOAD(0x%08Xu, a_, v_);\n    }\n", w);
            }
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
                v = fmt("psx_%s(ctx, a_, %s, %uu, 0x%08Xu)", op == MIPS_LWL ? "lwl" : "lwr", R_rt.c_str(), rt, base_mask);
                break;
            }
            s += "        const uint32_t v_ = " + site_load(o_.sites, a, w, v) + ";\n" + set(rt, "v_");
            steps_known_ = 0; // the load is in flight
            return s + fmt("        PGXP_LOAD(0x%08Xu, a_, v_);\n    }\n", w);
        }
        case MIPS_SW: case MIPS_SH: case MIPS_SB: case MIPS_SWL: case MIPS_SWR: {
            const bool part = op == MIPS_SWL || op == MIPS_SWR;
            if (fast_ && !part) {
                // The fast version makes only the plain store into RAM, tested before the step; any
                // other store is the general version's.
                const unsigned n = op == MIPS_SW ? 4 : op == MIPS_SH ? 2 : 1;
                // (The stored value passes through its site hook first, as in the general version.)
                s += "    {\n" + addr() + "        const uint32_t v_ = " + (op == MIPS_SH ? site_store_half(o_.sites, a, R_rt) : R_rt) + ";\n";
                s += fmt("        if (!%s(a_, %uu, v_)) {\n", facts_.stores ? "STORE_AT" : "STORE_OK", n) + bail(a, "            ", true) +
                     "        }\n";
                facts_.stores = true;
                std::string t = step(w);
                t += settle_run();
                s += indent(t) + fmt("        g_debug_last_store_pc = 0x%08Xu;\n        psx_inline_ram_store(a_, %uu, v_);\n    }\n", a, n);
                return s;
            }
            if (part) forget();
            if (gen_) {
                // The unit's store helpers make a plain RAM store themselves and charge the held
                // cycles before any other. (A misaligned address is tested before the step, which
                // the address error's helper takes.)
                if (title_tests_alignment(w)) s += "    {\n" + addr() + raise_misaligned(a, w, "a_", "        ") + "    }\n";
                s += step(w) + "    {\n" + addr();
                if (op == MIPS_SW) s += check(3);
                if (op == MIPS_SH) s += check(1);
                const char *helper = op == MIPS_SW ? "sw" : op == MIPS_SH ? "sh" : op == MIPS_SB ? "sb" : op == MIPS_SWL ? "swl" : "swr";
                s += "        const uint32_t v_ = " + (op == MIPS_SH ? site_store_half(o_.sites, a, R_rt) : R_rt) + ";\n";
                s += fmt("        uint32_t g_ = gp_;\n        psx_unit_%s(ctx, a_, v_, 0x%08Xu, &g_);\n        gp_ = g_;\n", helper, a);
                return s + fmt("        PGXP_STORE(0x%08Xu, a_, %s);\n    }\n", w, op == MIPS_SH ? "v_ & 0xFFFFu" : op == MIPS_SB ? "v_ & 0xFFu" : "v_");
            }
            if (overlay_ && (op == MIPS_SW || op == MIPS_SH)) {
                // Checked before the step: the interpreter runs the trapping store, step included.
                s += "    {\n" + addr() + check(op == MIPS_SW ? 3 : 1) + "    }\n";
            }
            s += step(w);
            s += settle_run();
            if (overlay_ || part) s += fold();
            s += "    {\n" + addr();
            if (overlay_ || part) s += "        PAY_UNLESS_RAM(a_);\n";
            if (op == MIPS_SW && !overlay_) s += check(3);
            if (op == MIPS_SH && !overlay_) s += check(1);
            s += "        const uint32_t v_ = " + (op == MIPS_SH ? site_store_half(o_.sites, a, R_rt) : R_rt) +
                 fmt(";\n        g_debug_last_store_pc = 0x%08Xu;\n", a);
            const char *stored = op == MIPS_SH ? "v_ & 0xFFFFu" : op == MIPS_SB ? "v_ & 0xFFu" : "v_";
            if (part) {
                s += fmt("        psx_%s(ctx, a_, v_);\n", op == MIPS_SWL ? "swl" : "swr");
            } else {
                const char *acc = op == MIPS_SW ? "write_word" : op == MIPS_SH ? "write_half" : "write_byte";
                const char *cast = op == MIPS_SW ? "" : op == MIPS_SH ? "(uint16_t)" : "(uint8_t)";
                const unsigned n = op == MIPS_SW ? 4 : op == MIPS_SH ? 2 : 1;
                std::string slow = fmt("ctx->%s(a_, %sv_);\n", acc, cast);
                if (!overlay_) {
                    // Into RAM that nothing watches the store is made here; otherwise through the
                    // accessor, a device access after the held cycles are charged (the cycles
                    // the translator still holds are charged there and taken off again).
                    std::string pay;
                    if (known_ && kn_.pend) pay += fmt("            pend_ += %uu;\n", kn_.pend);
                    pay += "            PAY_UNLESS_RAM(a_);\n";
                    if (known_ && kn_.pend) pay += fmt("            pend_ -= %uu;\n", kn_.pend);
                    slow = fmt("if (STORE_PLAIN(%s, a_, %uu, v_)) {\n            psx_inline_ram_store(a_, %uu, v_);\n        } else {\n", acc, n, n) +
                           pay + "            " + slow + "        }\n";
                }
                s += "        " + slow;
            }
            return s + fmt("        PGXP_STORE(0x%08Xu, a_, %s);\n    }\n", w, stored);
        }
        case MIPS_LWC2:
            s += paid_step();
            steps_known_ = 1; // the read leaves no load in flight but new credit for slot 32
            return s + "    {\n" + addr() + "        " + pay_unless_ram() + "\n        psx_gte_stall(ctx);\n        const uint32_t v_ = psx_cyc_lwc2_read(ctx, a_);\n" +
                   fmt("        gte_write_data(ctx, %uu, v_);\n        PGXP_COP2(0x%08Xu, v_, a_);\n    }\n", rt, w);
        case MIPS_SWC2:
            return s + paid_step() + "    {\n" + addr() + "        " + pay_unless_ram() + "\n        psx_gte_stall(ctx);\n" +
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
        // (A BIOS module built from these tables answers the identity of the emitter that wrote them.)
        std::string s = banner() + (bios_ ? fmt("#define PSX_EMITTER_IDENTITY 0x%08Xu\n", emitter_identity()) : std::string()) +
                        "#include \"core/psx_inline.h\"\n#include \"translated/psx_image.h\"\n#include \"" +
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
        std::vector<uint32_t> index(last / 4 + 1, 0);
        for (size_t i = 0; i < p_.rows.size(); i++) index[((p_.rows[i].addr & 0x1FFFFFFFu) - base) / 4] = uint32_t(i + 1);
        s += fmt("const uint32_t k_psx_game_dispatch_index[%zu] = {", index.size());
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
    {
        // A file that holds the text already keeps its time, so nothing built from it is built again.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (old == text) return true;
        }
    }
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

unsigned auto_units(const GuestImage &image)
{
    uint64_t code = 0;
    for (const Piece &pc : image.pieces)
        if (pc.code) code += pc.size();
    return unsigned(std::clamp<uint64_t>((code + 4095) / 4096, 1, 256));
}

bool emit(const Program &program, const EmitOptions &options, std::string *error, EmitStats *stats)
{
    if (program.rows.empty()) {
        *error = "nothing to translate: no function was found";
        return false;
    }
    EmitOptions o = options;
    if (o.units == 0) o.units = auto_units(*program.image);
    Emitter e(program, o);
    return e.run(error, stats);
}

} // namespace recomp
