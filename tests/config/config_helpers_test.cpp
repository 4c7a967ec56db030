// Configuration helpers: hex strings, project roots, output stems, pad modes and the register
// test of draw-distance clamp sites.

#include "config/config_helpers.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace VandorielV4;
using namespace config_test;

namespace {

// Calls the configuration helpers with literal inputs and compares their results, mostly through
// tables of cases. The project-root tests instead build small folder trees in the working
// directory, each under its own top folder, so that the markers of one tree are not ancestors of
// another's files. The clamp-site test assembles its MIPS instruction words with i_type and
// r_type.
TEST(ParseHex, ReadsLikeStrtoulInBase16)
{
    // Leading blanks, a sign and either prefix case are accepted, and reading stops at the first
    // character that is not a hex digit. So "0xz" gives 0, from the digit before the x, and "-1"
    // wraps to 0xFFFFFFFF.
    const struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {"80010000", 0x80010000u},   {"0x80010000", 0x80010000u}, {" 0X80010000", 0x80010000u},
        {"0x80010000z", 0x80010000u}, {"-1", 0xFFFFFFFFu},          {"+1f", 0x1Fu},
        {"0xz", 0u},                  {"ffffffff", 0xFFFFFFFFu},    {"\t00000010", 0x10u},
    };
    for (const auto &c : cases) EXPECT_EQ(parse_hex(c.text, "game.load_address"), c.value) << c.text;
}

TEST(ParseHex, RefusesTextWithoutDigitsOrAboveThirtyTwoBits)
{
    // "100000000" is 2^32, one more than the largest 32-bit value.
    for (const char *text : {"", "   ", "zz", "-", "100000000", "0x1FFFFFFFF"}) {
        const std::string msg = thrown_text([&] { parse_hex(text, "widescreen.cull.bias_sites"); });
        EXPECT_EQ(msg.rfind(std::string("config field 'widescreen.cull.bias_sites': expected hex string, got '") +
                                text + "' (",
                            0),
                  0u)
            << msg;
    }
}

TEST(DeriveOutStem, RemovesOneBinOrExeSuffixInAnyCase)
{
    // Only a suffix at the very end counts, and only one is removed: "a.bin.exe" keeps its .bin,
    // and "game.exe.old" stays whole.
    const struct {
        const char *name, *stem;
    } cases[] = {{"MAIN.EXE", "MAIN"}, {"image.Bin", "image"}, {"PROG.01", "PROG.01"}, {"abc", "abc"},
                 {".bin", ""},         {"a.bin.exe", "a.bin"}, {"game.exe.old", "game.exe.old"}};
    for (const auto &c : cases) EXPECT_EQ(derive_out_stem(c.name), c.stem) << c.name;
}

TEST(FindProjectRoot, LicenceBesideTheFileWinsOverSourceTreeMarkers)
{
    fs::create_directories("p/.git");
    write_file("p/q/game.toml", "");
    EXPECT_EQ(find_project_root("p/q/game.toml"), fs::absolute("p"));

    // Written only after the first check, so the same tree shows both results: p through its .git
    // folder, then p/q through the licence.
    write_file("p/q/licenses/vandoriel-LICENSE", "MIT");
    EXPECT_EQ(find_project_root("p/q/game.toml"), fs::absolute("p/q"));
    EXPECT_EQ(find_project_root(fs::absolute("p/q/game.toml")), fs::absolute("p/q"));
}

TEST(FindProjectRoot, SearchesTheFileFolderAndSevenAncestors)
{
    write_file("m/CMakeLists.txt", "");
    // After the loop seven is m/a1/.../a7 and eight has a8 below that. From a7 the marker folder m
    // is the seventh ancestor; from a8 it is the eighth, out of reach, and the file's own folder
    // is the result.
    fs::path seven = "m", eight = "m";
    for (int i = 1; i <= 8; ++i) {
        eight /= "a" + std::to_string(i);
        if (i <= 7) seven /= "a" + std::to_string(i);
    }
    write_file(seven / "game.toml", "");
    write_file(eight / "game.toml", "");
    EXPECT_EQ(find_project_root(seven / "game.toml"), fs::absolute("m"));
    EXPECT_EQ(find_project_root(eight / "game.toml"), fs::absolute(eight));
}

TEST(FindProjectRoot, LicenceInAnAncestorDoesNotCount)
{
    write_file("t/CMakeLists.txt", "");
    write_file("t/r/licenses/vandoriel-LICENSE", "MIT");
    write_file("t/r/s/game.toml", "");
    // The licence lies one folder above the file, so the search passes t/r and stops at the
    // CMakeLists.txt in t.
    EXPECT_EQ(find_project_root("t/r/s/game.toml"), fs::absolute("t"));
}

TEST(PadModes, ProfileRefusesHybridWhileSettingsReadItAsAnalog)
{
    EXPECT_EQ(pad_mode_from_string("Digital", 1), 2);
    EXPECT_EQ(pad_mode_from_string("ANALOG", 2), 1);
    // An unknown name returns the second argument unchanged, even 7, which is no known mode.
    EXPECT_EQ(pad_mode_from_string("dualshock", 7), 7);
    EXPECT_THROW(pad_mode_from_string("HyBrid", 1), std::runtime_error);
    // The fallback here is 2, so a result of 1 shows that the name was recognised.
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("?", 1), 1);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(5), "analog");
}

// The immediate is masked so that a negative value cannot spill into rt; the other fields must
// already fit. i_type(9, 4, 2, 0x10) gives 0x24820010.
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm)
{
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
// The opcode field stays 0 and funct selects the operation: r_type(4, 5, 2, 0, 0x21) gives
// 0x00851021.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}

TEST(DrawDistanceClampReads, TrueOnlyForAluSourceOperands)
{
    const struct {
        uint32_t insn, reg;
        bool reads;
    } cases[] = {
        {i_type(9, 4, 2, 0x10), 4, true},     // ADDIU reads rs
        {i_type(9, 4, 2, 0x10), 2, false},    // ... not the register it writes
        {i_type(9, 0, 2, 0x10), 0, false},    // register 0 never counts
        {i_type(0x0D, 31, 3, 1), 31, true},   // ORI
        {i_type(0x0E, 5, 3, 1), 5, true},     // XORI, the last immediate ALU op
        {i_type(0x0F, 0, 4, 1), 4, false},    // LUI
        {i_type(0x23, 4, 2, 0), 4, false},    // LW
        {r_type(0, 4, 2, 1, 0x00), 4, true},  // SLL reads rt
        {r_type(4, 0, 2, 1, 0x00), 4, false}, // SLL: rs field is not read
        {r_type(4, 5, 2, 0, 0x21), 4, true},  // ADDU rs
        {r_type(4, 5, 2, 0, 0x21), 5, true},  // ADDU rt
        {r_type(4, 5, 2, 0, 0x21), 2, false}, // ADDU rd
        {r_type(3, 6, 2, 0, 0x2A), 6, true},  // SLT
        {r_type(7, 6, 2, 0, 0x06), 7, true},  // SRLV
        {r_type(4, 5, 0, 0, 0x18), 4, false}, // MULT
        {0, 1, false},                        // NOP
        {i_type(9, 4, 2, 0), 32, false},      // no register 32
    };
    // std::hex stays in force for the register too, so a failure on register 31 prints "reg 1f".
    for (const auto &c : cases)
        EXPECT_EQ(draw_distance_clamp_reads(c.insn, c.reg), c.reads) << std::hex << c.insn << " reg " << c.reg;
}

} // namespace
