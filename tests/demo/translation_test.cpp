// The demo's Japanese greeting on screen: drawn by the demo's own print routine from the title's
// double-byte codes and control pairs, and replaced from the demo's translation table in the
// language the player's settings choose. The text is read back from the displayed picture, glyph
// by glyph, against the font the demo draws with.
//
// Each run stands the test's folder beside the executable: the title profile, settings.toml, the
// BIOS and translations/ are the test's own.

#include "app/startup/host_paths.h"
#include "content/text_xlate.h"
#include "gpu/gpu.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "tools/guest/gpu_text.h"
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Where the demo puts its greeting's box: lines 10 pixels apart from (16, 190).
constexpr int kBoxX = 16, kBoxY = 190;

// The greeting as the demo stores it: "KONNICHIWA" FE FF "SEKAI!" in full-width letters.
const char *const kGreetingHex = "826a826e826d826d826882628267826882768260feff82728264826a826082688149";

// One line of the demo's font from the displayed picture at (x, y): each 6-pixel cell's 5 x 7
// pixels of the font's colour, matched against the glyphs; '~' where none matches.
std::string read_line(int x, int y)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint16_t *vram = gpu_get_vram();
    std::string line;
    for (int cell = 0; cell < 48; ++cell) {
        unsigned char rows[7];
        for (int r = 0; r < 7; ++r) {
            rows[r] = 0;
            for (int c = 0; c < 5; ++c) {
                const int px = info.x + x + 6 * cell + c, py = info.y + y + r;
                if ((vram[py * GPU_VRAM_WIDTH + px] & 0x7FFF) == 0x7FFF) rows[r] |= uint8_t(0x10 >> c);
            }
        }
        char ch = '~';
        for (int g = 0; g < 64; ++g)
            if (std::equal(rows, rows + 7, gt_font[g])) ch = char(0x20 + g);
        line += ch;
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// The test's folder as the executable's: a licence file marking it as the project root, the
// demo's title profile, the built-in BIOS, settings.toml with the language (none when empty) and
// translations/ with the given tables (name, text).
std::string stand_beside_the_executable(const std::string &language,
                                        const std::vector<std::pair<std::string, std::string>> &tables)
{
    const fs::path here = fs::current_path();
    host_paths_set_exe_dir_for_tests(here);
    test_disc::write_text("licenses/vandoriel-LICENSE", "licence");
    fs::create_directories("bios");
    fs::create_symlink(vtest::bin_dir() + "/bios/openbios.bin", "bios/openbios.bin");
    if (!language.empty()) test_disc::write_text("settings.toml", "[localization]\nlanguage = \"" + language + "\"\n");
    fs::create_directories("translations");
    for (const auto &[name, text] : tables) test_disc::write_text("translations/" + name, text);
    const std::string bin = vtest::bin_dir();
    return vtest::write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds",
                                     "[localization]\nlanguage = \"en\"\n");
}

std::string shipped_table()
{
    const test_disc::Bytes b = test_disc::read_file(vtest::bin_dir() + "/translations/demo.toml");
    return std::string(b.begin(), b.end());
}

struct OnScreen {
    const char *language;
    const char *lines[3];
};

void PrintTo(const OnScreen &s, std::ostream *os) { *os << s.language; }

class DemoGreeting : public ::testing::TestWithParam<OnScreen> {};

TEST_P(DemoGreeting, ShowsTheTextOfTheLanguageTheSettingsChoose)
{
    VTEST_IN_OWN_PROCESS();
    const OnScreen &want = GetParam();
    // A table of the test's own for the print routine's control pairs: a new page empties the box,
    // a return writes over the line from its start, a line break starts the next line.
    const std::string controls = std::string("[[entry]]\nsrc_hex = \"") + kGreetingHex +
                                 "\"\nxx = \"GONE\\nGONE TOO\\fABCDEF\\rXY\\nZ\"\n";
    vtest::BootOptions opt;
    opt.game = stand_beside_the_executable(want.language, {{"demo.toml", shipped_table()}, {"zz.toml", controls}});
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: running\n";
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << run.tty;
    EXPECT_STREQ(text_xlate_language(), want.language);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_line(kBoxX, kBoxY + 10 * i), want.lines[i]) << "line " << i;
    EXPECT_EQ(read_line(8, 8), "VANDORIEL DEMO") << "the demo's other text is left alone";
}

INSTANTIATE_TEST_SUITE_P(Languages, DemoGreeting,
                         ::testing::Values(OnScreen{"jp", {"KONNICHIWA", "SEKAI!", ""}},
                                           OnScreen{"en", {"HELLO,", "WORLD!", ""}},
                                           OnScreen{"fr", {"BONJOUR,", "LE MONDE !", ""}},
                                           OnScreen{"xx", {"XYCDEF", "Z", ""}}),
                         [](const auto &info) { return std::string(info.param.language); });

// With capture on and no table, the report lists the greeting as untranslated; a table written
// while the demo runs and reloaded through the report replaces it from the next frame on.
TEST(DemoGreetingCapture, TheReportListsTheGreetingUntilATableIsReloaded)
{
    VTEST_IN_OWN_PROCESS();
    vtest::BootOptions opt;
    opt.game = stand_beside_the_executable("", {});
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.env = {{"PSX_XLATE_CAPTURE", "1"}};
    std::string stats, todo, reload, todo_after;
    std::vector<char> buf(1 << 20);
    const auto report = [&](const char *sub) {
        return std::string(buf.data(), size_t(text_xlate_debug_json(sub, buf.data(), int32_t(buf.size()))));
    };
    uint32_t reload_frame = 0;
    opt.on_frame = [&](uint32_t frame, const std::string &tty) {
        if (reload_frame || tty.find("demo: running\n") == std::string::npos) return;
        stats = report("stats");
        todo = report("todo");
        test_disc::write_text("translations/demo.toml", shipped_table());
        reload = report("reload");
        todo_after = report("todo");
        reload_frame = frame;
    };
    opt.stop_when = [&](const std::string &) { return reload_frame != 0; };
    opt.frames_after_stop = 3;
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_NE(reload_frame, 0u) << run.tty;

    EXPECT_EQ(stats.rfind("{\"lang\":\"en\",\"apply\":false,\"capture\":true,\"table_entries\":0,\"distinct_captured\":1,"
                          "\"calls\":",
                          0),
              0u)
        << stats;
    EXPECT_NE(stats.find(",\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,\"vram_patches\":0,"
                         "\"vram_applied\":0,\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}"),
              std::string::npos)
        << stats;
    EXPECT_NE(todo.find(std::string("\"len\":34,")), std::string::npos) << todo;
    EXPECT_NE(todo.find(std::string("\"term\":\"ffff\",\"xl\":false,\"hex\":\"") + kGreetingHex + "\"}"),
              std::string::npos)
        << todo;
    EXPECT_EQ(reload, "{\"reloaded\":true,\"entries\":1}");
    EXPECT_EQ(todo_after, "[]");
    EXPECT_EQ(read_line(kBoxX, kBoxY), "HELLO,");
    EXPECT_EQ(read_line(kBoxX, kBoxY + 10), "WORLD!");
}

} // namespace
