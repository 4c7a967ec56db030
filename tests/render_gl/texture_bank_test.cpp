// Mod texture banks drawn by the OpenGL renderer: a shaded textured triangle whose packet lies in a
// mod's texture-packet memory and names a bank takes its texels from the bank, not from VRAM; the
// same triangle from anywhere else samples VRAM; and the selection rules (bank 0, unknown banks,
// HD-texture native authority).

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"

#include "core/memory.h"
#include "gpu/gpu.h"
#include "mods/mod_api.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace gputest;

constexpr int kW = 64, kH = 32;
constexpr int kX = 200, kY = 100; // where the triangle is drawn

uint16_t bank_pixel(int x, int y) { return uint16_t(0x0421 + ((x * 3 + y * 5) & 0x3FF)); }

// A raw (unmodulated) opaque shaded textured triangle over the bank's top-left half, texture page
// (0, 0) in 15-bit colour, carrying bank id `bank` in its colour words' top bytes.
void draw_bank_triangle(uint32_t source, uint32_t bank)
{
    const uint32_t words[9] = {
        0x35000000u | 0x808080u,                       xy(kX, kY),           uv(0, 0),
        (bank & 0xFF) << 24 | 0x808080u,               xy(kX + kW - 1, kY),  (0x100u << 16) | uv(kW - 1, 0),
        ((bank >> 8) & 0xFF) << 24 | 0x808080u,        xy(kX, kY + kH - 1),  uv(0, kH - 1),
    };
    gpu_set_gp0_source(source);
    for (uint32_t w : words) gpu_write_gp0(w);
}

TEST(GlTextureBanks, ATriangleInTexturePacketMemorySamplesItsBank)
{
    gltest::GlRig rig;
    ASSERT_TRUE(rig.ok());
    ASSERT_TRUE(rig.start_opengl(1));
    draw_area(0, 0, 1023, 511);
    draw_offset(0, 0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);

    std::vector<uint16_t> px(kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) px[size_t(y * kW + x)] = bank_pixel(x, y);
    ASSERT_EQ(psx_mod_define_texture_bank(0x0102, kW, kH, px.data()), 1);
    const uint32_t region = psx_mod_alloc_texture_packet_memory(76, 4);
    ASSERT_NE(region, 0u);

    // Drawn from the packet memory: the bank's texels.
    draw_bank_triangle(region & 0x1FFFFFFF, 0x0102);
    std::vector<uint16_t> v = gltest::vram_now();
    const int probes[][2] = {{2, 2}, {30, 5}, {5, 20}, {40, 8}};
    for (const auto &p : probes)
        EXPECT_EQ(v[size_t((kY + p[1]) * 1024 + kX + p[0])] & 0x7FFF, bank_pixel(p[0], p[1]))
            << p[0] << "," << p[1];

    // The same triangle sent by the CPU samples VRAM page (0, 0), which holds zero texels
    // (transparent): nothing is drawn over the background below it.
    gp0({0x02000000u | 0x00FF00u, xy(kX, kY + 200), (uint32_t(kH) << 16) | uint32_t(kW)});
    const uint32_t cpu_port = 0x1F801810;
    gpu_set_gp0_source(cpu_port);
    const uint32_t words[9] = {0x35808080u, xy(kX, kY + 200), uv(0, 0), 0x01808080u, xy(kX + kW - 1, kY + 200),
                               (0x100u << 16) | uv(kW - 1, 0), 0x01808080u, xy(kX, kY + 200 + kH - 1), uv(0, kH - 1)};
    for (uint32_t w : words) gpu_write_gp0(w);
    v = gltest::vram_now();
    EXPECT_EQ(v[size_t((kY + 200 + 2) * 1024 + kX + 2)], 31u << 5) << "the green background";

    // Selection rules.
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1) << "0 deselects";
    EXPECT_EQ(gl_renderer_select_texture_bank(0x0777), 0) << "a bank without pixels";
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10102), 1) << "the low 16 bits name the bank";
    EXPECT_EQ(gl_renderer_select_texture_bank_live_clut(0x0102), 1);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0x0102), 0) << "under HD-texture native authority";
    gl_renderer_set_hd_texture_mode(0);
}

} // namespace
