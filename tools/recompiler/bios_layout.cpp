// BIOS layout probe (see bios_layout.h).

#include "bios_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>

#include "core/mips_decode.h"
#include "emit.h"

namespace recomp {

namespace {

// Runs a BIOS ROM in a small MIPS interpreter until control enters code that the boot itself
// copied to RAM, then works out where the kernel and shell copies lie. A load from the ROM tags
// the register with its offset, plain moves keep the tag, and a store of the same width writes it
// beside each RAM byte. copied_runs turns those tags into runs; the probe picks the shell's run by
// the stop address and the kernel's by the vector stubs, and gathers seeds. apply_bios_layout then
// cuts the same ROM into pieces, so it needs the layout of a successful probe.
constexpr uint32_t kRomPhys = 0x1FC00000u;
constexpr uint32_t kRomSize = 0x80000u;
// Must stay a power of two: kRamSize - 1 is the mask that folds the mirrors onto one copy.
constexpr uint32_t kRamSize = 0x200000u;   // the boot sees the console's 2 MiB, mirrored up to 8 MiB
constexpr uint32_t kKernelLimit = 0x10000u; // the kernel runs below 64 KiB, the shell above
// Ends a boot that spins forever, for instance while polling a device register that load() answers
// with 0.
constexpr uint64_t kStepBudget = 200000000ull;
constexpr uint32_t kSrBev = 0x00400000u;
constexpr uint32_t kSrIsolateCache = 0x00010000u;
constexpr uint32_t kGpuStatus = 0x1F801814u;

// The unsigned subtraction wraps for addresses below the ROM, so one comparison checks both ends:
// 0x1FBFFFFC gives 0xFFFFFFFC, which is not below kRomSize.
bool in_rom(uint32_t phys) { return phys - kRomPhys < kRomSize; }

// A register's value as a copy of ROM bytes: the ROM offset it was loaded from (plus one; 0 for a
// value that is not a plain copy) and how many bytes it holds.
struct Source {
    uint32_t rom1 = 0;
    // store() compares this with its own width, so a word loaded from the ROM and written with SB
    // does not count as a copy.
    uint32_t width = 0;
};

// Keeps a reference to the ROM, which must outlive the object and hold kRomSize bytes, because
// fetch and load index it without looking at the vector's size.
class Boot {
public:
    explicit Boot(const std::vector<uint8_t> &rom) : rom_(rom), ram_(kRamSize, 0), src_(kRamSize, 0) {}

    // Runs until the shell starts. False with *error when it does not.
    bool run(std::string *error)
    {
        pc_ = 0xBFC00000u;
        next_ = pc_ + 4;
        // Exceptions go to the vectors in the ROM until the boot clears this bit; before that the
        // RAM vectors hold nothing useful.
        sr_ = kSrBev;
        for (steps_ = 0; steps_ < kStepBudget; steps_++) {
            const uint32_t phys = pc_ & 0x1FFFFFFFu;
            // Copied code below 64 KiB is the kernel and keeps running; the first copied byte
            // reached above it is taken as the shell's start. The test comes before the fetch, so
            // no shell instruction runs and RAM stays as the boot left it.
            if (phys >= kKernelLimit && phys < 0x800000u && src_[phys & (kRamSize - 1)] != 0) {
                shell_entry_ = phys & (kRamSize - 1);
                return true;
            }
            uint32_t word = 0;
            if (!fetch(pc_, &word)) {
                *error = fmt("the boot ran into 0x%08X, where no code can be fetched", pc_);
                return false;
            }
            // step() needs the address and slot state of the instruction being run, so both are
            // saved before pc_ moves on. in_slot_ is cleared here and set again only by branch(),
            // so it covers exactly one instruction.
            const uint32_t here = pc_;
            const bool in_slot = in_slot_;
            pc_ = next_;
            next_ = pc_ + 4;
            in_slot_ = false;
            if (!step(here, word, in_slot, error)) return false;
        }
        *error = fmt("the boot did not start a shell copied from the ROM within %llu instructions",
                     (unsigned long long)kStepBudget);
        return false;
    }

    uint64_t steps() const { return steps_; }
    uint32_t shell_entry() const { return shell_entry_; }
    const std::vector<uint8_t> &ram() const { return ram_; }
    const std::vector<uint32_t> &sources() const { return src_; }
    // Targets are kept with their segment bits, so a routine called through both KSEG0 and KSEG1
    // appears twice.
    const std::set<uint32_t> &calls() const { return calls_; }

private:
    const std::vector<uint8_t> &rom_;
    std::vector<uint8_t> ram_;
    std::vector<uint32_t> src_; // per RAM byte: the ROM offset it was copied from, plus one; 0 for none
    std::set<uint32_t> calls_;
    uint32_t r_[32] = {};
    // Parallel to r_; set() writes both together, so a tag cannot outlast the value it describes.
    Source rs_[32];
    uint32_t hi_ = 0, lo_ = 0, pc_ = 0, next_ = 0, sr_ = 0, cause_ = 0, epc_ = 0;
    uint32_t cop0_[32] = {};
    uint8_t scratch_[1024] = {};
    bool in_slot_ = false;
    uint64_t steps_ = 0;
    uint32_t shell_entry_ = 0;

    // Little-endian: bytes 34 12 with n = 2 give 0x1234. The caller must keep p + n inside the
    // buffer.
    static uint32_t le(const uint8_t *p, uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++) v |= uint32_t(p[i]) << (8 * i);
        return v;
    }

    bool fetch(uint32_t addr, uint32_t *word) const
    {
        // A misaligned or KSEG2 program counter ends the probe with run()'s error; it raises no
        // guest exception.
        if (addr & 3u || addr >= 0xC0000000u) return false;
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys < 0x800000u) return *word = le(&ram_[phys & (kRamSize - 1)], 4), true;
        if (in_rom(phys)) return *word = le(&rom_[phys - kRomPhys], 4), true;
        return false;
    }

    // Callers pass aligned addresses, so a read cannot straddle the end of a region. The tag is
    // cleared first and set only for ROM reads, so data moved from RAM to RAM loses its origin.
    uint32_t load(uint32_t addr, uint32_t n, Source *from) const
    {
        *from = {};
        if (addr >= 0xC0000000u) return 0; // the cache control register and the rest of KSEG2
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys < 0x800000u) return le(&ram_[phys & (kRamSize - 1)], n);
        if (in_rom(phys)) {
            *from = {phys - kRomPhys + 1, n};
            return le(&rom_[phys - kRomPhys], n);
        }
        if (phys - 0x1F800000u < sizeof scratch_) return le(&scratch_[phys - 0x1F800000u], n);
        // Four bytes need their own case because shifting a 32-bit value by 32 is undefined; n = 2
        // gives 0xFFFF.
        if (phys - 0x1F000000u < 0x800000u) return n == 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1u; // no expansion ROM
        // The shift lets narrow reads see their part of the register: a byte read at offset 3
        // gives 0x1C.
        if ((phys & ~3u) == kGpuStatus) return 0x1C000000u >> (8 * (phys & 3u)); // ready for commands and DMA
        return 0;
    }

    void store(uint32_t addr, uint32_t n, uint32_t v, const Source &from)
    {
        if (addr >= 0xC0000000u || (sr_ & kSrIsolateCache)) return; // cache writes never reach RAM
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys < 0x800000u) {
            const uint32_t at = phys & (kRamSize - 1);
            // A word loaded from ROM offset 0x100 carries rom1 = 0x101, and storing it as a word
            // tags the four bytes 0x101 to 0x104. Anything else writes 0, so changing a copied
            // byte also removes its origin.
            const bool copy = from.rom1 != 0 && from.width == n;
            for (uint32_t i = 0; i < n && at + i < kRamSize; i++) {
                ram_[at + i] = uint8_t(v >> (8 * i));
                src_[at + i] = copy ? from.rom1 + i : 0;
            }
        } else if (phys - 0x1F800000u < sizeof scratch_) {
            for (uint32_t i = 0; i < n; i++) scratch_[phys - 0x1F800000u + i] = uint8_t(v >> (8 * i));
        }
    }

    // Ignoring register 0 keeps r_[0] at zero with an empty tag, which the move cases in step()
    // rely on. The default argument makes ordinary results drop the tag.
    void set(uint32_t r, uint32_t v, Source from = {})
    {
        if (!r) return;
        r_[r] = v;
        rs_[r] = from;
    }

    // Only next_ changes, so the delay slot still runs first: for a J at 0x100, pc_ is already
    // 0x104, that instruction runs next, and the target follows it.
    void branch(uint32_t target)
    {
        next_ = target;
        in_slot_ = true;
    }

    void exception(uint32_t here, bool in_slot, uint32_t code)
    {
        cause_ = mips_exception_cause(cause_, code, in_slot);
        // In a delay slot the saved address is the branch's, so returning from the handler runs
        // the branch again and does not lose its target.
        epc_ = in_slot ? here - 4 : here;
        sr_ = mips_exception_sr(sr_);
        // Replaces the addresses run() had already advanced, so neither the next instruction nor a
        // pending branch target is reached.
        pc_ = mips_exception_vector(sr_);
        next_ = pc_ + 4;
        in_slot_ = false;
    }

    // False means the probe cannot go on; a guest exception is a normal outcome and returns true.
    bool step(uint32_t here, uint32_t w, bool in_slot, std::string *error)
    {
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w), rd = mips_rd(w);
        // Both operands are read before any write, so JALR still jumps to the old value when rd
        // and rs are the same register.
        const uint32_t a = r_[rs], b = r_[rt];
        if (mips_coprocessor(w) >= 0 && !mips_cop_usable(w, sr_)) {
            // exception() writes cause_ without the coprocessor number, so the full value is
            // worked out from the old cause_ first and put back afterwards.
            const uint32_t cause = mips_cop_unusable_cause(cause_, mips_op(w) & 3u, in_slot);
            exception(here, in_slot, MIPS_EXC_CPU);
            cause_ = cause;
            return true;
        }
        switch (op) {
        case MIPS_INVALID:
            if (mips_op(w) == 0) return true; // SPECIAL codes the R3000A runs as no-ops
            *error = fmt("the boot ran an undefined instruction %08X at 0x%08X", w, here);
            return false;
        case MIPS_SLL: case MIPS_SRL: case MIPS_SRA:
            set(rd, mips_alu(op, b, mips_shamt(w)));
            return true;
        case MIPS_SLLV: case MIPS_SRLV: case MIPS_SRAV:
            set(rd, mips_alu(op, b, a & 31u));
            return true;
        case MIPS_ADDU: case MIPS_OR:
            // A move keeps the note of where its value came from.
            if (rt == 0) set(rd, mips_alu(op, a, 0), rs_[rs]);
            else if (rs == 0) set(rd, mips_alu(op, 0, b), rs_[rt]);
            else set(rd, mips_alu(op, a, b));
            return true;
        case MIPS_SUBU: case MIPS_AND: case MIPS_XOR: case MIPS_NOR: case MIPS_SLT: case MIPS_SLTU:
            set(rd, mips_alu(op, a, b));
            return true;
        case MIPS_ADD: case MIPS_SUB:
            // On overflow the return comes before set(), so the destination register keeps its old
            // value.
            if (op == MIPS_ADD ? mips_add_overflows(a, b) : mips_sub_overflows(a, b)) return exception(here, in_slot, MIPS_EXC_OVERFLOW), true;
            set(rd, mips_alu(op, a, b));
            return true;
        case MIPS_ADDI:
            if (mips_add_overflows(a, mips_imm_sext(w))) return exception(here, in_slot, MIPS_EXC_OVERFLOW), true;
            set(rt, mips_alu(op, a, mips_imm_sext(w)));
            return true;
        // Adding zero is also a move and keeps the tag; any other immediate makes a new value.
        case MIPS_ADDIU:
            set(rt, a + mips_imm_sext(w), mips_imm_sext(w) == 0 ? rs_[rs] : Source{});
            return true;
        case MIPS_SLTI: case MIPS_SLTIU:
            set(rt, mips_alu(op, a, mips_imm_sext(w)));
            return true;
        case MIPS_ANDI: case MIPS_ORI: case MIPS_XORI:
            set(rt, mips_alu(op, a, mips_imm_zext(w)));
            return true;
        case MIPS_LUI:
            set(rt, mips_imm_zext(w) << 16);
            return true;
        case MIPS_MULT: case MIPS_MULTU:
            mips_mult(op == MIPS_MULT, a, b, &hi_, &lo_);
            return true;
        case MIPS_DIV: case MIPS_DIVU:
            mips_div(op == MIPS_DIV, a, b, &hi_, &lo_);
            return true;
        case MIPS_MFHI: set(rd, hi_); return true;
        case MIPS_MFLO: set(rd, lo_); return true;
        case MIPS_MTHI: hi_ = a; return true;
        case MIPS_MTLO: lo_ = a; return true;
        case MIPS_J: branch(mips_jump_target(here, w)); return true;
        // The return address is two instructions on, past the delay slot: a JAL at 0xBFC00100
        // returns to 0xBFC00108.
        case MIPS_JAL:
            set(31, here + 8);
            calls_.insert(mips_jump_target(here, w));
            branch(mips_jump_target(here, w));
            return true;
        case MIPS_JR: branch(a); return true;
        case MIPS_JALR:
            set(rd, here + 8);
            calls_.insert(a);
            branch(a);
            return true;
        // The link register is written whether or not the branch is taken, but only a taken one is
        // recorded as a call.
        case MIPS_BLTZAL: case MIPS_BGEZAL:
            set(31, here + 8);
            if (mips_branch_taken(op, a, 0)) {
                calls_.insert(mips_branch_target(here, w));
                branch(mips_branch_target(here, w));
            }
            return true;
        case MIPS_BEQ: case MIPS_BNE: case MIPS_BLEZ: case MIPS_BGTZ: case MIPS_BLTZ: case MIPS_BGEZ:
            // Only BEQ and BNE compare two registers; the others test rs against zero, so 0 is
            // passed in place of rt's value.
            if (mips_branch_taken(op, a, (op == MIPS_BEQ || op == MIPS_BNE) ? b : 0)) branch(mips_branch_target(here, w));
            return true;
        case MIPS_SYSCALL: exception(here, in_slot, MIPS_EXC_SYSCALL); return true;
        case MIPS_BREAK: exception(here, in_slot, MIPS_EXC_BREAK); return true;
        case MIPS_MFC0: case MIPS_CFC0:
            set(rt, rd == 12 ? sr_ : rd == 13 ? cause_ : rd == 14 ? epc_ : cop0_[rd]);
            return true;
        case MIPS_MTC0: case MIPS_CTC0:
            // Setting the isolate bit here makes store() drop writes until it is cleared, so a
            // cache-clearing loop leaves RAM and its tags alone.
            if (rd == 12) sr_ = b;
            else if (rd == 13) cause_ = mips_cop0_write(13, cause_, b);
            else cop0_[rd] = b;
            return true;
        case MIPS_RFE: sr_ = mips_rfe_sr(sr_); return true;
        case MIPS_MFC2: case MIPS_CFC2: set(rt, 0); return true; // the boot needs no geometry
        case MIPS_MTC2: case MIPS_CTC2: case MIPS_COP2: return true;
        case MIPS_LB: case MIPS_LBU: case MIPS_LH: case MIPS_LHU: case MIPS_LW: {
            const uint32_t addr = a + mips_imm_sext(w);
            const uint32_t n = (op == MIPS_LW) ? 4 : (op == MIPS_LH || op == MIPS_LHU) ? 2 : 1;
            // n is a power of two, so n - 1 masks the bits that must be zero: a halfword at an odd
            // address raises the address error and leaves rt unchanged.
            if (addr & (n - 1)) return exception(here, in_slot, MIPS_EXC_ADEL), true;
            Source from;
            uint32_t v = load(addr, n, &from);
            // The tag stays valid after sign extension. Byte 0x80 becomes 0xFFFFFF80, but a store
            // of the same width writes only the low byte, which is still the ROM's.
            if (op == MIPS_LB) v = uint32_t(int32_t(int8_t(v)));
            if (op == MIPS_LH) v = uint32_t(int32_t(int16_t(v)));
            set(rt, v, from);
            return true;
        }
        case MIPS_LWL: case MIPS_LWR: {
            const uint32_t addr = a + mips_imm_sext(w);
            Source from;
            const uint32_t m = load(addr & ~3u, 4, &from);
            // Starting from rt's current value lets an LWL and LWR pair build one word. With addr
            // & 3 = 1, LWL puts memory bytes 0 and 1 in the upper half, and LWR puts bytes 1 to 3
            // in the lower three. The result has no tag.
            uint32_t v = b;
            const uint32_t sh = addr & 3u;
            if (op == MIPS_LWL) v = (b & (0x00FFFFFFu >> (8 * sh))) | (m << (24 - 8 * sh));
            else v = (b & ~(0xFFFFFFFFu >> (8 * sh))) | (m >> (8 * sh));
            set(rt, v);
            return true;
        }
        case MIPS_SB: case MIPS_SH: case MIPS_SW: {
            const uint32_t addr = a + mips_imm_sext(w);
            const uint32_t n = op == MIPS_SW ? 4 : op == MIPS_SH ? 2 : 1;
            if (addr & (n - 1)) return exception(here, in_slot, MIPS_EXC_ADES), true;
            store(addr, n, b, rs_[rt]);
            return true;
        }
        case MIPS_SWL: case MIPS_SWR: {
            const uint32_t addr = a + mips_imm_sext(w);
            const uint32_t sh = addr & 3u;
            // With sh = 1, SWL writes register bits 16-23 and 24-31 to bytes 0 and 1, and SWR
            // writes the low three register bytes to bytes 1 to 3. Each byte goes out with an
            // empty Source, which clears the RAM tags it covers.
            for (uint32_t i = 0; i < 4; i++) {
                // SWL stores the register's top 1 + sh bytes at addr down to the aligned word;
                // SWR its low 4 - sh bytes from addr upward.
                if (op == MIPS_SWL && i <= sh) store((addr & ~3u) + i, 1, b >> (8 * (3 - sh + i)), {});
                if (op == MIPS_SWR && i >= sh) store((addr & ~3u) + i, 1, b >> (8 * (i - sh)), {});
            }
            return true;
        }
        // These run as no-ops once the usability check has let them through; SWC2 leaves memory as
        // it was.
        case MIPS_LWC2: case MIPS_SWC2: case MIPS_COP0_IGNORED: return true;
        case MIPS_LWC0: case MIPS_SWC0: case MIPS_COP1: case MIPS_COP3:
        case MIPS_LWC1: case MIPS_LWC3: case MIPS_SWC1: case MIPS_SWC3: return true;
        default:
            *error = fmt("the boot ran an instruction %08X at 0x%08X that the probe does not know", w, here);
            return false;
        }
    }
};

// A run of RAM bytes copied from the ROM in order: RAM [ram, ram + size) holds ROM [rom, rom + size).
struct Run {
    uint32_t ram = 0, size = 0, rom = 0;
    // Addresses below ram wrap to large values and fail, so one comparison covers both ends. The
    // argument must be physical.
    bool holds(uint32_t phys) const { return phys - ram < size; }
};

// The copied runs: bytes whose source advances with them, joined across small gaps of the same
// offset (words the boot changed after copying them).
std::vector<Run> copied_runs(const std::vector<uint32_t> &src)
{
    // RAM is walked upward, so the runs come out in ascending order without overlap, which the gap
    // arithmetic below depends on.
    std::vector<Run> runs;
    for (uint32_t i = 0; i < src.size();) {
        if (!src[i]) {
            i++;
            continue;
        }
        // An untagged byte ends the run without a separate test: the previous tag is at least 1,
        // so the expected value is at least 2 and never 0.
        uint32_t j = i + 1;
        while (j < src.size() && src[j] == src[j - 1] + 1) j++;
        const Run r{i, j - i, src[i] - 1};
        if (!runs.empty()) {
            Run &p = runs.back();
            // Equal distances mean one copy loop could have written both. A run at RAM 0x500 from
            // ROM 0x10000 with size 0x100 joins one at RAM 0x608 from ROM 0x10108: both are 0x108
            // apart and the gap is 8 bytes. Only the last run is considered, so a fragment with
            // another offset in between stops the join.
            const bool same_offset = r.ram - p.ram == r.rom - p.rom;
            if (same_offset && r.ram - (p.ram + p.size) <= 256u) {
                p.size = r.ram + r.size - p.ram;
                i = j;
                continue;
            }
        }
        runs.push_back(r);
        i = j;
    }
    // Short runs are dropped only after joining, so small fragments of a patched copy still count
    // towards the whole.
    std::vector<Run> out;
    for (const Run &r : runs)
        if (r.size >= 16) out.push_back(r);
    return out;
}

// Where the few instructions of a vector stub lead: constants built with LUI, ADDIU and ORI, then a
// J or a JR. 0 when the words do not have that shape.
uint32_t stub_target(const std::vector<uint8_t> &ram, uint32_t phys)
{
    uint32_t r[32] = {};
    // One bit per register whose value is known; bit 0 is set from the start because register 0 is
    // zero.
    uint32_t known = 1;
    // At most six words are read, and a stub that reaches no jump within them gives 0.
    for (uint32_t i = 0; i < 6 && phys + 4 * i + 4 <= ram.size(); i++) {
        const uint8_t *p = &ram[phys + 4 * i];
        const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        const MipsInsn op = mips_decode(w);
        const uint32_t rs = mips_rs(w), rt = mips_rt(w);
        switch (op) {
        case MIPS_LUI: r[rt] = mips_imm_zext(w) << 16; known |= 1u << rt; break;
        case MIPS_ADDIU:
        case MIPS_ORI:
            // A base the stub did not build itself would make the result meaningless, so the stub
            // is rejected.
            if (!((known >> rs) & 1u)) return 0;
            r[rt] = op == MIPS_ADDIU ? r[rs] + mips_imm_sext(w) : r[rs] | mips_imm_zext(w);
            known |= 1u << rt;
            break;
        // J takes its top four address bits from the program counter, so the stub's KSEG0 address
        // is supplied to get a KSEG0 target.
        case MIPS_J: return mips_jump_target(0x80000000u | (phys + 4 * i), w);
        case MIPS_JR: return ((known >> rs) & 1u) ? r[rs] : 0;
        case MIPS_SLL: if (w == 0) break; return 0; // nop
        default: return 0;
        }
        // Undoes a LUI, ADDIU or ORI that named register 0 as its destination.
        r[0] = 0;
    }
    return 0;
}

} // namespace

bool probe_bios_layout(const std::vector<uint8_t> &rom, BiosLayout *out, std::string *error)
{
    // Must come before the boot, which reads the ROM without bounds checks. Like the other
    // failures, it leaves *out untouched.
    if (rom.size() != kRomSize) {
        *error = fmt("a BIOS ROM is 524,288 bytes, this one has %zu", rom.size());
        return false;
    }
    Boot boot(rom);
    if (!boot.run(error)) return false;
    const std::vector<Run> runs = copied_runs(boot.sources());
    const std::vector<uint8_t> &ram = boot.ram();

    BiosLayout l;
    l.steps = boot.steps();
    l.shell_entry = boot.shell_entry();
    // Points into runs, as kernel does below, so runs must not change while either is in use.
    const Run *shell = nullptr;
    for (const Run &r : runs)
        if (r.holds(l.shell_entry)) shell = &r;
    // (The boot stopped there because the byte was copied, so a run holds it unless it was tiny.)
    if (!shell) {
        *error = fmt("the shell at 0x%08X is not part of a copy from the ROM", l.shell_entry);
        return false;
    }

    // The kernel: the copied run in low RAM that holds the most of the vectors' targets.
    std::vector<uint32_t> vectors;
    // The exception vector at 0x80 and the A0, B0 and C0 call vectors, read from RAM after the
    // boot has installed its stubs. Those that do not decode are left out.
    for (uint32_t v : {0x80u, 0xA0u, 0xB0u, 0xC0u})
        if (const uint32_t t = stub_target(ram, v)) vectors.push_back(t);
    const Run *kernel = nullptr;
    size_t best = 0;
    for (const Run &r : runs) {
        // The whole run must lie below the limit, which keeps the shell's copy out of the choice.
        if (r.ram + r.size > kKernelLimit) continue;
        size_t n = 0;
        for (uint32_t t : vectors) n += r.holds(t & 0x1FFFFFFFu);
        // Starting from best = 0 means a run holding no target is never chosen, and on a tie the
        // one lower in RAM wins.
        if (n > best) best = n, kernel = &r;
    }
    if (!kernel) {
        *error = "no copy from the ROM in low RAM holds the targets of the exception and call vectors";
        return false;
    }
    l.kernel_ram = kernel->ram;
    l.kernel_size = kernel->size;
    l.kernel_rom = kernel->rom;
    l.shell_ram = shell->ram;
    l.shell_size = shell->size;
    l.shell_rom = shell->rom;

    // Seeds: the vectors' targets, what the boot called, and code addresses left in RAM or stored in
    // the ROM (handler tables, jump tables, pointers to functions).
    std::set<uint32_t> seeds(boot.calls().begin(), boot.calls().end());
    seeds.insert(vectors.begin(), vectors.end());
    // shell_entry is physical, so the KSEG0 bit is added to match the addresses the code uses.
    seeds.insert(0x80000000u | l.shell_entry);
    // Judges by value alone: a nonzero, word-aligned address outside KSEG2 that lands in either
    // copy or anywhere in the ROM. Words of data that happen to fit pass too, so the seeds are
    // candidates.
    auto code_address = [&](uint32_t v) {
        if (!v || (v & 3u) || v >= 0xC0000000u) return false;
        const uint32_t p = v & 0x1FFFFFFFu;
        return kernel->holds(p) || shell->holds(p) || in_rom(p);
    };
    auto scan = [&](const std::vector<uint8_t> &bytes) {
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const uint32_t v = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                               uint32_t(bytes[i + 3]) << 24;
            if (code_address(v)) seeds.insert(v);
        }
    };
    // RAM holds tables the boot built as it ran, and the ROM holds those it never copied, so both
    // are scanned.
    scan(ram);
    scan(rom);
    // Addresses the code builds from a LUI and a later ADDIU or ORI on the same register, even where
    // a call or a branch lies between the two (the analysis only follows them within a block).
    auto built = [&](const uint8_t *bytes, uint32_t size) {
        int64_t lui_at[32];
        uint32_t lui_hi[32] = {};
        // With -1000 the distance is at least 1000 bytes even at i = 0, well over the 256-byte
        // window, so a register without a LUI cannot match.
        std::fill(std::begin(lui_at), std::end(lui_at), -1000);
        for (uint32_t i = 0; i + 4 <= size; i += 4) {
            const uint32_t w = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
                               uint32_t(bytes[i + 3]) << 24;
            const MipsInsn op = mips_decode(w);
            const uint32_t rs = mips_rs(w), rt = mips_rt(w);
            if (op == MIPS_LUI) {
                lui_at[rt] = i;
                lui_hi[rt] = mips_imm_zext(w) << 16;
            } else if ((op == MIPS_ADDIU || op == MIPS_ORI) && rs != 0 && int64_t(i) - lui_at[rs] <= 64 * 4) {
                // ADDIU sign-extends its immediate and ORI does not: after LUI 0x8003, a low half
                // of 0x8000 gives 0x80028000 with ADDIU and 0x80038000 with ORI.
                const uint32_t v = op == MIPS_ADDIU ? lui_hi[rs] + mips_imm_sext(w) : lui_hi[rs] | mips_imm_zext(w);
                if (code_address(v)) seeds.insert(v);
            }
        }
    };
    built(rom.data(), kRomSize); // the ROM's own code and the two copies as stored
    l.seeds.assign(seeds.begin(), seeds.end());
    *out = std::move(l);
    return true;
}

void apply_bios_layout(const BiosLayout &l, const std::vector<uint8_t> &rom, GuestImage *image, Options *options)
{
    GuestImage img;
    img.entry = 0xBFC00000u;
    auto piece = [&](uint32_t vaddr, uint32_t rom_off, uint32_t size, const char *name) {
        Piece pc;
        pc.vaddr = vaddr;
        // vaddr is where the bytes run and load_addr is where they sit in the ROM, so the two
        // differ for the kernel and the shell.
        pc.load_addr = 0xA0000000u | (kRomPhys + rom_off);
        pc.code = true;
        pc.name = name;
        // The bytes come from the ROM, not from the boot's RAM, so words the boot patched after
        // copying appear here as stored.
        pc.bytes.assign(rom.begin() + rom_off, rom.begin() + rom_off + size);
        img.pieces.push_back(std::move(pc));
    };
    // The ROM's own code: everything outside the two copies and outside filler (runs of at least
    // 64 words of all zeros or all ones, which no code holds: nothing is translated there).
    std::vector<std::pair<uint32_t, uint32_t>> skip{{l.kernel_rom, l.kernel_rom + l.kernel_size},
                                                    {l.shell_rom, l.shell_rom + l.shell_size}};
    for (uint32_t i = 0; i + 4 <= kRomSize;) {
        const uint32_t w = uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 |
                           uint32_t(rom[i + 3]) << 24;
        uint32_t j = i + 4;
        // Each word is compared with the first of the run, so zeros and ones do not mix. Zeros
        // from 0x1000 up to 0x1100 are exactly 64 words and are skipped; one word fewer stays in.
        if (w == 0 || w == 0xFFFFFFFFu) {
            while (j + 4 <= kRomSize && std::memcmp(&rom[j], &rom[i], 4) == 0) j += 4;
            if (j - i >= 64 * 4) skip.push_back({i, j});
        }
        i = j;
    }
    // The sweep below finds the gaps between ranges and needs them in order of their start.
    std::sort(skip.begin(), skip.end());
    uint32_t at = 0;
    for (auto &[lo, hi] : skip) {
        if (lo > at) piece(0xA0000000u | (kRomPhys + at), at, lo - at, "rom");
        // Ranges can overlap when filler lies inside a copy. After 0x10000-0x18000, a filler range
        // 0x11000-0x11200 must not pull the position back, hence the maximum.
        at = std::max(at, hi);
    }
    if (at < kRomSize) piece(0xA0000000u | (kRomPhys + at), at, kRomSize - at, "rom");
    // Both copies go in whole, including any filler inside them, since skip shapes only the ROM
    // pieces.
    piece(0x80000000u | l.kernel_ram, l.kernel_rom, l.kernel_size, "kernel");
    piece(0x80000000u | l.shell_ram, l.shell_rom, l.shell_size, "shell");
    img.load_lo = kRomPhys;
    img.load_hi = kRomPhys + kRomSize;
    *image = std::move(img);
    // Appended, so seeds already in the options stay; a second call with the same options would
    // add these again.
    options->seeds.insert(options->seeds.end(), l.seeds.begin(), l.seeds.end());
}

} // namespace recomp
