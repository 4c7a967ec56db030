// Analysis (see analysis.h).
//
// Entries are found to a fixed point: the functions are laid out from the entries known so far,
// each function's code is walked within its extent, and every target that leaves the extent (a
// call, a tail jump, a branch into another function, running off the end) becomes an entry. An
// entry can split an unsized function or join a sized one as a further entry, so the layout is
// redone until a pass finds nothing new. Entries only grow, and there are finitely many words.

#include "analysis.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "core/mips_decode.h"

namespace recomp {

namespace {

constexpr uint32_t kRomPhys = 0x1FC00000u;
constexpr uint32_t kRomSize = 0x80000u;
constexpr uint32_t kKernelLimit = 0x10000u;
constexpr uint32_t kMaxKernelKeys = 4096;

bool in_rom(uint32_t phys) { return phys - kRomPhys < kRomSize; }

// What one walk of a function found.
struct Walk {
    std::set<uint32_t> blocks;   // block starts inside the extent
    std::set<uint32_t> reached;  // instruction addresses executed (delay slots included)
    std::set<uint32_t> external; // targets outside the extent (calls, jumps, run-on)
    std::set<uint32_t> pointers; // code addresses built in registers
    std::set<uint32_t> bad;      // addresses inside the extent where no instruction decodes
};

} // namespace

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
        if (opt_.flavour == Flavour::Bios && !bios_windows(error)) return false;
        collect_seeds();
        for (int pass = 0;; pass++) {
            layout();
            bool grew = false;
            for (auto &[entry, f] : p_.funcs) {
                std::vector<uint32_t> starts{entry};
                starts.insert(starts.end(), f.further.begin(), f.further.end());
                Walk w = walk(f, starts);
                for (uint32_t t : w.external) grew |= add_entry(t, true);
                for (uint32_t t : w.pointers) grew |= add_entry(t, false);
            }
            if (!grew) break;
            if (pass > 100000) {
                *error = "the function layout does not settle";
                return false;
            }
        }
        blocks();
        if (opt_.flavour == Flavour::Bios && img_.symbols.empty()) find_restore_routine();
        if (!make_rows(error)) return false;
        return true;
    }

private:
    const GuestImage &img_;
    const Options &opt_;
    Program &p_;
    std::set<uint32_t> entries_;
    std::map<uint32_t, uint32_t> sizes_; // sized function symbols: start -> size

    bool decodable(uint32_t addr) const
    {
        const Piece *pc = img_.code_at(addr);
        if (!pc || (addr & 3u)) return false;
        const auto w = img_.word(addr);
        return w && translatable(*w);
    }

    // Adds a function entry. A target inside the image where nothing decodes becomes an unknown
    // target when it came from control flow. Returns true when the entry is new.
    bool add_entry(uint32_t addr, bool from_flow)
    {
        const auto canon = img_.canonical(addr);
        if (!canon) return false;
        if (!decodable(*canon)) {
            if (from_flow) p_.unknown.insert(*canon);
            return false;
        }
        return entries_.insert(*canon).second;
    }

    void collect_seeds()
    {
        for (const Symbol &s : img_.symbols) {
            if (!s.function) continue;
            add_entry(s.value, false);
            if (s.size > 0) {
                const auto canon = img_.canonical(s.value);
                if (canon) sizes_[*canon] = std::max(sizes_[*canon], s.size);
            }
        }
        add_entry(img_.entry, true);
        for (uint32_t s : opt_.seeds) add_entry(s, true);
        if (opt_.flavour == Flavour::Bios) {
            add_entry(0xBFC00180u, false); // the exception vector while BEV is set
            add_entry(0x80000080u, false); // the general exception vector
        }
        // Code addresses stored in data: handler tables, function pointers.
        for (const Piece &pc : img_.pieces) {
            if (pc.code) continue;
            for (uint32_t off = 0; off + 4 <= pc.size(); off += 4) {
                const uint32_t v = uint32_t(pc.bytes[off]) | uint32_t(pc.bytes[off + 1]) << 8 |
                                   uint32_t(pc.bytes[off + 2]) << 16 | uint32_t(pc.bytes[off + 3]) << 24;
                if (v && !(v & 3u) && img_.code_at(v)) add_entry(v, false);
            }
        }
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

    // Walks a function's code from the given starts, within its extent.
    Walk walk(const Func &f, const std::vector<uint32_t> &starts)
    {
        Walk w;
        std::vector<uint32_t> work(starts.begin(), starts.end());
        auto inside = [&](uint32_t a) { return a >= f.start && a < f.end; };
        auto target = [&](uint32_t t) {
            if (inside(t)) {
                work.push_back(t);
            } else {
                w.external.insert(t);
            }
        };
        while (!work.empty()) {
            const uint32_t b = work.back();
            work.pop_back();
            if (!decodable(b)) { // a target without code: the unknown-target path, not a block
                w.bad.insert(b);
                p_.unknown.insert(b);
                continue;
            }
            if (!w.blocks.insert(b).second) continue;
            uint32_t regs_known = 1; // bit r: the value of r is known (r0 always)
            uint32_t regs[32] = {};
            for (uint32_t a = b;;) {
                if (a != b && w.reached.count(a)) break; // walked before from another start
                if (!inside(a)) {
                    w.external.insert(a); // running on into the next function
                    break;
                }
                if (!decodable(a)) {
                    w.bad.insert(a);
                    p_.unknown.insert(a);
                    break;
                }
                const uint32_t word = p_.word(a);
                w.reached.insert(a);
                const MipsInsn op = mips_decode(word);
                if (mips_has_delay_slot(word)) {
                    const uint32_t slot = a + 4;
                    if (decodable(slot)) w.reached.insert(slot);
                    const uint32_t rs = mips_rs(word);
                    switch (op) {
                    case MIPS_J: target(mips_jump_target(a, word)); break;
                    case MIPS_JAL:
                        w.external.insert(mips_jump_target(a, word));
                        target(a + 8);
                        break;
                    case MIPS_JR:
                        if ((regs_known >> rs) & 1u) w.pointers.insert(regs[rs]);
                        break;
                    case MIPS_JALR:
                        if ((regs_known >> rs) & 1u) w.pointers.insert(regs[rs]);
                        target(a + 8);
                        break;
                    case MIPS_BLTZAL:
                    case MIPS_BGEZAL: // calls when taken (BGEZAL r0 is the unconditional BAL)
                        if (branch_outcome(word) >= 0) w.external.insert(mips_branch_target(a, word));
                        target(a + 8);
                        break;
                    default: {
                        const int outcome = branch_outcome(word);
                        if (outcome >= 0) target(mips_branch_target(a, word));
                        if (outcome <= 0) target(a + 8);
                        break;
                    }
                    }
                    break;
                }
                if (op == MIPS_BREAK) break;
                if (op == MIPS_SYSCALL || op == MIPS_LWC0 || op == MIPS_SWC0) {
                    // The guest's exception handler may run here and come back after it.
                    target(a + 4);
                    break;
                }
                // Code addresses built in registers (LUI then ADDIU or ORI).
                const uint32_t rt = mips_rt(word), rs = mips_rs(word);
                const MipsInsnInfo &info = mips_insn_info[op];
                if (op == MIPS_LUI) {
                    regs[rt] = mips_imm_zext(word) << 16;
                    regs_known |= 1u << rt;
                } else if ((op == MIPS_ADDIU || op == MIPS_ORI) && ((regs_known >> rs) & 1u)) {
                    const uint32_t v = op == MIPS_ADDIU ? regs[rs] + mips_imm_sext(word) : regs[rs] | mips_imm_zext(word);
                    regs[rt] = v;
                    regs_known |= 1u << rt;
                    if (v && !(v & 3u) && img_.code_at(v)) w.pointers.insert(v);
                } else if (info.writes) {
                    const uint32_t d = (info.writes & MIPS_ROLE_RD) ? mips_rd(word)
                                       : (info.writes & MIPS_ROLE_RT) ? rt : 31u;
                    regs_known &= ~(1u << d);
                }
                regs[0] = 0;
                regs_known |= 1u;
                a += 4;
            }
        }
        return w;
    }

    void blocks()
    {
        for (auto &[entry, f] : p_.funcs) {
            Walk own = walk(f, {entry});
            f.blocks = own.blocks;
            std::set<uint32_t> reached = own.reached;
            if (!f.further.empty()) {
                std::vector<uint32_t> starts{entry};
                starts.insert(starts.end(), f.further.begin(), f.further.end());
                Walk body = walk(f, starts);
                f.body_blocks = body.blocks;
                reached = body.reached;
            }
            f.code_lo = reached.empty() ? entry : *reached.begin();
            f.code_hi = reached.empty() ? entry + 4 : *reached.rbegin() + 4;
        }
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

        if (opt_.flavour == Flavour::Overlay) return true;
        if (opt_.flavour == Flavour::Title) {
            if (p_.rows.size() >= 0xFFFFu) {
                *error = "the title image has " + std::to_string(p_.rows.size()) +
                         " dispatch rows; its 16-bit index holds at most 65,534";
                return false;
            }
            return true;
        }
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
