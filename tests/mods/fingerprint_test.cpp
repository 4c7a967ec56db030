// Plan fingerprints: the canonical text of a plan line by line, its stability between resolutions,
// and which inputs move it.

#include "plan_fixture.h"

#include "mods/mod_plan.h"
#include "mods/mod_text.h"

#include <functional>

using namespace VandorielV4;
using namespace plan_test;

namespace {

// The plug-ins need a registered function, but these tests only resolve plans and never activate
// one, so it is not called.
void no_op() {}

// Names the second target's disc, which lets the disc hash change while the plan still resolves.
const std::string kOnes = std::string(64, '1');
// SHA-256 of "xyz".
const std::string kXyzSha = "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282";

// Replaces the first occurrence only. A missing text fails the test, because an edit that silently
// did nothing would look like a change that leaves the fingerprint alone.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// What a plan is resolved from: the manifests of the active package a, the inactive b and the
// legacy c, the resolve arguments, and the selections made after the scan.
struct Inputs {
    std::string targets = kTarget + "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kOnes + "\"\n";
    // Every version listed is installed with the same manifest apart from its version. Adding
    // 1.1.0 changes the plan without any selection being touched.
    std::vector<std::string> a_versions = {"1.0.0"};
    std::string a_top;
    // Feature main is on by default and extra is off. The patch takes its byte from option level,
    // so the default of 3 shows up in the plan as a write of 03.
    std::string a = feature("main") + feature("extra", false) + integer_option("main", "level", 3) +
                    integer_option("extra", "mode", 1) +
                    patch("main", "0x80010000", "00", "", "replace_from = { option = \"level\", encoding = \"u8\" }\n") +
                    overlay("main", "p.bin", kAbcSha, 4096) + plugin("main", "test.plugin") +
                    resource("main", "art", "default = \"art.txt\"\n") +
                    resource("main", "rom", "size = 3\nsha256 = \"" + kAbcSha + "\"\n");
    // Its feature is off by default and nothing here enables it, so b stays out of the plan
    // although it is installed.
    std::string b = feature("main", false) + integer_option("main", "level", 3);
    // There is no feature table, so the plan lists this package under a feature named "legacy".
    std::string c = "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
                    "\"\noutput_size = 4096\noutput_sha256 = \"" + kAbcSha + "\"\n";
    std::string disc = kZeroSha;
    std::string exe;
    std::string rom = "donor/abc.bin";
    // An empty lambda and not an empty std::function, because resolve_inputs calls it
    // unconditionally and calling an empty one would throw.
    std::function<void(ModPackageManager &)> select = [](ModPackageManager &) {};
};

class ModFingerprintTest : public PlanTest {
protected:
    void SetUp() override
    {
        // Both ids are registered for every test, although test.other is used only by the change
        // that adds a second plug-in.
        mod_register_activation_plugin("test.plugin", no_op);
        mod_register_activation_plugin("test.other", no_op);
        // The first two files hold the same bytes under different names, which separates the path
        // of verified media from its content.
        write_file(fs::absolute("donor/abc.bin"), "abc");
        write_file(fs::absolute("donor/abc-copy.bin"), "abc");
        write_file(fs::absolute("donor/xyz.bin"), "xyz");
        write_file(fs::absolute("donor/art.txt"), "art");
    }

    // Resolves in the fixture's root, written afresh (so every path in it stays the same).
    ModResolution resolve_inputs(const Inputs &in)
    {
        fs::remove_all(root);
        // A new manager drops the selections of the previous call, so nothing carries over between
        // changes.
        m = ModPackageManager(root);
        for (const std::string &v : in.a_versions) {
            put("a", "p.bin", "abc", v);
            put("a", "art.txt", "art", v);
            write_package(root, "installed", "a", v, manifest(9, in.a_top, in.a, in.targets, "a", v));
        }
        write_package(root, "installed", "b", "1.0.0", manifest(9, "", in.b, in.targets, "b"));
        put("c", "d.vcdiff", "abc");
        put("c", "e.vcdiff", "abc");
        write_package(root, "installed", "c", "1.0.0", manifest(9, "", in.c, in.targets, "c"));
        scan();
        // Package c has no feature that could be on by default, so it is enabled explicitly.
        m.selections["c"].enabled = true;
        std::string error;
        // The rom resource declares a size and a hash, so the chosen file has to match the
        // manifest for this call to succeed.
        EXPECT_TRUE(m.set_feature_resource_path("a", "main", "rom", fs::absolute(in.rom), &error)) << error;
        // Runs last, so a change can override what was selected above and is seen by the resolve
        // that follows.
        in.select(m);
        return m.resolve(kTitle, in.exe, in.disc);
    }
};

TEST_F(ModFingerprintTest, TheTextSpellsOutEveryPackageAndRecord)
{
    const ModResolution plan = resolve_inputs(Inputs{});
    ASSERT_TRUE(plan.ok) << plan.errors.at(0);
    const std::string text = plan_canonical_text(plan, plan.selections, kZeroSha);
    // The manifest's offset 4096 appears as hexadecimal 1000, while the output size stays decimal.
    // The disabled feature extra is still listed with its option, whereas b is absent. Resource
    // art is written as a path, but rom as its size and hash, so where the verified file lies does
    // not matter.
    const std::string expected = "source_disc=" + kZeroSha +
                                 "\n"
                                 "a@1.0.0\n"
                                 "feature:main=enabled\n"
                                 "feature:main:level=3\n"
                                 "feature:extra=disabled\n"
                                 "feature:extra:mode=1\n"
                                 "c@1.0.0\n"
                                 "feature:legacy=enabled\n"
                                 "main_exe@80010000:00>03:a:main\n"
                                 "disc_user_overlay@1000:" +
                                 kAbcSha +
                                 "::a:main\n"
                                 "derived_disc:vcdiff:" +
                                 kAbcSha + ":4096:" + kAbcSha +
                                 ":c\n"
                                 "plugin:test.plugin:a:main\n"
                                 "resource:a:main:art=" +
                                 (dir("a") / "art.txt").string() +
                                 "\n"
                                 "resource:a:main:rom=file:3:" +
                                 kAbcSha + "\n";
    EXPECT_EQ(text, expected);
    // The fingerprint is a function of this text alone, so whatever is not spelled out above
    // cannot move it.
    EXPECT_EQ(plan.fingerprint, fingerprint_text(expected));
}

TEST_F(ModFingerprintTest, ASparseWriteListsEachFieldWithATrailingComma)
{
    // All three bytes aabbcc are the guard, but only offsets 0 and 2 are written; the bb between
    // them is compared and left as it is.
    add("a", feature("main") + patch("main", "0x80010000", "aabbcc", "",
                                     "fields = [{ offset = 0, replace = \"01\" }, { offset = 2, replace = \"02\" }]\n"));
    scan();
    const ModResolution plan = m.resolve(kTitle, "", kZeroSha);
    ASSERT_TRUE(plan.ok) << plan.errors.at(0);
    EXPECT_EQ(plan_canonical_text(plan, plan.selections, kZeroSha),
              "source_disc=" + kZeroSha + "\na@1.0.0\nfeature:main=enabled\nsparse_main_exe@80010000:guard=aabbcc:owned=0=01,2=02,:a:main\n");
}

TEST_F(ModFingerprintTest, TwoResolutionsOfTheSameSelectionsGiveTheSameText)
{
    const ModResolution first = resolve_inputs(Inputs{});
    // Resolves again on the same manager without rewriting any file, so a resolve that altered the
    // selections would show here.
    const ModResolution second = m.resolve(kTitle, "", kZeroSha);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_EQ(plan_canonical_text(first, first.selections, kZeroSha),
              plan_canonical_text(second, second.selections, kZeroSha));
    EXPECT_EQ(first.fingerprint, second.fingerprint);
    // The copy is const, so this also holds resolve to changing nothing in the manager.
    const ModPackageManager copy = m; // a snapshot resolves alike
    EXPECT_EQ(copy.resolve(kTitle, "", kZeroSha).fingerprint, first.fingerprint);
}

TEST_F(ModFingerprintTest, WhatTheTextHoldsMovesTheFingerprintAndNothingElseDoes)
{
    struct Change {
        // Each entry names one edit to the default inputs and whether the fingerprint has to move
        // because of it.
        const char *name;
        bool included;
        std::function<void(Inputs &)> apply;
    };
    // The inner lambda captures by value because it outlives this call; the captured pointers
    // refer to string literals, which stay valid.
    auto option = [](const char *feature, const char *id, const char *value) {
        return [=](ModPackageManager &m) { m.selections["a"].features[feature].values[id] = value; };
    };
    const std::vector<Change> changes = {
        {"the disc hash", true, [](Inputs &in) { in.disc = kOnes; }},
        {"the selected version", true, [](Inputs &in) { in.a_versions.push_back("1.1.0"); }},
        {"an option a write encodes", true, [&](Inputs &in) { in.select = option("main", "level", "4"); }},
        {"an option of a disabled feature", true, [&](Inputs &in) { in.select = option("extra", "mode", "2"); }},
        {"the state of a feature without records", true,
         [](Inputs &in) { in.select = [](ModPackageManager &m) { m.selections["a"].features["extra"] = {true, true, {}, {}}; }; }},
        {"an overlay's stock digest", true,
         [](Inputs &in) { in.a = replaced(in.a, "offset = 4096\n", "offset = 4096\nexpected_sha256 = \"" + kXyzSha + "\"\n"); }},
        {"a further plug-in", true, [](Inputs &in) { in.a += plugin("main", "test.other"); }},
        {"a derived disc's output size", true,
         [](Inputs &in) { in.c = replaced(in.c, "output_size = 4096", "output_size = 8192"); }},
        {"a resource's path", true,
         [](Inputs &in) {
             in.select = [](ModPackageManager &m) {
                 // ASSERT_TRUE returns from the enclosing function without a value, which works
                 // here because the lambda returns void.
                 ASSERT_TRUE(m.set_feature_resource_path("a", "main", "art", fs::absolute("donor/art.txt")));
             };
         }},
        {"the verified media", true,
         [](Inputs &in) {
             // The declared hash and the chosen file change together; with only one of them
             // changed the media would not match. Both contents are three bytes long, so the size
             // can stay.
             in.a = replaced(in.a, "size = 3\nsha256 = \"" + kAbcSha, "size = 3\nsha256 = \"" + kXyzSha);
             in.rom = "donor/xyz.bin";
         }},
        {"the executable hash no target names", false, [](Inputs &in) { in.exe = kOnes; }},
        {"a plug-in's netplay policy", false,
         [](Inputs &in) { in.a = replaced(in.a, "id = \"test.plugin\"\n", "id = \"test.plugin\"\nnetplay = \"input\"\n"); }},
        {"the selections of an inactive package", false,
         [](Inputs &in) { in.select = [](ModPackageManager &m) { m.selections["b"].features["main"].values["level"] = "5"; }; }},
        {"the path of verified media", false, [](Inputs &in) { in.rom = "donor/abc-copy.bin"; }},
        {"the derived disc's patch path", false,
         [](Inputs &in) { in.c = replaced(in.c, "patch = \"d.vcdiff\"", "patch = \"e.vcdiff\""); }},
        {"the package's description", false, [](Inputs &in) { in.a_top = "description = \"other words\""; }},
    };
    const ModResolution base = resolve_inputs(Inputs{});
    ASSERT_TRUE(base.ok) << base.errors.at(0);
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        // Each change starts from fresh defaults, so edits do not add up and a moved fingerprint
        // belongs to this one alone.
        Inputs in;
        c.apply(in);
        const ModResolution changed = resolve_inputs(in);
        // A plan that does not resolve must stop the test, since comparing its fingerprint would
        // prove nothing about the change.
        ASSERT_TRUE(changed.ok) << changed.errors.at(0);
        // One comparison serves both directions: an included change has to move the fingerprint
        // and any other has to leave it equal.
        EXPECT_EQ(changed.fingerprint != base.fingerprint, c.included);
    }
}

} // namespace
