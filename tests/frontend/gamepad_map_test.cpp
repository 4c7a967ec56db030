// Gamepad mapping: source lists, input.ini and per-device mappings.

#include "app/frontend/gamepad_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Sources = std::vector<ControllerSource>;
// Short names for the source kinds, so that a case reads as {kind, index}: {B, 10} is button 10,
// {N, 1} is axis 1 pushed to its negative side.
constexpr uint32_t B = SOURCE_BUTTON, P = SOURCE_AXIS_POS, N = SOURCE_AXIS_NEG;

// The temporary stream closes at the end of the statement, so the text is on disk before the
// loader opens the file. Earlier content is replaced.
void write(const char *path, const std::string &text) { std::ofstream(path) << text; }

// The looked-up index is used unchecked, so pass only slot names that exist.
const PsxButtonMap &slot(const ControllerMap &m, const char *name) { return m[size_t(controller_map_slot(name))]; }

// Each text must give exactly the listed sources in order. The cases show that spaces and letter
// case don't matter, that empty and unknown words are dropped without spoiling the list, and that
// a bare trigger counts as its positive side.
TEST(ParseSourceList, NamesSignsAndSdlNames)
{
    struct Case {
        const char *text;
        Sources sources;
    } cases[] = {
        {"a", {{B, 0}}},
        {" A , RightShoulder ", {{B, 0}, {B, 10}}},
        {"dpadleft", {{B, 13}}},
        {"view, menu", {{B, 4}, {B, 6}}},
        {"lefttrigger", {{P, 4}}},
        {"lefttrigger-", {{N, 4}}},
        {"lt+", {{P, 4}}},
        {"lefty-", {{N, 1}}},
        {"rightx+", {{P, 2}}},
        {"lefty", {}},           // a stick axis needs a sign
        {"lsup+", {{N, 1}}},     // the ls/rs words ignore a sign
        {"rsright", {{P, 2}}},
        {"misc1", {{B, 15}}},    // an SDL button name
        {"paddle2", {{B, 17}}},
        {"none", {}},
        {"disabled, ,", {}},
        {"bogus", {}},
        {"+", {}},               // too short to carry a sign
        {"a-", {{B, 0}}},        // a sign on a button is dropped
    };
    for (const Case &c : cases) EXPECT_EQ(parse_source_list(c.text), c.sources) << c.text;
}

TEST(InputIni, MissingFileIsWrittenWithTheDefaultsAndTheyAreInForce)
{
    // Needs a working directory without input.ini; a file left by another test would be loaded in
    // place of the defaults.
    load_input_config_file("input.ini", "");
    std::stringstream text;
    text << std::ifstream("input.ini").rdbuf();
    std::vector<std::string> lines;
    for (std::string l; std::getline(text, l);) lines.push_back(l);
    // The exact count pins the layout, since the checks below address lines by position.
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines[0], "; Vandoriel input mapping. PSX buttons are active when any listed source is pressed.");
    EXPECT_EQ(lines[4], "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.");
    EXPECT_EQ(lines[10], "deadzone = 3277");
    EXPECT_EQ(lines[13], "up = dpup");
    EXPECT_EQ(lines[36], "rs_right = rightx+");
    EXPECT_EQ(slot(controller_map, "cross").sources, (Sources{{B, 0}}));
    EXPECT_EQ(slot(controller_map, "ls_left").sources, (Sources{{N, 0}}));
    EXPECT_EQ(slot(controller_map, "ls_up").digital_mask, 0x10);
    EXPECT_EQ(controller_deadzone, 3277);
}

TEST(InputIni, SectionsSetTheGlobalAndPerDeviceMappings)
{
    // The order of the sections matters here: [mapping] appears both before and after the device
    // section, to show which global keys a device inherits.
    write("input.ini", "[controller]\n"
                       "deadzone = 99999 ; clamped\n"
                       "[mapping]\n"
                       "cross = a, rightshoulder\n"
                       "circle = none\n"
                       "ls_up = lefty\n"
                       "[Mapping.ABCDEF]\n"
                       "cross = x\n"
                       "[mapping]\n"
                       "triangle = b   # after the device section: global only\n"
                       "[other]\n"
                       "square = b\n");
    load_input_config_file("input.ini", "");
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_EQ(slot(controller_map, "cross").sources, (Sources{{B, 0}, {B, 10}}));
    EXPECT_TRUE(slot(controller_map, "circle").sources.empty());
    // A stick axis without a sign gives no source, and that empty list replaces the default
    // instead of leaving it.
    EXPECT_TRUE(slot(controller_map, "ls_up").sources.empty());
    EXPECT_EQ(slot(controller_map, "triangle").sources, (Sources{{B, 1}}));
    EXPECT_EQ(slot(controller_map, "square").sources, (Sources{{B, 2}})); // [other] is ignored
    // Checked before the lookup below, because operator[] would quietly create a missing entry.
    ASSERT_EQ(controller_maps_by_guid.count("abcdef"), 1u);                 // the header is lower-cased
    const ControllerMap &dev = controller_maps_by_guid["abcdef"];
    EXPECT_EQ(slot(dev, "cross").sources, (Sources{{B, 2}}));
    EXPECT_EQ(slot(dev, "circle").sources, Sources{});                // copied when the header was read
    // The device map was copied while triangle still had its default, button 3; the later
    // "triangle = b" changes the global map alone.
    EXPECT_EQ(slot(dev, "triangle").sources, (Sources{{B, 3}}));      // later global keys do not reach it
}

TEST(InputIni, EnabledOffEmptiesEveryMappingAndUnknownValuesKeepThePrevious)
{
    struct Case {
        const char *enabled;
        bool empty;
    } cases[] = {{"off", true}, {"No", true}, {"maybe", false}, {"yes", false}};
    // Every pass rewrites and reloads the file. "maybe" comes right after "No" and still expects
    // filled maps, so a load must start from enabled and not carry the last file's setting over.
    for (const Case &c : cases) {
        write("input.ini", std::string("[controller]\nenabled = ") + c.enabled +
                               "\ndeadzone = -5\n[mapping.dev1]\ncross = b\n");
        load_input_config_file("input.ini", "");
        EXPECT_EQ(controller_deadzone, 0);
        // The file never mentions start, so this shows that switching off clears default bindings
        // as well as the listed ones.
        EXPECT_EQ(slot(controller_map, "start").sources.empty(), c.empty) << c.enabled;
        EXPECT_EQ(slot(controller_maps_by_guid["dev1"], "cross").sources.empty(), c.empty) << c.enabled;
    }
}

TEST(ApplySourcesToMap, OnlyExactSlotNames)
{
    // Works on a copy, which leaves the global map as the untouched reference for the comparison
    // below.
    ControllerMap m = controller_map;
    apply_sources_to_map(m, "Cross", "b");
    // The capitalised name matches no slot, so the call must change nothing.
    EXPECT_EQ(slot(m, "cross").sources, slot(controller_map, "cross").sources);
    apply_sources_to_map(m, "cross", "b");
    EXPECT_EQ(slot(m, "cross").sources, (Sources{{B, 1}}));
}

} // namespace
