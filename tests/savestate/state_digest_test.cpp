// State digests, each checked against zlib's CRC-32 over the byte runs its definition lists, built
// here from the devices' own section bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "app/savestate/state_digest.h"
#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/coherence.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "tests/savestate/ss_machine.h"
#include "tests/support/own_process.h"

using namespace sstest;

namespace {

// Bytes gathered in the order a digest lists them.
struct Runs {
    std::vector<uint8_t> b;
    // Appends memory as it lies, in host byte order, whereas u32 and u64 fix the order themselves.
    void bytes(const void *p, size_t n) { b.insert(b.end(), (const uint8_t *)p, (const uint8_t *)p + n); }
    // Low byte first on any host: 0x01020304 is appended as 04 03 02 01.
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    // The low half goes first, so the eight bytes are little-endian as a whole.
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    uint32_t crc() const { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }
};

uint32_t zcrc(const std::vector<uint8_t> &v) { return uint32_t(crc32(0, v.data(), uInt(v.size()))); }

// Returns the device's snapshot at exactly the size it reports, with no spare byte as device() in
// ss_machine.cpp has.
template <typename Bytes, typename Write>
std::vector<uint8_t> section(Bytes bytes, Write write)
{
    std::vector<uint8_t> v(bytes());
    write(v.data());
    return v;
}

class DigestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot_full_machine(&cpu);
        fill_machine(&cpu, 77);
        // fill_machine leaves pc and cop0 alone, so they get distinct values here; a digest that
        // took two of them in the wrong order would then not match. Entries 12, 13 and 14 are the
        // status, cause and exception-address registers.
        cpu.pc = 0x80011234u;
        cpu.cop0[12] = 0x40000401u;
        cpu.cop0[13] = 0x00000400u;
        cpu.cop0[14] = 0x80015678u;
        i_mask = 0x0D;
        psx_cycle_count += 4242;
    }
    CPUState cpu{};
};

} // namespace

// Each part is rebuilt from live state and compared, then the combined digests are rebuilt from
// the parts. The order of the appends is part of each definition, since a CRC changes when its
// input is reordered.
TEST_F(DigestTest, CorePartsCoverTheirDefinedState)
{
    CoreDigestParts p;
    netplay_core_digest_parts(&cpu, &p);

    Runs c;
    for (uint32_t v : cpu.gpr) c.u32(v);
    for (uint32_t v : {cpu.pc, cpu.hi, cpu.lo, cpu.cop0[12], cpu.cop0[13], cpu.cop0[14]}) c.u32(v);
    for (uint32_t v : cpu.gte_data) c.u32(v);
    for (uint32_t v : cpu.gte_ctrl) c.u32(v);
    EXPECT_EQ(p.cpu, c.crc());

    Runs k;
    // The clock enters as counter plus pending batch, so the way cycles are split between the two
    // does not affect the digest.
    k.u64(psx_cycle_count + g_psx_cyc_batch);
    k.u32(i_stat);
    k.u32(i_mask);
    k.u32(interrupts_get_cycles_since_vblank());
    k.bytes(g_psx_icache_tv, 4096);
    EXPECT_EQ(p.clk, k.crc());

    uint16_t value[3], target[3];
    uint32_t mode[3], latch[3], frac[3];
    timers_get_snapshot(value, mode, target, latch, frac);
    Runs t;
    // Fields are grouped by kind here, not by timer as in record_machine, and the 16-bit ones stay
    // two bytes wide: 6 + 12 + 6 + 12 + 12 = 48 bytes.
    for (int i = 0; i < 3; ++i) t.bytes(&value[i], 2);
    for (int i = 0; i < 3; ++i) t.u32(mode[i]);
    for (int i = 0; i < 3; ++i) t.bytes(&target[i], 2);
    for (int i = 0; i < 3; ++i) t.u32(latch[i]);
    for (int i = 0; i < 3; ++i) t.u32(frac[i]);
    ASSERT_EQ(t.b.size(), 48u);
    EXPECT_EQ(p.tim, t.crc());

    EXPECT_EQ(p.ram, uint32_t(crc32(0, memory_get_ram_ptr(), memory_get_ram_bytes())));
    Runs d;
    for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); ++i) d.u32(dirty_ram_get_bitmap_word(i));
    EXPECT_EQ(p.dirty, d.crc());
    EXPECT_EQ(p.mod, 0u) << "no title netplay profile supplies a digest";

    Runs all;
    // The core digest is a CRC over the five part digests as words, not over the underlying bytes.
    // p.mod is not in the list.
    for (uint32_t v : {p.cpu, p.clk, p.tim, p.ram, p.dirty}) all.u32(v);
    EXPECT_EQ(p.core, all.crc());
    EXPECT_EQ(netplay_core_digest(&cpu), p.core);
    Runs master;
    // The master digest adds the CD-ROM digest to the core one in the same way; a null context
    // gives 0 instead.
    master.u32(p.core);
    master.u32(netplay_cdrom_digest());
    EXPECT_EQ(netplay_master_digest(&cpu), master.crc());
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
}

TEST_F(DigestTest, ContextsThatDifferOnlyInPcAgreeOnceItIsCleared)
{
    // Working on copies keeps the fixture's context as it is. Only pc differs between them, so the
    // first mismatch can come from nothing else.
    CPUState a = cpu, b = cpu;
    b.pc += 4;
    CoreDigestParts pa, pb;
    netplay_core_digest_parts(&a, &pa);
    netplay_core_digest_parts(&b, &pb);
    EXPECT_NE(pa.cpu, pb.cpu);
    a.pc = b.pc = 0;
    netplay_core_digest_parts(&a, &pa);
    netplay_core_digest_parts(&b, &pb);
    EXPECT_EQ(pa.cpu, pb.cpu);
    EXPECT_EQ(pa.core, pb.core);

    // Starting from nonzero fields shows that a null context makes the call overwrite them with 0,
    // not leave them alone.
    CoreDigestParts none{1, 2, 3, 4, 5, 6, 7};
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.core, 0u);
    EXPECT_EQ(none.cpu, 0u);
}

TEST_F(DigestTest, ThePictureDigestLeavesOutTheGpuChunksLastTwelveBytes)
{
    std::vector<uint8_t> gpu = section(gpu_snapshot_bytes, [](uint8_t *b) { gpu_snapshot_write(b); });
    ASSERT_GT(gpu.size(), 12u);
    // The twelve bytes are zeroed, not cut off, so they still count towards the length the CRC
    // covers.
    std::memset(gpu.data() + gpu.size() - 12, 0, 12);
    Runs av;
    av.bytes(gpu.data(), gpu.size());
    av.bytes(gpu_get_vram(), gpu_get_vram_bytes());
    EXPECT_EQ(netplay_av_digest(), av.crc());
    const uint32_t before = netplay_av_digest();
    // A CRC-32 detects every single-bit change, so flipping one pixel bit must move the digest.
    gpu_get_vram()[12345] ^= 1;
    EXPECT_NE(netplay_av_digest(), before);
}

TEST_F(DigestTest, DeviceDigestsAreTheirSections)
{
    EXPECT_EQ(netplay_cdrom_digest(), zcrc(section(cdrom_snapshot_bytes, cdrom_snapshot_write)));
    EXPECT_EQ(netplay_dma_digest(), zcrc(section(dma_snapshot_bytes, dma_snapshot_write)));
    EXPECT_EQ(netplay_mdec_digest(), zcrc(section(mdec_snapshot_bytes, mdec_snapshot_write)));
    EXPECT_EQ(netplay_spu_regs_digest(), zcrc(section(spu_snapshot_bytes, spu_snapshot_write)));
    EXPECT_EQ(netplay_spad_digest(), uint32_t(crc32(0, memory_get_scratchpad_ptr(), 1024)));

    // The register digest goes in as one word, followed by the raw SPU RAM. This form holds only
    // while registers-only mode is off.
    Runs spu;
    spu.u32(netplay_spu_regs_digest());
    spu.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
    EXPECT_EQ(netplay_spu_digest(), spu.crc());
    Runs aux;
    aux.u32(netplay_spu_digest());
    aux.u32(netplay_mdec_digest());
    EXPECT_EQ(netplay_aux_digest(), aux.crc());

    // The serial port up to the end of its transfer part.
    const std::vector<uint8_t> sio = section(sio_snapshot_bytes, sio_snapshot_write);
    uint32_t ends[5];
    // The ends are running totals, so ends[4] must equal the section size. The digest covers bytes
    // 0 up to ends[3], which leaves the fifth part out.
    sio_snapshot_section_ends(ends);
    ASSERT_EQ(ends[4], sio.size());
    EXPECT_EQ(netplay_sio_digest(), uint32_t(crc32(0, sio.data(), ends[3])));
    Runs ext;
    // The extended baseline is again a CRC of digests, in this order. The SPU and MDEC enter
    // through the aux digest, not as words of their own.
    for (uint32_t v : {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                       netplay_sio_digest()})
        ext.u32(v);
    EXPECT_EQ(netplay_baseline_ext_digest(), ext.crc());
}

// Ends are exclusive and cumulative: 10, 38, 475, 533 and 565 cut the buffer into parts of 10, 28,
// 437, 58 and 32 bytes.
TEST(DigestSio, PartsSplitAtTheReportedEndsOrAreAllZero)
{
    std::vector<uint8_t> bytes(565);
    // 13 is odd, so the byte pattern repeats only after 256 bytes, and a range cut a few bytes off
    // would hold different data.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
    const uint32_t ends[5] = {10, 38, 475, 533, 565};
    SioDigestParts p;
    state_digest_sio_parts_of(bytes.data(), 565, ends, &p);
    auto range = [&](uint32_t a, uint32_t b) { return uint32_t(crc32(0, bytes.data() + a, b - a)); };
    EXPECT_EQ(p.sioR, range(0, 10));
    EXPECT_EQ(p.sioP, range(10, 38));
    EXPECT_EQ(p.sioM, range(38, 475));
    EXPECT_EQ(p.sioT, range(475, 533));
    EXPECT_EQ(p.sio_rest, range(533, 565));

    const uint32_t short_total[5] = {10, 38, 475, 533, 560}; // does not add up to the length
    // The last end still matches the length, so only the step back from 38 to 30 can cause the
    // rejection.
    const uint32_t descending[5] = {10, 38, 30, 533, 565};
    // On the first pass p still holds the digests of the valid split, so the zeros must have been
    // written by the call.
    for (const uint32_t *bad : {short_total, descending}) {
        state_digest_sio_parts_of(bytes.data(), 565, bad, &p);
        EXPECT_EQ(p.sioR | p.sioP | p.sioM | p.sioT | p.sio_rest, 0u);
    }
    state_digest_sio_parts_of(bytes.data(), 0, ends, &p);
    EXPECT_EQ(p.sioR | p.sio_rest, 0u);
}

namespace {

// Whether the SPU and aux digests move when only SPU RAM changes, under a registers-only setting.
void expect_spu_ram_counts(const char *setting, bool counts)
{
    // The variable is set before the digest calls below, so they see it whether it is read once or
    // on each call.
    setenv("PSX_RB_SPU_DIG_REGS_ONLY", setting, 1);
    CPUState cpu{};
    boot_full_machine(&cpu);
    const uint32_t regs = netplay_spu_regs_digest(), spu = netplay_spu_digest(), aux = netplay_aux_digest();
    // XOR with 0xFF changes the byte whatever it held. The register digest must stay put in both
    // modes; only the other two may follow the RAM.
    spu_get_ram_ptr()[0x1000] ^= 0xFF;
    EXPECT_EQ(netplay_spu_regs_digest(), regs);
    EXPECT_EQ(netplay_spu_digest() != spu, counts) << setting;
    EXPECT_EQ(netplay_aux_digest() != aux, counts) << setting;
}

} // namespace

TEST(DigestSpu, RegistersOnlyModeLeavesSpuRamOut)
{
    VTEST_IN_OWN_PROCESS();
    // Capturing starts before the helper runs because the notice is expected from the work done
    // inside it.
    testing::internal::CaptureStderr();
    expect_spu_ram_counts("1", false);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vandoriel: rb SPU digest REGS-ONLY"), std::string::npos);
}

TEST(DigestSpu, OnlyExactlyOneSwitchesRegistersOnlyModeOn)
{
    VTEST_IN_OWN_PROCESS();
    // "10" begins with 1 and is a nonzero number, so a prefix match or a numeric test would
    // wrongly switch the mode on.
    expect_spu_ram_counts("10", true);
}
