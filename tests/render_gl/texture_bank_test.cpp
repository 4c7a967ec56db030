// Mod texture banks drawn by the OpenGL renderer: a shaded textured triangle whose packet lies in a
// mod's texture-packet memory and names a bank takes its texels from the bank, not from VRAM; the
// same triangle from anywhere else samples VRAM; and the selection rules (bank 0, unknown banks,
// HD-texture native authority). The 16 x 16 sprites of the widescreen runtime's 2D-background
// arena: plain, mirrored, and through a live-CLUT bank (drawn only where banks exist).

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/ws_sites.h"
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

// --- Sprites of the 2D-background arena ---

constexpr uint32_t kArena = 0x80100000u; // three 32-byte records, each packet one word in
constexpr int kClutY = 480;

int vram_index(int u, int v) { return (u * 3 + v) & 15; } // the 4-bit texels of VRAM page (0, 0)
int bank_index(int u, int v) { return (u + v) & 15; }     // the bank's
uint16_t clut_colour(int i) { return uint16_t((i + 1) | (31 - i) << 5 | ((i * 2) & 31) << 10); }

// 16 x 16 texels of 4-bit indices as 4 x 16 words.
std::vector<uint16_t> nibbles(int (*index)(int, int))
{
    std::vector<uint16_t> words(4 * 16);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) words[size_t(v * 4 + u / 4)] |= uint16_t(index(u, v) << (4 * (u & 3)));
    return words;
}

void put_word(uint32_t address, uint32_t value)
{
    uint8_t *p = memory_get_ram_ptr() + (address & 0x1FFFFF);
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// Record k of the arena: a raw 16 x 16 sprite of page (0, 0) at (x, 50) through the CLUT at
// (0, 480), its fifth word (bank in the high half, the view's x in the low half) and its tag;
// then drawn as the GPU receives it from there.
void arena_sprite(int k, int x, uint32_t fifth, uint32_t tag)
{
    const uint32_t rec = kArena + 32u * uint32_t(k);
    const uint32_t packet[3] = {0x7D808080u, xy(x, 50), uv(0, 0, uint32_t(kClutY) << 6)};
    for (int i = 0; i < 8; ++i) put_word(rec + 4u * uint32_t(i), 0);
    for (int i = 0; i < 3; ++i) put_word(rec + 4 + 4u * uint32_t(i), packet[i]);
    put_word(rec + 16, fifth);
    put_word(rec + 28, tag);
    gpu_set_gp0_source((rec + 4) & 0x1FFFFFFF);
    for (uint32_t w : packet) gpu_write_gp0(w);
    gpu_set_gp0_source(0x1F801810);
}

class ArenaSprites : public ::testing::TestWithParam<int> {};

TEST_P(ArenaSprites, PlainMirroredAndLiveClutRecordsAreDrawnWhereTheRendererCan)
{
    const bool opengl = GetParam() == 1;
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    if (opengl) {
        ASSERT_TRUE(rig.start_opengl(1));
    } else {
        rig.start_software();
    }
    draw_area(0, 0, 1023, 511);
    draw_offset(0, 0);
    upload(0, 0, 4, 16, nibbles(vram_index));
    std::vector<uint16_t> clut(16);
    for (int i = 0; i < 16; ++i) clut[size_t(i)] = clut_colour(i);
    upload(0, kClutY, 16, 1, clut);
    const std::vector<uint16_t> bank = nibbles(bank_index);
    ASSERT_EQ(psx_mod_define_texture_bank(0x0203, 4, 16, bank.data()), 1);
    gpu_ws_bg2d_set_host_arena(kArena, 96);

    arena_sprite(0, 100, 100, 0x52394247u);                // plain
    arena_sprite(1, 140, 140, 0xD2394247u);                // mirrored
    arena_sprite(2, 180, 0x0203u << 16 | 180, 0x52394248u); // bank 0x0203, live CLUT
    gpu_ws_bg2d_set_host_arena(0, 0);

    const std::vector<uint16_t> v = gltest::vram_now();
    auto at = [&](int x, int y) { return v[size_t(y) * 1024 + size_t(x)]; };
    int plain = 0, mirrored = 0, banked = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            plain += at(100 + x, 50 + y) != clut_colour(vram_index(x, y));
            mirrored += at(140 + x, 50 + y) != clut_colour(vram_index(15 - x, y));
            banked += at(180 + x, 50 + y) != (opengl ? clut_colour(bank_index(x, y)) : 0);
        }
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(mirrored, 0);
    EXPECT_EQ(banked, 0) << (opengl ? "the bank's texels through the CLUT in VRAM" : "no banks: not drawn");
    if (opengl) {
        EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ArenaSprites, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param ? "OpenGL" : "Software"; });

} // namespace
