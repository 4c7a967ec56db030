// Hostile files where the mod runtime reads a player's mods folder: FIFOs in place of its files, TOML
// made to run the parser off its stack, links out of a package or out of the old catalog, and
// archives naming one file twice. Each case runs in a child with an address-space limit, so a
// regression fails its case instead of hanging or exhausting the machine.

#include "fixtures.h"

#include "mods/mod_runtime_state.h"
#include "tests/support/limited_child.h"
#include "tests/support/test_disc_builder.h"
#include "tests/support/zip_writer.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace VandorielV4;
using namespace mods_test;

namespace {

std::string dotted_key(int parts)
{
    std::string k = "x";
    for (int i = 1; i < parts; ++i) k += ".x";
    return k;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

const std::string kPlain = manifest(1, "", kMain);

TEST(ModHostileInput, EachCaseIsRefusedWithItsMessageAndNothingHangs)
{
    // Each case has a mods folder of its own (kept, so the fuzz targets can take them as seeds).
    fs::path root;
    const struct {
        const char *name;
        std::function<void()> make;              // lays the hostile file out in the test's folder
        std::function<std::string()> run;        // what the reader says
        std::string expect;                      // found in what it says
    } cases[] = {
        {"a FIFO as an installed manifest",
         [&] {
             fs::create_directories(root / "installed" / "demo" / "1.0.0");
             ASSERT_EQ(mkfifo((root / "installed" / "demo" / "1.0.0" / "manifest.toml").c_str(), 0600), 0);
         },
         [&] {
             ModPackageManager m(root);
             std::string error;
             if (!m.scan(&error)) return "scan failed: " + error;
             return joined(m.warnings);
         },
         "/installed/demo/1.0.0/manifest.toml: cannot open "},
        {"a FIFO as state.toml",
         [&] {
             fs::create_directories(root);
             ASSERT_EQ(mkfifo((root / "state.toml").c_str(), 0600), 0);
         },
         [&] {
             ModPackageManager m(root);
             std::string error;
             return m.load_state(&error) ? std::string("loaded") : error;
         },
         "/state.toml: cannot open "},
        {"a FIFO as the archive to install",
         [&] { ASSERT_EQ(mkfifo("package.zip", 0600), 0); },
         [&] {
             ModPackageManager m(root);
             std::string error;
             return m.install_archive("package.zip", nullptr, nullptr, &error) ? std::string("installed") : error;
         },
         "cannot open package.zip"},
        {"a manifest key of 100,000 dotted parts",
         [&] { write_package(root, "installed", "demo", "1.0.0", kPlain + dotted_key(100000) + " = 1\n"); },
         [&] {
             ModPackageManager m(root);
             std::string error;
             m.scan(&error);
             return joined(m.warnings);
         },
         "line 12: a key has more than 64 dotted parts"},
        {"a table header of 100,000 dotted parts in state.toml",
         [&] { write_file(root / "state.toml", "format_version = 2\n[" + dotted_key(100000) + "]\n"); },
         [&] {
             ModPackageManager m(root);
             std::string error;
             return m.load_state(&error) ? std::string("loaded") : error;
         },
         "line 2: a key has more than 64 dotted parts"},
        {"an overlay file that is a link out of its package",
         [&] {
             write_file("elsewhere/abc.bin", "abc");
             write_package(root, "installed", "demo", "1.0.0",
                           manifest(1, "", kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\n"
                                                   "offset = 0\nfile = \"abc.bin\"\nsha256 = \"" + kAbcSha + "\"\n"));
             fs::create_symlink(fs::absolute("elsewhere/abc.bin"), root / "installed/demo/1.0.0/abc.bin");
         },
         [&] {
             ModPackageManager m(root);
             std::string error;
             m.scan(&error);
             return joined(m.warnings);
         },
         "abc.bin lies outside its package"},
        {"an archive holding manifest.toml twice",
         [&] {
             test_zip::Archive a;
             a.file("manifest.toml", kPlain).file("manifest.toml", manifest(1, "", kMain, kTarget, "other"));
             test_zip::write_bytes("twice.zip", a.build());
         },
         [&] {
             ModPackageManager m(root);
             std::string error;
             return m.install_archive("twice.zip", nullptr, nullptr, &error) ? std::string("installed") : error;
         },
         "archive holds two entries for one file: manifest.toml"},
        {"an archive naming manifest.toml again through x/..",
         [&] {
             test_zip::Archive a;
             a.file("manifest.toml", kPlain).file("x/../manifest.toml", manifest(1, "", kMain, kTarget, "other"));
             test_zip::write_bytes("climb.zip", a.build());
         },
         [&] {
             ModPackageManager m(root);
             std::string error;
             return m.install_archive("climb.zip", nullptr, nullptr, &error) ? std::string("installed") : error;
         },
         "archive holds two entries for one file: manifest.toml"},
    };
    int n = 0;
    for (const auto &c : cases) {
        root = fs::absolute("mods-" + std::to_string(n++));
        c.make();
        const auto r = vtest::run_limited(c.run, uint64_t(1) << 30, 60);
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_NE(r.answer.find(c.expect), std::string::npos) << c.name << ": " << r.answer;
    }
}

TEST(ModHostileInput, TheOldCatalogsLinksAreNeverFollowedSoThePlayersFoldersStay)
{
    const fs::path root = fs::absolute("mods");
    // The player's own folders, which links in the old packages/ tree point at.
    write_file("player/documents/letter.txt", "keep me");
    write_file("player/versions/1.0.0/manifest.toml", kPlain);
    write_file("player/versions/1.0.0/save.dat", "keep me too");
    write_file("player/others/1.0.0/manifest.toml", kPlain);
    // packages/demo is a link to a folder of the player's that holds a version folder (which a move
    // took away), packages/other one whose version is installed already (which was deleted), and
    // packages/third/1.0.0 a link itself.
    fs::create_directories(root / "packages");
    fs::create_symlink(fs::absolute("player/versions"), root / "packages" / "demo");
    write_package(root, "installed", "other", "1.0.0", manifest(1, "", kMain, kTarget, "other"));
    fs::create_symlink(fs::absolute("player/others"), root / "packages" / "other");
    fs::create_directories(root / "packages" / "third");
    fs::create_symlink(fs::absolute("player/versions/1.0.0"), root / "packages" / "third" / "1.0.0");

    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(read_text("player/versions/1.0.0/save.dat"), "keep me too");
    EXPECT_EQ(read_text("player/versions/1.0.0/manifest.toml"), kPlain);
    EXPECT_EQ(read_text("player/others/1.0.0/manifest.toml"), kPlain);
    EXPECT_FALSE(fs::exists(root / "installed" / "demo"));
    EXPECT_TRUE(fs::is_symlink(root / "packages" / "demo"));
    const std::string warnings = joined(m.warnings);
    EXPECT_NE(warnings.find((root / "packages/demo").string() + ": is a link out of the old catalog"),
              std::string::npos) << warnings;
    EXPECT_NE(warnings.find((root / "packages/other").string() + ": is a link out of the old catalog"),
              std::string::npos) << warnings;
    EXPECT_NE(warnings.find((root / "packages/third/1.0.0").string() + ": is a link out of the old catalog"),
              std::string::npos) << warnings;
    EXPECT_FALSE(fs::exists(root / "installed" / "third"));

    // The old tree itself as a link to the player's documents: nothing of them moves.
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directories("player/documents/sub");
    fs::create_symlink(fs::absolute("player/documents"), root / "packages");
    ModPackageManager m2(root);
    ASSERT_TRUE(m2.scan(&error)) << error;
    EXPECT_EQ(read_text("player/documents/letter.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory("player/documents/sub"));
    EXPECT_FALSE(fs::exists(root / "installed"));
}

} // namespace

namespace {

// The disc fingerprint reads the whole image once: later starts take it from the writable-state
// directory's list as long as the image's path, size and modification time are the same.
TEST(ModImageFingerprint, IsReadFromTheImageOnceAndKeptByPathSizeAndTime)
{
    write_file("disc.iso", "abc");
    const fs::path list = fs::absolute("state/disc_fingerprints.txt");
    fs::create_directories("state");
    mod_image_fingerprint_cache_file(list);
    std::string hex, error;
    ASSERT_TRUE(mod_image_sha256("disc.iso", hex, &error)) << error;
    EXPECT_EQ(hex, kAbcSha);
    const std::string text = read_text(list);
    EXPECT_NE(text.find(kAbcSha + " 3 "), std::string::npos) << text;
    EXPECT_NE(text.find(" " + fs::absolute("disc.iso").string() + "\n"), std::string::npos) << text;

    // A later start (the list read anew) takes the kept digest without reading the image: a digest
    // planted in the list for the same path, size and time is what comes back.
    std::string planted = text;
    planted.replace(planted.find(kAbcSha), 64, std::string(64, 'e'));
    write_file(list, planted);
    mod_image_fingerprint_cache_file("");
    mod_image_fingerprint_cache_file(list);
    ASSERT_TRUE(mod_image_sha256("disc.iso", hex, &error)) << error;
    EXPECT_EQ(hex, std::string(64, 'e'));

    // A changed image is read again, and its new digest replaces the old entry.
    write_file("disc.iso", "abcd");
    ASSERT_TRUE(mod_image_sha256("disc.iso", hex, &error)) << error;
    EXPECT_EQ(hex, "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"); // SHA-256("abcd")
    const std::string after = read_text(list);
    EXPECT_EQ(after.find(std::string(64, 'e')), std::string::npos) << after;
}

int64_t nanoseconds(const struct timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

struct stat stat_of(const fs::path &p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// The list's line for a file as it is now: digest, size, modification time, device, inode, change
// time, real path.
std::string list_line(const std::string &hex, const fs::path &p)
{
    const struct stat st = stat_of(p);
    return hex + " " + std::to_string(st.st_size) + " " + std::to_string(nanoseconds(st.st_mtim)) + " " +
           std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(nanoseconds(st.st_ctim)) +
           " " + fs::weakly_canonical(p).string() + "\n";
}

// A copy tool that keeps times (cp -p, rsync -t, an archive tool) leaves a rewritten image with its
// old size and modification time; only the change time, which nothing can set back, and (for a file
// put in the old one's place) the inode tell it from the image that was hashed. Such an image is
// hashed again.
TEST(ModImageFingerprint, AnImageRewrittenWithItsTimeRestoredIsHashedAgain)
{
    const fs::path list = fs::absolute("disc_fingerprints.txt");
    mod_image_fingerprint_cache_file(list);
    const struct {
        const char *file;
        bool new_inode; // written beside and renamed over (rsync), else rewritten in place (cp -p)
    } cases[] = {{"in-place.iso", false}, {"renamed-over.iso", true}};
    for (const auto &c : cases) {
        write_file(c.file, "abc");
        std::string hex, error;
        ASSERT_TRUE(mod_image_sha256(c.file, hex, &error)) << error;
        EXPECT_EQ(hex, kAbcSha) << c.file;
        const struct stat before = stat_of(c.file);
        if (c.new_inode) {
            write_file(std::string(c.file) + ".new", "xyz");
            fs::rename(std::string(c.file) + ".new", c.file);
        } else {
            std::ofstream(c.file, std::ios::binary | std::ios::trunc) << "xyz";
        }
        // The times the tool puts back. File times tick coarsely, so a rewrite this quick may see the
        // change time it had; setting the times again moves it on, as the moment passes.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        for (int tries = 0; tries < 1000; ++tries) {
            ASSERT_EQ(::utimensat(AT_FDCWD, c.file, times, 0), 0);
            if (nanoseconds(stat_of(c.file).st_ctim) != nanoseconds(before.st_ctim)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const struct stat after = stat_of(c.file);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(nanoseconds(after.st_mtim), nanoseconds(before.st_mtim));
        ASSERT_EQ(after.st_ino == before.st_ino, !c.new_inode) << c.file;

        ASSERT_TRUE(mod_image_sha256(c.file, hex, &error)) << error;
        EXPECT_EQ(hex, "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282") << c.file; // SHA-256("xyz")
        // The new entry replaced the old one: one line names the file, and it is the new state's.
        const std::string text = read_text(list);
        const std::string tail = " " + fs::weakly_canonical(c.file).string() + "\n";
        size_t lines = 0;
        for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) ++lines;
        EXPECT_EQ(lines, 1u) << c.file << "\n" << text;
        EXPECT_NE(text.find(list_line(hex, c.file)), std::string::npos) << c.file << "\n" << text;
    }
}

// A list written before entries carried the device, inode and change time loads without error, but
// its entries are not trusted: the image is hashed again and its entry written anew.
TEST(ModImageFingerprint, AnEntryOfTheOlderFormIsNotTrustedAndTheImageIsHashedAgain)
{
    write_file("disc.iso", "abc");
    const struct stat st = stat_of("disc.iso");
    const fs::path list = fs::absolute("disc_fingerprints.txt");
    const std::string planted = std::string(64, 'e');
    write_file(list, planted + " 3 " + std::to_string(nanoseconds(st.st_mtim)) + " " +
                         fs::weakly_canonical("disc.iso").string() + "\n");
    mod_image_fingerprint_cache_file("");
    mod_image_fingerprint_cache_file(list);
    std::string hex, error;
    ASSERT_TRUE(mod_image_sha256("disc.iso", hex, &error)) << error;
    EXPECT_EQ(hex, kAbcSha);
    EXPECT_EQ(read_text(list).find(planted), std::string::npos) << read_text(list);
    EXPECT_NE(read_text(list).find(list_line(kAbcSha, "disc.iso")), std::string::npos) << read_text(list);
}

// Writing the list drops the entries of images that are gone, so it keeps only discs still there.
TEST(ModImageFingerprint, TheListDropsTheEntriesOfImagesThatAreGone)
{
    const fs::path list = fs::absolute("disc_fingerprints.txt");
    mod_image_fingerprint_cache_file(list);
    write_file("kept.iso", "abc");
    write_file("gone.iso", "xyz");
    std::string hex, error;
    ASSERT_TRUE(mod_image_sha256("kept.iso", hex, &error)) << error;
    ASSERT_TRUE(mod_image_sha256("gone.iso", hex, &error)) << error;
    const std::string gone = " " + fs::weakly_canonical("gone.iso").string() + "\n";
    ASSERT_NE(read_text(list).find(gone), std::string::npos) << read_text(list);
    fs::remove("gone.iso");
    write_file("new.iso", "pqr");
    ASSERT_TRUE(mod_image_sha256("new.iso", hex, &error)) << error;
    const std::string text = read_text(list);
    EXPECT_EQ(text.find(gone), std::string::npos) << text;
    EXPECT_NE(text.find(list_line(kAbcSha, "kept.iso")), std::string::npos) << text;
    EXPECT_NE(text.find(list_line("d24bd97b5fb24761112354dec329c70a5c6e2dedcc9a6df160eefd1d671efe56", "new.iso")),
              std::string::npos) // SHA-256("pqr")
        << text;
}

// An image no CD could fill (a DVD image picked by mistake) is refused from its size, as the disc
// reader refuses it, instead of being read whole for a minute or more.
TEST(ModImageFingerprint, AnImageLargerThanACdCanHoldIsRefusedFromItsSizeAtOnce)
{
    for (const char *name : {"dvd.iso", "dvd.bin"}) {
        write_file(name, "");
        fs::resize_file(name, uint64_t(8) << 30); // sparse: nothing of it is stored
    }
    write_file("dvd.cue", "FILE \"dvd.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const struct {
        const char *image, *data;
    } cases[] = {{"dvd.iso", "dvd.iso"}, {"dvd.bin", "dvd.bin"}, {"dvd.cue", "dvd.bin"}};
    for (const auto &c : cases) {
        std::string hex = "x", error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(mod_image_sha256(c.image, hex, &error)) << c.image;
        // A hang guard, not a speed test: the refusal takes no time, while reading the sparse image
        // through takes well over a minute.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 30.0) << c.image;
        EXPECT_EQ(hex, "") << c.image;
        const std::string tail = std::string(c.data) + ": 8589934592 bytes is more than a CD can hold; this is not a "
                                                       "PlayStation disc image";
        EXPECT_EQ(error.rfind("cannot fingerprint image: ", 0), 0u) << error;
        EXPECT_TRUE(error.size() >= tail.size() && error.compare(error.size() - tail.size(), tail.size(), tail) == 0)
            << c.image << ": " << error;
    }
}

// A CHD of a few hundred bytes whose tracks declare more sectors than a CD holds (an inserted pregap
// that no frame stores) is refused as the disc reader refuses it, naming the file, instead of its
// declared sectors being hashed: 46 s for 3.6 million of them, and no end for two billion. Each
// fingerprint runs in a child whose time limit only catches such a hang.
TEST(ModImageFingerprint, ACHDDeclaringMoreThanACdHoldsIsRefusedFromItsTracks)
{
    for (const test_disc::OversizedChd &c : test_disc::kOversizedChds) {
        test_disc::write_file(c.name, test_disc::tiny_chd(1, c.pregap));
        const vtest::ChildResult r = vtest::run_limited([&] {
            std::string hex = "x", error;
            const bool ok = mod_image_sha256(c.name, hex, &error);
            return std::string(ok ? "hashed" : "refused") + " [" + hex + "] " + error;
        });
        ASSERT_TRUE(r.finished) << c.name << ": " << r.describe();
        EXPECT_EQ(r.answer, "refused [] cannot fingerprint image: " +
                                test_disc::oversized_chd_refusal(fs::absolute(c.name), c));
    }
}

// A CHD that is damaged or of another version is refused with the disc reader's reason, naming the
// file, as one too large is.
TEST(ModImageFingerprint, ADamagedCHDIsRefusedWithTheReadersReason)
{
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        std::string hex = "x", error;
        EXPECT_FALSE(mod_image_sha256(c.name, hex, &error)) << c.name;
        EXPECT_EQ(hex, "") << c.name;
        EXPECT_EQ(error, "cannot fingerprint image: " + fs::absolute(c.name).string() + ": " + c.reason);
    }
}

} // namespace
