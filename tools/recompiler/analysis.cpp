// Analysis (see analysis.h).
//
// Entries are found to a fixed point: the functions are laid out from the entries known so far,
// each function's code is walked within its extent, and every target that leaves the extent (a
// call, a tail jump, a branch into another function, running off the end) becomes an entry. An
// entry can split an unsized function or join a sized one as a further entry, so the layout is
// redone until a pass finds nothing new. Entries only grow, and there are finitely many words. A
// function's walk depends only on its extent and starts, so a pass walks again only the functions
// whose layout changed.
//
// The walk follows register values along the function's paths (a forward data-flow over its
// blocks: a register keeps a value at a block start only when every path into it agrees), with the
// delay slot of a transfer run after the transfer has read its registers. Values are constants,
// a bounded index (after the guard of a switch) scaled by a shift, a constant plus such an index (a
// table element's address), a word loaded from one (a jump table's target), a constant plus an
// unknown (an array's address), and the outcome of an unsigned compare of a register with a bound.
// A call leaves the callee-saved registers (s0-s7, gp, sp, fp) as they were.
//
// Without function symbols, addresses built in registers and words of data are candidates that
// must pass a trial walk (plausible()) before they become entries; candidates are weighed only
// once the flow from the accepted entries has settled, the addresses built in registers first and
// the words of data after them, so that code found by flow is never mistaken for a new function's
// start (a jump table's targets lie inside their function's code by then).

#include "analysis.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/mips_decode.h"

namespace recomp {

namespace {

constexpr uint32_t kRomPhys = 0x1FC00000u;
constexpr uint32_t kRomSize = 0x80000u;
constexpr uint32_t kKernelLimit = 0x10000u;
constexpr uint32_t kMaxKernelKeys = 4096;
constexpr uint32_t kMaxTable = 4096;       // jump-table words taken at most
constexpr uint32_t kTrialLimit = 8192;     // instructions a trial walk follows at most
constexpr uint32_t kScanLimit = 16384;     // words scanned from one data address at most
constexpr uint32_t kGp = 28;

bool in_rom(uint32_t phys) { return phys - kRomPhys < kRomSize; }

// A register's value as far as the walk knows it.
struct Val {
    enum Kind : uint8_t {
        Unknown,
        Const,   // c
        Index,   // i << shift, 0 <= i < n
        Element, // c + (i << shift), 0 <= i < n
        Entry,   // the word at c + 4 i, 0 <= i < n
        Based,   // c + something unknown
        Below,   // 1 when register `reg` is below n (unsigned), else 0
    };
    Kind k = Unknown;
    uint8_t shift = 0, reg = 0;
    uint32_t c = 0, n = 0;

    bool operator==(const Val &o) const
    {
        return k == o.k && shift == o.shift && reg == o.reg && c == o.c && n == o.n;
    }
    static Val konst(uint32_t v) { Val x; x.k = Const; x.c = v; return x; }
};

struct Regs {
    Val r[32];
};

// Keeps in dst only what src agrees with; true when dst changed.
bool meet_into(Regs &dst, const Regs &src)
{
    bool changed = false;
    for (int i = 1; i < 32; i++)
        if (dst.r[i].k != Val::Unknown && !(dst.r[i] == src.r[i])) {
            dst.r[i] = Val();
            changed = true;
        }
    return changed;
}

// A call keeps only the callee-saved registers: s0-s7, gp, sp, fp.
void clobber_call(Regs &s)
{
    for (int i = 1; i < 32; i++)
        if (!(i >= 16 && i <= 23) && i != 28 && i != 29 && i != 30) s.r[i] = Val();
}

// What one walk of a function found.
struct Walk {
    std::set<uint32_t> blocks;   // block starts inside the extent
    std::set<uint32_t> reached;  // instruction addresses executed (delay slots included)
    std::map<uint32_t, Source> external; // targets outside the extent (calls, jumps, run-on)
    std::map<uint32_t, Source> consts;   // addresses built in registers
    std::set<uint32_t> data_refs;        // addresses loaded or stored through a known base
    // Word and halfword loads whose base held an I/O register's address at a visit, and those
    // whose base held anything else at one.
    std::set<uint32_t> io_loads, other_loads;
    std::set<uint32_t> bad;      // addresses inside the extent where no instruction decodes
    std::vector<JumpTable> tables;
    std::set<uint32_t> case_blocks; // jump-table targets inside the extent
};

} // namespace

const char *source_name(Source s)
{
    switch (s) {
    case Source::EntryPoint: return "the entry point";
    case Source::Symbol: return "function symbols";
    case Source::Vector: return "exception vectors";
    case Source::Seed: return "seeds";
    case Source::Call: return "calls";
    case Source::Jump: return "jumps out of a function";
    case Source::AddressPair: return "address pairs";
    case Source::Gp: return "$gp";
    case Source::DataWord: return "data words";
    case Source::WholeImage: return "the whole-image sweep";
    default: return "?";
    }
}

bool special_noop(uint32_t w)
{
    return mips_op(w) == 0 && mips_decode(w) == MIPS_INVALID;
}

bool translatable(uint32_t w) { return mips_decode(w) != MIPS_INVALID || special_noop(w); }

int branch_outcome(uint32_t w)
{
    const MipsInsn op = mips_decode(w);
    const uint32_t rs = mips_rs(w), rt = mips_rt(w);
    switch (op) {
    case MIPS_BEQ: return rs == rt ? 1 : 0;                     // beq r, r: B
    case MIPS_BNE: return rs == rt ? -1 : 0;
    case MIPS_BLEZ: case MIPS_BGEZ: case MIPS_BGEZAL: return rs == 0 ? 1 : 0;
    case MIPS_BGTZ: case MIPS_BLTZ: case MIPS_BLTZAL: return rs == 0 ? -1 : 0;
    default: return 0;
    }
}

uint32_t Program::function_holding(uint32_t addr) const
{
    auto it = funcs.upper_bound(addr);
    if (it == funcs.begin()) return 0;
    --it;
    return addr >= it->second.start && addr < it->second.end ? it->first : 0;
}

// Keys: kernel code by its RAM address, ROM code by its ROM address, the shell by the ROM address
// of its copy. Labels: the KSEG1 ROM address the instruction is stored at.
uint32_t Program::bios_key(uint32_t addr) const
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (bios.shell_size && phys - bios.shell_ram_start < bios.shell_size) return bios.shell_rom_base + (phys - bios.shell_ram_start);
    return phys;
}

uint32_t Program::bios_label(uint32_t addr) const
{
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys >= bios.kernel_ram_start && phys < bios.kernel_ram_end)
        return 0xA0000000u | (kRomPhys + bios.kernel_rom_offset + (phys - bios.kernel_ram_start));
    return 0xA0000000u | bios_key(addr);
}

namespace {

class Analyser {
public:
    Analyser(const GuestImage &img, const Options &opt, Program *prog) : img_(img), opt_(opt), p_(*prog) {}

    bool run(std::string *error)
    {
        p_.options = opt_;
        p_.image = &img_;
        entry_regs_.r[0] = Val::konst(0);
        if (opt_.flavour == Flavour::Bios && !bios_windows(error)) return false;
        for (const Symbol &s : img_.symbols) mapped_ |= s.function;
        // Only images without a map of their code weigh candidates; a BIOS keeps every code address.
        weigh_ = !mapped_ && opt_.flavour != Flavour::Bios;
        find_gp();
        // A scan of data can take the words of a jump table for function pointers before the walk
        // of the function holding the table has seen it (the function itself found in the same
        // scan): its case labels then become functions that cut it up. When the finished layout
        // holds a table over such words, discovery starts again with that table known, so no scan
        // takes its words again.
        for (int attempt = 0;; attempt++) {
            if (!discover(error)) return false;
            if (!learn_tables() || attempt > 1000) break;
        }
        blocks();
        if (opt_.flavour == Flavour::Bios && img_.symbols.empty()) find_restore_routine();
        if (!make_rows(error)) return false;
        return true;
    }

private:
    // The entries from the seeds and their flow, and then, weighed, the candidates.
    bool discover(std::string *error)
    {
        entries_.clear();
        origin_.clear();
        sizes_.clear();
        walks_.clear();
        taken_words_.clear();
        p_.unknown.clear();
        collect_seeds();
        if (!settle(error)) return false;
        if (!weigh_) return true;
        // Addresses built in registers first, then words of data from the referenced data
        // addresses, then (whole-image) every word of data and the gaps between code; after each
        // batch the flow from the new entries settles before the next candidates are weighed.
        for (int round = 0;; round++) {
            bool grew = accept(const_candidates());
            if (!grew) grew = accept(data_candidates(false));
            if (!grew && opt_.discovery == Discovery::WholeImage) {
                grew = accept(data_candidates(true));
                if (!grew) grew = accept(gap_candidates(), Source::WholeImage);
            }
            if (!grew) break;
            if (!settle(error)) return false;
            if (round > 100000) {
                *error = "the function layout does not settle";
                return false;
            }
        }
        return true;
    }

    // The jump tables of the settled layout over words a scan of data took an entry from, made
    // known for the next attempt: true when there is one not known before.
    bool learn_tables()
    {
        bool learnt = false;
        for (const auto &t : tables_) {
            const auto w = taken_words_.lower_bound(t.first);
            if (w == taken_words_.end() || *w >= t.second) continue;
            if (std::find(known_tables_.begin(), known_tables_.end(), t) != known_tables_.end()) continue;
            known_tables_.push_back(t);
            learnt = true;
        }
        std::sort(known_tables_.begin(), known_tables_.end());
        return learnt;
    }

    const GuestImage &img_;
    const Options &opt_;
    Program &p_;
    bool mapped_ = false; // the image has function symbols
    bool weigh_ = false;  // candidates must pass a trial walk
    std::set<uint32_t> entries_;
    std::map<uint32_t, Source> origin_;
    std::map<uint32_t, uint32_t> sizes_; // sized function symbols: start -> size
    Regs entry_regs_;                    // the registers known at every function's start ($gp)
    // The walks of the current layout, by entry, with the extent and starts they were made for.
    struct Cached {
        uint32_t end = 0;
        std::vector<uint32_t> starts;
        Walk walk;
    };
    std::map<uint32_t, Cached> walks_;
    // Everything the last settled layout found.
    std::set<uint32_t> reached_, data_refs_;
    std::map<uint32_t, Source> consts_;
    std::vector<std::pair<uint32_t, uint32_t>> tables_; // [lo, hi) of jump tables
    // Jump tables earlier attempts found over words a scan of data took, and the words of data
    // whose value became an entry in this attempt.
    std::vector<std::pair<uint32_t, uint32_t>> known_tables_;
    std::set<uint32_t> taken_words_;
    std::map<uint32_t, std::vector<uint32_t>> scanned_; // the last scan's candidates: the words naming each

    bool decodable(uint32_t addr) const
    {
        const Piece *pc = img_.code_at(addr);
        if (!pc || (addr & 3u)) return false;
        const auto w = img_.word(addr);
        return w && translatable(*w);
    }

    // Adds a function entry. A target inside the image where nothing decodes becomes an unknown
    // target when it came from control flow. Returns true when the entry is new.
    bool add_entry(uint32_t addr, bool from_flow, Source source)
    {
        const auto canon = img_.canonical(addr);
        if (!canon) return false;
        if (!decodable(*canon)) {
            if (from_flow) p_.unknown.insert(*canon);
            return false;
        }
        if (!entries_.insert(*canon).second) return false;
        origin_.emplace(*canon, source);
        return true;
    }

    // $gp as the start-up code sets it: the first value written to gp on the entry point's
    // straight path (its conditional branches not taken, its jumps followed), before it returns.
    void find_gp()
    {
        uint32_t a = img_.entry;
        Val gp;
        uint32_t hi_reg[32] = {};
        uint32_t known = 1;
        for (int n = 0; n < 512 && decodable(a); n++) {
            const uint32_t w = p_.word(a);
            const MipsInsn op = mips_decode(w);
            const uint32_t rs = mips_rs(w), rt = mips_rt(w);
            if (op == MIPS_JR) break;
            if (op == MIPS_J) {
                a = mips_jump_target(a, w);
                continue;
            }
            if (op == MIPS_LUI) {
                hi_reg[rt] = mips_imm_zext(w) << 16;
                known |= 1u << rt;
            } else if ((op == MIPS_ADDIU || op == MIPS_ORI) && ((known >> rs) & 1u)) {
                const uint32_t v = op == MIPS_ADDIU ? hi_reg[rs] + mips_imm_sext(w) : hi_reg[rs] | mips_imm_zext(w);
                if (rt == kGp) {
                    p_.gp = v;
                    break;
                }
                hi_reg[rt] = v;
                known |= 1u << rt;
            } else if (const uint32_t writes = mips_insn_info[op].writes) {
                const uint32_t d = (writes & MIPS_ROLE_RD) ? mips_rd(w) : (writes & MIPS_ROLE_RT) ? rt : 31u;
                known &= ~(1u << d);
            }
            known |= 1u;
            a += 4;
        }
        // A $gp outside KSEG0 RAM is not one the code addresses data through.
        if ((p_.gp & 0xFF800000u) != 0x80000000u) p_.gp = 0;
        if (p_.gp) entry_regs_.r[kGp] = Val::konst(p_.gp);
    }

    void collect_seeds()
    {
        for (const Symbol &s : img_.symbols) {
            if (!s.function) continue;
            add_entry(s.value, false, Source::Symbol);
            if (s.size > 0) {
                const auto canon = img_.canonical(s.value);
                if (canon) sizes_[*canon] = std::max(sizes_[*canon], s.size);
            }
        }
        add_entry(img_.entry, true, Source::EntryPoint);
        for (uint32_t s : opt_.seeds) add_entry(s, true, Source::Seed);
        if (opt_.flavour == Flavour::Bios) {
            add_entry(0xBFC00180u, false, Source::Vector); // the exception vector while BEV is set
            add_entry(0x80000080u, false, Source::Vector); // the general exception vector
        }
        // Code addresses stored in the data sections of an image that has them: handler tables,
        // function pointers.
        if (weigh_) return;
        for (const Piece &pc : img_.pieces) {
            if (pc.code) continue;
            for (uint32_t off = 0; off + 4 <= pc.size(); off += 4) {
                const uint32_t v = uint32_t(pc.bytes[off]) | uint32_t(pc.bytes[off + 1]) << 8 |
                                   uint32_t(pc.bytes[off + 2]) << 16 | uint32_t(pc.bytes[off + 3]) << 24;
                if (v && !(v & 3u) && img_.code_at(v)) add_entry(v, false, Source::DataWord);
            }
        }
    }

    // Block seeds go to the function holding their jump when they lie inside it; the others are
    // entries. True when an entry was added.
    bool place_block_seeds()
    {
        bool grew = false;
        for (auto &[target, from] : opt_.block_seeds) {
            const auto t = img_.canonical(target);
            const auto f = img_.canonical(from);
            if (!t || !decodable(*t) || entries_.count(*t)) continue;
            const uint32_t holder = f ? p_.function_holding(*f) : 0;
            if (holder && *t >= p_.funcs.at(holder).start && *t < p_.funcs.at(holder).end) {
                p_.funcs.at(holder).seed_blocks.insert(*t);
            } else {
                grew |= add_entry(*t, true, Source::Seed);
            }
        }
        return grew;
    }

    // Lays the functions out and walks them until no walk finds a new entry.
    bool settle(std::string *error)
    {
        for (int pass = 0;; pass++) {
            layout();
            bool grew = place_block_seeds();
            if (grew) continue;
            for (auto &[entry, f] : p_.funcs) {
                const Walk &w = cached_walk(f);
                for (auto &[t, src] : w.external) grew |= add_entry(t, true, src);
                if (!weigh_)
                    for (auto &[t, src] : w.consts)
                        if (img_.code_at(t)) grew |= add_entry(t, false, src);
            }
            if (!grew) break;
            if (pass > 100000) {
                *error = "the function layout does not settle";
                return false;
            }
        }
        // What the settled layout found, for the candidates.
        reached_.clear();
        data_refs_.clear();
        consts_.clear();
        tables_.clear();
        for (auto &[entry, f] : p_.funcs) {
            const Walk &w = cached_walk(f);
            reached_.insert(w.reached.begin(), w.reached.end());
            data_refs_.insert(w.data_refs.begin(), w.data_refs.end());
            for (auto &[c, src] : w.consts) consts_.emplace(c, src);
            for (const JumpTable &t : w.tables) tables_.push_back({t.table, t.table + 4 * t.count});
        }
        std::sort(tables_.begin(), tables_.end());
        return true;
    }

    std::vector<uint32_t> walk_starts(const Func &f) const
    {
        std::vector<uint32_t> starts{f.entry};
        starts.insert(starts.end(), f.further.begin(), f.further.end());
        starts.insert(starts.end(), f.seed_blocks.begin(), f.seed_blocks.end());
        return starts;
    }

    const Walk &cached_walk(const Func &f)
    {
        const std::vector<uint32_t> starts = walk_starts(f);
        auto it = walks_.find(f.entry);
        if (it != walks_.end() && it->second.end == f.end && it->second.starts == starts) return it->second.walk;
        Cached &c = walks_[f.entry];
        c.end = f.end;
        c.starts = starts;
        c.walk = walk(f, starts);
        return c.walk;
    }

    // Lays the functions out from the current entries.
    void layout()
    {
        p_.funcs.clear();
        p_.alias_of.clear();
        // Sized functions first: an entry inside one (not at its start) joins it.
        std::map<uint32_t, uint32_t> sized_end;
        for (uint32_t e : entries_) {
            auto it = sizes_.find(e);
            if (it == sizes_.end()) continue;
            const Piece *pc = img_.code_at(e);
            const uint32_t piece_end = pc->vaddr + pc->size();
            sized_end[e] = std::min<uint64_t>(uint64_t(e) + it->second, piece_end);
        }
        auto container = [&](uint32_t e) -> uint32_t {
            auto it = sized_end.upper_bound(e);
            while (it != sized_end.begin()) {
                --it;
                if (it->first < e && e < it->second) return it->first;
                if (it->first < e) break; // nearest sized start below does not reach e
            }
            return 0;
        };
        std::vector<uint32_t> ordinary;
        for (uint32_t e : entries_) {
            const uint32_t c = sized_end.count(e) ? 0 : container(e);
            if (c) {
                p_.alias_of[e] = c;
            } else {
                ordinary.push_back(e);
            }
        }
        for (size_t i = 0; i < ordinary.size(); i++) {
            const uint32_t e = ordinary[i];
            Func f;
            f.entry = f.start = e;
            const Piece *pc = img_.code_at(e);
            const uint32_t piece_end = pc->vaddr + pc->size();
            if (sized_end.count(e)) {
                f.sized = true;
                f.end = sized_end[e];
            } else {
                f.end = piece_end;
                if (i + 1 < ordinary.size() && ordinary[i + 1] < f.end && ordinary[i + 1] > e) f.end = ordinary[i + 1];
            }
            p_.funcs[e] = f;
        }
        for (auto &[e, first] : p_.alias_of) p_.funcs[first].further.push_back(e);
        // Sized functions end where the next function begins at the latest (overlapping symbols).
        for (auto it = p_.funcs.begin(); it != p_.funcs.end(); ++it) {
            auto next = std::next(it);
            if (next != p_.funcs.end() && it->second.end > next->first) it->second.end = next->first;
        }
    }

    // ---- Register values ----------------------------------------------------------------------

    // The effect of one (non-transfer) instruction on the known registers; with a walk to record
    // into, the addresses it builds and the data addresses it reads or writes.
    void apply(Regs &s, uint32_t w, Walk *rec) const
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        const Val vs = s.r[rs], vt = s.r[rt];
        auto set = [&](uint32_t d, Val v) {
            if (!d) return;
            for (Val &x : s.r)
                if (x.k == Val::Below && x.reg == d) x = Val();
            s.r[d] = v;
        };
        // A built address: a candidate when it names the image in the segment it is linked in (a
        // number such as 0x1000 or 0x10200 is no address of code linked at 0x80001000 or
        // 0x80010000).
        auto built = [&](uint32_t d, uint32_t v, bool via_gp) {
            set(d, Val::konst(v));
            if (rec && v && !(v & 3u) && img_.canonical(v) == v)
                rec->consts.emplace(v, via_gp ? Source::Gp : Source::AddressPair);
        };
        auto based = [&](const Val &base, uint32_t off) -> uint32_t {
            return base.k == Val::Const || base.k == Val::Based ? base.c + off : 0;
        };
        const MipsInsnInfo &info = mips_insn_info[op];
        if (info.flags & (MIPS_F_LOAD | MIPS_F_STORE)) {
            const uint32_t off = mips_imm_sext(w);
            const uint32_t at = based(vs, off);
            if (rec && at && img_.piece_at(at)) {
                if (const auto c = img_.canonical(at)) rec->data_refs.insert(*c);
            }
            if (op == MIPS_LW && vs.k == Val::Element && vs.shift == 2) {
                Val e;
                e.k = Val::Entry;
                e.c = vs.c + off;
                e.n = vs.n;
                set(rt, e);
                return;
            }
            if (info.flags & MIPS_F_LOAD) set(rt, Val());
            return;
        }
        switch (op) {
        case MIPS_LUI: set(rt, Val::konst(mips_imm_zext(w) << 16)); return;
        case MIPS_ADDIU:
        case MIPS_ORI: {
            const uint32_t imm = op == MIPS_ADDIU ? mips_imm_sext(w) : mips_imm_zext(w);
            if (vs.k == Val::Const) {
                built(rt, op == MIPS_ADDIU ? vs.c + imm : vs.c | imm, rs == kGp && p_.gp);
            } else if (op == MIPS_ADDIU && (vs.k == Val::Element || vs.k == Val::Based)) {
                Val v = vs;
                v.c += imm;
                set(rt, v);
            } else {
                set(rt, Val());
            }
            return;
        }
        case MIPS_ADDU:
        case MIPS_OR: {
            const bool add = op == MIPS_ADDU;
            if (vs.k == Val::Const && vs.c == 0) return set(rd, vt); // move
            if (vt.k == Val::Const && vt.c == 0) return set(rd, vs);
            if (vs.k == Val::Const && vt.k == Val::Const) return built(rd, add ? vs.c + vt.c : vs.c | vt.c, false);
            if (!add) return set(rd, Val());
            const Val &k = vs.k == Val::Const ? vs : vt;
            const Val &o = vs.k == Val::Const ? vt : vs;
            if (k.k != Val::Const) return set(rd, Val());
            Val v;
            if (o.k == Val::Index) {
                v.k = Val::Element;
                v.c = k.c;
                v.n = o.n;
                v.shift = o.shift;
            } else if (o.k == Val::Element || o.k == Val::Based) {
                v = o;
                v.c += k.c;
            } else {
                v.k = Val::Based;
                v.c = k.c;
            }
            return set(rd, v);
        }
        case MIPS_SLL: {
            const uint32_t sa = mips_shamt(w);
            if (vt.k == Val::Index && vt.shift + sa <= 4) {
                Val v = vt;
                v.shift = uint8_t(vt.shift + sa);
                return set(rd, v);
            }
            if (vt.k == Val::Const) return set(rd, Val::konst(vt.c << sa));
            return set(rd, Val());
        }
        case MIPS_SLTIU:
        case MIPS_SLTU: {
            const uint32_t d = op == MIPS_SLTIU ? rt : rd;
            const bool bound_known = op == MIPS_SLTIU || vt.k == Val::Const;
            const uint32_t bound = op == MIPS_SLTIU ? mips_imm_sext(w) : vt.c;
            if (bound_known && rs && rs != d && bound > 0 && bound <= kMaxTable) {
                Val v;
                v.k = Val::Below;
                v.reg = uint8_t(rs);
                v.n = bound;
                return set(d, v);
            }
            return set(d, Val());
        }
        default:
            if (info.writes) set((info.writes & MIPS_ROLE_RD) ? rd : (info.writes & MIPS_ROLE_RT) ? rt : 31u, Val());
            return;
        }
    }

    // A branch on a compare's outcome bounds the compared register on the path where it held.
    static void refine(uint32_t w, Regs &taken, Regs &fall)
    {
        const MipsInsn op = mips_decode(w);
        if (op != MIPS_BEQ && op != MIPS_BNE) return;
        const uint32_t rs = mips_rs(w), rt = mips_rt(w);
        if ((rs == 0) == (rt == 0)) return;
        const Val c = taken.r[rs ? rs : rt];
        if (c.k != Val::Below) return;
        Regs &inside = op == MIPS_BEQ ? fall : taken; // beq c, zero leaves when the index is out of range
        Val &r = inside.r[c.reg];
        if (r.k != Val::Unknown) return;
        r.k = Val::Index;
        r.n = c.n;
        r.shift = 0;
    }

    // The targets of a jump table: its words that are code addresses of the image (all of them, or
    // none is taken: a table of other words is not a jump table).
    std::vector<uint32_t> table_targets(uint32_t table, uint32_t count) const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; i++) {
            const auto v = img_.word(table + 4 * i);
            const auto c = v ? img_.canonical(*v) : std::nullopt;
            if (!c || (*c & 3u) || !img_.code_at(*c)) return {};
            out.push_back(*c);
        }
        return out;
    }

    // Notes a word or halfword load at a by whether its base register holds the address of an I/O
    // register (the window 0x1F801000-0x1F803FFF in KUSEG, KSEG0 or KSEG1) in the registers `s`.
    static void note_load(Walk &w, uint32_t a, uint32_t word, const Regs &s)
    {
        const MipsInsn op = mips_decode(word);
        if (op != MIPS_LW && op != MIPS_LH && op != MIPS_LHU) return;
        const Val &base = s.r[mips_rs(word)];
        const uint32_t at = base.c + mips_imm_sext(word);
        const bool io = base.k == Val::Const && at < 0xC0000000u && (at & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u;
        (io ? w.io_loads : w.other_loads).insert(a);
    }

    // ---- The walk -----------------------------------------------------------------------------

    // Walks a function's code from the given starts, within its extent.
    Walk walk(const Func &f, const std::vector<uint32_t> &starts)
    {
        Walk w;
        std::map<uint32_t, Regs> in;          // block start -> registers known there
        std::map<uint32_t, uint32_t> owner;   // instruction -> the block whose run covered it
        std::vector<uint32_t> work;
        auto inside = [&](uint32_t a) { return a >= f.start && a < f.end; };
        auto reach = [&](uint32_t t, const Regs &s, Source src) {
            if (!inside(t)) {
                w.external.emplace(t, src);
                return;
            }
            auto it = in.find(t);
            if (it == in.end()) {
                in.emplace(t, s);
                work.push_back(t);
            } else if (meet_into(it->second, s)) {
                work.push_back(t);
            }
        };
        for (uint32_t s : starts) reach(s, entry_regs_, Source::Jump);
        while (!work.empty()) {
            const uint32_t b = work.back();
            work.pop_back();
            if (!decodable(b)) { // a target without code: the unknown-target path, not a block
                w.bad.insert(b);
                p_.unknown.insert(b);
                continue;
            }
            w.blocks.insert(b);
            Regs s = in.at(b);
            for (uint32_t a = b;;) {
                if (a != b) {
                    if (in.count(a)) { // into the next block
                        reach(a, s, Source::Jump);
                        break;
                    }
                    const auto o = owner.find(a);
                    if (o != owner.end() && o->second != b) break; // walked before from another start
                }
                if (!inside(a)) {
                    w.external.emplace(a, Source::Jump); // running on into the next function
                    break;
                }
                if (!decodable(a)) {
                    w.bad.insert(a);
                    p_.unknown.insert(a);
                    break;
                }
                const uint32_t word = p_.word(a);
                owner[a] = b;
                w.reached.insert(a);
                const MipsInsn op = mips_decode(word);
                if (mips_has_delay_slot(word)) {
                    transfer(w, a, word, s, reach, inside, owner, b);
                    break;
                }
                if (op == MIPS_BREAK) break;
                if (op == MIPS_SYSCALL || (mips_insn_info[op].flags & MIPS_F_UNUSABLE_ONLY)) {
                    // The guest's exception handler may run here and come back after it (a word
                    // that only raises coprocessor unusable is there for that alone).
                    Regs after = s;
                    clobber_call(after);
                    reach(a + 4, after, Source::Jump);
                    break;
                }
                note_load(w, a, word, s);
                apply(s, word, &w);
                s.r[0] = Val::konst(0);
                a += 4;
            }
        }
        // A jump table's target without code is no case block.
        std::erase_if(w.case_blocks, [&](uint32_t c) { return !w.blocks.count(c); });
        return w;
    }

    // A transfer at a with its delay slot: the registers it reads are those before the slot; the
    // slot runs on every path out.
    template <class Reach, class Inside>
    void transfer(Walk &w, uint32_t a, uint32_t word, const Regs &pre, Reach &reach, Inside &inside,
                  std::map<uint32_t, uint32_t> &owner, uint32_t b)
    {
        const MipsInsn op = mips_decode(word);
        const uint32_t slot = a + 4;
        const bool slot_ok = decodable(slot);
        uint32_t slot_word = 0;
        if (slot_ok) {
            slot_word = p_.word(slot);
            w.reached.insert(slot);
            owner.emplace(slot, b);
        }
        // The registers after the slot, on a path whose registers before it were `s`.
        bool recorded = false;
        auto after = [&](Regs s) {
            if (slot_ok && !mips_has_delay_slot(slot_word)) {
                note_load(w, slot, slot_word, s);
                apply(s, slot_word, recorded ? nullptr : &w);
                recorded = true;
            }
            s.r[0] = Val::konst(0);
            return s;
        };
        auto returned = [&](Regs s) {
            clobber_call(s);
            return s;
        };
        const Val target = pre.r[mips_rs(word)];
        switch (op) {
        case MIPS_J: reach(mips_jump_target(a, word), after(pre), Source::Jump); break;
        case MIPS_JAL: {
            w.external.emplace(mips_jump_target(a, word), Source::Call);
            reach(a + 8, returned(after(pre)), Source::Jump);
            break;
        }
        case MIPS_JR: {
            const Regs s = after(pre);
            if (target.k == Val::Const && target.c && !(target.c & 3u)) {
                if (const auto c = img_.canonical(target.c)) reach(*c, s, Source::Jump);
            } else if (target.k == Val::Entry) {
                const std::vector<uint32_t> targets = table_targets(target.c, target.n);
                if (!targets.empty()) {
                    w.tables.push_back({a, target.c, target.n});
                    for (uint32_t t : targets) {
                        if (inside(t)) w.case_blocks.insert(t);
                        reach(t, s, Source::Jump);
                    }
                }
            }
            break;
        }
        case MIPS_JALR: {
            Regs s = pre;
            if (mips_rd(word)) s.r[mips_rd(word)] = Val();
            s = after(s);
            if (target.k == Val::Const && target.c && !(target.c & 3u)) {
                if (const auto c = img_.canonical(target.c)) w.external.emplace(*c, Source::Call);
            }
            reach(a + 8, returned(s), Source::Jump);
            break;
        }
        case MIPS_BLTZAL:
        case MIPS_BGEZAL: // calls when taken (BGEZAL r0 is the unconditional BAL)
            if (branch_outcome(word) >= 0) w.external.emplace(mips_branch_target(a, word), Source::Call);
            reach(a + 8, returned(after(pre)), Source::Jump);
            break;
        default: {
            const int outcome = branch_outcome(word);
            Regs taken = pre, fall = pre;
            refine(word, taken, fall);
            if (outcome >= 0) reach(mips_branch_target(a, word), after(taken), Source::Jump);
            if (outcome <= 0) reach(a + 8, after(fall), Source::Jump);
            break;
        }
        }
    }

    // ---- Candidates (images without function symbols) ----------------------------------------

    static bool in_tables(const std::vector<std::pair<uint32_t, uint32_t>> &tables, uint32_t a)
    {
        auto it = std::upper_bound(tables.begin(), tables.end(), std::make_pair(a, 0xFFFFFFFFu));
        while (it != tables.begin()) {
            --it;
            if (a >= it->first && a < it->second) return true;
            if (it->second <= a && it->first + 4 * kMaxTable <= a) break;
        }
        return false;
    }

    bool in_table(uint32_t a) const { return in_tables(tables_, a) || in_tables(known_tables_, a); }

    bool known_data(uint32_t a) const { return data_refs_.count(a) || in_table(a); }

    // Words compilers do not write for a title: a destination of r0 (other than the canonical
    // no-op), a load or store at an absolute address through r0 (the kernel's low memory; a word
    // of data holding an address of the image reads as such a load), and the words of the
    // coprocessors the console lacks (flow that reaches one runs it; a trial walk takes it for data).
    static bool implausible(uint32_t w)
    {
        if (w == 0) return false;
        if (mips_coprocessor(w) == 1 || mips_coprocessor(w) == 3) return true;
        const MipsInsn op = mips_decode(w);
        if ((mips_insn_info[op].flags & (MIPS_F_LOAD | MIPS_F_STORE)) && mips_rs(w) == 0) return true;
        const uint32_t writes = mips_insn_info[op].writes;
        if (!writes) return false;
        if (op == MIPS_JALR) return false; // jalr r0 is a plain jump
        const uint32_t d = (writes & MIPS_ROLE_RD) ? mips_rd(w) : (writes & MIPS_ROLE_RT) ? mips_rt(w) : 31u;
        return d == 0;
    }

    // A plausible function start at c: a trial walk of the control flow from c meets only
    // instructions a compiler writes, inside the image, none of them known data, and every path
    // ends in a return or jump, a call's continuation or code already found. *covered takes the
    // instructions the walk met.
    bool plausible(uint32_t c, std::set<uint32_t> *covered) const
    {
        if ((c & 3u) || !img_.code_at(c) || reached_.count(c) || entries_.count(c) || known_data(c)) return false;
        const auto first = img_.word(c);
        if (!first || *first == 0) return false;
        std::set<uint32_t> seen;
        std::vector<uint32_t> work{c};
        auto code_target = [&](uint32_t t) {
            const uint32_t phys = t & 0x1FFFFFFFu;
            return (!(t & 3u) && img_.code_at(t)) || phys < kKernelLimit;
        };
        while (!work.empty()) {
            uint32_t a = work.back();
            work.pop_back();
            uint32_t zeros = 0;
            for (;;) {
                if (reached_.count(a) || seen.count(a)) break; // into code already found
                if ((a & 3u) || !img_.code_at(a) || known_data(a)) return false;
                const uint32_t w = *img_.word(a);
                if (mips_decode(w) == MIPS_INVALID || implausible(w)) return false;
                if (seen.size() >= kTrialLimit) { // long enough to stand for a function
                    covered->insert(seen.begin(), seen.end());
                    return true;
                }
                seen.insert(a);
                zeros = w == 0 ? zeros + 1 : 0;
                if (zeros >= 32) return false; // a run of zero words is filler, not code
                const MipsInsn op = mips_decode(w);
                if (mips_has_delay_slot(w)) {
                    const uint32_t slot = a + 4;
                    if (!img_.code_at(slot) || known_data(slot)) return false;
                    const uint32_t sw = *img_.word(slot);
                    if (mips_decode(sw) == MIPS_INVALID || implausible(sw) || mips_has_delay_slot(sw)) return false;
                    seen.insert(slot);
                    if (op == MIPS_J || op == MIPS_JAL) {
                        const uint32_t t = mips_jump_target(a, w);
                        if (!code_target(t)) return false;
                        if (op == MIPS_J) break;
                        work.push_back(a + 8);
                    } else if (op == MIPS_JR) {
                        break;
                    } else if (op == MIPS_JALR) {
                        work.push_back(a + 8);
                    } else {
                        const uint32_t t = mips_branch_target(a, w);
                        const int outcome = branch_outcome(w);
                        const bool link = op == MIPS_BLTZAL || op == MIPS_BGEZAL;
                        if (outcome >= 0 && !code_target(t)) return false;
                        if (outcome >= 0 && !link) work.push_back(t);
                        if (outcome <= 0 || link) work.push_back(a + 8);
                    }
                    break;
                }
                if (op == MIPS_BREAK) break;
                a += 4;
            }
        }
        covered->insert(seen.begin(), seen.end());
        return true;
    }

    // Accepts the plausible candidates, in address order; a candidate inside the trial walk of one
    // accepted before it in the batch is not another function.
    bool accept(const std::map<uint32_t, Source> &cands, std::optional<Source> source = std::nullopt)
    {
        bool grew = false;
        std::set<uint32_t> covered;
        for (auto &[c, src] : cands) {
            if (covered.count(c) || !plausible(c, &covered) || !add_entry(c, false, source.value_or(src))) continue;
            grew = true;
            const auto words = scanned_.find(c);
            if (words != scanned_.end()) taken_words_.insert(words->second.begin(), words->second.end());
        }
        scanned_.clear();
        return grew;
    }

    std::map<uint32_t, Source> const_candidates() const
    {
        std::map<uint32_t, Source> out;
        for (auto &[c, src] : consts_)
            if (!entries_.count(c)) out.emplace(c, src);
        return out;
    }

    // Words of data that point into the image: scanned forward from each referenced data address
    // up to the next one (all = every word of data instead, whole-image).
    std::map<uint32_t, Source> data_candidates(bool all)
    {
        std::map<uint32_t, Source> out;
        scanned_.clear();
        auto take = [&](uint32_t a) {
            const auto v = img_.word(a);
            if (!v || !*v || (*v & 3u)) return;
            const auto c = img_.canonical(*v);
            if (!c || !img_.code_at(*c) || entries_.count(*c)) return;
            out.emplace(*c, all ? Source::WholeImage : Source::DataWord);
            scanned_[*c].push_back(a);
        };
        if (all) {
            for (const Piece &pc : img_.pieces)
                for (uint32_t a = pc.vaddr; a + 4 <= pc.vaddr + pc.size(); a += 4)
                    if (!reached_.count(a) && !in_table(a)) take(a);
            return out;
        }
        std::set<uint32_t> refs = data_refs_;
        for (auto &[c, src] : consts_) refs.insert(c);
        for (auto it = refs.begin(); it != refs.end(); ++it) {
            const uint32_t from = *it & ~3u;
            const auto next = std::next(it);
            const Piece *pc = img_.piece_at(from);
            if (!pc || reached_.count(from)) continue;
            const uint32_t end = pc->vaddr + pc->size();
            for (uint32_t a = from, n = 0; a + 4 <= end && n < kScanLimit; a += 4, n++) {
                if (next != refs.end() && a >= *next) break;
                if (reached_.count(a) || in_table(a)) break;
                take(a);
            }
        }
        return out;
    }

    // The first word of each gap between found code that is not filler (zero words), and after
    // each plausible start the first such word past the code its trial walk met.
    std::map<uint32_t, Source> gap_candidates() const
    {
        std::map<uint32_t, Source> out;
        if (reached_.empty()) return out;
        for (auto it = reached_.begin(); std::next(it) != reached_.end(); ++it) {
            uint32_t a = *it + 4;
            const uint32_t end = *std::next(it);
            while (a < end) {
                const auto v = img_.word(a);
                if (!v || *v == 0) {
                    a += 4;
                    continue;
                }
                std::set<uint32_t> covered;
                if (!plausible(a, &covered)) break;
                out.emplace(a, Source::WholeImage);
                uint32_t past = a + 4;
                for (uint32_t x : covered)
                    if (x < end && x >= past) past = x + 4;
                a = past;
            }
        }
        return out;
    }

    // ---- Tables for the emitter ---------------------------------------------------------------

    void blocks()
    {
        for (auto &[entry, f] : p_.funcs) {
            // The entry's own walk (an alias group's further entries aside) is the settled one.
            Walk alone;
            if (!f.further.empty()) {
                std::vector<uint32_t> own{entry};
                own.insert(own.end(), f.seed_blocks.begin(), f.seed_blocks.end());
                alone = walk(f, own);
            }
            const Walk &ow = f.further.empty() ? cached_walk(f) : alone;
            f.blocks = ow.blocks;
            std::set<uint32_t> reached = ow.reached;
            for (const JumpTable &t : ow.tables) p_.jump_tables.push_back(t);
            p_.case_blocks += uint32_t(ow.case_blocks.size());
            for (uint32_t b : f.seed_blocks) p_.seed_blocks += ow.blocks.count(b) && !ow.case_blocks.count(b);
            const Walk *loads = &ow;
            Walk body;
            if (!f.further.empty()) {
                body = walk(f, walk_starts(f));
                f.body_blocks = body.blocks;
                reached = body.reached;
                loads = &body;
            }
            for (uint32_t a : loads->io_loads)
                if (!loads->other_loads.count(a)) p_.io_loads.insert(a);
            f.code_lo = reached.empty() ? entry : *reached.begin();
            f.code_hi = reached.empty() ? entry + 4 : *reached.rbegin() + 4;
        }
        std::sort(p_.jump_tables.begin(), p_.jump_tables.end(),
                  [](const JumpTable &x, const JumpTable &y) { return x.jump < y.jump; });
        p_.jump_tables.erase(std::unique(p_.jump_tables.begin(), p_.jump_tables.end(),
                                         [](const JumpTable &x, const JumpTable &y) { return x.jump == y.jump; }),
                             p_.jump_tables.end());
        for (uint32_t e : entries_) p_.entries_from[size_t(origin_.at(e))]++;
    }

    bool make_rows(std::string *error)
    {
        std::vector<Row> rows;
        for (const auto &[entry, f] : p_.funcs) {
            rows.push_back({entry, entry, false, false});
            for (uint32_t e : f.further) rows.push_back({e, e, false, false});
            const std::set<uint32_t> &bl = f.further.empty() ? f.blocks : f.body_blocks;
            const uint32_t runner = f.further.empty() ? entry : f.further.front();
            for (uint32_t b : bl)
                if (!p_.is_entry(b)) rows.push_back({b, runner, true, false});
        }
        if (opt_.flavour == Flavour::Bios)
            for (uint32_t u : p_.unknown)
                if (!p_.is_entry(u)) rows.push_back({u, u, false, true});
        auto key = [&](const Row &r) { return opt_.flavour == Flavour::Bios ? p_.bios_key(r.addr) : r.addr; };
        std::stable_sort(rows.begin(), rows.end(), [&](const Row &a, const Row &b) { return key(a) < key(b); });
        // One row per key: a block that two functions share keeps the first.
        std::vector<Row> unique;
        for (const Row &r : rows)
            if (unique.empty() || key(unique.back()) != key(r)) unique.push_back(r);
        p_.rows = std::move(unique);

        if (opt_.flavour != Flavour::Bios) return true;
        const BiosWindows &b = p_.bios;
        size_t kernel_keys = 0;
        for (const Row &r : p_.rows) {
            const uint32_t k = key(r);
            if (k >= b.kernel_ram_start && k < b.kernel_ram_end) kernel_keys++;
        }
        if (kernel_keys > kMaxKernelKeys) {
            *error = "the kernel window has " + std::to_string(kernel_keys) + " keys; the kernel bless takes at most 4096";
            return false;
        }
        return true;
    }

    // An image without symbols names no state-restore routine: it is the function that, before its
    // first transfer, loads ra and sp from one base register and then returns through ra (longjmp's
    // shape: the return lands in the saved context). The first such function is taken.
    void find_restore_routine()
    {
        for (const auto &[entry, f] : p_.funcs) {
            int ra_base = -1, sp_base = -1;
            for (uint32_t a = entry; a < f.end && a < entry + 64 * 4 && decodable(a); a += 4) {
                const uint32_t w = p_.word(a);
                const MipsInsn op = mips_decode(w);
                if (mips_has_delay_slot(w)) {
                    if (op == MIPS_JR && mips_rs(w) == 31 && ra_base >= 0 && ra_base == sp_base) {
                        p_.bios.restore_state = entry;
                        return;
                    }
                    break;
                }
                if (op == MIPS_LW && mips_rt(w) == 31) ra_base = int(mips_rs(w));
                else if (op == MIPS_LW && mips_rt(w) == 29) sp_base = int(mips_rs(w));
                if (const uint32_t writes = mips_insn_info[op].writes) {
                    const int d = int((writes & MIPS_ROLE_RD) ? mips_rd(w) : (writes & MIPS_ROLE_RT) ? mips_rt(w) : 31u);
                    if (d != 31 && d != 29 && (d == ra_base || d == sp_base)) ra_base = sp_base = -1; // the base moved
                }
            }
        }
    }

    // The kernel and shell windows of a BIOS image: code that runs from RAM is stored in the ROM
    // and copied there before it runs; the kernel below 64 KiB, the shell above. The link map
    // marks each window with PREFIX_kernel_start, _kernel_end and _kernel_rom (and the same for
    // the shell); without the marks a window is the read-only sections running in that part of
    // RAM, which must then sit in the ROM in the same order and spacing.
    bool bios_windows(std::string *error)
    {
        BiosWindows &b = p_.bios;
        char buf[256];
        const std::string &pre = opt_.prefix;
        struct Window {
            uint32_t lo = 0xFFFFFFFFu, hi = 0, rom = 0; // RAM [lo, hi), ROM offset of the copy
            bool any = false;
        } win[2]; // kernel, shell
        for (const Piece &pc : img_.pieces) {
            const uint32_t phys = pc.phys(), load = pc.load_addr & 0x1FFFFFFFu;
            if (in_rom(phys)) {
                if (phys + pc.size() > kRomPhys + kRomSize) {
                    std::snprintf(buf, sizeof buf, "section %s runs past the end of the ROM", pc.name.c_str());
                    *error = buf;
                    return false;
                }
                continue;
            }
            if (!in_rom(load) || load + pc.size() > kRomPhys + kRomSize) {
                std::snprintf(buf, sizeof buf, "section %s runs from RAM at 0x%08X but is not stored in the ROM",
                              pc.name.c_str(), pc.vaddr);
                *error = buf;
                return false;
            }
            if (pc.writable) continue;
            Window &w = win[phys < kKernelLimit ? 0 : 1];
            if (phys < w.lo) w.rom = load - kRomPhys;
            w.any = true;
            w.lo = std::min(w.lo, phys);
            w.hi = std::max(w.hi, phys + pc.size());
        }
        const char *names[2] = {"kernel", "shell"};
        for (int i = 0; i < 2; i++) {
            Window &w = win[i];
            const auto s0 = img_.symbol(pre + "_" + names[i] + "_start");
            const auto s1 = img_.symbol(pre + "_" + names[i] + "_end");
            const auto sr = img_.symbol(pre + "_" + names[i] + "_rom");
            if (s0 && s1 && sr) {
                w.any = true;
                w.lo = *s0 & 0x1FFFFFFFu;
                w.hi = *s1 & 0x1FFFFFFFu;
                w.rom = (*sr & 0x1FFFFFFFu) - kRomPhys;
                if (w.hi < w.lo || !in_rom(*sr & 0x1FFFFFFFu)) {
                    std::snprintf(buf, sizeof buf, "the %s window marks are inconsistent", names[i]);
                    *error = buf;
                    return false;
                }
            }
            if (!w.any) continue;
            // Every code section in the window must sit in the copy at its offset from the start.
            for (const Piece &pc : img_.pieces) {
                const uint32_t phys = pc.phys(), load = pc.load_addr & 0x1FFFFFFFu;
                if (in_rom(phys) || pc.writable || phys < w.lo || phys >= w.hi) continue;
                if (load - kRomPhys != w.rom + (phys - w.lo) || phys + pc.size() > w.hi) {
                    std::snprintf(buf, sizeof buf, "section %s is not stored with the rest of the %s window",
                                  pc.name.c_str(), names[i]);
                    *error = buf;
                    return false;
                }
            }
        }
        // Code that runs from RAM must lie in one of the two windows.
        for (const Piece &pc : img_.pieces) {
            const uint32_t phys = pc.phys();
            if (!pc.code || in_rom(phys)) continue;
            const Window &w = win[phys < kKernelLimit ? 0 : 1];
            if (!w.any || phys < w.lo || phys + pc.size() > w.hi) {
                std::snprintf(buf, sizeof buf, "code section %s at 0x%08X lies outside the %s window", pc.name.c_str(),
                              pc.vaddr, names[phys < kKernelLimit ? 0 : 1]);
                *error = buf;
                return false;
            }
        }
        const Window &k = win[0], &sh = win[1];
        if (k.any) {
            if (k.hi > kKernelLimit) {
                std::snprintf(buf, sizeof buf, "the kernel window [0x%X,0x%X) ends above 0x10000", k.lo, k.hi);
                *error = buf;
                return false;
            }
            if (uint64_t(k.rom) + (k.hi - k.lo) > kRomSize) {
                std::snprintf(buf, sizeof buf, "the kernel window's copy at ROM offset 0x%X runs past the ROM", k.rom);
                *error = buf;
                return false;
            }
            b.kernel_ram_start = k.lo;
            b.kernel_ram_end = k.hi;
            b.kernel_rom_offset = k.rom;
        }
        if (sh.any) {
            if (uint64_t(sh.rom) + (sh.hi - sh.lo) > kRomSize) {
                std::snprintf(buf, sizeof buf, "the shell window's copy at ROM offset 0x%X runs past the ROM", sh.rom);
                *error = buf;
                return false;
            }
            b.shell_ram_start = sh.lo;
            b.shell_size = sh.hi - sh.lo;
            b.shell_rom_base = kRomPhys + sh.rom;
        }
        if (auto s = img_.symbol(pre + "_shell_entry")) {
            b.shell_entry_anchor = *s & 0x1FFFFFFFu;
        } else {
            b.shell_entry_anchor = sh.any ? sh.lo : 0;
        }
        if (auto s = img_.symbol(pre + "_event_anchor")) b.deliver_event_anchor = *s;
        if (auto s = img_.symbol(pre + "_restore_state")) {
            const auto canon = img_.canonical(*s);
            if (canon) b.restore_state = *canon;
        }
        return true;
    }
};

} // namespace

bool analyse(const GuestImage &image, const Options &options, Program *out, std::string *error)
{
    Program prog;
    Analyser a(image, options, &prog);
    if (!a.run(error)) return false;
    *out = std::move(prog);
    return true;
}

} // namespace recomp
