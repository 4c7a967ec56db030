// A guest program that loads overlays into RAM at run time (ovl/overlay_host.c), run with the shard
// library the recompiler's overlay flavour made from overlay A in the shard cache: the cache scan
// finds it, its functions run natively while RAM holds overlay A, the interpreter runs overlay B
// after the guest copies it over A, and the shard runs again once A is back. The results are
// checked against the overlays' arithmetic worked out here in C++.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "overlay/shard_cache.h"
#include "overlay/shard_loader.h"
#include "tests/overlay/shard_rig.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"
#include "translated/psx_image.h"

namespace {

using namespace srig;

// ---- The overlays' arithmetic ----------------------------------------------------------------------

struct Overlay {
    // Folds one word into the running hash. expected() starts from sum_seed, as the guest's
    // ovl_sum starts from its own constant.
    uint32_t (*mix)(uint32_t h, uint32_t v);
    uint32_t sum_seed;
    // Advances *seed and returns the word to store, which differs from the new seed, just as
    // ovl_fill keeps the two apart.
    uint32_t (*next)(uint32_t *seed);
    int32_t (*divmix)(int32_t a, int32_t b);
    uint32_t byte_seed;
    uint32_t (*byte_step)(uint32_t s, uint8_t b);
    uint16_t (*half)(uint16_t v);
};

// Constants and operators must match overlay_a.c, and the initialisers must follow the field
// order. For example, divmix(100000, 3) is 33333 * 3 - 1 + 25000 = 124998.
const Overlay kA{[](uint32_t h, uint32_t v) { return (h ^ v) * 0x9E3779B1u + (h >> 7); }, 0x12345678u,
                 [](uint32_t *s) { *s = *s * 1103515245u + 12345u; return *s >> 8; },
                 [](int32_t a, int32_t b) { return (a / b) * 3 - a % b + (a >> 2); }, 0,
                 [](uint32_t s, uint8_t b) { return s * 33u + b; },
                 [](uint16_t v) { return uint16_t(v ^ 0x5A5Au); }};
// Multiplication binds tighter than ^, so mix is ((h + v) * 0x01000193) ^ (h >> 5) and byte_step
// is (s * 31) ^ b, as in overlay_b.c.
const Overlay kB{[](uint32_t h, uint32_t v) { return (h + v) * 0x01000193u ^ (h >> 5); }, 0x0BADF00Du,
                 [](uint32_t *s) { *s = *s * 69069u + 1u; return *s ^ (*s >> 16); },
                 [](int32_t a, int32_t b) { return (a / b) * 5 + a % b - (a >> 3); }, 7,
                 [](uint32_t s, uint8_t b) { return s * 31u ^ b; },
                 [](uint16_t v) { return uint16_t(v + 0x0101u); }};

// The host program's five results for one overlay.
std::vector<uint32_t> expected(const Overlay &o)
{
    uint32_t buf[64] = {};
    uint32_t sums = 0, divs = 0, hashes = 0, copies = 0;
    // Rounds, operands and folding must stay in step with the loop in overlay_host.c; a change to
    // one side alone makes the phases disagree.
    for (int32_t r = 0; r < 40; r++) {
        uint32_t seed = 1000u + uint32_t(r);
        for (uint32_t &w : buf) w = o.next(&seed);
        uint32_t h = o.sum_seed;
        for (uint32_t w : buf) h = o.mix(h, w);
        sums = (sums << 1 | sums >> 31) ^ h;
        // The divisor's size runs from 3 to 13, so it is never zero, and its sign flips every two
        // rounds: r = 2 gives -5. The dividend turns negative from r = 13 (-2947), so signed
        // division and shifts are covered too.
        const int32_t b = (3 + r % 11) * ((r & 2) ? -1 : 1);
        divs = divs * 7u + uint32_t(o.divmix(100000 - 7919 * r, b));
        uint32_t s = o.byte_seed;
        // Starting at byte r makes most reads begin off a word boundary. The last byte read is 39
        // + 36 = 75, well inside the 256-byte buffer. Host and guest must share little-endian
        // order for the hashes to agree.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf) + r;
        for (int i = 0; i < 37; i++) s = o.byte_step(s, bytes[i]);
        hashes ^= s;
        for (int i = 0; i < 32; i++) copies = copies * 3u + o.half(uint16_t(i * 977 + r));
    }
    return {sums, divs, hashes, copies, buf[63]};
}

// ---- The run ---------------------------------------------------------------------------------------

class OverlayProgram : public ::testing::Test {
protected:
    CPUState cpu{};
    // Kept because a run moves cpu.pc; run_phase() restarts the guest from here.
    uint32_t entry = 0;
    fs::path library;

    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        std::string error;
        ASSERT_TRUE(vtest::load_guest(&cpu, "overlay", "host", &error)) << error;
        entry = cpu.pc;
        g_psx_cps_mode = 1; // as with the product's compiled-in images: calls resume through pc
    }

    // Puts the shard of overlay A into the cache under the name its build gave it.
    void install_shard(bool trust) { library = install_built(OVERLAY_SHARD_DIR, "overlay_a", trust); }

    // Called after install_shard(), because the cache scan made during initialisation is what
    // finds the library.
    void init() { overlay_loader_init(cache_root().c_str(), kGame, kConfigHash); }

    // Runs the guest's main() once from its entry and collects its five results. RAM and the
    // loader's state carry over between calls, so a later phase copies its overlay over the
    // earlier one. The check is EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<uint32_t> run_phase(uint32_t phase)
    {
        vtest::set_guest_input(0, phase);
        cpu.pc = entry;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = vtest::kGuestExit;
        uint32_t stopped = 0;
        EXPECT_TRUE(vtest::run_guest(&cpu, 100000000, &stopped)) << std::hex << stopped;
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 5; i++) r.push_back(vtest::guest_result(i));
        return r;
    }

    // The count is cumulative, so a test that wants one phase's share subtracts an earlier
    // reading.
    uint64_t native() const
    {
        uint64_t n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr);
        return n;
    }
};

TEST_F(OverlayProgram, ShardsRunWhileRamHoldsTheirOverlayAndTheInterpreterRunsWhatReplacedIt)
{
    install_shard(true);
    init();
    ASSERT_EQ(s_cache_idx_count, 1) << "found by the cache scan";
    // Five entry stubs, the five functions they jump to, and mix, which noinline keeps as a
    // function of its own.
    EXPECT_EQ(s_cache_idx[0].lazy_entries, 11);
    EXPECT_EQ(overlay_loader_is_candidate(0x80140000u), 1);

    EXPECT_EQ(run_phase(0), expected(kA));
    const uint64_t after_a = native();
    EXPECT_GT(after_a, 40u * 5) << "every call into the overlay and its helper ran natively";
    EXPECT_EQ(std::string(overlay_loader_last_msg()).rfind("loaded " + library.string() + " -> 11 candidates", 0), 0u)
        << overlay_loader_last_msg();

    EXPECT_EQ(run_phase(1), expected(kB)) << "overlay B ran, not overlay A's translations";
    uint32_t invalidations = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_GT(invalidations, 0u);

    const uint64_t after_b = native();
    // Input 2 is not 1, so the guest takes its else branch and copies overlay A again.
    EXPECT_EQ(run_phase(2), expected(kA));
    EXPECT_GT(native() - after_b, 40u * 5) << "overlay A's bytes are back: its shard runs again";
}

TEST_F(OverlayProgram, ShadowComparisonAgreesWithTheInterpreter)
{
    VTEST_IN_OWN_PROCESS();
    // Set before init() so that the loader starts with comparison on.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    install_shard(true);
    init();
    EXPECT_EQ(run_phase(0), expected(kA));
    uint64_t calls = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
    // The guest calls each of the five entries 40 times, so 32 compared calls leave at least 8
    // more per entry to run natively.
    EXPECT_GE(calls, 32u * 5) << "each entry is compared on its first 32 calls";
    EXPECT_EQ(divergences, 0u);
    char report[4096];
    overlay_loader_dump_shadow(report, sizeof report);
    EXPECT_NE(std::string(report).find("\"divergences\":0,"), std::string::npos) << report;
    EXPECT_GT(native(), 0u) << "past 32 clean comparisons an entry runs natively";
}

TEST_F(OverlayProgram, TheTitleRunsOnWhenItsShardIsNotTrusted)
{
    install_shard(false);
    init();
    // The right results with no native call show that the interpreter did all the work.
    EXPECT_EQ(run_phase(0), expected(kA));
    EXPECT_EQ(native(), 0u);
    EXPECT_STREQ(overlay_loader_last_msg(),
                 ("abi preflight: rejected 1 stale DLL(s), kept 0 in " + library.parent_path().string()).c_str())
        << "the sweep could not load it to ask its ABI";
}

} // namespace
