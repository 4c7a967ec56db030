// Projection capture on the running demo: the demo's cube is twelve RTPT triangles a frame (six
// faces of two) from one call site, the same model vertices every frame under a camera that turns
// a little each frame; after it, each of the seven wide-scene markers is one RTPS of its fixed
// position under the GTE's identity camera, projected whether or not the marker is then drawn.
// Captured translated and interpreted.

#include "framegen/projection_capture.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCubeTriangles = 12;
constexpr uint32_t kMarkers = 7;
constexpr uint32_t kProjections = kCubeTriangles + kMarkers;

class DemoProjection : public ::testing::TestWithParam<bool> {};

TEST_P(DemoProjection, CapturesAndPairsTheCubesProjectionsEveryFrame)
{
    VTEST_IN_OWN_PROCESS();
    const bool translated = GetParam();
    ProjectionHistory *h = psx_projection_create(256);
    ASSERT_NE(h, nullptr);
    std::map<uint32_t, int> captured_counts; // records per capture -> captures
    uint32_t full_pairs = 0, captures = 0;
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: running\n";
    opt.frames_after_stop = 40;
    if (!translated) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    bool capturing = false;
    opt.on_frame = [&](uint32_t, const std::string &tty) {
        if (tty.find("demo: running\n") == std::string::npos) return;
        if (capturing) {
            psx_projection_capture_end(h, 1, 64.0);
            ProjectionStats s;
            psx_projection_stats(h, &s);
            ++captured_counts[s.captured];
            ++captures;
            // Each frame draws the same twelve triangles from one site under a camera turned by
            // 16/4096 of a turn, and projects the same seven markers under an unchanging camera:
            // every record pairs with last frame's, and only the cube's matrices changed.
            if (s.captured == kProjections && s.paired == kProjections && s.changed == kCubeTriangles &&
                s.unmatched == 0 && s.rejected == 0 && s.dropped == 0)
                ++full_pairs;
        }
        psx_projection_capture_begin(h);
        capturing = true;
    };
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << run.tty;
    psx_projection_capture_end(h, 1, 64.0);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_GE(captures, 30u);
    // The guest draws one scene a vblank: all but the first capture (no previous one) and perhaps a
    // frame the guest drew late pair completely.
    EXPECT_GE(full_pairs + 3, captures) << "captures by size: " << captured_counts.size();
    EXPECT_GE(captured_counts[kProjections], int(captures) - 3);
    psx_projection_destroy(h);
}

INSTANTIATE_TEST_SUITE_P(TranslatedAndInterpreted, DemoProjection, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Translated" : "Interpreted"; });

} // namespace
