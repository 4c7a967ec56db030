// Installing packages from ZIP archives made by the tests' writer: the whole road from archive to
// state.toml and back to removal, and hostile archives refused without a trace outside (and, for
// structural faults, inside) the mods root.

#include "fixtures.h"

#include "tests/support/zip_writer.h"

using namespace VandorielV4;
using namespace mods_test;
using test_zip::Archive;
using test_zip::Bytes;

namespace {

// The overlay names data/abc.bin and the digest kAbcSha, so an archive carrying this manifest must
// hold exactly the bytes "abc" at that path. The option's range of 1 to 4 with a default of 1
// leaves room for a test to store a value that can't be mistaken for the default.
const std::string kManifest = manifest(5, "",
                                       "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n"
                                       "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = "
                                       "\"integer\"\nmin = 1\nmax = 4\ndefault = 1\n"
                                       "[[overlay]]\nfeature = \"hud\"\ntarget = \"disc_user\"\noffset = 0\nfile = "
                                       "\"data/abc.bin\"\nsha256 = \"" + kAbcSha + "\"\n");

// The entry names cover the spellings an installer has to normalise: a bare directory entry, a
// backslash as separator, and a ".." that stays inside the package, so "tmp/../notes.txt" lands as
// notes.txt with no tmp folder made. Building it again must give the same bytes, since a test
// below recomputes the archive's CRC from a second build.
Archive package_archive(const std::string &manifest_text = kManifest)
{
    Archive a;
    a.dir("data/")
        .file("manifest.toml", manifest_text)
        .file("data/abc.bin", "abc", false)
        .file("docs\\readme.txt", "read me")
        .file("tmp/../notes.txt", "notes");
    return a;
}

// Every path below dir, relative to it.
std::vector<std::string> tree(const fs::path &dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder gives the same empty list as an empty one, so an empty result alone doesn't
    // prove that the folder exists.
    if (!fs::exists(dir, ec)) return out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no defined order, and callers compare the result with literal lists.
    // Those lists must be in byte order, which puts ".staging" before "installed".
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ModInstall, FromArchiveToStateAndBack)
{
    const fs::path root = fs::absolute("mods");
    test_zip::write_bytes("demo.zip", package_archive().build());
    ModPackageManager m(root);
    std::string id, version, error;
    ASSERT_TRUE(m.install_archive("demo.zip", &id, &version, &error)) << error;
    EXPECT_EQ(id, "demo");
    EXPECT_EQ(version, "1.0.0");

    const fs::path dir = root / "installed" / "demo" / "1.0.0";
    // The whole tree is compared, so a stray file fails the test too. The staging root stays after
    // a successful install, but nothing is left inside it.
    EXPECT_EQ(tree(root), (std::vector<std::string>{".staging", "installed", "installed/demo", "installed/demo/1.0.0",
                                                    "installed/demo/1.0.0/data", "installed/demo/1.0.0/data/abc.bin",
                                                    "installed/demo/1.0.0/docs", "installed/demo/1.0.0/docs/readme.txt",
                                                    "installed/demo/1.0.0/manifest.toml",
                                                    "installed/demo/1.0.0/notes.txt"}));
    EXPECT_EQ(read_text(dir / "manifest.toml"), kManifest);
    EXPECT_EQ(read_text(dir / "docs" / "readme.txt"), "read me");
    EXPECT_EQ(read_text(dir / "notes.txt"), "notes");

    // In the catalog at once, its files where they now are.
    const ModPackage &p = m.packages.at("demo").at("1.0.0");
    // The manifest is read while the package still sits in staging, so the catalog entry has to
    // carry the final folder, and the overlay path has to follow it. A path left pointing into
    // .staging would name a file that has moved away.
    EXPECT_EQ(p.directory, dir);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    ASSERT_EQ(p.overlays.size(), 1u);
    EXPECT_EQ(p.overlays[0].path, dir / "data" / "abc.bin");
    EXPECT_TRUE(fs::exists(p.overlays[0].path));

    // Listed by a scan, selected, saved, read back.
    ModPackageManager listed(root);
    // A second manager on the same root starts without the first one's memory, so what it lists
    // comes from the disk. The third one below does the same for the saved selections.
    ASSERT_TRUE(listed.scan(&error)) << error;
    EXPECT_TRUE(listed.warnings.empty());
    ASSERT_EQ(listed.packages.count("demo"), 1u);
    ASSERT_TRUE(listed.set_feature_enabled("demo", "hud", true, &error)) << error;
    // 3 lies within the manifest's 1 to 4 and differs from the default of 1, so reading "3" back
    // later shows that the value went through state.toml.
    ASSERT_TRUE(listed.set_feature_option("demo", "hud", "scale", "3", &error)) << error;
    ASSERT_TRUE(listed.save_state(&error)) << error;
    ModPackageManager later(root);
    ASSERT_TRUE(later.scan(&error)) << error;
    ASSERT_TRUE(later.load_state(&error)) << error;
    EXPECT_TRUE(later.feature_enabled("demo", "hud"));
    EXPECT_EQ(later.feature_option_value("demo", "hud", "scale"), "3");

    // Removed once it is no longer in use.
    EXPECT_FALSE(later.remove_version("demo", "1.0.0", &error));
    // An enabled feature makes the version active, and removal is refused until the feature is
    // switched off, as the next step does.
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(later.set_feature_enabled("demo", "hud", false, &error)) << error;
    ASSERT_TRUE(later.remove_version("demo", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(later.packages.count("demo"), 0u);
    EXPECT_TRUE(later.selections.count("demo")); // the selection stays, selecting nothing
    // A selection can outlive its package, so code that asks for the selected package must expect
    // null even where selections has an entry for the id.
    EXPECT_EQ(later.selected_package("demo"), nullptr);
}

TEST(ModInstall, TheSameArchiveTwice)
{
    const fs::path root = fs::absolute("mods");
    test_zip::write_bytes("demo.zip", package_archive().build());
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.install_archive("demo.zip", nullptr, nullptr, &error)) << error;
    EXPECT_FALSE(m.install_archive("demo.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "package version is already installed");
    // The refused second install has to clear its own staging folder. Otherwise the next try with
    // this archive would fail on the leftover instead of giving the real reason.
    EXPECT_TRUE(tree(root / ".staging").empty());

    // A staging folder left behind by a run that ended abnormally blocks the same archive.
    fs::remove_all(root / "installed");
    // The staging folder is named after the CRC-32 of the archive's bytes, written in decimal, so
    // the same archive maps to the same folder on each try. That lets the test plant the leftover
    // in advance. The installed tree was removed first so that the refusal can only concern the
    // staging path.
    const uint32_t crc = test_zip::zlib_crc32(package_archive().build());
    const fs::path stale = root / ".staging" / ("install-" + std::to_string(crc));
    fs::create_directories(stale);
    EXPECT_FALSE(m.install_archive("demo.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "install staging path already exists; remove " + stale.string());
}

TEST(ModInstall, DeveloperOnlyPackagesWhenTheyAreNotKept)
{
    const fs::path root = fs::absolute("mods");
    test_zip::write_bytes("dev.zip", package_archive(manifest(6, "",
                                                              "[[feature]]\nid = \"tools\"\nname = \"Tools\"\n"
                                                              "channel = \"developer\"\n"))
                                         .build());
    ModPackageManager m(root);
    m.keep_developer_features = false;
    std::string error;
    EXPECT_FALSE(m.install_archive("dev.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "this package contains only developer-channel features, which are not available in this build");
    // The channels are known only from the manifest, which is read after staging has begun, so the
    // empty staging root remains. The same manager then accepts the same archive once the flag is
    // set, which shows that the refusal left nothing in the way.
    EXPECT_EQ(tree(root), std::vector<std::string>{".staging"});
    m.keep_developer_features = true;
    EXPECT_TRUE(m.install_archive("dev.zip", nullptr, nullptr, &error)) << error;
}

// One refused archive. The message is compared whole, and late picks which leftovers are expected
// in the sandbox. The archive is a function so that the large payloads are built only when their
// case runs.
struct Hostile {
    const char *name;
    std::function<Bytes()> archive;
    std::string error;
    bool late; // found after staging has begun
};

// A valid package with one more entry, so a refusal is due to that entry or to what the case
// changes afterwards. The extra entry goes in last, which is why cases reach it through
// entries.back().
Archive with(const std::string &name, const std::string &text)
{
    Archive a;
    a.file("manifest.toml", kManifest).file("data/abc.bin", "abc", false).file(name, text);
    return a;
}

TEST(ModInstall, HostileArchivesLeaveNoTrace)
{
    const std::vector<Hostile> cases = {
        {"a name that climbs out", [] { return with("../evil.txt", "x").build(); }, "unsafe ZIP path: ../evil.txt", false},
        {"a name that climbs out after normalising", [] { return with("a/../../evil.txt", "x").build(); },
         "unsafe ZIP path: a/../../evil.txt", false},
        {"a name that climbs out with backslashes", [] { return with("a\\..\\..\\evil.txt", "x").build(); },
         "unsafe ZIP path: a/../../evil.txt", false},
        {"an absolute name", [] { return with("/tmp/evil.txt", "x").build(); }, "unsafe ZIP path: /tmp/evil.txt", false},
        {"a drive", [] { return with("C:evil.txt", "x").build(); }, "unsafe ZIP path: C:evil.txt", false},
        {"a name with a control byte", [] { return with("evil\n.txt", "x").build(); }, "unsafe ZIP path: evil\n.txt",
         false},
        {"a DEFLATE bomb past the size cap",
         [] {
             // 268435457 is 256 MiB plus one byte, and here the declared size is true. The refusal
             // comes before staging begins.
             Archive a = with("bomb.bin", "");
             a.entries.back().payload = test_zip::raw_deflate_zeros(268435457);
             a.entries.back().uncompressed_size = 268435457;
             return a.build();
         },
         "expanded archive exceeds the size limit", false},
        {"a DEFLATE bomb that lies about its size",
         [] {
             // The data inflates to 1 MiB but the entry declares 1,024 bytes, so it passes the
             // check on the total size. Only inflating it shows the lie, which makes this a late
             // failure.
             Archive a = with("bomb.bin", "");
             a.entries.back().payload = test_zip::raw_deflate_zeros(1 << 20);
             a.entries.back().uncompressed_size = 1024;
             return a.build();
         },
         "cannot inflate ZIP entry: bomb.bin", true},
        {"too many entries",
         [] {
             // With the manifest, data/abc.bin and x, the archive holds 4,103 entries.
             Archive a = with("x", "");
             for (int i = 0; i < 4100; ++i) a.file("f" + std::to_string(i), "", false);
             return a.build();
         },
         "ZIP central directory is invalid", false},
        {"ZIP64 end fields",
         [] {
             // In the ZIP format these all-ones values say that the real numbers stand in a ZIP64
             // record. The installer refuses such an archive as invalid.
             Archive a = with("x", "");
             a.end_count = 0xFFFF;
             a.end_dir_size = 0xFFFFFFFF;
             a.end_dir_offset = 0xFFFFFFFF;
             return a.build();
         },
         "ZIP central directory is invalid", false},
        {"a truncated central directory",
         [] {
             // The end record takes 22 bytes when the archive has no comment, so the cut below
             // stops just before it and the record can still be found.
             Bytes b = with("x", "").build();
             // The directory loses its last 40 bytes; the end record still counts them.
             b.erase(b.end() - 22 - 40, b.end() - 22);
             return b;
         },
         "ZIP central directory is invalid", false},
        {"a central directory that ends early",
         [] {
             // The archive has three entries but its end record claims four, so the reader runs
             // out of directory while looking for the last.
             Archive a = with("x", "");
             a.end_count = 4;
             return a.build();
         },
         "ZIP entry record is invalid", false},
        {"a CRC mismatch",
         [] {
             // The recorded checksum belongs to a text of the same length that differs in one
             // letter. The sizes agree, so only the CRC of the extracted data gives it away.
             Archive a = with("data.bin", "payload");
             a.entries.back().crc32 = test_zip::zlib_crc32(test_zip::bytes_of("payloaD"));
             return a.build();
         },
         "ZIP entry checksum failed: data.bin", true},
        {"a manifest in a folder",
         [] {
             Archive a;
             a.file("pkg/manifest.toml", kManifest);
             return a.build();
         },
         "archive root does not contain manifest.toml", false},
        {"a version that is not one folder name",
         [] {
             // The entry names are harmless here; the path is in the manifest's version. Joined to
             // installed/demo, the first ".." cancels "1.0.0-x" and the other three climb past
             // demo, installed and mods, ending at sandbox/escape. It is found late because the
             // manifest has to be read first.
             Archive a;
             a.file("manifest.toml", manifest(1, "", kMain, kTarget, "demo", "1.0.0-x/../../../../escape"));
             return a.build();
         },
         "package id and version must each be one plain folder name", true},
    };
    const fs::path sandbox = fs::absolute("sandbox");
    const fs::path root = sandbox / "mods";
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox);
        fs::create_directories(sandbox);
        test_zip::write_bytes("hostile.zip", c.archive());
        // Everything in the working folder outside the sandbox.
        auto outside = [] {
            std::vector<std::string> all = tree(fs::current_path());
            std::erase_if(all, [](const std::string &p) { return p.rfind("sandbox", 0) == 0; });
            return all;
        };
        // Taken after hostile.zip is written, so the archive itself is in both listings, and
        // before the install, so anything it drops in the working folder shows up as a difference.
        const auto outside_before = outside();
        ModPackageManager m(root);
        std::string error;
        EXPECT_FALSE(m.install_archive("hostile.zip", nullptr, nullptr, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(m.packages.empty());
        // Structural faults create nothing at all; later ones leave only the empty staging root.
        const std::vector<std::string> left =
            c.late ? std::vector<std::string>{"mods", "mods/.staging"} : std::vector<std::string>{};
        EXPECT_EQ(tree(sandbox), left);
        EXPECT_EQ(outside(), outside_before);
    }

    // A manifest the reader refuses: its message, and the staging folder removed.
    fs::remove_all(sandbox);
    Archive refused;
    refused.file("manifest.toml", "format_version = 1\n");
    test_zip::write_bytes("hostile.zip", refused.build());
    ModPackageManager m(root);
    std::string error;
    EXPECT_FALSE(m.install_archive("hostile.zip", nullptr, nullptr, &error));
    const uint32_t crc = test_zip::zlib_crc32(refused.build());
    const std::string staged = (root / ".staging" / ("install-" + std::to_string(crc)) / "manifest.toml").string();
    // Only the start of the message is compared: the staged manifest's path, then the error mark.
    // The path shows that the manifest is read from the staging folder, before any move to
    // installed.
    EXPECT_EQ(error.rfind(staged + ": [error]", 0), 0u) << error;
    EXPECT_EQ(tree(sandbox), (std::vector<std::string>{"mods", "mods/.staging"}));

    // The error string still holds the previous refusal, so the exact match also shows that a new
    // failure replaces the old text.
    EXPECT_FALSE(m.install_archive("absent.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open absent.zip");
}

} // namespace
