// The mod function interface on a booted test machine: guest memory on a plug-in's behalf, host
// writes into RAM, sound RAM and VRAM uploads with the cases they refuse, mod texture banks and
// texture packets, named counters, and the title netplay profile's rules and identities.

#include "mods/mod_api.h"
#include "mods/mod_netplay_profile.h"
#include "mods/mod_runtime.h"

#include "core/coherence.h"
#include "core/digest.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the mod interface and reads each effect back, where it can, by another route: sound RAM
// through `spu_ram_peek`, VRAM through `vram`, and the netplay content identity by hashing fields
// assembled here with `append` and `sha256_hex`. Tests that touch guest memory boot a machine
// first through `ModApiMachine`. Banks, counters and the netplay profile are registrations that
// build up during a test, so refusals and defaults are checked before the first success. `vram`
// takes coordinates inside the 1024-pixel rows and does no bounds check.
uint16_t vram(int x, int y) { return gpu_get_vram()[size_t(y) * 1024 + size_t(x)]; }

class ModApiMachine : public ::testing::Test {
protected:
    void SetUp() override { vtest::boot_machine(&cpu); }
    CPUState cpu;
};

TEST_F(ModApiMachine, ReadsWritesAndCodeWordsGoThroughTheBus)
{
    psx_mod_write_word(0x80010000, 0x11223344);
    psx_mod_write_half(0x80010004, 0xBEEF);
    // Lands above the halfword just written: BE EF fills bytes 4 and 5, this fills byte 6, and
    // byte 7 stays zero, which gives 0x005ABEEF when the word is read.
    psx_mod_write_byte(0xA0010006, 0x5A); // the uncached mirror of the same RAM
    EXPECT_EQ(psx_mod_read_word(0x00010000), 0x11223344u);
    // Guest memory is little-endian: 0x11223344 is stored as 44 33 22 11, so the halfword at +2 is
    // 0x1122 and the byte at +1 is 0x33.
    EXPECT_EQ(psx_mod_read_half(0x80010002), 0x1122u);
    EXPECT_EQ(psx_mod_read_byte(0x80010001), 0x33u);
    EXPECT_EQ(psx_mod_read_word(0x80010004), 0x005ABEEFu);
    EXPECT_EQ(psx_mod_host_output_scope(), 0);

    psx_mod_write_word(0x80012340, 0);
    // Taken after the plain write, so only the code-word write can account for a new generation.
    const uint32_t gen = g_dirty_ram_code_gen;
    psx_mod_write_code_word(0x80012340, 0x03E00008);
    EXPECT_EQ(psx_mod_read_word(0x80012340), 0x03E00008u);
    EXPECT_NE(g_dirty_ram_code_gen, gen) << "the word counts as written code";
    // The dirty query takes the physical address, without the 0x80000000 segment bit.
    EXPECT_TRUE(dirty_ram_is_dirty(0x00012340));
}

TEST_F(ModApiMachine, HostWritesIntoRamAndWhatTheyRefuse)
{
    // From 0x80020003 these split into 1 leading byte, two words at +4 and +8, and 2 trailing
    // bytes ending at 0x8002000D. The bytes on either side are checked for zero to catch a write
    // that rounds outwards.
    const uint8_t bytes[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Unaligned start and end: leading bytes, whole words, trailing bytes.
    ASSERT_EQ(psx_mod_host_write_ram(0x80020003, bytes, sizeof bytes), 1);
    for (uint32_t i = 0; i < sizeof bytes; ++i) EXPECT_EQ(psx_mod_read_byte(0x80020003 + i), bytes[i]) << i;
    EXPECT_EQ(psx_mod_read_byte(0x80020002), 0u);
    EXPECT_EQ(psx_mod_read_byte(0x8002000E), 0u);

    // Boundary addresses are built from the machine's actual RAM size, so the cases hold for
    // whatever size it was booted with.
    const uint32_t ram = g_psx_ram_size;
    struct Case {
        uint32_t address;
        const void *data;
        uint32_t length;
        int result;
    } cases[] = {
        {0x80030000, nullptr, 0, 1},              // nothing to write
        {0x80030000, nullptr, 4, 0},              // no data
        {0x80000000 + ram - 4, bytes, 4, 1},      // the last word of RAM
        {0x80000000 + ram - 4, bytes, 5, 0},      // one byte past RAM
        {0x80000000 + ram, bytes, 1, 0},          // past RAM
        {0xC0000000, bytes, 1, 0},                // KSEG2
        {0x1F801000, bytes, 4, 0},                // I/O
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), c.result) << std::hex << c.address << "+" << c.length;
    // Bytes 1, 2, 3, 4 from the accepted write, read as one little-endian word.
    EXPECT_EQ(psx_mod_read_word(0x80000000 + ram - 4), 0x04030201u);
}

TEST_F(ModApiMachine, SoundRamUploadsAndWhatTheyRefuse)
{
    // Each word carries its own offset, so a shifted or reordered transfer would show in the
    // comparison.
    for (uint32_t i = 0; i < 64; i += 4) psx_mod_write_word(0x80040000 + i, 0xA0000000u + i);
    ASSERT_EQ(psx_mod_spu_upload(0x1000, 0x80040000, 64, 1), 1);
    uint8_t back[64];
    ASSERT_EQ(spu_ram_peek(0x1000, back, sizeof back), sizeof back);
    for (uint32_t i = 0; i < 64; i += 4) {
        uint32_t w;
        std::memcpy(&w, back + i, 4);
        EXPECT_EQ(w, 0xA0000000u + i) << i;
    }
    EXPECT_EQ(spu_ctrl_read() & 0x30, 0u) << "restore puts the transfer mode back";

    // Each row departs from the accepted upload above. 0x80004 is still a multiple of 4, so the
    // count rule does not explain its refusal, and the last row starts on the final word of RAM
    // and asks for 4 bytes too many.
    struct Case {
        uint32_t spu, guest, bytes;
    } refused[] = {
        {0x1000, 0x80040002, 64},  // guest address not a multiple of 4
        {0x1004, 0x80040000, 64},  // sound RAM address not a multiple of 8
        {0x1000, 0x80040000, 62},  // count not a multiple of 4
        {0x1000, 0x80040000, 0x80004}, // above 512 KiB
        {0x80000, 0x80040000, 4},  // sound RAM address past its end
        {0x1000, 0x80000000 + g_psx_ram_size - 4, 8}, // guest range leaves RAM
    };
    for (const Case &c : refused) EXPECT_EQ(psx_mod_spu_upload(c.spu, c.guest, c.bytes, 0), 0) << std::hex << c.spu << " " << c.guest << " " << c.bytes;
}

TEST_F(ModApiMachine, ImageUploadsLandInVramWrappingAtItsEdge)
{
    // A 100 x 2 rectangle at x = 1000: its last 76 columns wrap to x = 0..75.
    const uint32_t src = 0x80050000;
    // Rows are packed with no padding: 100 pixels of 2 bytes make a stride of 200. Row 0 holds
    // 0x1000 + i and row 1 holds 0x1100 + i, so a pixel's value tells its source row and column.
    for (uint32_t i = 0; i < 100; ++i) {
        const uint16_t p = uint16_t(0x1000 + i);
        psx_mod_write_half(src + 2 * i, p);
        psx_mod_write_half(src + 200 + 2 * i, uint16_t(p + 0x100));
    }
    ASSERT_EQ(psx_mod_psyq_load_image(1000, 300, 100, 2, src), 1);
    EXPECT_EQ(vram(1000, 300), 0x1000u);
    EXPECT_EQ(vram(1023, 300), 0x1000u + 23);
    // 1024 - 1000 = 24 columns fit before the edge, so column 24 lands at x = 0 and column 99 at x
    // = 75, on the same row.
    EXPECT_EQ(vram(0, 300), 0x1000u + 24);
    EXPECT_EQ(vram(75, 301), 0x1100u + 99);

    // The size in bytes is w * h * 2: a 2 x 1 image is exactly the last word of RAM, while 4 x 1
    // from the same address needs 8 bytes and is refused.
    struct Case {
        uint32_t x, y, w, h, address;
        int result;
    } cases[] = {
        {1000, 0, 0, 1, src, 0},           // no width
        {0, 0, 1, 0, src, 0},              // no height
        {1024, 0, 1, 1, src, 0},           // x past VRAM
        {0, 512, 1, 1, src, 0},            // y past VRAM
        {0, 0, 1025, 1, src, 0},           // wider than VRAM
        {0, 0, 1, 513, src, 0},            // taller than VRAM
        {0, 0, 2, 1, src + 2, 0},          // address not a multiple of 4
        {0, 0, 2, 1, 0xC0000000, 0},       // above 0xBFFFFFFF
        {0, 0, 2, 1, 0x80000000 + g_psx_ram_size, 0},     // not in RAM
        {0, 0, 4, 1, 0x80000000 + g_psx_ram_size - 4, 0}, // runs past RAM
        {0, 0, 2, 1, 0x80000000 + g_psx_ram_size - 4, 1}, // the last word of RAM
        {0, 511, 1024, 1, src, 1},         // a whole row
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.address), c.result)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " @" << std::hex << c.address;
}

TEST_F(ModApiMachine, TexturePacketsCarryABankIdOnlyInsideTheirRegion)
{
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u) << "below 40 bytes";
    const uint32_t region = psx_mod_alloc_texture_packet_memory(40, 16);
    ASSERT_NE(region, 0u);
    // The mask keeps the top nine bits, so the region must start within the 8 MiB that begin at
    // 0x80800000.
    EXPECT_EQ(region & 0xFF800000u, 0x80800000u) << "in the GPU/DMA arena";
    // The packet queries take the low 29 bits of the address, not the segmented address the
    // allocator returns.
    const uint32_t key = region & 0x1FFFFFFF;

    // The bank id is split over two words: the top byte of word 3 gives the low half (0x2A) and
    // the top byte of word 6 the high half (0x01), making 0x012A.
    uint32_t words[9] = {0x36000000, 0, 0, 0x2A000000, 0, 0, 0x01000000, 0, 0};
    // Nine words are 36 bytes: 4 + 36 = 40 just fills the region, and 5 + 36 = 41 overruns it.
    EXPECT_EQ(mod_texture_packet_bank(key + 4, words, 9), 0x012Au) << "36 bytes at offset 4 fit";
    EXPECT_EQ(mod_texture_packet_bank(key + 5, words, 9), 0u) << "at offset 5 they do not";
    EXPECT_EQ(mod_texture_packet_bank(key - 4, words, 9), 0u);
    EXPECT_EQ(mod_texture_packet_bank(key, words, 8), 0u);
    EXPECT_EQ(mod_texture_packet_bank(key, nullptr, 9), 0u);
    // Changed only after the other checks, because they share this array and need a packet that is
    // otherwise accepted.
    words[0] = 0x38000000; // not a shaded textured triangle
    EXPECT_EQ(mod_texture_packet_bank(key, words, 9), 0u);

    // Precision data needs a region longer than 79 bytes with the whole 76-byte packet in it.
    float persp[3] = {}, pos[6] = {};
    EXPECT_EQ(mod_texture_packet_precision(key, persp, pos), 0) << "a 40-byte region";
    const uint32_t big = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(big, 0u);
    // Stores the float's bit pattern as a guest word; converting the value to an integer would
    // lose the fraction.
    const auto put_float = [](uint32_t at, float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        psx_mod_write_word(at, bits);
    };
    // The precision data follows the 36 packet bytes: a tag at +36, three floats at +40 and six
    // more at +52, ending at 76.
    psx_mod_write_word(big + 36, 0x48545031);
    // 1.0 here and the two 2048 magnitudes below sit exactly on their limits and must be accepted.
    const float w[3] = {1.0f, 0.5f, 0.25f};
    const float xy[6] = {-2048.0f, 2048.0f, 1.5f, -3.25f, 0.0f, 100.0f};
    for (int i = 0; i < 3; ++i) put_float(big + 40 + 4 * i, w[i]);
    for (int i = 0; i < 6; ++i) put_float(big + 52 + 4 * i, xy[i]);
    const uint32_t bkey = big & 0x1FFFFFFF;
    ASSERT_EQ(mod_texture_packet_precision(bkey, persp, pos), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(persp[i], w[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(pos[i], xy[i]);
    EXPECT_EQ(mod_texture_packet_precision(bkey + 4, persp, pos), 0) << "76 bytes no longer fit";

    // A bad value stops the reading there; what passed before it is stored.
    struct Case {
        uint32_t offset;
        float value;
    } bad[] = {{44, 0.0f}, {44, 1.5f}, {44, NAN}, {60, 2048.5f}, {60, INFINITY}};
    // Offset 44 is the second of the three leading floats, which must be above 0 and at most 1.
    // Offset 60 is the third of the six that follow, whose magnitude may not exceed 2048. NaN and
    // infinity fail as well.
    for (const Case &c : bad) {
        put_float(big + c.offset, c.value);
        // Filled with -1, a value the packet never holds, so an untouched output can be told from
        // a stored one.
        float p2[3] = {-1, -1, -1}, q2[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(mod_texture_packet_precision(bkey, p2, q2), 0) << c.offset << " " << c.value;
        EXPECT_EQ(p2[0], 1.0f);
        if (c.offset == 44) {
            EXPECT_EQ(p2[1], -1.0f) << "nothing after the failing value";
        }
        if (c.offset == 60) {
            // Index 1 is read from +56, just before the failing value at +60, so it has already
            // been stored.
            EXPECT_EQ(q2[1], 2048.0f);
        }
        // Puts back the good value, so the next case has a single fault and stops where it is
        // meant to.
        put_float(big + c.offset, c.offset == 44 ? 0.5f : 1.5f);
    }
    psx_mod_write_word(big + 36, 0x48545030);
    EXPECT_EQ(mod_texture_packet_precision(bkey, persp, pos), 0) << "another tag";

    // At most 16 regions.
    int made = 2;
    while (psx_mod_alloc_texture_packet_memory(40, 4)) ++made;
    EXPECT_EQ(made, 16);
}

TEST(ModTextureBanks, DefinitionRulesAndTheLazyResolver)
{
    std::vector<uint16_t> px(4 * 2), other(4 * 2);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = uint16_t(0x100 + i);
        other[i] = uint16_t(0x200 + i);
    }
    // Row order matters. Everything up to "no pixels" must leave bank 1 undefined, the 0x10001 row
    // then defines it through its low 16 bits, and the rows after that are judged against that
    // definition. "another size" passes the same eight pixels as 2 x 4, so the shape alone is
    // enough to refuse it.
    struct Case {
        const char *what;
        uint32_t bank, w, h;
        const uint16_t *pixels;
        int result;
    } cases[] = {
        {"height 0", 1, 4, 0, px.data(), 0},
        {"height 513", 1, 4, 513, px.data(), 0},
        {"width 0", 1, 0, 2, px.data(), 0},
        {"width 1025", 1, 1025, 2, px.data(), 0},
        {"bank 0x10000 (low bits 0)", 0x10000, 4, 2, px.data(), 0},
        {"no pixels", 1, 4, 2, nullptr, 0},
        {"bank 0x10001 defines bank 1", 0x10001, 4, 2, px.data(), 1},
        {"the same pixels again", 1, 4, 2, px.data(), 1},
        {"other pixels", 1, 4, 2, other.data(), 0},
        {"another size", 1, 2, 4, px.data(), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(psx_mod_define_texture_bank(c.bank, c.w, c.h, c.pixels), c.result) << c.what;
    int w = -1, h = -1;
    const uint16_t *got = mod_texture_bank_pixels(1, &w, &h);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(std::vector<uint16_t>(got, got + 8), px) << "the first definition's pixels are kept";
    EXPECT_EQ(mod_texture_bank_pixels(0x10000, &w, &h), nullptr);

    // The resolver defines banks lazily; a resolver that asks for a bank itself gets no second call.
    static int calls = 0;
    static std::vector<uint16_t> lazy(16 * 16, 0x7FFF);
    psx_mod_set_texture_bank_resolver([](uint64_t bank, int *, int *) {
        ++calls;
        int iw, ih;
        // Asks for the very bank being resolved. If this called the resolver again it would
        // recurse without end; `calls` staying at 1 shows that it does not.
        mod_texture_bank_pixels(bank, &iw, &ih);
        // Only bank 7 is ever defined, so the lookup of bank 8 runs the resolver and still finds
        // nothing.
        if (bank == 7) psx_mod_define_texture_bank(7, 16, 16, lazy.data());
    });
    got = mod_texture_bank_pixels(7, &w, &h);
    EXPECT_EQ(calls, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(got[255], 0x7FFF);
    EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
    // A failed lookup writes zeros, so the 16 x 16 left from bank 7 does not linger.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(calls, 2);

    // Batching: only with the switch on, a bank selected, no mask check, blend 0, 1 or 3.
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    psx_mod_set_texture_bank_batching(1);
    // The arguments are bank, mask check and blend mode. With a bank selected and no mask check,
    // only modes 0, 1 and 3 pass; -1 and 2 do not.
    const int modes[] = {-1, 0, 1, 2, 3};
    const int want[] = {0, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mod_texture_bank_batchable(1, 0, modes[i]), want[i]) << modes[i];
    EXPECT_EQ(mod_texture_bank_batchable(0, 0, 0), 0);
    EXPECT_EQ(mod_texture_bank_batchable(1, 1, 0), 0);
}

TEST(ModTextureBanks, AllBanksTogetherStayWithin256MiB)
{
    // 1024 x 512 x 2 bytes = 1 MiB a bank: 256 banks fill the budget, the 257th is refused.
    std::vector<uint16_t> px(1024 * 512, 1);
    // Bank 1 must be undefined on entry, since a bank cannot be redefined with another size. All
    // ids share one pixel buffer, yet each counts its full 1 MiB.
    for (uint32_t b = 1; b <= 256; ++b) ASSERT_EQ(psx_mod_define_texture_bank(b, 1024, 512, px.data()), 1) << b;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, px.data()), 0);
    // The budget is filled to the byte, so even a single 2-byte pixel is refused.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, px.data()), 0);
}

TEST(ModCounters, NamesMatchByTextAndThe129thNameOverflows)
{
    // Two separate arrays give equal text at different addresses. The counter table must be empty
    // at this point, because the snapshot below expects exactly two names.
    char a[] = "alpha", a2[] = "alpha";
    psx_mod_counter_add(a, 2);
    psx_mod_counter_add(a2, 3); // another pointer, the same text: one counter
    // A null or empty name creates no counter and is not counted as overflow: the snapshot sees
    // only "alpha" and "beta", with overflow 0.
    psx_mod_counter_add(nullptr, 5);
    psx_mod_counter_add("", 5);
    // Moves the vblank count on between the two names, so alpha's stamp is one behind beta's.
    mod_runtime_on_vblank();
    psx_mod_counter_add("beta", 1);
    const char *names[4];
    uint64_t values[4], stamps[4], overflow = 99;
    ASSERT_EQ(psx_mod_counters_snapshot(names, values, stamps, 4, &overflow), 2);
    EXPECT_EQ(names[0], a) << "the first pointer is kept";
    EXPECT_EQ(values[0], 5u);
    EXPECT_EQ(stamps[0], g_mod_vblanks - 1);
    EXPECT_STREQ(names[1], "beta");
    EXPECT_EQ(stamps[1], g_mod_vblanks);
    EXPECT_EQ(overflow, 0u);

    // Counters keep the caller's pointer, so these strings must outlive the calls. The vector is
    // filled completely before any `c_str()` is taken, since growing it could move the strings and
    // leave stored pointers dangling.
    static std::vector<std::string> more;
    for (int i = 0; i < 127; ++i) more.push_back("c" + std::to_string(i));
    for (const std::string &n : more) psx_mod_counter_add(n.c_str(), 1);
    // The return value is the number of counters held, whatever the capacity: 0 with null arrays,
    // 1 and -1 all give 128.
    EXPECT_EQ(psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, 1u) << "c126, the 129th name";
    psx_mod_counter_add("alpha", 1);
    EXPECT_EQ(psx_mod_counters_snapshot(names, values, nullptr, 1, nullptr), 128);
    EXPECT_EQ(values[0], 6u) << "known names still count";
    EXPECT_EQ(psx_mod_counters_snapshot(names, values, nullptr, -1, nullptr), 128);
}

// ---- The title netplay profile ----

std::string sha256_hex(const std::vector<uint8_t> &bytes)
{
    uint8_t d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    // 64 digits and a zero. Each `snprintf` writes two digits and a zero, which the next pair
    // overwrites, so the last one closes the string.
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

void append(std::vector<uint8_t> &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
    // The closing zero keeps fields apart: without it "ab" + "c" and "a" + "bc" would hash alike.
    out.push_back(0);
}

TEST(NetplayProfile, RegistrationRulesInTableOrder)
{
    // Static so that the captureless lambdas can use them, and so that the text outlives the
    // registered profile, which holds only pointers. 63 characters is the longest version
    // accepted.
    static const std::string v63(63, 'v'), v64(64, 'v');
    const PSXModNetplayProfile base{"sim", "1.0", 1, 1, 0, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    struct Case {
        const char *what;
        std::function<void(PSXModNetplayProfile &)> edit;
    } refused[] = {
        {"no simulation plug-in", [](PSXModNetplayProfile &p) { p.simulation_plugin = nullptr; }},
        {"empty simulation plug-in", [](PSXModNetplayProfile &p) { p.simulation_plugin = ""; }},
        {"no version", [](PSXModNetplayProfile &p) { p.version = nullptr; }},
        {"64-character version", [](PSXModNetplayProfile &p) { p.version = v64.c_str(); }},
        {"aspect mask 8", [](PSXModNetplayProfile &p) { p.aspect_mask = 8; }},
        {"empty renderer plug-in", [](PSXModNetplayProfile &p) { p.renderer_plugin = ""; }},
        {"settings package without feature", [](PSXModNetplayProfile &p) { p.settings_package = "pkg"; }},
        {"empty settings feature", [](PSXModNetplayProfile &p) { p.settings_package = "pkg"; p.settings_feature = ""; }},
        {"settings option without value", [](PSXModNetplayProfile &p) {
             p.renderer_plugin = "r"; p.settings_package = "pkg"; p.settings_feature = "f"; p.settings_option = "o"; }},
        {"settings option without a renderer", [](PSXModNetplayProfile &p) {
             p.settings_package = "pkg"; p.settings_feature = "f"; p.settings_option = "o"; p.settings_value = "on"; }},
        {"settings option without a package", [](PSXModNetplayProfile &p) {
             p.renderer_plugin = "r"; p.settings_option = "o"; p.settings_value = "on"; }},
    };
    for (const Case &c : refused) {
        // Each case edits a fresh copy of a valid profile, so only its own change can cause the
        // refusal. None may succeed, because the checks after the loop need no profile registered.
        PSXModNetplayProfile p = base;
        c.edit(p);
        EXPECT_EQ(psx_mod_register_netplay_profile(&p), 0) << c.what;
    }
    EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
    EXPECT_EQ(psx_mod_netplay_profile(), nullptr);
    // Defaults without a profile: the caller's version text and session id come back unchanged,
    // and the renderer check passes.
    EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
    EXPECT_EQ(psx_mod_netplay_session_id(1234), 1234u);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 1);

    // The interface returns this very address later, so a registered profile must stay alive; a
    // stack copy would dangle.
    static PSXModNetplayProfile first = base, second = base;
    first.version = v63.c_str();
    first.aspect_mask = 6; // 16:9 and 21:9
    ASSERT_EQ(psx_mod_register_netplay_profile(&first), 1);
    EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1) << "the same pointer again";
    EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0) << "a second profile";
    EXPECT_EQ(psx_mod_netplay_profile(), &first);
    // Mask 6 is binary 110, allowing aspects 1 and 2. Aspect 0 has its bit clear and 3 lies beyond
    // the mask, so setting either is refused.
    EXPECT_EQ(psx_mod_netplay_aspect(), 1) << "the lowest aspect the mask allows";
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0);
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 2);
    // Without a settings package there are no options to identify: a well-formed digest is refused
    // and only the empty string is accepted.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0) << "no settings package";
    EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
}

TEST(NetplayProfile, QueriesSessionIdAndContentIdentity)
{
    // Without a profile the content identity is the fingerprint lowered.
    char out[65];
    const std::string upper_fp = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    // Must run before registration, after which the same call returns a hash instead. A null
    // fingerprint succeeds with an empty result, while a wrong length or a non-hex digit fails.
    ASSERT_EQ(psx_mod_netplay_content_identity(upper_fp.c_str(), out), 1);
    EXPECT_EQ(std::string(out), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
    EXPECT_EQ(psx_mod_netplay_content_identity(std::string(64, 'g').c_str(), out), 0);

    static uint32_t digest_calls = 0;
    // The digest callback returns 10 on its first call, 20 on its second. The query made before
    // the session is active returns 0 without calling it, which is why the later one still gets
    // 10.
    static PSXModNetplayProfile p{"sim", "v2", 0, 0, 1, 2, "ren", [] { return ++digest_calls * 10; }, 1,
                                  "pkg", "feat", "mode", "hd"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    EXPECT_EQ(psx_mod_netplay_aspect(), 1);
    EXPECT_EQ(psx_mod_netplay_rollback_supported(), 0);
    // The profile rules savestates out, but only while a session is active; clearing the active
    // flag at the end allows them again.
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1) << "no session active yet";
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
    psx_mod_netplay_set_active(1);
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
    EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
    EXPECT_EQ(psx_mod_netplay_state_digest(), 10u);
    EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
    EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
    EXPECT_STREQ(psx_mod_netplay_version("x"), "v2");

    // FNV-1a 32 of "v2", mixed with aspect 1.
    uint32_t h = 0x811C9DC5u;
    // The aspect is folded in as one more FNV step, (h ^ 1) * 16777619 in wrapping 32-bit
    // arithmetic, and the result is XORed into the caller's id.
    for (char c : std::string("v2")) h = (h ^ uint8_t(c)) * 16777619u;
    EXPECT_EQ(psx_mod_netplay_session_id(0x1000), 0x1000u ^ ((h ^ 1u) * 16777619u));

    const std::string ident_upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    // The options identity must be exactly 64 hex digits: 63 are too few, and a final "z" is no
    // digit. Upper case is accepted and enters the hash lowered.
    EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(63, 'a').c_str()), 0);
    EXPECT_EQ(psx_mod_netplay_set_options_identity((std::string(63, 'a') + "z").c_str()), 0);
    ASSERT_EQ(psx_mod_netplay_set_options_identity(ident_upper.c_str()), 1);

    // The identity worked out field by field.
    std::vector<uint8_t> m;
    // Field order, the closing zero after each text and the lowered digests all shape the hash; a
    // change to any of them gives another identity.
    append(m, "psx-trusted-netplay-profile-v1");
    append(m, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    append(m, "sim");
    append(m, "v2");
    // Six single bytes go in without a closing zero, unlike the texts around them.
    m.insert(m.end(), {2, 1, 0, 0, 1, 1});
    append(m, "ren"); // a wide aspect asks for the renderer
    append(m, "pkg");
    append(m, "feat");
    append(m, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    // The renderer's name goes in a second time, ahead of the settings option and its value.
    append(m, "ren");
    append(m, "mode");
    append(m, "hd");
    ASSERT_EQ(psx_mod_netplay_content_identity(upper_fp.c_str(), out), 1);
    EXPECT_EQ(std::string(out), sha256_hex(m));

    psx_mod_netplay_set_active(0);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
}

} // namespace
