// The self-check's switch and settings, when a window may start, where a snapshot may resume, the
// give-up deadlines, and the pad input generator. Whole windows over a running guest are in
// running_guest_test.cpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/savestate/selfcheck.h"
#include "core/cycle_scale.h"
#include "overlay/fntrace.h"
#include "tests/savestate/ss_machine.h"
#include "tests/support/own_process.h"

using namespace sstest;

namespace {

// Drives the self-check from outside: environment variables are set, init reads them, and the
// results come back as captured stderr text and through the state queries. Each
// psx_selfcheck_finish_frame call counts one frame and may arm a window, which
// psx_selfcheck_defer_present shows. A psx_selfcheck_poll with a usable address then takes the
// snapshot and makes psx_selfcheck_resim_active return 1. The input tests read the generator frame
// by frame and compare it with a separate model, where seed and rate must match what init was
// given.
std::string init_line(CPUState *cpu)
{
    testing::internal::CaptureStderr();
    psx_selfcheck_init(cpu, 1, 0x80010000u);
    return testing::internal::GetCapturedStderr();
}

// Boots a machine for each test but leaves the self-check alone, so a test can set its variables
// first. Settings must be in the environment before start() or init_line() runs, because init is
// what reads them.
class SelfcheckTest : public ::testing::Test {
protected:
    void SetUp() override { boot_full_machine(&cpu); }
    // On, first window allowed from `first`, the title's code running.
    void start(uint32_t first)
    {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        init_line(&cpu);
        psx_selfcheck_set_first_window(first);
        // Windows also need the title's code to be running, so the helper marks it as started.
        // After start(1) a single finished frame is enough to arm.
        fntrace_restore_game_started(1);
    }
    CPUState cpu{};
};

} // namespace

TEST_F(SelfcheckTest, OnlyASwitchNotStartingWithZeroTurnsItOn)
{
    // Variables set with setenv last as long as the process does, and these tests don't put all of
    // them back.
    VTEST_IN_OWN_PROCESS();
    // "0abc" and "00" show that the first character decides, not the numeric value of the whole
    // string.
    for (const char *off : {"", "0", "0abc", "00"}) {
        setenv("PSX_RB_SELFCHECK", off, 1);
        EXPECT_EQ(init_line(&cpu), "") << off;
        EXPECT_EQ(psx_selfcheck_enabled(), 0) << off;
    }
    unsetenv("PSX_RB_SELFCHECK");
    psx_selfcheck_init(&cpu, 1, 2);
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
    setenv("PSX_RB_SELFCHECK", "yes", 1);
    EXPECT_NE(init_line(&cpu).find("vandoriel: selfcheck enabled"), std::string::npos);
    EXPECT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(psx_selfcheck_resim_active(), 0) << "idle until a window starts";
}

TEST_F(SelfcheckTest, SettingsAreClampedToTheirRanges)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    struct Case {
        // Each expected text ends with the space or newline that follows the number, so
        // "interval=120 " can't be satisfied by a longer number such as 1200.
        const char *name, *value, *shown;
    } cases[] = {
        {"PSX_RB_SELFCHECK_INTERVAL", "50", "interval=120 "},
        {"PSX_RB_SELFCHECK_INTERVAL", "121", "interval=121 "},
        {"PSX_RB_SELFCHECK_INTERVAL", "2000000", "interval=1000000 "},
        {"PSX_RB_SELFCHECK_INTERVAL", "often", "interval=120 "},
        {"PSX_RB_SELFCHECK_INTERVAL", "", "interval=600 "},
        {"PSX_RB_SELFCHECK_SPAN", "2", "span=4 "},
        {"PSX_RB_SELFCHECK_SPAN", "5", "span=5 "},
        {"PSX_RB_SELFCHECK_SPAN", "500", "span=120 "},
        {"PSX_RB_SELFCHECK_SPAN", "", "span=32 "},
        {"PSX_RB_SELFCHECK_PRIME", "9", "prime=4 "},
        {"PSX_RB_SELFCHECK_PRIME", "0", "prime=0 "},
        {"PSX_RB_SELFCHECK_FAULT", "7", "fault=1 "},
        {"PSX_RB_SELFCHECK_MASH", "0", "mash=0 "},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", "rate=1 "},
        {"PSX_RB_SELFCHECK_MASH_RATE", "150", "rate=100 "},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", "seed=1\n"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "", "seed=12648430\n"},
    };
    // One variable is set per case and removed afterwards, so a clamped value from one case can't
    // colour the next. A word such as "often" ends at the minimum, 120, just as the too-small 50
    // does.
    for (const Case &c : cases) {
        setenv(c.name, c.value, 1);
        const std::string line = init_line(&cpu);
        EXPECT_NE(line.find(c.shown), std::string::npos) << c.name << "=" << c.value << ": " << line;
        unsetenv(c.name);
    }
}

TEST_F(SelfcheckTest, ItNeedsTheHleSchedulerAndTurnsIdleSkippingOff)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    // The whole output is compared, so a refused init prints this line and nothing else.
    EXPECT_EQ(init_line(&cpu),
              "vandoriel: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
    EXPECT_EQ(psx_selfcheck_enabled(), 0);
}

TEST_F(SelfcheckTest, IdleSkippingIsForcedOff)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    // The variable asks for idle skipping, so the 0 read back below shows that the self-check
    // overrides an explicit request.
    setenv("PSX_IDLE_SKIP", "1", 1);
    EXPECT_NE(init_line(&cpu).find("vandoriel: selfcheck \xE2\x80\x94 idle_skip forced off\n"), std::string::npos);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
}

TEST_F(SelfcheckTest, TheFirstWindowWaitsForFrame900AndTheTitlesOwnCode)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    init_line(&cpu);
    // Leaves the frame counter at 898. The calls below then fail one condition at a time: 899 is
    // too early, 900 comes before the title's code, 901 suppresses starts, and 902 meets all three
    // and arms.
    for (int f = 0; f < 898; ++f) psx_selfcheck_finish_frame(0);
    fntrace_restore_game_started(1);
    psx_selfcheck_finish_frame(0); // the counter reaches 899: not yet
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    fntrace_restore_game_started(0);
    psx_selfcheck_finish_frame(0); // frame 900, but the title has not started
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    fntrace_restore_game_started(1);
    psx_selfcheck_finish_frame(1); // a frame that suppresses starts
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1) << "armed for a snapshot";
    EXPECT_EQ(psx_selfcheck_resim_active(), 0);
}

TEST_F(SelfcheckTest, ASnapshotResumesOnlyWhereCodeCanContinue)
{
    start(1);
    // The first allowed window is frame 1, so this one call arms it.
    psx_selfcheck_finish_frame(0);
    ASSERT_EQ(psx_selfcheck_defer_present(), 1);
    // Candidates in order: block PC, last check PC, compiled resume PC, ra, pc. Exception vectors,
    // the first page of RAM and addresses outside RAM and ROM are passed over.
    cpu.gpr[31] = 0x1F800010u; // scratchpad: no
    cpu.pc = 0x80000500u;      // the kernel's first page: no
    // The block PC handed in is itself an exception vector, so with ra and pc unusable as well the
    // poll has nothing to choose. The window stays armed for the next poll.
    psx_selfcheck_poll(&cpu, 0x80000080u);
    EXPECT_EQ(psx_selfcheck_resim_active(), 0) << "no candidate qualified: try again later";
    // Only the last candidate changes. The poll has to pass over the vector and the scratchpad
    // address before it reaches this one.
    cpu.pc = 0x80012000u;
    testing::internal::CaptureStderr();
    psx_selfcheck_poll(&cpu, 0x80000080u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_selfcheck_resim_active(), 1) << "recording";
    EXPECT_NE(err.find("vandoriel: selfcheck win#1 snap boundary=1 pc=0x80012000"), std::string::npos) << err;
    // The suffix marks an address that came from a later candidate and not from the block PC.
    EXPECT_NE(err.find(" (picked)\n"), std::string::npos) << err;
}

TEST_F(SelfcheckTest, ABiosRomBlockIsAGoodSnapshotPoint)
{
    start(1);
    psx_selfcheck_finish_frame(0);
    testing::internal::CaptureStderr();
    psx_selfcheck_poll(&cpu, 0xBFC00400u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pc=0xbfc00400"), std::string::npos) << err;
    EXPECT_EQ(err.find("(picked)"), std::string::npos) << "the block PC itself";
}

TEST_F(SelfcheckTest, AWindowWithoutASnapshotPointGivesUpAfterTenFrames)
{
    VTEST_IN_OWN_PROCESS();
    // Shortens the wait between windows to 200 frames; without the variable it would be 600.
    setenv("PSX_RB_SELFCHECK_INTERVAL", "200", 1);
    start(1);
    psx_selfcheck_finish_frame(0); // armed at frame 1, deadline 11
    testing::internal::CaptureStderr();
    // Ten more frames bring the counter to 11, the deadline itself, and the window is still armed.
    // Frame 12 is the first one past it and aborts.
    for (int f = 0; f < 10; ++f) psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
    psx_selfcheck_finish_frame(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "vandoriel: selfcheck win#1 aborted (no BB-edge save opportunity)\n");
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    // The next window waits the interval: frames 12..211 stay idle, frame 212 arms.
    for (int f = 0; f < 199; ++f) psx_selfcheck_finish_frame(0);
    // The interval counts from the abort at frame 12, so 12 + 200 = 212 is the next start and 199
    // idle frames end at 211.
    EXPECT_EQ(psx_selfcheck_defer_present(), 0);
    psx_selfcheck_finish_frame(0);
    EXPECT_EQ(psx_selfcheck_defer_present(), 1);
}

namespace {

// The input generator as defined, written out separately: the words of `frames` frames.
std::vector<uint16_t> reference_mash(uint32_t seed, uint32_t rate, int frames)
{
    // The twelve buttons a draw can pick. Their order matters, since a draw selects by remainder;
    // 0x0008 is absent because it has a draw of its own below.
    static const uint16_t bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                      0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
    // A 32-bit xorshift step. Zero would map to itself for ever, so it is replaced by a fixed
    // nonzero value.
    auto x = [](uint32_t v) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
        return v ? v : 0xA5A5A5A5u;
    };
    // Counts the frames that still repeat the current word: a hold of 2 set on one frame makes the
    // pattern last three.
    uint32_t state = seed, hold = 0;
    uint16_t word = 0xFFFF;
    std::vector<uint16_t> out;
    for (int f = 0; f < frames; ++f) {
        if (hold > 0) {
            --hold;
        } else {
            const uint32_t a = x(state);
            // At rate 100 every draw presses; at rate 1 only a remainder of 0 does.
            if (a % 100 < rate) {
                const uint32_t b = x(a);
                uint32_t v = x(b);
                uint16_t pressed = bits[v % 12];
                // Adds zero to two further picks. A pick may hit a button already chosen, so one
                // to three distinct buttons result.
                for (uint32_t e = 0; e < b % 3; ++e) {
                    v = x(v);
                    pressed |= bits[v % 12];
                }
                const uint32_t d = x(v);
                if (d % 100 < 8) pressed |= 0x0008;
                // Pad words are active low: a pressed button is a 0 bit and 0xFFFF means nothing
                // is held.
                word = uint16_t(~pressed);
                state = x(d);
                // One to three repeats after this frame give the two to four frames of a pressed
                // pattern. A released one below gets zero to two repeats, so it lasts one to three
                // frames.
                hold = state % 3 + 1;
            } else {
                state = x(a);
                word = 0xFFFF;
                hold = state % 3;
            }
        }
        out.push_back(word);
    }
    return out;
}

std::vector<uint16_t> generated(int frames)
{
    std::vector<uint16_t> out;
    for (int f = 0; f < frames; ++f) {
        // The two words start out different, so a call that returned 1 without writing its output
        // would fail the comparison.
        uint16_t word = 0x1234, again = 0x5678;
        EXPECT_EQ(psx_selfcheck_mash_override(&word), 1);
        EXPECT_EQ(psx_selfcheck_mash_override(&again), 1);
        EXPECT_EQ(word, again) << "one pattern per frame";
        out.push_back(word);
        psx_selfcheck_finish_frame(0);
    }
    return out;
}

} // namespace

TEST_F(SelfcheckTest, GeneratedInputAtFullRatePressesOneToThreeButtonsForTwoToFourFrames)
{
    VTEST_IN_OWN_PROCESS();
    uint16_t word = 0xFFFF;
    EXPECT_EQ(psx_selfcheck_mash_override(&word), 0) << "off before the self-check starts";
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_RATE", "100", 1);
    setenv("PSX_RB_SELFCHECK_MASH_SEED", "777", 1);
    init_line(&cpu);
    const std::vector<uint16_t> words = generated(600);
    EXPECT_EQ(words, reference_mash(777, 100, 600));
    // Runs of one pattern: 2..4 frames (a run may merge two equal draws), one to three of the
    // twelve buttons, Start now and then.
    int starts = 0;
    for (size_t i = 0; i < words.size();) {
        size_t j = i;
        while (j < words.size() && words[j] == words[i]) ++j;
        const uint16_t pressed = uint16_t(~words[i]);
        EXPECT_NE(pressed, 0) << "every pattern presses something at rate 100";
        // Bit 3, the separately drawn Start, is masked out of the count, since it may come on top
        // of three other buttons.
        const int buttons = __builtin_popcount(pressed & 0xFFF0u) + __builtin_popcount(pressed & 0x0007u);
        EXPECT_GE(buttons, 1);
        EXPECT_LE(buttons, 3);
        starts += (pressed & 0x0008) != 0;
        // The last run may be cut short by the end of the 600 frames, so its length isn't checked.
        if (j < words.size()) {
            EXPECT_GE(j - i, 2u) << "at frame " << i;
        }
        i = j;
    }
    EXPECT_GT(starts, 0);
}

TEST_F(SelfcheckTest, GeneratedInputAtTheLowestRateMostlyReleasesEverything)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_RATE", "0", 1); // becomes 1
    init_line(&cpu);
    const std::vector<uint16_t> words = generated(400);
    // No seed is set here, so the model uses the default, 12648430, and the clamped rate of 1.
    EXPECT_EQ(words, reference_mash(12648430, 1, 400));
    int released = 0;
    for (uint16_t w : words) released += w == 0xFFFF;
    // Fewer than 40 of the 400 frames may press anything. A released draw lasts two frames on
    // average, so about 200 draws with a 1 in 100 chance give some two short presses.
    EXPECT_GT(released, 360);
}
