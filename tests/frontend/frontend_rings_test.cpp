// Frontend diagnostic rings: sequence windows, latency statistics, the stack profile and the
// thumbnail ring.

#include "app/frontend/frontend_rings.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fills the frontend's diagnostic rings with known values and checks what can be read back. The
// record rings are addressed by a sequence number that keeps growing, and a read succeeds only
// while that number is among the newest records. The latency and stack rings are checked through
// their JSON text, whose writers return the length used to build the strings. Ring state lasts for
// the whole process, so tests count from the current total, rely on nothing having been recorded
// yet, or run in a process of their own.
TEST(PresentRing, ReadsTheLast4096Records)
{
    const uint64_t base = present_ring_total();
    for (int i = 0; i < 5000; ++i) present_ring_commit(3, i, 240, i);
    const uint64_t total = present_ring_total();
    ASSERT_EQ(total, base + 5000);
    FrontendPresentRecord r;
    EXPECT_EQ(present_ring_get(total - 4096, &r), 1);
    // The oldest readable record is the one written with i = 904; its 904 predecessors in this
    // test have been overwritten.
    EXPECT_EQ(r.display_w, uint16_t(5000 - 4096));
    EXPECT_EQ(present_ring_get(total - 4097, &r), 0);
    // The total is the number the next record will get, so nothing is there yet.
    EXPECT_EQ(present_ring_get(total, &r), 0);
}

TEST(LoadTransitionRing, ReadsTheLast512Records)
{
    for (uint32_t i = 0; i < 600; ++i) {
        LoadTransitionRecord r;
        r.frame = i;
        load_transition_write(r);
    }
    // The total is read back, not assumed to be 600, so records written earlier in the process do
    // no harm. The oldest one kept holds frame 88.
    const uint64_t total = load_transition_total();
    LoadTransitionRecord r;
    EXPECT_EQ(load_transition_get(total - 512, &r), 1);
    EXPECT_EQ(r.frame, 600u - 512u);
    EXPECT_EQ(load_transition_get(total - 513, &r), 0);
}

TEST(LatencyRing, MarksNeedABegunFrameAndTheSummaryCoversValidFrames)
{
    char buf[2048];
    latency_ring_mark(1); // before any frame began: ignored
    latency_ring_set_backend("software-renderer-long-name");
    EXPECT_STREQ(latency_ring_backend(), "software-render"); // 15 characters kept
    latency_ring_set_present_mode(1);
    // Expects zero frames, so no earlier code in this process may have begun one.
    int n = latency_ring_summary_json(buf, sizeof buf, 0);
    // A match at position 0 is a prefix test; the rest of the text is left open.
    EXPECT_EQ(std::string(buf, size_t(n)).rfind("{\"backend\":\"software-render\",\"present_mode\":1,\"frames\":0,", 0),
              0u);
    EXPECT_NE(std::string(buf).find("\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,\"p50_us\":0.0,"
                                    "\"p95_us\":0.0,\"n\":0}"),
              std::string::npos);
    for (int f = 0; f < 3; ++f) {
        latency_ring_frame_begin();
        latency_ring_mark(1);
        latency_ring_mark(2);
        latency_ring_mark(3);
        latency_ring_mark(4); // ignored
    }
    n = latency_ring_summary_json(buf, sizeof buf, 1000); // a window wider than the frames
    const std::string s(buf, size_t(n));
    EXPECT_NE(s.find("\"frames\":3,"), std::string::npos);
    // A period is the gap between two frame starts, so three frames give two of them.
    EXPECT_NE(s.find("\"n\":2}"), std::string::npos); // frame 0 gives no period
    EXPECT_NE(s.find("\"input_to_swap\":{"), std::string::npos);
    EXPECT_EQ(s.back(), '}');
    n = latency_ring_dump_json(buf, sizeof buf, 0);
    const std::string d(buf, size_t(n));
    EXPECT_EQ(d.rfind("[{\"f\":0,\"input\":0.0,", 0), 0u);
    EXPECT_EQ(d.back(), ']');
    // A small buffer still gets a closed, bounded text.
    n = latency_ring_dump_json(buf, 200, 0);
    EXPECT_LT(n, 200);
}

TEST(StackProfile, EmptyThenSampledEvery128Frames)
{
    // The exact text of an empty profile is compared below, so no earlier sample may exist in the
    // process.
    VTEST_IN_OWN_PROCESS();
    char buf[512];
    int n = stack_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)),
              "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}");
    // Frames 128 and 256 are multiples of the stride and get stored. Frame 129 is not, yet its 70
    // KB must show as the maximum, while "now" follows the last call.
    stack_profile_sample(128, 40);
    stack_profile_sample(129, 70); // not a sample frame, but the current use and maximum
    stack_profile_sample(256, 20);
    n = stack_profile_json(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(n)), "{\"now\":{\"f\":256,\"kb\":20},\"max_kb\":70,\"stride\":128,\"count\":2,"
                                           "\"samples\":[{\"f\":128,\"kb\":40},{\"f\":256,\"kb\":20}]}");
}

TEST(PresentImageRing, ThumbnailWidthsAndAnAveragedThumbnail)
{
    VTEST_IN_OWN_PROCESS();
    // Widths follow a height of 120: 640 * 120 / 480 = 160. The second case would round to 0 and
    // is raised to 1, the third would be 12000 and is held at 720, and an empty source gives 0.
    EXPECT_EQ(present_image_ring_thumb_w(640, 480), 160);
    EXPECT_EQ(present_image_ring_thumb_w(1, 1000), 1);
    EXPECT_EQ(present_image_ring_thumb_w(10000, 100), 720);
    EXPECT_EQ(present_image_ring_thumb_w(0, 100), 0);

    ::setenv("PSX_PRESENT_IMAGE_RING", "1", 1);
    ASSERT_TRUE(present_image_ring_accepting());
    // 4 x 240 source, left half pure red, right half pure blue: a 2 x 120 thumbnail.
    std::vector<uint32_t> src(4 * 240);
    // The colour border falls between columns 1 and 2, so each thumbnail pixel averages a 2 x 2
    // block of one colour and no mixing blurs the expected values.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 4; ++x) src[size_t(y) * 4 + x] = x < 2 ? 0xFFFF0000u : 0xFF0000FFu;
    present_image_ring_push_argb(77, src.data(), 4, 240, 4);
    uint8_t *rgb = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_rgb(77, &rgb, &w, &h), 1);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(rgb[0], 0xF8);  // red through RGB565: the top five bits
    EXPECT_EQ(rgb[2], 0x00);
    // Three bytes per pixel, so this is the blue byte of the second pixel.
    EXPECT_EQ(rgb[3 + 2], 0xF8); // blue
    // The getter hands over a heap buffer that the caller must free.
    std::free(rgb);
    int oldest = 0, newest = 0, count = 0;
    EXPECT_GE(present_image_ring_span(&oldest, &newest, &count), 1);
    EXPECT_EQ(newest, 77);
    present_image_ring_set_frozen(1);
    EXPECT_FALSE(present_image_ring_accepting());
    present_image_ring_set_frozen(0);
    // An id that was never pushed is reported as absent.
    EXPECT_EQ(present_image_ring_get_rgb(12345, &rgb, &w, &h), 0);
}

} // namespace
