// Wide-picture capture on the software renderer.

#include "debug/wide_capture.h"
#include "gpu/renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(WideCapture, SoftwareRendererWithoutNativeWideWritesNothing)
{
    // The software backend has a wide compositor; what stops the capture is that native-wide
    // presentation is not engaged.
    ASSERT_EQ(gr_wide_supported(), 1);
    int w = -1, h = -1;
    const char *err = write_wide_png("wide.png", &w, &h);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_FALSE(std::filesystem::exists("diagnostics/wide.png"));
    EXPECT_FALSE(std::filesystem::exists("wide.png"));
}

} // namespace
