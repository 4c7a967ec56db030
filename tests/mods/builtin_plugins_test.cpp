// The plug-ins compiled into the executable, run by activation of a committed plan: the options of
// their packages turned into the requests of the frontend's setters (recorded here through the
// setter table), the PGXP request and the bezel artwork, with every default of a missing or
// malformed option.

#include "plan_fixture.h"
#include "runtime_fixture.h"

#include "content/hd_textures.h"
#include "core/pgxp.h"
#include "tests/support/test_disc_builder.h"

#include <functional>

namespace {

using namespace plan_test;
using VandorielV4::ModPackageManager;

// Activation reaches the setters through the frontend table, so the recorders can only report
// through this shared list. It holds one formatted line per request in call order, and run()
// empties it just before activation.
std::vector<std::string> g_calls;

// The recorders answer 1 whatever they are given, so no range check happens here; a value such as
// 2000 is recorded exactly as the plug-in passed it on.
int record_load(unsigned multiplier, unsigned release)
{
    g_calls.push_back("load " + std::to_string(multiplier) + " " + std::to_string(release));
    return 1;
}
int record_disc(unsigned divisor, unsigned budget)
{
    g_calls.push_back("disc " + std::to_string(divisor) + " " + std::to_string(budget));
    return 1;
}
int record_bezel(const char *path)
{
    g_calls.push_back(std::string("bezel ") + path);
    return 1;
}

// A choice option holding exactly `value` (any text), or none when value is null.
std::string text_option(const std::string &feature, const std::string &id, const char *value)
{
    // Null and "" are different cases: null leaves the option out of the manifest, while ""
    // declares an option whose value is empty text.
    if (!value) return "";
    // The value is both the default and the single choice, so text such as "8x" or "TRUE" becomes
    // the option's value without any selection being made.
    return "[[option]]\nfeature = " + quoted(feature) + "\nid = " + quoted(id) + "\nlabel = \"l\"\ntype = \"choice\"\n" +
           "default = " + quoted(value) + "\nchoice = [{ value = " + quoted(value) + ", label = \"v\" }]\n";
}

// Each test installs one package through run() and compares the text it answers. PGXP and HD
// textures have no recorder, so their tests look at the request query or the printed lines
// instead.
class Builtins : public ::testing::Test {
protected:
    fs::path root = fs::absolute("mods");
    void SetUp() override
    {
        // Only the first three slots, for loads, disc reads and the bezel, have a recorder; the
        // rest stay null.
        g_mod_frontend_setters = {record_load, record_disc, record_bezel, nullptr, nullptr, nullptr};
        test_disc::write_file("disc.bin", runtime_test::Bytes(2352, 0));
    }
    // Installs package `id` with one feature holding `tables` and the plug-in, selects it, commits
    // and activates; answers the setter calls and what was printed.
    std::string run(const std::string &id, const std::string &feature, const std::string &plugin_id,
                    const std::string &tables, const std::function<void(ModPackageManager &)> &choose = {})
    {
        // Cases in a loop reuse the same package id and version, so the tree of the previous case
        // has to go before the new manifest is written.
        fs::remove_all(root);
        write_package(root, "installed", id, "1.0.0",
                      manifest(9, "", plan_test::feature(feature) + tables + plugin(feature, plugin_id),
                               "[[target]]\ngame_id = \"*\"\n", id, "1.0.0"));
        ModPackageManager m{root};
        std::string error;
        EXPECT_TRUE(m.scan(&error)) << error;
        // The manager is local and the runtime is given only the root, so the choices made here
        // reach it through save_state. They must be made after the scan and before the save.
        m.selections[id].enabled = true;
        if (choose) choose(m);
        EXPECT_TRUE(m.save_state(&error)) << error;
        EXPECT_TRUE(VandorielV4::mod_runtime_initialize(root, kTitle, 0x80010000, "", &error)) << error;
        // Activation works on the committed plan, so initialize and commit have to succeed first,
        // in this order.
        EXPECT_TRUE(VandorielV4::mod_runtime_commit("disc.bin", &error, true)) << error;
        // Clearing here, after the commit, leaves only the calls made by activation itself.
        g_calls.clear();
        // Only standard output is captured. A test interested in standard error has to capture it
        // around the whole run() call.
        testing::internal::CaptureStdout();
        mod_runtime_activate_plugins();
        std::string out = testing::internal::GetCapturedStdout();
        // Printed text comes first, then one line per setter call. An exact match on "load 4 0\n"
        // therefore also proves that activation printed nothing to standard output.
        for (const std::string &c : g_calls) out += c + "\n";
        return out;
    }
};

TEST_F(Builtins, FastLoadingAsksForItsMultiplierOrUncappedLoads)
{
    const std::string p = "psx.enhancement.fast-loading", f = "fast-loading";
    // A null column omits the option. "true" for uncapped wins over a multiplier of 8 and asks for
    // 0; otherwise a whole positive number is passed on, and "8x", "0", "-3", "" or no option at
    // all give 4.
    const struct {
        const char *uncapped, *multiplier, *call;
    } cases[] = {
        {"true", "8", "load 0 0\n"}, {nullptr, "8", "load 8 0\n"},  {"false", "16", "load 16 0\n"},
        {nullptr, "8x", "load 4 0\n"}, {nullptr, "0", "load 4 0\n"}, {nullptr, "-3", "load 4 0\n"},
        {nullptr, "", "load 4 0\n"},  {nullptr, nullptr, "load 4 0\n"},
        // Out of range for the setter, which rejects it with its own line.
        {nullptr, "2000", "load 2000 0\n"},
    };
    for (const auto &c : cases) {
        // A null pointer cannot be turned into a std::string, so "-" stands for a missing option
        // in the trace.
        SCOPED_TRACE(std::string(c.uncapped ? c.uncapped : "-") + " " + (c.multiplier ? c.multiplier : "-"));
        EXPECT_EQ(run(p, f, "psx.fast-loading", text_option(f, "uncapped", c.uncapped) + text_option(f, "multiplier", c.multiplier)),
                  c.call);
    }
    // Listed by another package whose options are not the fast-loading package's: the defaults.
    EXPECT_EQ(run("other", "main", "psx.fast-loading", text_option("main", "multiplier", "8")), "load 4 0\n");
}

TEST_F(Builtins, CdSpeedAsksForADivisorOrInstantReads)
{
    const std::string p = "psx.enhancement.cd-speed", f = "cd-speed";
    // Instant reads ask for divisor 0 with the budget, 32 when none is given. Only the exact text
    // "true" counts: "TRUE" with a budget of 64 falls back to divisor 4 and budget 0. A multiplier
    // of "2" becomes the divisor, while "x2" gives 4.
    const struct {
        const char *instant, *budget, *multiplier, *call;
    } cases[] = {
        {"true", nullptr, nullptr, "disc 0 32\n"},   {"true", "64", "8", "disc 0 64\n"},
        {"TRUE", "64", nullptr, "disc 4 0\n"},       {nullptr, nullptr, "2", "disc 2 0\n"},
        {"false", "64", "x2", "disc 4 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.instant ? c.instant : "-"));
        EXPECT_EQ(run(p, f, "psx.cd-speed",
                      text_option(f, "instant", c.instant) + text_option(f, "instant_budget", c.budget) +
                          text_option(f, "multiplier", c.multiplier)),
                  c.call);
    }
}

TEST_F(Builtins, PgxpAsksForItsModes)
{
    const std::string f = "pgxp";
    // The answer of run() is dropped because the PGXP request goes through no recorder. "yes" is
    // not "true", so culling is expected to be 0.
    run("psx.enhancement.pgxp", f, "psx.pgxp", text_option(f, "cpu_mode", "true") + text_option(f, "culling", "yes"));
    // Starting at -1 makes the checks fail if the query leaves either value unwritten.
    int cpu = -1, culling = -1;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
    EXPECT_EQ(cpu, 1);
    EXPECT_EQ(culling, 0);
}

TEST_F(Builtins, BezelHandsOnItsArtworkOrSaysThereIsNone)
{
    const std::string art = resource("main", "artwork");
    // The exact match covers both halves of the answer: the message was printed and no bezel call
    // followed it.
    EXPECT_EQ(run("bezels", "main", "psx.bezel", art), "vandoriel: bezel artwork enabled with no image selected\n");
    const std::string image = fs::absolute("frame.png").string();
    // The content is not a real image; the test only follows the path from the selection to the
    // setter.
    test_disc::write_text(image, "png");
    EXPECT_EQ(run("bezels", "main", "psx.bezel", art,
                  [&](ModPackageManager &m) { m.selections["bezels"].features["main"].resources["artwork"] = image; }),
              "bezel " + image + "\n");
}

TEST_F(Builtins, HdTexturesNeedAPackFolder)
{
    // The capture starts before run(), which collects standard output only and would not return
    // this message.
    testing::internal::CaptureStderr();
    run("hd", "main", "psx.hd-textures", resource("main", "pack"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vandoriel: HD textures require a selected pack folder\n");
}

TEST_F(Builtins, HdTexturesOpenTheSelectedFolderWithReplacementsOnAndDumpingOffByDefault)
{
    // The folder lies beside the mods root, not in it, so the remove_all at the start of each
    // run() leaves it alone.
    const fs::path folder = fs::absolute("hd-folder");
    fs::create_directories(folder);
    const auto select = [&](ModPackageManager &m) { m.selections["hd"].features["main"].resources["pack"] = folder.string(); };
    const std::string pack = resource("main", "pack", "format = \"folder\"\n");
    // Missing options give replacements on and dumping off. Once an option is present only "true"
    // turns it on, so "TRUE" switches replacements off despite their default.
    const struct {
        const char *replacements, *dump, *line;
    } cases[] = {
        {nullptr, nullptr, "(replacements on, dumping off)"},
        {"false", "true", "(replacements off, dumping on)"},
        {"TRUE", "yes", "(replacements off, dumping off)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.replacements ? c.replacements : "-") + " " + (c.dump ? c.dump : "-"));
        const std::string out = run("hd", "main", "psx.hd-textures",
                                    pack + text_option("main", "replacements", c.replacements) + text_option("main", "dump", c.dump),
                                    select);
        // A search, not an exact match, so other printed lines may surround this one.
        EXPECT_NE(out.find("vandoriel: HD textures: " + folder.string() + " " + c.line + "\n"), std::string::npos) << out;
        // Closes the pack opened by this case before the next one activates the plug-in again.
        gpu_hd_textures_shutdown();
    }
}

} // namespace
