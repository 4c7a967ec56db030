// state.toml: reading both format versions with their failures, the writer's layout, escaping that
// reads back, and the whole-file replacement.

#include "fixtures.h"

#include <atomic>
#include <thread>

using namespace VandorielV4;
using namespace mods_test;

namespace {

// Loads text as <root>/state.toml; the error without its "<path>: " ("[error]" for the TOML
// library's own messages), "" on success.
std::string load(ModPackageManager &m, const std::string &text)
{
    // Every call overwrites the same state.toml, so one manager can be taken through many texts in
    // a row.
    const fs::path path = write_file(m.root / "state.toml", text);
    std::string error;
    if (m.load_state(&error)) return "";
    const std::string prefix = path.string() + ": ";
    // Every failure has to name the file first. The caller's expected texts leave that prefix out
    // because it depends on where the test runs.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    const std::string rest = error.substr(prefix.size());
    // The library's own wording and position details are cut down to the tag, so the expected
    // texts depend only on messages that do not start with it.
    return rest.rfind("[error]", 0) == 0 ? "[error]" : rest;
}

// The temporary files of state.toml left in the root.
int temporaries(const fs::path &root)
{
    int n = 0;
    // rfind with position 0 is a prefix test, and its bool adds 0 or 1. Folders count as well as
    // files, and the root must exist or the iterator throws.
    for (const fs::directory_entry &e : fs::directory_iterator(root))
        n += e.path().filename().string().rfind("state.toml.tmp", 0) == 0;
    return n;
}

TEST(ModState, ReadingAndItsFailures)
{
    ModPackageManager m(fs::absolute("mods"));
    // Entries set by hand show that loading replaces what the manager held. Without the clearing,
    // "stale" would survive a load that finds no file.
    m.selections["stale"].enabled = true;
    m.sources["stale"] = "/x";
    EXPECT_TRUE(m.load_state()); // no file: nothing is selected
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());

    // The error is what load() returns: the message without its path, or an empty string where the
    // text must be accepted.
    struct Case {
        const char *name;
        std::string text;
        std::string error;
    };
    // The last row splits its literal after \xea because a hex escape takes every hex digit that
    // follows, and the next letter is an e.
    const Case cases[] = {
        {"format 1 alone", "format_version = 1\n", ""},
        {"format 3", "format_version = 3\n", "unsupported state format_version"},
        {"no format", "[[package]]\nid = \"a\"\n", "[error]"},
        {"a float value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"an array value", "format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = [1]\n",
         "state option values must be scalar"},
        {"a package id of another form", "format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"a binding key of another form", "format_version = 2\n[sources]\nBios = \"/x\"\n",
         "invalid shared source binding"},
        {"a binding that is no string", "format_version = 2\n[sources]\nbios = 1\n", "invalid shared source binding"},
        {"a feature without enabled", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", "[error]"},
        {"a feature of another id form", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n",
         "invalid state feature identity"},
        {"a feature value that is a table",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = { y = 1 }\n",
         "state feature option values must be scalar"},
        {"a resource id of another form",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nR = \"/x\"\n",
         "invalid state feature resource id"},
        {"a resource path that is no string",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nr = 5\n",
         "state feature resource paths must be strings"},
        {"broken syntax", "format_version = \n", "[error]"},
        // The TOML library's own test of this (in a literal string) reads past its buffer.
        {"text that is not UTF-8", "format_version = 2\n'#oema\xea" "ernla=rnls '~fa=", "file is not UTF-8 text"},
    };
    for (const Case &c : cases) {
        // The trace adds the row's name to a failure. EXPECT rather than ASSERT lets the remaining
        // rows run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(m, c.text), c.error);
    }
}

TEST(ModState, ValuesAndFeaturesAsRead)
{
    ModPackageManager m(fs::absolute("mods"));
    ASSERT_EQ(load(m, "format_version = 1\n[[package]]\nid = \"old\"\nenabled = true\n[[feature]]\npackage_id = "
                      "\"old\"\nid = \"f\"\nenabled = true\n"),
              "");
    // The size is checked before the lookups below because operator[] would add a missing "old"
    // itself.
    ASSERT_EQ(m.selections.size(), 1u);
    EXPECT_TRUE(m.selections["old"].enabled);
    EXPECT_TRUE(m.selections["old"].features.empty()); // format 1 has no [[feature]] entries

    // The quotes around "fov.scale" make it one key containing a dot. Unquoted, TOML would read a
    // table fov with a key scale inside it. Its value is a string too, since a bare 1.5 is refused
    // as a float.
    ASSERT_EQ(load(m, R"(format_version = 2
[sources]
bios = "/discs/bios.bin"
[[package]]
id = "a"
version = 3
enabled = "yes"
[package.values]
flag = true
count = 7
name = "x"
"fov.scale" = "1.5"
[[package]]
id = "b"
version = "1.0.0"
enabled = true
[[feature]]
package_id = "c"
id = "hud"
enabled = false
[feature.values]
mode = "wide"
[feature.resources]
pack = "/packs/hd"
[[feature]]
package_id = "c"
id = "hud"
enabled = true
)"),
              "");
    EXPECT_EQ(m.sources.at("bios"), fs::path("/discs/bios.bin"));
    const ModSelection &a = m.selections.at("a");
    EXPECT_EQ(a.version, ""); // another type counts as absent
    EXPECT_FALSE(a.enabled);
    // Scalars are kept as text whatever their TOML type: the integer 7 becomes "7" and the boolean
    // true becomes "true".
    EXPECT_EQ(a.values, (std::map<std::string, std::string>{
                            {"count", "7"}, {"flag", "true"}, {"fov.scale", "1.5"}, {"name", "x"}}));
    EXPECT_EQ(m.selections.at("b").version, "1.0.0");
    EXPECT_TRUE(m.selections.at("b").enabled);
    // A feature of a package without a [[package]] entry makes a default selection; the later entry
    // of one feature replaces the earlier.
    const ModSelection &c = m.selections.at("c");
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.version, "");
    const ModFeatureSelection &hud = c.features.at("hud");
    EXPECT_TRUE(hud.enabled);
    EXPECT_TRUE(hud.enabled_explicit);
    // The first hud entry had mode and pack, the second has neither. Empty maps show that the
    // later entry replaces the earlier one whole instead of being merged into it.
    EXPECT_TRUE(hud.values.empty());
    EXPECT_TRUE(hud.resources.empty());
}

TEST(ModState, EmptySelectionsWriteOneLine)
{
    // The test does not create this two-level folder itself, as save_state makes the root it
    // writes to.
    const fs::path root = fs::absolute("deep/mods");
    ModPackageManager m(root);
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n");
    EXPECT_EQ(temporaries(root), 0);
}

TEST(ModState, WriterLayoutFollowsTheCatalog)
{
    const fs::path root = fs::absolute("mods");
    write_package(root, "installed", "legacy", "1.0.0", manifest(1, "", "", kTarget, "legacy", "1.0.0"));
    write_package(root, "installed", "styled", "1.0.0",
                  manifest(1, "", "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n", kTarget,
                           "styled", "1.0.0"));
    ModPackageManager m(root);
    // The writer needs the scanned catalog to tell a package with features from one without, and
    // to find a feature's default.
    ASSERT_TRUE(m.scan());
    m.sources["bios"] = "/b i/os";
    m.selections["legacy"].enabled = true;
    m.selections["legacy"].values["n"] = "4";
    ModSelection &styled = m.selections["styled"];
    styled.enabled = true; // a feature-style package's switch is not written
    styled.values["x"] = "1";
    styled.features["hud"].values["mode"] = "wide"; // not explicit: the manifest default is written
    styled.features["hud"].resources["pack"] = "/packs/hd";
    m.selections["gone"].version = "2.0.0"; // not installed: kept whole
    m.selections["gone"].enabled = true;
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Packages come out in id order (gone, legacy, styled), not in the order they were added
    // above. An empty version gets no line, so only "gone" has one, and each values or resources
    // table directly follows the entry it belongs to.
    EXPECT_EQ(read_text(root / "state.toml"), R"(format_version = 2

[sources]
"bios" = "/b i/os"

[[package]]
id = "gone"
version = "2.0.0"
enabled = true

[[package]]
id = "legacy"
enabled = true
[package.values]
"n" = "4"

[[package]]
id = "styled"

[[feature]]
package_id = "styled"
id = "hud"
enabled = true
[feature.values]
"mode" = "wide"
[feature.resources]
"pack" = "/packs/hd"
)");

    ModPackageManager back(root);
    ASSERT_TRUE(back.scan());
    ASSERT_TRUE(back.load_state(&error)) << error;
    // The flag was not set in the manager that saved. Writing the manifest default puts an enabled
    // line in the file, and reading that line makes the choice explicit.
    EXPECT_TRUE(back.selections.at("styled").features.at("hud").enabled_explicit);
    EXPECT_TRUE(back.selections.at("styled").features.at("hud").enabled);
    EXPECT_TRUE(back.selections.at("gone").enabled);
    EXPECT_EQ(back.selections.at("legacy").values, m.selections.at("legacy").values);
}

TEST(ModState, EveryStringReadsBackUnchanged)
{
    const fs::path root = fs::absolute("mods");
    ModPackageManager m(root);
    // Quotes, backslash, line breaks, tab, control characters and a two-byte UTF-8 letter are
    // joined by text that looks like TOML syntax. An escaping slip would end the string early or
    // break the parse.
    const std::string awkward = std::string("q\"b\\s\nl\rc\tt\x01\x1f\x7f ") + "\xC3\xA9 [x] = \"#";
    m.sources["bios"] = "/path/" + awkward;
    m.selections["pkg"].version = "1.0.0-" + awkward;
    m.selections["pkg"].enabled = true;
    m.selections["pkg"].values["fov.scale"] = awkward;
    // Keys pass through the same quoting as values, so the awkward text is tried on both sides of
    // the equals sign.
    m.selections["pkg"].values[awkward] = "v";
    ModFeatureSelection &f = m.selections["pkg"].features["hud"];
    f.enabled = true;
    // With the flag set, the feature's own enabled value is the one to write, and no manifest
    // default is needed. Neither manager in this test scans.
    f.enabled_explicit = true;
    f.values["a.b"] = awkward;
    f.resources["pack"] = "/packs/" + awkward;
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    ModPackageManager back(root);
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.sources, m.sources);
    const ModSelection &s = back.selections.at("pkg");
    EXPECT_EQ(s.version, m.selections["pkg"].version);
    EXPECT_EQ(s.values, m.selections["pkg"].values);
    EXPECT_EQ(s.features.at("hud").values, f.values);
    EXPECT_EQ(s.features.at("hud").resources, f.resources);

    // A path that is not UTF-8 cannot be held by TOML: its line is left out and the file stays
    // readable.
    m.selections["pkg"].features["hud"].resources["raw"] = "/packs/\xff\xfe";
    // The save still reports success, so a caller is not told through the result that a line was
    // left out.
    ASSERT_TRUE(m.save_state(&error)) << error;
    ASSERT_TRUE(back.load_state(&error)) << error;
    EXPECT_EQ(back.selections.at("pkg").features.at("hud").resources.count("raw"), 0u);
    // Only the line that cannot be written is dropped. Its neighbour in the same table survives.
    EXPECT_EQ(back.selections.at("pkg").features.at("hud").resources.count("pack"), 1u);
}

TEST(ModState, TheOldFileStaysWholeWhenASaveFails)
{
    const fs::path root = fs::absolute("mods");
    ModPackageManager m(root);
    m.selections["a"].enabled = true;
    std::string error;

    // A leftover of an old fixed temporary name is in nobody's way.
    fs::create_directories(root / "state.toml.tmp");
    write_file(root / "state.toml", "format_version = 2\n# old\n");
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"a\"\nenabled = true\n");
    // temporaries() matches by prefix and would count this folder in the check for leftovers
    // below.
    fs::remove(root / "state.toml.tmp");

    // The new file cannot take the old one's place (a folder is there): nothing is deleted to make
    // room, and the temporary file is gone.
    fs::remove(root / "state.toml");
    // A file inside makes state.toml a non-empty folder, which a rename cannot replace.
    write_file(root / "state.toml" / "keep.txt", "kept");
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_EQ(error.rfind("cannot publish state: ", 0), 0u) << error;
    EXPECT_EQ(read_text(root / "state.toml" / "keep.txt"), "kept");
    EXPECT_EQ(temporaries(root), 0);

    // A replaced file is replaced whole.
    fs::remove_all(root / "state.toml");
    write_file(root / "state.toml", "format_version = 2\n# old\n");
    ASSERT_TRUE(m.save_state(&error)) << error;
    EXPECT_EQ(read_text(root / "state.toml"), "format_version = 2\n\n[[package]]\nid = \"a\"\nenabled = true\n");

    // The parent of this root becomes a regular file on the next line, so the folder cannot be
    // created. The failure shows up in save_state, not in the constructor.
    ModPackageManager nowhere(fs::absolute("file/mods"));
    write_file("file", "in the way");
    EXPECT_FALSE(nowhere.save_state(&error));
    EXPECT_EQ(error, "cannot create mods directory: Not a directory");
}

// Two managers of one root (two launches, say) saving at once: every save succeeds, and whatever
// lands is one writer's complete state, never a mixture or a half-written file.
TEST(ModState, ConcurrentWritersOfOneRootEachPublishAWholeState)
{
    const fs::path root = fs::absolute("shared-mods");
    fs::remove_all(root);
    ModPackageManager a(root), b(root);
    // Large enough states that a write takes several system calls' worth of bytes.
    for (int i = 0; i < 400; ++i) {
        a.selections["pkg-a-" + std::to_string(i)].enabled = true;
        b.selections["pkg-b-" + std::to_string(i)].enabled = false;
    }
    // Both reference texts are taken before any thread starts. The selections do not change
    // afterwards, so each later save must produce one of these two texts byte for byte.
    ASSERT_TRUE(a.save_state());
    const std::string text_a = read_text(root / "state.toml");
    ASSERT_TRUE(b.save_state());
    const std::string text_b = read_text(root / "state.toml");
    // If the texts were equal, a mixture of the two could not be recognised.
    ASSERT_NE(text_a, text_b);

    constexpr int kRounds = 50;
    std::atomic<bool> done{false};
    // Both writers increment failures, so it must be atomic. The main thread compares the totals
    // only after all threads have joined.
    std::atomic<int> failures{0}, torn{0}, reads{0};
    auto writer = [&](const ModPackageManager &m) {
        for (int i = 0; i < kRounds; ++i) {
            std::string error;
            if (!m.save_state(&error)) failures++;
        }
    };
    // The reader starts while b's file is already in place, so even its first read has a complete
    // text to find.
    std::thread reader([&] {
        while (!done) {
            const std::string text = read_text(root / "state.toml");
            // The comparisons bind tighter than the addition, so a read adds 1 only when it
            // matches neither text.
            torn += text != text_a && text != text_b;
            reads++;
        }
    });
    // std::thread copies its arguments. cref makes each writer use the existing manager instead of
    // a copy.
    std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
    wa.join();
    wb.join();
    // The flag is set only after both writers have ended, so the reader keeps checking through all
    // 100 saves.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    const std::string last = read_text(root / "state.toml");
    // Which writer finishes last is up to the scheduler, so either text is right.
    EXPECT_TRUE(last == text_a || last == text_b);
    EXPECT_EQ(temporaries(root), 0);
}

TEST(ModState, QuotedTexts)
{
    EXPECT_EQ(quote_toml(""), "\"\"");
    EXPECT_EQ(quote_toml("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote_toml("l\nr\r"), "\"l\\nr\\r\"");
    EXPECT_EQ(quote_toml(std::string("\x01\x7f", 2)), "\"\\u0001\\u007F\"");
    // Bytes of a valid UTF-8 letter pass through unescaped.
    EXPECT_EQ(quote_toml("\xC3\xA9"), "\"\xC3\xA9\"");
}

} // namespace
