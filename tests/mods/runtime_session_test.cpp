// The mod runtime's session as start-up drives it, from a mods root written by the test:
// initialisation with its texture-pack folders, the commit of the player's selections for a disc
// (fingerprint, resolution, whole-or-nothing installation, peer checks), and the session and
// portable plan fingerprints.

#include "plan_fixture.h"
#include "runtime_fixture.h"

#include "core/digest.h"
#include "tests/support/test_disc_builder.h"

#include <algorithm>
#include <functional>

namespace {

using namespace plan_test;
using runtime_test::Bytes;
using VandorielV4::ModPackageManager;
using VandorielV4::mod_runtime_state;
using VandorielV4::RuntimeMods;
using VandorielV4::LaunchTimingRecord;

void no_op() {}

const std::string kAnyDisc = "[[target]]\ngame_id = \"SLUS-00001\"\n";

class Session : public ::testing::Test {
protected:
    fs::path root = fs::absolute("mods");

    void SetUp() override
    {
        VandorielV4::mod_register_activation_plugin("test.plugin", no_op);
        test_disc::write_file("disc.bin", Bytes(4 * 2352, 0x11));
        test_disc::write_text("game.exe", "exe");
    }
    void add(const std::string &id, const std::string &tables, const std::string &target = kAnyDisc)
    {
        write_package(root, "installed", id, "1.0.0", manifest(9, "", tables, target, id, "1.0.0"));
    }
    // Writes state.toml with the given selections made on a manager of this root.
    void select(const std::function<void(ModPackageManager &)> &choose)
    {
        ModPackageManager m{root};
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        choose(m);
        ASSERT_TRUE(m.save_state(&error)) << error;
    }
    void enable(const std::vector<std::string> &ids)
    {
        select([&](ModPackageManager &m) {
            for (const std::string &id : ids) m.selections[id].enabled = true;
        });
    }
    std::string init(const std::string &title = kTitle, const fs::path &exe = "game.exe")
    {
        std::string error;
        return VandorielV4::mod_runtime_initialize(root, title, 0x80010000, exe, &error) ? "ok" : error;
    }
    std::string commit(const fs::path &disc = "disc.bin", bool persist = true)
    {
        std::string error;
        return VandorielV4::mod_runtime_commit(disc, &error, persist) ? "ok" : error;
    }
    // Names of the launch-timing stages recorded since `since`, oldest first.
    static std::vector<std::string> stages(uint64_t since)
    {
        std::vector<LaunchTimingRecord> r(256);
        uint64_t total = 0;
        r.resize(host_launch_timing_snapshot(r.data(), 256, &total, nullptr));
        std::vector<std::string> names;
        for (const LaunchTimingRecord &x : r)
            if (x.seq > since) names.push_back(std::string(host_launch_timing_stage_name(x.stage)) + (x.ok ? "" : "!"));
        return names;
    }
    static uint64_t timing_total()
    {
        uint64_t total = 0;
        host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
        return total;
    }
};

TEST_F(Session, ACommitWithoutInitialisationSucceedsAndResolvesNothing)
{
    const uint64_t before = timing_total();
    EXPECT_EQ(commit(), "ok");
    EXPECT_EQ(stages(before), std::vector<std::string>{"commit"});
    EXPECT_FALSE(mod_runtime_state().plan.ok);
}

TEST_F(Session, InitialisationToleratesAMissingExecutableButNotAnUnreadableState)
{
    add("a", feature("main"));
    EXPECT_EQ(init(kTitle, "missing.exe"), "ok");
    EXPECT_EQ(mod_runtime_state().exe_sha256, "");
    EXPECT_EQ(VandorielV4::mod_runtime_last_error(), "");
    EXPECT_EQ(init(), "ok");
    uint8_t d[32];
    psx_sha256_compute("exe", 3, d);
    EXPECT_EQ(mod_runtime_state().exe_sha256, VandorielV4::mod_hex_digest(d));

    write_file(root / "state.toml", "this is = = not toml");
    EXPECT_NE(init(), "ok");
    EXPECT_FALSE(mod_runtime_state().initialized);
    EXPECT_EQ(commit(), "ok") << "a session without mods";
}

TEST_F(Session, AnHdTexturePackageGetsAPackFolderNamedAfterTheTitle)
{
    const std::string hd = feature("main") + plugin("main", "psx.hd-textures") +
                           resource("main", "pack", "format = \"folder\"\n");
    VandorielV4::mod_register_activation_plugin("psx.hd-textures", no_op);
    const struct {
        std::string title, key;
    } cases[] = {{"SLUS-00001", "SLUS-00001"}, {"A.b c/d_e", "A_b_c_d_e"}, {"", "game"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(root);
        add("hd", hd, "[[target]]\ngame_id = \"*\"\n");
        enable({"hd"});
        ASSERT_EQ(init(c.title), "ok");
        const fs::path folder = root / "texture-packs" / c.key;
        EXPECT_TRUE(fs::is_directory(folder / "replacements"));
        EXPECT_TRUE(fs::is_directory(folder / "dumps"));
        EXPECT_EQ(mod_runtime_state().manager.feature_resource_path("hd", "main", "pack"), folder);
    }
    // A pack the player chose is left alone.
    fs::remove_all(root);
    add("hd", hd, "[[target]]\ngame_id = \"*\"\n");
    select([](ModPackageManager &m) {
        m.selections["hd"].enabled = true;
        m.selections["hd"].features["main"].resources["pack"] = "/chosen/pack";
    });
    ASSERT_EQ(init(), "ok");
    EXPECT_FALSE(fs::exists(root / "texture-packs"));
}

TEST_F(Session, ACommitInstallsThePlanAndHashesTheDiscOnce)
{
    add("a", feature("main") + disc_patch("main", "disc_user", 4096, "11", "22") + plugin("main", "test.plugin"));
    enable({"a"});
    ASSERT_EQ(init(), "ok");
    const uint64_t before = timing_total();
    ASSERT_EQ(commit(), "ok");
    EXPECT_EQ(stages(before), (std::vector<std::string>{"disc_hash", "prepare_resources", "resolve", "overlay_verify",
                                                        "derived_disc", "save_state", "build_disc_index", "commit"}));
    const RuntimeMods &s = mod_runtime_state();
    ASSERT_TRUE(s.plan.ok);
    EXPECT_EQ(VandorielV4::mod_runtime_fingerprint().size(), 64u);
    EXPECT_EQ(s.user_writes_by_lba, (RuntimeMods::SectorIndex{{2, {0}}}));
    uint8_t d[32];
    const Bytes disc = test_disc::read_file("disc.bin");
    psx_sha256_compute(disc.data(), disc.size(), d);
    EXPECT_EQ(s.disc_sha256, VandorielV4::mod_hex_digest(d));
    EXPECT_TRUE(fs::exists(root / "state.toml"));

    const uint64_t second = timing_total();
    ASSERT_EQ(commit(), "ok");
    const std::vector<std::string> again = stages(second);
    EXPECT_EQ(std::count(again.begin(), again.end(), "disc_hash"), 0) << "the same disc is not read again";
}

// Launches share the executable's folder: with nothing selected, a commit writes nothing there.
TEST_F(Session, ACommitWithNothingSelectedWritesNoState)
{
    ASSERT_EQ(init(), "ok");
    const uint64_t before = timing_total();
    ASSERT_EQ(commit(), "ok");
    EXPECT_FALSE(fs::exists(root));
    const std::vector<std::string> seen = stages(before);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "save_state"), 0);
}

TEST_F(Session, AFailedResolutionGivesEveryErrorOnItsOwnLine)
{
    for (const char *id : {"a", "b", "c"}) add(id, feature("main"));
    select([](ModPackageManager &m) {
        for (const char *id : {"a", "b", "c"}) m.selections[id].version = "9.9.9";
    });
    ASSERT_EQ(init(), "ok");
    EXPECT_EQ(commit(), "selected package/version is not installed: a\nselected package/version is not installed: b\n"
                        "selected package/version is not installed: c");
    EXPECT_FALSE(mod_runtime_state().plan.ok);
}

// An unreadable disc has no fingerprint, so a package made for a particular disc image does not
// target it; the commit's refusal says, after that, why the disc has none, in the disc reader's
// words for a damaged CHD or one of another version, also when a second commit of the same disc
// takes what the first one found. A disc with a fingerprint leaves that line out.
TEST_F(Session, AnUnreadableDiscMatchesNoDiscBoundPackage)
{
    add("a", feature("main"), kTarget);
    enable({"a"});
    ASSERT_EQ(init(), "ok");
    const std::string error = commit("missing.bin");
    EXPECT_NE(error, "ok");
    EXPECT_EQ(mod_runtime_state().disc_sha256, "");

    const std::string unmatched = "package does not target this game/image: a";
    EXPECT_EQ(error, unmatched + "\ncannot fingerprint image: " + fs::absolute("missing.bin").string());
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        SCOPED_TRACE(c.name);
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        const std::string why = unmatched + "\ncannot fingerprint image: " + fs::absolute(c.name).string() + ": " + c.reason;
        EXPECT_EQ(commit(c.name), why);
        EXPECT_EQ(commit(c.name), why) << "the same disc again";
    }
    EXPECT_EQ(commit(), unmatched);
    EXPECT_EQ(mod_runtime_state().disc_sha256.size(), 64u);
}

// A package's overlay names the stock bytes it replaces. A stock CHD that has become damaged, or
// one of another version, since the session's first commit fingerprinted it is refused at the next
// commit with the disc reader's reason, naming the file, before any of the range is read.
TEST_F(Session, AStockCHDDamagedSinceTheFirstCommitIsRefusedWithTheReadersReason)
{
    // The one frame the tiny image declares is not stored: it is one raw sector of zeros.
    const Bytes zeros(2352, 0);
    uint8_t disc[32], stock[32];
    psx_sha256_compute(zeros.data(), zeros.size(), disc);
    psx_sha256_compute(zeros.data(), 3, stock);
    write_file(root / "installed/a/1.0.0/o.bin", "abc");
    add("a",
        feature("main") + overlay("main", "o.bin", kAbcSha, 0, "disc_raw",
                                  "expected_sha256 = \"" + VandorielV4::mod_hex_digest(stock) + "\"\n"),
        "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + VandorielV4::mod_hex_digest(disc) + "\"\n");
    enable({"a"});
    ASSERT_EQ(init(), "ok");
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        test_disc::write_file("stock.chd", test_disc::tiny_chd(1, 0));
        ASSERT_EQ(commit("stock.chd"), "ok") << c.name;
        ASSERT_EQ(mod_runtime_state().plan.overlays.size(), 1u);
        test_disc::write_file("stock.chd", test_disc::damaged_chd(c));
        EXPECT_EQ(commit("stock.chd"), std::string("cannot open stock CHD range: stock.chd: ") + c.reason);
    }
}

TEST_F(Session, AFailedInstallationKeepsThePreviousPlan)
{
    add("a", feature("main") + disc_patch("main", "disc_user", 4096, "11", "22"));
    enable({"a"});
    ASSERT_EQ(init(), "ok");
    ASSERT_EQ(commit(), "ok");
    const RuntimeMods &s = mod_runtime_state();
    const std::string fingerprint = s.plan.fingerprint;

    // A plan whose derived disc cannot be had.
    VandorielV4::ModResolution next;
    next.ok = true;
    next.fingerprint = std::string(64, '1');
    next.writes = {runtime_test::write(VandorielV4::ModPatchTarget::disc_user, 9 * 2048, {1}, {2})};
    next.derived_discs = {{"vcdiff", "missing.vcdiff", kAbcSha, 10, kAbcSha, "d"}};
    std::string error;
    EXPECT_FALSE(VandorielV4::install_plan(next, true, false, &error));
    EXPECT_EQ(error, "d: derived-disc patch checksum failed");
    EXPECT_EQ(VandorielV4::mod_runtime_last_error(), error);
    EXPECT_EQ(s.plan.fingerprint, fingerprint);
    EXPECT_EQ(s.user_writes_by_lba, (RuntimeMods::SectorIndex{{2, {0}}}));
    EXPECT_EQ(VandorielV4::mod_runtime_effective_disc_path(), fs::path());
}

TEST_F(Session, ANetplayCommitRefusesResourcesNotIdentifiedByContent)
{
    write_file(fs::absolute("art.txt"), "art");
    add("a", feature("main") + resource("main", "art"));
    select([](ModPackageManager &m) {
        m.selections["a"].enabled = true;
        m.selections["a"].features["main"].resources["art"] = fs::absolute("art.txt").string();
    });
    ASSERT_EQ(init(), "ok");
    EXPECT_EQ(commit("disc.bin", false), "a/main: netplay requires a verified size and SHA-256 for resource art");
    EXPECT_EQ(commit("disc.bin", true), "ok") << "an ordinary launch does not check";
    EXPECT_EQ(VandorielV4::mod_runtime_plan_fingerprint_portable(), "");
}

TEST_F(Session, TheSessionFingerprintIsComparedWithThisMachinesPortableOne)
{
    add("a", feature("main") + disc_patch("main", "disc_user", 4096, "11", "22"));
    enable({"a"});
    ASSERT_EQ(init(), "ok");
    std::string reason = "untouched";
    EXPECT_TRUE(VandorielV4::mod_runtime_verify_session_plan_fp(&reason)) << "no session fingerprint";
    const std::string here = VandorielV4::mod_runtime_plan_fingerprint_portable();
    ASSERT_EQ(here.size(), 64u);
    // The portable fingerprint leaves the disc out: the plan resolved for this disc differs.
    ASSERT_EQ(commit(), "ok");
    EXPECT_NE(VandorielV4::mod_runtime_fingerprint(), here);

    VandorielV4::mod_runtime_set_session_plan_fp(here);
    EXPECT_TRUE(VandorielV4::mod_runtime_verify_session_plan_fp(&reason));
    const std::string host = std::string(64, 'e');
    VandorielV4::mod_runtime_set_session_plan_fp(host);
    EXPECT_FALSE(VandorielV4::mod_runtime_verify_session_plan_fp(&reason));
    EXPECT_EQ(reason, "this machine resolves the session's mods differently from the host (host eeeeeeeeeeeeeeee, here " +
                          here.substr(0, 16) + ")");
    EXPECT_EQ(commit("disc.bin", false), reason) << "a netplay commit checks the host's fingerprint";
}

} // namespace
