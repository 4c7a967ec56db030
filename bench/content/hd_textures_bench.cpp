// HD texture packs: decode throughput of replacement images (PNG, JPEG and WebP of 256 x 256,
// megapixels per second), and the per-draw cost of asking the session for a replacement: with no
// pack loaded (what every textured draw pays when HD textures are off), with a pack loaded and a
// draw it has no replacement for, and with a draw whose replacement is decoded and handed out.
//
//   build/bench/bench_content --benchmark_filter=Hd
//
// The pack goes to a temporary folder removed at the end.

#include <benchmark/benchmark.h>

#include "content/hd_textures.h"
#include "content/texture_image.h"

#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <xxhash.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

void append(void *ctx, void *data, int size)
{
    auto *out = static_cast<std::vector<uint8_t> *>(ctx);
    out->insert(out->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
}

// A 256 x 256 gradient with some noise, so the encoders have real work.
std::vector<uint8_t> picture()
{
    std::vector<uint8_t> px(256 * 256 * 4);
    uint32_t seed = 1;
    for (size_t i = 0; i < px.size(); i += 4) {
        seed = seed * 1664525u + 1013904223u;
        px[i] = uint8_t(i / 1024), px[i + 1] = uint8_t(i >> 2), px[i + 2] = uint8_t(seed >> 24), px[i + 3] = 255;
    }
    return px;
}

std::vector<uint8_t> encoded(int format)
{
    const std::vector<uint8_t> px = picture();
    std::vector<uint8_t> out;
    if (format == 0) stbi_write_png_to_func(append, &out, 256, 256, 4, px.data(), 256 * 4);
    if (format == 1) stbi_write_jpg_to_func(append, &out, 256, 256, 4, px.data(), 90);
    if (format == 2) {
        uint8_t *data = nullptr;
        const size_t n = WebPEncodeRGBA(px.data(), 256, 256, 256 * 4, 90, &data);
        out.assign(data, data + n);
        WebPFree(data);
    }
    return out;
}

void BM_HdDecode(benchmark::State &state)
{
    const std::vector<uint8_t> file = encoded(int(state.range(0)));
    DecodedTextureImage img;
    std::string error;
    for (auto _ : state) {
        if (!texture_image_decode(file.data(), file.size(), 64u << 20, &img, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(img.pixels.data());
    }
    state.counters["MPix/s"] = benchmark::Counter(double(state.iterations()) * 65536.0 / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == 0 ? "png" : state.range(0) == 1 ? "jpeg" : "webp");
}
BENCHMARK(BM_HdDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The session over a Hashname pack with one replacement for a C16 upload at (0, 0).
struct Session {
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0x1234);
    char dir[40] = "/tmp/vandoriel-bench-hd-XXXXXX";
    bool up = false;
    Session()
    {
        gpu_hd_textures_set_vram(vram.data());
        if (!mkdtemp(dir)) return;
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c) vram[size_t(r) * 1024 + size_t(c)] = uint16_t(r * 32 + c);
        std::vector<uint16_t> rows;
        for (int r = 0; r < 32; ++r) rows.insert(rows.end(), &vram[size_t(r) * 1024], &vram[size_t(r) * 1024 + 32]);
        char name[128];
        std::snprintf(name, sizeof name, "texupload-C16-%016" PRIX64 "-32x32-0-0-32x32.webp",
                      uint64_t(XXH3_64bits(rows.data(), rows.size() * 2)));
        fs::create_directories(fs::path(dir) / "replacements");
        const std::vector<uint8_t> file = encoded(2);
        std::ofstream(fs::path(dir) / "replacements" / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        char err[256];
        up = gpu_hd_textures_configure(dir, 1, 0, err, sizeof err) == 1;
        gpu_hd_textures_begin_upload(0, 0, 32, 32);
        gpu_hd_textures_track_upload(0, 0, 32, 32);
    }
    ~Session()
    {
        gpu_hd_textures_shutdown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void acquire_loop(benchmark::State &state, const HdUvRect &rect)
{
    GpuHdTextureImage img;
    int64_t ready = 0;
    for (auto _ : state) {
        if (gpu_hd_textures_active() && gpu_hd_textures_acquire_draw(2 << 7, 0, 0, &rect, 0, 0, &img)) {
            ++ready;
            gpu_hd_textures_release_image(&img);
        }
    }
    state.counters["ready"] = double(ready) / double(std::max<int64_t>(1, state.iterations()));
}

void BM_HdLookupNoPack(benchmark::State &state)
{
    gpu_hd_textures_shutdown();
    acquire_loop(state, HdUvRect{0, 0, 31, 31});
}
BENCHMARK(BM_HdLookupNoPack);

void BM_HdLookupPackMiss(benchmark::State &state)
{
    Session s;
    if (!s.up) state.SkipWithError("the pack did not open");
    acquire_loop(state, HdUvRect{100, 100, 131, 131});
}
BENCHMARK(BM_HdLookupPackMiss);

void BM_HdLookupPackHit(benchmark::State &state)
{
    Session s;
    if (!s.up) state.SkipWithError("the pack did not open");
    const HdUvRect rect{0, 0, 31, 31};
    GpuHdTextureImage img;
    for (int i = 0; i < 2000; ++i) {
        if (gpu_hd_textures_acquire_draw(2 << 7, 0, 0, &rect, 0, 0, &img)) {
            gpu_hd_textures_release_image(&img);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    acquire_loop(state, rect);
}
BENCHMARK(BM_HdLookupPackHit);

} // namespace
