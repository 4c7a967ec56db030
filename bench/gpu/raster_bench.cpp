// Software rasteriser throughput: Mpixels per second for each primitive kind (counter "Mpix", per second),
// and the time of a typical 320 x 240 frame fed through the GP0 port as the guest would send it.
//
// Run by hand: build/bench/bench_gpu

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/sw_raster.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

void fresh_gpu()
{
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    // A 256 x 256 texture page of varied texels at x 512 (15-bit) / 8-bit / 4-bit pages, and a
    // 256-entry CLUT at (0, 480), none of them transparent.
    uint16_t *v = gpu_get_vram();
    for (int y = 0; y < 256; ++y)
        for (int x = 512; x < 1024; ++x) v[y * 1024 + x] = (uint16_t)(((x * 37) ^ (y * 91)) | 0x0421);
    for (int i = 0; i < 256; ++i) v[480 * 1024 + i] = (uint16_t)(i * 129 + 1);
}

void set_rate(benchmark::State &state, double pixels_per_iteration)
{
    state.counters["Mpix"] = benchmark::Counter(pixels_per_iteration * (double)state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// Triangle (0,0) (256,0) (0,256): 256 rows of 256 - y pixels.
constexpr double kTrianglePixels = 256.0 * 257.0 / 2.0;

void BM_FlatTriangle(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_flat_triangle(0, 0, 256, 0, 0, 256, 0x1234);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_FlatTriangle);

void BM_SemiTransparentFlatTriangle(benchmark::State &state)
{
    fresh_gpu();
    gr_set_semi_transparency(1, 0);
    for (auto _ : state) gr_draw_flat_triangle(0, 0, 256, 0, 0, 256, 0x1234);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_SemiTransparentFlatTriangle);

void BM_GouraudTriangle(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_gouraud_triangle(0, 0, 0x001F, 256, 0, 0x03E0, 0, 256, 0x7C00);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_GouraudTriangle);

// Texture depth 0, 1, 2: 4-bit, 8-bit and 15-bit.
void BM_TexturedTriangle(benchmark::State &state)
{
    fresh_gpu();
    const uint16_t texpage = (uint16_t)(8 | state.range(0) << 7);
    gr_set_color_modulation(128, 128, 128, 0);
    for (auto _ : state)
        gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, texpage);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_TexturedTriangle)->Arg(0)->Arg(1)->Arg(2);

// Small triangles, where the set-up of each primitive and each span weighs as much as the pixels:
// 64 triangles of (x,y) (x+56,y+8) (x+8,y+76), about 2,100 pixels in 76 spans of about 28 each,
// across the first 512 columns; argument 0 gouraud, 1 4-bit textured and modulated.
void BM_SmallTriangles(benchmark::State &state)
{
    fresh_gpu();
    // The pixels of one such triangle, counted from a flat one drawn on a cleared area.
    uint16_t *vram = gpu_get_vram();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 64; ++x) vram[y * 1024 + x] = 0;
    gr_draw_flat_triangle(0, 0, 56, 8, 8, 76, 0x7FFF);
    int pixels = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 64; ++x) pixels += vram[y * 1024 + x] != 0;
    gr_set_color_modulation(100, 120, 140, 0);
    const bool textured = state.range(0) == 1;
    for (auto _ : state)
        for (int k = 0; k < 64; ++k) {
            const int x = (k % 8) * 60, y = (k / 8) * 56;
            if (textured)
                gr_draw_textured_triangle(x, y, 0, 0, x + 56, y + 8, 56, 8, x + 8, y + 76, 8, 76, 0, 480, 8);
            else
                gr_draw_gouraud_triangle(x, y, 0x001F, x + 56, y + 8, 0x03E0, x + 8, y + 76, 0x7C00);
        }
    set_rate(state, 64.0 * pixels);
}
BENCHMARK(BM_SmallTriangles)->Arg(0)->Arg(1);

// 8-bit texels modulated by a colour other than the neutral one, and the same semi-transparent
// (additive) with the mask test on: the texels of the page have bit 15 set now and then.
void BM_ModulatedTexturedTriangle(benchmark::State &state)
{
    fresh_gpu();
    gr_set_color_modulation(200, 96, 40, 0);
    for (auto _ : state)
        gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, 8 | 1 << 7);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_ModulatedTexturedTriangle);

void BM_BlendedTexturedTriangle(benchmark::State &state)
{
    fresh_gpu();
    gr_set_color_modulation(200, 96, 40, 0);
    gr_set_semi_transparency(1, 1);
    gr_set_mask_bits(0, 1);
    for (auto _ : state)
        gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, 8 | 1 << 7);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_BlendedTexturedTriangle);

void BM_ShadedTexturedTriangle(benchmark::State &state)
{
    fresh_gpu();
    const uint16_t texpage = 8 | 1 << 7;
    for (auto _ : state)
        gr_draw_shaded_textured_triangle(0, 0, 0, 0, 0x0000FF, 256, 0, 255, 0, 0x00FF00, 0, 256, 0,
                                         255, 0xFF0000, 0, 480, texpage, 0);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_ShadedTexturedTriangle);

void BM_BilinearTexturedTriangle(benchmark::State &state)
{
    fresh_gpu();
    sw_set_texture_filter(1);
    for (auto _ : state)
        gr_draw_textured_triangle(0, 0, 0, 0, 256, 0, 255, 0, 0, 256, 0, 255, 0, 480, 8 | 2 << 7);
    sw_set_texture_filter(0);
    set_rate(state, kTrianglePixels);
}
BENCHMARK(BM_BilinearTexturedTriangle);

void BM_FlatRect(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_flat_rect(0, 0, 256, 256, 0x1234);
    set_rate(state, 256.0 * 256.0);
}
BENCHMARK(BM_FlatRect);

void BM_TexturedRect(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_textured_rect(0, 0, 256, 256, 0, 0, 0, 480, 8 | 1 << 7);
    set_rate(state, 256.0 * 256.0);
}
BENCHMARK(BM_TexturedRect);

// 8 x 8 sprites of 4-bit texels, as text is drawn: 256 per iteration, at texel columns of every
// alignment, raw.
void BM_SmallSprites(benchmark::State &state)
{
    fresh_gpu();
    gr_set_color_modulation(128, 128, 128, 1);
    for (auto _ : state)
        for (int k = 0; k < 256; ++k)
            gr_draw_textured_rect((k % 32) * 12, (k / 32) * 12, 8, 8, (k * 9) & 127, (k * 5) & 127, 0, 480, 8);
    set_rate(state, 256.0 * 64.0);
}
BENCHMARK(BM_SmallSprites);

void BM_ScaledTexturedRect(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_textured_rect_scaled(0, 0, 256, 256, 0, 0, 128, 128, 0, 480, 8 | 1 << 7);
    set_rate(state, 256.0 * 256.0);
}
BENCHMARK(BM_ScaledTexturedRect);

void BM_Line(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_line(0, 0, 511, 300, 0x1234);
    set_rate(state, 512.0);
}
BENCHMARK(BM_Line);

void BM_ShadedLine(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_draw_shaded_line(0, 0, 0x001F, 511, 300, 0x7C00);
    set_rate(state, 512.0);
}
BENCHMARK(BM_ShadedLine);

void BM_Fill(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_fill_rect(0, 0, 320, 240, 0);
    set_rate(state, 320.0 * 240.0);
}
BENCHMARK(BM_Fill);

void BM_Copy(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) gr_copy_rect(0, 0, 320, 256, 320, 240);
    set_rate(state, 320.0 * 240.0);
}
BENCHMARK(BM_Copy);

void BM_Upload(benchmark::State &state)
{
    fresh_gpu();
    for (auto _ : state) {
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(xy(0, 256));
        gpu_write_gp0((240u << 16) | 320u);
        for (int i = 0; i < 320 * 240 / 2; ++i) gpu_write_gp0(0x12345678u);
    }
    set_rate(state, 320.0 * 240.0);
}
BENCHMARK(BM_Upload);

// A typical 3D frame of a 320 x 240 title: a clear, 1,200 small gouraud-textured triangles of a
// world, 300 flat-textured triangles, 60 HUD sprites and a few semi-transparent quads.
std::vector<uint32_t> typical_frame()
{
    std::mt19937 rng(1234);
    auto r = [&](int n) { return (int)(rng() % (uint32_t)n); };
    std::vector<uint32_t> w;
    w.push_back(0xE1000000u | 8 | 1 << 7);
    w.push_back(0xE3000000u);
    w.push_back(0xE4000000u | (239u << 10) | 319u);
    w.push_back(0x02000000u);
    w.push_back(0);
    w.push_back((240u << 16) | 320u);
    const uint32_t clut = 480u << 6, tpage = 8u | 1u << 7;
    for (int i = 0; i < 1200; ++i) {
        const int x = r(300), y = r(220);
        w.push_back(0x34000000u | (uint32_t)r(0x1000000));
        w.push_back(xy(x, y));
        w.push_back(clut << 16 | (uint32_t)r(0x10000));
        w.push_back((uint32_t)r(0x1000000));
        w.push_back(xy(x + 4 + r(16), y + r(6)));
        w.push_back(tpage << 16 | (uint32_t)r(0x10000));
        w.push_back((uint32_t)r(0x1000000));
        w.push_back(xy(x + r(10), y + 4 + r(16)));
        w.push_back((uint32_t)r(0x10000));
    }
    for (int i = 0; i < 300; ++i) {
        const int x = r(290), y = r(210);
        w.push_back(0x24808080u);
        w.push_back(xy(x, y));
        w.push_back(clut << 16 | (uint32_t)r(0x10000));
        w.push_back(xy(x + 10 + r(20), y + r(10)));
        w.push_back(tpage << 16 | (uint32_t)r(0x10000));
        w.push_back(xy(x + r(10), y + 10 + r(20)));
        w.push_back((uint32_t)r(0x10000));
    }
    for (int i = 0; i < 60; ++i) {
        w.push_back(0x7C808080u);
        w.push_back(xy(r(304), r(224)));
        w.push_back(clut << 16 | (uint32_t)r(0x10000));
    }
    for (int i = 0; i < 8; ++i) {
        const int x = r(200), y = r(160);
        w.push_back(0x2A202020u);
        w.push_back(xy(x, y));
        w.push_back(xy(x + 100, y));
        w.push_back(xy(x, y + 60));
        w.push_back(xy(x + 100, y + 60));
    }
    return w;
}

void BM_Typical320x240Frame(benchmark::State &state)
{
    fresh_gpu();
    const std::vector<uint32_t> frame = typical_frame();
    for (auto _ : state)
        for (uint32_t word : frame) gpu_write_gp0(word);
    state.counters["frames/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Typical320x240Frame)->Unit(benchmark::kMillisecond);

} // namespace
