// The recompiler's analysis on images built in the test from a few instructions: which addresses
// become functions, blocks and resume points, which rows the dispatch table gets, and how a BIOS
// image's kernel and shell are keyed. Expected sets are worked out by hand from the programs.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysed.h"
#include "mips_asm.h"
#include "tools/recompiler/analysis.h"

using namespace rtest;

namespace {

recomp::Piece piece(uint32_t vaddr, const std::vector<uint32_t> &words, bool code = true, uint32_t load = 0)
{
    recomp::Piece p;
    p.vaddr = vaddr;
    p.load_addr = load ? load : vaddr;
    p.code = code;
    p.name = code ? "text" : "data";
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) p.bytes.push_back(uint8_t(w >> (8 * i)));
    return p;
}

recomp::Symbol func(const char *name, uint32_t value, uint32_t size)
{
    recomp::Symbol s;
    s.name = name;
    s.value = value;
    s.size = size;
    s.function = true;
    return s;
}

recomp::GuestImage image(std::vector<recomp::Piece> pieces, std::vector<recomp::Symbol> syms, uint32_t entry)
{
    recomp::GuestImage img;
    img.pieces = std::move(pieces);
    img.symbols = std::move(syms);
    img.entry = entry;
    img.load_lo = img.pieces.front().phys();
    img.load_hi = img.pieces.back().phys() + img.pieces.back().size();
    return img;
}

recomp::Program run(const recomp::GuestImage &img, recomp::Flavour flavour = recomp::Flavour::Title,
                    std::vector<uint32_t> seeds = {})
{
    recomp::Options opt;
    opt.flavour = flavour;
    opt.seeds = std::move(seeds);
    recomp::Program p;
    std::string err;
    EXPECT_TRUE(recomp::analyse(img, opt, &p, &err)) << err;
    return p;
}

struct RowView {
    uint32_t addr, func;
    bool resume;
    bool operator==(const RowView &o) const { return addr == o.addr && func == o.func && resume == o.resume; }
};

std::vector<RowView> rows(const recomp::Program &p)
{
    std::vector<RowView> v;
    for (const recomp::Row &r : p.rows) v.push_back({r.addr, r.func, r.resume});
    return v;
}

constexpr uint32_t T = 0x80010000u;

} // namespace

TEST(RecompAnalysis, CallsStartFunctionsAndReturnAddressesAreResumePoints)
{
    // main: jal f; nop; addiu; jr ra; nop; nop      f (no symbol): jr ra; addiu
    const auto img = image({piece(T, {jal(T + 0x20), nop, addiu(v0, v0, 1), jr(ra), nop, nop, nop, nop,
                                      jr(ra), addiu(v0, zero, 5)})},
                           {func("main", T, 0x18)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T, T + 0x20}), entries(p));
    EXPECT_EQ((std::set<uint32_t>{T, T + 8}), p.funcs.at(T).blocks);
    EXPECT_EQ((std::set<uint32_t>{T + 0x20}), p.funcs.at(T + 0x20).blocks);
    EXPECT_EQ((std::vector<RowView>{{T, T, false}, {T + 8, T, true}, {T + 0x20, T + 0x20, false}}), rows(p));
    // The code range of main is the instructions it runs: up to the jr's delay slot.
    EXPECT_EQ(T, p.funcs.at(T).code_lo);
    EXPECT_EQ(T + 0x14, p.funcs.at(T).code_hi);
}

TEST(RecompAnalysis, BranchTargetsFallThroughsAndSyscallsStartBlocks)
{
    // +0 beq a0,zero,+0x10 | +8 addiu (fall-through) | +C syscall | +10 addiu (target, after syscall)
    const auto img = image({piece(T, {beq(a0, zero, T, T + 0x10), nop, addiu(v0, zero, 1), syscall_(),
                                      addiu(v0, v0, 2), jr(ra), nop})},
                           {func("main", T, 0x1C)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T}), entries(p));
    EXPECT_EQ((std::set<uint32_t>{T, T + 8, T + 0x10}), p.funcs.at(T).blocks);
}

TEST(RecompAnalysis, BranchesTheirRegistersDecideFollowOnlyTheirOnePath)
{
    // f (sized 0x14): b +0x0C ; nop ; <a word no instruction has> ; jr ra ; nop
    // g (sized 0x10): bne a0,a0,+0x08 (never taken) ; nop ; jr ra ; nop
    const uint32_t g = T + 0x20;
    const auto img = image({piece(T, {beq(zero, zero, T, T + 0x0C), nop, 0xFFFFFFFFu, jr(ra), nop, nop, nop, nop,
                                      bne(a0, a0, g, g + 0x08), nop, jr(ra), nop})},
                           {func("f", T, 0x14), func("g", g, 0x10)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T, T + 0x0C}), p.funcs.at(T).blocks);
    EXPECT_EQ((std::set<uint32_t>{g, g + 8}), p.funcs.at(g).blocks);
    EXPECT_TRUE(p.unknown.empty());
}

TEST(RecompAnalysis, ACallIntoTheMiddleOfAFunctionMakesAnAliasGroup)
{
    // main (sized): +0 addiu | +4 addiu (second entry) | +8 bne v0,a0,+4 | +C nop | +10 jr ra | +14 nop
    // caller: jal main+4; nop; jr ra; nop
    const auto img = image({piece(T, {addiu(v0, zero, 1), addiu(v0, v0, 2), bne(v0, a0, T + 8, T + 4), nop, jr(ra), nop,
                                      nop, nop, nop, nop, nop, nop, nop, nop, nop, nop,
                                      jal(T + 4), nop, jr(ra), nop})},
                           {func("main", T, 0x18), func("caller", T + 0x40, 0x10)}, T + 0x40);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T, T + 0x40}), entries(p));
    ASSERT_EQ(1u, p.alias_of.count(T + 4));
    EXPECT_EQ(T, p.alias_of.at(T + 4));
    EXPECT_EQ((std::vector<uint32_t>{T + 4}), p.funcs.at(T).further);
    EXPECT_EQ((std::set<uint32_t>{T, T + 4, T + 0x10}), p.funcs.at(T).body_blocks);
    // Every entry has its own row; the group's resume point runs through the first further entry.
    const auto r = rows(p);
    EXPECT_EQ((RowView{T, T, false}), r[0]);
    EXPECT_EQ((RowView{T + 4, T + 4, false}), r[1]);
    EXPECT_EQ((RowView{T + 0x10, T + 4, true}), r[2]);
}

TEST(RecompAnalysis, LeavingAFunctionByBranchOrByRunningOnMakesEntries)
{
    // f (sized 0x10): beq a0,zero,+0x20 ; nop ; jr ra ; nop -- the branch target lies beyond f.
    // g (sized 8 at +0x10): addiu; addiu -- no transfer at its end: it runs on into +0x18.
    const auto img = image({piece(T, {beq(a0, zero, T, T + 0x20), nop, jr(ra), nop,
                                      addiu(v0, zero, 1), addiu(v0, v0, 1), jr(ra), nop,
                                      jr(ra), nop})},
                           {func("f", T, 0x10), func("g", T + 0x10, 8)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T, T + 0x10, T + 0x18, T + 0x20}), entries(p));
    EXPECT_EQ(T + 0x10, p.funcs.at(T).end);
    EXPECT_EQ(T + 0x18, p.funcs.at(T + 0x10).end);
}

TEST(RecompAnalysis, CodeAddressesInDataAndBuiltInRegistersAreEntries)
{
    // main: lui t0,0x8001; ori t0,t0,0x60; jr ra; nop   handler at +0x40, callback at +0x60
    const auto img = image({piece(T, {lui(t0, 0x8001), ori(t0, t0, 0x60), jr(ra), nop,
                                      nop, nop, nop, nop, nop, nop, nop, nop, nop, nop, nop, nop,
                                      jr(ra), nop, nop, nop, nop, nop, nop, nop,
                                      jr(ra), nop}),
                            piece(0x80020000u, {0x12345678u, T + 0x40, 0u}, false)},
                           {func("main", T, 0x10)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T, T + 0x40, T + 0x60}), entries(p));
}

TEST(RecompAnalysis, BiosKernelAndShellAreKeyedByRamAndRomAddresses)
{
    // Reset in ROM calls the kernel (stored at ROM +0x100, run at 0x500) and the shell (stored at
    // ROM +0x200, run at 0x80030000) through registers.
    const auto img = image({piece(0xBFC00000u, {lui(t9, 0x8000), ori(t9, t9, 0x500), jalr(ra, t9), nop,
                                                lui(t9, 0x8003), jalr(ra, t9), nop, jr(zero), nop}),
                            piece(0x80000500u, {jr(ra), addiu(v0, zero, 1)}, true, 0xBFC00100u),
                            piece(0x80030000u, {addiu(v0, zero, 2), jr(ra), nop}, true, 0xBFC00200u)},
                           {}, 0xBFC00000u);
    const auto p = run(img, recomp::Flavour::Bios);
    EXPECT_EQ(0x500u, p.bios.kernel_ram_start);
    EXPECT_EQ(0x508u, p.bios.kernel_ram_end);
    EXPECT_EQ(0x100u, p.bios.kernel_rom_offset);
    EXPECT_EQ(0x30000u, p.bios.shell_ram_start);
    EXPECT_EQ(12u, p.bios.shell_size);
    EXPECT_EQ(0x1FC00200u, p.bios.shell_rom_base);
    struct Case {
        uint32_t addr, key, label;
    } cases[] = {
        {0xBFC00000u, 0x1FC00000u, 0xBFC00000u}, // ROM code: its ROM address
        {0xBFC00010u, 0x1FC00010u, 0xBFC00010u}, // resume point after the first call
        {0x80000500u, 0x500u, 0xBFC00100u},      // kernel: RAM key, label where it is stored
        {0x80030000u, 0x1FC00200u, 0xBFC00200u}, // shell: keyed by its ROM copy
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.key, p.bios_key(c.addr)) << std::hex << c.addr;
        EXPECT_EQ(c.label, p.bios_label(c.addr)) << std::hex << c.addr;
    }
    EXPECT_EQ((std::set<uint32_t>{0xBFC00000u, 0x80000500u, 0x80030000u}), entries(p));
    std::vector<uint32_t> keys;
    for (const recomp::Row &r : p.rows) keys.push_back(p.bios_key(r.addr));
    EXPECT_EQ((std::vector<uint32_t>{0x500u, 0x1FC00000u, 0x1FC00010u, 0x1FC0001Cu, 0x1FC00200u}), keys);
}

TEST(RecompAnalysis, BiosTargetsWithoutCodeGetUnknownStubRows)
{
    // j +0x10 where the ROM holds a word no R3000A instruction has.
    const auto img = image({piece(0xBFC00000u, {j(0xBFC00010u), nop, nop, nop, 0xFFFFFFFFu})}, {}, 0xBFC00000u);
    const auto p = run(img, recomp::Flavour::Bios);
    ASSERT_EQ(2u, p.rows.size());
    EXPECT_TRUE(p.rows[1].unknown);
    EXPECT_EQ(0xBFC00010u, p.rows[1].addr);
}

TEST(RecompAnalysis, BiosLayoutsTheRulesRefuse)
{
    struct Case {
        const char *what;
        std::vector<recomp::Piece> pieces;
        std::vector<uint32_t> seeds;
        const char *error;
    };
    std::vector<uint32_t> many_words, many_seeds;
    for (uint32_t i = 0; i < 4097; i++) {
        many_words.push_back(jr(ra));
        many_words.push_back(nop);
        many_seeds.push_back(0x80000500u + 8 * i);
    }
    const std::vector<Case> cases = {
        {"kernel past 64 KiB", {piece(0xBFC00000u, {jr(zero), nop}), piece(0x8000FFF8u, {jr(ra), nop, nop, nop}, true, 0xBFC00100u)},
         {}, "ends above 0x10000"},
        {"RAM code not in the ROM", {piece(0xBFC00000u, {jr(zero), nop}), piece(0x80000500u, {jr(ra), nop}, true, 0x80000500u)},
         {}, "not stored in the ROM"},
        {"copy runs past the ROM", {piece(0xBFC00000u, {jr(zero), nop}), piece(0x80000500u, {jr(ra), nop, nop, nop}, true, 0xBFC7FFF8u)},
         {}, "not stored in the ROM"},
        {"too many kernel keys", {piece(0xBFC00000u, {jr(zero), nop}), piece(0x80000500u, many_words, true, 0xBFC00100u)},
         many_seeds, "at most 4096"},
    };
    for (const Case &c : cases) {
        const auto img = image(c.pieces, {}, 0xBFC00000u);
        recomp::Options opt;
        opt.flavour = recomp::Flavour::Bios;
        opt.seeds = c.seeds;
        recomp::Program p;
        std::string err;
        EXPECT_FALSE(recomp::analyse(img, opt, &p, &err)) << c.what;
        EXPECT_NE(std::string::npos, err.find(c.error)) << c.what << ": " << err;
    }
}

TEST(RecompAnalysis, LoadsWhoseBaseHoldsAnIoAddressOnEveryPathAreNoted)
{
    // +00 lui a0,0xBF80 | +04 lui a1,0x8001 | +08 lhu v0,0x1044(a0) (loop) | +0C lw v1,0x10(a1) (RAM)
    // +10 andi v0,v0,2 | +14 beq v0,zero,+08 | +18 lw t0,0x1814(a0) (delay slot)
    // +1C beq a2,zero,+28 | +20 nop | +24 lui a1,0x1F80 | +28 lw t1,0x1070(a1) (a1 RAM or I/O)
    // +2C lw t2,0(a3) (unknown base) | +30 lbu t3,0x1800(a0) (byte) | +34 lw t4,0x4000(a0) (past the
    // window) | +38 jr ra | +3C nop
    const auto img = image({piece(T, {lui(a0, 0xBF80), lui(a1, 0x8001), lhu(v0, 0x1044, a0), lw(v1, 0x10, a1),
                                      andi(v0, v0, 2), beq(v0, zero, T + 0x14, T + 0x08), lw(t0, 0x1814, a0),
                                      beq(a2, zero, T + 0x1C, T + 0x28), nop, lui(a1, 0x1F80), lw(t1, 0x1070, a1),
                                      lw(t2, 0, a3), lbu(t3, 0x1800, a0), lw(t4, 0x4000, a0), jr(ra), nop})},
                           {func("main", T, 0x40)}, T);
    const auto p = run(img);
    EXPECT_EQ((std::set<uint32_t>{T + 0x08, T + 0x18}), p.io_loads);
}
