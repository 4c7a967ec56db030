// The title profile and the disc at start-up: a profile without `exe`, `[recompiler]` and `seeds`
// takes the title's executable and layout from the disc's boot file, and a profile hands its site
// tables to the runtime only for its own disc (here: its id is the one the disc's boot file gives).

#include "startup_rig.h"

#include "config/game_options.h"
#include "core/memory.h"
#include "gpu/ws_sites.h"
#include "tests/support/own_process.h"

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using startup_rig::Rig;
using test_disc::Bytes;

// A PS-X EXE of 0x1800 bytes of code at 0x80020000, entered at 0x80020010.
Bytes boot_exe()
{
    Bytes exe(2048 + 0x1800, 0);
    const char magic[] = "PS-X EXE";
    std::copy(magic, magic + 8, exe.begin());
    const auto put = [&exe](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) exe[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(0x10, 0x80020010u);
    put(0x18, 0x80020000u);
    put(0x1C, 0x1800u);
    return exe;
}

fs::path disc_booting(Rig &rig, const std::string &file)
{
    const std::string cnf = "BOOT = cdrom:\\" + file + ";1\r\nTCB = 4\r\n";
    test_disc::write_file(rig.exe / "own.iso",
                          test_disc::make_iso({{"SYSTEM.CNF", Bytes(cnf.begin(), cnf.end())}, {file, boot_exe()}}, "OWNDISC"));
    return rig.exe / "own.iso";
}

TEST(TitleDisc, AProfileWithoutExeTakesTheLayoutOfTheDiscsBootFile)
{
    Rig rig;
    rig.install_builtin_bios();
    const fs::path disc = disc_booting(rig, "GAME_000.01");
    // No exe, no [recompiler], no seeds: build inputs and the executable are left out.
    rig.write("game.toml", "[game]\nname = \"Own\"\nid = \"GAME-00001\"\ndisc = \"own.iso\"\n");
    rig.prepare({"--headless"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.run_phases(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rig.s.exe_from_disc);
    EXPECT_EQ(rig.s.load_address, 0x80020000u);
    EXPECT_EQ(rig.s.text_size, 0x2000u); // 0x1800 rounded up to a page
    EXPECT_EQ(rig.s.entry_pc, 0x80020010u);
    EXPECT_NE(out.find("vandoriel: the title's executable is the disc's boot file cdrom:\\GAME_000.01;1 (0x80020000, "
                       "0x2000 bytes, entry 0x80020010)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("vandoriel: overlay_region_floor = 0x22000 (game text end), text_image_lo = 0x20000\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(rig.s.profile_owns_disc) << "its id is the disc's";
    EXPECT_EQ(rig.s.title_id, "GAME-00001");
}

// (the profile's id is the disc's)
class TitleDiscSites : public ::testing::TestWithParam<bool> {};

TEST_P(TitleDiscSites, GoToTheRuntimeOnlyForTheProfilesOwnDisc)
{
    const bool own = GetParam();
    Rig rig;
    rig.install_builtin_bios();
    const fs::path disc = disc_booting(rig, "SLUS_123.45");
    rig.write("game.toml", std::string("[game]\nname = \"Sited\"\nid = \"") + (own ? "SLUS-12345" : "SLUS-99999") +
                               "\"\ndisc = \"own.iso\"\n\n[controller]\ndefault_mode = \"analog\"\n\n"
                               "[widescreen.cull]\nbltz_sites = [\"0x80020100\"]\n");
    rig.prepare({"--headless"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.run_phases(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.s.profile_owns_disc, own);
    EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80020100u) != 0, own);
    EXPECT_EQ(rig.s.title_id, "SLUS-12345");
    EXPECT_EQ(rig.s.title_name, own ? "Sited" : "OWNDISC");
    EXPECT_EQ(rig.s.pad_mode[0], own ? 1 : 2) << "1 analog, 2 digital";
    const std::string line = "vandoriel: the title profile " + (rig.exe / "game.toml").string() +
                             " (SLUS-99999) is not this disc's (SLUS-12345): its site tables, text translations and "
                             "identity are set aside\n";
    EXPECT_EQ(out.find(line) != std::string::npos, !own) << out;
}

INSTANTIATE_TEST_SUITE_P(Profiles, TitleDiscSites, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "OwnId" : "AnotherId"); });

// The game options beside a profile name RAM of the profile's title: they are armed, and written
// back at exit, only for its own disc. With another title's disc nothing of that disc's RAM goes
// into an options file.
class TitleDiscOptions : public ::testing::TestWithParam<bool> {};

TEST_P(TitleDiscOptions, AreArmedAndWrittenAtExitOnlyForTheProfilesOwnDisc)
{
    VTEST_IN_OWN_PROCESS(); // the options store is the process's
    const bool own = GetParam();
    Rig rig;
    rig.install_builtin_bios();
    disc_booting(rig, "SLUS_123.45");
    const std::string id = own ? "SLUS-12345" : "SLUS-99999";
    rig.write("game.toml", "[game]\nname = \"Opted\"\nid = \"" + id + "\"\ndisc = \"own.iso\"\n");
    rig.write("game_options.toml",
              "[[option]]\nname = \"volume\"\naddr = \"0x80012000\"\nsize = 1\ninit_store_pc = \"0x80010000\"\n");
    rig.prepare({"--headless"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(rig.run_phases(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const fs::path store = rig.exe / (id + ".options");
    EXPECT_EQ(out.find("vandoriel: game options persistence armed (1 field(s)) -> " + store.string() + "\n") !=
                  std::string::npos,
              own)
        << out;
    EXPECT_EQ(out.find("game options persistence armed"), out.rfind("game options persistence armed")) << out;

    psx_host_write_byte(0x80012000u, 7); // what the disc's code left at the option's address
    game_options_save_now();
    EXPECT_EQ(fs::exists(store), own);
    if (own) {
        std::ifstream in(store, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(text.find("\nvolume=7\n"), std::string::npos) << text;
    }
    for (const auto &entry : fs::directory_iterator(rig.exe))
        EXPECT_TRUE(own || entry.path().extension() != ".options") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Profiles, TitleDiscOptions, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "OwnId" : "AnotherId"); });

} // namespace
