// The package catalog: both roots, versions set aside with a warning, the move of the legacy
// packages/ tree into installed/, and the stripping of developer-channel features.

#include "fixtures.h"

#include "mods/mod_values.h"

using namespace VandorielV4;
using namespace mods_test;

namespace {

// The scan compares the manifest's id and version with the folder names, so tests pass the same
// pair to write_package, or a different one to provoke a mismatch.
std::string plain(const std::string &id, const std::string &version)
{
    return manifest(1, "", kMain, kTarget, id, version);
}

// Looks up with find because operator[] would insert an empty entry for an unknown id; such an id
// gives an empty list here.
std::vector<std::string> versions(const ModPackageManager &m, const std::string &id)
{
    std::vector<std::string> out;
    const auto it = m.packages.find(id);
    if (it != m.packages.end())
        for (const auto &[v, p] : it->second) out.push_back(v);
    return out;
}

TEST(ModCatalog, AnEmptyRootScansToNothing)
{
    ModPackageManager m(fs::absolute("mods"));
    std::string error;
    // Neither bundled/ nor installed/ exists at this point, and a missing root counts as empty,
    // not as a failure.
    EXPECT_TRUE(m.scan(&error));
    EXPECT_TRUE(m.packages.empty());
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_TRUE(m.keep_developer_features);
    EXPECT_EQ(m.bundled_root(), fs::absolute("mods") / "bundled");
    EXPECT_EQ(m.installed_root(), fs::absolute("mods") / "installed");
    EXPECT_FALSE(fs::exists("mods")); // a scan creates nothing
}

TEST(ModCatalog, BothRootsAndTheVersionsSetAside)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "bundled", "demo", "1.0.0", plain("demo", "1.0.0"));
    write_package(root, "bundled", "demo", "1.1.0", plain("demo", "1.1.0"));
    // The same version as in bundled/, to see which of the two copies the catalog keeps.
    write_package(root, "installed", "demo", "1.0.0", plain("demo", "1.0.0"));
    write_package(root, "installed", "demo", "2.0.0", plain("demo", "2.0.0"));
    write_package(root, "installed", "solo", "0.1.0", plain("solo", "0.1.0"));
    // The folder says 1.0.9 and the manifest 1.0.1; neither version may enter the catalog.
    const fs::path wrong_version = write_package(root, "installed", "demo", "1.0.9", plain("demo", "1.0.1"));
    // Folder and manifest differ only in the case of one letter, which is enough for the package
    // to be set aside.
    const fs::path wrong_case = write_package(root, "installed", "Demo", "3.0.0", plain("demo", "3.0.0"));
    // The manifest has a format version but no id, version or name, so reading it fails.
    const fs::path broken = write_package(root, "installed", "bad", "1.0.0", "format_version = 1\n");
    fs::create_directories(root / "installed" / "demo" / "4.0.0"); // no manifest: skipped silently
    write_file(root / "installed" / "stray.txt", "not a package");
    write_file(root / "installed" / "demo" / "stray.txt", "not a version");

    ModPackageManager m(root);
    // A planted leftover: the count of three further down holds only if a scan starts with an
    // empty warning list.
    m.warnings = {"from before"};
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(versions(m, "demo"), (std::vector<std::string>{"1.0.0", "1.1.0", "2.0.0"}));
    EXPECT_EQ(versions(m, "solo"), (std::vector<std::string>{"0.1.0"}));
    // Neither "bad" nor "Demo" leaves an empty entry behind. The size is checked before the
    // operator[] lookups below, which would add an entry for a missing id.
    EXPECT_EQ(m.packages.size(), 2u);

    // With 1.0.0 in both roots the installed copy wins, and also_bundled records that a bundled
    // one lies beneath it.
    const ModPackage &shadowing = m.packages["demo"]["1.0.0"];
    EXPECT_EQ(shadowing.origin, ModPackageOrigin::installed);
    EXPECT_TRUE(shadowing.also_bundled);
    EXPECT_EQ(shadowing.directory, root / "installed" / "demo" / "1.0.0");
    EXPECT_EQ(m.packages["demo"]["1.1.0"].origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(m.packages["demo"]["1.1.0"].also_bundled);
    // Version 2.0.0 exists only in installed/, yet the flag is set because other versions of demo
    // are bundled. So for an installed version it speaks of the package id, not of that exact
    // version; solo, with nothing bundled, has it clear.
    EXPECT_TRUE(m.packages["demo"]["2.0.0"].also_bundled);
    EXPECT_FALSE(m.packages["solo"]["0.1.0"].also_bundled);

    // One line each, in the order the folders were listed.
    ASSERT_EQ(m.warnings.size(), 3u);
    // Counts instead of searching, so a line that was reported twice fails as well. The position
    // in the list is not checked.
    auto warned = [&](const std::string &line) {
        return std::count(m.warnings.begin(), m.warnings.end(), line) == 1;
    };
    EXPECT_TRUE(warned(wrong_case.string() + ": package path does not match manifest id/version"));
    EXPECT_TRUE(warned(wrong_version.string() + ": package path does not match manifest id/version"));
    // Only the path and the [error] tag are compared; the wording after them may change freely.
    EXPECT_EQ(std::count_if(m.warnings.begin(), m.warnings.end(),
                            [&](const std::string &w) { return w.rfind(broken.string() + ": [error]", 0) == 0; }),
              1);

    // set_root forgets the catalog and the selections but keeps the warnings.
    m.selections["demo"].enabled = true;
    m.sources["bios"] = "/x";
    m.set_root(fs::absolute("elsewhere"));
    EXPECT_TRUE(m.packages.empty());
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());
    EXPECT_EQ(m.warnings.size(), 3u);
}

TEST(ModCatalog, ARootThatCannotBeListedFailsTheScan)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "bundled", "demo", "1.0.0", plain("demo", "1.0.0"));
    // A plain file at the place of the folder exists but cannot be listed, unlike a missing
    // folder, which the scan accepts.
    write_file(root / "installed", "a file where the folder should be");
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    // The part after the colon is the system's own text for the error, as POSIX platforms word it.
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    // The bundled package is already in the catalog when listing installed/ fails, so a false
    // result does not mean an empty catalog.
    EXPECT_EQ(versions(m, "demo"), (std::vector<std::string>{"1.0.0"})); // what was added stays
}

TEST(ModCatalog, LegacyTreeMovesIntoInstalled)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "bundled", "demo", "1.0.0", plain("demo", "1.0.0"));
    write_package(root, "installed", "demo", "1.5.0", plain("demo", "1.5.0"));
    // The three legacy versions cover the three outcomes: 1.0.0 is already bundled, 1.5.0 is
    // already installed and 2.0.0 is new. The trailing TOML comment makes a legacy copy
    // distinguishable from the one in place.
    write_package(root, "packages", "demo", "1.0.0", plain("demo", "1.0.0") + "# legacy copy\n");
    write_package(root, "packages", "demo", "1.5.0", plain("demo", "1.5.0") + "# legacy copy\n");
    write_package(root, "packages", "demo", "2.0.0", plain("demo", "2.0.0"));
    // A file in a subfolder shows that the whole version folder is moved and not just its
    // manifest.
    write_file(root / "packages" / "demo" / "2.0.0" / "data" / "payload.bin", "payload");
    // A loose file in the old tree neither causes a warning nor keeps packages/ from being
    // removed.
    write_file(root / "packages" / "stray.txt", "stray");

    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_FALSE(fs::exists(root / "packages"));
    // The copies already present stayed as they were; the new version moved whole and was scanned.
    EXPECT_EQ(read_text(root / "bundled" / "demo" / "1.0.0" / "manifest.toml"), plain("demo", "1.0.0"));
    EXPECT_EQ(read_text(root / "installed" / "demo" / "1.5.0" / "manifest.toml"), plain("demo", "1.5.0"));
    EXPECT_EQ(read_text(root / "installed" / "demo" / "2.0.0" / "data" / "payload.bin"), "payload");
    EXPECT_EQ(versions(m, "demo"), (std::vector<std::string>{"1.0.0", "1.5.0", "2.0.0"}));
    EXPECT_EQ(m.packages["demo"]["2.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(m.packages["demo"]["1.0.0"].origin, ModPackageOrigin::bundled);
}

TEST(ModCatalog, AFailedLegacyMoveLeavesTheOldTreeAndSaysSo)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "packages", "demo", "2.0.0", plain("demo", "2.0.0"));
    write_package(root, "packages", "other", "1.0.0", plain("other", "1.0.0"));
    // The destination's parent cannot be made: installed/demo is a file.
    write_file(root / "installed" / "demo", "in the way");
    ModPackageManager m(root);
    std::string error;
    // A failed move is only a warning; the scan itself still succeeds and lists what is in place.
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_EQ(m.warnings.size(), 1u);
    // The count covers only versions that stayed behind: demo 2.0.0 failed, while other 1.0.0
    // moved, so it says 1 and not 2.
    EXPECT_EQ(m.warnings[0], (root / "packages").string() + ": could not migrate 1 package version(s) to " +
                                 (root / "installed").string() + "; the old catalog was left in place");
    // The version that could not move is still complete in the old tree, which is what lets a
    // later scan try again.
    EXPECT_TRUE(fs::exists(root / "packages" / "demo" / "2.0.0" / "manifest.toml"));
    EXPECT_TRUE(fs::exists(root / "installed" / "other" / "1.0.0" / "manifest.toml"));
    EXPECT_EQ(versions(m, "other"), (std::vector<std::string>{"1.0.0"}));

    // Once the obstacle is gone the next scan finishes the move.
    fs::remove(root / "installed" / "demo");
    // The same manager scans again, so the empty warning list also shows that the earlier message
    // does not linger.
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_EQ(versions(m, "demo"), (std::vector<std::string>{"2.0.0"}));
}

// A package with a stable feature "keep" and a developer feature "dev", each owning one record of
// every kind.
std::string mixed_channels()
{
    std::string owned;
    // Option n is written for both features before any option m, giving the order keep, dev, keep,
    // dev. Stripping therefore has to remove records from between those it keeps.
    for (const char *f : {"keep", "dev"}) {
        const std::string feature = f;
        owned += "[[option]]\nfeature = \"" + feature + "\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = "
                 "0\nmax = 9\ndefault = 1\n";
    }
    for (const char *f : {"keep", "dev"}) {
        const std::string feature = f;
        owned += "[[option]]\nfeature = \"" + feature + "\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = "
                 "0\nmax = 9\ndefault = 2\n";
        owned += "[[resource]]\nfeature = \"" + feature + "\"\nid = \"r\"\nlabel = \"R\"\n";
        // The constraint names both options of its feature, and the defaults 1 and 2 satisfy the
        // nondecreasing order.
        owned += "[[constraint]]\nfeature = \"" + feature +
                 "\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"n\", \"m\"]\n";
        // The required package "other" is not installed in this test; a scan lists the package all
        // the same.
        owned += "[[requirement]]\nfeature = \"" + feature + "\"\npackage = \"other\"\nrequires_feature = \"x\"\n";
        owned += "[[patch]]\nfeature = \"" + feature +
                 "\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n";
        // The plug-in id carries the feature's name, so the surviving record can be told apart by
        // its id alone.
        owned += "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"p-" + feature + "\"\n";
    }
    return manifest(7, "",
                    "[[feature]]\nid = \"keep\"\nname = \"Keep\"\n[[feature]]\nid = \"dev\"\nname = "
                    "\"Dev\"\nchannel = \"developer\"\n" +
                        owned,
                    kTarget, "mixed", "1.0.0");
}

TEST(ModCatalog, DeveloperFeaturesAreStrippedWhenNotKept)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "bundled", "mixed", "1.0.0", mixed_channels());
    // The only feature is a developer one, so stripping leaves this package with nothing.
    write_package(root, "bundled", "devonly", "1.0.0",
                  manifest(6, "", "[[feature]]\nid = \"tools\"\nname = \"Tools\"\nchannel = \"developer\"\n", kTarget,
                           "devonly", "1.0.0"));
    // Here the channel stands at the top level of a format 1 manifest that has no feature table,
    // and the package must disappear in the same way.
    write_package(root, "installed", "devlegacy", "1.0.0",
                  manifest(1, "channel = \"developer\"\n", "", kTarget, "devlegacy", "1.0.0"));

    // The control case: with the default setting all three packages and both features of mixed are
    // listed from the same files.
    ModPackageManager keep(root);
    ASSERT_TRUE(keep.scan());
    EXPECT_EQ(keep.packages.size(), 3u);
    EXPECT_EQ(keep.packages["mixed"]["1.0.0"].features.size(), 2u);

    ModPackageManager m(root);
    // Stripping takes place during the scan, so the flag has to be set before it.
    m.keep_developer_features = false;
    ASSERT_TRUE(m.scan());
    // Packages dropped for having no feature left are not reported: the catalog shrinks from three
    // to one without a warning.
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(m.packages.size(), 1u);
    const ModPackage &p = m.packages["mixed"]["1.0.0"];
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "keep");
    // A generic lambda, since the record kinds are different types that share only a feature
    // member.
    auto owners = [](const auto &records) {
        std::vector<std::string> f;
        for (const auto &r : records) f.push_back(r.feature);
        return f;
    };
    // Each feature owns two options, n and m, but one record of each other kind, hence two
    // expected lists.
    const std::vector<std::string> keep1 = {"keep"}, keep2 = {"keep", "keep"};
    EXPECT_EQ(owners(p.options), keep2);
    EXPECT_EQ(owners(p.resources), keep1);
    EXPECT_EQ(owners(p.constraints), keep1);
    EXPECT_EQ(owners(p.requirements), keep1);
    EXPECT_EQ(owners(p.patches), keep1);
    ASSERT_EQ(p.plugins.size(), 1u);
    EXPECT_EQ(p.plugins[0].id, "p-keep");

    // The function changes the package it is given, so it works on a copy and the catalog of keep
    // stays whole.
    ModPackage only_dev = keep.packages["devonly"]["1.0.0"];
    // False means that no feature is left, which is the case in which the scan drops the package.
    EXPECT_FALSE(strip_developer_features(only_dev));
    EXPECT_TRUE(only_dev.features.empty());
}

} // namespace
