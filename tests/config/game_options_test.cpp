// Game options: the game_options.toml reader and the persistent store that keeps guest RAM
// variables across runs in a ".options" text file.

#include "config/game_options.h"

#include "core/memory.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <toml.hpp>

using namespace VandorielV4;
using namespace config_test;

namespace {

// The reader takes a path, so the text is written out first and the path from write_file is handed
// on. Exceptions from the reader pass through untouched, which the tests for bad input depend on.
GameOptions load_text(const std::string &text)
{
    return load_game_options(write_file("game_options.toml", text));
}

// Name and address are put in quotes here, but rest goes in verbatim, so the caller decides the
// TOML type of the other values: size = "1" reaches the reader as a string. The closing newline
// lets two results be joined into one document.
std::string option(const std::string &name, const std::string &addr, const std::string &rest)
{
    return "[[option]]\nname = \"" + name + "\"\naddr = \"" + addr + "\"\n" + rest + "\n";
}

TEST(GameOptionsLoad, ReadsEntriesInFileOrder)
{
    // The first entry has a min alone and the second a max alone. Together they pin the range rule
    // from both sides: a max without a min makes a range that starts at 0.
    const GameOptions list = load_text(option("volume", "0x80012345", "size = 1\nmin = 5\n") +
                                       option("mode", "0x00012000", "size = 2\ninit_store_pc = \"0x80020000\"\nmax = 3"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "volume");
    EXPECT_EQ(list[0].addr, 0x80012345u);
    EXPECT_FALSE(list[0].range_given); // a min without a max is no range
    EXPECT_EQ(list[1].size, 2);
    EXPECT_EQ(list[1].init_store_pc, 0x80020000u);
    EXPECT_TRUE(list[1].range_given);
    EXPECT_EQ(list[1].min, 0);
    EXPECT_EQ(list[1].max, 3);
    // An empty path, a path with no file behind it and a file without entries give an empty list,
    // not an exception.
    EXPECT_TRUE(load_game_options("").empty());
    EXPECT_TRUE(load_game_options("absent.toml").empty());
    EXPECT_TRUE(load_text("").empty());
}

TEST(GameOptionsLoad, InvalidEntriesFailWithTheirMessages)
{
    const struct {
        std::string text, message;
    } cases[] = {
        {option("speed", "0x80010000", "size = 4"), "game_options [[option]] 'speed' size must be 1 or 2: 4"},
        {option("speed", "0x80010000", "size = 1\nmin = 5\nmax = 3"), "game_options 'speed' max (3) < min (5)"},
        // Only main RAM: the store reads the fields back through the memory bus at exit.
        {option("cd", "0x1F801800", "size = 1"), "game_options [[option]] 'cd' addr 0x1F801800 must be in main RAM"},
        {option("k2", "0xC0000000", "size = 1"), "game_options [[option]] 'k2' addr 0xC0000000 must be in main RAM"},
        {option("end", "0x807FFFFF", "size = 2"), "game_options [[option]] 'end' addr 0x807FFFFF must be in main RAM"},
    };
    for (const auto &c : cases) EXPECT_EQ(thrown_text([&] { load_text(c.text); }), c.message) << c.text;
    // The accepted neighbour of the 'end' case. Two bytes at 0xA07FFFFE take offsets 0x7FFFFE and
    // 0x7FFFFF, the last two of the 8 MiB, while two bytes at 0x807FFFFF would need offset
    // 0x800000.
    EXPECT_EQ(load_text(option("last", "0xA07FFFFE", "size = 2")).size(), 1u);
    const std::string hex = thrown_text([] { load_text(option("x", "nope", "size = 1")); });
    // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
    // test. It stops at the open parenthesis because the detail after it is not pinned.
    EXPECT_EQ(hex.rfind("config field 'game_options [[option]] 'x' addr': expected hex string, got 'nope' (", 0), 0u)
        << hex;
    // These four are told apart by exception type, not by message: broken syntax, a size of the
    // wrong type, no size at all, and an option key that holds a number where tables are expected.
    EXPECT_THROW(load_text("[[option]\n"), toml::syntax_error);
    EXPECT_THROW(load_text(option("x", "0x80010000", "size = \"1\"")), toml::type_error);
    EXPECT_THROW(load_text(option("x", "0x80010000", "")), std::out_of_range);
    EXPECT_THROW(load_text("option = 1\n"), toml::type_error);
}

// Arms the store with fields a (1 byte at 0x80012345, 0..255) and b (2 bytes at 0x80012400).
void configure(const char *path)
{
    // The arrays run in parallel: index i describes one field across all of them, and the last
    // argument is their common length. The bounds of b span the whole int32_t range, so no 2-byte
    // value can fall outside them.
    const uint32_t addrs[] = {0x80012345, 0x80012400};
    const uint8_t sizes[] = {1, 2};
    const char *names[] = {"a", "b"};
    const int32_t mins[] = {0, INT32_MIN};
    const int32_t maxs[] = {255, INT32_MAX};
    game_options_configure(path, addrs, sizes, names, mins, maxs, 2);
}

std::string debug_json()
{
    // The buffer has to hold the whole text. A shorter one receives a cut but terminated string,
    // and the searches in the tests would then miss what they look for.
    char buf[3072];
    game_options_debug_json(buf, sizeof buf);
    return buf;
}

TEST(GameOptionsStore, LoadsValuesThatFitAndSubstitutesGuestStores)
{
    // a=300 is above the maximum of 255 and makes up the one rejection; a=0x10 and b=010 are the
    // two matches. The spaced "b = 5" does not replace the 8, and neither the unknown name nor the
    // line without an equals sign moves a counter.
    write_file("t.options", "# comment\nformat_version=1\na=300\na=0x10\nb=010\nb = 5\nunknown=1\nnoequals\n");
    configure("t.options");
    // The second argument is the value the guest is about to store, and the result is the value to
    // use in its place. Getting 99 back therefore means that nothing was substituted.
    EXPECT_EQ(psx_game_option_store(0x00012345, 99), 0x10u); // segment bits ignored
    EXPECT_EQ(psx_game_option_store(0xA0012400, 99), 8u);    // octal 010
    EXPECT_EQ(psx_game_option_store(0x80012346, 99), 99u);   // no field there
    const std::string json = debug_json();
    EXPECT_NE(json.find("\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":1,\"version_rejected\":0"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"name\":\"a\",\"addr\":\"0x80012345\",\"size\":1,\"min\":0,\"max\":255,\"loaded\":16,"
                        "\"valid\":1,"),
              std::string::npos)
        << json;
}

TEST(GameOptionsStore, NewerFormatIsIgnoredEntirely)
{
    write_file("t.options", "format_version=2\na=1\n");
    configure("t.options");
    EXPECT_EQ(psx_game_option_store(0x80012345, 7), 7u);
    EXPECT_NE(debug_json().find("\"matched\":0,\"rejected\":0,\"version_rejected\":1"), std::string::npos);

    // The version line may follow the values. The second configure also replaces the state left by
    // the first, so the earlier refusal no longer blocks a=9.
    write_file("t.options", "a=9\nformat_version=1\n");
    configure("t.options");
    EXPECT_EQ(psx_game_option_store(0x80012345, 7), 9u);
}

TEST(GameOptionsStore, SavesRamValuesThroughATemporaryFile)
{
    // The pointer is the base of main RAM, so indexes are physical offsets: the field at
    // 0x80012345 is ram[0x12345].
    uint8_t *ram = memory_get_ram_ptr();
    const fs::path path = fs::absolute("save/game.options");
    fs::create_directories(path.parent_path());
    // No file exists at this point, so the store starts with nothing loaded, which the first save
    // below needs.
    configure(path.c_str());
    ram[0x12345] = 0;
    ram[0x12400] = 0;
    ram[0x12401] = 0;
    game_options_save_now();
    EXPECT_FALSE(fs::exists(path)) << "all zero and nothing loaded: no file";

    ram[0x12345] = 200;
    // The 2-byte field is read low byte first: 0x34 and 0x12 give 0x1234, which is saved as 4660.
    ram[0x12400] = 0x34;
    ram[0x12401] = 0x12;
    game_options_save_now();
    EXPECT_EQ(read_file(path), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\na=200\nb=4660\n");

    // Loaded once, zeros are saved too.
    configure(path.c_str());
    std::memset(ram + 0x12345, 0, 1);
    std::memset(ram + 0x12400, 0, 2);
    // RAM is zero as in the first save, but values have been loaded since, so the file is
    // rewritten. If zeros were skipped here as well, an option set back to 0 would return with its
    // old value 200.
    game_options_save_now();
    EXPECT_EQ(read_file(path), "# Persistent game options (issue #5). Written by the runtime on exit.\n"
                               "format_version=1\na=0\nb=0\n");
    // A temporary file left behind by a save would turn up here under another name.
    for (const auto &entry : fs::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path().filename(), "game.options");
}

TEST(GameOptionsStore, KeepsAtMost32FieldsAndBoundsItsJson)
{
    uint32_t addrs[40];
    uint8_t sizes[40];
    std::vector<std::string> storage;
    const char *names[40];
    for (int i = 0; i < 40; ++i) {
        addrs[i] = 0x80013000 + i;
        sizes[i] = 1;
        storage.push_back("field_" + std::to_string(i));
    }
    // The pointers are taken once storage has stopped growing. push_back may move the strings, and
    // short ones usually keep their characters inside the string object, so a c_str() taken in the
    // first loop could dangle.
    for (int i = 0; i < 40; ++i) names[i] = storage[i].c_str();
    // The result is the number of fields kept: of the 40 offered, 8 are dropped without an error.
    // Null bounds arrays are accepted.
    EXPECT_EQ(game_options_configure("many.options", addrs, sizes, names, nullptr, nullptr, 40), 32);
    char small[64];
    const int full = game_options_debug_json(small, sizeof small);
    // The result is the length of the full text and not what was written, as with snprintf. The
    // 64-byte buffer holds 63 characters and the terminator.
    EXPECT_GT(full, 64);
    EXPECT_EQ(std::strlen(small), 63u);
    // A null path leaves the store without fields, even though a valid one is offered.
    EXPECT_EQ(game_options_configure(nullptr, addrs, sizes, names, nullptr, nullptr, 1), 0);
}

} // namespace
