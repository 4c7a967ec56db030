// Start-up's phases run in the test process on a folder of the test's own: the disc and BIOS
// choice with their reports, the machine bring-up, the netplay refusal and the end of the run.

#include "startup_rig.h"

#include "devices/video_timing.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/player_pads.h"
#include "core/coherence.h"
#include "core/trusted_libs.h"
#include "overlay/shard_loader.h"
#include "tests/support/own_process.h"

#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using startup_rig::profile;
using startup_rig::Rig;

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartupFlow, ANetplayRequestIsRefusedWithTheExactText)
{
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile());
    rig.prepare({"--headless", "--disc", disc.string(), "--netplay", "--net-slot", "1", "--net-peer", "10.0.0.9:7777"});
    ASSERT_EQ(rig.run_phases(7), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_phase_guest(rig.s), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
              "netplay library. (slot=1 bind=0.0.0.0:7777 peer=10.0.0.9:7777)\n");
    EXPECT_EQ(g_session_disc_fp.size(), 64u); // the disc's TOC fingerprint was taken
}

TEST(StartupFlow, NetplayWithoutADiscOrWithAnEmptyBindIsRefusedFirst)
{
    Rig rig;
    rig.install_builtin_bios();
    rig.prepare({"--headless", "--netplay"}); // no title profile: no disc is needed to boot
    ASSERT_EQ(rig.run_phases(7), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_phase_guest(rig.s), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)\n");

    Rig second;
    const auto disc = second.make_disc("two.iso");
    second.prepare({"--headless", "--disc", disc.string(), "--net-bind", "", "--net-session-id", "9"});
    second.s.disc_path = disc;
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_phase_guest(second.s), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=9)\n");
}

TEST(StartupFlow, AMissingBundledBiosFileEndsTheLaunch)
{
    Rig rig;
    rig.install_builtin_bios();
    fs::remove(rig.exe / "bios/openbios.bin");
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile());
    rig.prepare({"--headless", "--disc", disc.string()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.run_phases(4), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
                       "missing or does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall "
                       "or rebuild.\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos);
}

TEST(StartupFlow, ABiosOfTheWrongSizeIsAMismatchWhenTheBuiltInOneIsOff)
{
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile("", "[runtime]\nopenbios = false\n"));
    rig.write("small.bin", std::string(1000, '\0'));
    rig.prepare({"--headless", "--disc", disc.string(), "--bios", (rig.exe / "small.bin").string()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.run_phases(4), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // CRC-32 of 1000 zero bytes, as zlib computes it.
    EXPECT_NE(err.find("BIOS Mismatch: That BIOS (1000 bytes, CRC32 060B1780) is not an image this build was compiled "
                       "from.\n\nThis build accepts: (this build ships its own BIOS)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos);
}

// A disc image no CD could fill (a DVD image picked by mistake) is refused from its size before
// anything reads it: start-up ends at once, naming the file and its size in a report titled for what
// the image is, instead of reading the whole image for its fingerprint first.
TEST(StartupFlow, ADiscImageLargerThanACdCanHoldIsRefusedFromItsSizeAtOnce)
{
    for (const char *name : {"dvd.bin", "dvd.iso"}) {
        Rig rig;
        rig.install_builtin_bios();
        const fs::path disc = rig.exe / name;
        rig.write(name, "");
        fs::resize_file(disc, uint64_t(8) << 30); // sparse: nothing of it is stored
        rig.write("game.toml", profile());
        rig.prepare({"--headless", "--disc", disc.string()});
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.run_phases(4), 1) << name;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string err = testing::internal::GetCapturedStderr();
        // A hang guard, not a speed test: the refusal takes no time, while reading the sparse image
        // through takes well over a minute.
        EXPECT_LT(seconds, 30.0) << name;
        EXPECT_NE(err.find("Disc Image Too Large: " + disc.string() +
                           ": 8589934592 bytes is more than a CD can hold; this is not a PlayStation disc image"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("vandoriel: no disc image selected; exiting.\n"), std::string::npos) << err;
    }
}

// Registers a backend for a dump this build serves (so a player's BIOS is looked for at all); no
// file holds it.
bool register_a_dump_backend()
{
    static BiosImage dump_image{};
    static BiosBackend dump{};
    dump_image.rom_size = 524288;
    dump_image.rom_crc32 = 0x12345678;
    dump_image.name = "DUMP";
    dump.image = &dump_image;
    return psx_bios_register(&dump) == 1;
}

// A BIOS dump given as a link that leads nowhere is the player's choice all the same, from any of
// the places a dump is named: it is refused naming the link, who named it and why, as any other
// refused dump, before the built-in BIOS takes its place.
TEST(StartupFlow, ABiosGivenAsALinkToNothingIsNamedBeforeTheBuiltInOneIsUsed)
{
    VTEST_IN_OWN_PROCESS(); // registers a player's BIOS backend for the process
    ASSERT_TRUE(register_a_dump_backend());
    const struct {
        const char *where;
        const char *settings; // settings.toml
        const char *cached;   // bios.cfg
        bool on_command_line;
        const char *named_by;
    } cases[] = {
        {"--bios", nullptr, nullptr, true, "named on the command line"},
        {"settings.toml", "[bios]\npath = \"mine.bin\"\n", nullptr, false, "named by settings.toml"},
        {"bios.cfg", nullptr, "mine.bin\n", false, "named by bios.cfg"},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.install_builtin_bios();
        const auto disc = rig.make_disc();
        rig.write("game.toml", profile());
        const fs::path link = rig.exe / "mine.bin";
        fs::remove(link);
        fs::remove(rig.exe / "settings.toml");
        fs::remove(rig.exe / "bios.cfg");
        fs::create_symlink(rig.exe / "moved-away.bin", link);
        if (c.settings) rig.write("settings.toml", c.settings);
        if (c.cached) rig.write("bios.cfg", c.cached);
        std::vector<std::string> args = {"--headless", "--disc", disc.string()};
        if (c.on_command_line) args.insert(args.end(), {"--bios", link.string()});
        rig.prepare(args);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.run_phases(4), 0) << c.where;
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string why = "is a link to " + (rig.exe / "moved-away.bin").string() + ", which is not there";
        EXPECT_NE(err.find("vandoriel: BIOS " + link.string() + " (" + c.named_by + "): " + why +
                           "; the built-in OpenBIOS runs instead\n"),
                  std::string::npos)
            << c.where << ": " << err;
        // The box names the link and why as well, not a size and CRC-32 of nothing.
        EXPECT_NE(err.find("BIOS Mismatch: That BIOS holds no image to use (" + link.string() + ": " + why + ")."),
                  std::string::npos)
            << c.where << ": " << err;
        EXPECT_NE(err.find("\n\nThe built-in OpenBIOS runs instead.\n"), std::string::npos) << c.where << ": " << err;
        EXPECT_EQ(err.find("0 bytes, CRC32 00000000"), std::string::npos) << c.where << ": " << err;
        EXPECT_EQ(rig.s.bios_path, (rig.exe / "bios/openbios.bin").string()) << c.where;
    }
}

// A player's dump named on the command line, in settings.toml or by the last choice kept in
// bios.cfg that is not there is named before anything else runs in its place: which file, who named
// it, that it is not there, and what runs instead (the built-in BIOS, or the prompt when the profile
// turns the built-in one off).
TEST(StartupFlow, ANamedBiosThatIsNotThereIsNamedBeforeTheBuiltInOneRuns)
{
    VTEST_IN_OWN_PROCESS(); // registers a player's BIOS backend for the process
    ASSERT_TRUE(register_a_dump_backend());
    enum Source { command_line, settings, cached };
    const struct {
        const char *where;
        Source source;
        bool builtin_allowed;
        const char *named_by;
        const char *then;
    } cases[] = {
        {"--bios", command_line, true, "named on the command line", "the built-in OpenBIOS runs instead"},
        {"settings.toml", settings, true, "named by settings.toml", "the built-in OpenBIOS runs instead"},
        {"bios.cfg", cached, true, "named by bios.cfg", "the built-in OpenBIOS runs instead"},
        {"--bios, no built-in", command_line, false, "named on the command line", "choose a console BIOS dump"},
        {"bios.cfg, no built-in", cached, false, "named by bios.cfg", "choose a console BIOS dump"},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.install_builtin_bios();
        const auto disc = rig.make_disc();
        const fs::path missing = rig.exe / "my dumps/scph1001.bin";
        fs::remove(rig.exe / "settings.toml");
        fs::remove(rig.exe / "bios.cfg");
        rig.write("game.toml", profile("", c.builtin_allowed ? "" : "[runtime]\nopenbios = false\n"));
        if (c.source == settings) rig.write("settings.toml", "[bios]\npath = \"" + missing.string() + "\"\n");
        // The last choice is kept relative to the executable's folder, as the prompt writes it.
        if (c.source == cached) rig.write("bios.cfg", "my dumps/scph1001.bin\n");
        std::vector<std::string> args = {"--headless", "--disc", disc.string()};
        if (c.source == command_line) args.insert(args.end(), {"--bios", missing.string()});
        rig.prepare(args);
        testing::internal::CaptureStderr();
        const int rc = rig.run_phases(4);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string line =
            "vandoriel: BIOS " + missing.string() + " (" + c.named_by + "): no such file; " + c.then + "\n";
        EXPECT_NE(err.find(line), std::string::npos) << c.where << ": " << err;
        if (c.builtin_allowed) {
            EXPECT_EQ(rc, 0) << c.where;
            EXPECT_EQ(rig.s.bios_path, (rig.exe / "bios/openbios.bin").string()) << c.where;
        } else {
            EXPECT_EQ(rc, 1) << c.where; // headless: the prompt can pick nothing
            EXPECT_NE(err.find("vandoriel: no BIOS selected; exiting.\n"), std::string::npos) << c.where << ": " << err;
        }
    }
}

// A build that can run no player's dump (no backend for one, no BIOS module toolchain beside the
// executable) runs the built-in BIOS whatever is named, and says so naming the file.
TEST(StartupFlow, ABiosNamedForABuildThatRunsNoDumpIsNamedBeforeTheBuiltInOneRuns)
{
    VTEST_IN_OWN_PROCESS(); // no player's BIOS backend registered by another test
    for (const char *name : {"mine.bin", "gone.bin"}) {
        Rig rig;
        rig.install_builtin_bios();
        const auto disc = rig.make_disc();
        rig.write("game.toml", profile());
        rig.write("mine.bin", std::string(524288, '\1'));
        const fs::path named = rig.exe / name;
        rig.prepare({"--headless", "--disc", disc.string(), "--bios", named.string()});
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.run_phases(4), 0) << named;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("vandoriel: BIOS " + named.string() + " (named on the command line): this build runs no "
                           "BIOS dump (no BIOS module can be built beside the executable); the built-in OpenBIOS runs "
                           "instead\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(rig.s.bios_path, (rig.exe / "bios/openbios.bin").string());
    }
}

// A headless start with the built-in BIOS and the one disc the profile lists.
void prepare_with_listed_disc(Rig &rig)
{
    rig.install_builtin_bios();
    rig.make_disc("listed.iso");
    rig.write("game.toml", profile("discs = [\"listed.iso\"]\n"));
    rig.prepare({"--headless"});
}

TEST(StartupFlow, TheProfilesDiscThenTheCachedChoiceAreTriedWithoutDiscOnTheCommandLine)
{
    Rig rig;
    prepare_with_listed_disc(rig);
    ASSERT_EQ(rig.run_phases(4), 0);
    EXPECT_EQ(rig.s.mounted_disc, (rig.exe / "listed.iso").string());

    Rig cached;
    cached.make_disc("cached.iso");
    cached.write("disc.cfg", "cached.iso\n");
    cached.write("game.toml", profile());
    cached.prepare({"--headless"});
    ASSERT_EQ(cached.run_phases(4), 0);
    EXPECT_EQ(cached.s.mounted_disc, (cached.exe / "cached.iso").string());
}

int policy_stand_in(const ControllerPolicyQuery *) { return 0; }

TEST(StartupFlow, ModOwnedFrontendValuesGoBackToThePlayersBeforeThePluginsRun)
{
    Rig rig;
    prepare_with_listed_disc(rig);
    // What plug-ins of an earlier session left behind.
    g_mod_rumble[1] = ModRumble{1, 200, 1, 7};
    g_mod_controller_policy[0].callback = policy_stand_in;
    g_mod_controller_policy[0].config_capable = 1;
    g_mod_controller_mode_override[1] = 2;
    g_mod_native_vblank_rate = 75;
    g_direct_shortcut_allowed = 8;
    ASSERT_EQ(rig.run_phases(4), 0);
    EXPECT_EQ(g_mod_rumble[1].on, 0);
    EXPECT_EQ(g_mod_rumble[1].strength, 0);
    EXPECT_EQ(g_mod_controller_policy[0].callback, nullptr);
    EXPECT_EQ(g_mod_controller_policy[0].config_capable, 0);
    EXPECT_EQ(g_mod_controller_policy[0].initial_mode, 1);
    EXPECT_EQ(g_mod_controller_mode_override[1], -1);
    EXPECT_EQ(g_mod_native_vblank_rate, 0);
    EXPECT_EQ(g_direct_shortcut_allowed, 0u);
}

TEST(StartupFlow, MachineBringUpSetsThePlayersAndTheVideoStandardFromTheDisc)
{
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc("pal.iso", "SLES_000.01");
    rig.write("game.toml", profile("", "[runtime]\ndisc_speed = \"2x\"\n"));
    rig.write("settings.toml", "[controller]\np1_device = \" Keyboard \"\np2_device = \"03000000De2800\"\n");
    rig.prepare({"--headless", "--disc", disc.string()});
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.run_phases(6), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_players[0].kind, 1);
    EXPECT_EQ(g_players[1].kind, 2);
    EXPECT_STREQ(g_players[1].guid, "03000000De2800");
    EXPECT_NE(out.find("vandoriel: disc region PAL (serial SLES-00001)\n"), std::string::npos) << out;
    EXPECT_EQ(psx_video_timing_is_pal(), 1);
    EXPECT_NE(out.find("vandoriel: disc speed divisor=2 (applied post-BIOS, instant budget "), std::string::npos);
}

TEST(StartupFlow, GameOptionsPersistUnderTheTitleIdReducedToSafeCharacters)
{
    Rig rig;
    rig.write("game.toml", startup_rig::profile().replace(startup_rig::profile().find("SLUS-00001"), 10, "AB C/../x_1-2"));
    rig.write("game_options.toml",
              "[[option]]\nname = \"volume\"\naddr = \"0x80012000\"\nsize = 1\ninit_store_pc = \"0x80010000\"\n"
              "[[option]]\nname = \"speed\"\naddr = \"0x80012002\"\nsize = 2\ninit_store_pc = \"0x80010004\"\nmax = 9\n");
    rig.prepare({"--headless"});
    ASSERT_EQ(rig.run_phases(3), 0);
    // Armed once the disc shows the profile is its own (see the title-disc tests); asked here directly.
    testing::internal::CaptureStdout();
    arm_game_options(rig.s);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: game options persistence armed (2 field(s)) -> " + (rig.exe / "ABCx_1-2.options").string() +
                       "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(title_file_stem("../.."), "game");
    EXPECT_EQ(title_file_stem(""), "game");
}

TEST(StartupFlow, TheOverlayRegionFollowsTheTextAndTheEnvironment)
{
    VTEST_IN_OWN_PROCESS();
    const struct {
        const char *load, *size, *env;
        const char *line;
    } cases[] = {
        {"0x80010000", "0x88000", nullptr, "overlay_region_floor = 0x98000 (game text end), text_image_lo = 0x10000"},
        {"0x80020000", "0x1000", nullptr, "overlay_region_floor = 0x21000 (game text end), text_image_lo = 0x20000"},
        {"0x80010000", "0x1000", "0x8000", "overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000"},
        {"0x80010000", "0x1000", "0xA0000", "overlay_region_floor = 0xA0000 (game text end), text_image_lo = 0x10000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Rig rig;
        std::string p = profile();
        p.replace(p.find("0x80010000"), 10, c.load);
        p.replace(p.find("0x1000"), 6, c.size);
        rig.write("game.toml", p);
        if (c.env) setenv("PSX_OVERLAY_REGION_FLOOR", c.env, 1);
        else unsetenv("PSX_OVERLAY_REGION_FLOOR");
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        rig.prepare({"--headless"});
        testing::internal::CaptureStdout();
        ASSERT_EQ(rig.run_phases(1), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(std::string("vandoriel: ") + c.line + "\n"), std::string::npos);
    }
}

TEST(StartupFlow, TheGuestsReturnWritesTheExitTraceAndEndsWithCodeZero)
{
    Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", profile());
    rig.prepare({"--headless", "--disc", disc.string()});
    ASSERT_EQ(rig.run_phases(7), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(startup_phase_guest(rig.s), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The profile asks for the BIOS call shortcuts: the image has no DeliverEvent anchor, but the
    // shell anchor lets the boot skip stand.
    EXPECT_NE(out.find("vandoriel: bios_hle kernel-call tier unavailable on OPENBIOS (no DeliverEvent anchor); kernel "
                       "calls stay LLE\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: bios_backend=LLE (recompiled BIOS)  bios_boot=HLE (shell skipped)  image=OPENBIOS\n"),
              std::string::npos);
    EXPECT_NE(out.find("vandoriel runtime: executing from PC=0xBFC00000\n"), std::string::npos);
    EXPECT_NE(out.find("vandoriel runtime: execution completed, PC=0xBFC00000\n"), std::string::npos);

    const std::string trace = slurp("psx_cps_exit_trace.json");
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0xBFC00000\",\n  \"final_ra\": \"0x00000000\",\n  \"final_sp\": "
                          "\"0x00000000\",\n  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n",
                          0),
              0u)
        << trace;
    // 40 words from sp - 64; the last without a comma.
    EXPECT_NE(trace.find("    {\"addr\":\"0xFFFFFFC0\",\"val\":\"0x"), std::string::npos);
    EXPECT_NE(trace.find("    {\"addr\":\"0x0000005C\",\"val\":\"0x00000000\"}\n  ]\n}\n"), std::string::npos);
    size_t words = 0;
    for (size_t pos = 0; (pos = trace.find("\"addr\"", pos)) != std::string::npos; ++pos) ++words;
    EXPECT_EQ(words, 40u);
}

} // namespace

namespace {

TEST(StartupFlow, WithTheOverlayCacheTheShardLoaderServesTheCacheBesideTheExecutable)
{
    startup_rig::Rig rig;
    rig.install_builtin_bios();
    const auto disc = rig.make_disc();
    rig.write("game.toml", startup_rig::profile("", "[runtime]\noverlay_cache = true\n"
                                                    "overlay_native_block = [\"0x80012340\", \"0x00012344\"]\n"));
    rig.prepare({"--headless", "--disc", disc.string()});
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.run_phases(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: overlay native blocklist seeded with 2 entries\n"), std::string::npos) << out;

    int active = 0;
    char root[512], game[64];
    overlay_loader_get_status(&active, nullptr, nullptr, root, sizeof root, game, sizeof game, nullptr, 0, nullptr,
                              nullptr, nullptr);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(std::string(root), (rig.exe / "cache").string());
    EXPECT_STREQ(game, "SLUS-00001");
    uint32_t blocked[4] = {};
    ASSERT_EQ(overlay_loader_native_block_list(blocked, 4), 2);
    EXPECT_EQ(blocked[0], 0x00012340u);
    EXPECT_EQ(blocked[1], 0x00012344u);

    // The trusted-library list is kept in the writable-state directory (here the executable's).
    startup_rig::write_text(rig.exe / "lib.so", "bytes");
    ASSERT_EQ(psx_trusted_library_publish((rig.exe / "lib.so").c_str()), 1);
    std::ifstream list(rig.exe / "trusted_libraries.txt");
    std::string text((std::istreambuf_iterator<char>(list)), {});
    EXPECT_NE(text.find("\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text; // the heading and one digest
}

} // namespace
