// The OpenGL renderer's own rules, on Mesa's OpenGL in a hidden window: the internal scale chosen
// from the GPU limit and the memory budget, the lazy coherence of the two VRAM copies (the upload
// queue, packing, read-back, the comparison and peek diagnostics), the present skip test, the
// letterbox of CPU pictures, and what a higher internal scale adds to a slanted edge.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"

#include "gpu/sw_raster.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace gputest;

// --- Internal scale ---

struct ScaleCase {
    const char *name;
    int request;
    const char *max_dim, *budget_mb; // environment, null = unset
    int effective, reasons;
    const char *message; // expected line, "" for none
};
void PrintTo(const ScaleCase &c, std::ostream *os) { *os << c.name; }

class GlScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(GlScale, TheFullSurfaceTakesTheLargestScaleTheLimitAndBudgetAllow)
{
    const ScaleCase &c = GetParam();
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    const gltest::Env max_dim("PSX_GL_MAX_DIM", c.max_dim), budget("PSX_GL_VRAM_BUDGET_MB", c.budget_mb);
    // The full surface alone: the high-resolution window would take over the clamped requests.
    const gltest::Env full("PSX_GL_HIRES_WINDOW", "0");
    ::testing::internal::CaptureStdout();
    const bool up = rig.start_opengl(c.request);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested, c.request);
    EXPECT_EQ(info.effective, c.effective);
    EXPECT_EQ(info.clamp_reasons, c.reasons);
    EXPECT_EQ(info.surface_w, 1024 * c.effective);
    EXPECT_EQ(info.surface_h, 512 * c.effective);
    EXPECT_EQ(gr_scale(), c.effective);
    if (*c.message) EXPECT_NE(out.find(c.message), std::string::npos) << out;
    else EXPECT_EQ(out.find("clamped"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlScale,
    ::testing::Values(
        ScaleCase{"NativeRequest", 1, nullptr, nullptr, 1, 0, ""},
        ScaleCase{"FitsEverything", 4, "8192", nullptr, 4, 0, ""},
        // 1024 x 16 exceeds 8192: the surface stops at 8.
        ScaleCase{"TextureLimit", 16, "8192", nullptr, 8, 1,
                  "vandoriel: GL internal scale 16x clamped to 8x (texture limit ; GPU max texture 8192, budget 2048 "
                  "MiB)\n"},
        // 4 MiB x 4 x 4 = 64 MiB: scale 4 is the largest within 64 MiB.
        ScaleCase{"MemoryBudget", 16, "8192", "64", 4, 3,
                  "vandoriel: GL internal scale 16x clamped to 4x (texture limit memory budget ; GPU max texture 8192, "
                  "budget 64 MiB)\n"},
        ScaleCase{"ABudgetWithAUnitIsIgnored", 4, "8192", "64x", 4, 0, ""},
        ScaleCase{"ABudgetOfZeroIsNoBudget", 2, "8192", "0", 2, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Coherence ---

class GlCoherence : public ::testing::Test {
protected:
    gltest::GlRig rig;
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        ASSERT_TRUE(rig.start_opengl(2));
        draw_area(0, 0, 1023, 511);
        gl_renderer_flush_cpu_uploads(); // the bring-up's full upload
    }
    static void write_pixel(int x, int y, uint16_t v) { upload(x, y, 1, 1, {v}); }
};

TEST_F(GlCoherence, CpuWritesQueueAsMergedRectangles)
{
    int count = 0, box[5] = {};
    upload(0, 0, 10, 10, std::vector<uint16_t>(100, rgb(1, 2, 3)));
    upload(10, 0, 10, 10, std::vector<uint16_t>(100, rgb(1, 2, 3)));
    gl_renderer_diag(nullptr, box, nullptr);
    EXPECT_EQ(box[0], 1);
    EXPECT_EQ((std::vector<int>{box[1], box[2], box[3], box[4]}), (std::vector<int>{0, 0, 19, 9}));
    upload(2, 2, 2, 2, std::vector<uint16_t>(4, rgb(3, 2, 1))); // inside: nothing new
    gl_renderer_diag(nullptr, box, nullptr);
    EXPECT_EQ(box[0], 1);
    // Seventeen disjoint pixels: the seventeenth finds the queue full, flushes it and starts anew.
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 17; ++i) write_pixel(100 + 3 * i, 300, rgb(9, 9, 9));
    gl_renderer_diag(nullptr, box, nullptr);
    count = box[0];
    EXPECT_EQ(count, 1);
    EXPECT_EQ(box[1], 100 + 3 * 16);
}

TEST_F(GlCoherence, AMaskedRedPixelPacksBackToItsOwnWord)
{
    write_pixel(40, 50, 0x801F);
    uint16_t got = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(40, 50, 1, 1, &got), 1);
    EXPECT_EQ(got, 0x801F);
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, &got), 0); // x + w = 1025
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, &got), 0);
    // Sums that pass INT_MAX wrap to small numbers in 32 bits; the rectangle is refused all the same.
    std::vector<uint16_t> row(128);
    EXPECT_EQ(gl_renderer_fbo_peek(2147483647, 0, 128, 1, row.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 2147483647, 1, 128, row.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(1, 1, 2147483647, 1, row.data()), 0);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(2147483647, 0, 128, 1, row.data()), 0);
}

TEST_F(GlCoherence, GpuDrawingReachesTheCpuCopyOnlyWhenItIsRead)
{
    uint32_t count = 99;
    int32_t box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ((std::vector<int32_t>(box, box + 4)), (std::vector<int32_t>{1024, 512, -1, -1}));

    gp0({cmd(0x60, 31, 0, 0), xy(100, 20), (6u << 16) | 8u});
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 1);
    int32_t positions[16] = {};
    uint16_t pairs[16] = {};
    // The CPU copy has not got the rectangle yet; the first difference is sampled (one sample).
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, positions, pairs), 2);
    EXPECT_EQ(count, 48u);
    EXPECT_EQ((std::vector<int32_t>(box, box + 4)), (std::vector<int32_t>{100, 20, 107, 25}));
    EXPECT_EQ(positions[0], 100);
    EXPECT_EQ(positions[1], 20);
    EXPECT_EQ(pairs[0], rgb(31, 0, 0)); // (GPU, CPU)
    EXPECT_EQ(pairs[1], 0);
    EXPECT_EQ(gr_vram_read(103, 22), rgb(31, 0, 0)); // a read makes it current
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
}

TEST_F(GlCoherence, EachStepLeavesAnEventInTheRing)
{
    const uint64_t start = gl_renderer_coh_total();
    gp0({cmd(0x02, 0, 31, 0), xy(1008, 100), (4u << 16) | 32u});
    (void)gr_vram_read(0, 0);
    CoherenceEvent e{};
    ASSERT_EQ(gl_renderer_coh_get(start, &e), 1);
    EXPECT_EQ(e.kind, 2); // the fill, with its wrap-around extent
    EXPECT_EQ((std::vector<int>{e.x0, e.y0, e.x1, e.y1}), (std::vector<int>{1008, 100, 1039, 103}));
    ASSERT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, 7); // the read-back
    EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total(), &e), 0);
    EXPECT_EQ(gr_vram_read(2, 101), rgb(0, 31, 0)); // the wrapped part
}

TEST_F(GlCoherence, A24BitMovieFrameIsNotUploadedAndItsBandIsBlankedWhenTheMovieEnds)
{
    gltest::show_display();
    gpu_write_gp1(0x08000011); // 320 wide, 24-bit
    ASSERT_EQ(gpu_display_is_depth24(), 1);
    // A 480 x 240 frame (320 pixels of 24 bits are 480 VRAM pixels) over the display: the CPU copy
    // takes it, the GPU is spared it.
    upload(0, 0, 480, 240, std::vector<uint16_t>(480 * 240, rgb(7, 14, 21)));
    int box[5] = {};
    gl_renderer_diag(nullptr, box, nullptr);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 400], rgb(7, 14, 21));
    // A small transfer elsewhere is no movie frame and is queued.
    upload(600, 300, 4, 4, std::vector<uint16_t>(16, rgb(1, 1, 1)));
    gl_renderer_diag(nullptr, box, nullptr);
    EXPECT_EQ(box[0], 1);

    gpu_write_gp1(0x08000001); // back to 15-bit: the next operation leaves upload skipping
    gp0({cmd(0x02, 0, 0, 31), xy(800, 400), (16u << 16) | 16u});
    EXPECT_EQ(gr_vram_read(400, 100), 0); // the band is blank in the CPU copy
    EXPECT_EQ(gr_vram_read(479, 239), 0);
    uint16_t gpu_word = 1;
    ASSERT_EQ(gl_renderer_fbo_peek(400, 100, 1, 1, &gpu_word), 1);
    EXPECT_EQ(gpu_word, 0); // and in the GPU copy
    EXPECT_EQ(gr_vram_read(601, 301), rgb(1, 1, 1));
}

TEST_F(GlCoherence, ARestageCarriesAnOutsideChangeOfTheCpuCopyToTheGpu)
{
    gpu_get_vram()[20 * 1024 + 30] = 0x7C1F; // as a state load writes it, behind the renderer's back
    uint16_t word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(30, 20, 1, 1, &word), 1);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(gl_renderer_restage_vram_after_savestate(), 0); // normal mode: the GPU stays the authority
    ASSERT_EQ(gl_renderer_fbo_peek(30, 20, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x7C1F);
}

TEST(GlDualRaster, TheSoftwareRasteriserDrawsTheCpuCopyAndNothingIsReadBack)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    gl_renderer_set_cpu_auth_dual(1);
    ::testing::internal::CaptureStdout();
    const bool up = rig.start_opengl(2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up);
    EXPECT_NE(out.find("vandoriel: GL GPU pipeline ready (dual-raster, internal scale 2x, SW@1x authority, no FBO "
                       "readback)\n"),
              std::string::npos)
        << out;
    draw_area(0, 0, 1023, 511);
    const uint64_t draws = sw_draw_count();
    gp0({cmd(0x20, 31, 31, 0), xy(10, 10), xy(60, 12), xy(20, 50)});
    EXPECT_EQ(sw_draw_count(), draws + 1);
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 25], rgb(31, 31, 0));
    // The GPU drew it as well, at its own scale.
    uint16_t word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(25, 20, 1, 1, &word), 1);
    EXPECT_EQ(word, rgb(31, 31, 0));
    gl_renderer_set_cpu_auth_dual(0);
}

// Under HD-texture native authority the raw VRAM texture is loaded from the CPU copy, directly or
// through a pixel-unpack buffer (PSX_GL_PBO_UPLOAD). A scene drawn into the bottom-right corner of
// VRAM (up to its last word) and sampled from there as a texture: both ways give the same raw
// words, those of the CPU copy, and the same picture.
struct AuthorityScene {
    GLuint buffer = 0;
    std::vector<uint16_t> cpu, raw;
    std::vector<uint32_t> picture;
};

AuthorityScene authority_scene(gltest::GlRig &rig, const char *pbo)
{
    gltest::Env env("PSX_GL_PBO_UPLOAD", pbo);
    glr::pbo_switch_reset_for_tests();
    AuthorityScene r;
    if (!rig.start_opengl(2)) return r;
    gltest::show_display();
    draw_area(0, 0, 1023, 511);
    gl_renderer_set_hd_texture_mode(1);
    gp0({cmd(0x60, 3, 9, 27), xy(960, 448), (64u << 16) | 64u});
    gp0({0x30000000u | col(31, 2, 2), xy(962, 450), col(2, 31, 2), xy(1023, 470), col(2, 2, 31), xy(980, 511)});
    gp0({0xE1000000u | tpage(960 / 64, 1, 0, 2)});
    gp0({cmd(0x65, 128, 128, 128), xy(40, 30), uv(0, 192), (64u << 16) | 64u});
    r.buffer = glr::raw_upload_buffer();
    r.cpu.assign(64 * 64, 0);
    r.raw.assign(64 * 64, 0);
    const uint16_t *v = gpu_get_vram();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) r.cpu[size_t(y * 64 + x)] = v[size_t(448 + y) * 1024 + size_t(960 + x)];
    EXPECT_EQ(gl_renderer_fbo_peek(960, 448, 64, 64, r.raw.data()), 1);
    r.picture.assign(640 * 480, 0);
    int w = 0, h = 0;
    EXPECT_EQ(gl_read_display_argb(0, 0, 320, 240, r.picture.data(), 640 * 4, int(r.picture.size()), &w, &h),
              640 * 480);
    gl_renderer_set_hd_texture_mode(0);
    return r;
}

TEST(GlHdAuthority, ThePixelBufferUploadGivesTheSameRawWordsAndPictureAsTheDirectOne)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    const AuthorityScene direct = authority_scene(rig, nullptr);
    const AuthorityScene pbo = authority_scene(rig, "1");
    glr::pbo_switch_reset_for_tests();
    ASSERT_FALSE(direct.raw.empty());
    ASSERT_FALSE(pbo.raw.empty());
    EXPECT_EQ(direct.buffer, 0u);
    EXPECT_NE(pbo.buffer, 0u) << "the buffer path ran";
    EXPECT_EQ(direct.raw, direct.cpu);
    EXPECT_EQ(pbo.raw, pbo.cpu);
    EXPECT_EQ(pbo.cpu, direct.cpu);
    EXPECT_EQ(pbo.picture, direct.picture);
    // The sprite shows the corner: the fill at its first texel and at VRAM's last word (its
    // bottom-right texel), the triangle inside.
    auto shown = [&](int u, int v) { return direct.picture[size_t((30 + v) * 2) * 640 + size_t(40 + u) * 2] & 0xFFFFFF; };
    EXPECT_EQ(shown(0, 0), 0x1848D8u);
    EXPECT_EQ(shown(63, 63), 0x1848D8u);
    EXPECT_NE(shown(24, 52), 0x1848D8u) << "the triangle";
}

// --- Batches ---

class GlBatches : public GlCoherence {
protected:
    // Opaque 15-bit textured triangles sampling page `page`, and the textured batch flushes since.
    static void textured(int page, bool semi = false)
    {
        gp0({cmd(semi ? 0x26 : 0x24, 16, 16, 16), xy(10, 10), uv(0, 0, clut(0, 480)), xy(60, 10),
             uv(40, 0, tpage(page, 0, 0, 2)), xy(10, 60), uv(0, 40)});
    }
    uint64_t flushes_since(uint64_t start)
    {
        (void)gr_vram_read(0, 0); // a read flushes what is queued
        return gl_renderer_batch_diag(nullptr) - start;
    }
};

TEST_F(GlBatches, OpaqueTexturedPrimitivesShareABatchWhateverTheirPage)
{
    const uint64_t start = gl_renderer_batch_diag(nullptr);
    textured(8);
    textured(9);
    textured(10);
    EXPECT_EQ(flushes_since(start), 1u);
}

TEST_F(GlBatches, EachSemiTransparentTexturedPrimitiveIsABatchOfItsOwn)
{
    const uint64_t start = gl_renderer_batch_diag(nullptr);
    textured(8, true);
    textured(8, true);
    EXPECT_EQ(flushes_since(start), 2u);
}

TEST_F(GlBatches, ATextureWindowChangeSplitsUnlessWindowBatchingIsOn)
{
    // Two opaque triangles with a texture window change between them: the batches flushed and those
    // flushed for a window change.
    const auto across_a_window_change = [](uint32_t window) {
        BatchDiag before{}, after{};
        gl_renderer_batch_diag(&before);
        textured(8);
        gp0({0xE2000000u | window});
        textured(8);
        (void)gr_vram_read(0, 0);
        gl_renderer_batch_diag(&after);
        return std::pair{after.total - before.total, after.reason[5] - before.reason[5]};
    };
    EXPECT_EQ(across_a_window_change(3), (std::pair<uint64_t, uint64_t>{2, 1}));
    gl_renderer_set_texture_window_batching(1);
    EXPECT_EQ(across_a_window_change(0), (std::pair<uint64_t, uint64_t>{1, 0}));
    gl_renderer_set_texture_window_batching(0);
}

// --- Settings ---

TEST(GlSettings, SettersKeepTheirValuesInRange)
{
    // The settings belong to the process: each is put back as this test found it, so later
    // pictures are not dithered, gamma-corrected or scanlined by it.
    const int dithering = gl_renderer_dithering(), lod = gl_renderer_texture_lod(), aniso = gl_renderer_anisotropy();
    const float gamma = gl_renderer_get_post_gamma();
    float strength0 = 0;
    const int scanlines = gl_renderer_get_scanlines(&strength0);

    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    gl_renderer_set_dithering(2);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    gl_renderer_set_texture_lod(1, 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
    gl_renderer_set_texture_lod(1, 40);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    gl_renderer_set_post_gamma(1.004f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 1.0f);
    gl_renderer_set_post_gamma(10.0f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 3.0f);
    float strength = 0;
    gl_renderer_set_scanlines(1, 2.0f);
    EXPECT_EQ(gl_renderer_get_scanlines(&strength), 1);
    EXPECT_EQ(strength, 1.0f);
    EXPECT_EQ(gl_renderer_set_display_aspect(0, 9), 4); // the default 4:3 again
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2); // no context

    gl_renderer_set_dithering(dithering);
    gl_renderer_set_texture_lod(lod, aniso);
    gl_renderer_set_post_gamma(gamma);
    gl_renderer_set_scanlines(scanlines, strength0);
}

// A surface shaped like the high-resolution one starts with far depth and an empty stencil.
TEST(GlSurfaces, ANewHighResolutionSurfaceHasItsDepthAndStencilCleared)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    GLuint tex = 0, rb = 0, fbo = 0;
    ASSERT_EQ(glr::hr_alloc_surface(2, &tex, &rb, &fbo), 1);
    std::vector<uint32_t> ds(2048 * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 510, 2048, 4, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ds.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int wrong = 0;
    for (uint32_t v : ds) wrong += v != 0xFFFFFF00u; // depth 1.0 in the top 24 bits, stencil 0
    EXPECT_EQ(wrong, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &rb);
    glDeleteTextures(1, &tex);
}

// --- Presentation ---

TEST(GlPresent, AnUnchangedPictureIsSkippedUntilSomethingShownChanges)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    gltest::show_display();
    uint64_t skipped = 0, swaps = 0;
    const auto present = [](int x = 0) { gl_renderer_present_vram(x, 0, 320, 240, 0, 1); };
    const auto take = [&] { gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr); };
    // Forced presents that an earlier invalidation in this process left over (a fresh renderer
    // keeps them) are used up first, on another rectangle, so that the first present here is
    // a change and nothing after it is forced.
    int forced = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    for (int i = 0; i < forced; ++i) present(2);
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    ASSERT_EQ(forced, 0);
    present();
    present();
    take();
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skipped, 1u);
    gp0({cmd(0x60, 31, 0, 0), xy(300, 200), (1u << 16) | 1u}); // inside the displayed area
    present();
    present(1); // the displayed rectangle moved by one pixel
    take();
    EXPECT_EQ(swaps, 2u);
    EXPECT_EQ(skipped, 0u);
    gp0({cmd(0x60, 31, 0, 0), xy(600, 300), (1u << 16) | 1u}); // outside it
    present(1);
    take();
    EXPECT_EQ(skipped, 1u);
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; ++i) present(1);
    take();
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skipped, 1u);
}

struct LetterboxCase {
    const char *name;
    int lines;
    const char *aspect, *fill; // environment, null = unset
    int x, y, w, h;
};
void PrintTo(const LetterboxCase &c, std::ostream *os) { *os << c.name; }

class GlLetterbox : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(GlLetterbox, ACpuPictureIsPlacedByTheLetterboxRule)
{
    const LetterboxCase &c = GetParam();
    gltest::GlRig rig(1280, 960);
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    ASSERT_TRUE(rig.start_opengl(1));
    const gltest::Env aspect("PS1_CORVANE_OUTPUT_ASPECT", c.aspect), fill("PS1_CORVANE_FILL_SCREEN", c.fill);
    const std::vector<uint32_t> picture(size_t(320) * c.lines, 0xFF336699u);
    gl_renderer_present(picture.data(), 320, c.lines, 0, 1, 0);
    PresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.path, 2);
    EXPECT_EQ((std::vector<int>{r.img_x, r.img_y, r.img_w, r.img_h}), (std::vector<int>{c.x, c.y, c.w, c.h}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlLetterbox,
    ::testing::Values(
        // A 1280 x 960 window is 4:3 already; a short picture keeps its share of 240 lines.
        LetterboxCase{"FullFrame", 240, nullptr, nullptr, 0, 0, 1280, 960},
        LetterboxCase{"ShortPictureCentred", 120, nullptr, nullptr, 0, 240, 1280, 480},
        LetterboxCase{"WideOutput", 240, "16:9", nullptr, 0, 120, 1280, 720},
        LetterboxCase{"UnknownOutputAspectKeepsFourThree", 240, "5:4", nullptr, 0, 0, 1280, 960},
        LetterboxCase{"FillScreenIgnoresTheShortPicture", 120, nullptr, "1", 0, 0, 1280, 960}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Internal scale on a slanted edge ---

// For each row of the picture, the first column showing the triangle's colour (-1 for none).
std::vector<int> edge_columns(int scale)
{
    const int w = 64, h = 128;
    std::vector<uint32_t> px(size_t(w * scale) * size_t(h * scale));
    int ow = 0, oh = 0;
    EXPECT_EQ(gl_read_display_argb(0, 0, w, h, px.data(), w * scale * 4, int(px.size()), &ow, &oh),
              w * scale * h * scale);
    std::vector<int> first;
    for (int y = 0; y < oh; ++y) {
        int at = -1;
        for (int x = 0; x < ow && at < 0; ++x)
            if ((px[size_t(y) * size_t(ow) + size_t(x)] & 0xFFFFFF) == 0x0000F8) at = x;
        first.push_back(at);
    }
    return first;
}

TEST(GlInternalScale, AtScaleFourASlantedEdgeStepsWithinNativePixels)
{
    gltest::GlRig rig;
    if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
    std::vector<int> native, fine;
    for (int scale : {1, 4}) {
        ASSERT_TRUE(rig.start_opengl(scale));
        draw_area(0, 0, 1023, 511);
        // A blue triangle whose left edge runs one column right per five rows.
        gp0({cmd(0x20, 0, 0, 31), xy(4, 0), xy(28, 120), xy(60, 0)});
        (scale == 1 ? native : fine) = edge_columns(scale);
    }
    // Over the same 100 native rows the scale-1 edge takes one position per native column it
    // crosses; the scale-4 edge moves by single columns of the larger picture, four per native one.
    std::set<int> native_positions, fine_positions;
    for (int y = 0; y < 100; ++y) {
        native_positions.insert(4 * native[size_t(y)]);
        for (int k = 0; k < 4; ++k) fine_positions.insert(fine[size_t(4 * y + k)]);
    }
    EXPECT_GE(fine_positions.size(), 3 * native_positions.size());
    int inside = 0; // positions that are not native pixel boundaries
    for (int p : fine_positions) inside += p % 4 != 0;
    EXPECT_GT(inside, 40);
    // Row for row the two agree on where the edge lies, to within a native pixel.
    for (size_t y = 0; y < 120; ++y)
        if (native[y] >= 0 && fine[4 * y] >= 0) {
            EXPECT_NEAR(fine[4 * y] / 4.0, native[y], 1.0) << y;
        }
}

} // namespace
