// The mod function interface's plan questions: option values copied only whole with their zero,
// answers for the plug-in whose callback runs, resource paths, and the host-output rule that drops
// a flagged plug-in's writes while the local player runs view-only mods.

#include "mods/mod_api.h"
#include "mods/mod_runtime_state.h"

#include "plan_fixture.h"
#include "tests/support/machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace plan_test;
using VandorielV4::ModInvocationFrame;
using VandorielV4::ModResolution;
using VandorielV4::RuntimeMods;

// Lays out a small package, resolves it and installs the result in the shared runtime state, then
// checks what the interface's C functions answer from it. Option and path questions fill a
// caller's buffer and return 1, or return 0. The "current" forms take package and feature from the
// plug-in named by a live `ModInvocationFrame`, so the scope of that object stands for a running
// callback. The host-output test uses a booted machine in place of the fixture and switches
// `own_view_only` around such frames.
class ModApiPlan : public PlanTest {
protected:
    // Package "pkg" (feature "main": a boolean option "flag" on by default, an integer "level" 7 and
    // a file resource "data") selected, and its plan installed as the committed one.
    void SetUp() override
    {
        put("pkg", "data.bin", "bytes");
        add("pkg", feature("main") + "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\n"
                                     "type = \"boolean\"\ndefault = \"true\"\n" +
                       integer_option("main", "level", 7) +
                       resource("main", "data", "format = \"file\"\ndefault_path = \"data.bin\"\n"));
        // Order matters from here: the files are laid down before the scan, the version is
        // selected before its feature is enabled, and only then does `resolve()` produce the plan.
        scan();
        std::string error;
        ASSERT_TRUE(m.select_version("pkg", "1.0.0", &error)) << error;
        ASSERT_TRUE(m.set_feature_enabled("pkg", "main", true, &error)) << error;
        RuntimeMods &s = VandorielV4::mod_runtime_state();
        s.manager = m;
        s.plan = resolve();
        ASSERT_TRUE(s.plan.ok) << (s.plan.errors.empty() ? "" : s.plan.errors[0]);
        s.initialized = true;
        self.id = "p.self";
        self.package = "pkg";
        self.feature = "main";
        // Appended after `resolve()`, with the same package and feature as `self`, so the path
        // question asked on behalf of `self` has this exact path to return.
        ModResolution::Resource r;
        r.package = "pkg";
        r.feature = "main";
        r.id = "data";
        r.path = dir("pkg") / "data.bin";
        s.plan.resources.push_back(r);
    }
    ModResolution::Plugin self;
};

TEST_F(ModApiPlan, OptionValuesAreCopiedWholeWithTheirZero)
{
    char out[16];
    // `size` counts the closing zero, so "true" needs 5 and "7" needs 2.
    struct Case {
        const char *package, *feature, *option;
        uint32_t size;
        int result;
        const char *text;
    } cases[] = {
        {"pkg", "main", "flag", 5, 1, "true"},
        {"pkg", "main", "flag", 4, 0, ""},  // "true" fits, its zero does not
        {"pkg", "main", "level", 2, 1, "7"},
        {"pkg", "main", "nope", 16, 0, ""}, // no such option: an empty value
        {"other", "main", "flag", 16, 0, ""},
        {nullptr, "main", "flag", 16, 0, ""},
        {"pkg", nullptr, "flag", 16, 0, ""},
        {"pkg", "main", nullptr, 16, 0, ""},
    };
    for (const Case &c : cases) {
        // The buffer is refilled before each call, so an empty string afterwards shows that the
        // refusal itself cleared it.
        std::strcpy(out, "junk");
        EXPECT_EQ(psx_mod_option_value(c.package, c.feature, c.option, out, c.size), c.result)
            << (c.option ? c.option : "null") << " in " << c.size;
        EXPECT_STREQ(out, c.text);
    }
    // With no buffer or no room there is nowhere to put even the closing zero, so both calls are
    // refused.
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "flag", nullptr, 8), 0);
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "flag", out, 0), 0);

    // Clearing `ok` alone is enough to withhold the value, although the option answered a moment
    // ago.
    VandorielV4::mod_runtime_state().plan.ok = false;
    std::strcpy(out, "junk");
    EXPECT_EQ(psx_mod_option_value("pkg", "main", "flag", out, 16), 0) << "no committed plan";
    EXPECT_STREQ(out, "");
}

TEST_F(ModApiPlan, CurrentPluginQuestionsAnswerOnlyInsideACallback)
{
    char out[512];
    std::strcpy(out, "junk");
    EXPECT_EQ(psx_mod_current_option_value("level", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_current_resource_path("data", out, sizeof out), 0);
    {
        // The frame makes `self` the current plug-in until the block ends; these questions work
        // without a CPU.
        ModInvocationFrame frame(&self, nullptr);
        ASSERT_EQ(psx_mod_current_option_value("level", out, sizeof out), 1);
        EXPECT_STREQ(out, "7");
        ASSERT_EQ(psx_mod_current_resource_path("data", out, sizeof out), 1);
        EXPECT_EQ(std::string(out), (dir("pkg") / "data.bin").string());
        // Measured while `out` still holds the path, because the refused call that follows may
        // overwrite it.
        const uint32_t need = uint32_t(std::strlen(out)) + 1;
        EXPECT_EQ(psx_mod_current_resource_path("data", out, need - 1), 0) << "the zero does not fit";
        EXPECT_EQ(psx_mod_current_resource_path("data", out, need), 1);
        EXPECT_EQ(psx_mod_current_resource_path("", out, sizeof out), 0);
        EXPECT_EQ(psx_mod_current_resource_path("missing", out, sizeof out), 0);
        // The buffer held the full path after the exact-size call, so the refusals must have
        // emptied it.
        EXPECT_STREQ(out, "");
    }
    EXPECT_EQ(psx_mod_current_option_value("level", out, sizeof out), 0) << "after the callback";
}

TEST(ModApiHostOutput, AFlaggedPluginsWritesAreDroppedWhileOnlyTheLocalViewRunsMods)
{
    CPUState cpu;
    vtest::boot_machine(&cpu);
    RuntimeMods &s = VandorielV4::mod_runtime_state();
    ModResolution::Plugin flagged, plain;
    flagged.id = "p.out";
    flagged.host_output = true;
    plain.id = "p.plain";
    s.own_view_only = true;
    {
        ModInvocationFrame frame(&flagged, &cpu);
        psx_mod_write_word(0x80020000, 0x1111);
        psx_mod_write_half(0x80020004, 0x2222);
        psx_mod_write_byte(0x80020006, 0x33);
        psx_mod_write_code_word(0x80020008, 0x44);
    }
    // Three words cover all four writes: the word at +0, the halfword and byte sharing the word at
    // +4, and the code word at +8.
    for (uint32_t a = 0x80020000; a < 0x8002000C; a += 4) EXPECT_EQ(psx_mod_read_word(a), 0u) << std::hex << a;
    {
        ModInvocationFrame frame(&plain, &cpu);
        psx_mod_write_word(0x80020000, 0x1111);
    }
    EXPECT_EQ(psx_mod_read_word(0x80020000), 0x1111u) << "a plug-in without the flag writes";
    s.own_view_only = false;
    {
        ModInvocationFrame frame(&flagged, &cpu);
        // This byte was dropped earlier, so reading 0x33 can only come from this write.
        psx_mod_write_byte(0x80020006, 0x33);
    }
    EXPECT_EQ(psx_mod_read_byte(0x80020006), 0x33u) << "outside a view-only session the flag changes nothing";
}

} // namespace
