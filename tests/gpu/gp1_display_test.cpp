// GP1 commands, GPUSTAT, GPUREAD queries, the fatal stops of both ports, the displayed area for
// every display mode, 24-bit scan-out, the VBlank step and the split-screen detector.

#include "gpu_fixture.h"

#include <ostream>

#include "core/interrupts.h"
#include "tests/support/own_process.h"

#include <cstdlib>

using namespace gputest;
using ::testing::ExitedWithCode;

namespace {

using Gp1Test = GpuTest;

// The expected word has bits 28 and 26 (ready for a DMA block, ready for a command) and bit 23
// (display disabled) set. The fixture's draw area and offset writes after gpu_init leave no trace
// in it, because GPUSTAT does not show those registers.
TEST_F(Gp1Test, StatusAfterResetIsReadyWithTheDisplayOff)
{
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(Gp1Test, GpustatReportsTheDrawingEnvironmentAndDisplayMode)
{
    gp0({0xE1000000u | 0xFFFu, 0xE6000003u});
    gpu_write_gp1(0x03000000u); // display on
    gpu_write_gp1(0x04000002u); // DMA CPU-to-GPU
    // GPUSTAT rearranges these seven bits: bit 6 goes to bit 16 and bits 0-5 go to bits 17-22.
    // With all of them set, the field reads 0x7F.
    gpu_write_gp1(0x0800007Fu); // hres 3, vres, PAL, 24-bit, interlace, 368 mode
    const uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s & 0x7FF, 0x7FFu);       // texture page, blend, depth, dither, draw to display
    EXPECT_EQ((s >> 11) & 3, 3u);       // mask set and check
    EXPECT_EQ((s >> 15) & 1, 0u);       // texture disable needs GP1(09h)'s permission
    EXPECT_EQ((s >> 16) & 0x7F, 0x7Fu); // display mode bits 16-22
    EXPECT_EQ((s >> 23) & 1, 0u);       // display on
    // With DMA direction 2 the request bit mirrors bit 28, ready to receive a block, so it reads 1
    // while the GPU is idle.
    EXPECT_EQ((s >> 25) & 1, 1u);       // DMA request
    EXPECT_EQ((s >> 29) & 3, 2u);       // DMA direction
    gpu_write_gp1(0x09000001u);
    EXPECT_EQ((gpu_read_gpustat() >> 15) & 1, 0u) << "the permission applies to later writes";
    // Bit 11 is filtered when E1 is written, so the word has to be sent again before GPUSTAT bit
    // 15 can rise.
    gp0({0xE1000000u | 0xFFFu});
    EXPECT_EQ((gpu_read_gpustat() >> 15) & 1, 1u);
}

// One query word and the value GPUREAD must return after it. A want of 2 on a selector that
// answers nothing means the preloaded latch was left alone.
struct LatchCase {
    uint32_t gp1;
    uint32_t want;
};
// GoogleTest finds this by argument-dependent lookup and prints the command word for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const LatchCase &c, std::ostream *os) { *os << "GP1 " << std::hex << c.gp1; }

class InfoQueries : public Gp1Test, public ::testing::WithParamInterface<LatchCase> {};

// The four registers get different values, so a selector that reads the wrong one fails. The
// answers are the parameter bits without the command byte: for the drawing offset, x = 5 and y =
// 0x7FE (-2 in 11 bits) come back packed as they were sent.
TEST_P(InfoQueries, Gp1InformationCommandsFillTheGpureadLatch)
{
    gp0({0xE2000000u | 0xABCDEu, 0xE3000000u | (72u << 10) | 837u, 0xE4000000u | (300u << 10) | 900u,
         0xE5000000u | (0x7FEu << 11) | 5u});
    gpu_write_gp1(0x10000000u | 7u); // latch = 2 so that "unchanged" is visible
    gpu_write_gp1(GetParam().gp1);
    EXPECT_EQ(gpu_read_gpuread(), GetParam().want);
}

// Selector 8 answers 0, which differs from the preloaded 2, so it really writes the latch, while
// 0, 6 and 15 leave it as it was. The 0x1F word shows that the query command is also accepted
// under a mirrored number.
INSTANTIATE_TEST_SUITE_P(
    Selectors, InfoQueries,
    ::testing::Values(LatchCase{0x10000002u, 0xABCDEu}, LatchCase{0x10000003u, (72u << 10) | 837u},
                      LatchCase{0x10000004u, (300u << 10) | 900u},
                      LatchCase{0x10000005u, (0x7FEu << 11) | 5u}, LatchCase{0x10000007u, 2u},
                      LatchCase{0x10000008u, 0u}, LatchCase{0x10000006u, 2u},
                      LatchCase{0x1F000000u, 2u}, LatchCase{0x1000000Fu, 2u}));

// Bit 23 is inverted: it means display disabled, so parameter 0 clears it and 1 sets it. Bit 24 is
// the GPU interrupt request; GP0(1Fh), which would raise it, is a fatal stop in this emulator, so
// only its clear state is checked after the acknowledge.
TEST_F(Gp1Test, InterruptAcknowledgeAndDisplayEnable)
{
    gpu_write_gp1(0x03000000u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 23), 0u);
    gpu_write_gp1(0x03000001u);
    EXPECT_NE(gpu_read_gpustat() & (1u << 23), 0u);
    gpu_write_gp1(0x02000000u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 24), 0u);
}

// E1 first sets nine texture page bits that would show in GPUSTAT, so getting back the exact
// power-on word proves the reset cleared them. The pixel is poked straight into VRAM and does not
// depend on any drawing state.
TEST_F(Gp1Test, ResetCommandKeepsVramButResetsRegisters)
{
    set_px(5, 5, 0x4321);
    gp0({0xE1000000u | 0x1FFu});
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(px(5, 5), 0x4321);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

// The reset replaces the fixture's full draw area with corners (0, 0) and (0, 0). Both corners are
// inclusive, so one pixel of the 4 x 4 rectangle survives clipping. Code that draws after GP1(00h)
// must set the area again.
TEST_F(Gp1Test, AfterAResetOnlyTheDrawAreasSinglePixelIsDrawn)
{
    gpu_write_gp1(0x00000000u);
    gp0({cmd(0x60, 31, 0, 0), xy(0, 0), (4u << 16) | 4u});
    EXPECT_EQ(px(0, 0), rgb(31, 0, 0));
    EXPECT_EQ(px(1, 0), 0);
    EXPECT_EQ(px(0, 1), 0);
    int32_t x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x2, 0);
    EXPECT_EQ(y2, 0);
}

// The fill that follows checks that the command parser is still in step: had one of these words
// waited for parameters, it would have swallowed the fill's words and pixel (0, 0) would stay
// black.
TEST_F(Gp1Test, EnvironmentNoOperationsAreAcceptedSilently)
{
    gp0({0xE0000000u, 0xE7000000u, 0xEF123456u, 0x00000000u, 0x03FFFFFFu, 0xFF000000u});
    gp0({cmd(0x02, 31, 0, 0), xy(0, 0), (1u << 16) | 1u});
    EXPECT_EQ(px(0, 0), rgb(31, 0, 0));
}

// Counts are compared as differences, since the fixture has already sent three environment words
// of its own before the first reading. The word total includes parameters and the polyline's
// 0x55555555 terminator, while the class counters rise once per command.
TEST_F(Gp1Test, Gp0CountersClassifyEveryWord)
{
    uint64_t nop0, fill0, draw0, env0, copy0;
    gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
    const uint64_t words0 = gpu_get_gp0_count();
    const uint32_t tri0 = gpu_get_opcode_count(0x20);
    gp0({0x00000000u, 0x01000000u, 0x05000000u, 0xE1000000u, 0xE6000000u, 0xE7000000u});
    gp0({cmd(0x02), xy(0, 0), 0x00010001u});
    gp0({0x80000000u, xy(0, 0), xy(0, 1), 0x00010001u});
    gp0({cmd(0x20), xy(0, 0), xy(1, 0), xy(0, 1)});
    gp0({cmd(0x48), xy(0, 0), xy(1, 0), 0x55555555u});
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    EXPECT_EQ(nop - nop0, 2u);   // 00 and 01; 05 and E7 count in no class
    EXPECT_EQ(fill - fill0, 1u);
    EXPECT_EQ(env - env0, 2u);
    EXPECT_EQ(copy - copy0, 1u);
    EXPECT_EQ(draw - draw0, 2u); // triangle and polyline
    EXPECT_EQ(gpu_get_gp0_count() - words0, 6u + 3 + 4 + 4 + 4);
    EXPECT_EQ(gpu_get_opcode_count(0x20) - tri0, 1u);
    // Opcode 0x3C is a shaded, textured quad: four vertices of colour, position and texture word
    // make 12, the first colour sharing the command word. A polyline has no fixed length and gives
    // -1; 0xF5 gives 0.
    EXPECT_EQ(gpu_gp0_command_word_count(0x3C), 12);
    EXPECT_EQ(gpu_gp0_command_word_count(0x4F), -1);
    EXPECT_EQ(gpu_gp0_command_word_count(0xF5), 0);
}

// The message is a regular expression searched for in the child's stderr, so literal parentheses
// need escaping.
struct FatalCase {
    bool gp1;
    uint32_t word;
    const char *message;
};
void PrintTo(const FatalCase &c, std::ostream *os) { *os << (c.gp1 ? "GP1 " : "GP0 ") << std::hex << c.word; }

class FatalCommands : public Gp1Test, public ::testing::WithParamInterface<FatalCase> {};

// EXPECT_EXIT runs the write in a child process, so the exit ends only the child and the remaining
// cases still run. Both the exit code 1 and the message must match.
TEST_P(FatalCommands, StopEmulationWithTheirMessage)
{
    const FatalCase &c = GetParam();
    EXPECT_EXIT(
        {
            if (c.gp1)
                gpu_write_gp1(c.word);
            else
                gpu_write_gp0(c.word);
        },
        ExitedWithCode(1), c.message);
}

// GP1 command numbers are cut to six bits, so 0xFF is reported as 0xFF & 0x3F = 0x3F while the
// full word is still printed. GP0 reports all eight bits.
INSTANTIATE_TEST_SUITE_P(
    Words, FatalCommands,
    ::testing::Values(FatalCase{true, 0x0A000000u, "GPU GP1 unknown command 0x0A \\(word 0x0A000000\\)"},
                      FatalCase{true, 0x20000000u, "GPU GP1 unknown command 0x20"},
                      FatalCase{true, 0xFF000000u, "GPU GP1 unknown command 0x3F \\(word 0xFF000000\\)"},
                      FatalCase{false, 0xF0000000u, "GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)"},
                      FatalCase{false, 0x1F000001u,
                                "GPU GP0 unimplemented command 0x1F \\(word 0x1F000001\\)"}));

// In these cases the frame equals the visible height and top and cut are 0 in 15-bit modes. In
// 24-bit modes the frame is the whole field: top counts the blank lines above the picture, and cut
// the lines of the range that lie before the first visible one, as in PAL 10..300 with its start
// at 20, which cuts 10.
struct DisplayCase {
    const char *name;
    std::vector<uint32_t> gp1;
    int width, visible, frame, top, cut, centre, depth24;
};
void PrintTo(const DisplayCase &c, std::ostream *os) { *os << c.name; }

class DisplayModes : public Gp1Test, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayModes, DisplayInfoFollowsTheRangesAndMode)
{
    const DisplayCase &c = GetParam();
    for (uint32_t w : c.gp1) gpu_write_gp1(w);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.visible_height, c.visible);
    EXPECT_EQ(d.frame_height, c.frame);
    EXPECT_EQ(d.depth24_top, c.top);
    EXPECT_EQ(d.depth24_cut, c.cut);
    EXPECT_EQ(d.v_center_offset, c.centre);
    EXPECT_EQ(d.depth24, c.depth24);
}

// 2560 video clocks: x1 0x260, x2 0xC60.
constexpr uint32_t kRange2560 = 0x06000000u | (0xC60u << 12) | 0x260u;
// The first line goes in bits 0-9 and the end line in bits 10-19. Neither is masked, so both must
// stay below 1024; vrange(16, 256) gives 0x07040010, a range of 240 lines.
constexpr uint32_t vrange(uint32_t y1, uint32_t y2) { return 0x07000000u | y2 << 10 | y1; }

// Width is clocks divided by the mode's clocks per pixel, plus 2, rounded down to a multiple of 4.
// The 368 mode takes 7 clocks: 2560 / 7 = 365, plus 2 is 367, giving 364. Interlace doubles the
// heights, the cut and the centre offset, so 280 lines become 560, which 15-bit mode then limits
// to 512. The case names become test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Modes, DisplayModes,
    ::testing::Values(
        // Reset: 2560 clocks at 10 per pixel = 256 + 2, rounded down to 256; 240 lines.
        DisplayCase{"reset", {}, 256, 240, 240, 0, 0, 0, 0},
        DisplayCase{"w320", {kRange2560, 0x08000001u}, 320, 240, 240, 0, 0, 0, 0},
        DisplayCase{"w368", {kRange2560, 0x08000040u}, 364, 240, 240, 0, 0, 0, 0},
        DisplayCase{"w512", {kRange2560, 0x08000002u}, 512, 240, 240, 0, 0, 0, 0},
        DisplayCase{"w640", {kRange2560, 0x08000003u}, 640, 240, 240, 0, 0, 0, 0},
        // An empty horizontal range gives the nominal width of the mode.
        DisplayCase{"nominal320", {0x06000000u | (0x100u << 12) | 0x100u, 0x08000001u}, 320, 240, 240, 0, 0, 0, 0},
        DisplayCase{"nominal368", {0x06000000u, 0x08000040u}, 368, 240, 240, 0, 0, 0, 0},
        // Shorter than two pixels: 1 / 10 + 2 = 2, rounded down to 0, reported as 4.
        DisplayCase{"tiny", {0x06000000u | (0x201u << 12) | 0x200u}, 4, 240, 240, 0, 0, 0, 0},
        // Limited to 640.
        DisplayCase{"wide", {0x06000000u | (0xFFFu << 12), 0x08000003u}, 640, 240, 240, 0, 0, 0, 0},
        DisplayCase{"y2EqualsY1", {vrange(100, 100)}, 256, 240, 240, 0, 0, 0, 0},
        // PAL 10..300: start 20, end 300, centre (20 + 300 - 326) / 2 = -3.
        DisplayCase{"pal15", {0x08000008u, vrange(10, 300)}, 256, 280, 280, 0, 0, -3, 0},
        DisplayCase{"pal24", {0x08000018u, vrange(10, 300)}, 256, 280, 288, 0, 10, -3, 1},
        DisplayCase{"pal24Interlaced", {0x0800003Cu, vrange(10, 300)}, 256, 560, 576, 0, 20, -6, 1},
        // 15-bit interlaced: doubled, limited to 512.
        DisplayCase{"ntscInterlaced", {0x08000024u}, 256, 480, 480, 0, 0, 0, 0},
        DisplayCase{"palInterlaced15", {0x0800002Cu, vrange(10, 300)}, 256, 512, 512, 0, 0, -6, 0},
        // NTSC 40..200: top 24 in the field, centre (40 + 200 - 272) / 2 = -16.
        DisplayCase{"ntsc24Window", {0x08000010u, vrange(40, 200)}, 256, 160, 240, 24, 0, -16, 1},
        // A range entirely below the last line shows nothing.
        DisplayCase{"belowField", {vrange(300, 400)}, 256, 0, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DisplayCase> &i) { return std::string(i.param.name); });

TEST_F(Gp1Test, TwentyFourBitPixelsReadThreeBytesAndStopAtTheLineEnd)
{
    auto *bytes = reinterpret_cast<uint8_t *>(vram() + 10 * 1024);
    // Multiplying by 7, an odd number, makes the byte values repeat only every 256 bytes, so a
    // read that is off by a byte or a channel gives a different colour.
    for (int i = 0; i < 2048; ++i) bytes[i] = (uint8_t)(i * 7);
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x05000000u | (10u << 10) | 2u); // display at (2, 10): byte 4 of the line
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&d, 1, 0, &r, &g, &b); // bytes 7, 8, 9
    EXPECT_EQ(r, (uint8_t)(7 * 7));
    EXPECT_EQ(g, (uint8_t)(8 * 7));
    EXPECT_EQ(b, (uint8_t)(9 * 7));
    // Display x 0: pixel 682 starts at byte 2046 and would pass the line end: black.
    gpu_write_gp1(0x05000000u | (10u << 10));
    // The display info is a snapshot taken by the earlier call, so it has to be fetched again
    // after the display start moves.
    gpu_get_display_info(&d);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 682, 0), 0xFF000000u);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 681, 0),
              0xFF000000u | (uint32_t)(uint8_t)(2043 * 7) << 16 | (uint32_t)(uint8_t)(2044 * 7) << 8 |
                  (uint8_t)(2045 * 7));
    // A whole row: 682 pixels from byte 0, then opaque black.
    std::vector<uint32_t> row(700);
    // A line has 2048 bytes, room for 682 whole pixels (0 to 681) with two bytes left over. Pixel
    // 681 comes out as 0xFFDDE4EB, so it can be told from the black padding that starts at 682.
    gpu_depth24_present_row(&d, 0, row.data(), 700);
    EXPECT_EQ(row[0], 0xFF000000u | (uint32_t)(uint8_t)0 << 16 | (uint32_t)(uint8_t)7 << 8 | (uint8_t)14);
    EXPECT_NE(row[681], 0xFF000000u);
    EXPECT_EQ(row[682], 0xFF000000u);
    EXPECT_EQ(row[699], 0xFF000000u);
}

// Channels are shifted, not stretched to the full range: 31 becomes 0xF8 rather than 0xFF, 1
// becomes 0x08 and 16 becomes 0x80.
TEST_F(Gp1Test, FifteenBitPixelsScaleEachChannelByEight)
{
    set_px(3, 4, rgb(31, 1, 16));
    gpu_write_gp1(0x05000000u | (4u << 10) | 3u);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFFF80880u);
}

// The limit is the number of whole 3-byte pixels between the start column and the end of the
// uploaded span, and never more than the count asked for. Columns are 16-bit units, so column 299
// leaves two bytes, which is less than a pixel and gives 0. The mode must be 24-bit before the
// upload for the span to be recorded.
TEST_F(Gp1Test, WideUploadsInTwentyFourBitModeExtendTheScanOutSpan)
{
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 0); // no span yet
    upload(0, 0, 300, 1, std::vector<uint16_t>(300, 1));
    // Span 300 columns = 600 bytes: 200 pixels from column 0, 100 from column 150.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 200);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 50), 50);
    EXPECT_EQ(gpu_depth24_rgb_limit(150, 1000), 100);
    EXPECT_EQ(gpu_depth24_rgb_limit(299, 1000), 0);
    // A narrow upload does not extend it.
    upload(300, 0, 100, 1, std::vector<uint16_t>(100, 1));
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 200);
    // A change of depth drops it; in 15-bit mode the limit is the count.
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 77), 77);
    gpu_write_gp1(0x08000010u);
    // Returning to 24-bit mode does not bring the old span back; a new wide upload is needed.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 77), 0);
}

// The first range has 240 lines, the height after reset, so nothing is held. The second has 224
// and starts the hold. Each call uses up one held presentation, so calling it just to look would
// shorten the hold.
TEST_F(Gp1Test, HeightChangeInTwentyFourBitModeHoldsThreePresentations)
{
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(vrange(16, 256));
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(vrange(16, 240));
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

// The callback takes no arguments, so the count lives in a global, and each test that uses it sets
// it to 0 first.
int g_callbacks = 0;
void count_callback() { ++g_callbacks; }

TEST_F(Gp1Test, VblankFlipsTheLineFlagRaisesTheInterruptAndRunsTheHostFrame)
{
    g_callbacks = 0;
    i_stat = 0;
    gpu_set_vblank_callback(count_callback);
    // Without interlace, GPUSTAT bit 13 stays at 1 and could not be seen to follow the line flag.
    gpu_write_gp1(0x08000020u); // interlace
    gpu_vblank_tick();
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(g_callbacks, 1);
    uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s >> 31, 1u);
    EXPECT_EQ((s >> 13) & 1, 0u); // field = NOT lcf
    gpu_vblank_tick();
    s = gpu_read_gpustat();
    EXPECT_EQ(s >> 31, 0u);
    EXPECT_EQ((s >> 13) & 1, 1u);
    EXPECT_EQ(g_callbacks, 2);
    gpu_set_vblank_callback(nullptr);
}

// Flushing does nothing unless a presentation is armed, and it disarms as it runs, so a second
// flush would not present the same frame again. Clearing drops an armed presentation without
// running the callback, so the count stays at 1.
TEST_F(Gp1Test, DeferredPresentationRunsOnceWhenFlushed)
{
    g_callbacks = 0;
    gpu_set_vblank_callback(count_callback);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_callbacks, 0);
    gpu_vblank_arm_deferred_present();
    EXPECT_EQ(gpu_vblank_present_pending(), 1);
    gpu_vblank_flush_present();
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_arm_deferred_present();
    gpu_vblank_clear_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(g_callbacks, 1);
    gpu_set_vblank_callback(nullptr);
}

// The exit code tells what failed: 2 means an interrupt came within the first 999 reads, 3 that
// the 1000th read did not raise exactly one. The variable is set inside the child, so other tests
// do not see it.
TEST_F(Gp1Test, PollHackRaisesOneVblankPerThousandStatusReadsInAFrame)
{
    VTEST_IN_OWN_PROCESS();
    // A fresh process, so that the switch is read (and cached) with the variable set.
    EXPECT_EXIT(
        {
            setenv("PSX_POLLHACK_VBLANK", "1", 1);
            i_stat = 0;
            for (int i = 0; i < 999; ++i) gpu_read_gpustat();
            if (i_stat != 0) std::exit(2);
            gpu_read_gpustat();
            if (i_stat != 1 || g_pollhack_vblank_count != 1) std::exit(3);
            std::exit(0);
        },
        ExitedWithCode(0), "");
}

// Setting the two draw areas is enough; no primitive is sent. They meet at column 160, the middle
// of the 320-pixel display. The first tick leaves both halves at age 0, each later tick without a
// new draw area adds 1, and the split is reported up to age 8. The tenth tick makes the age 9 and
// ends it.
TEST_F(Gp1Test, VerticalSplitIsSeenWhenBothHalvesAreDrawnInAFrame)
{
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(kRange2560);
    gpu_write_gp1(0x08000001u); // 320 x 240
    draw_area(0, 0, 159, 239);
    draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    for (int i = 0; i < 8; ++i) gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1); // ages 8
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    int active, left, right;
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(left, 9);
    EXPECT_EQ(right, 9);
}

} // namespace
