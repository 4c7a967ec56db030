// The machine state image: its byte format, the writer's sections and compression, the header
// check's reasons, the loader's refusals (every length checked before anything is inflated, the
// machine untouched) and what it accepts, the VRAM mirror, the one-shot capture, and whole-file
// replacement of image files.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/savestate/boot_state.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "devices/timers.h"
#include "devices/video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram_dirty.h"
#include "tests/savestate/ss_machine.h"

namespace fs = std::filesystem;
using namespace sstest;

namespace {

// Every image the tests save is tagged with these two values, and load() passes the same pair
// back, so an image is refused over its identity only when a test alters a header word or expects
// other values.
constexpr uint32_t kBios = 0x0000BEEFu;
constexpr uint32_t kEntry = 0x80010000u;

// Only cpu belongs to the fixture. RAM, VRAM, the clock, the interrupt registers and the devices
// are globals reached through free functions, so SetUp boots the whole machine again before each
// test to replace what the one before it left there.
class BootStateTest : public ::testing::Test {
protected:
    void SetUp() override { boot_full_machine(&cpu); }

    // The writer allocates the buffer and hands it over, so the bytes are copied out and the
    // original released with free, not delete. The check is an EXPECT because the fatal ASSERT
    // macros cannot be used in a function that returns a value.
    std::vector<uint8_t> save(bool raw)
    {
        uint8_t *data = nullptr;
        size_t len = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &len)
                           : boot_state_save_buffer(&cpu, kBios, kEntry, &data, &len);
        EXPECT_EQ(ok, 1);
        std::vector<uint8_t> out(data, data + len);
        std::free(data);
        return out;
    }
    Image saved_image(bool raw)
    {
        Image img;
        EXPECT_TRUE(parse_image(save(raw), &img));
        return img;
    }
    // Returns the loader's status code, compared with BOOT_STATE_LOAD_OK or
    // BOOT_STATE_LOAD_REJECTED. The file entry point boot_state_load is different: it returns
    // plain 1 or 0.
    int load(const std::vector<uint8_t> &bytes)
    {
        return boot_state_load_buffer_status(bytes.data(), bytes.size(), kBios, kEntry, &cpu);
    }

    CPUState cpu{};
};

// Reads in the host's byte order. memcpy permits odd offsets, such as a counter mode at byte 10,
// where a cast pointer would be misaligned. There is no bounds check: off + 4 must not pass the
// end of b.
uint32_t word_at(const std::vector<uint8_t> &b, size_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

} // namespace

// Fixes the nine header words (36 bytes) and the section order. A change to any of these values is
// a format change, and the header check test and the bad-image table rely on the same numbers.
TEST_F(BootStateTest, HeaderCarriesTheBuildIdentityAndSectionsComeInTheirOrder)
{
    const Image img = saved_image(true);
    EXPECT_EQ(img.header[0], 0x50535842u); // "BXSP"
    EXPECT_EQ(img.header[1], 9u);
    EXPECT_EQ(img.header[2], kBios);
    EXPECT_EQ(img.header[3], kEntry);
    EXPECT_EQ(img.header[4], 0x0BEA7895u);
    EXPECT_EQ(img.header[5], 0x0002001Eu);
    // 131102 in decimal, which is how the header check prints this word in its abi_tag reason.
    EXPECT_EQ(img.header[6], 18u);
    // Word 7 is the section count, set again by each test that adds or removes sections. It must
    // agree with the 20 ids listed below.
    EXPECT_EQ(img.header[7], 20u);
    // No mod memory and 2 MiB of RAM: the layout cookie is the execution identity alone.
    EXPECT_EQ(img.header[8], 0xA4579985u);

    // The order is not numeric: 22 follows the root counters in 5, and 20, the CPU timing extras,
    // comes last. Id 19, the guest cycle scale, is not written for this machine, so tests that
    // need it append their own.
    const std::vector<uint32_t> order = {1, 2, 3, 4, 5, 22, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
    ASSERT_EQ(img.sections.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(img.sections[i].id, order[i]) << "section " << i;
        EXPECT_EQ(img.sections[i].flags, 0u) << "a raw image stores every section";
    }
    // Section 1 is 128 bytes of general registers, 12 for pc, hi and lo, 128 for cop0, then 256
    // more starting with the GTE data registers: 524 in all. Section 8 is VRAM, 1024 x 512 pixels
    // of 2 bytes.
    const std::vector<std::pair<uint32_t, size_t>> sizes = {
        {1, 524}, {2, 2u << 20}, {3, 1024}, {4, 12}, {5, 48}, {22, 4}, {6, 8}, {8, 1u << 20}, {16, 4096}, {18, 4}, {20, 48}};
    Image copy = img;
    for (auto [id, size] : sizes) EXPECT_EQ(find_section(copy, id)->payload.size(), size) << "id " << id;
}

TEST_F(BootStateTest, CompressesSectionsOf256BytesOrMoreUnlessRaw)
{
    fill_machine(&cpu, 7);
    // Both saves come from the same unchanged machine, so section i of one image is the
    // counterpart of section i of the other, and the raw one supplies the expected plain bytes.
    Image raw = saved_image(true);
    Image packed = saved_image(false);
    ASSERT_EQ(raw.sections.size(), packed.sections.size());
    int stored_short = 0, compressed = 0;
    for (size_t i = 0; i < raw.sections.size(); ++i) {
        const Section &s = packed.sections[i];
        const size_t plain = raw.sections[i].payload.size();
        // The rule goes by plain length, not by whether compression gains anything: 256 bytes are
        // compressed, 255 are stored.
        EXPECT_EQ(s.flags, plain >= 256 ? 1u : 0u) << "id " << s.id << " of " << plain << " bytes";
        EXPECT_EQ(plain_payload(s), raw.sections[i].payload) << "id " << s.id;
        if (s.flags == 1) {
            ++compressed;
            EXPECT_EQ(word_at(s.payload, 0), plain) << "a compressed payload starts with its plain length";
        } else if (plain >= 200) {
            ++stored_short; // the DMA controller's 253 bytes stay stored
        }
    }
    // A lower bound, so a new large section does not break the test. The exact count on the next
    // line shows that one section lies between 200 and 255 bytes, just under the threshold.
    EXPECT_GE(compressed, 10);
    EXPECT_EQ(stored_short, 1);
}

TEST_F(BootStateTest, TheLeadingZeroCountRegisterIsDerivedFromItsSource)
{
    // LZCR counts the leading bits equal to LZCS's sign bit; 0 and all ones count 32.
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {{0u, 32u},          {0xFFFFFFFFu, 32u},
                                                               {1u, 31u},          {0x80000000u, 1u},
                                                               {0x0000FFFFu, 16u}, {0xFFFF0000u, 16u},
                                                               {0x40000000u, 1u},  {0xBFFFFFFFu, 1u}};
    for (auto [lzcs, lzcr] : cases) {
        EXPECT_EQ(boot_state_lzcr_of(lzcs), lzcr) << std::hex << lzcs;
        cpu.gte_data[30] = lzcs;
        // A stale value is planted in register 31. The writer must compute the count from register
        // 30 and not copy this field, or 0x12345 would turn up in the image.
        cpu.gte_data[31] = 0x12345;
        Image img = saved_image(true);
        // gpr, pc, hi, lo, cop0, then GTE data: register 31 at 128 + 12 + 128 + 124.
        EXPECT_EQ(word_at(find_section(img, 1)->payload, 392), lzcr) << std::hex << lzcs;
    }
}

// Fills the machine with one pattern, saves, overwrites it with another and loads. The records
// taken before and after must agree, so a part that the image leaves out shows up as a difference.
TEST_F(BootStateTest, ALoadRestoresEveryPartOfTheMachine)
{
    fill_machine(&cpu, 1);
    i_mask = 0x0D;
    gpu_write_gp0(0x02123456u); // a fill through the GPU
    // The fill's corner, y in the high half and x in the low: row 16, column 32. The next word is
    // its size, 8 rows by 16 columns.
    gpu_write_gp0(0x00100020u);
    gpu_write_gp0(0x00080010u);
    psx_cycle_count += 12345;
    // This is an absolute cycle number, while the image holds it as a distance from the clock. It
    // is set 100 ahead here so that the last check can tell whether it was rebuilt on the restored
    // clock.
    cpu.gte_ready_cycle = psx_cycle_count + 100;
    const std::vector<uint8_t> image = save(false);
    const MachineRecord before = record_machine(cpu);

    fill_machine(&cpu, 2);
    i_mask = 0x01;
    psx_cycle_count += 999;
    cpu.gte_ready_cycle = 0;
    gpu_write_gp1(0x08000001u);
    // Guards the test itself: if the second pattern left the record equal to the first, the
    // comparison after the load would pass even when nothing was restored.
    ASSERT_NE(record_diff(record_machine(cpu), before), "");

    ASSERT_EQ(load(image), BOOT_STATE_LOAD_OK);
    EXPECT_EQ(record_diff(record_machine(cpu), before), "");
    EXPECT_EQ(g_psx_cpu_timing_restored, 1);
    EXPECT_EQ(cpu.gte_ready_cycle, psx_cycle_count + 100);
}

// Each case overwrites one header word of a good image and expects exactly one reason. Versions 6
// and 10 sit just outside the accepted 7 to 9. Hashes, BIOS and entry print in hex, version and
// ABI in decimal.
TEST_F(BootStateTest, TheHeaderCheckNamesEveryReason)
{
    const std::vector<uint8_t> good = save(true);
    // field is the index of a header word, so its byte offset is 4 * field. For example, the
    // layout cookie is field 8, at byte 32.
    struct Case {
        const char *what;
        int field;
        uint32_t value;
        const char *reasons;
    } cases[] = {
        {"version 6", 1, 6, "version=6(want 7..9)"},
        {"version 10", 1, 10, "version=10(want 7..9)"},
        {"another BIOS", 2, 0x12345678u, "bios=12345678(want 0000BEEF)"},
        {"another title", 3, 0x80020000u, "entry=80020000(want 80010000)"},
        {"another build's translations", 4, 0x0BEA7896u, "codegen_hash=0BEA7896(want 0BEA7895)"},
        {"another ABI", 5, 0x0002001Fu, "abi_tag=131103(want 131102)"},
        {"another code generator", 6, 17, "codegen_ver=17(want 18)"},
        {"8 MB RAM image", 8, 0xA4579985u ^ 0x384D4252u, "main_ram=8MiB(want 2MiB)"},
        {"foreign layout", 8, 0x11111111u, "enhancement_memory_layout_or_execution_profile"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, so faults do not pile up and the reason string stays a
        // single entry.
        std::vector<uint8_t> bad = good;
        std::memcpy(bad.data() + 4 * c.field, &c.value, 4);
        char reasons[256];
        EXPECT_EQ(boot_state_check_buffer(bad.data(), bad.size(), kBios, kEntry, reasons, sizeof reasons), 0)
            << c.what;
        EXPECT_STREQ(reasons, c.reasons) << c.what;
    }

    // Two reasons, in order and comma-joined; the expected magic prints as 50535842.
    std::vector<uint8_t> two = good;
    // Clears only the magic. The BIOS mismatch comes from the argument instead: the image still
    // carries 0000BEEF and the call asks for 0x11.
    std::memset(two.data(), 0, 4);
    char reasons[256];
    EXPECT_EQ(boot_state_check_buffer(two.data(), two.size(), 0x11u, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "magic=00000000(want 50535842),bios=0000BEEF(want 00000011)");
    // A layout mismatch ends the check: nothing after it is reported.
    std::memset(two.data() + 32, 0, 4);
    // The BIOS still differs but is no longer listed, which shows that the layout cookie is tested
    // after the magic and before the BIOS.
    EXPECT_EQ(boot_state_check_buffer(two.data(), two.size(), 0x11u, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "magic=00000000(want 50535842),enhancement_memory_layout_or_execution_profile");
    // A short buffer cuts the list.
    char tiny[12];
    // Twelve bytes hold eleven characters and the terminator, so the text stops inside the hex
    // digits. The result is cut but still a valid string.
    EXPECT_EQ(boot_state_check_buffer(two.data(), two.size(), 0x11u, kEntry, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "magic=00000");

    // One byte less than the 36-byte header.
    EXPECT_EQ(boot_state_check_buffer(good.data(), 35, kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing_or_truncated");
    // The buffer is far smaller than the size claimed here, so the verdict has to come from the
    // size alone. The limit is 64 MiB, and this is one byte more.
    EXPECT_EQ(boot_state_check_buffer(good.data(), 64ull * 1024 * 1024 + 1, kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "too_large");
    EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), kBios, kEntry, reasons, sizeof reasons), 1);
    EXPECT_STREQ(reasons, "");
    // A caller that wants only the verdict may pass a null reason buffer with size 0.
    EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), kBios, kEntry, nullptr, 0), 1);
}

TEST_F(BootStateTest, AnImageOfTheOtherRamSizeNamesBothSizes)
{
    // Saved before the switch to 8 MiB, so its cookie is the plain execution identity. memory_init
    // then has to run after the setting, and the ASSERT confirms that the larger RAM is in effect.
    const std::vector<uint8_t> small = save(true);
    psx_mod_set_main_ram_8mb(1);
    memory_init("test_bios.bin");
    ASSERT_TRUE(psx_ram_8mb_active());
    char reasons[256];
    EXPECT_EQ(boot_state_check_buffer(small.data(), small.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "main_ram=2MiB(want 8MiB)");
    // And the 8 MB machine's own images carry the mark.
    EXPECT_EQ(saved_image(true).header[8], 0xA4579985u ^ 0x384D4252u);
}

namespace {

// A bad image made from a good one, and the part of the loader's message that names the fault.
struct BadImage {
    const char *what;
    void (*mutate)(Image &img, std::vector<uint8_t> &bytes);
    const char *message;
};

// 0xA5 cannot begin a zlib stream, because its low four bits are not the deflate method number 8.
// Inflating this filler therefore fails, which lets a case show that the loader refused it earlier
// for another reason.
std::vector<uint8_t> garbage(size_t n) { return std::vector<uint8_t>(n, 0xA5); }

// The section count is brought into line first. With an old count the loader could refuse the
// image over the count or a truncation, and the fault under test would never be reached.
void rebuild(Image &img, std::vector<uint8_t> &bytes)
{
    img.header[7] = uint32_t(img.sections.size());
    bytes = build_image(img);
}

// Stores section id uncompressed with its plain payload changed by edit, as a damaged file could
// carry it (small sections have no checksum; zlib's guards only the compressed ones).
void patch_section(Image &img, std::vector<uint8_t> &b, uint32_t id, void (*edit)(std::vector<uint8_t> &))
{
    // A reference into img, so the assignment below replaces the section where it stands and keeps
    // the order. Because img keeps the change, several patches can be applied one after another,
    // each refreshing b in full.
    Section &s = *find_section(img, id);
    std::vector<uint8_t> plain = plain_payload(s);
    edit(plain);
    s = Section{id, 0, plain};
    rebuild(img, b);
}

// Like word_at, these writers take unaligned offsets and check no bounds: the field must lie
// wholly inside p.
void put32(std::vector<uint8_t> &p, size_t at, uint32_t v) { std::memcpy(p.data() + at, &v, 4); }
void put64(std::vector<uint8_t> &p, size_t at, uint64_t v) { std::memcpy(p.data() + at, &v, 8); }
void all_ones(std::vector<uint8_t> &p) { std::fill(p.begin(), p.end(), 0xFF); }

// message is matched as a substring, and it names the check expected to fire. Many values are the
// first one past a limit, while SmallSectionsAtTheEdgesOfTheirRangesLoad accepts the last one
// inside it. Keep both in step when a range changes.
const BadImage kBadImages[] = {
    // Out-of-range values in sections: each is refused whole before anything is applied.
    {"a CPU-timing section of 0xFF bytes (an index of 255 into 33 load-timing credits)",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 20, all_ones); },
     "(id 20, CPU timing extras) holds values out of range; nothing was restored"},
    {"a CPU-timing credit index of 33",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 20, [](std::vector<uint8_t> &p) { p[41] = 33; }); },
     "(id 20, CPU timing extras) holds values out of range"},
    {"a pending load into register 33",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 20, [](std::vector<uint8_t> &p) { p[43] = 33; }); },
     "(id 20, CPU timing extras) holds values out of range"},
    {"a GTE result 65537 cycles away",
     [](Image &img, std::vector<uint8_t> &b) {
         // The distance is the first word of section 20. 0x10001 is 65537, one past the largest
         // accepted distance of 0x10000.
         patch_section(img, b, 20, [](std::vector<uint8_t> &p) { put32(p, 0, 0x10001); });
     },
     "(id 20, CPU timing extras) holds values out of range"},
    {"a load-timing credit of 256",
     [](Image &img, std::vector<uint8_t> &b) {
         patch_section(img, b, 20, [](std::vector<uint8_t> &p) { put32(p, 44, 256); });
     },
     "(id 20, CPU timing extras) holds values out of range"},
    {"a guest clock of all ones", [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 6, all_ones); },
     "(id 6, guest clock) holds values out of range; nothing was restored"},
    {"a guest clock of 2^62",
     [](Image &img, std::vector<uint8_t> &b) {
         // The first value refused; (1 << 62) - 1 still loads. The bound leaves ample room for
         // adding distances such as the GTE's to the clock without overflowing 64 bits.
         patch_section(img, b, 6, [](std::vector<uint8_t> &p) { put64(p, 0, 1ull << 62); });
     },
     "(id 6, guest clock) holds values out of range"},
    {"an interrupt line above the eleven",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 4, [](std::vector<uint8_t> &p) { put32(p, 0, 0x800); }); },
     "(id 4, interrupt controller) holds values out of range"},
    {"an interrupt mask bit above the eleven",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 4, [](std::vector<uint8_t> &p) { put32(p, 4, 0x800); }); },
     "(id 4, interrupt controller) holds values out of range"},
    {"a whole PAL frame since VBlank",
     [](Image &img, std::vector<uint8_t> &b) {
         // The CPU runs at 33,868,800 Hz and a PAL frame takes a fiftieth of a second, which gives
         // 677,376 cycles. A count since the last VBlank must stay below that, so 677375 is the
         // largest accepted.
         patch_section(img, b, 4, [](std::vector<uint8_t> &p) { put32(p, 8, 677376); });
     },
     "(id 4, interrupt controller) holds values out of range"},
    {"a root counter mode word with bits above 12",
     [](Image &img, std::vector<uint8_t> &b) {
         // Offset 6 is the mode word before counter 1's, which another test reads at 10. These
         // words are not 4-byte aligned within the section.
         patch_section(img, b, 5, [](std::vector<uint8_t> &p) { put32(p, 6, 0xFFFFFFFFu); });
     },
     "(id 5, root counters) holds values out of range"},
    {"r0 not zero",
     [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 1, [](std::vector<uint8_t> &p) { put32(p, 0, 1); }); },
     "(id 1, CPU registers) holds values out of range"},
    {"a cycle-scale gate of 2",
     [](Image &img, std::vector<uint8_t> &b) {
         // The saved image has no section 19, so a whole one is appended. Its second word, at byte
         // 4, is the gate, here 2.
         img.sections.push_back(Section{19, 0, {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}});
         rebuild(img, b);
     },
     "(id 19, guest cycle scale) holds values out of range"},
    {"a cycle-scale fraction past 16 bits",
     [](Image &img, std::vector<uint8_t> &b) {
         // The first word is the fraction. Bytes 0, 0, 1, 0 are 0x00010000, the smallest value
         // that does not fit 16 bits.
         img.sections.push_back(Section{19, 0, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
         rebuild(img, b);
     },
     "(id 19, guest cycle scale) holds values out of range"},
    {"a GPU section of 0xFF bytes", [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 7, all_ones); },
     "(id 7, GPU state) holds values out of range"},
    {"an SPU section of 0xFF bytes", [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 9, all_ones); },
     "(id 9, SPU state) holds values out of range"},
    {"a CD-ROM section of 0xFF bytes", [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 11, all_ones); },
     "(id 11, CD-ROM controller) holds values out of range"},
    {"a DMA section of 0xFF bytes", [](Image &img, std::vector<uint8_t> &b) { patch_section(img, b, 12, all_ones); },
     "(id 12, DMA controller) holds values out of range"},
    {"a CD-audio ring fuller than the ring",
     [](Image &img, std::vector<uint8_t> &b) {
         patch_section(img, b, 21, [](std::vector<uint8_t> &p) {
             // A 4-byte frame count followed by 4 bytes for each frame. The payload is sized to
             // match its own count, so the refusal comes from the value, one frame over capacity,
             // and not from a length mismatch.
             p.assign(4 + 4 * 352801u, 0); // the ring holds 352,800 frames (8 s at 44.1 kHz)
             put32(p, 0, 352801u);
         });
     },
     "(id 21, SPU CD-audio ring) holds values out of range"},

    {"truncated in a section",
     [](Image &, std::vector<uint8_t> &b) { b.resize(b.size() / 2); }, "runs past the end of the image"},
    {"truncated in a section header",
     [](Image &img, std::vector<uint8_t> &b) {
         // b still holds the good image, which ends with the last section's payload. Cutting that
         // payload and 8 bytes more leaves the end inside the section's header.
         b.resize(b.size() - img.sections.back().payload.size() - 8);
     },
     "truncated in the header of section"},
    {"wrong magic", [](Image &, std::vector<uint8_t> &b) { b[0] ^= 0xFF; }, "magic="},
    {"another build's hash", [](Image &, std::vector<uint8_t> &b) { b[16] ^= 1; }, "codegen_hash=0BEA7894"},
    {"scratchpad of the wrong size",
     [](Image &img, std::vector<uint8_t> &b) {
         Section &s = *find_section(img, 3);
         // The good image was saved compressed and 1024 bytes is above the threshold, so the flag
         // must be cleared for the new payload to be read as stored bytes.
         s.flags = 0;
         s.payload.assign(1020, 0x11);
         rebuild(img, b);
     },
     "(id 3) of 1020 bytes does not fit its size rule"},
    {"compressed RAM stating 1 MiB (its stream is not even zlib)",
     [](Image &img, std::vector<uint8_t> &b) {
         // The size rule has to fire before inflation. The stated 1 MiB does not match the 2 MiB
         // of RAM, and as the stream is garbage, inflating first would give a different message.
         Section &s = *find_section(img, 2);
         s.flags = 1;
         s.payload = garbage(64);
         const uint32_t stated = 1u << 20;
         std::memcpy(s.payload.data(), &stated, 4);
         rebuild(img, b);
     },
     "(id 2) of 1048576 bytes does not fit its size rule"},
    {"compressed section stating more than the cap",
     [](Image &img, std::vector<uint8_t> &b) {
         Section &s = *find_section(img, 3);
         s.flags = 1;
         s.payload = garbage(16);
         // 65 MiB is 68,157,440 bytes, over the 64 MiB cap for one section. It is refused from the
         // length word, although only 16 bytes of payload are present.
         const uint32_t stated = 65u << 20;
         std::memcpy(s.payload.data(), &stated, 4);
         rebuild(img, b);
     },
     "states 68157440 bytes, outside 1..67108864"},
    {"compressed section stating nothing",
     [](Image &img, std::vector<uint8_t> &b) {
         Section &s = *find_section(img, 3);
         s.flags = 1;
         s.payload = std::vector<uint8_t>(8, 0);
         rebuild(img, b);
     },
     "states 0 bytes"},
    {"compressed payload shorter than its length word",
     [](Image &img, std::vector<uint8_t> &b) {
         Section &s = *find_section(img, 3);
         s.flags = 1;
         s.payload = {1, 0};
         rebuild(img, b);
     },
     "shorter than its length word"},
    {"compressed stream shorter than it says",
     [](Image &img, std::vector<uint8_t> &b) {
         // The stream is valid but yields 512 bytes. The length word is raised to 1024, the
         // scratchpad's proper size, so the size rule passes and only the inflation can expose the
         // mismatch.
         Section s = compressed_section(3, std::vector<uint8_t>(512, 7));
         const uint32_t stated = 1024;
         std::memcpy(s.payload.data(), &stated, 4);
         *find_section(img, 3) = s;
         rebuild(img, b);
     },
     "does not inflate to its stated 1024 bytes"},
    {"repeated RAM sections inflating past the cap",
     [](Image &img, std::vector<uint8_t> &b) {
         // Each copy is valid alone and tiny once compressed, so neither the size rule nor the
         // file limit stops it. Together 33 copies of 2 MiB make 66 MiB, which only a running
         // total over all sections catches.
         const Section ram = compressed_section(2, std::vector<uint8_t>(2u << 20, 0));
         for (int i = 0; i < 33; ++i) img.sections.push_back(ram);
         rebuild(img, b);
     },
     "inflate to more than 67108864 bytes in all"},
    {"invalid flags",
     [](Image &img, std::vector<uint8_t> &b) {
         // Only 0, stored, and 1, compressed, are defined.
         find_section(img, 6)->flags = 2;
         rebuild(img, b);
     },
     "invalid flags 2"},
    {"no MDEC section",
     [](Image &img, std::vector<uint8_t> &b) {
         std::erase_if(img.sections, [](const Section &s) { return s.id == 15; });
         rebuild(img, b);
     },
     "section id 15 is missing"},
    {"version 9 without the game-started mark",
     [](Image &img, std::vector<uint8_t> &b) {
         // The mark is required from version 9 on. The same removal with the header set to version
         // 8 loads, as LoadsWhatTheFormatAllows shows.
         std::erase_if(img.sections, [](const Section &s) { return s.id == 18; });
         rebuild(img, b);
     },
     "game-started section is missing"},
    {"two game-started marks",
     [](Image &img, std::vector<uint8_t> &b) {
         // Repeats are allowed for sections such as the scratchpad, where the later one wins, but
         // not for this mark. Pushing a copy of the vector's own element is allowed: push_back
         // handles it even when it reallocates.
         img.sections.push_back(*find_section(img, 18));
         rebuild(img, b);
     },
     "second game-started section"},
    {"a game-started mark of 2",
     [](Image &img, std::vector<uint8_t> &b) {
         find_section(img, 18)->payload = {2, 0, 0, 0};
         rebuild(img, b);
     },
     "(id 18, game-started mark) holds values out of range"},
    {"no sections",
     [](Image &img, std::vector<uint8_t> &b) {
         img.sections.clear();
         rebuild(img, b);
     },
     "section count 0 outside 1..256"},
    {"more than 256 sections",
     [](Image &img, std::vector<uint8_t> &b) {
         // Sets the count by hand and skips rebuild, which would replace 300 with the true number
         // of sections.
         img.header[7] = 300;
         b = build_image(img);
     },
     "section count 300"},
};

} // namespace

TEST_F(BootStateTest, BadImagesAreRefusedWithAClearMessageAndTheMachineUntouched)
{
    fill_machine(&cpu, 3);
    const std::vector<uint8_t> good = save(false);
    fill_machine(&cpu, 4);
    psx_cycle_count += 777;
    // Taken once for all cases. Each refusal must leave the machine as it was, so the same record
    // stays valid throughout. The machine holds pattern 4 and the images pattern 3, so a section
    // applied before the refusal would show.
    const MachineRecord before = record_machine(cpu);
    for (const BadImage &c : kBadImages) {
        Image img;
        ASSERT_TRUE(parse_image(good, &img));
        std::vector<uint8_t> bytes = good;
        c.mutate(img, bytes);
        // Each capture is ended before the checks, because only one stderr capture may be open at
        // a time and a fatal failure in between would leave it running.
        testing::internal::CaptureStderr();
        const int status = load(bytes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, BOOT_STATE_LOAD_REJECTED) << c.what;
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(record_diff(record_machine(cpu), before), "") << c.what;
    }
}

// Changes that must not cause a refusal: optional or unknown sections and an older version. Since
// the machine is filled with another pattern before each load, the comparison also shows that the
// known sections were applied.
TEST_F(BootStateTest, LoadsWhatTheFormatAllows)
{
    fill_machine(&cpu, 5);
    const std::vector<uint8_t> good = save(true);
    const MachineRecord saved = record_machine(cpu);
    struct Case {
        const char *what;
        void (*mutate)(Image &img);
    } cases[] = {
        {"no instruction-cache tags",
         [](Image &img) { std::erase_if(img.sections, [](const Section &s) { return s.id == 16; }); }},
        {"version 8 without the game-started mark",
         [](Image &img) {
             img.header[1] = 8;
             std::erase_if(img.sections, [](const Section &s) { return s.id == 18; });
         }},
        {"an unknown section id 40", [](Image &img) { img.sections.push_back(Section{40, 0, garbage(77)}); }},
        {"a compressed unknown section", [](Image &img) { img.sections.push_back(compressed_section(99, garbage(300))); }},
    };
    for (const Case &c : cases) {
        Image img;
        ASSERT_TRUE(parse_image(good, &img));
        c.mutate(img);
        // Done here for all cases, since these mutators change only the section list.
        img.header[7] = uint32_t(img.sections.size());
        fill_machine(&cpu, 6);
        EXPECT_EQ(load(build_image(img)), BOOT_STATE_LOAD_OK) << c.what;
        EXPECT_EQ(record_diff(record_machine(cpu), saved), "") << c.what;
    }
}

TEST_F(BootStateTest, RepeatedSectionsApplyInOrderAndAShortInterruptSectionZeroesTheVBlankCount)
{
    Image img = saved_image(true);
    std::vector<uint8_t> second(1024, 0x5A);
    img.sections.push_back(Section{3, 0, second});
    Section &irq = *find_section(img, 4);
    // Eight bytes instead of the usual twelve. The loader accepts this shorter form as well.
    irq.payload = {0x01, 0, 0, 0, 0x05, 0, 0, 0}; // I_STAT 1, I_MASK 5, no VBlank count
    img.header[7] = uint32_t(img.sections.size());
    // Set to a nonzero value first, so that the final zero proves the load cleared the count and
    // did not merely leave it alone.
    interrupts_set_cycles_since_vblank(4321);
    ASSERT_EQ(load(build_image(img)), BOOT_STATE_LOAD_OK);
    EXPECT_EQ(std::memcmp(memory_get_scratchpad_ptr(), second.data(), 1024), 0) << "the later section wins";
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(i_mask, 5u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(BootStateTest, RootCounterWaitsRideBesideTheCounterSectionAndAnImageWithoutThemLoadsRunning)
{
    // Counter 1 in sync mode 3 (enable, mode 3: 0x7) waiting for the VBlank.
    psx_write_word(0x1F801114u, 0x7u);
    // The waits are a bit mask by counter number, so counter 1 alone is 2.
    ASSERT_EQ(timers_get_sync_waits(), 2u);
    Image img = saved_image(true);
    EXPECT_EQ(find_section(img, 5)->payload.size(), 48u);
    EXPECT_EQ(word_at(find_section(img, 22)->payload, 0), 2u);
    // Writing the mode register also sets bit 10, the interrupt request flag that is active low,
    // so 0x7 reads back as 0x407.
    EXPECT_EQ(word_at(find_section(img, 5)->payload, 10), 0x407u) << "counter 1's mode in the fixed section";

    // Clears the live wait, so that the 2 seen after the load must have come from section 22.
    timers_init();
    ASSERT_EQ(load(build_image(img)), BOOT_STATE_LOAD_OK);
    EXPECT_EQ(timers_get_sync_waits(), 2u);

    // As written before the waits had a section: the counter keeps its mode and runs.
    Image older = img;
    // find_section returns a pointer into the vector; subtracting data() turns it into the index
    // that erase needs. Only the copy loses its section, so img keeps one for the refusal below.
    older.sections.erase(older.sections.begin() + (find_section(older, 22) - older.sections.data()));
    older.header[7] = uint32_t(older.sections.size());
    ASSERT_EQ(load(build_image(older)), BOOT_STATE_LOAD_OK);
    EXPECT_EQ(timers_get_sync_waits(), 0u);
    uint32_t mode = 0;
    timers_get_debug(1, nullptr, nullptr, &mode, nullptr);
    // Masked because the mode word holds other bits too, such as bit 10. The low three bits show
    // that the synchronisation setting survived even though the wait did not.
    EXPECT_EQ(mode & 0x7u, 0x7u);

    // A wait for counter 2, which has none, is refused with the image.
    find_section(img, 22)->payload[0] = 4;
    EXPECT_EQ(load(build_image(img)), BOOT_STATE_LOAD_REJECTED);
}

TEST_F(BootStateTest, SmallSectionsAtTheEdgesOfTheirRangesLoad)
{
    Image img = saved_image(true);
    std::vector<uint8_t> bytes;
    // Each value is one step inside the one refused in kBadImages: 0x10000 against 0x10001, 32
    // against 33, and 255 against 256.
    patch_section(img, bytes, 20, [](std::vector<uint8_t> &p) {
        put32(p, 0, 0x10000); // GTE result distance
        p[41] = 32;           // credit index
        p[42] = 32;
        p[43] = 32;           // pending load register: none
        put32(p, 44, 255);    // load credit
    });
    patch_section(img, bytes, 6, [](std::vector<uint8_t> &p) { put64(p, 0, (1ull << 62) - 1); });
    patch_section(img, bytes, 4, [](std::vector<uint8_t> &p) {
        // 0x7FF sets all eleven interrupt lines, bits 0 to 10. The refused 0x800 is the next bit
        // up.
        put32(p, 0, 0x7FF);
        put32(p, 4, 0x7FF);
        put32(p, 8, 677375);
    });
    ASSERT_EQ(load(bytes), BOOT_STATE_LOAD_OK);
    EXPECT_EQ(psx_cycle_count, (1ull << 62) - 1);
    EXPECT_EQ(cpu.absorb_which, 32);
    EXPECT_EQ(cpu.load_which, 32);
    EXPECT_EQ(cpu.load_absorb, 255u);
    // The loader adds the stored distance to the restored clock, not to the clock that ran before
    // the load. At both maximums the sum still fits in 64 bits.
    EXPECT_EQ(cpu.gte_ready_cycle, (1ull << 62) - 1 + 0x10000);
    EXPECT_EQ(i_stat, 0x7FFu);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 677375u);
}

TEST_F(BootStateTest, FilesThatCannotBeImagesAreRefusedByTheirSize)
{
    // One byte too short to hold the header, so the size alone rules the file out.
    write_file("short.pst", std::vector<uint8_t>(35, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load("short.pst", kBios, kEntry, &cpu), 0);
    EXPECT_EQ(boot_state_load("absent.pst", kBios, kEntry, &cpu), 0);
    EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &cpu), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The three escapes are the UTF-8 bytes of an em dash. The space after them matters: a hex
    // escape takes in every hex digit that follows, so a letter b placed directly after would
    // become part of it.
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 bad size 35 for short.pst"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 missing absent.pst"), std::string::npos) << err;
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 missing (null)"), std::string::npos) << err;
}

TEST_F(BootStateTest, AFileRoundTripsThroughSaveAndLoad)
{
    fill_machine(&cpu, 8);
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, "one.pst"), 1);
    const MachineRecord saved = record_machine(cpu);
    fill_machine(&cpu, 9);
    ASSERT_EQ(boot_state_load("one.pst", kBios, kEntry, &cpu), 1);
    EXPECT_EQ(record_diff(record_machine(cpu), saved), "");
}

namespace {

// Runs a save in a child process whose files may not grow past `limit` bytes.
void save_with_file_limit(CPUState *cpu, rlim_t limit, bool ignore_signal)
{
    // By default this signal kills the process at the write that crosses the limit. When it is
    // ignored, the write fails with an error instead, and the save gets the chance to report
    // failure and clean up.
    if (ignore_signal) std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    const int ok = boot_state_save(cpu, kBios, kEntry, "slot.pst");
    // _Exit leaves at once, without running destructors or exit handlers in the child. Code 3
    // means the save succeeded despite the limit, so neither caller, one expecting the signal and
    // the other code 4, accepts it.
    std::_Exit(ok ? 3 : 4);
}

} // namespace

// The child dies in the middle of writing, so no cleanup code runs. The old file can survive only
// if the new image is written elsewhere and takes the name once complete.
TEST_F(BootStateTest, AKilledSaveLeavesThePreviousFileWhole)
{
    const std::vector<uint8_t> previous(5000, 0x42);
    // Written by the parent before the child sets its limit, so the 5000 bytes are not affected by
    // the 4096-byte cap.
    write_file("slot.pst", previous);
    fill_machine(&cpu, 10); // enough content that the image outgrows the limit
    EXPECT_EXIT(save_with_file_limit(&cpu, 4096, false), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(read_file("slot.pst"), previous);
}

TEST_F(BootStateTest, AFailedSaveLeavesThePreviousFileWholeAndNoTemporaryFile)
{
    for (const auto &e : fs::directory_iterator(".")) // what another test in this folder left
        if (e.path().filename().string().find("slot") == 0) fs::remove(e.path());
    const std::vector<uint8_t> previous(5000, 0x42);
    write_file("slot.pst", previous);
    fill_machine(&cpu, 11);
    EXPECT_EXIT(save_with_file_limit(&cpu, 4096, true), testing::ExitedWithCode(4), "");
    EXPECT_EQ(read_file("slot.pst"), previous);
    int files = 0;
    // Counts names that begin with slot, adding 1 for each match. slot.pst itself is one of them,
    // so a total of 1 means nothing else was left behind.
    for (const auto &e : fs::directory_iterator(".")) files += e.path().filename().string().find("slot") == 0;
    EXPECT_EQ(files, 1) << "the temporary file is gone";
}

TEST_F(BootStateTest, RawSnapshotsRefreshTheVramMirrorRowByRow)
{
    // Tracking has to be on before the first snapshot, so that later writes are recorded by row.
    // That first one has no earlier copy to build on and takes all 512 rows.
    gpu_vram_dirty_set_tracking(1);
    Image first = saved_image(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);

    gpu_write_gp0(0x020000FFu); // fill rows 100..103, columns 16..47
    // 0x64 is row 100 and 0x10 is column 16. The next word gives 4 rows by 32 columns, hence the
    // four dirty rows expected from the second snapshot.
    gpu_write_gp0(0x00640010u);
    gpu_write_gp0(0x00040020u);
    Image second = saved_image(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 4u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    const std::vector<uint8_t> &vram = find_section(second, 8)->payload;
    EXPECT_EQ(std::memcmp(vram.data(), gpu_get_vram(), vram.size()), 0) << "the mirror matches VRAM";
    // Shows that the fill really changed pixels; otherwise a mirror that was never refreshed would
    // also have matched VRAM.
    EXPECT_NE(vram, find_section(first, 8)->payload);

    // Drops the copy kept from earlier snapshots. Nothing was drawn since the last one, yet the
    // next must read all 512 rows again because it has nothing to update.
    boot_state_vram_mirror_reset();
    saved_image(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);

    // A compressed (file) image always reads VRAM whole.
    gpu_write_gp0(0x02FF0000u);
    // A fill of a single row, 16 pixels wide at row 16. An incremental snapshot would report one
    // dirty row, so the 512 below shows that the mirror was not used.
    gpu_write_gp0(0x00100000u);
    gpu_write_gp0(0x00010010u);
    saved_image(false);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
}

TEST_F(BootStateTest, TheCaptureIsWrittenOnceAtTheFirstTrigger)
{
    boot_state_trigger_capture(&cpu); // nothing armed
    EXPECT_FALSE(fs::exists("boot.pst"));
    // Arms the capture with a path and the identity to write in the header. Nothing is written
    // until the trigger runs.
    boot_state_set_capture("boot.pst", kBios, kEntry);
    boot_state_trigger_capture(&cpu);
    ASSERT_TRUE(fs::exists("boot.pst"));
    const std::vector<uint8_t> image = read_file("boot.pst");
    EXPECT_EQ(boot_state_check_buffer(image.data(), image.size(), kBios, kEntry, nullptr, 0), 1);
    // The file is removed so that a second write would be noticed by its reappearance.
    fs::remove("boot.pst");
    boot_state_trigger_capture(&cpu);
    EXPECT_FALSE(fs::exists("boot.pst")) << "disarmed after the first trigger";
}
