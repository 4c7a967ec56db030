// The float shadow mixer and its verifier.
#include <cstdlib>

#include "spu_fixture.h"
#include "tests/support/own_process.h"

using namespace spu_test;

namespace {

// Feeds one window (65,536 samples) of constant levels to the verifier.
int judge_window(ShadowVerifier &v, float normal, float shadow)
{
    int verdict = 0;
    for (int i = 0; i < 65536; i++) verdict = shadow_verifier_judge(&v, normal, -normal, shadow, -shadow);
    return verdict;
}

// A verifier whose level envelopes have settled at the given levels, so a window of constant
// input has no variance.
ShadowVerifier settled(float normal, float shadow)
{
    ShadowVerifier v;
    shadow_verifier_init(&v);
    v.env[0] = v.env[1] = normal;
    v.env[2] = v.env[3] = shadow;
    return v;
}

} // namespace

TEST(SpuShadow, EnvironmentOverridesTheSetting)
{
    VTEST_IN_OWN_PROCESS();
    struct Case {
        const char *value; // nullptr: unset
        int setting;
        int want;
    };
    const Case cases[] = {{"yes", 0, 1}, {"On", 0, 1}, {"1", 0, 1}, {"2", 1, 0},
                          {"", 1, 0},    {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const Case &c : cases) {
        if (c.value) setenv("PSX_AUDIO_SHADOW", c.value, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.value ? c.value : "(unset)") << " " << c.setting;
    }
    unsetenv("PSX_AUDIO_SHADOW");
}

TEST(SpuShadow, VerifierJudgesWindowsByLevelRatioAndCorrelation)
{
    struct Case {
        const char *what;
        float normal, shadow;
        int verdict;
    };
    const Case cases[] = {
        {"quiet windows are never judged", 0.001f, 0.001f, 0},
        {"constant level counts as correlated; equal level is good", 0.3f, 0.3f, 1},
        {"level ratio 1.7 is bad", 0.2f, 0.34f, 2},
        {"level ratio 0.5 is bad", 0.2f, 0.1f, 2},
    };
    for (const Case &c : cases) {
        ShadowVerifier v = settled(c.normal, c.shadow);
        v.calibrated = 1; // no gain calibration in this table
        EXPECT_EQ(judge_window(v, c.normal, c.shadow), c.verdict) << c.what;
        if (c.verdict) {
            EXPECT_FLOAT_EQ(v.last_correlation, 1.0f) << c.what;
            EXPECT_NEAR(v.last_level_ratio, c.shadow / c.normal, 1e-4) << c.what;
        }
    }
}

TEST(SpuShadow, ThreeBadWindowsWhileAcceptingFallBackAndDoubleTheRequirement)
{
    ShadowVerifier v = settled(0.3f, 0.3f);
    v.calibrated = 1;
    EXPECT_EQ(judge_window(v, 0.3f, 0.3f), 1);
    EXPECT_EQ(v.accepted, 1);
    // bad, bad, good, bad, bad: the good window takes one strike back, so no fall-back yet.
    const float seq[] = {0.6f, 0.6f, 0.3f, 0.6f};
    for (float s : seq) {
        v.env[2] = v.env[3] = s;
        judge_window(v, 0.3f, s);
    }
    EXPECT_EQ(v.accepted, 1);
    v.env[2] = v.env[3] = 0.6f;
    judge_window(v, 0.3f, 0.6f);
    EXPECT_EQ(v.accepted, 0);
    EXPECT_EQ(v.degrade_count, 1u);
    EXPECT_EQ(v.required_good, 2u);
    EXPECT_STREQ(v.pending_reason,
                 "shadow/canon correlation 1.00, level ratio 2.00 (driver variant or unsupported feature)");
    // Two good windows in a row are needed now.
    v.env[2] = v.env[3] = 0.3f;
    judge_window(v, 0.3f, 0.3f);
    EXPECT_EQ(v.accepted, 0);
    judge_window(v, 0.3f, 0.3f);
    EXPECT_EQ(v.accepted, 1);
}

TEST(SpuShadow, ConsistentLevelRatiosCalibrateTheGainOnce)
{
    ShadowVerifier v;
    shadow_verifier_init(&v);
    const float ratios[] = {1.3f, 1.32f, 1.28f};
    for (float r : ratios) {
        v.env[0] = v.env[1] = 0.2f;
        v.env[2] = v.env[3] = 0.2f * r;
        EXPECT_EQ(judge_window(v, 0.2f, 0.2f * r), 0); // calibrating windows give no verdict
    }
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 1.0f / 1.3f, 1e-3);
    EXPECT_EQ(v.accepted, 0);
}

TEST_F(SpuTest, ShadowMixReplacesTheOutputWhileItMatchesAndFallsBackLoudly)
{
    spu_shadow_set_enabled(1);
    w(kSpuCnt, 0x8000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    // A loop of 14 blocks whose constant level rises and falls (nibbles 1..7..1), so the level
    // envelopes the verifier compares move; the last block loops back to the first.
    const int levels[14] = {1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1};
    for (int k = 0; k < 14; k++) fill_block(0x1000 + 16 * k, 0x01, k == 13 ? 0x03 : 0x00, levels[k]);
    setup_voice(0, 0x1000, 0x1000);
    w(voice_reg(0, 0xE), 0x1000 / 8);
    key_on(0);
    frames(65536 + 10);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.on, 1u);
    EXPECT_EQ(info.accepted, 1u);
    EXPECT_GT(info.last_correlation, 0.9f);
    EXPECT_NEAR(info.last_level_ratio, 1.0f, 0.02f);
    // Accepted: the output is the float mix. Mid-block the cubic of a constant is the constant:
    // x = level x 0x800 / 32768 at envelope 0x7FFF and volumes 0x3FFF (0x7FFE / 2), truncated.
    SpuVoiceDebug d;
    spu_get_voice_state(0, &d);
    while (d.position != 10) {
        frames(1);
        spu_get_voice_state(0, &d);
    }
    spu_output_flush();
    frames(1);
    const int level = levels[((d.current_address - 0x1010) / 16 + 14) % 14];
    const float x = static_cast<float>(level * 0x800) / 32768.0f;
    const float v = x * 32767.0f / 32768.0f * 16383.0f / 16384.0f * 16383.0f / 16384.0f;
    const auto out = pop_all();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(left(out[0]), static_cast<int16_t>(v * 32768.0f));
    // Noise makes the normal mix differ from the shadow mix (which plays block samples): after
    // three bad windows the normal mix comes back, with one line on stderr.
    w(kNonLo, 1);
    w(kSpuCnt, 0x8000 | (10 << 10) | (3 << 8));
    testing::internal::CaptureStderr();
    frames(65536 * 4);
    const std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.accepted, 0u);
    EXPECT_EQ(info.degrade_count, 1u);
    EXPECT_NE(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("DEGRADED", err.find("DEGRADED") + 1), std::string::npos);
}
