// The player's selections: editing with requirement and constraint rules, the effective selections
// with implicitly switched-on features, the queries over them, and removing installed versions.

#include "fixtures.h"

#include "mods/mod_values.h"

using namespace VandorielV4;
using namespace mods_test;

namespace {

// Builds one feature table. The feature is off unless asked for, so a test that sees it on knows
// an edit or a requirement did it. The name is the id plus " name", which the plan test compares
// as "a name".
std::string feature(const std::string &id, bool on = false)
{
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " name\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n";
}

// Builds a constraint between two features of the same package. The option and value lines are
// written as a pair and only when an option is named: ("d", "c", "mode", "b") asks for c on with
// mode b, while ("a", "b") asks only for b on.
std::string requires_feature(const std::string &feature, const std::string &required, const std::string &option = "",
                             const std::string &value = "")
{
    std::string s = "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"requires_feature\"\nrequires_feature = \"" +
                    required + "\"\n";
    if (!option.empty()) s += "requires_option = \"" + option + "\"\nrequires_value = \"" + value + "\"\n";
    return s;
}

// Builds a requirement on a feature of another package. The extra text comes last, directly after
// the version line and before any new table header, so a "when" line passed there belongs to this
// requirement.
std::string requirement(const std::string &feature, const std::string &package, const std::string &required,
                        const std::string &range = "*", const std::string &extra = "")
{
    return "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"" + package + "\"\nrequires_feature = \"" +
           required + "\"\nversion = \"" + range + "\"\n" + extra;
}

// Builds a choice option with the two values a and b and the default a, so a test that reads b
// knows it was set.
std::string choice(const std::string &feature, const std::string &id)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           " label\"\ntype = \"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = \"b\", "
           "label = \"B\" }]\n";
}

// Builds an integer option limited to 0 through 9: 9 is the largest value an edit may store and 10
// is refused. The label is the id plus " label", which is the wording that shows up in the
// ordering error.
std::string integer(const std::string &feature, const std::string &id, int def)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           " label\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = " + std::to_string(def) + "\n";
}

class ModSelectionTest : public ::testing::Test {
protected:
    // Absolute, so paths built from it compare equal to those the manager returns. It is declared
    // before the manager because members are initialised in declaration order and the manager's
    // initialiser reads it.
    const fs::path root = fs::absolute("mods");
    ModPackageManager m{root};

    // Writes a package to disk only; the manager does not know it until scan() runs. The tree
    // argument picks the installed or the bundled folder, and top carries manifest keys that stand
    // outside any table.
    void add(const std::string &id, const std::string &version, const std::string &tables,
             const std::string &tree = "installed", const std::string &top = "")
    {
        write_package(root, tree, id, version, manifest(9, top, tables, kTarget, id, version));
    }
    // Loads everything written by add(). Warnings count as failures, so a mistake in a test
    // manifest shows up here with its text and not later as a puzzling selection. The first
    // warning is read only when the check fails, which means the list has one.
    void scan()
    {
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        ASSERT_TRUE(m.warnings.empty()) << m.warnings[0];
    }
    // Runs an edit that must fail and returns its error text for the caller to compare. It checks
    // that no selection entry was added or dropped and that the shared sources are equal. Values
    // inside an existing entry are not compared, so a test that cares about them checks them
    // itself.
    std::string refused(const std::function<bool(std::string *)> &op)
    {
        const auto before = m.selections;
        const auto sources_before = m.sources;
        std::string error;
        // An EXPECT and not an ASSERT, since the fatal form can only be used in functions that
        // return void.
        EXPECT_FALSE(op(&error));
        EXPECT_TRUE(m.selections.size() == before.size()) << "a refused change altered the selections";
        EXPECT_EQ(m.sources, sources_before);
        return error;
    }
    // Short form for the player's own state: a feature that is on only because another package
    // requires it still reads as off here.
    bool on(const std::string &id, const std::string &f) const { return m.feature_enabled(id, f); }
};

// All features start off. The edits build on one another, so their order matters: D's switch-on
// puts C into mode b, which the later change back to a then contradicts.
TEST_F(ModSelectionTest, SwitchingFeaturesFollowsTheirRequirements)
{
    add("p", "1.0.0",
        feature("a") + feature("b") + feature("c") + feature("d") + choice("c", "mode") +
            requires_feature("a", "b") + requires_feature("b", "a") + requires_feature("d", "c", "mode", "b"));
    scan();
    // A needs B and B needs A: both end up on, the cycle stops at A.
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true));
    EXPECT_TRUE(on("p", "a"));
    EXPECT_TRUE(on("p", "b"));
    // D needs C with mode b: C is on and holds that value afterwards.
    ASSERT_TRUE(m.set_feature_enabled("p", "d", true));
    EXPECT_TRUE(on("p", "c"));
    // The default is a, so b can only have come from D's constraint.
    EXPECT_EQ(m.feature_option_value("p", "c", "mode"), "b");
    // Changing C's mode breaks D's constraint: D is switched off, explicitly, and the change holds.
    ASSERT_TRUE(m.set_feature_option("p", "c", "mode", "a"));
    EXPECT_FALSE(on("p", "d"));
    // The forced switch-off is stored as a decision of its own, not as a fall back to the manifest
    // default.
    EXPECT_TRUE(m.selections["p"].features["d"].enabled_explicit);
    // Switching off B while A (which needs B) is on switches A off as well.
    ASSERT_TRUE(m.set_feature_enabled("p", "b", false));
    // The same constraint as in the first step, followed the other way: switching on pulls in what
    // is needed, switching off takes along what depends on it.
    EXPECT_FALSE(on("p", "a"));
    EXPECT_FALSE(on("p", "b"));
    EXPECT_TRUE(m.selections["p"].features["a"].enabled_explicit);
}

// The constraint wants lo <= hi, with defaults 2 and 5. The steps go through 7 and 5 (broken), 5
// and 5 (allowed, equal values pass) and 5 and 4 (broken).
TEST_F(ModSelectionTest, ARefusedChangeLeavesEverythingAsItWas)
{
    add("p", "1.0.0",
        feature("a") + integer("a", "lo", 2) + integer("a", "hi", 5) +
            "[[constraint]]\nfeature = \"a\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = "
            "[\"lo\", \"hi\"]\n");
    scan();
    // While A is off its constraint binds nothing, so the values may break it...
    ASSERT_TRUE(m.set_feature_option("p", "a", "lo", "7"));
    EXPECT_FALSE(on("p", "a")); // a feature selection made for a value keeps the manifest default
    EXPECT_FALSE(m.selections["p"].features["a"].enabled_explicit);
    // ...but switching A on then is refused, and nothing changes.
    const ModSelection before = m.selections["p"];
    EXPECT_EQ(refused([&](std::string *e) { return m.set_feature_enabled("p", "a", true, e); }),
              "p/a: lo label must be less than or equal to hi label");
    // The refused switch-on must not leave its mark behind, or a failed edit would count as a
    // decision by the player.
    EXPECT_FALSE(m.selections["p"].features["a"].enabled_explicit);
    // Compared with a copy taken before the attempt, because refused() looks only at the number of
    // selections.
    EXPECT_EQ(m.selections["p"].features["a"].values, before.features.at("a").values);
    ASSERT_TRUE(m.set_feature_option("p", "a", "lo", "5"));
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true));
    // With A on, the constraint binds value edits too: lo is 5, so hi 4 is turned down and the
    // stored 5 stays.
    EXPECT_EQ(refused([&](std::string *e) { return m.set_feature_option("p", "a", "hi", "4", e); }),
              "p/a: lo label must be less than or equal to hi label");
    EXPECT_EQ(m.feature_option_value("p", "a", "hi"), "5");
}

// Covers two kinds of package: one without feature tables, edited as a whole, and one whose edits
// must name a feature. Each refusal must give its exact message and leave no entry behind; the
// edits that succeed follow afterwards.
TEST_F(ModSelectionTest, EditingRefusals)
{
    // No feature table here, which makes this the legacy style: it is switched with set_enabled
    // and set_option. The queries further down accept the package id as the feature name, but the
    // per-feature edits refuse it.
    add("legacy", "1.0.0", integer("legacy", "n", 3) + "[[resource]]\nfeature = \"x\"\nid = \"r\"\nlabel = \"R\"\n");
    add("styled", "1.0.0",
        feature("hud") + integer("hud", "n", 3) +
            "[[resource]]\nfeature = \"hud\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
            "[[resource]]\nfeature = \"hud\"\nid = \"disc\"\nlabel = \"Disc\"\nformat = \"psx-disc\"\nsize = 16\n"
            "sha256 = \"" + kZeroSha + "\"\n");
    scan();
    // One refused edit: the name labels a failure, op makes the call and message is the full error
    // text expected.
    struct Case {
        const char *name;
        std::function<bool(std::string *)> op;
        std::string message;
    };
    // A real file and a real folder, so that the wrong-kind cases fail over the kind of path and
    // not because nothing is there.
    write_file("a-file.bin", "x");
    fs::create_directories("a-folder");
    // The lambdas are only stored here; nothing runs until the loop below calls them through
    // refused().
    const Case cases[] = {
        {"set_enabled of an unknown id", [&](std::string *e) { return m.set_enabled("nope", true, e); },
         "package is not installed"},
        {"set_enabled of a feature-style package", [&](std::string *e) { return m.set_enabled("styled", true, e); },
         "feature-style packages must be enabled per feature"},
        {"select_version of a missing version", [&](std::string *e) { return m.select_version("styled", "2.0.0", e); },
         "package version is not installed"},
        {"set_option of a feature-style package", [&](std::string *e) { return m.set_option("styled", "n", "1", e); },
         "feature-style package options must name a feature"},
        {"set_option of an unknown option", [&](std::string *e) { return m.set_option("legacy", "m", "1", e); },
         "unknown package option"},
        {"set_option of an invalid value", [&](std::string *e) { return m.set_option("legacy", "n", "10", e); },
         "invalid option value"},
        {"set_option of an unknown package", [&](std::string *e) { return m.set_option("nope", "n", "1", e); },
         "package/version is not installed"},
        {"set_feature_enabled of the legacy feature",
         [&](std::string *e) { return m.set_feature_enabled("legacy", "legacy", true, e); }, "unknown package feature"},
        {"set_feature_enabled of an unknown feature",
         [&](std::string *e) { return m.set_feature_enabled("styled", "map", true, e); }, "unknown package feature"},
        {"set_feature_option of an unknown option",
         [&](std::string *e) { return m.set_feature_option("styled", "hud", "m", "1", e); }, "unknown feature option"},
        {"set_feature_option of the legacy feature",
         [&](std::string *e) { return m.set_feature_option("legacy", "legacy", "n", "1", e); }, "unknown feature option"},
        {"set_feature_option of an invalid value",
         [&](std::string *e) { return m.set_feature_option("styled", "hud", "n", "x", e); },
         "invalid feature option value"},
        {"a resource of the legacy feature",
         [&](std::string *e) { return m.set_feature_resource_path("legacy", "legacy", "r", "a-file.bin", e); },
         "unknown feature resource"},
        {"an empty resource path",
         [&](std::string *e) { return m.set_feature_resource_path("styled", "hud", "pack", "", e); },
         "resource path is empty"},
        {"a file for a folder resource",
         [&](std::string *e) { return m.set_feature_resource_path("styled", "hud", "pack", "a-file.bin", e); },
         "selected resource path is not a directory"},
        {"a folder for a disc resource",
         [&](std::string *e) { return m.set_feature_resource_path("styled", "hud", "disc", "a-folder", e); },
         "selected resource path is not a file"},
        {"a missing file", [&](std::string *e) { return m.set_feature_resource_path("styled", "hud", "disc", "gone", e); },
         "selected resource path is not a file"},
    };
    for (const Case &c : cases) {
        // Failures inside refused() would otherwise point at the same lines for every case; the
        // trace adds the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refused(c.op), c.message);
    }
    // Not even an empty entry may remain after the whole run of refusals.
    EXPECT_TRUE(m.selections.empty());
    // Pinned to a version that is not installed.
    m.selections["legacy"].version = "9.9.9";
    // The pin names a version absent from the catalog, so the edit is refused even though 1.0.0 of
    // the package is installed.
    EXPECT_EQ(refused([&](std::string *e) { return m.set_enabled("legacy", true, e); }),
              "package/version is not installed");
    EXPECT_EQ(refused([&](std::string *e) { return m.set_feature_enabled("legacy", "x", true, e); }),
              "unknown package feature");
    // Drops the pin, so that the edits below act on the installed version again.
    m.selections.clear();

    ASSERT_TRUE(m.set_enabled("legacy", true));
    // The upper limit itself is accepted, next to the refused 10 in the table above.
    ASSERT_TRUE(m.set_option("legacy", "n", "9"));
    EXPECT_TRUE(on("legacy", "legacy"));
    EXPECT_EQ(m.feature_option_value("legacy", "legacy", "n"), "9");
    ASSERT_TRUE(m.set_feature_resource_path("styled", "hud", "pack", fs::absolute("a-folder")));
    EXPECT_EQ(m.feature_resource_path("styled", "hud", "pack"), fs::absolute("a-folder"));
    // Choosing a resource creates an entry for the feature but does not count as a decision to
    // switch it on or off.
    EXPECT_FALSE(m.selections["styled"].features["hud"].enabled_explicit);

    // A requirement on the path naming a feature that does not exist.
    m.packages["styled"]["1.0.0"].constraints.push_back(ModConstraint{"hud", ModConstraintKind::requires_feature, {}, {}, "ghost", "", ""});
    // The constraint was put straight into the loaded catalog, without going through a manifest.
    // Switching hud on follows it to ghost, which styled does not declare, so the whole edit is
    // refused.
    EXPECT_EQ(refused([&](std::string *e) { return m.set_feature_enabled("styled", "hud", true, e); }),
              "hud: has an invalid feature requirement");
}

// The first half checks which version of a package is selected, the second that a resource with a
// shared source is stored once and read by every package that names the source.
TEST_F(ModSelectionTest, VersionsAndSharedSources)
{
    // Builds a resource tied to the source name "bios". Its path is kept under that name in the
    // manager's sources and not under a feature.
    auto input = [](const std::string &feature) {
        return "[[resource]]\nfeature = \"" + feature +
               "\"\nid = \"donor\"\nlabel = \"Donor\"\ninput_only = true\nshared_source = \"bios\"\n";
    };
    add("p", "1.0.0", feature("f") + input("f"), "installed", "prepare = \"tool\"\n");
    add("p", "1.10.0", feature("f") + input("f"), "installed", "prepare = \"tool\"\n");
    // This version lies in the bundled tree, which shows that one id can draw versions from both
    // trees and that either kind can be selected.
    add("p", "1.9.0", feature("f") + input("f"), "bundled", "prepare = \"tool\"\n");
    add("q", "1.0.0", feature("g") + input("g"), "installed", "prepare = \"tool\"\n");
    scan();
    EXPECT_EQ(m.selected_package("p")->version, "1.10.0"); // by version order, not byte order
    ASSERT_TRUE(m.select_version("p", "1.0.0"));
    EXPECT_EQ(m.selected_package("p")->version, "1.0.0");
    ASSERT_TRUE(m.select_version("p", "1.9.0"));
    EXPECT_EQ(m.selected_package("p")->version, "1.9.0");
    EXPECT_EQ(m.selected_package("nope"), nullptr);

    write_file("bios.bin", "bios");
    ASSERT_TRUE(m.set_feature_resource_path("q", "g", "donor", fs::absolute("bios.bin")));
    EXPECT_EQ(m.sources.at("bios"), fs::absolute("bios.bin"));
    // The edit was made through q, yet no feature entry appears there: the path lives only under
    // the source name.
    EXPECT_TRUE(m.selections["q"].features.empty());
    // Nothing was ever set through p; its resource finds the path because it names the same
    // source.
    EXPECT_EQ(m.feature_resource_path("p", "f", "donor"), fs::absolute("bios.bin"));
    EXPECT_EQ(m.feature_resource_path("q", "g", "donor"), fs::absolute("bios.bin"));
}

// Defaults are given relative to the package's version folder. One that cannot be used yields an
// empty path and no error, so callers have to check for empty.
TEST_F(ModSelectionTest, ResourceDefaultsStayInsideThePackage)
{
    add("p", "1.0.0",
        feature("f") +
            "[[resource]]\nfeature = \"f\"\nid = \"inside\"\nlabel = \"I\"\ndefault = \"assets/file.bin\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"linked\"\nlabel = \"L\"\ndefault = \"link/file.bin\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"folder\"\nlabel = \"F\"\nformat = \"folder\"\ndefault = \"assets\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"missing\"\nlabel = \"M\"\ndefault = \"gone.bin\"\n");
    const fs::path dir = root / "installed" / "p" / "1.0.0";
    write_file(dir / "assets" / "file.bin", "in");
    // The target of the link really exists, so the empty result for "linked" comes from leaving
    // the package and not from a missing file.
    write_file("outside/file.bin", "out");
    fs::create_directory_symlink(fs::absolute("outside"), dir / "link");
    scan();
    EXPECT_EQ(m.feature_resource_path("p", "f", "inside"), dir / "assets/file.bin");
    EXPECT_EQ(m.feature_resource_path("p", "f", "folder"), dir / "assets");
    EXPECT_EQ(m.feature_resource_path("p", "f", "linked"), fs::path()); // leads out of the package
    EXPECT_EQ(m.feature_resource_path("p", "f", "missing"), fs::path());
    // An id that no resource declares gives the same empty path as an unusable default.
    EXPECT_EQ(m.feature_resource_path("p", "f", "unknown"), fs::path());
    // A chosen path wins over the default.
    m.selections["p"].features["f"].resources["inside"] = "/chosen";
    // The path was written directly into the selection, without the checks of
    // set_feature_resource_path, and comes back just as stored.
    EXPECT_EQ(m.feature_resource_path("p", "f", "inside"), fs::path("/chosen"));
}

// An empty range and "*" accept anything, even the text "x", which is no version. A bare version
// wants exactly that version, so neither 1.2.3-rc nor 01.2.3 passes for 1.2.3.
TEST(ModVersionRanges, Satisfied)
{
    struct C {
        const char *version, *range;
        bool ok;
    };
    // A pre-release sorts before its release: 1.0.0 meets >=1.0.0-rc.1, but not the reverse.
    // ^1.2.0 runs from 1.2.0 up to but not including 2.0.0, so 1.4.0 fits while 1.1.9 and 2.0.0 do
    // not. The caret needs all three numbers, and a space is accepted after the operator but not
    // before it.
    const C cases[] = {
        {"0.0.1", "", true},          {"x", "*", true},               {"1.2.3", "1.2.3", true},
        {"1.2.3-rc", "1.2.3", false}, {"01.2.3", "1.2.3", false},     {"1.0.0", ">=1.0.0-rc.1", true},
        {"1.0.0-rc.1", ">=1.0.0", false}, {"1.0.0", "<=1.0.0", true}, {"1.0.1", "<=1.0.0", false},
        {"1.0.1", ">1.0.0", true},    {"1.0.0", ">1.0.0", false},     {"0.9.9", "<1.0.0", true},
        {"1.4.0", "^1.2.0", true},    {"1.1.9", "^1.2.0", false},     {"2.0.0", "^1.2.0", false},
        {"1.4.0", "^1.2", false},     {"1.4.0", " >=1.0.0", false},   {"1.4.0", ">= 1.0.0", true},
    };
    for (const C &c : cases) EXPECT_EQ(version_satisfies(c.version, c.range), c.ok) << c.version << " in " << c.range;
}

// Only p/a is on by default. It requires q/b, which in turn needs q/dep by a constraint and r/z by
// a requirement, so one feature switches on three others across two more packages.
TEST_F(ModSelectionTest, RequirementsSwitchOtherPackagesOnImplicitly)
{
    // Two of these requirements must have no effect: that of c, because c is off, and the one on
    // q/x, because mode is still at its default a and not b.
    add("p", "1.0.0",
        feature("a", true) + feature("c") + choice("a", "mode") + requirement("a", "q", "b", "^1.2.0") +
            requirement("a", "q", "b", "*") + requirement("c", "q", "b") +
            requirement("a", "q", "x", "*", "when = { mode = \"b\" }\n"));
    add("q", "1.4.0", feature("b") + feature("x") + feature("dep") + requires_feature("b", "dep") +
                          requirement("b", "r", "z"));
    add("r", "2.0.0", feature("z"));
    scan();
    // No package has this id. The entry must still reach the effective selections and be listed as
    // dormant.
    m.selections["dormant"].enabled = true;
    const auto stored = m.selections;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    // The result is a separate set built from the stored selections; the three arguments collect
    // what was switched on and what could not be met.
    const auto effective = m.effective_selections(&implicit, &diagnostics, &errors);
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_TRUE(errors.empty());
    // q/b once (two requirements name it), r/z in the next pass; q/dep by q's own constraint; q/x
    // not at all (its condition does not hold).
    ASSERT_EQ(implicit.size(), 2u);
    // The entry names the feature that caused the switch-on: p/a, not p/c, although both name q/b.
    EXPECT_EQ(std::tie(implicit[0].package, implicit[0].feature, implicit[0].required_by_package,
                       implicit[0].required_by_feature),
              std::make_tuple(std::string("q"), std::string("b"), std::string("p"), std::string("a")));
    EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature + " for " + implicit[1].required_by_package + "/" +
                  implicit[1].required_by_feature,
              "r/z for q/b");
    EXPECT_TRUE(feature_on(m.packages["q"]["1.4.0"], effective.at("q"), "b"));
    EXPECT_TRUE(feature_on(m.packages["q"]["1.4.0"], effective.at("q"), "dep"));
    EXPECT_FALSE(feature_on(m.packages["q"]["1.4.0"], effective.at("q"), "x"));
    EXPECT_TRUE(feature_on(m.packages["r"]["2.0.0"], effective.at("r"), "z"));
    EXPECT_TRUE(effective.at("dormant").enabled);
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"dormant"});
    EXPECT_EQ(m.selections.size(), stored.size()); // the stored selections stay unchanged
    // count() and not operator[], which would add the very entry that must be absent.
    EXPECT_EQ(m.selections.count("q"), 0u);

    EXPECT_TRUE(m.feature_implicitly_enabled("q", "b"));
    // The stored state still says off. A caller who wants to know whether the feature will really
    // run has to ask for the implicit state as well.
    EXPECT_FALSE(m.feature_enabled("q", "b"));
    EXPECT_FALSE(m.feature_implicitly_enabled("q", "x"));
    ASSERT_TRUE(m.set_feature_enabled("q", "b", true));
    EXPECT_FALSE(m.feature_implicitly_enabled("q", "b")); // switched on by the player
}

// Four requirements of one feature, each failing for a different reason: version out of range,
// unknown package, pinned version not installed, and unknown feature.
TEST_F(ModSelectionTest, UnmetRequirementsAreReported)
{
    add("p", "1.0.0",
        feature("a", true) + requirement("a", "q", "b", "^1.2.0") + requirement("a", "gone", "b") +
            requirement("a", "s", "b") + requirement("a", "t", "nope"));
    add("q", "2.0.0", feature("b"));
    add("s", "1.0.0", feature("b"));
    add("t", "1.0.0", feature("b"));
    scan();
    // Written directly, because select_version refuses a version that is not installed.
    m.selections["s"].version = "0.1.0";
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    // The list of implicit features is optional; null skips it while the other two are still
    // filled.
    m.effective_selections(nullptr, &diagnostics, &errors);
    // The messages come in the order in which the manifest lists the requirements.
    const std::vector<std::string> expected = {
        "p/a requires q/b, but q 2.0.0 does not satisfy ^1.2.0",
        "p/a requires gone/b, but package gone is not in this build's mod catalog",
        "p/a requires s/b, but the selected version of s is not installed",
        "p/a requires t/nope, but t 1.0.0 has no feature nope",
    };
    EXPECT_EQ(errors, expected);
    ASSERT_EQ(diagnostics.size(), 4u);
    const ModResolution::Diagnostic &d = diagnostics[0];
    EXPECT_EQ(d.message, expected[0]);
    // The resource field identifies the requirement by its target, package and feature, in a form
    // that does not depend on the message text.
    EXPECT_EQ(d.resource, "requirement:q/b");
    // The four fields joined together: p and a are the side that requires, q and b the side
    // required.
    EXPECT_EQ(d.package + d.feature + d.other_package + d.other_feature, "paqb");
    EXPECT_EQ(diagnostics[3].resource, "requirement:t/nope");
}

// Three different numbers show where a value came from: 3 is the manifest default, 4 the player's
// stored choice and 8 the plan.
TEST_F(ModSelectionTest, PlanValuesComeFromThePlansSelections)
{
    add("p", "1.0.0", feature("a", true) + integer("a", "n", 3));
    scan();
    ASSERT_TRUE(m.set_feature_option("p", "a", "n", "4"));
    ModResolution plan;
    // The stored 4 is not used as a fallback; a plan without an entry goes straight to the
    // default.
    EXPECT_EQ(m.feature_option_value(plan, "p", "a", "n"), "3"); // no selection in the plan: the default
    plan.selections["p"].features["a"].values["n"] = "8";
    EXPECT_EQ(m.feature_option_value(plan, "p", "a", "n"), "8");
    EXPECT_EQ(m.feature_option_value("p", "a", "n"), "4");
    // An unknown package gives an empty string, not a failure.
    EXPECT_EQ(m.feature_option_value(plan, "nope", "a", "n"), "");
    EXPECT_EQ(m.selected_feature("p", "a")->name, "a name");
    EXPECT_EQ(m.selected_feature("p", "b"), nullptr);
}

// The steps depend on each other, since each removal changes the disk and the catalog for those
// after it. A version stays if it is in use, if something in use needs it, or if it is bundled.
TEST_F(ModSelectionTest, RemovingInstalledVersions)
{
    add("lib", "1.0.0", feature("core"));
    add("lib", "2.0.0", feature("core"));
    add("lib", "3.0.0", feature("core"));
    // Of the three lib versions only 1.0.0 lies below 2.0.0, so this dependency can hold that one
    // alone.
    add("user", "1.0.0", feature("main") + "[[dependency]]\nid = \"lib\"\nversion = \"<2.0.0\"\n", "installed");
    add("shipped", "1.0.0", feature("f"), "bundled");
    // The same id and version is written to both trees, so the installed copy hides the bundled
    // one.
    add("shadow", "1.0.0", feature("f"), "bundled");
    add("shadow", "1.0.0", feature("f"));
    add("needed", "1.0.0", feature("b"));
    add("needer", "1.0.0", feature("a", true) + requirement("a", "needed", "b"));
    scan();
    // Returns an empty string on success and the error text otherwise, so each step below is a
    // single comparison.
    auto remove = [&](const std::string &id, const std::string &version) {
        std::string error;
        return m.remove_version(id, version, &error) ? std::string() : error;
    };
    const fs::path installed = root / "installed";

    // The newest version, no pin, nothing on: removed; the next newest becomes the selected one.
    EXPECT_EQ(remove("lib", "3.0.0"), "");
    EXPECT_FALSE(fs::exists(installed / "lib" / "3.0.0"));
    EXPECT_EQ(m.selected_package("lib")->version, "2.0.0");
    // With a feature on it is in use.
    ASSERT_TRUE(m.set_feature_enabled("lib", "core", true));
    EXPECT_EQ(remove("lib", "2.0.0"), "cannot remove an active package version");
    // An older version: removable unless a package in use depends on a range it satisfies.
    ASSERT_TRUE(m.set_feature_enabled("user", "main", true));
    // The selected lib is 2.0.0, but the range decides: 1.0.0 satisfies it and user is in use, so
    // the version is held.
    EXPECT_EQ(remove("lib", "1.0.0"), "cannot remove a version required by user");
    EXPECT_EQ(remove("lib", "0.5.0"), "cannot remove a version required by user"); // checked before the catalog
    ASSERT_TRUE(m.set_feature_enabled("user", "main", false));
    EXPECT_EQ(remove("lib", "1.0.0"), "");
    EXPECT_TRUE(fs::exists(installed / "lib" / "2.0.0"));
    // A feature switched on by another package's requirement.
    EXPECT_EQ(remove("needed", "1.0.0"), "cannot remove a version required by needer/a");
    // Shipped versions stay; an installed one that shadows a shipped one goes.
    EXPECT_EQ(remove("shipped", "1.0.0"), "cannot remove a bundled package; it ships with the game");
    EXPECT_EQ(remove("shadow", "1.0.0"), "");
    EXPECT_FALSE(fs::exists(installed / "shadow"/ "1.0.0"));
    // Only the installed folder is deleted; the bundled one with the same id and version is left
    // on disk.
    EXPECT_TRUE(fs::exists(root / "bundled" / "shadow" / "1.0.0"));
    EXPECT_EQ(m.packages.count("shadow"), 0u);
    EXPECT_EQ(remove("nope", "1.0.0"), "package version is not installed");
    // The only version of an id: the id leaves the catalog.
    ASSERT_TRUE(m.set_feature_enabled("lib", "core", false));
    // Possible only because core was switched off just before; while it was on, this same call was
    // refused as active.
    EXPECT_EQ(remove("lib", "2.0.0"), "");
    EXPECT_EQ(m.packages.count("lib"), 0u);
}

// The dependency gives no version, so both versions of lib count as needed. The user package is in
// use from the start because its feature is on by default.
TEST_F(ModSelectionTest, AnEmptyDependencyRangeHoldsEveryVersion)
{
    add("lib", "1.0.0", feature("core"));
    add("lib", "2.0.0", feature("core"));
    add("user", "1.0.0", feature("main", true) + "[[dependency]]\nid = \"lib\"\n");
    scan();
    std::string error;
    // Neither version has a feature on, so it is the dependency and not active use that refuses
    // both, the older one as well as the selected one.
    for (const char *v : {"1.0.0", "2.0.0"}) {
        EXPECT_FALSE(m.remove_version("lib", v, &error));
        EXPECT_EQ(error, "cannot remove a version required by user");
    }
    EXPECT_EQ(m.packages["lib"].size(), 2u);
}

} // namespace
