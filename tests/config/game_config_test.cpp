// game.toml title profile: the file frame, [game]/[program], the EXE header fallback, [netplay],
// [recompiler] and the VSync-query set. Each profile is written by the test into its own folder,
// with the licence marker beside it so that folder is the project root.

#include "config/game_config.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace VandorielV4;
using namespace config_test;

namespace {

// A valid profile that states the whole code layout, so no executable is needed.
const std::string kGame = R"([game]
name = "Test Title"
exe = "bin/MAIN.EXE"
load_address = "0x80010000"
entry_pc = "0x80010100"
text_size = "0x2000"
stack_base = "0x801FFF00"
)";
// The leading newline ends an unfinished line before it. The table stays open at the end, so tests
// append further [recompiler] keys directly after this string, while [game] keys must go before
// it.
const std::string kRecompiler = "\n[recompiler]\nseeds = \"seeds.txt\"\n";

// Replaces the profile of any earlier call. Other files that a test has put in proj, such as an
// executable, stay in place for the next load.
fs::path write_profile(const std::string &text)
{
    write_file("proj/licenses/vandoriel-LICENSE", "MIT");
    return write_file("proj/game.toml", text);
}

// Exceptions pass through to the caller, which lets tests check their type with EXPECT_THROW.
GameConfig load(const std::string &text)
{
    return load_game_config(write_profile(text));
}

// The profile is written outside thrown_text, so a file-system exception while preparing it is not
// mistaken for the loader's message. An accepted profile gives an empty string.
std::string load_error(const std::string &text)
{
    const fs::path p = write_profile(text);
    return thrown_text([&] { load_game_config(p); });
}

// The spelling of the path that loader messages carry. fs::absolute does not need the file to
// exist, so this may be called before the first profile is written.
std::string profile_path()
{
    return fs::absolute("proj/game.toml").string();
}

TEST(GameConfigLoad, MinimalProfileResolvesPathsAgainstTheProjectRoot)
{
    // bin/MAIN.EXE is never created: kGame gives all four layout values, so the load has no need
    // of its header.
    const GameConfig cfg = load(kGame + kRecompiler);
    const fs::path root = fs::absolute("proj");
    EXPECT_EQ(cfg.config_path, root / "game.toml");
    EXPECT_EQ(cfg.project_root, root);
    EXPECT_EQ(cfg.name, "Test Title");
    // From here on, values that the text does not mention are checked as well, which fixes the
    // defaults: one player, output in generated, strict on.
    EXPECT_EQ(cfg.id, "");
    EXPECT_EQ(cfg.players, 1);
    EXPECT_EQ(cfg.exe_path, root / "bin/MAIN.EXE");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010100u);
    EXPECT_EQ(cfg.text_size, 0x2000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    EXPECT_EQ(cfg.seeds, root / "seeds.txt");
    EXPECT_EQ(cfg.out_dir, root / "generated");
    EXPECT_TRUE(cfg.bios_thunks.empty());
    EXPECT_TRUE(cfg.strict);
    EXPECT_EQ(cfg.discovery, "whole-image");
    // Derived from the exe's file name, without its folder and its .EXE suffix.
    EXPECT_EQ(cfg.out_stem, "MAIN");
    EXPECT_TRUE(cfg.discs.empty());
    // The flag tells a checksum that was written from one left out, which the number alone could
    // not do if it were zero.
    EXPECT_FALSE(cfg.disc_crc_given);
    EXPECT_EQ(cfg.runtime.language, "en");
    EXPECT_FALSE(cfg.offer_vulkan);
}

TEST(GameConfigLoad, ProgramTableStandsInForGameAndGameWinsWhenBothExist)
{
    std::string program = kGame;
    // The first six characters of kGame are exactly "[game]", so only the table name changes and
    // the keys stay the same.
    program.replace(0, 6, "[program]");
    EXPECT_EQ(load(program + kRecompiler).name, "Test Title");
    // The second table has a different name, so the result shows which of the two was read.
    const GameConfig both = load(kGame + "\n[program]\nname = \"Other\"\n" + kRecompiler);
    EXPECT_EQ(both.name, "Test Title");
}

TEST(GameConfigLoad, AbsolutePathsAreKeptAndRelativeOnesIgnoreTheCurrentDirectory)
{
    // Lies outside proj and is never created; only the handling of its path matters here.
    const fs::path elsewhere = fs::absolute("elsewhere/SLUS.EXE");
    std::string text = kGame;
    // Twelve is the length of bin/MAIN.EXE. The quotes around it stay, so the result is still a
    // TOML string.
    text.replace(text.find("bin/MAIN.EXE"), 12, elsewhere.string());
    const GameConfig cfg = load(text + kRecompiler + "out_dir = \"out/x\"\n");
    EXPECT_EQ(cfg.exe_path, elsewhere);
    // The tests run in the folder above proj, so a path resolved against the current directory
    // would be out/x without proj.
    EXPECT_EQ(cfg.out_dir, fs::absolute("proj/out/x"));
    EXPECT_EQ(cfg.out_stem, "SLUS");
}

TEST(GameConfigLoad, ReportsEachFailureWithItsMessage)
{
    const std::string P = profile_path();
    // NONE.EXE is never created, so the header fallback cannot supply a value. The two rows that
    // use this text show the order of the checks: load_address is reported first, and text_size
    // once that is given.
    const std::string no_layout = "[game]\nname = \"T\"\nexe = \"NONE.EXE\"\n";
    // Each row breaks one rule. 0x80010001 is not a multiple of 4, 0xC0000000 is outside the
    // address ranges that mirror main RAM, and the last row gives four of the five addresses,
    // leaving out timer1_cache_addr.
    const struct {
        std::string text, message;
    } cases[] = {
        {"[recompiler]\nseeds = \"s\"\n", P + ": missing [game] (or [program]) block"},
        {no_layout + kRecompiler,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {no_layout + "load_address = \"80010000\"\n" + kRecompiler,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {kGame + kRecompiler + "discovery = \"Reachable\"\n",
         P + ": [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {kGame + kRecompiler + "mod_instruction_sites = [\"0x80010001\"]\n", "mod instruction site must be aligned main RAM"},
        {kGame + kRecompiler + "mod_instruction_sites = [\"0x00010000\", \"0xC0000000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {kGame + kRecompiler +
             "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ngpustat_ptr_addr = \"3\"\n"
             "timer1_ptr_addr = \"4\"\n",
         P + ": [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), c.message) << c.text;

    // Nesting that would overflow the parser's stack is refused before parsing, naming the line.
    const std::string too_deep = "arrays and inline tables are nested more than 64 levels deep";
    // Opens 65 inline tables, one more than allowed, on the second line of the text. They are
    // never closed, yet the depth is what gets reported.
    std::string inline_tables = "x = 1\ndeep = ";
    for (int i = 0; i < 65; ++i) inline_tables += "{a = ";
    EXPECT_EQ(load_error(inline_tables + "\n" + kGame), "TOML syntax error in " + P + ": line 2: " + too_deep);
    EXPECT_EQ(load_error(kGame + "deep = " + std::string(20000, '[') + "\n"),
              "TOML syntax error in " + P + ": line 8: " + too_deep);
    // Exactly 64 levels are accepted, and the unknown key is ignored. The newline at the start of
    // kRecompiler ends the array's line.
    EXPECT_EQ(load(kGame + "deep = " + std::string(64, '[') + std::string(64, ']') + kRecompiler).name, "Test Title");

    // The argument is relative, but the message names the absolute path.
    EXPECT_EQ(thrown_text([] { load_game_config("nowhere/game.toml"); }),
              "game config not found: " + fs::absolute("nowhere/game.toml").string());
    // Only the start is compared, because what follows is the parser's own description of the
    // error.
    const std::string syntax = load_error("[game\nname = \"T\"\n");
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + P + ": ", 0), 0u) << syntax;
    // The key stands before kRecompiler, so it belongs to [game], as the field name in the message
    // shows.
    const std::string hex = load_error(kGame + "disc_crc = \"zz\"\n" + kRecompiler);
    EXPECT_EQ(hex.rfind("config field 'game.disc_crc': expected hex string, got 'zz' (", 0), 0u) << hex;
    // Must remain the last step: a folder now has the profile's name, so write_profile could no
    // longer store a file there.
    fs::remove("proj/game.toml");
    fs::create_directory("proj/game.toml");
    EXPECT_EQ(thrown_text([] { load_game_config("proj/game.toml"); }), "cannot read " + P + ": is a folder");
}

TEST(GameConfigLoad, TheBuildInputsAndTheExecutableMayBeLeftOut)
{
    // No [recompiler] (or one without seeds): its defaults stand, and no seed list is named.
    for (const std::string &rec : {std::string(), std::string("\n[recompiler]\nout_dir = \"x\"\n")}) {
        const GameConfig cfg = load(kGame + rec);
        EXPECT_TRUE(cfg.seeds.empty()) << rec;
        EXPECT_EQ(cfg.discovery, "whole-image") << rec;
        EXPECT_TRUE(cfg.strict) << rec;
        // kGame names an exe, so the disc is not asked for one.
        EXPECT_FALSE(cfg.exe_from_disc);
    }
    // No exe: the disc's boot file is the title's; only the layout keys written are set, the
    // others wait for its header.
    GameConfig cfg = load("[game]\nname = \"T\"\nentry_pc = \"0x80010100\"\n");
    // With no exe key the path stays empty and this flag is set instead. The load succeeds
    // although load_address and text_size are unknown, unlike a profile that names an executable
    // which cannot be read.
    EXPECT_TRUE(cfg.exe_from_disc);
    EXPECT_TRUE(cfg.exe_path.empty());
    // Records which layout keys the profile wrote. apply_exe_layout fills in the others later and
    // leaves this one alone.
    EXPECT_EQ(cfg.layout_given, kLayoutEntry);
    EXPECT_EQ(cfg.entry_pc, 0x80010100u);
    EXPECT_EQ(cfg.load_address, 0u);
    EXPECT_EQ(cfg.text_size, 0u);
    Vandoriel::PS1ExeHeader h;
    // The header's entry differs from the profile's, so the checks below can tell which one was
    // kept. Only the 2048 header bytes are copied, not the program body.
    const std::vector<uint8_t> exe = make_psexe(0x80010010, 0x80020000, 0x1801, 0x801FF000);
    std::copy(exe.begin(), exe.begin() + 2048, h.bytes.begin());
    apply_exe_layout(cfg, h);
    EXPECT_EQ(cfg.load_address, 0x80020000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010100u) << "the profile's own value stays";
    // 0x1801 is one byte over 0x1800 and is rounded up to the next 4 KiB page.
    EXPECT_EQ(cfg.text_size, 0x2000u);
    EXPECT_EQ(cfg.stack_base, 0x801FF000u);
}

TEST(GameConfigLoad, WrongTomlTypesAndMissingRequiredKeysRaiseTheLibraryErrors)
{
    std::string integer_address = kGame;
    // Twelve characters cover the address with its quotes. Without them TOML reads an integer,
    // which is refused although its value would be right.
    integer_address.replace(integer_address.find("\"0x80010000\""), 12, "0x80010000");
    EXPECT_THROW(load(integer_address + kRecompiler), toml::type_error);
    EXPECT_THROW(load(kGame + kRecompiler + "strict = \"yes\"\n"), toml::type_error);
    // The key must come before the first table header to be a top-level one; after kGame it would
    // belong to [game].
    EXPECT_THROW(load("netplay = 3\n" + kGame + kRecompiler), toml::type_error);
    std::string nameless = kGame;
    // Erases from "name =" up to "exe =", which is the whole name line and nothing else.
    nameless.erase(nameless.find("name ="), nameless.find("exe =") - nameless.find("name ="));
    EXPECT_THROW(load(nameless + kRecompiler), std::out_of_range);
}

TEST(GameConfigLoad, HexStringsAcceptTheUsualSpellings)
{
    for (const char *spelling : {"0x80010000", "80010000", "0X80010000"}) {
        std::string text = kGame;
        // The search text includes the quotes and the full value, so it matches load_address and
        // not entry_pc, which is 0x80010100.
        text.replace(text.find("\"0x80010000\""), 12, std::string("\"") + spelling + "\"");
        EXPECT_EQ(load(text + kRecompiler).load_address, 0x80010000u) << spelling;
    }
}

TEST(GameConfigLayout, MissingValuesComeFromTheExeHeader)
{
    // Gives none of the four layout values, so each load below has to take them from the
    // executable or from keys added after this text.
    const std::string head = "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\n";
    write_bytes("proj/MAIN.EXE", make_psexe(0x80010010, 0x80010000, 0x1800, 0x801FF000));
    GameConfig cfg = load(head + kRecompiler);
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010010u);
    EXPECT_EQ(cfg.text_size, 0x2000u); // 0x1800 rounded up to a page
    EXPECT_EQ(cfg.stack_base, 0x801FF000u);

    // Replaces the executable for the next load. Its size is already a whole number of pages and
    // stays as it is, and its stack word of zero selects the default 0x801FFFF0.
    write_bytes("proj/MAIN.EXE", make_psexe(0x80010010, 0x80010000, 0x2000, 0));
    cfg = load(head + kRecompiler);
    EXPECT_EQ(cfg.text_size, 0x2000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);

    // The profile's own values win over the header.
    cfg = load(head + "text_size = \"0x4000\"\nentry_pc = \"0x80010020\"\n" + kRecompiler);
    EXPECT_EQ(cfg.text_size, 0x4000u);
    EXPECT_EQ(cfg.entry_pc, 0x80010020u);

    // Without a readable executable the entry point defaults to the load address.
    write_file("proj/MAIN.EXE", "not an executable");
    // Both keys have to be written here: without a header, a missing load_address or text_size is
    // an error, while the entry point and the stack have defaults.
    cfg = load(head + "load_address = \"0x80020000\"\ntext_size = \"0x1000\"\n" + kRecompiler);
    EXPECT_EQ(cfg.entry_pc, 0x80020000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
}

TEST(GameConfigLayout, AnUnusableExecutableIsNamedWithTheParsersReasonBeforeTheProfilesMessage)
{
    const std::string root = fs::absolute("proj").string();
    // Seventeen bytes cannot even hold the header; the minimum of 2052 is the 2048-byte header and
    // one 4-byte word.
    write_bytes("proj/SHORT.EXE", std::vector<uint8_t>(17, 'x'));
    // Four bytes of text make the file exactly 2052 bytes long, so it passes the size check and is
    // refused only for its magic.
    auto foreign = make_psexe(0x80010000, 0x80010000, 4);
    foreign[0] = 'X';
    write_bytes("proj/FOREIGN.EXE", foreign);
    fs::create_directories("proj/bin");
    // Created empty first because resize_file needs an existing file. The 20 GiB are 21474836480
    // bytes, against a limit of 8388608 + 2048 = 8390656.
    write_bytes("proj/HUGE.EXE", {});
    fs::resize_file("proj/HUGE.EXE", 20ull << 30); // sparse
    // The last two rows name folders: bin exists as one, and an empty exe resolves to the project
    // root itself, which is why its path ends in a slash.
    const struct {
        std::string exe, reason;
    } cases[] = {
        {"NONE.EXE", "Failed to open file: " + root + "/NONE.EXE"},
        {"SHORT.EXE", "File too small: 17 bytes (minimum 2052 bytes)"},
        {"FOREIGN.EXE", "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'"},
        {"HUGE.EXE", "File too large: 21474836480 bytes (maximum 8390656 bytes: the header and an 8 MiB main-RAM "
                     "image)"},
        {"bin", "Failed to open file: " + root + "/bin: is a folder"},
        {"", "Failed to open file: " + root + "/: is a folder"},
    };
    for (const auto &c : cases) {
        // Capturing starts before the load and ends before the checks, so the text belongs to this
        // row alone. The exception is the same in every row; the reason for the unusable file
        // appears only on stderr.
        testing::internal::CaptureStderr();
        const std::string message = load_error("[game]\nname = \"T\"\nexe = \"" + c.exe + "\"\n" + kRecompiler);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        const std::string path = c.exe.empty() ? root + "/" : root + "/" + c.exe;
        // Comparing the whole output also fixes that the reason is printed once and that nothing
        // else is.
        EXPECT_EQ(err, "vandoriel: cannot read the PS-X EXE header of " + path + ": " + c.reason + "\n");
    }
}

TEST(GameConfigDiscs, DiscsListWinsOverDiscEvenWhenEmpty)
{
    const fs::path root = fs::absolute("proj");
    // The presence of the discs key decides, not its content: the empty list hides the disc key
    // next to it.
    EXPECT_TRUE(load(kGame + "discs = []\ndisc = \"a.cue\"\n" + kRecompiler).discs.empty());
    // A single disc is stored as a list with one path, resolved like the others.
    EXPECT_EQ(load(kGame + "disc = \"a.cue\"\n" + kRecompiler).discs, std::vector<fs::path>{root / "a.cue"});
    const GameConfig cfg = load(kGame + "discs = [\"d/1.cue\", \"/abs/2.cue\"]\ndisc_serials = [\"SLUS-1\"]\n"
                                        "disc_crc = \"DEADBEEF\"\ndisc_sha1 = \"ABCdef\"\n" + kRecompiler);
    // The relative path is joined to the project root and the absolute one is kept. Neither file
    // has to exist.
    EXPECT_EQ(cfg.discs, (std::vector<fs::path>{root / "d/1.cue", "/abs/2.cue"}));
    EXPECT_EQ(cfg.disc_serials, std::vector<std::string>{"SLUS-1"});
    EXPECT_TRUE(cfg.disc_crc_given);
    EXPECT_EQ(cfg.disc_crc, 0xDEADBEEFu);
    // The digest is stored in lower case whatever its spelling in the profile.
    EXPECT_EQ(cfg.disc_sha1, "abcdef");
}

TEST(GameConfigNetplay, ValuesAreLowerCasedAndLocalViewportChecked)
{
    // The projection renderer is needed here because width sites are refused without it. The names
    // are written in mixed case to show that they are lower-cased before they are checked.
    const GameConfig cfg = load(kGame + kRecompiler + R"(
[netplay]
content_negotiation = true
require_cue = true
required_tracks = 3
required_leadout_lba = 4294967297
required_disc_fps = ["AB12", "Cd34"]
local_viewport = "Vertical_Split"
local_viewport_aspect = "ADAPTIVE"
local_viewport_renderer = "Projection"
local_viewport_width_sites = ["0x80010000", "0x80020000"]
local_viewport_state_addr = "0x800A0000"
local_viewport_state_values = ["1", "2"]
)");
    EXPECT_TRUE(cfg.content_negotiation);
    EXPECT_TRUE(cfg.require_cue);
    EXPECT_EQ(cfg.required_tracks, 3);
    EXPECT_TRUE(cfg.required_leadout_lba_given);
    // 4294967297 is 2^32 + 1, which leaves 1.
    EXPECT_EQ(cfg.required_leadout_lba, 1u); // low 32 bits
    EXPECT_EQ(cfg.required_disc_fps, (std::vector<std::string>{"ab12", "cd34"}));
    EXPECT_EQ(cfg.local_viewport, "vertical_split");
    EXPECT_EQ(cfg.local_viewport_aspect, "adaptive");
    EXPECT_EQ(cfg.local_viewport_renderer, "projection");
    EXPECT_EQ(cfg.local_viewport_width_sites, (std::vector<uint32_t>{0x80010000, 0x80020000}));
    EXPECT_EQ(cfg.local_viewport_state_addr, 0x800A0000u);
    EXPECT_EQ(cfg.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));
}

TEST(GameConfigNetplay, EachCheckHasItsMessage)
{
    // Ends inside [netplay], so each row only adds the keys it is about.
    const std::string base = kGame + kRecompiler + "[netplay]\n";
    // A valid viewport with the projection renderer, so rows built on it get past those checks and
    // reach the ones on width sites and state values.
    const std::string split = base + "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n";
    std::string seventeen = "local_viewport_width_sites = [";
    // The numbers run from 10000 to 10160 in steps of 10 but are read as hex, so they become
    // 0x10000, 0x10010 and so on up to 0x10160. All are distinct, aligned and in main RAM, which
    // leaves their count as the only fault.
    for (int i = 0; i < 17; ++i) seventeen += (i ? ", \"" : "\"") + std::to_string(10000 + i * 10) + "\"";
    seventeen += "]\n";
    // Keys that need a viewport are refused without one. 0x80010000 and 0x00010000 count as
    // duplicates because they are the same physical address. 0x80800000 is the first address past
    // 8 MiB of RAM, and 0x80010002 is not a multiple of 4. An empty list of state values counts as
    // given, so it gets its own message and not the one about setting both keys.
    const struct {
        std::string text, message;
    } cases[] = {
        {base + "local_viewport = \"Sideways\"\n", "[netplay] local_viewport must be \"vertical_split\", got 'sideways'"},
        {base + "local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {base + "local_viewport_aspect = \"16:9\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
        {base + "local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {base + "local_viewport_renderer = \"native_wide\"\n", "[netplay] local_viewport_renderer requires local_viewport"},
        {base + "local_viewport = \"vertical_split\"\nlocal_viewport_width_sites = [\"0x80010000\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {split + seventeen, "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {split + "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {split + "local_viewport_width_sites = [\"0x80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {split + "local_viewport_width_sites = [\"0x80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {split + "local_viewport_state_addr = \"0x80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {base + "local_viewport_state_addr = \"1\"\nlocal_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {split + "local_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), c.message) << c.text;
}

TEST(GameConfigRecompiler, PatchesAreCheckedForIdsAlignmentAndAliasedSites)
{
    const std::string P = profile_path();
    // Leaves the record open at its end, so a caller can append optional keys such as note before
    // the next record starts.
    auto patch = [](const char *id, const char *addr) {
        return std::string("[[recompiler.patch]]\nid = \"") + id + "\"\naddress = \"" + addr +
               "\"\nexpected = \"0x0C004000\"\nreplacement = \"0\"\n";
    };
    const GameConfig cfg = load(kGame + kRecompiler + patch("a", "0x80012340") + "note = \"why\"\n" +
                                patch("b", "0x80012344"));
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(cfg.patches.size(), 2u);
    EXPECT_EQ(cfg.patches[0].id, "a");
    EXPECT_EQ(cfg.patches[0].address, 0x80012340u);
    EXPECT_EQ(cfg.patches[0].expected, 0x0C004000u);
    EXPECT_EQ(cfg.patches[0].note, "why");
    EXPECT_EQ(cfg.patches[1].note, "");

    // The duplicate-id row uses two different addresses and the duplicate-address row two
    // different ids, so only the intended check can refuse them. 0xA0012340 and 0x80012340 both
    // map to physical 0x00012340. The message for an empty id carries no file path, unlike the
    // others.
    const struct {
        std::string patches, message;
    } cases[] = {
        {patch("", "0x80012340"), "recompiler.patch.id must not be empty"},
        {patch("a", "0x80012342"), P + ": recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {patch("a", "0x80012340") + patch("a", "0x80012348"), P + ": duplicate [[recompiler.patch]] id 'a'"},
        {patch("a", "0x80012340") + patch("b", "0xA0012340"),
         P + ": duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(kGame + kRecompiler + c.patches), c.message);
}

TEST(GameConfigRecompiler, OutStemComesFromTheExecutableNameAsWritten)
{
    // The middle row shows that rom can stand in for exe. PROG.01 keeps its ending because only
    // .bin and .exe are removed.
    const struct {
        const char *key, *value, *stem;
    } cases[] = {{"exe", "dir/MAIN.EXE", "MAIN"}, {"rom", "image.bin", "image"}, {"exe", "PROG.01", "PROG.01"}};
    for (const auto &c : cases) {
        // An address and a size of "0" still count as given, so the executables, which do not
        // exist, are not needed for their headers.
        const std::string text = std::string("[game]\nname = \"T\"\n") + c.key + " = \"" + c.value +
                                 "\"\nload_address = \"0\"\ntext_size = \"0\"\n" + kRecompiler;
        EXPECT_EQ(load(text).out_stem, c.stem);
    }
    // An out_stem key overrides the name derived from the executable.
    EXPECT_EQ(load(kGame + kRecompiler + "out_stem = \"custom\"\n").out_stem, "custom");
}

TEST(GameConfigRecompiler, LoadChargeBatchFallsBackToHotFunctions)
{
    // The address appears twice on purpose: the fallback copies the list as it is, without
    // removing repeats.
    const std::string lists = "hot_funcs = [\"0x80010000\", \"0x80010000\"]\nload_charge_batch = true\n";
    EXPECT_EQ(load(kGame + kRecompiler + lists).load_charge_batch_funcs,
              (std::vector<uint32_t>{0x80010000, 0x80010000}));
    // A list of its own replaces the hot functions; the two are not merged.
    EXPECT_EQ(load(kGame + kRecompiler + lists + "load_charge_batch_funcs = [\"0x80030000\"]\n").load_charge_batch_funcs,
              std::vector<uint32_t>{0x80030000});
    // Without load_charge_batch the hot functions are not copied.
    EXPECT_TRUE(load(kGame + kRecompiler + "hot_funcs = [\"1\"]\n").load_charge_batch_funcs.empty());
}

TEST(GameConfigVsyncQuery, AllFiveAddressesOrNone)
{
    // Sites without the five addresses are not an error, but they are dropped.
    GameConfig cfg = load(kGame + kRecompiler + "[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\n");
    EXPECT_TRUE(cfg.vsync_query_event_horizon_sites.empty());
    cfg = load(kGame + kRecompiler + R"([load_accel.vsync_query]
func = "0x80010000"
counter_addr = "0x80020000"
gpustat_ptr_addr = "0x80030000"
timer1_ptr_addr = "0x80040000"
timer1_cache_addr = "0x80050000"
event_horizon_sites = ["0x80060000"]
event_horizon_any = true
)");
    EXPECT_EQ(cfg.vsync_query_func, 0x80010000u);
    EXPECT_EQ(cfg.vsync_query_timer1_cache_addr, 0x80050000u);
    EXPECT_EQ(cfg.vsync_query_event_horizon_sites, std::vector<uint32_t>{0x80060000});
    EXPECT_TRUE(cfg.vsync_query_event_horizon_any);
}

TEST(GameConfigLoad, OptionTablesAndOfferVulkanAreRead)
{
    const GameConfig cfg = load(kGame + kRecompiler + "[video]\noffer_vulkan = true\nrenderer = \"software\"\n"
                                                      "[data_shards]\nfuncs = [\"0x80010000\"]\n");
    // The one key is stored in two places, in the profile itself and in its runtime options.
    EXPECT_TRUE(cfg.offer_vulkan);
    EXPECT_TRUE(cfg.runtime.offer_vulkan);
    EXPECT_EQ(cfg.runtime.renderer, 0);
    EXPECT_EQ(cfg.data_shard_funcs, std::vector<uint32_t>{0x80010000});
    // The value 10 lies below the lower limit of 30, and the message names the table and not the
    // file.
    EXPECT_EQ(load_error(kGame + kRecompiler + "[audio]\nbuffer_ms = 10\n"), "[audio] buffer_ms out of range (30..500): 10");
}

// The demo's profile as the build installs it beside the executable, copied to a folder outside
// the source tree: its relative paths must resolve inside that folder.
TEST(GameConfigDemo, InstalledProfileLoadsFromACopyOutsideTheClone)
{
    const fs::path bin = VANDORIEL_BIN_DIR;
    // Assertions, so that a missing file ends the test here and not with an exception from
    // copy_file below.
    ASSERT_TRUE(fs::exists(bin / "game.toml"));
    ASSERT_TRUE(fs::exists(bin / "licenses/vandoriel-LICENSE"));
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path install = fs::temp_directory_path() / ("vandoriel-install-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, because copy_file refuses to
    // overwrite an existing file.
    fs::remove_all(install);
    fs::create_directories(install / "licenses");
    fs::copy_file(bin / "game.toml", install / "game.toml");
    fs::copy_file(bin / "licenses/vandoriel-LICENSE", install / "licenses/vandoriel-LICENSE");
    // The boot executable is built by the demo's own build; a small stand-in gives the header.
    write_bytes(install / "DEMO.EXE", make_psexe(0x80010000, 0x80010000, 0x3000, 0x801FFF00));

    const GameConfig cfg = load_game_config(install / "game.toml");
    // The copied licence makes the copy its own project root, and the paths below follow from
    // that.
    EXPECT_EQ(cfg.project_root, install);
    EXPECT_EQ(cfg.id, "VNDR-00001");
    EXPECT_EQ(cfg.exe_path, install / "DEMO.EXE");
    // No seed list was copied: the loader only resolves its path and does not need the file.
    EXPECT_EQ(cfg.seeds, install / "demo.seeds");
    EXPECT_EQ(cfg.out_dir, install / "generated");
    // These three values are the ones given to make_psexe above; 0x3000 is already a whole number
    // of pages.
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.text_size, 0x3000u);
    EXPECT_EQ(cfg.stack_base, 0x801FFF00u);
    EXPECT_EQ(cfg.out_stem, "DEMO");
    fs::remove_all(install);
}

} // namespace
