// Function discovery in an image without symbols (one piece of code and data, as a PS-X EXE
// loads): jump tables, addresses built in registers across blocks, in delay slots and from $gp,
// code pointers in data found from the data addresses the code references, the two discovery
// modes and the seed list's two kinds. Each program is a few dozen words laid out by hand; the
// expected entries, blocks and tables are read off the layout.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysed.h"
#include "mips_asm.h"
#include "tools/recompiler/analysis.h"

using namespace rtest;

namespace {

constexpr uint32_t T = 0x80010000u;

// An image of words placed at addresses (unset words are zero), one code piece with no symbols.
struct Layout {
    std::map<uint32_t, uint32_t> words;
    void at(uint32_t addr, const std::vector<uint32_t> &ws)
    {
        for (uint32_t w : ws) words[addr] = w, addr += 4;
    }
    recomp::GuestImage image(uint32_t entry = T) const
    {
        recomp::Piece p;
        p.vaddr = p.load_addr = T;
        p.code = true;
        p.name = "text";
        const uint32_t end = words.rbegin()->first + 4;
        for (uint32_t a = T; a < end; a += 4) {
            const auto it = words.find(a);
            const uint32_t w = it == words.end() ? 0 : it->second;
            for (int i = 0; i < 4; i++) p.bytes.push_back(uint8_t(w >> (8 * i)));
        }
        recomp::GuestImage img;
        img.entry = entry;
        img.load_lo = p.phys();
        img.load_hi = p.phys() + p.size();
        img.pieces.push_back(std::move(p));
        return img;
    }
};

recomp::Program analyse(const recomp::GuestImage &img, recomp::Discovery d = recomp::Discovery::Reachable,
                        std::vector<uint32_t> seeds = {}, std::vector<std::pair<uint32_t, uint32_t>> blocks = {})
{
    recomp::Options opt;
    opt.discovery = d;
    opt.seeds = std::move(seeds);
    opt.block_seeds = std::move(blocks);
    recomp::Program p;
    std::string err;
    EXPECT_TRUE(recomp::analyse(img, opt, &p, &err)) << err;
    return p;
}

uint32_t hi(uint32_t a) { return (a + 0x8000u) >> 16; }
int32_t lo(uint32_t a) { return int16_t(a & 0xFFFFu); }

// main at T calls F; F switches over three cases through a table at TBL. The dispatch of each
// form sits in F's first 16 words; the cases follow at F + 0x40 (each returns a number), the
// default at F + 0x58, and at F + 0x60 a function nothing but the table's fourth word, past the
// bound, names.
constexpr uint32_t F = T + 0x20, C0 = F + 0x40, C1 = F + 0x48, C2 = F + 0x50, DEF = F + 0x58, G = F + 0x60;
constexpr uint32_t TBL = T + 0x200;

Layout switch_program(const std::vector<uint32_t> &dispatch)
{
    Layout l;
    l.at(T, {addiu(sp, sp, -8), sw(ra, 4, sp), jal(F), nop, lw(ra, 4, sp), jr(ra), addiu(sp, sp, 8)});
    l.at(F, dispatch);
    l.at(C0, {jr(ra), addiu(v0, zero, 10), jr(ra), addiu(v0, zero, 11), jr(ra), addiu(v0, zero, 12)});
    l.at(DEF, {jr(ra), addiu(v0, zero, -1)});
    l.at(G, {jr(ra), addiu(v0, zero, 99)});
    l.at(TBL, {C0, C1, C2, G, 0xFFFFFFFFu});
    return l;
}

} // namespace

TEST(RecompDiscovery, JumpTablesOfEachFormMakeTheirCasesBlocksOfTheirFunction)
{
    struct Form {
        const char *name;
        std::vector<uint32_t> dispatch;
        uint32_t jump; // the JR's address
    };
    const uint32_t d = F; // dispatch addresses for the branch encodings
    const std::vector<Form> forms = {
        {"-O2: guard, index scaled in the slot, lui/addiu, addu, lw 0",
         {sltiu(v0, a0, 3), beq(v0, zero, d + 4, DEF), sll(a0, a0, 2), lui(v0, hi(TBL)), addiu(v0, v0, lo(TBL)),
          addu(v0, v0, a0), lw(v0, 0, v0), nop, jr(v0), nop},
         F + 0x20},
        {"-Os: the default's value in the slot, the index scaled among the halves",
         {sltiu(v1, a0, 3), beq(v1, zero, d + 4, DEF), addiu(v0, zero, -1), lui(v0, hi(TBL)), sll(a0, a0, 2),
          addiu(v0, v0, lo(TBL)), addu(v0, a0, v0), lw(v0, 0, v0), nop, jr(v0), nop},
         F + 0x24},
        {"lui; addu; lw %lo; jr",
         {sltiu(v0, a0, 3), beq(v0, zero, d + 4, DEF), nop, sll(a0, a0, 2), lui(v0, hi(TBL)), addu(v0, v0, a0),
          lw(v0, lo(TBL), v0), nop, jr(v0), nop},
         F + 0x20},
        {"a bound in a register, the in-range path taken",
         {addiu(v1, zero, 3), sltu(v0, a0, v1), bne(v0, zero, d + 8, d + 0x14), nop, beq(zero, zero, d + 0x10, DEF), nop,
          sll(a0, a0, 2), lui(v0, hi(TBL)), addiu(v0, v0, lo(TBL)), addu(v0, v0, a0), lw(v0, 0, v0), nop, jr(v0), nop},
         F + 0x30},
        {"cases starting at 100",
         {addiu(a0, a0, -100), sltiu(v0, a0, 3), beq(v0, zero, d + 8, DEF), sll(a0, a0, 2), lui(v0, hi(TBL)),
          addiu(v0, v0, lo(TBL)), addu(v0, v0, a0), lw(v0, 0, v0), nop, jr(v0), nop},
         F + 0x24},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        const recomp::Program p = analyse(switch_program(form.dispatch).image());
        // One table of three words; nothing in it is a function, and the word past the bound is
        // no code at all here.
        ASSERT_EQ(1u, p.jump_tables.size());
        EXPECT_EQ(form.jump, p.jump_tables[0].jump);
        EXPECT_EQ(TBL, p.jump_tables[0].table);
        EXPECT_EQ(3u, p.jump_tables[0].count);
        EXPECT_EQ((std::set<uint32_t>{T, F}), entries(p));
        const recomp::Func &f = p.funcs.at(F);
        for (uint32_t c : {C0, C1, C2, DEF}) EXPECT_TRUE(f.blocks.count(c)) << std::hex << c;
        EXPECT_FALSE(f.blocks.count(G));
        EXPECT_EQ(3u, p.case_blocks);
        // The cases are resume points of F: the dispatcher re-enters F there.
        for (const recomp::Row &r : p.rows) {
            if (r.addr >= C0 && r.addr <= C2) {
                EXPECT_TRUE(r.resume && r.func == F) << std::hex << r.addr;
            }
        }
        // F's code is its instructions, not the table after it.
        EXPECT_LE(f.code_hi, G);
    }
}

// F is reached only through a pointer in data (main's tail call), the word just before its jump table: the scan of
// data from that pointer runs on into the table's words before F's walk has seen the table, yet
// the cases stay blocks of F and no case label becomes a function. The scan stops at the table; the
// whole image's sweep takes the word past the bound, which points at a function start (G).
TEST(RecompDiscovery, AJumpTableAfterAPointerInDataKeepsItsCasesInTheirFunction)
{
    constexpr uint32_t PTR = TBL - 4;
    for (const recomp::Discovery d : {recomp::Discovery::Reachable, recomp::Discovery::WholeImage}) {
        SCOPED_TRACE(d == recomp::Discovery::Reachable ? "reachable" : "whole-image");
        Layout l = switch_program({sltiu(v0, a0, 3), beq(v0, zero, F + 4, DEF), sll(a0, a0, 2), lui(v0, hi(TBL)),
                                   addiu(v0, v0, lo(TBL)), addu(v0, v0, a0), lw(v0, 0, v0), nop, jr(v0), nop});
        l.at(T, {lui(t0, hi(PTR)), lw(t9, lo(PTR), t0), nop, jr(t9), nop, nop, nop}); // a tail call
        l.at(PTR, {F});
        const recomp::Program p = analyse(l.image(), d);
        const std::set<uint32_t> found = d == recomp::Discovery::Reachable ? std::set<uint32_t>{T, F}
                                                                            : std::set<uint32_t>{T, F, G};
        EXPECT_EQ(found, entries(p));
        ASSERT_EQ(1u, p.jump_tables.size());
        EXPECT_EQ(TBL, p.jump_tables[0].table);
        const recomp::Func &f = p.funcs.at(F);
        for (uint32_t c : {C0, C1, C2, DEF}) EXPECT_TRUE(f.blocks.count(c)) << std::hex << c;
        EXPECT_EQ(3u, p.case_blocks);
    }
}

TEST(RecompDiscovery, AnUnboundedIndexIsNoJumpTable)
{
    // The same load and JR without the guard: which words the index reaches is unknown.
    const recomp::Program p = analyse(switch_program({sll(a0, a0, 2), lui(v0, hi(TBL)), addiu(v0, v0, lo(TBL)),
                                                      addu(v0, v0, a0), lw(v0, 0, v0), nop, jr(v0), nop})
                                          .image());
    EXPECT_TRUE(p.jump_tables.empty());
    EXPECT_FALSE(p.funcs.at(F).blocks.count(C1));
}

// Each program: main at T (the entry point) hands the callback CB at T + 0x100 on in a way of its
// own, REG at T + 0x80 takes it, and a decoy address of data (a string at T + 0x1C0) is built the
// same way and must stay data.
TEST(RecompDiscovery, AddressesBuiltInRegistersAndPointedAtFromDataAreEntries)
{
    constexpr uint32_t REG = T + 0x80, CB = T + 0x100, DATA = T + 0x180, STR = T + 0x1C0;
    constexpr uint32_t GP = 0x80018000u; // $gp as main sets it
    struct Case {
        const char *name;
        std::vector<uint32_t> main;
        std::vector<uint32_t> data; // at DATA
        recomp::Source source;
    };
    const uint32_t m = T;
    const std::vector<Case> cases = {
        {"halves in two blocks",
         {lui(a0, hi(CB)), beq(a1, zero, m + 4, m + 0x10), nop, addiu(v0, zero, 1), addiu(a0, a0, lo(CB)), jal(REG), nop,
          lui(a0, hi(STR)), beq(a1, zero, m + 0x20, m + 0x2C), nop, addiu(v0, zero, 2), addiu(a0, a0, lo(STR)),
          jal(REG), nop, jr(zero), nop},
         {},
         recomp::Source::AddressPair},
        {"low half in the call's delay slot",
         {lui(a0, hi(CB)), jal(REG), addiu(a0, a0, lo(CB)), lui(a0, hi(STR)), jal(REG), addiu(a0, a0, lo(STR)),
          jr(zero), nop},
         {},
         recomp::Source::AddressPair},
        {"relative to $gp as the start-up code sets it",
         {lui(gp, hi(GP)), addiu(gp, gp, lo(GP)), jal(REG), addiu(a0, gp, int32_t(CB - GP)), jal(REG),
          addiu(a0, gp, int32_t(STR - GP)), jr(zero), nop},
         {},
         recomp::Source::Gp},
        {"a pointer table the code indexes",
         {lui(t0, hi(DATA + 8)), sll(a0, a0, 2), addu(t0, t0, a0), lw(t9, lo(DATA + 8), t0), jalr(ra, t9), nop, jal(REG),
          nop, jr(zero), nop},
         {0x12345678u, 0, 0, CB, STR},
         recomp::Source::DataWord},
        {"a structure handed to the BIOS (its function fields after a link word)",
         {lui(a1, hi(DATA)), addiu(a1, a1, lo(DATA)), jal(REG), addiu(a0, zero, 1), jr(zero), nop},
         {0, CB, CB, 0},
         recomp::Source::DataWord},
        {"a virtual table: the object holds its address point",
         {lui(t0, hi(DATA + 8)), addiu(t0, t0, lo(DATA + 8)), sw(t0, 0, s0), lw(t0, 0, s0), lw(t9, 0, t0), jalr(ra, t9), nop,
          jal(REG), nop, jr(zero), nop},
         {0, 0, CB, STR},
         recomp::Source::DataWord},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout l;
        l.at(T, c.main);
        l.at(REG, {jr(ra), nop});
        l.at(CB, {addiu(v0, zero, 7), jr(ra), nop});
        if (!c.data.empty()) l.at(DATA, c.data);
        l.at(STR, {0x6C6C6548u, 0x6F77206Fu, 0x00646C72u}); // "Hello world"
        const recomp::Program p = analyse(l.image());
        EXPECT_EQ((std::set<uint32_t>{T, REG, CB}), entries(p));
        EXPECT_EQ(1u, p.entries_from[size_t(c.source)]);
        EXPECT_EQ(c.source == recomp::Source::Gp ? GP : 0u, p.gp);
    }
}

TEST(RecompDiscovery, DataIsNotTranslated)
{
    // main builds the addresses of a zero-filled buffer, a table of small numbers, a table of
    // addresses and a number that falls in the image's physical range in another segment, and
    // passes them on; none of them is code.
    constexpr uint32_t REG = T + 0x80, BUF = T + 0x100, NUMS = T + 0x140, PTRS = T + 0x160;
    Layout l;
    l.at(T, {lui(a0, hi(BUF)), jal(REG), addiu(a0, a0, lo(BUF)), lui(a0, hi(NUMS)), jal(REG), addiu(a0, a0, lo(NUMS)),
             lui(a0, hi(PTRS)), jal(REG), addiu(a0, a0, lo(PTRS)), lui(a0, 1), jal(REG), addiu(a0, a0, 0x200), jr(zero),
             nop});
    l.at(REG, {jr(ra), nop});
    l.at(NUMS, {1, 2, 3, 0x00010002u, 0x00030004u, 0xFFFFFFFFu});
    l.at(PTRS, {BUF, NUMS, BUF + 0x10, 0xFFFFFFFFu});
    l.at(T + 0x200, {addiu(v0, zero, 1), jr(ra), nop}); // code at the number's address in KSEG0
    for (recomp::Discovery d : {recomp::Discovery::Reachable, recomp::Discovery::WholeImage}) {
        const recomp::Program p = analyse(l.image(), d);
        EXPECT_EQ((std::set<uint32_t>{T, REG}), entries(p)) << (d == recomp::Discovery::Reachable ? "reachable" : "whole");
        EXPECT_EQ(T + 0x38, p.funcs.at(T).code_hi);
    }
}

TEST(RecompDiscovery, TheWholeImageAlsoTakesUnreferencedFunctionsAndDataWords)
{
    // main calls A; B sits in the gap after A (after its padding) and nothing names it; C lies
    // after the last code and only a data word nobody references points at it.
    constexpr uint32_t A = T + 0x20, B = T + 0x40, D = T + 0x80, C = T + 0xC0, W = T + 0x100;
    Layout l;
    l.at(T, {jal(A), nop, jal(D), nop, jr(zero), nop});
    l.at(A, {jr(ra), addiu(v0, zero, 1)});
    l.at(B, {addiu(sp, sp, -8), sw(ra, 0, sp), jal(A), nop, lw(ra, 0, sp), jr(ra), addiu(sp, sp, 8)});
    l.at(D, {jr(ra), addiu(v0, zero, 2)});
    l.at(C, {addiu(v0, a0, 3), jr(ra), nop});
    l.at(W, {0xFFFFFFFFu, C, 0xFFFFFFFFu});
    const recomp::Program reach = analyse(l.image(), recomp::Discovery::Reachable);
    EXPECT_EQ((std::set<uint32_t>{T, A, D}), entries(reach));
    const recomp::Program whole = analyse(l.image(), recomp::Discovery::WholeImage);
    EXPECT_EQ((std::set<uint32_t>{T, A, B, D, C}), entries(whole));
    EXPECT_EQ(2u, whole.entries_from[size_t(recomp::Source::WholeImage)]);
}

TEST(RecompDiscovery, SeedsAreEntriesAndBlockSeedsBlocksOfTheFunctionHoldingTheJump)
{
    // main calls N; N jumps through t9 to a place computed at run time. H (inside main's extent)
    // and K are code nothing names. The block seed at N + 0x10 from N's jump stays a block of N;
    // the one at H from the same jump lies in another function, so it is an entry; the plain seed
    // K is an entry.
    constexpr uint32_t H = T + 0x10, N = T + 0x20, K = T + 0x40;
    Layout l;
    l.at(T, {jal(N), nop, jr(zero), nop});
    l.at(H, {addiu(v0, zero, 6), jr(ra), nop});
    l.at(N, {addu(t9, a0, a1), jr(t9), nop, nop, addiu(v0, zero, 5), jr(ra), nop});
    l.at(K, {addiu(v0, zero, 7), jr(ra), nop});
    const recomp::Program none = analyse(l.image());
    EXPECT_EQ((std::set<uint32_t>{T, N}), entries(none));
    EXPECT_EQ((std::set<uint32_t>{N}), none.funcs.at(N).blocks);
    const recomp::Program p = analyse(l.image(), recomp::Discovery::Reachable, {K}, {{N + 0x10, N + 4}, {H, N + 4}});
    EXPECT_EQ((std::set<uint32_t>{T, H, N, K}), entries(p));
    EXPECT_EQ((std::set<uint32_t>{N, N + 0x10}), p.funcs.at(N).blocks);
    EXPECT_EQ(1u, p.seed_blocks);
    EXPECT_EQ(2u, p.entries_from[size_t(recomp::Source::Seed)]);
    bool resume = false;
    for (const recomp::Row &r : p.rows) resume |= r.addr == N + 0x10 && r.resume && r.func == N;
    EXPECT_TRUE(resume);
}

TEST(RecompDiscovery, MoreDispatchRowsThanSixteenBitsCount)
{
    // One function of 70,000 conditional branches, each starting a block at the next pair.
    constexpr uint32_t kBlocks = 70000;
    Layout l;
    for (uint32_t i = 0; i < kBlocks; i++) l.at(T + 8 * i, {beq(a0, zero, T + 8 * i, T + 8 * i + 8), nop});
    l.at(T + 8 * kBlocks, {jr(ra), nop});
    const recomp::Program p = analyse(l.image());
    EXPECT_EQ(kBlocks + 1, p.rows.size());
}
