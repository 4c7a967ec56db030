// The netplay commits: feature lists of a host offer, the features that may run for the local view
// only, clearing the session, the package-negotiating commit (what it selects, what it refuses, and
// that a refusal leaves the player's selections as they were), the own-view commit, and the title
// profile's commit with its settings package and identity.

#include "mods/mod_runtime_netplay.h"
#include "mods/mod_runtime_state.h"

#include "plan_fixture.h"

#include "core/digest.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace plan_test;
using namespace VandorielV4;

// A target that names the game but no disc hash, so packages using it resolve even when the commit
// has no disc fingerprint.
const std::string kAnyDisc = "[[target]]\ngame_id = \"SLUS-00001\"\n";

// The tests look at which plug-ins a plan contains, not at what they do, so an empty callback is
// enough to register them.
void noop() {}

TEST(NetplayFeatureLists, TokensWantsAndOptions)
{
    std::string key, value;
    // The split is at the first "=", so "a=b=c" gives "a" and "b=c". The output strings are reused
    // from row to row, so the row "a", which follows "a=x~1", also shows that an old value is
    // cleared.
    struct Split {
        const char *token, *key, *value;
    } splits[] = {{"a=x~1", "a", "x~1"}, {"a", "a", ""}, {"a=", "a", ""}, {"=x", "", "x"}, {"a=b=c", "a", "b=c"}};
    for (const Split &c : splits) {
        feat_token_split(c.token, key, value);
        EXPECT_EQ(key, c.key) << c.token;
        EXPECT_EQ(value, c.value) << c.token;
    }
    // An empty list wants every feature. Otherwise a token's key must equal the name in full: "ab"
    // does not want "a", while "a=x~1" does, whatever its options.
    struct Wants {
        const char *list, *feature;
        bool wanted;
    } wants[] = {{"", "any", true},           {"a,b=x~1", "b", true}, {"a,b=x~1", "c", false},
                 {"ab", "a", false},          {"a=x~1", "a", true},   {"b,a", "a", true}};
    for (const Wants &c : wants) EXPECT_EQ(feat_csv_wants(c.list, c.feature), c.wanted) << c.list << " " << c.feature;
}

// Registered plug-ins, the lobby record and the session fingerprint live outside the fixture and
// outlast a test, so SetUp puts each of them into a known state first.
class NetplayCommit : public PlanTest {
protected:
    void SetUp() override
    {
        mod_clear_plugins_for_tests();
        ASSERT_TRUE(mod_register_activation_plugin("p.view", noop));
        ASSERT_TRUE(mod_register_activation_plugin("p.sim", noop));
        ASSERT_TRUE(mod_register_activation_plugin("p.ren", noop));
        mod_runtime_set_lobby_record(nullptr);
        mod_runtime_set_session_plan_fp({});
    }
    // The runtime keeps the record's address and not a copy, as the title profile test shows by
    // editing its record after handing it over. The records are locals of the tests, so the
    // address is withdrawn before another test runs.
    void TearDown() override { mod_runtime_set_lobby_record(nullptr); }
    // Package "gfx": features "hud" (an integer option "size" 2, a local-view plug-in) and "fix"
    // (off by default, an executable write); package "old" without features.
    void install_packages()
    {
        add("gfx", feature("hud") + integer_option("hud", "size", 2) +
                       plugin("hud", "p.view", "netplay = \"local_view\"\n") + feature("fix", false) +
                       patch("fix", "0x80010000", "00", "01"),
            "1.0.0", "", kAnyDisc);
        add("old", "", "1.0.0", "", kAnyDisc);
        std::string error;
        // A failed assertion here leaves only this helper and the calling test goes on, so later
        // failures in that test may merely follow from this one.
        ASSERT_TRUE(mod_runtime_initialize(root, kTitle, 0x80010000, "", &error)) << error;
    }
    // Each entry is a package id, a version and a feature list such as "fix,hud=size~5": features
    // are separated by commas, and an option follows "=" as id~value. The default fingerprint "f"
    // only keeps the record from being refused for having none. The entries must fit the record's
    // package array.
    static ModLobbyRecord offer(const std::vector<std::array<const char *, 3>> &entries, const char *fp = "f")
    {
        ModLobbyRecord r{};
        r.valid = 1;
        std::snprintf(r.fingerprint, sizeof r.fingerprint, "%s", fp);
        r.package_count = int32_t(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            std::snprintf(r.packages[i].id, sizeof r.packages[i].id, "%s", entries[i][0]);
            std::snprintf(r.packages[i].version, sizeof r.packages[i].version, "%s", entries[i][1]);
            std::snprintf(r.packages[i].features, sizeof r.packages[i].features, "%s", entries[i][2]);
        }
        return r;
    }
    // The live runtime state by reference, so a test can set its flags as well as read them.
    static RuntimeMods &s() { return mod_runtime_state(); }
};

TEST_F(NetplayCommit, ViewFeaturesAreThoseWhosePluginsAllCarryAFlagAndThatChangeNothingShared)
{
    ModResolution plan;
    const auto plugin_of = [](const char *id, const char *pkg, const char *feat, bool view, bool input, bool out) {
        ModResolution::Plugin p;
        p.id = id;
        p.package = pkg;
        p.feature = feat;
        p.local_view = view;
        p.input = input;
        p.host_output = out;
        return p;
    };
    // p/mixed is left out because its second plug-in carries no flag: one such plug-in
    // disqualifies the whole feature. Any one of the three flags is enough for a plug-in, as view,
    // input and host output each qualify here.
    plan.plugins = {plugin_of("a", "p", "view", true, false, false), plugin_of("b", "p", "input", false, true, false),
                    plugin_of("c", "p", "mixed", true, false, false), plugin_of("d", "p", "mixed", false, false, false),
                    plugin_of("e", "p", "written", true, false, false), plugin_of("f", "q", "view", false, false, true),
                    plugin_of("g", "r", "view", true, false, false)};
    // The write names p/written, so that feature drops out although its plug-in is local view,
    // while p/view in the same package stays.
    ModResolution::Write w;
    w.package = "p";
    w.feature = "written";
    plan.writes.push_back(w);
    // A derived disc names only its package here, so it rules out r/view without that feature
    // being mentioned.
    ModResolution::DerivedDisc d;
    d.package = "r";
    plan.derived_discs.push_back(d);
    // The result is sorted by name and not in plan order: p/input comes first although p/view
    // precedes it in the plan.
    EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"p/input", "p/view", "q/view"}));
}

TEST_F(NetplayCommit, ClearingLeavesAVanillaSession)
{
    install_packages();
    std::string error = "old";
    ASSERT_TRUE(mod_runtime_commit("", &error, true)) << error;
    ASSERT_TRUE(s().plan.ok);
    // Sets all three flags by hand, so the checks after the clear prove a reset whatever the
    // commit itself left in them.
    s().own_view_only = s().main_writes_applied = s().disc_patches_enabled = true;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vandoriel: mods cleared for netplay (vanilla session)\n");
    EXPECT_FALSE(s().plan.ok);
    EXPECT_FALSE(s().own_view_only || s().main_writes_applied || s().disc_patches_enabled);
    EXPECT_EQ(error, "");
}

TEST_F(NetplayCommit, AHostOfferSelectsItsPackagesFeaturesAndOptions)
{
    install_packages();
    // The fingerprint has the right length but is not what these packages resolve to. The offer is
    // otherwise good, so the commit gets as far as selecting packages before it fails, and there
    // is something to roll back.
    const ModLobbyRecord lobby = offer({{"gfx", "1.0.0", "fix,hud=size~5"}, {"old", "1.0.0", ""}},
                                       std::string(64, 'a').c_str());
    mod_runtime_set_lobby_record(&lobby);
    std::string error;
    // This machine's portable fingerprint is not the host's: the peer check refuses the plan.
    EXPECT_FALSE(mod_runtime_commit_for_netplay("", error));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "") << "the old session fingerprint is back";
    EXPECT_EQ(s().manager.selections.count("gfx"), 0u) << "the player's selections are back";

    // With the host's fingerprint equal to what the offer resolves to here, the commit succeeds.
    ModPackageManager probe = s().manager;
    ASSERT_TRUE(probe.select_version("gfx", "1.0.0"));
    ASSERT_TRUE(probe.set_feature_enabled("gfx", "fix", true));
    ASSERT_TRUE(probe.set_feature_option("gfx", "hud", "size", "5"));
    ASSERT_TRUE(probe.select_version("old", "1.0.0"));
    ASSERT_TRUE(probe.set_enabled("old", true));
    const ModResolution expected = probe.resolve(kTitle, "", "");
    ASSERT_TRUE(expected.ok);
    const ModLobbyRecord agreed =
        offer({{"gfx", "1.0.0", "fix,hud=size~5"}, {"old", "1.0.0", ""}}, expected.fingerprint.c_str());
    mod_runtime_set_lobby_record(&agreed);
    ASSERT_TRUE(mod_runtime_commit_for_netplay("", error)) << error;
    EXPECT_EQ(s().plan.fingerprint, expected.fingerprint);
    EXPECT_EQ(s().manager.feature_option_value("gfx", "hud", "size"), "5");
    EXPECT_TRUE(s().manager.feature_enabled("gfx", "fix"));
    EXPECT_EQ(mod_runtime_session_plan_fp(), expected.fingerprint);
    // Saving would overwrite the player's own choices on disk with the host's.
    EXPECT_FALSE(fs::exists(root / "state.toml")) << "negotiated selections are not saved";

    // The end of the session puts the player's own manager back.
    mod_runtime_end_netplay();
    EXPECT_EQ(s().manager.selections.count("gfx"), 0u);
    EXPECT_FALSE(s().plan.ok);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(NetplayCommit, OffersThatCannotBeMetFailAndChangeNothing)
{
    install_packages();
    // Rows with a null error only require some message. In the first row hud is valid and only
    // warp is named. "hud=size" lacks the "~", and "hud=~3" has it but with an empty option id;
    // both give the same message.
    struct Case {
        const char *what;
        ModLobbyRecord lobby;
        const char *error;
    } cases[] = {
        {"unknown feature", offer({{"gfx", "1.0.0", "hud,warp"}}), "gfx: unknown netplay feature warp"},
        {"option without ~", offer({{"gfx", "1.0.0", "hud=size"}}), "gfx/hud: malformed option in netplay mod plan"},
        {"option without id", offer({{"gfx", "1.0.0", "hud=~3"}}), "gfx/hud: malformed option in netplay mod plan"},
        {"missing version", offer({{"gfx", "9.9.9", ""}}), nullptr},
        {"missing package", offer({{"nope", "1.0.0", ""}}), nullptr},
        {"no fingerprint", offer({{"gfx", "1.0.0", ""}}, ""), "Netplay mod plan is missing its fingerprint."},
    };
    for (Case &c : cases) {
        // A recognisable earlier value, so the check after the refusal shows that it was kept or
        // put back rather than cleared.
        mod_runtime_set_session_plan_fp("before");
        mod_runtime_set_lobby_record(&c.lobby);
        std::string error;
        EXPECT_FALSE(mod_runtime_commit_for_netplay("", error)) << c.what;
        if (c.error) EXPECT_EQ(error, c.error) << c.what;
        else EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(mod_runtime_session_plan_fp(), "before") << c.what;
        EXPECT_EQ(s().manager.selections.count("gfx"), 0u) << c.what;
    }
    // A valid record without packages is a vanilla session.
    ModLobbyRecord empty{};
    empty.valid = 1;
    mod_runtime_set_lobby_record(&empty);
    std::string error;
    EXPECT_TRUE(mod_runtime_commit_for_netplay("", error));
    EXPECT_FALSE(s().plan.ok);
    EXPECT_EQ(mod_runtime_session_plan_fp(), "");
}

TEST_F(NetplayCommit, TheOwnViewCommitKeepsOnlyViewFeatures)
{
    install_packages();
    std::string error;
    // Selecting the version brings in hud, which is on by default. Turning fix on as well gives
    // the commit a feature with an executable write that it has to drop.
    ASSERT_TRUE(s().manager.select_version("gfx", "1.0.0", &error)) << error;
    ASSERT_TRUE(s().manager.set_feature_enabled("gfx", "fix", true, &error)) << error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay_view("", error));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: netplay keeps gfx/hud for this player's own view only\n"), std::string::npos) << out;
    ASSERT_TRUE(s().plan.ok);
    EXPECT_TRUE(s().own_view_only);
    EXPECT_TRUE(s().plan.writes.empty()) << "the write of gfx/fix is not kept";
    // Only hud's plug-in remains. It is flagged as local view and not as input, which is why the
    // view is reported active below and the input is not.
    ASSERT_EQ(s().plan.plugins.size(), 1u);
    EXPECT_EQ(s().plan.plugins[0].id, "p.view");
    EXPECT_TRUE(mod_runtime_netplay_view_active());
    EXPECT_FALSE(mod_runtime_netplay_input_active());
    // The filter narrows the plan, not the manager, so fix is still switched on for the player's
    // next ordinary launch.
    EXPECT_TRUE(s().manager.feature_enabled("gfx", "fix")) << "the player's selections are unchanged";
}

// Own-view mods made for a particular disc image match no disc without a fingerprint: the commit
// goes on without them, and says why the disc has none, in the disc reader's words for a damaged
// CHD or one of another version.
TEST_F(NetplayCommit, TheOwnViewCommitNamesWhyTheDiscHasNoFingerprint)
{
    // No target is passed, so the package gets the fixture's default one and not kAnyDisc; that
    // default needs a disc fingerprint to match.
    add("view", feature("hud") + plugin("hud", "p.view", "netplay = \"local_view\"\n"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, kTitle, 0x80010000, "", &error)) << error;
    ASSERT_TRUE(s().manager.select_version("view", "1.0.0", &error)) << error;
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        SCOPED_TRACE(c.name);
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        testing::internal::CaptureStderr();
        // The commit succeeds although no mod can run: unusable own-view mods are reported on
        // stderr and do not stop the session.
        EXPECT_TRUE(mod_runtime_commit_netplay_view(c.name, error));
        const std::string err = testing::internal::GetCapturedStderr();
        // Two lines inside one pair of parentheses: first the package that did not match, then why
        // the image has no fingerprint. The file is written under a relative name but reported
        // with its absolute path.
        EXPECT_EQ(err, "vandoriel: netplay own-view mods unavailable (package does not target this game/image: view\n"
                       "cannot fingerprint image: " +
                           fs::absolute(c.name).string() + ": " + c.reason + ")\n");
        EXPECT_FALSE(s().plan.ok);
        EXPECT_FALSE(mod_runtime_netplay_view_active());
    }
}

TEST_F(NetplayCommit, ATitleProfileCommitsItsPluginsAndSettings)
{
    add("cfg", feature("game") + integer_option("game", "speed", 1) + integer_option("game", "mode", 0), "2.0.0", "",
        kAnyDisc);
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root, kTitle, 0x80010000, "", &error)) << error;
    ASSERT_TRUE(s().manager.select_version("cfg", "2.0.0", &error)) << error;
    // The player's speed 3 differs from the default 1, so the identities below show which of the
    // two was used.
    ASSERT_TRUE(s().manager.set_feature_option("cfg", "game", "speed", "3", &error)) << error;
    // Static, so the profile registered by address outlives the test body. It names p.sim as its
    // plug-in, p.ren as its renderer, and the option mode of cfg/game, whose value 1 asks for that
    // renderer.
    static PSXModNetplayProfile profile{"p.sim", "title-1", 1, 1, 0, 3, "p.ren", nullptr, 0,
                                        "cfg", "game", "mode", "1"};
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);

    // Without an offer the player's option values make the identity.
    const auto identity_of = [](const char *speed, const char *mode) {
        const std::string text = std::string("psx-trusted-settings-v1\ncfg\n2.0.0\ngame\nmode=") + mode + "\nspeed=" +
                                 speed + "\n";
        uint8_t d[32];
        psx_sha256_compute(text.data(), text.size(), d);
        char hex[65];
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        return std::string(hex);
    };
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mod_runtime_commit_netplay("disc.cue", error)) << error;
    EXPECT_NE(testing::internal::GetCapturedStdout().find("vandoriel: title netplay profile title-1 (p.sim)\n"),
              std::string::npos);
    EXPECT_TRUE(psx_mod_netplay_is_active());
    ASSERT_TRUE(s().plan.ok);
    ASSERT_EQ(s().plan.plugins.size(), 1u) << "mode 0 on aspect 0 wants no renderer";
    // The plug-in comes from the registered profile, as cfg's manifest declares none, yet the plan
    // attributes it to the settings package.
    EXPECT_EQ(s().plan.plugins[0].package, "cfg");
    char content[65];
    ASSERT_TRUE(psx_mod_netplay_content_identity("", content));
    // Under a title profile the plan's fingerprint is the content identity itself, so both ways of
    // asking must agree.
    EXPECT_EQ(s().plan.fingerprint, content);
    std::string id;
    EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(nullptr, id, error));
    EXPECT_EQ(error, "Title netplay settings offer is missing");

    // An offer: the host's values over the defaults; its fingerprint must be the identity.
    ModLobbyRecord lobby = offer({{"cfg", "2.0.0", "game=mode~1"}}, "wrong");
    mod_runtime_set_lobby_record(&lobby);
    EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", error));
    EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
    ASSERT_TRUE(mod_runtime_netplay_settings_fingerprint(&lobby, id, error)) << error;
    EXPECT_EQ(id, identity_of("1", "1")) << "speed from its default, mode from the offer";
    // Edits the record already handed over; the next commit reads the new fingerprint through the
    // same address.
    std::snprintf(lobby.fingerprint, sizeof lobby.fingerprint, "%s", id.c_str());
    ASSERT_TRUE(mod_runtime_commit_netplay("disc.cue", error)) << error;
    ASSERT_EQ(s().plan.plugins.size(), 2u) << "mode 1 asks for the renderer";
    EXPECT_EQ(s().plan.plugins[1].id, "p.ren");
    EXPECT_EQ(s().plan.selections.at("cfg").features.at("game").values.at("mode"), "1");

    // These offers carry the fingerprint "f", which would not match either. The messages expected
    // are about the package or feature, so the shape of an offer is checked before its
    // fingerprint.
    struct Case {
        const char *what;
        ModLobbyRecord lobby;
        const char *error;
    } refused[] = {
        {"another package", offer({{"gfx", "2.0.0", "game"}}), "Title netplay profile accepts only its declared settings package"},
        {"another version", offer({{"cfg", "1.0.0", "game"}}), "Title netplay profile accepts only its declared settings package"},
        {"two packages", offer({{"cfg", "2.0.0", "game"}, {"cfg", "2.0.0", "game"}}), "Title netplay profile accepts only its declared settings package"},
        {"two features", offer({{"cfg", "2.0.0", "game,other"}}), "Title netplay profile accepts only its declared settings feature"},
        {"another feature", offer({{"cfg", "2.0.0", "other"}}), "Title netplay profile accepts only its declared settings feature"},
    };
    for (Case &c : refused) {
        mod_runtime_set_lobby_record(&c.lobby);
        EXPECT_FALSE(mod_runtime_commit_netplay("disc.cue", error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // The commit before this loop succeeded, so a refusal has to switch the profile off and
        // not leave the earlier session running.
        EXPECT_FALSE(psx_mod_netplay_is_active()) << c.what;
    }
    mod_runtime_end_netplay();
    EXPECT_FALSE(s().plan.ok);
}

} // namespace
