// Resolving selections into a plan: which packages are active and in what order, every problem a
// plan can fail with (with its diagnostic where one is due), the writes made from patches, and the
// merge of what several packages contribute.

#include "plan_fixture.h"

#include "mods/mod_plugin_registry.h"
#include "mods/mod_text.h"

#include <fmt/format.h>
#include <functional>

using namespace VandorielV4;
using namespace plan_test;

namespace {

// Stands for a feature main that is on by default; packages that need it off spell out
// feature("main", false) instead.
const std::string F = feature("main");

// Gives test.plugin something to point at. Resolving needs the name to be registered, and nothing
// in these tests depends on the callback doing work.
void no_op() {}

// A write as "<address>:<guard>><bytes>" or "<address>:<guard>|<offset>=<bytes>,...", in hex.
std::string describe(const ModResolution::Write &w)
{
    // The guard comes first, so two writes that differ just in their expected bytes give different
    // text.
    std::string s = fmt::format("{:x}:{}", w.address, hex_bytes(w.expected));
    if (w.fields.empty()) return s + ">" + hex_bytes(w.bytes);
    s += "|";
    // Each field leaves a trailing comma, so one field at offset 4 reads "|4=0500,". The expected
    // strings below include that comma.
    for (const auto &f : w.fields) s += fmt::format("{:x}={},", f.offset, hex_bytes(f.bytes));
    return s;
}

std::vector<std::string> describe_all(const ModResolution &plan)
{
    // Keeps the plan's order and adds the package, as in "80010000:03>03:a", so comparing the
    // lists checks the order of the writes as well as their content.
    std::vector<std::string> out;
    for (const auto &w : plan.writes) out.push_back(describe(w) + ":" + w.package);
    return out;
}

std::vector<std::string> ids(const ModResolution &plan)
{
    std::vector<std::string> out;
    for (const ModPackage *p : plan.packages) out.push_back(p->id);
    return out;
}

// root and m come from the fixture base, and the helpers that add packages, scan and resolve work
// on them. A test that runs several cases has to replace both between cases.
class ModResolveTest : public PlanTest {
protected:
    // Packages below name test.plugin, and a plan naming an unregistered plug-in fails, so the
    // name has to exist before anything resolves.
    void SetUp() override { mod_register_activation_plugin("test.plugin", no_op); }

    // Starts over in a fresh root.
    void fresh(const std::string &name)
    {
        // The root is set first because the new manager is built from it. Replacing the manager
        // also drops the selections and the developer-feature switch that an earlier case changed,
        // and a name of its own per case keeps the packages of other cases out of the scan.
        root = fs::absolute("mods-case-" + name);
        m = ModPackageManager(root);
    }
};

// One row of the table test. An empty errors list means that the plan must resolve; a filled one
// must match in content and order.
struct Case {
    const char *name;
    std::function<void()> build;  // packages and their files
    // Kept apart from build because some problems arise only once a package is known: a selected
    // value that breaks a constraint, or a payload that changes after it was scanned.
    std::function<void()> select; // after the scan: selections, file changes
    std::vector<std::string> errors;
    // Compared in every row, so leaving it out states that the problem comes without a diagnostic,
    // as the dependency and conflict rows do.
    std::vector<std::string> diagnostics = {}; // their resource texts
    size_t writes = 0;                          // of a plan that resolves
};

TEST_F(ModResolveTest, SelectionsResolveOrFailWithEachProblemTheyHave)
{
    // The game id is a wildcard, so the digest of 64 ones is what makes this target miss the
    // running executable.
    const std::string two = "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"" + std::string(64, '1') + "\"\n";
    // The defaults 1 and 2 satisfy the nondecreasing order, so the package is valid as installed.
    // The case breaks it later by selecting 5 for lo while hi stays at 2.
    const std::string lo_hi = integer_option("main", "lo", 1) + integer_option("main", "hi", 2) +
                              "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = "
                              "\"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n";
    // The patch digest is that of "abc", the payload that legacy() puts beside it, so the patch
    // matches its manifest and the number of providers is left as the problem.
    const std::string derived = "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + kAbcSha +
                                "\"\noutput_size = 4096\noutput_sha256 = \"" + kAbcSha + "\"\n";
    // Writes a package without features straight into the installed folder. Such a package is
    // active only when switched on, which is why its case enables both c and d after the scan.
    auto legacy = [&](const std::string &id) {
        put(id, "d.vcdiff", "abc");
        write_package(root, "installed", id, "1.0.0", manifest(9, "", derived, kTarget, id));
    };
    // Digest for the payload "abd", so that the second overlay passes its checksum and the
    // collision is what gets reported.
    const std::string abd = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

    // The lambdas capture by reference and run inside the loop, after fresh() has replaced root
    // and m. They therefore act on the current case's folder and manager, not on those that
    // existed when the table was built.
    const std::vector<Case> cases = {
        {"a dependency that is not active",
         [&] { add("a", F + dependency("b")); add("b", feature("main", false)); }, {},
         {"a requires enabled package b"}},
        {"a dependency outside its version range",
         [&] { add("a", F + dependency("b", ">=2.0.0")); add("b", F, "1.5.0"); }, {},
         {"a requires b >=2.0.0"}},
        {"a dependency within a caret range", [&] { add("a", F + dependency("b", "^2.0.0")); add("b", F, "2.1.0"); },
         {}, {}},
        {"conflicts are reported from both sides",
         [&] { add("a", F, "1.0.0", "conflicts = [\"b\"]"); add("b", F, "1.0.0", "conflicts = [\"a\"]"); }, {},
         {"a conflicts with b", "b conflicts with a"}},
        {"a dependency cycle", [&] { add("a", F + dependency("b")); add("b", F + dependency("a")); }, {},
         {"dependency cycle includes a"}},
        {"an ordering constraint broken by the selection", [&] { add("a", F + lo_hi); },
         [&] { m.selections["a"].features["main"].values["lo"] = "5"; },
         {"a/main: lo label must be less than or equal to hi label"}},
        {"a feature requiring a disabled one",
         [&] {
             // Both features start off, so the requirement has nothing to say at first. The
             // selection then turns on x alone, and the missing y becomes an error.
             add("a", feature("x", false) + feature("y", false) +
                          "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\nrequires_feature = \"y\"\n");
         },
         [&] { m.selections["a"].features["x"] = {true, true, {}, {}}; }, {"a/x: requires y name to be enabled"}},
        {"an option value out of range", [&] { add("a", F + integer_option("main", "level", 3)); },
         [&] { m.selections["a"].features["main"].values["level"] = "10"; }, {"a/main: invalid value for level"}},
        {"a package for another title", [&] { add("a", F, "1.0.0", "", "[[target]]\ngame_id = \"SLUS-99999\"\n"); },
         {}, {"package does not target this game/image: a"}},
        {"a package for another executable", [&] { add("a", F, "1.0.0", "", two); }, {},
         {"package does not target this game/image: a"}},
        {"a selected version that is not installed", [&] { add("a", F); },
         [&] { m.selections["a"].version = "9.9.9"; }, {"selected package/version is not installed: a"}},
        {"a selection of an unknown package is passed over", [&] { add("a", F); },
         [&] { m.selections["ghost"].enabled = true; }, {}},
        {"a dependency whose only feature is a developer one, developer features dropped",
         [&] {
             // Set before the scan that follows build. With its one feature dropped, dev has
             // nothing enabled, so it does not count as active and the dependency of a fails. The
             // next case leaves the switch alone and resolves.
             m.keep_developer_features = false;
             add("a", F + dependency("dev")); add("dev", feature("main", true, "channel = \"developer\"\n"));
         },
         {}, {"a requires enabled package dev"}},
        {"the same dependency, developer features kept",
         [&] { add("a", F + dependency("dev")); add("dev", feature("main", true, "channel = \"developer\"\n")); }, {},
         {}},
        {"a built-in resolver that is not registered", [&] { add("a", F, "1.0.0", "resolver = \"builtin:absent\""); },
         {}, {"a: built-in resolver is unavailable: absent"}},
        {"a plug-in that is not registered", [&] { add("a", F + plugin("main", "no.such.plugin")); }, {},
         {"a/main: trusted plugin is unavailable: no.such.plugin"}},
        {"a required resource left unselected", [&] { add("a", F + resource("main", "art", "required = true\n")); },
         {}, {"a/main: required resource not selected: art"}},
        {"a requirement on a package the catalog lacks",
         [&] { add("a", F + "[[requirement]]\nfeature = \"main\"\npackage = \"zz\"\nrequires_feature = \"f\"\n"); },
         {}, {"a/main requires zz/f, but package zz is not in this build's mod catalog"}, {"requirement:zz/f"}},
        {"two writes of other bytes under one guard",
         [&] {
             // The guards are equal and both packages write 22 to the first byte. Only the second
             // byte differs, 33 against 44, so the reported range is the half-open
             // 0x80010001-0x80010002.
             add("a", F + patch("main", "0x80010000", "0011", "2233"));
             add("b", F + patch("main", "0x80010000", "0011", "2244"));
         },
         {}, {"b/main collides at main_exe:0x80010001-0x80010002 with a/main"}, {"main_exe:0x80010001-0x80010002"}},
        {"two guards that disagree where they overlap",
         [&] {
             // The guards overlap at 0x80010002 and 0x80010003. Both expect 22 at the first, but a
             // expects 33 and b expects 44 at the second. The written bytes differ there too, 33
             // against 55, yet the guard is the problem reported.
             add("a", F + patch("main", "0x80010000", "00112233", "99112233"));
             add("b", F + patch("main", "0x80010002", "2244", "2255"));
         },
         {}, {"b/main has an incompatible guard at main_exe:0x80010003-0x80010004 with a/main"},
         {"main_exe:0x80010003-0x80010004"}},
        {"the same write from two packages is kept once",
         [&] {
             // Address, guard and bytes are all equal, so the two contributions merge and the plan
             // holds one write.
             add("a", F + patch("main", "0x80010000", "0011", "2233"));
             add("b", F + patch("main", "0x80010000", "0011", "2233"));
         },
         {}, {}, {}, 1},
        {"agreeing guards with apart written bytes are both kept",
         [&] {
             // Both guard the same two bytes, but a changes offset 0 and b changes offset 1. No
             // written byte is shared, so there is nothing to collide.
             add("a", F + patch("main", "0x80010000", "0011", "", "fields = [{ offset = 0, replace = \"99\" }]\n"));
             add("b", F + patch("main", "0x80010000", "0011", "", "fields = [{ offset = 1, replace = \"99\" }]\n"));
         },
         {}, {}, {}, 2},
        {"a sparse and a whole write agreeing on a shared byte are both kept",
         [&] {
             // Both put 99 at offset 0, one as part of a whole write and one as a sparse field.
             // Agreeing there avoids a collision, but the records are not the same write, so
             // neither is dropped.
             add("a", F + patch("main", "0x80010000", "0011", "9911"));
             add("b", F + patch("main", "0x80010000", "0011", "", "fields = [{ offset = 0, replace = \"99\" }]\n"));
         },
         {}, {}, {}, 2},
        {"the same write on two disc targets never meets",
         [&] {
             // Address 1 with bytes ff and ee would collide on a single target. Raw and user
             // offsets count different bytes of the disc, so the two are not compared.
             add("a", F + disc_patch("main", "disc_raw", 1, "00", "ff"));
             add("b", F + disc_patch("main", "disc_user", 1, "00", "ee"));
         },
         {}, {}, {}, 2},
        {"two overlays of other bytes",
         [&] {
             // The payloads "abc" and "abd" first differ at their third byte, which gives the
             // range 0x2-0x3.
             put("a", "p.bin", "abc"); add("a", F + overlay("main", "p.bin", kAbcSha));
             put("b", "p.bin", "abd"); add("b", F + overlay("main", "p.bin", abd));
         },
         {}, {"b/main collides at disc_user:0x2-0x3 with a/main"}, {"disc_user:0x2-0x3"}},
        {"an overlay over another write",
         [&] {
             // The overlay covers bytes 0 to 2 and puts the letter b, 62, where the other package
             // writes ff. Overlays are thus checked against patch writes as well as against each
             // other.
             add("a", F + disc_patch("main", "disc_user", 1, "00", "ff"));
             put("b", "p.bin", "abc"); add("b", F + overlay("main", "p.bin", kAbcSha));
         },
         {}, {"b/main collides at disc_user:0x1-0x2 with a/main"}, {"disc_user:0x1-0x2"}},
        {"one plug-in claimed by two packages",
         [&] { add("a", F + plugin("main", "test.plugin")); add("b", F + plugin("main", "test.plugin")); }, {},
         {"b/main collides at plugin:test.plugin with a/main"}, {"plugin:test.plugin"}},
        {"a built-in resolver that fails without a word",
         [&] {
             // Returns false without filling in an error, so the message has to come from the
             // caller's general text.
             mod_register_builtin_resolver("test.silent", [](auto &, auto &, auto &, auto &, auto &) { return false; });
             add("a", F, "1.0.0", "resolver = \"builtin:test.silent\"");
         },
         {}, {"a: built-in resolver failed"}},
        {"a built-in resolver that writes fewer bytes than its guard",
         [&] {
             mod_register_builtin_resolver("test.short", [](auto &, auto &, auto &, auto &writes, auto &) {
                 // Guards two bytes, supplies one and has no sparse fields. The resolver still
                 // reports success, so the refusal comes from a check on what it emitted.
                 writes.push_back({ModPatchTarget::main_exe, 0x80010000, {0, 1}, {2}, {}, "a", "main"});
                 return true;
             });
             add("a", F, "1.0.0", "resolver = \"builtin:test.short\"");
         },
         {}, {"a/main: resolver emitted invalid write"}},
        {"two derived discs", [&] { legacy("c"); legacy("d"); },
         [&] { m.selections["c"].enabled = m.selections["d"].enabled = true; },
         {"more than one derived-disc provider is active: c, d"}},
        {"a validation problem stops before any payload is read",
         [&] { put("a", "p.bin", "abc"); add("a", F + overlay("main", "p.bin", kAbcSha) + dependency("b")); },
         [&] { fs::remove(dir("a") / "p.bin"); }, {"a requires enabled package b"}},
        {"an overlay payload changed after installation",
         [&] { put("a", "p.bin", "abc"); add("a", F + overlay("main", "p.bin", kAbcSha)); },
         [&] { put("a", "p.bin", "abd"); }, {"a/main: overlay payload changed after installation"}},
        {"an overlay payload turned into a link out of its package",
         [&] { put("a", "p.bin", "abc"); add("a", F + overlay("main", "p.bin", kAbcSha)); },
         [&] {
             // The linked file holds the same "abc", so its digest would match. The location alone
             // must cause the refusal.
             const fs::path outside = write_file(fs::absolute("outside.bin"), "abc");
             // The installed payload has to go first, because creating a symlink fails when the
             // path already exists.
             fs::remove(dir("a") / "p.bin");
             fs::create_symlink(outside, dir("a") / "p.bin");
         },
         {"a/main: overlay payload lies outside its package"}},
    };
    // Numbers the package roots, so that cases do not share one.
    int serial = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh(std::to_string(serial++));
        c.build();
        // The order matters: packages must be on disk before the scan, and selections and file
        // changes follow it so that they meet a package already known.
        scan();
        if (c.select) c.select();
        const ModResolution plan = resolve();
        EXPECT_EQ(plan.errors, c.errors);
        std::vector<std::string> diagnostics;
        // Only the resource text is compared here; the parties named in a diagnostic have a test
        // of their own below.
        for (const auto &d : plan.diagnostics) diagnostics.push_back(d.resource);
        EXPECT_EQ(diagnostics, c.diagnostics);
        EXPECT_EQ(plan.ok, c.errors.empty());
        if (plan.ok) {
            EXPECT_EQ(plan.writes.size(), c.writes);
            // A SHA-256 digest in hex has 64 characters.
            EXPECT_EQ(plan.fingerprint.size(), 64u);
        } else {
            // A failed plan must be empty, so that a caller cannot apply part of it. This holds
            // even when the problem turns up late, as with a collision between writes.
            EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() &&
                        plan.plugins.empty() && plan.resources.empty() && plan.selections.empty());
            EXPECT_TRUE(plan.fingerprint.empty());
        }
    }
}

TEST_F(ModResolveTest, ACollisionReportNamesBothParties)
{
    add("a", F + patch("main", "0x80010000", "0011", "2233"));
    add("b", F + patch("main", "0x80010000", "0011", "2244"));
    scan();
    const ModResolution plan = resolve();
    // Stops here if the count is wrong, since the next line takes a reference to the first
    // element.
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const auto &d = plan.diagnostics[0];
    EXPECT_EQ(d.message, plan.errors.at(0));
    // The package merged second, b, is the one that collides, and a, whose write was already
    // there, is the other party.
    EXPECT_EQ(std::vector<std::string>({d.package, d.feature, d.other_package, d.other_feature}),
              std::vector<std::string>({"b", "main", "a", "main"}));
}

TEST_F(ModResolveTest, DependenciesComeFirstThenAscendingIds)
{
    // By id alone a would come first. The dependency moves b ahead of it, and c, which depends on
    // nothing, keeps its place after a.
    add("a", F + dependency("b"));
    add("b", F);
    add("c", F);
    add("off", feature("main", false));
    add("old", "", "1.0.0", "", kTarget); // legacy: active only when switched on
    scan();
    ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << plan.errors.at(0);
    EXPECT_EQ(ids(plan), std::vector<std::string>({"b", "a", "c"}));
    m.selections["old"].enabled = true;
    plan = resolve();
    // Switching on old adds it at the end by its id, while off stays out because its one feature
    // is disabled.
    EXPECT_EQ(ids(plan), std::vector<std::string>({"b", "a", "c", "old"}));
    EXPECT_EQ(plan.selections.size(), m.effective_selections().size());
    EXPECT_TRUE(plan.selections.at("old").enabled);
}

TEST_F(ModResolveTest, WithoutActivePackagesThePlanIsEmptyAndFingerprinted)
{
    add("off", feature("main", false));
    scan();
    const ModResolution plan = resolve();
    // Having nothing to apply is a success, not a problem.
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.errors.empty());
    // SHA-256 of "source_disc=" + 64 zeros + "\n".
    EXPECT_EQ(plan.fingerprint, "73c78f35cf1e7086eaca8fef35a869f0e4e1892f1c393ca71b578229c4ccf0b8");
}

TEST_F(ModResolveTest, PatchesBecomeWritesByTheirEncodingAndOrder)
{
    // LUI r8, 0 and ORI r8, r8, 0, little-endian.
    const std::string pair = "0000083c00000835";
    // The range spans all 32-bit values, so that both immediates can be exercised.
    const std::string big = integer_option("main", "v", 0, 0, 4294967295);
    struct WriteCase {
        const char *name;
        // Added after feature main. An encoded option value that equals its guard yields no write,
        // while literal bytes equal to theirs do. With omit_when_default the default decides
        // instead: 3 is left out, and 4 is written even over a guard of 04.
        std::string tables;
        std::string value; // selected for option v; empty: none
        std::vector<std::string> writes;
    };
    // Worked values: 4658 plus the addend 2 is 4660, or 0x1234, stored as 34 12 from offset 1; the
    // option's maximum of 65533 leaves room for the addend in 16 bits. 305419896 is 0x12345678, so
    // LUI takes 0x1234 and ORI 0x5678. ORI extends with zeros, so the high half needs no
    // correction.
    const std::vector<WriteCase> cases = {
        {"u16le at an offset with an addend",
         integer_option("main", "v", 0, 0, 65533) +
             patch("main", "0x80010000", "000000", "",
                   "replace_from = { option = \"v\", encoding = \"u16le\", offset = 1, addend = 2 }\n"),
         "4658", {"80010000:000000>003412:a"}},
        {"the two immediates of a LUI/ORI pair",
         big + patch("main", "0x80010000", pair, "", "replace_from = { option = \"v\", encoding = \"mips_lui_ori_u32\" }\n"),
         "305419896", {"80010000:" + pair + ">3412083c78560835:a"}},
        {"a value left at its default is omitted",
         integer_option("main", "v", 3) +
             patch("main", "0x80010000", "00", "",
                   "replace_from = { option = \"v\", encoding = \"u8\", omit_when_default = true }\n"),
         "3", {}},
        {"a value off its default is written even when it equals the guard",
         integer_option("main", "v", 3) +
             patch("main", "0x80010000", "04", "",
                   "replace_from = { option = \"v\", encoding = \"u8\", omit_when_default = true }\n"),
         "4", {"80010000:04>04:a"}},
        {"an encoded value equal to the guard writes nothing",
         integer_option("main", "v", 3) +
             patch("main", "0x80010000", "03", "", "replace_from = { option = \"v\", encoding = \"u8\" }\n"),
         "", {}},
        {"literal bytes equal to the guard are still written", patch("main", "0x80010000", "03", "03"), "",
         {"80010000:03>03:a"}},
        {"a sparse LUI/ORI field that changes only the low half",
         big + patch("main", "0x80010000", pair, "",
                     "fields = [{ offset = 0, option = \"v\", encoding = \"mips_lui_ori_u32\" }]\n"),
         "5", {"80010000:" + pair + "|4=0500,:a"}},
        {"sparse fields equal to their guard write nothing",
         patch("main", "0x80010000", "aabb", "", "fields = [{ offset = 1, replace = \"bb\" }]\n"), "", {}},
        {"sparse fields sorted by offset",
         patch("main", "0x80010000", "aabbcc", "",
               "fields = [{ offset = 2, replace = \"01\" }, { offset = 0, replace = \"02\" }]\n"),
         "", {"80010000:aabbcc|0=02,2=01,:a"}},
        {"orders 5, -1, 5",
         patch("main", "0x80010000", "00", "01", "order = 5\n") + patch("main", "0x80010004", "00", "02", "order = -1\n") +
             patch("main", "0x80010008", "00", "03", "order = 5\n"),
         "", {"80010004:00>02:a", "80010000:00>01:a", "80010008:00>03:a"}},
        {"a condition on the option's value",
         integer_option("main", "v", 3) + patch("main", "0x80010000", "00", "01", "when_option = \"v\"\nwhen_value = \"4\"\n") +
             patch("main", "0x80010004", "00", "02", "when_integer = { option = \"v\", op = \"lt\", value = 4 }\n"),
         "", {"80010004:00>02:a"}},
    };
    int serial = 0;
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        fresh("w" + std::to_string(serial++));
        add("a", F + c.tables);
        scan();
        // Set after the scan, as a selection is. Cases without a value run on the option's
        // default.
        if (!c.value.empty()) m.selections["a"].features["main"].values["v"] = c.value;
        const ModResolution plan = resolve();
        ASSERT_TRUE(plan.ok) << plan.errors.at(0);
        // Also checks the sorting: orders 5, -1, 5 put the second patch first and leave the two
        // equal ones as declared. In the condition case v is 3, so the test for 4 fails and "less
        // than 4" holds.
        EXPECT_EQ(describe_all(plan), c.writes);
    }
}

TEST_F(ModResolveTest, AnOverlayFollowsTheStateOfTheFeatureItNames)
{
    put("a", "p.bin", "abc");
    // The condition looks at another package, so the overlay of a depends on a selection made for
    // b.
    add("a", F + overlay("main", "p.bin", kAbcSha, 0, "disc_user",
                         "when_feature = { package = \"b\", feature = \"main\", enabled = false }\n"));
    add("b", feature("main", false));
    scan();
    EXPECT_EQ(resolve().overlays.size(), 1u); // b is not active: its feature counts as off
    // Switching on the feature also makes b active, so the condition enabled = false no longer
    // holds and the overlay drops out of a plan that still resolves.
    m.selections["b"].features["main"] = {true, true, {}, {}};
    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.overlays.empty());
}

} // namespace
