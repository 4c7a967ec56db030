// Donor media (plain files, N64 ROM images in their three byte orders, PlayStation disc images
// raw or cooked) and media preparers: a prepared resource reaching the plan, and every way a
// preparation or a donor is refused.

#include "plan_fixture.h"

#include "mods/host_launch_timing.h"
#include "mods/mod_media.h"
#include "mods/mod_text.h"
#include "tests/support/test_disc_builder.h"

#include <algorithm>
#include <cstring>

using namespace VandorielV4;
using namespace plan_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Passes the length explicitly, so zero bytes inside an image are hashed like the others. The
// result is lower-case hex, the form in which load_mod_media accepts a digest.
std::string sha(const Bytes &bytes)
{
    return fingerprint_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// A 64-byte ROM in big-endian order, and the same ROM byte-swapped per 16 bits or reversed per 32.
Bytes rom_big()
{
    // The byte order is recognised from these first bytes; with the first one changed, the donor
    // is refused as unrecognized.
    Bytes rom = {0x80, 0x37, 0x12, 0x40};
    // The product wraps at 256: i = 4 gives 28, and i = 63 gives 441 - 256 = 185. As 7 is odd, the
    // 60 values all differ, so a misplaced byte shows in the comparison.
    for (int i = 4; i < 64; ++i) rom.push_back(uint8_t(i * 7));
    return rom;
}

// Reverses each group of `unit` bytes. The start 80 37 12 40 becomes 37 80 40 12 with unit 2 and
// 40 12 37 80 with unit 4. The size must be a multiple of unit, or the last group would run past
// the end. Applying it twice restores the input.
Bytes reorder(const Bytes &rom, int unit)
{
    Bytes out = rom;
    for (size_t i = 0; i < out.size(); i += size_t(unit)) std::reverse(out.begin() + long(i), out.begin() + long(i) + unit);
    return out;
}

// A cooked ISO9660 image of n sectors (sector k filled with k + 1) whose primary volume
// descriptor at sector 16 states a volume of `volume` blocks of 2048 bytes.
Bytes cooked_volume(uint32_t n, uint32_t volume)
{
    Bytes image = test_disc::numbered_cooked(n);
    // Sector 16 starts at byte 32768, so n has to be at least 17 for the descriptor to lie inside
    // the image.
    uint8_t *pvd = image.data() + 16 * 2048;
    // Clears the sector's fill value so that the fields not set below read as zero.
    std::memset(pvd, 0, 2048);
    // Type 1 marks a primary volume descriptor. The identifier "CD001" follows in bytes 1 to 5,
    // copied without its terminator, and byte 6 is the descriptor version.
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // ISO9660 stores the volume size twice, little-endian in bytes 80 to 83 and big-endian in 84
    // to 87. For a volume of 20 blocks, bytes 80 and 87 hold 0x14 and the six between them are
    // zero.
    for (int i = 0; i < 4; ++i) {
        pvd[80 + i] = uint8_t(volume >> (8 * i));
        pvd[87 - i] = uint8_t(volume >> (8 * i));
    }
    // The logical block size 2048 is 0x0800, also stored in both orders: 00 08 and then 08 00.
    const uint8_t block[4] = {0x00, 0x08, 0x08, 0x00};
    std::memcpy(pvd + 128, block, 4);
    return image;
}

// One load's outcome, copied out so that the media pointer can go. bytes is empty when the load
// failed.
struct Loaded {
    bool ok;
    std::string error;
    Bytes bytes;
};

// Starts with values that a correct call has to replace: a failure must reset the media pointer to
// null, and a success must clear the error text. In this it differs from read_manifest, which
// leaves the error string alone on success.
Loaded load(const fs::path &path, const std::string &format, uint64_t size, const std::string &digest)
{
    std::shared_ptr<const std::vector<uint8_t>> media = std::make_shared<const std::vector<uint8_t>>(Bytes{1});
    std::string error = "stale";
    const bool ok = load_mod_media(path, format, size, digest, media, &error);
    EXPECT_EQ(ok, media != nullptr);
    return {ok, error, media ? *media : Bytes{}};
}

TEST(ModMedia, DonorsAreCheckedAndReadInTheirCanonicalForm)
{
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes rom = rom_big();
    test_disc::write_file("abc.bin", abc);
    test_disc::write_file("rom.z64", rom);
    test_disc::write_file("rom.v64", reorder(rom, 2));
    test_disc::write_file("rom.n64", reorder(rom, 4));
    // Just under the 64 bytes of the smallest ROM used here. Its table row gives a digest that
    // doesn't belong to it, so the size message also shows that the size is checked before the
    // digest.
    test_disc::write_file("rom60.z64", Bytes(rom.begin(), rom.begin() + 60));
    Bytes odd = rom;
    // The row for this file uses the digest of the altered bytes, so the unknown byte order is the
    // only fault left.
    odd[0] = 0x12;
    test_disc::write_file("odd.z64", odd);
    const Bytes volume = cooked_volume(20, 20);
    test_disc::write_file("disc.iso", volume);
    // Each 2048-byte sector is wrapped into a raw one of 2352 bytes. Loading has to undo that, so
    // the same size and digest serve both files.
    test_disc::write_file("disc.bin", test_disc::wrap_mode2_form1(volume));
    // The descriptor states 18 blocks while the track has 20 sectors, which separates the volume's
    // size from the track's.
    test_disc::write_file("small-volume.iso", cooked_volume(20, 18));
    Bytes flat = volume;
    // Spoils only the first letter of "CD001"; the size fields stay right.
    flat[16 * 2048 + 1] = 'X';
    test_disc::write_file("not-iso.iso", flat);
    // A data track of 20 sectors followed by an audio track: only the data track counts.
    Bytes two = test_disc::wrap_mode2_form1(volume);
    // Appends five raw sectors of zeros as the audio track, making 25 in all.
    two.resize(two.size() + 5 * 2352);
    test_disc::write_file("two.bin", two);
    // Index times are minutes, seconds and frames, and one frame is one sector, so 00:00:20 starts
    // the audio at sector 20, right after the data.
    test_disc::write_text("two.cue", "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n");

    test_disc::write_text("gone.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

    // For a disc the declared size counts cooked bytes, 20 * 2048 = 40960, whatever the size of
    // the file on disk. 536870913 is one byte above 512 MiB. Several refused rows carry a digest
    // that doesn't match their file, which shows that their fault is found before the digest is
    // compared.
    const struct {
        const char *name;
        std::string path, format;
        uint64_t size;
        std::string digest;
        std::string error; // empty: accepted
        Bytes canonical = {};
    } cases[] = {
        {"a plain file", "abc.bin", "file", 3, kAbcSha, "", abc},
        {"a declared size of 0", "abc.bin", "file", 0, kAbcSha, "invalid donor size or SHA-256"},
        {"a declared size above 512 MiB", "abc.bin", "file", 536870913, kAbcSha, "invalid donor size or SHA-256"},
        {"an upper-case digest", "abc.bin", "file", 3, "BA7816BF" + kAbcSha.substr(8), "invalid donor size or SHA-256"},
        {"another size on disk", "abc.bin", "file", 4, kAbcSha, "donor file size does not match"},
        {"another digest", "abc.bin", "file", 3, kZeroSha, "donor SHA-256 does not match"},
        {"a big-endian ROM", "rom.z64", "n64-rom", 64, sha(rom), "", rom},
        {"a byte-swapped ROM", "rom.v64", "n64-rom", 64, sha(rom), "", rom},
        {"a word-reversed ROM", "rom.n64", "n64-rom", 64, sha(rom), "", rom},
        {"a 60-byte ROM", "rom60.z64", "n64-rom", 60, kAbcSha, "invalid N64 ROM size"},
        {"a ROM of no known order", "odd.z64", "n64-rom", 64, sha(odd), "unrecognized N64 ROM byte order"},
        {"a cooked disc", "disc.iso", "psx-disc", 20 * 2048, sha(volume), "", volume},
        {"the same disc in raw sectors", "disc.bin", "psx-disc", 20 * 2048, sha(volume), "", volume},
        {"a disc whose data track ends before its audio track", "two.cue", "psx-disc", 20 * 2048, sha(volume), "",
         volume},
        {"a disc of another size", "disc.iso", "psx-disc", 19 * 2048, sha(volume), "donor data-track size does not match"},
        {"a volume smaller than its track", "small-volume.iso", "psx-disc", 20 * 2048, kAbcSha,
         "donor data-track size does not match"},
        {"no ISO9660 volume", "not-iso.iso", "psx-disc", 20 * 2048, kAbcSha,
         "donor disc is not a 2048-byte ISO9660 volume"},
        {"a disc whose track file is not there", "gone.cue", "psx-disc", 20 * 2048, kAbcSha,
         "cannot open donor disc: gone.cue: FILE \"gone.bin\" not found (looked for gone.bin)"},
        {"a disc too short to hold a volume", "abc.bin", "psx-disc", 20 * 2048, kAbcSha,
         "cannot read donor volume sector"},
        {"a format named in capitals", "disc.iso", "PSX-DISC", 20 * 2048, sha(volume), "unsupported donor media format"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded got = load(c.path, c.format, c.size, c.digest);
        EXPECT_EQ(got.ok, c.error.empty());
        // Compared for accepted rows too, where the "stale" text set by load() must have been
        // cleared.
        EXPECT_EQ(got.error, c.error);
        if (got.ok) {
            EXPECT_EQ(got.bytes, c.canonical);
        }
    }

    // A damaged disc, or one of another version, is refused with the disc reader's reason.
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        SCOPED_TRACE(c.name);
        // Size and digest play no part here, because the disc can't be opened in the first place.
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        const Loaded got = load(c.name, "psx-disc", 20 * 2048, kAbcSha);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.error, std::string("cannot open donor disc: ") + c.name + ": " + c.reason);
    }

    const Loaded missing = load("absent.bin", "file", 3, kAbcSha);
    EXPECT_FALSE(missing.ok);
    // Only the path is looked for, because the rest of the message depends on the platform.
    EXPECT_NE(missing.error.find("absent.bin"), std::string::npos) << missing.error; // the file system's words
}

// "main" is on by default and "other" is off, so only the first should be prepared. "donor" is an
// input that the user picks, while "out" is what the preparer must deliver, declared with the size
// and digest of "abc".
const std::string kConverter = "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                               "[[feature]]\nid = \"other\"\nname = \"Other\"\n" +
                               resource("main", "donor", "input_only = true\nrequired = true\n") +
                               resource("main", "out", "required = true\nsize = 3\nsha256 = \"" + kAbcSha + "\"\n") +
                               resource("other", "donor2", "input_only = true\n");

// What the preparers of these tests were asked, and what they make: "abc" as out.bin (or "abd"
// for the "wrong" kind) in the output folder.
struct Call {
    std::string feature;
    std::map<std::string, fs::path> inputs;
    fs::path base_dir, disc_path;
    // Tells which of the two functions registered for an id ran. It is fixed when the preparer is
    // built and doesn't come from the context.
    bool strict;
};
// Global because the registered preparers outlive any single test; SetUp empties it.
std::vector<Call> g_calls;

// Makes a preparer that misbehaves in the way `kind` names; "good" behaves. kind and strict are
// captured by value, since the function is called long after this one has returned.
ModMediaPrepare preparer(const std::string &kind, bool strict = false)
{
    return [kind, strict](const ModPrepareContext &ctx, std::map<std::string, fs::path> &outputs, std::string &error) {
        // Recorded before anything can fail, so a call that ends in an error is counted as well.
        g_calls.push_back({ctx.feature, ctx.inputs, ctx.base_dir, ctx.disc_path, strict});
        if (kind == "fail") {
            error = "the donor is damaged";
            return false;
        }
        // "outside" puts the file in the working directory, beyond the output folder that the
        // preparer was given.
        const fs::path out = kind == "outside" ? fs::absolute("elsewhere.bin") : ctx.output_dir / "out.bin";
        // "abd" is as long as "abc", so the size check passes and only the digest can tell them
        // apart.
        write_file(out, kind == "wrong" ? "abd" : "abc");
        // With "omit" the file is written but not reported, so its mere presence in the folder
        // must not count.
        if (kind != "omit") outputs["out"] = out;
        // "donor" is declared input_only and so isn't something a preparer may deliver.
        if (kind == "extra") outputs["donor"] = out;
        return true;
    };
}

class ModPrepareTest : public PlanTest {
protected:
    const fs::path imports = fs::absolute("imports");
    const fs::path donor = fs::absolute("donor.img");

    void SetUp() override
    {
        g_calls.clear();
        // Each kind gets an ordinary and a strict function under one id. "test.absent" is left out
        // on purpose, as other tests need an id that nobody registered.
        for (const char *kind : {"good", "fail", "outside", "omit", "extra", "wrong"})
            mod_register_media_preparer(std::string("test.") + kind, preparer(kind), preparer(kind, true));
        fs::create_directories(imports);
        write_file(donor, "donor");
    }
    // Writes the package and scans, so that the manager knows it before a donor is selected.
    // Format version 9 is the first that allows `prepare`.
    void package(const std::string &provider, const std::string &target = kTarget)
    {
        write_package(root, "installed", "conv", "1.0.0",
                      manifest(9, "prepare = \"" + provider + "\"", kConverter, target, "conv"));
        scan();
    }
    // An ASSERT in a helper leaves only the helper: a failed selection is reported, but the
    // calling test goes on.
    void select_donor() { ASSERT_TRUE(m.set_feature_resource_path("conv", "main", "donor", donor)); }
};

TEST_F(ModPrepareTest, APreparedResourceReachesThePlan)
{
    package("test.good");
    select_donor();
    uint64_t before = 0;
    // With no buffer and a capacity of 0 this only fetches the running total, so timings recorded
    // by earlier tests don't disturb the comparison below.
    host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
    std::string error;
    ASSERT_TRUE(m.prepare_resources(kTitle, "game.cue", imports, &error)) << error;

    ASSERT_EQ(g_calls.size(), 1u); // the disabled feature's preparer is never called
    EXPECT_EQ(g_calls[0].feature, "main");
    // The inputs are keyed by resource id and hold the user's own path. "out" isn't among them,
    // being a result.
    EXPECT_EQ(g_calls[0].inputs, (std::map<std::string, fs::path>{{"donor", donor}}));
    EXPECT_EQ(g_calls[0].base_dir, root.parent_path());
    EXPECT_EQ(g_calls[0].disc_path, "game.cue");
    EXPECT_FALSE(g_calls[0].strict);
    // A successful preparation stores the output's path as the selection for "out", and that is
    // how the later resolve() finds the file.
    EXPECT_EQ(m.selections.at("conv").features.at("main").resources.at("out"), (imports / "out.bin").string());

    LaunchTimingRecord record;
    uint64_t after = 0;
    // With room for one record the call returns the one just made. Together with the total rising
    // by exactly one, this shows that a single preparation was timed.
    ASSERT_EQ(host_launch_timing_snapshot(&record, 1, &after, nullptr), 1u);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(std::string(host_launch_timing_stage_name(record.stage)), "media_provider");
    EXPECT_EQ(std::string(record.package) + "/" + record.feature, "conv/main");
    EXPECT_EQ(record.ok, 1u);

    const ModResolution plan = resolve();
    ASSERT_TRUE(plan.ok) << plan.errors.at(0);
    // Only "out" reaches the plan; the input_only donor serves the preparer alone.
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].id, "out");
    ASSERT_TRUE(plan.resources[0].media);
    EXPECT_EQ(*plan.resources[0].media, Bytes({'a', 'b', 'c'}));
    const ModResolution copy = plan; // the media bytes are shared, not copied
    EXPECT_EQ(copy.resources[0].media.get(), plan.resources[0].media.get());

    // Left out when the prepared resources are skipped.
    EXPECT_TRUE(m.resolve(kTitle, "", kZeroSha, true).resources.empty());

    // The last argument picks the strict function. The preparer runs again although "out" already
    // has a selection from the first run.
    ASSERT_TRUE(m.prepare_resources(kTitle, "game.cue", imports, &error, true)) << error;
    EXPECT_TRUE(g_calls.back().strict);
}

TEST_F(ModPrepareTest, ADonorWithTheWrongDigestIsRefused)
{
    package("test.wrong");
    select_donor();
    std::string error;
    // Preparation succeeds because it doesn't compare the digest of what it was given. The check
    // comes in resolve(), which reads the file, and the message then names package, feature and
    // resource.
    ASSERT_TRUE(m.prepare_resources(kTitle, "game.cue", imports, &error)) << error;
    const ModResolution plan = resolve();
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors, std::vector<std::string>({"conv/main: out: donor SHA-256 does not match"}));
    EXPECT_TRUE(plan.resources.empty());
}

TEST_F(ModPrepareTest, AFailedPreparationChangesNoSelection)
{
    // The donor flag says whether a donor is selected first; only the second row leaves it out, to
    // reach the message asking for one.
    const struct {
        const char *name;
        std::string provider;
        bool donor;
        std::string error;
    } cases[] = {
        {"no such preparer", "test.absent", true, "Demo: media preparer is not installed"},
        {"the required input unselected", "test.good", false, "Demo: select donor label"},
        {"the preparer fails", "test.fail", true, "Demo: the donor is damaged"},
        {"an output of an input resource", "test.extra", true, "preparer returned an undeclared or unverified output"},
        {"a required output missing", "test.omit", true, "Demo: preparer omitted out label"},
        {"an output outside the output folder", "test.outside", true,
         "Demo: preparer output lies outside its output folder: out"},
    };
    int serial = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root and a new manager, so that no package or selection carries
        // over. The root has to be set first, because package() writes below it.
        root = fs::absolute("mods-fail-" + std::to_string(serial++));
        m = ModPackageManager(root);
        package(c.provider);
        if (c.donor) select_donor();
        // Copies the stored selections. Without a selected donor the package may have no entry at
        // all, which counts as an empty map.
        auto resources = [&] {
            const auto p = m.selections.find("conv");
            return p == m.selections.end() ? std::map<std::string, std::string>{}
                                           : p->second.features.at("main").resources;
        };
        const auto before = resources();
        std::string error;
        EXPECT_FALSE(m.prepare_resources(kTitle, "game.cue", imports, &error));
        EXPECT_EQ(error, c.error);
        // In the "extra" case a valid "out" is delivered together with the refused output. It must
        // not be stored either: the outputs are taken together or not at all.
        EXPECT_EQ(resources(), before);
    }
}

// The preparer named here isn't registered, so trying to prepare the package would fail. Success
// therefore shows that it was passed over for its target before the preparer was looked up.
TEST_F(ModPrepareTest, APackageForAnotherTitleIsNotPrepared)
{
    package("test.absent", "[[target]]\ngame_id = \"SLUS-99999\"\n");
    std::string error;
    EXPECT_TRUE(m.prepare_resources(kTitle, "game.cue", imports, &error)) << error;
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
