// Misaligned word and halfword loads and stores in RAM, the scratchpad and the I/O window, through
// bases a translation can see and bases it cannot, in delay slots and after the base changed, as
// the exception handler of a guest program sees them (tests/interp/guest/address_errors.S),
// translated and interpreted.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/mips_decode.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

class AddressErrorProgram : public vtest::TwoWayProgramTest {
protected:
    AddressErrorProgram() : TwoWayProgramTest("interp", "address_errors") {}
};

constexpr uint32_t kMark = 0xA5A5A5A5u; // a faulting load's destination before it

// The three regions and the two words the program puts in each.
struct Region {
    const char *name;
    uint32_t base;
    uint32_t word0, word1;
};
std::vector<Region> regions()
{
    return {{"RAM", vtest::guest_result(1), 0x11223344u, 0x89ABCDEFu},
            {"scratchpad", 0x1F800100u, 0x99AABBCCu, 0xDDEEFF00u},
            {"I/O", 0x1F801030u, 0x13579BDFu, 0xECA86420u}};
}

// One exception the handler is to see, in the program's order: the access's address, load or
// store, how far before the handler's return address EPC lies, and whether it was in a delay slot.
struct Fault {
    std::string what;
    uint32_t address;
    bool store;
    uint32_t epc_back = 4;
    bool slot = false;
};
std::vector<Fault> faults()
{
    struct Access {
        const char *insn;
        uint32_t offset;
        bool store;
    };
    const Access accesses[] = {{"lw", 1, false}, {"lw", 2, false}, {"lw", 3, false}, {"lh", 1, false},
                               {"lh", 3, false}, {"lhu", 1, false}, {"lhu", 3, false}, {"sw", 1, true},
                               {"sw", 2, true},  {"sw", 3, true},   {"sh", 1, true},   {"sh", 3, true}};
    std::vector<Fault> out;
    for (const Region &r : regions())
        for (const char *base : {"built in place", "loaded"})
            for (const Access &a : accesses)
                out.push_back({std::string(r.name) + " " + base + ": " + a.insn + " +" + std::to_string(a.offset),
                               r.base + a.offset, a.store});
    const uint32_t ram = regions()[0].base;
    out.push_back({"lw in a taken branch's delay slot", ram + 2, false, 12, true});
    out.push_back({"sw in the delay slot of a branch not taken", ram + 1, true, 12, true});
    out.push_back({"sh in a call's delay slot", ram + 3, true, 8, true});
    out.push_back({"lw after a load into the base", ram + 1, false});
    out.push_back({"lw after a loaded word was added to the base", ram + 2, false});
    out.push_back({"sw after 3 was added to the base", ram + 3, true});
    return out;
}

TEST_P(AddressErrorProgram, EachMisalignedAccessRaisesItsAddressError)
{
    const std::vector<Fault> want = faults();
    ASSERT_EQ(vtest::guest_result(0), uint32_t(want.size())) << "exceptions taken";
    for (uint32_t i = 0; i < want.size(); i++) {
        const Fault &f = want[i];
        const uint32_t cause = vtest::guest_result(256 + 4 * i), epc = vtest::guest_result(257 + 4 * i);
        const uint32_t bad = vtest::guest_result(258 + 4 * i), resume = vtest::guest_result(259 + 4 * i);
        const uint32_t code = f.store ? MIPS_EXC_ADES : MIPS_EXC_ADEL;
        EXPECT_EQ(cause & 0x8000007Cu, (code << 2) | (f.slot ? 0x80000000u : 0u)) << f.what;
        EXPECT_EQ(bad, f.address) << f.what;
        EXPECT_EQ(epc, resume - f.epc_back) << f.what;
    }
}

TEST_P(AddressErrorProgram, NothingIsLoadedOrStored)
{
    uint32_t at = 8;
    for (const Region &r : regions()) {
        for (const char *base : {"built in place", "loaded"}) {
            for (int load = 0; load < 7; load++)
                EXPECT_EQ(vtest::guest_result(at + load), kMark) << r.name << " " << base << ": faulting load " << load;
            at += 10;
        }
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(vtest::guest_result(at + i), kMark) << "delay-slot and changed-base load " << i;
    const std::vector<Region> rs = regions();
    for (uint32_t i = 0; i < rs.size(); i++) {
        EXPECT_EQ(vtest::guest_result(2 + 2 * i), rs[i].word0) << rs[i].name;
        EXPECT_EQ(vtest::guest_result(3 + 2 * i), rs[i].word1) << rs[i].name;
    }
}

// Little-endian: LW +4 is the second word, LH +6 its upper half sign-extended, LHU +2 the first
// word's upper half.
TEST_P(AddressErrorProgram, AlignedLoadsBesideThemRead)
{
    uint32_t at = 8 + 7;
    for (const Region &r : regions()) {
        for (const char *base : {"built in place", "loaded"}) {
            EXPECT_EQ(vtest::guest_result(at), r.word1) << r.name << " " << base << ": lw +4";
            EXPECT_EQ(vtest::guest_result(at + 1), uint32_t(int32_t(int16_t(r.word1 >> 16)))) << r.name << " " << base << ": lh +6";
            EXPECT_EQ(vtest::guest_result(at + 2), r.word0 >> 16) << r.name << " " << base << ": lhu +2";
            at += 10;
        }
    }
}

VTEST_TWO_WAY_RUNS(AddressErrorProgram);

} // namespace
