// The GPU state chunk (layout, round trip, continuation of half-done work, refusal of damaged
// chunks), the render-pass checkpoint, the state hash, the text dump, and VRAM dirty-row
// tracking.

#include "gpu_fixture.h"
#include "tests/support/own_process.h"

#include <ostream>

#include <cstring>

using namespace gputest;
using ::testing::ExitedWithCode;

namespace {

using StateTest = GpuTest;

// Takes the size from gpu_snapshot_bytes and returns the chunk as a byte vector, so tests can
// compare whole states with == and damage single fields by offset.
std::vector<uint8_t> snapshot()
{
    std::vector<uint8_t> s(gpu_snapshot_bytes());
    gpu_snapshot_write(s.data());
    return s;
}

// Builds the little-endian value byte by byte, so it works at unaligned offsets such as 226 and
// does not depend on the host's byte order.
uint32_t le32(const std::vector<uint8_t> &s, size_t o)
{
    return (uint32_t)s[o] | (uint32_t)s[o + 1] << 8 | (uint32_t)s[o + 2] << 16 | (uint32_t)s[o + 3] << 24;
}
uint16_t le16(const std::vector<uint8_t> &s, size_t o) { return (uint16_t)(s[o] | s[o + 1] << 8); }
// The inverse of le32: the low byte goes first, so put32(s, 24, 1) writes 01 00 00 00 at offset
// 24.
void put32(std::vector<uint8_t> &s, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s[o + i] = (uint8_t)(v >> (8 * i));
}
void put16(std::vector<uint8_t> &s, size_t o, uint16_t v)
{
    s[o] = (uint8_t)v;
    s[o + 1] = (uint8_t)(v >> 8);
}

TEST_F(StateTest, ChunkIs288BytesWithFieldsAtTheirOffsets)
{
    EXPECT_EQ(gpu_snapshot_bytes(), 288u);
    EXPECT_EQ(gpu_cosim_snapshot_bytes(), 288u);
    // 0x2A5 is binary 10 1010 0101: bits 0-3 give page x 5, bits 5-6 blend mode 1, bits 7-8 colour
    // depth 1 and bit 9 dithering. The E3 word packs the top edge 7 above bit 10 and the left edge
    // 9 below it.
    gp0({0xE1000000u | 0x2A5u, 0xE2000000u | 0x12345u, 0xE3000000u | (7u << 10) | 9u,
         0xE5000000u | (0x7FDu << 11) | 0x7FEu});
    gpu_write_gp1(0x05000000u | (100u << 10) | 200u);
    // A shaded polyline in progress at (-5, -7) with colour (1, 2, 3) taken.
    draw_offset(0, 0);
    // The command word brings the first vertex's colour, then come its position and the second
    // vertex's colour. The line stops there, waiting for the second position, which is the
    // progress value 2 checked at offset 240.
    gp0({cmd(0x58, 4, 5, 6), xy(-5, -7), col(1, 2, 3)});
    const std::vector<uint8_t> s = snapshot();
    EXPECT_EQ(le32(s, 0), 5u);        // texpage_x
    EXPECT_EQ(le32(s, 8), 1u);        // semi_transparency
    EXPECT_EQ(le32(s, 12), 1u);       // texpage_colors
    EXPECT_EQ(le32(s, 16), 1u);       // dither
    EXPECT_EQ(le32(s, 28), 0x12345u); // texture window
    EXPECT_EQ(le32(s, 48), 9u);       // draw_area_left
    EXPECT_EQ(le32(s, 52), 7u);       // draw_area_top
    EXPECT_EQ(le32(s, 96), 1u);       // display_disabled
    EXPECT_EQ(le32(s, 112), 200u);    // display_area_x
    EXPECT_EQ(le32(s, 116), 100u);    // display_area_y
    EXPECT_EQ(le32(s, 120), 0x200u);  // h_display_x1
    EXPECT_EQ(le32(s, 140), 4u);      // gp0_state: shaded polyline
    EXPECT_EQ(le16(s, 224), rgb(1, 2, 3));
    // Coordinates are stored sign-extended to 32 bits. They follow a 16-bit colour at 224
    // directly, so the fields are packed and 226 is not a multiple of four.
    EXPECT_EQ(le32(s, 226), (uint32_t)-5);
    EXPECT_EQ(le32(s, 230), (uint32_t)-7);
    EXPECT_EQ(le16(s, 234), rgb(4, 5, 6));
    EXPECT_EQ(le32(s, 240), 2u); // polyline progress
}

// The texture-disable word holds the GP1(09h) permission in bit 1 and E1's rectangle flips in bits
// 2 and 3; a chunk written before they existed (bit 0 alone) loads with all three off.
TEST_F(StateTest, TextureWordCarriesThePermissionAndTheRectangleFlips)
{
    // The permission has to come before the E1 word, since E1's texture-disable bit is ignored
    // without it.
    gpu_write_gp1(0x09000001u);
    // 0x3800 sets bits 11, 12 and 13: texture disable and the two flips. With the permission, all
    // four bits of the word are set, giving 0xF.
    gp0({0xE1000000u | 0x3800u});
    EXPECT_EQ(le32(snapshot(), 24), 0xFu);
    // Bit 13 alone leaves one flip (8) and the permission (2), hence 0xA; the disable bit is
    // cleared by the same E1 write.
    gp0({0xE1000000u | 0x2000u});
    std::vector<uint8_t> s = snapshot();
    EXPECT_EQ(le32(s, 24), 0xAu);
    // Withdrawn before the load, so the permission can only come back from the chunk.
    gpu_write_gp1(0x09000000u);
    ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
    gp0({0xE1000000u | 0x800u});
    EXPECT_EQ(gpu_read_gpustat() & 0x8000u, 0x8000u) << "the permission came back with the load";
    put32(s, 24, 1); // as written before: texture disable alone
    ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
    EXPECT_EQ(gpu_read_gpustat() & 0x8000u, 0x8000u);
    // The loaded disable bit stays in force until the next E1 word. That word asks for it again,
    // but without the permission the bit drops to 0, and the whole word with it.
    gp0({0xE1000000u | 0x800u});
    EXPECT_EQ(gpu_read_gpustat() & 0x8000u, 0u) << "loaded without the permission";
    EXPECT_EQ(le32(snapshot(), 24), 0u);
}

TEST_F(StateTest, ChunkRoundTripsThroughAReset)
{
    gp0({0xE1000000u | 0x1FFu, 0xE6000001u, 0xE5000000u | (0x400u << 11) | 0x3FFu});
    gpu_write_gp1(0x08000033u);
    gpu_write_gp1(0x06000000u | (0x900u << 12) | 0x300u);
    // One vertex of a flat polyline leaves a command half done, so the round trip covers work in
    // progress as well as registers.
    gp0({cmd(0x48, 1, 1, 1), xy(-3, -4)});
    const std::vector<uint8_t> a = snapshot();
    gpu_reset_state(0);
    // Guards against an empty pass: if the reset changed nothing, the comparison after the load
    // would prove nothing.
    ASSERT_NE(snapshot(), a);
    ASSERT_EQ(gpu_snapshot_read(a.data(), a.size()), 1);
    EXPECT_EQ(snapshot(), a);
}

TEST_F(StateTest, WrongSizesAreRefusedWithoutTouchingAnyRegister)
{
    gp0({0xE1000000u | 0x1FFu});
    std::vector<uint8_t> other = snapshot();
    gpu_reset_state(0);
    const std::vector<uint8_t> before = snapshot();
    // The extra byte makes the 289-byte read stay inside the buffer. The first 288 bytes are a
    // good chunk with a different texture page, so a load that ignored the size would show up in
    // the final comparison.
    other.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(other.data(), 287), 0);
    EXPECT_EQ(gpu_snapshot_read(nullptr, 288), 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(StateTest, HalfGatheredCommandCompletesAfterALoad)
{
    // A flat triangle takes four words: colour and three vertices. Three are sent, so nothing is
    // drawn before the snapshot.
    gp0({cmd(0x20, 31, 0, 0), xy(0, 0), xy(8, 0)});
    const std::vector<uint8_t> s = snapshot();
    gpu_reset_state(1);
    draw_area(0, 0, 1023, 511);
    ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
    // This word is a vertex only if the load brought back the three words before it; otherwise it
    // would be read as a new command.
    gp0({xy(0, 8)});
    EXPECT_EQ(px(1, 1), rgb(31, 0, 0));
}

TEST_F(StateTest, UploadInProgressContinuesAfterALoad)
{
    // A 4 by 1 upload needs two data words of two pixels, low half first. The first word brings
    // pixels 1 and 2, and the snapshot falls between the two.
    gp0({0xA0000000u, xy(4, 4), (1u << 16) | 4u, 0x00020001u});
    const std::vector<uint8_t> s = snapshot();
    gpu_reset_state(0);
    ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
    gp0({0x00040003u});
    EXPECT_EQ(grab(4, 4, 4, 1), (std::vector<uint16_t>{1, 2, 3, 4}));
    gp0({cmd(0x02, 0, 31, 0), xy(32, 0), (1u << 16) | 1u}); // back in command mode
    EXPECT_EQ(px(32, 0), rgb(0, 31, 0));
}

TEST_F(StateTest, LoadPutsTheRestoredTextureWindowAndMaskBitsInForce)
{
    // Saved with mask setting on and a texture window folding u 0..7 onto 8..15.
    for (int u = 0; u < 16; ++u) set_px(640 + u, 0, rgb(u + 1, 0, 0));
    // The E2 word has mask 1 and offset 1, in units of 8 texels, so bit 3 of u is forced on. E6
    // with bit 0 makes drawing set bit 15 of the pixels it writes.
    gp0({0xE6000001u, 0xE2000000u | (1u << 10) | 1u});
    const std::vector<uint8_t> s = snapshot();
    // Both settings are turned off again, so the effect seen below can only come from the load.
    gp0({0xE6000000u, 0xE2000000u});
    ASSERT_EQ(gpu_snapshot_read(s.data(), s.size()), 1);
    gp0({0xE1000000u | tpage(10, 0, 0, 2)});
    // A single raw texel at u = 2: the window turns it into 10, whose colour is rgb(11, 0, 0), and
    // the mask setting adds 0x8000. If the load restored the registers but not the values drawing
    // works from, this pixel would differ.
    gp0({cmd(0x6D), xy(0, 20), uv(2, 0)});
    EXPECT_EQ(px(0, 20), rgb(11, 0, 0) | 0x8000);
}

// One overwrite applied to an otherwise good chunk: what names it in failure messages, size picks
// put32 or put16.
struct Damage {
    const char *what;
    size_t offset;
    uint32_t value;
    int size; // 4 or 2
};
// GoogleTest finds this by argument lookup and prints the name instead of the struct's raw bytes.
void PrintTo(const Damage &d, std::ostream *os) { *os << d.what; }

class DamagedChunk : public StateTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedChunk, IsRefusedWholeAndChangesNothing)
{
    // A base chunk in the middle of an upload and a download, with a command word gathered.
    gp0({0xC0000000u, xy(0, 0), (2u << 16) | 2u});
    // The upload opens while the download is still unread, so both transfers' fields are live in
    // one chunk. Two of its eight pixels have arrived.
    gp0({0xA0000000u, xy(4, 4), (2u << 16) | 4u, 0x00020001u});
    std::vector<uint8_t> chunk = snapshot();
    const Damage &d = GetParam();
    if (d.size == 4)
        put32(chunk, d.offset, d.value);
    else
        put16(chunk, d.offset, (uint16_t)d.value);

    gpu_reset_state(0);
    // Gives the GPU a state unlike the chunk's. If a load copied some fields before finding the
    // bad one, the comparison with before would fail.
    gp0({0xE1000000u | 0x123u});
    const std::vector<uint8_t> before = snapshot();
    EXPECT_EQ(gpu_snapshot_read(chunk.data(), chunk.size()), 0) << d.what;
    EXPECT_EQ(snapshot(), before) << d.what;
}

// Many values sit one step past their range: page x 16 in a 4-bit field, draw area right 1024,
// display y 512, texture word 16 when bits 0 to 3 are in use. Others are wrong only against the
// base chunk, such as column 4 of an upload 4 wide or row 2 of one 2 high.
INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedChunk,
    ::testing::Values(Damage{"gp0_state", 140, 5, 4}, Damage{"gp0_state negative", 140, 0xFFFFFFFF, 4},
                      Damage{"words collected", 208, 200, 4}, Damage{"words needed", 212, 40, 4},
                      Damage{"upload width", 248, 5000, 2}, Damage{"upload height", 250, 600, 2},
                      Damage{"upload column", 252, 4, 2}, Damage{"upload row", 254, 2, 2},
                      Damage{"upload remaining", 256, 0x7FFFFFFF, 4}, Damage{"upload x", 244, 1024, 2},
                      Damage{"download width zero", 268, 0, 2}, Damage{"download row", 274, 2, 2},
                      Damage{"download flag", 260, 2, 4}, Damage{"texpage_x", 0, 16, 4},
                      Damage{"semi mode", 8, 4, 4}, Damage{"texture window", 28, 0x100000, 4},
                      Damage{"draw area right", 56, 1024, 4}, Damage{"draw offset", 64, 5000, 4},
                      Damage{"hres1", 72, 4, 4}, Damage{"dma direction", 104, 4, 4},
                      Damage{"display area y", 116, 512, 4}, Damage{"polyline progress", 240, 7, 4},
                      Damage{"polyline colour", 224, 0x8000, 2}, Damage{"24-bit span", 276, 2000, 4},
                      Damage{"present hold", 280, 100, 4}, Damage{"texture word", 24, 16, 4}));

TEST_F(StateTest, GatheringChunkMustMatchItsOpcodesWordCount)
{
    gp0({cmd(0x20, 31, 0, 0), xy(0, 0)});
    std::vector<uint8_t> chunk = snapshot();
    ASSERT_EQ(le32(chunk, 140), 1u);
    put32(chunk, 212, 9); // a flat triangle gathers 4 words, not 9
    EXPECT_EQ(gpu_snapshot_read(chunk.data(), chunk.size()), 0);
    put32(chunk, 212, 4);
    put32(chunk, 208, 4); // already complete: not a gathering state
    EXPECT_EQ(gpu_snapshot_read(chunk.data(), chunk.size()), 0);
    // With 2 of 4 words back in place the same chunk loads, which shows that the counts alone
    // caused the two refusals.
    put32(chunk, 208, 2);
    EXPECT_EQ(gpu_snapshot_read(chunk.data(), chunk.size()), 1);
}

TEST_F(StateTest, StateHashCoversThePollCount)
{
    // Hashing twice in a row gives the same value, so taking the hash is not itself counted as a
    // poll.
    const uint64_t h1 = gpu_pass_state_hash();
    EXPECT_EQ(gpu_pass_state_hash(), h1);
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h1);
}

TEST_F(StateTest, StateHashIsFnv1aOfTheChunkThenThePollCount)
{
    const std::vector<uint8_t> s = snapshot();
    // Recomputes the hash independently: XOR each byte in first, then multiply by the 64-bit FNV
    // prime. Changing the start value or the order breaks agreement with stored or exchanged
    // hashes.
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint8_t b : s) h = (h ^ b) * 0x100000001B3ull;
    // XOR with 0 changes nothing, but the multiplication still does, so this step cannot be
    // dropped even when the count is zero.
    h = (h ^ 0) * 0x100000001B3ull; // poll count 0 after the reset
    EXPECT_EQ(gpu_pass_state_hash(), h);
}

TEST_F(StateTest, CheckpointIsRestoredAtMostOnce)
{
    gp0({0xE1000000u | 0x005u});
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE1000000u | 0x00Au});
    gpu_pass_checkpoint_restore();
    // The low four bits of GPUSTAT are the texture page x, so they show which E1 word is in force.
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
    gp0({0xE1000000u | 0x00Au});
    // The first restore used the checkpoint up. This one must leave the newer page 0xA alone
    // instead of going back to 5.
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0xAu);
}

TEST_F(StateTest, TextDumpListsFieldsInChunkOrder)
{
    gpu_reset_state(0);
    char buf[4096];
    gpu_cosim_dump(buf, sizeof buf);
    const std::string s = buf;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind(" texpage_x 0 texpage_y 0 ", 0), 0u);
    EXPECT_NE(s.find(" display_disabled 1 "), std::string::npos);
    EXPECT_NE(s.find(" h_display_x2 c00 "), std::string::npos);
    EXPECT_NE(s.find(" gp0_cmd_buf15 00000000 "), std::string::npos);
    EXPECT_NE(s.find(" gp0_next_source_addr ffffffff "), std::string::npos);
    EXPECT_EQ(s.find("s_d24"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    // A short buffer holds a terminated prefix.
    char small[20];
    gpu_cosim_dump(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(" texpage_x 0 texpag"));
}

// --- VRAM dirty rows ---

using DirtyTest = GpuTest;

// Without tracking there is no record of what changed, so the answer has to be every row; a clear
// must not make VRAM look unchanged.
TEST_F(DirtyTest, TrackingOffReportsEveryRowDirty)
{
    gpu_vram_dirty_set_tracking(0);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

TEST_F(DirtyTest, TriangleMarksExactlyTheRowsItWrites)
{
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on starts with all rows dirty, because earlier writes were not recorded.
    // A clear is needed before counting.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gp0({cmd(0x20, 1, 1, 1), xy(0, 10), xy(20, 10), xy(0, 20)}); // rows 10 to 19
    EXPECT_EQ(gpu_vram_dirty_row_count(), 10u);
    const uint64_t *m = gpu_vram_dirty_mask();
    // One bit per row, 64 rows to a word: ten ones shifted up by 10 are rows 10 to 19. Row 20, the
    // triangle's bottom edge, is not drawn and not marked.
    EXPECT_EQ(m[0], 0x3FFull << 10);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(DirtyTest, UploadsCopiesAndLinesMarkTheirRows)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    upload(0, 100, 2, 2, {1, 2, 3, 4});                          // rows 100, 101
    // Copies rows 100-102 to 200-202. Reading marks nothing: row 102 is only a source, and
    // counting it would give 8 rows instead of 2 + 3 + 2 = 7.
    gp0({0x80000000u, xy(0, 100), xy(0, 200), (3u << 16) | 1u}); // rows 200-202
    gp0({cmd(0x40, 1, 1, 1), xy(0, 300), xy(0, 301)});           // rows 300, 301
    EXPECT_EQ(gpu_vram_dirty_row_count(), 7u);
    gpu_vram_dirty_set_tracking(0);
}

TEST_F(DirtyTest, MarkRowsWrapsAndTallFillsMarkEverything)
{
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    // Rows 510, 511, 0 and 1. Word 7 starts at row 448, so the first two are its bits 62 and 63,
    // and the wrapped pair are bits 0 and 1 of word 0.
    gpu_vram_dirty_mark_rows(510, 4);
    const uint64_t *m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[7], 3ull << 62);
    EXPECT_EQ(m[0], 3ull);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    gpu_vram_dirty_clear();
    // 511 rows leave the last row clean, so the count must stop one short of 512.
    gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (511u << 16) | 16u});
    EXPECT_EQ(gpu_vram_dirty_row_count(), 511u);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(0, 0, 4, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_set_tracking(0);
}

struct VerifyEnv {
    const char *value; // null: unset
    int want;
};
// Streaming a null char pointer is undefined, so the unset case prints a text of its own.
void PrintTo(const VerifyEnv &e, std::ostream *os) { *os << (e.value ? e.value : "(unset)"); }

class DirtyVerifySwitch : public DirtyTest, public ::testing::WithParamInterface<VerifyEnv> {};

TEST_P(DirtyVerifySwitch, IsOnOnlyForANonEmptyValueNotStartingWithZero)
{
    VTEST_IN_OWN_PROCESS();
    const VerifyEnv e = GetParam();
    // The statement runs in a child process, so the changed environment does not reach other
    // tests. The child reports through its exit code: 0 when the switch matches want.
    EXPECT_EXIT(
        {
            if (e.value)
                setenv("PSX_NET_VRAM_DIRTY_VERIFY", e.value, 1);
            else
                unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
            std::exit(gpu_vram_dirty_verify_enabled() == e.want ? 0 : 1);
        },
        ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Values, DirtyVerifySwitch,
                         ::testing::Values(VerifyEnv{nullptr, 0}, VerifyEnv{"", 0}, VerifyEnv{"0", 0},
                                           VerifyEnv{"01", 0}, VerifyEnv{"1", 1}, VerifyEnv{"yes", 1}));

} // namespace
