// Post-effect chains: the "pfx 1" parser with its failures, the file loader held to the preset's
// folder, the built-in presets, the settings; and, in a window, each stage acting on the picture
// read back from it (a screenshot taken before the swap): a one-pass user chain that inverts the
// colours, anti-aliasing that changes an edge but not a flat area, bloom that brightens the glow
// sources around a bright one and nothing outside them, and chains that fail to load or compile
// leaving the picture as it was.

#include "tests/gpu/gpu_fixture.h"
#include "tests/render_gl/gl_rig.h"
#include "tests/support/own_process.h"
#include "tests/support/png_read.h"

#include "app/frontend/screenshot.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace gputest;
namespace fs = std::filesystem;
using glr::PostEffectChain;

void write_file(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path().empty() ? fs::path(".") : p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Parses text with a loader that hands every reference back as the shader text.
char *echo_loader(const char *reference, const char *, char *, size_t)
{
    char *p = static_cast<char *>(std::malloc(std::strlen(reference) + 1));
    std::strcpy(p, reference);
    return p;
}

struct Parsed {
    int ok;
    std::string err;
    PostEffectChain chain{};
    ~Parsed() { glr::pfx_chain_free(&chain); }
};

void parse(const std::string &text, Parsed &out)
{
    char err[256] = "";
    out.ok = glr::pfx_chain_parse(text.c_str(), "t", echo_loader, "", &out.chain, err, sizeof err);
    out.err = err;
}

std::string passes(int n)
{
    std::string t = "pfx 1\n";
    for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\nshader s\n";
    return t;
}

TEST(PfxChainParse, FailuresNameTheLineAndWhatIsWrong)
{
    const std::string one = "pfx 1\npass a\nshader s\n";
    const struct {
        std::string text, err;
    } cases[] = {
        {"pfx 2\npass a\nshader s\n", "line 1: expected 'pfx 1' first"},
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"", "line 0: empty preset"},
        {"# only a comment\n\n", "line 2: empty preset"},
        {"pfx 1\n# nothing\n", "line 2: no passes"},
        {"pfx 1\npass a\ninput t previous\n", "line 3: the first pass has no previous"},
        {one + "scale 0\n", "line 4: scale must be in (0, 4]"},
        {one + "scale 4.5\n", "line 4: scale must be in (0, 4]"},
        {one + "uniform u 2x\n", "line 4: bad number '2x'"},
        {one + "uniform u\n", "line 4: uniform 'u' needs 1..4 values"},
        {one + "uniform\n", "line 4: uniform needs a name"},
        {passes(17), "line 34: more than 16 passes"},
        {one + "input a source\ninput b source\ninput c mask\ninput d source_down\ninput e source\n",
         "line 8: more than 4 inputs"},
        {one + "input t\n", "line 4: input <sampler> <source>"},
        {one + "input t nowhere\n", "line 4: unknown input 'nowhere' (source, mask, previous or an earlier pass)"},
        {"pfx 1\nshader s\n", "line 2: 'shader' outside a pass"},
        {one + "colour red\n", "line 4: unknown directive 'colour'"},
        {one + "format rgb\n", "line 4: format must be rgba8 or rgba16f"},
        {one + "filter cubic\n", "line 4: filter must be linear or nearest"},
        {one + "generated maybe\n", "line 4: generated must be reuse or run"},
        {one + "blend add\n", "line 4: blend must be replace or screen"},
        {"pfx 1\npass a\nshader s\npass a\n", "line 4: duplicate pass 'a'"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\npass a\n", "pass 'a' has no shader"},
        {"pfx 1\npass a\nshader s\nblend screen\npass b\nshader s\n", "pass 'a': only the last pass may blend"},
    };
    for (const auto &c : cases) {
        Parsed p;
        parse(c.text, p);
        EXPECT_EQ(p.ok, 0) << c.text;
        EXPECT_EQ(p.err, c.err) << c.text;
        EXPECT_EQ(p.chain.pass_count, 0) << c.text;
    }
    std::string uniforms = one;
    for (int i = 0; i < 9; ++i) uniforms += "uniform u" + std::to_string(i) + " 1\n";
    Parsed p;
    parse(uniforms, p);
    EXPECT_EQ(p.err, "line 12: more than 8 uniforms");
}

TEST(PfxChainParse, AChainKeepsItsPassesInputsAndUniforms)
{
    Parsed p;
    parse("\n# a comment before the header\n  pfx 1   # trailing comment\n"
          "pass first\nshader a.glsl\nscale 2abc\nformat rgba16f\nfilter nearest\ngenerated reuse\n"
          "input u_tex source\ninput u_m mask\nuniform u_v 1 2 3 4 5\n"
          "pass second\r\nshader b.glsl\ninput u_prev previous\ninput u_a first\ninput u_d source_down\n"
          "scale 0.5\ngenerated reuse\nblend screen\n",
          p);
    ASSERT_EQ(p.ok, 1) << p.err;
    const PostEffectChain &c = p.chain;
    ASSERT_EQ(c.pass_count, 2);
    EXPECT_EQ(c.uses_mask, 1);
    const glr::PostEffectPass &a = c.passes[0], &b = c.passes[1];
    EXPECT_STREQ(a.name, "first");
    EXPECT_STREQ(a.shader, "a.glsl");
    EXPECT_EQ(a.scale, 2.0f); // only uniform values must be complete numbers
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.input_count, 2);
    EXPECT_EQ(a.inputs[0].source, glr::kPfxSource);
    EXPECT_EQ(a.inputs[1].source, glr::kPfxMask);
    ASSERT_EQ(a.uniform_count, 1);
    EXPECT_EQ(a.uniforms[0].count, 4); // the fifth value is ignored
    EXPECT_EQ(a.uniforms[0].v[3], 4.0f);
    EXPECT_STREQ(b.name, "second"); // the carriage return ends the word
    ASSERT_EQ(b.input_count, 3);
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    EXPECT_EQ(b.inputs[2].source, glr::kPfxSourceDown);
    // The last pass draws into the window at full size and runs for every frame.
    EXPECT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
    const float v[2] = {7.0f, 8.0f};
    EXPECT_EQ(glr::pfx_chain_set_uniform(&p.chain, "u_v", 2, v), 1);
    EXPECT_EQ(c.passes[0].uniforms[0].count, 2);
    EXPECT_EQ(c.passes[0].uniforms[0].v[1], 8.0f);
}

TEST(PfxChainParse, LongWordsAreCutNotRefused)
{
    Parsed p;
    const std::string name(40, 'n');
    parse("pfx 1\npass " + name + "\nshader s\n", p);
    ASSERT_EQ(p.ok, 1) << p.err;
    EXPECT_EQ(std::string(p.chain.passes[0].name), name.substr(0, 31));
}

TEST(PfxBuiltins, PresetsParseAndTakeOnlyBuiltInShaders)
{
    char err[256];
    PostEffectChain c{};
    ASSERT_EQ(glr::pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
    EXPECT_EQ(c.pass_count, 8);
    EXPECT_EQ(c.uses_mask, 1);
    EXPECT_FLOAT_EQ(c.passes[0].scale, 0.25f);
    EXPECT_EQ(c.passes[7].blend, 1);
    EXPECT_EQ(c.passes[7].generated, 0);
    ASSERT_EQ(glr::pfx_chain_builtin("fxaa_hq", &c, err, sizeof err), 1) << err;
    EXPECT_EQ(c.pass_count, 1);
    EXPECT_EQ(c.uses_mask, 0);
    EXPECT_EQ(c.passes[0].uniforms[0].v[0], 1.0f);
    EXPECT_EQ(glr::pfx_chain_builtin("sepia", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
    EXPECT_EQ(glr::pfx_chain_parse("pfx 1\npass a\nshader x.glsl\n", "t", nullptr, "", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "line 3: built-in presets take built-in shaders only: 'x.glsl'");
    EXPECT_EQ(glr::pfx_chain_parse("pfx 1\npass a\nshader builtin:nope\n", "t", nullptr, "", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "line 3: unknown built-in shader 'nope'");
    glr::pfx_chain_free(&c);
}

TEST(PfxFiles, ShadersAreReadFromInsideThePresetsFolderOnly)
{
    const fs::path dir = fs::absolute("presets");
    write_file(dir / "sub" / "x.glsl", "void main() { o = vec4(1.0); }\n");
    write_file("outside.glsl", "void main() {}\n");
    write_file(dir / "a.pfx", "pfx 1\npass a\nshader sub/x.glsl\n");
    char err[256] = "";
    PostEffectChain c{};
    ASSERT_EQ(glr::pfx_chain_load_file((dir / "a.pfx").c_str(), &c, err, sizeof err), 1) << err;
    EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");

    fs::create_symlink(fs::absolute("outside.glsl"), dir / "link.glsl");
    const std::string abs = fs::absolute("outside.glsl").string();
    const struct {
        std::string ref, err;
    } refused[] = {
        {"../outside.glsl", "line 3: shader '../outside.glsl' lies outside the preset's folder"},
        {abs, "line 3: shader '" + abs + "' lies outside the preset's folder"},
        {"link.glsl", "line 3: shader 'link.glsl' lies outside the preset's folder"},
        {"missing.glsl", "line 3: cannot open '" + (dir / "missing.glsl").string() + "'"},
    };
    for (const auto &r : refused) {
        write_file(dir / "b.pfx", "pfx 1\npass a\nshader " + r.ref + "\n");
        EXPECT_EQ(glr::pfx_chain_load_file((dir / "b.pfx").c_str(), &c, err, sizeof err), 0) << r.ref;
        EXPECT_EQ(std::string(err), r.err);
        EXPECT_EQ(c.pass_count, 0);
    }
    glr::pfx_chain_free(&c);
}

TEST(PfxFiles, APresetOfOneMebibyteLoadsAndOneByteMoreIsTooLarge)
{
    std::string text = "pfx 1\npass a\nshader builtin:blur\n";
    text += std::string(glr::kPfxMaxFileBytes - text.size(), '\n');
    write_file("big.pfx", text);
    char err[256] = "";
    PostEffectChain c{};
    EXPECT_EQ(glr::pfx_chain_load_file("big.pfx", &c, err, sizeof err), 1) << err;
    write_file("big.pfx", text + "\n");
    EXPECT_EQ(glr::pfx_chain_load_file("big.pfx", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "'big.pfx' too large");
    EXPECT_EQ(glr::pfx_chain_load_file("none.pfx", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "cannot open 'none.pfx'");
    glr::pfx_chain_free(&c);
}

TEST(PfxSettings, BloomStrengthIsClampedAndTheEnvironmentOverridesIt)
{
    VTEST_IN_OWN_PROCESS();
    const struct {
        const char *env;
        float set, want;
    } cases[] = {{nullptr, 0.5f, 0.5f}, {nullptr, 5.0f, 2.0f}, {"3", 0.5f, 2.0f}, {"-1", 0.5f, 0.0f}, {"", 0.7f, 0.7f}};
    for (const auto &c : cases) {
        if (c.env) ::setenv("PSX_BLOOM", c.env, 1);
        else ::unsetenv("PSX_BLOOM");
        gl_renderer_set_bloom(c.set);
        EXPECT_EQ(gl_renderer_get_bloom(), c.want) << (c.env ? c.env : "unset");
    }
    ::unsetenv("PSX_BLOOM");
    // Bloom classifies glow sources, and so asks the GPU core for PGXP data.
    EXPECT_EQ(gl_renderer_set_bloom(1.0f), 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_set_bloom(0.0f), 0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
}

// --- In a window ---

constexpr uint16_t kRed = rgb(31, 0, 0), kTeal = rgb(0, 16, 31);

class PostEffects : public ::testing::Test {
protected:
    gltest::GlRig rig{640, 480};
    void SetUp() override
    {
        if (!rig.ok()) GTEST_SKIP() << "no X server or OpenGL here";
        gl_renderer_set_post_shader("");
        gl_renderer_set_post_aa(0);
        gl_renderer_set_bloom(0.0f);
        ASSERT_TRUE(rig.start_opengl(1));
        gltest::show_display();
    }
    void TearDown() override
    {
        gl_renderer_render_thread_stop();
        gl_renderer_set_post_shader("");
        gl_renderer_set_post_aa(0);
        gl_renderer_set_bloom(0.0f);
    }
    // The window after one present of the 320 x 240 display (the image fills the 640 x 480 window;
    // each VRAM pixel covers 2 x 2 window pixels).
    static vtest::Picture present()
    {
        gl_renderer_invalidate_present();
        EXPECT_EQ(present_shot_request("shot.png"), 1);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        vtest::Picture pic;
        EXPECT_TRUE(vtest::read_png("shot.png", pic));
        return pic;
    }
    // The window pixel at the centre of VRAM pixel (x, y) of the display, as 0xRRGGBB.
    static uint32_t at(const vtest::Picture &pic, int x, int y)
    {
        const uint8_t *p = pic.at(uint32_t(2 * x), uint32_t(2 * y));
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    static void halves()
    {
        gp0({cmd(0x02, 31, 0, 0), xy(0, 0), (240u << 16) | 160u});
        gp0({cmd(0x02, 0, 16, 31), xy(160, 0), (240u << 16) | 160u});
    }
};

uint32_t rgb24(uint16_t c) { return uint32_t(red(c) << 3) << 16 | uint32_t(green(c) << 3) << 8 | uint32_t(blue(c) << 3); }
uint32_t inverted(uint32_t c) { return ~c & 0xFFFFFFu; }

TEST_F(PostEffects, AOnePassUserChainInvertsThePicture)
{
    write_file("fx/invert.glsl", "void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n");
    write_file("fx/invert.pfx", "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n");
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader("fx/invert.pfx");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: post shader 'fx/invert.pfx' (1 passes)\n"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    halves();
    const vtest::Picture pic = present();
    for (int y : {0, 120, 239}) {
        EXPECT_EQ(at(pic, 10, y), inverted(rgb24(kRed))) << y;
        EXPECT_EQ(at(pic, 300, y), inverted(rgb24(kTeal))) << y;
    }
}

TEST_F(PostEffects, ABadChainIsRefusedWithItsMessageAndThePictureStays)
{
    write_file("fx/bad.pfx", "pfx 1\npas invert\n");
    write_file("fx/broken.glsl", "void main() { o = vec4(not_declared); }\n");
    write_file("fx/broken.pfx", "pfx 1\npass p\nshader broken.glsl\n");
    halves();
    ::testing::internal::CaptureStdout();
    gl_renderer_set_post_shader("fx/bad.pfx");
    gl_renderer_set_post_shader("fx/missing.pfx");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: post effect 'fx/bad.pfx' not loaded: line 2: unknown directive 'pas'\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: post effect 'fx/missing.pfx' not loaded: cannot open 'fx/missing.pfx'\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(at(present(), 10, 10), rgb24(kRed));

    gl_renderer_set_post_shader("fx/broken.pfx");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1); // it parses; it fails when it first runs
    ::testing::internal::CaptureStdout();
    const vtest::Picture pic = present();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: post effect 'fx/broken.pfx' pass 'p' did not compile; effect off\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(at(pic, 10, 10), rgb24(kRed));
    EXPECT_EQ(at(pic, 300, 10), rgb24(kTeal));
}

TEST_F(PostEffects, AntiAliasingChangesAnEdgeButNotAFlatArea)
{
    gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (240u << 16) | 320u});
    gp0({cmd(0x20, 31, 31, 31), xy(40, 20), xy(300, 60), xy(60, 220)}); // long, slanted edges
    const auto edge_greys = [](const vtest::Picture &pic) {
        int n = 0;
        for (uint32_t y = 0; y < pic.height; ++y)
            for (uint32_t x = 0; x < pic.width; ++x) {
                const uint8_t v = pic.at(x, y)[1];
                n += v != 0 && v != 248;
            }
        return n;
    };
    const vtest::Picture plain = present();
    EXPECT_EQ(edge_greys(plain), 0); // nearest upscale: only black and white
    const uint64_t runs = gl_renderer_post_aa_passes();
    for (int mode : {1, 2}) {
        gl_renderer_set_post_aa(mode);
        const vtest::Picture aa = present();
        EXPECT_GT(edge_greys(aa), 100) << mode;
        EXPECT_EQ(at(aa, 10, 10), 0u) << mode;            // flat black
        EXPECT_EQ(at(aa, 100, 80), 0xF8F8F8u) << mode;    // flat white inside the triangle
        EXPECT_EQ(gl_renderer_post_aa_passes(), runs + uint64_t(mode)) << mode;
    }
    // A generated frame takes no anti-aliasing pass, and a rectangle of 7 pixels no effect at all.
    glr::postfx_present(0, 0, 0, 0, 640, 480);
    glr::postfx_present(1, 1, 0, 0, 7, 480);
    EXPECT_EQ(gl_renderer_post_aa_passes(), runs + 2);
}

TEST_F(PostEffects, BloomBrightensGlowSourcesAroundABrightOneAndNothingElse)
{
    // On the full surface at 1x, then through the high-resolution window at 2x (VRAM at 1x, the
    // display in a tile whose stencil carries the glow marks of the batches replayed into it).
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "high-resolution window" : "full surface");
        if (window) {
            ASSERT_TRUE(rig.start_opengl_window(2));
        }
        GlBloomDebug before{}, after{};
        gl_renderer_bloom_debug(1.0f, 0.55f, 0, &before);
        EXPECT_EQ(gl_renderer_get_bloom(), 1.0f);
        // Opaque black, then additive (semi-transparency mode 1) glow sources over it: a dim band from
        // x 40 to 300 and a white square at x 50..70 inside it. Opaque grey at x 0..39 is no glow source.
        gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (240u << 16) | 320u});
        gp0({cmd(0x02, 4, 4, 4), xy(0, 0), (240u << 16) | 40u});
        gp0({0xE1000000u | (1u << 5)});
        gp0({cmd(0x62, 4, 4, 4), xy(40, 40), (160u << 16) | 260u});
        gp0({cmd(0x62, 31, 31, 31), xy(50, 110), (20u << 16) | 20u});
        const vtest::Picture pic = present();
        gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &after);
        EXPECT_EQ(after.passes, before.passes + 1);
        const uint32_t dim = rgb24(rgb(4, 4, 4));
        const auto green_of = [&](int x, int y) { return int((at(pic, x, y) >> 8) & 255); };
        EXPECT_GT(green_of(73, 120), int((dim >> 8) & 255) + 8); // 3 pixels right of the square
        EXPECT_GT(green_of(60, 133), int((dim >> 8) & 255) + 8); // 3 pixels below it
        EXPECT_EQ(at(pic, 250, 120), dim);  // far away in the band: nothing bright reaches it
        EXPECT_EQ(at(pic, 37, 120), dim);   // opaque, 13 pixels left of the square: no glow source
        EXPECT_EQ(at(pic, 60, 20), 0u);     // opaque black above the band
        EXPECT_GE(green_of(60, 120), 248); // the bright source glows on itself too
    }
}

// With the render thread, the present is recorded and runs there with every stage: the picture it
// takes is the one the emulation thread's own present takes.
TEST_F(PostEffects, TheRenderThreadPresentsTheSamePictureWithEveryStageOn)
{
    write_file("fx/rotate.glsl", "void main() { o = vec4(texture(u_tex, v_uv).gbr, 1.0); }\n");
    write_file("fx/rotate.pfx", "pfx 1\npass rotate\nshader rotate.glsl\ninput u_tex source\n");
    gl_renderer_set_post_shader("fx/rotate.pfx");
    gl_renderer_set_post_aa(1);
    gl_renderer_set_bloom(1.0f);
    const auto scene = [] {
        gp0({cmd(0x02, 0, 0, 0), xy(0, 0), (240u << 16) | 320u});
        gp0({cmd(0x20, 31, 24, 8), xy(140, 20), xy(300, 60), xy(160, 220)}); // slanted edges
        gp0({0xE1000000u | (1u << 5)});                                        // additive glow sources
        gp0({cmd(0x62, 4, 4, 4), xy(40, 40), (160u << 16) | 90u});
        gp0({cmd(0x62, 31, 31, 31), xy(50, 110), (20u << 16) | 20u});
        gp0({0xE1000000u});
    };
    scene();
    const vtest::Picture direct = present();
    GlBloomDebug before{}, after{};
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &before);
    const uint64_t aa = gl_renderer_post_aa_passes();

    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_invalidate_present();           // takes the render thread,
    gl_renderer_render_thread_frame_boundary(); // and the frame boundary lets it run free again
    scene();
    ASSERT_EQ(present_shot_request("threaded.png"), 1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    char stats[4096];
    gl_renderer_render_thread_json(stats, sizeof stats);
    EXPECT_NE(std::string(stats).find("\"held\":0,"), std::string::npos) << "recorded, not taken: " << stats;
    gl_renderer_render_thread_sync("test"); // everything recorded has run
    vtest::Picture threaded;
    ASSERT_TRUE(vtest::read_png("threaded.png", threaded));
    gl_renderer_render_thread_stop();

    EXPECT_EQ(gl_renderer_post_aa_passes(), aa + 1);
    gl_renderer_bloom_debug(-1.0f, 0.0f, 0, &after);
    EXPECT_EQ(after.passes, before.passes + 1);
    ASSERT_EQ(threaded.width, direct.width);
    ASSERT_EQ(threaded.height, direct.height);
    EXPECT_TRUE(threaded.rgb == direct.rgb);
    // The stages did act: the user chain turned the triangle's orange (31, 24, 8) into (24, 8, 31).
    EXPECT_EQ(at(direct, 200, 60), rgb24(rgb(24, 8, 31)));
}

} // namespace
