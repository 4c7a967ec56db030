// GPUSTAT after drawing-environment writes and textured polygons, GP1(09h)'s texture-disable
// permission and the flips of textured rectangles, as a guest program reads them
// (tests/gpu/guest/gpustat_texture.c), translated and interpreted.

#include <gtest/gtest.h>

#include <cstdint>

#include "gpu/gpu.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"

namespace {

// The program's texels (15-bit, bit 15 set): T(u, v). A raw texel is drawn as it is, bit 15 too.
constexpr uint32_t kT00 = 0x8001, kT10 = 0x8002, kT01 = 0x8003, kT11 = 0x8004;
constexpr uint32_t pair(uint32_t left, uint32_t right) { return left | right << 16; }

class GpustatTextureProgram : public vtest::TwoWayProgramTest {
protected:
    GpustatTextureProgram() : TwoWayProgramTest("gpu", "gpustat_texture") {}
    void prepare() override { gpu_init(); }
};

// Bits 0-10 read back E1; 11 and 12 are E6's. Bit 15 follows E1 bit 11 (or a textured polygon's
// page bit 11) only while GP1(09h) allows it; a polygon's page sets bits 0-8, never 9 and 10.
TEST_P(GpustatTextureProgram, StatusShowsTheDrawingEnvironmentAndTheTextureDisablePermission)
{
    struct Case {
        uint32_t index, want;
        const char *what;
    } cases[] = {
        {0, 0x1FFF, "E1 0x7FF, E6 3"},
        {1, 0x07FF, "E1 0x3FFF without the permission"},
        {2, 0x8000, "E1 0x800 with the permission"},
        {3, 0x87FF, "E1 0x600, then a polygon's page 0x9FF"},
        {4, 0x0612, "a polygon's page 0x012"},
        {5, 0x060A, "a polygon's page 0x80A without the permission"},
    };
    for (const Case &c : cases) EXPECT_EQ(vtest::guest_result(c.index), c.want) << c.what;
}

// A flipped axis reads the texels backwards from the rectangle's texture origin.
TEST_P(GpustatTextureProgram, FlippedRectanglesMirrorTheirTexels)
{
    EXPECT_EQ(vtest::guest_result(6), pair(kT00, kT10)) << "no flip";
    EXPECT_EQ(vtest::guest_result(7), pair(kT10, kT00)) << "x flip from u = 1";
    EXPECT_EQ(vtest::guest_result(8), pair(kT01, 0)) << "y flip from v = 1, top row";
    EXPECT_EQ(vtest::guest_result(9), pair(kT00, 0)) << "y flip, bottom row";
    EXPECT_EQ(vtest::guest_result(10), pair(kT11, kT01)) << "both flips, top row";
    EXPECT_EQ(vtest::guest_result(11), pair(kT10, kT00)) << "both flips, bottom row";
}

// With texturing disabled a textured rectangle and a textured triangle are drawn in their colours.
TEST_P(GpustatTextureProgram, TexturedPrimitivesDrawTheirColourWhileTexturingIsDisabled)
{
    EXPECT_EQ(vtest::guest_result(12), pair(0x001Fu, 0x03E0u));
    EXPECT_EQ(vtest::guest_result(13), kT00) << "enabled again";
}

VTEST_TWO_WAY_RUNS(GpustatTextureProgram);

} // namespace
