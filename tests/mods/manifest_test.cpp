// The manifest reader: what each format version admits, the header, targets, dependencies,
// conflicts, features and options, on tables of accepted and refused manifests with the reader's
// messages.

#include "manifest_cases.h"

#include "mods/mod_text.h"

using namespace VandorielV4;
using namespace mods_test;

namespace {

// Integer option "level" of feature "main", with the range 0 to 10 and no step. It has to follow
// kMain in a manifest, since an option of an unknown feature is refused. Gate entries refer to it
// by the id "level", so renaming it breaks their replace_from, when_integer and constraint lines.
const std::string kInteger = R"([[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
min = 0
max = 10
default = 5
)";

// One entry of each kind that a format version admits first, each refused one version earlier
// with its own message.
struct Gate {
    // Shown through SCOPED_TRACE when an expectation fails, as the three reads of an entry share
    // their source lines with the other entries.
    const char *name;
    // Lowest format version that accepts the entry. The test also reads it at first - 1, so this
    // must be at least 2: with 1, version 0 would be refused as unsupported before the entry's own
    // message could appear.
    int first;
    // Root-level keys. They are kept apart from body because in TOML a key written after a table
    // header belongs to that table.
    std::string top;
    // Tables, starting with kMain so that "main" exists for the entries that name it as their
    // feature.
    std::string body;
    // Compared in full with what the reader reports at first - 1, so rewording a message in the
    // reader means editing it here too.
    std::string message;
};

// The table is a function-local static, built on the first call from a running test. By then the
// namespace-scope strings it joins, kInteger among them, have been initialised.
const std::vector<Gate> &gates()
{
    // Apart from its version each entry must be a valid manifest, because it is also expected to
    // read without error. Text appended straight after kMain falls into the [[feature]] table that
    // kMain leaves open, which is how the "feature channel" entry sets a channel on the feature
    // and not on the package.
    static const std::vector<Gate> g = {
        {"replace_from", 2, "",
         kMain + kInteger + R"([[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "00"
replace_from = { option = "level", encoding = "u8" }
)",
         "replace_from requires format_version 2"},
        {"ordered_integer", 3, "",
         kMain + kInteger + R"([[option]]
feature = "main"
id = "top"
label = "Top"
type = "integer"
min = 0
max = 10
default = 7
[[constraint]]
feature = "main"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["level", "top"]
)",
         "constraints require format_version 3"},
        {"omit_when_default", 3, "",
         kMain + kInteger + R"([[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "00"
replace_from = { option = "level", encoding = "u8", omit_when_default = true }
)",
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"requires_feature", 4, "",
         kMain + R"([[feature]]
id = "extra"
name = "Extra"
[[constraint]]
feature = "extra"
kind = "requires_feature"
requires_feature = "main"
)",
         "requires_feature constraints require format_version 4"},
        {"mips_lui_ori_u32", 3, "",
         kMain + kInteger + R"([[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "0000083c00000835"
replace_from = { option = "level", encoding = "mips_lui_ori_u32" }
)",
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"fields", 4, "",
         kMain + R"([[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
expected = "0000"
fields = [{ offset = 1, replace = "ff" }]
)",
         "sparse patch fields require format_version 4"},
        {"when_integer", 4, "",
         kMain + kInteger + R"([[patch]]
feature = "main"
target = "disc_user"
offset = 16
expected = "00"
replace = "01"
when_integer = { option = "level", op = "gt", value = 3 }
)",
         "when_integer requires format_version 4"},
        {"when_feature", 4, "",
         kMain + R"([[overlay]]
feature = "main"
target = "disc_user"
offset = 0
file = "abc.bin"
sha256 = ")" + kAbcSha + R"("
when_feature = { package = "other", feature = "hud", enabled = true }
)",
         "overlay when_feature requires format_version 4"},
        {"resource", 5, "",
         kMain + R"([[resource]]
feature = "main"
id = "pack"
label = "Pack"
format = "folder"
)",
         "resources require format_version 5"},
        {"plugin", 5, "", kMain + "[[plugin]]\nfeature = \"main\"\nid = \"widescreen\"\n",
         "plugins require format_version 5"},
        {"feature channel", 6, "", kMain + "channel = \"experimental\"\n",
         "per-feature channel requires format_version 6"},
        {"requirement", 7, "",
         kMain + R"([[requirement]]
feature = "main"
package = "other"
requires_feature = "hud"
)",
         "requirements require format_version 7"},
        {"verified media", 8, "",
         kMain + R"([[resource]]
feature = "main"
id = "donor"
label = "Donor disc"
format = "psx-disc"
size = 1024
sha256 = ")" + kZeroSha + "\"\n",
         "verified media requires format_version 8"},
        {"prepare", 9, "prepare = \"tool\"\n", kMain,
         "media preparation requires format_version 9 and a valid provider id"},
        {"source binding", 9, "",
         kMain + R"([[resource]]
feature = "main"
id = "src"
label = "Source"
hidden = true
)",
         "source bindings require format_version 9"},
    };
    // Handing out a reference is sound because the static vector lives until the program ends.
    return g;
}

// Reads each entry at its first version, at 9 and one version below its first. For "fields", whose
// first version is 4, that means accepted at 4 and 9 and refused at 3. An entry that starts at 9
// makes the first two reads identical.
TEST(ModManifestFormat, EachVersionAdmitsItsEntriesAndTheVersionBeforeRefusesThem)
{
    for (const Gate &g : gates()) {
        SCOPED_TRACE(g.name);
        // Acceptance here shows that the entry has no other fault, so the refusal two lines below
        // can come from the version alone.
        EXPECT_EQ(read_error(manifest(g.first, g.top, g.body)), "");
        // 9 is the highest version the reader supports, as the refusal of 10 below shows. A new
        // version needs this number, the list below and the table changed together.
        EXPECT_EQ(read_error(manifest(9, g.top, g.body)), "");
        EXPECT_EQ(read_error(manifest(g.first - 1, g.top, g.body)), g.message);
    }
    // 0 and 10 lie just outside the supported range of 1 to 9, and -1 checks that a negative
    // number gets the same message and not a parse error.
    for (int v : {0, 10, -1})
        EXPECT_EQ(read_error(manifest(v, "", kMain)), "unsupported format_version") << v;
    // Only the low 32 bits of this number would read as 1; it is no supported version either.
    std::string text = manifest(1, "", kMain);
    // 4294967297 is 2^32 + 1. The replacement covers everything before the first line break, so it
    // relies on manifest() writing format_version as the first line; the rest stays a valid
    // version 1 manifest.
    text.replace(0, text.find('\n'), "format_version = 4294967297");
    EXPECT_EQ(read_error(text), "unsupported format_version");
}

// A row holds a label, the format version, root-level keys, the tables and the expected message,
// where an empty message means accepted. The target text, package id and package version may
// follow, and rows that don't test them leave them out.
TEST(ModManifestHeader, AcceptedAndRefusedHeaders)
{
    // The longest id accepted. One more letter makes 97 characters and is refused, so the two rows
    // fix the limit from both sides.
    const std::string id96(96, 'a');
    // Some rows hold two faults on purpose to fix the order of the checks. Version 0 with a
    // numeric author reports the author, and a package without a target reports that before its
    // bad feature id. "[error]" is expected where a required key is missing or a value has the
    // wrong type, in place of one of the reader's own sentences.
    run({
        {"minimal feature-style", 1, "", kMain, ""},
        {"author of the wrong type is reported before the version", 0, "author = 5\n", kMain, "[error]"},
        {"version of two numbers", 1, "", kMain, "invalid semantic version", kTarget, "demo", "1.2"},
        {"version with a pre-release", 1, "", kMain, "", kTarget, "demo", "1.2.3-rc.1"},
        {"id of 96 characters", 1, "", kMain, "", kTarget, id96},
        {"id of 97 characters", 1, "", kMain, "invalid package id", kTarget, id96 + "a"},
        {"id with a leading full stop", 1, "", kMain, "invalid package id", kTarget, ".demo"},
        {"id with a trailing full stop", 1, "", kMain, "invalid package id", kTarget, "demo."},
        {"id with an upper-case letter", 1, "", kMain, "invalid package id", kTarget, "Demo"},
        {"id of every allowed character", 1, "", kMain, "", kTarget, "a-b_c.d9"},
        {"source URL of another scheme", 1, "source_url = \"ftp://example.org\"\n", kMain,
         "source URL must use http or https"},
        {"source URL that is only the prefix", 1, "source_url = \"http://\"\n", kMain, ""},
        {"author link without a name", 1, "", "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n" + kMain,
         "empty or duplicate author link name"},
        {"author links with one name", 1, "",
         "[[author_link]]\nname = \"Site\"\nurl = \"https://a\"\n[[author_link]]\nname = \"Site\"\nurl = "
         "\"https://b\"\n" + kMain,
         "empty or duplicate author link name"},
        {"author link of another scheme", 1, "", "[[author_link]]\nname = \"Site\"\nurl = \"mailto:a\"\n" + kMain,
         "author link URL must use http or https"},
        {"resolver builtin: alone", 1, "resolver = \"builtin:\"\n", kMain, ""},
        {"resolver with a capital", 1, "resolver = \"Declarative\"\n", kMain,
         "resolver must be declarative or builtin:<id>"},
        {"save compatibility isolated", 1, "save_compatibility = \"isolated\"\n", kMain, ""},
        {"save compatibility of another name", 1, "save_compatibility = \"separate\"\n", kMain,
         "save_compatibility must be shared or isolated"},
        {"channel with a capital", 1, "channel = \"Stable\"\n", kMain,
         "channel must be stable, experimental or developer"},
        {"preparer id of another form", 9, "prepare = \"Tool\"\n", kMain,
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare of another type counts as absent", 1, "prepare = 5\n", kMain, ""},
        {"no target, checked before the features", 1, "", "[[feature]]\nid = \"BAD\"\nname = \"x\"\n",
         "package has no [[target]] entries", ""},
        {"target without a game id", 1, "", kMain, "target game_id is empty", "[[target]]\ngame_id = \"\"\n"},
        {"target without game_id", 1, "", kMain, "[error]", "[[target]]\nexe_sha256 = \"x\"\n"},
        {"dependency id of another form", 1, "", "[[dependency]]\nid = \"Other\"\n" + kMain, "invalid dependency id"},
        {"dependency with a range", 1, "", "[[dependency]]\nid = \"other\"\nversion = \"^1.0.0\"\n" + kMain, ""},
        {"conflict id of another form", 1, "conflicts = [\"ok\", \"Not ok\"]\n", kMain, "invalid conflict id"},
    });
    // Written by hand because these two manifests must lack a usable name, and manifest() would
    // supply one.
    const std::string head = "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\n";
    // An absent name and an empty one are told apart: the first fails as a missing key, the second
    // passes the lookup and meets the reader's own check.
    EXPECT_EQ(read_error(head + kTarget + kMain), "[error]");
    EXPECT_EQ(read_error(head + "name = \"\"\n" + kTarget + kMain), "package name is empty");
}

// Version 9 is needed because the manifest names a preparer, which earlier versions refuse. The
// expectations mix values given in the text with values the reader fills in for keys that were
// left out.
TEST(ModManifestHeader, FillsThePackageRecord)
{
    ModPackage p;
    ASSERT_EQ(read_error(manifest(9,
                                  "author = \"Someone\"\nsource_url = \"https://example.org\"\nchannel = "
                                  "\"experimental\"\nconflicts = [\"rival\"]\nprepare = \"tool\"\n",
                                  "[[dependency]]\nid = \"base\"\n" + kMain),
                         &p),
              "");
    EXPECT_EQ(p.format_version, 9);
    EXPECT_EQ(p.id, "demo");
    EXPECT_EQ(p.author, "Someone");
    EXPECT_EQ(p.source_name, "Project page");
    // No resolver or save_compatibility is given here, so these two lines fix the defaults.
    // Changing either default would alter how existing manifests that omit the key are read.
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.prepare, "tool");
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_FALSE(p.also_bundled);
    // Only the first four characters are compared, so the test doesn't depend on the rest of the
    // folder's name.
    EXPECT_EQ(p.directory.filename().string().substr(0, 4), "pkg-");
    // The size checks use ASSERT so that a wrong count ends the test before an element that isn't
    // there is indexed.
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.targets[0].disc_sha256, kZeroSha);
    ASSERT_EQ(p.dependencies.size(), 1u);
    // A dependency without a version key is accepted and keeps an empty string, so code that reads
    // the field has to expect "" beside ranges such as "^1.0.0".
    EXPECT_EQ(p.dependencies[0].version, "");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"rival"});
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].group, "General");
    EXPECT_EQ(p.features[0].channel, ModChannel::experimental); // the package's channel
}

// A manifest is feature-style as soon as it has a feature key, even an empty one. Without that key
// it is a legacy package, and the reader makes up a single feature for it.
TEST(ModManifestFeatures, FeatureStyleAndLegacyPackages)
{
    // The first row marks the border between the two styles: `feature = []` is refused for having
    // no entries and doesn't fall back to a legacy package. The channel row uses version 6 because
    // version 5 would refuse the key itself before its value mattered.
    run({
        {"empty feature array", 1, "feature = []\n", "", "package has no [[feature]] entries"},
        {"repeated feature id", 1, "", kMain + kMain, "invalid or duplicate feature id"},
        {"feature id of another form", 1, "", "[[feature]]\nid = \"Main\"\nname = \"Main\"\n",
         "invalid or duplicate feature id"},
        {"feature without a name", 1, "", "[[feature]]\nid = \"main\"\nname = \"\"\n", "feature name is empty"},
        {"feature channel of another name", 6, "", kMain + "channel = \"beta\"\n",
         "channel must be stable, experimental or developer"},
        {"feature without id", 1, "", "[[feature]]\nname = \"Main\"\n", "[error]"},
    });

    ModPackage legacy;
    // With no [[feature]] in the text, the made-up feature takes its name, author, description and
    // channel from the package's own header.
    ASSERT_EQ(read_error(manifest(1, "author = \"A\"\ndescription = \"D\"\nchannel = \"developer\"\n", ""), &legacy), "");
    ASSERT_EQ(legacy.features.size(), 1u);
    const ModFeature &f = legacy.features[0];
    // Fixed id of the made-up feature. The options of such a package are filed under it as well.
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Demo");
    EXPECT_EQ(f.author, "A");
    EXPECT_EQ(f.description, "D");
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.channel, ModChannel::developer);
    EXPECT_TRUE(f.legacy);
    // A legacy package starts switched off, since it has no key with which to ask for anything
    // else.
    EXPECT_FALSE(f.default_enabled);

    ModPackage styled;
    // Version 6 is the first that lets a feature carry its own channel. The other keys would do
    // with a lower one.
    ASSERT_EQ(read_error(manifest(6, "",
                                  "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ngroup = \"Display\"\ndefault_enabled "
                                  "= true\nhidden = \"yes\"\nchannel = \"developer\"\n"),
                         &styled),
              "");
    ASSERT_EQ(styled.features.size(), 1u);
    // A real TOML boolean is taken here, in contrast to the quoted text given for hidden.
    EXPECT_TRUE(styled.features[0].default_enabled);
    EXPECT_FALSE(styled.features[0].hidden); // lenient: a string counts as absent
    // A channel written in the feature wins; a feature without one inherits the package's, as
    // FillsThePackageRecord checks.
    EXPECT_EQ(styled.features[0].channel, ModChannel::developer);
    EXPECT_FALSE(styled.features[0].legacy);
}

// Builds one [[option]] table with `rest` appended as it stands. `rest` has to end in a line
// break, or the header of the next table would run into its last line. The ids are put between
// quotes without escaping, so they can't contain quotes themselves.
std::string option(const std::string &feature, const std::string &id, const std::string &rest)
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\n" + rest;
}

// Covers what an option may refer to, its default for each type, and disabled_by.
TEST(ModManifestOptions, AcceptedAndRefusedOptions)
{
    // A second feature is needed to show that option ids are unique per feature and not per
    // package, and that disabled_by can't reach across features.
    const std::string two = kMain + "[[feature]]\nid = \"other\"\nname = \"Other\"\n";
    // Has no default, so each row adds its own. With min 0 and step 3 the grid is 0, 3, 6, 9: a
    // default of 9 is accepted, while 10 is refused although it lies within the bounds, as 10 - 0
    // is no multiple of 3.
    const std::string integer = "type = \"integer\"\nmin = 0\nmax = 10\nstep = 3\n";
    // In the off-grid row over the whole range the default is one lower, so the distance from min
    // is 2^64 - 2, which leaves 2 when divided by 3. That distance doesn't fit a signed 64-bit
    // number, so the check has to work on unsigned values. An empty choice list has no message of
    // its own: the default simply isn't found in it.
    run({
        {"option of an unknown feature", 1, "", kMain + option("nope", "a", "type = \"boolean\"\n"),
         "option references unknown feature"},
        {"one id twice in a feature", 1, "",
         kMain + option("main", "a", "type = \"boolean\"\n") + option("main", "a", "type = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"one id in two features", 1, "",
         two + option("main", "a", "type = \"boolean\"\n") + option("other", "a", "type = \"boolean\"\n"), ""},
        {"option id of another form", 1, "", kMain + option("main", "A", "type = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"boolean default other than true or false", 1, "",
         kMain + option("main", "a", "type = \"boolean\"\ndefault = \"yes\"\n"), "boolean default must be true or false"},
        {"integer default on the step grid", 1, "", kMain + option("main", "a", integer + "default = 9\n"), ""},
        {"integer default off the grid", 1, "", kMain + option("main", "a", integer + "default = 10\n"),
         "invalid integer bounds/default"},
        {"integer default below min", 1, "", kMain + option("main", "a", integer + "default = -3\n"),
         "invalid integer bounds/default"},
        {"integer step of zero", 1, "",
         kMain + option("main", "a", "type = \"integer\"\nmin = 0\nmax = 1\nstep = 0\ndefault = 0\n"),
         "invalid integer bounds/default"},
        {"integer min above max", 1, "",
         kMain + option("main", "a", "type = \"integer\"\nmin = 2\nmax = 1\ndefault = 1\n"),
         "invalid integer bounds/default"},
        // The whole signed range: the distance from min is 2^64 - 1, a multiple of 3.
        {"integer over the whole 64-bit range", 1, "",
         kMain + option("main", "a",
                        "type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\nstep = "
                        "3\ndefault = 9223372036854775807\n"),
         ""},
        {"integer over the whole range, off the grid", 1, "",
         kMain + option("main", "a",
                        "type = \"integer\"\nmin = -9223372036854775808\nmax = 9223372036854775807\nstep = "
                        "3\ndefault = 9223372036854775806\n"),
         "invalid integer bounds/default"},
        {"integer without max", 1, "", kMain + option("main", "a", "type = \"integer\"\nmin = 0\ndefault = 0\n"),
         "[error]"},
        {"choice default declared", 1, "",
         kMain + option("main", "a",
                        "type = \"choice\"\ndefault = \"b\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = "
                        "\"b\", label = \"B\" }]\n"),
         ""},
        {"choice default not declared", 1, "",
         kMain + option("main", "a", "type = \"choice\"\ndefault = \"c\"\nchoice = [{ value = \"a\", label = \"A\" }]\n"),
         "choice default is not declared"},
        {"choice without choices", 1, "", kMain + option("main", "a", "type = \"choice\"\ndefault = \"c\"\nchoice = []\n"),
         "choice default is not declared"},
        {"unknown type", 1, "", kMain + option("main", "a", "type = \"float\"\n"), "unknown option type"},
        {"disabled_by itself", 1, "", kMain + option("main", "a", "type = \"boolean\"\ndisabled_by = \"a\"\n"),
         "option disabled_by references itself"},
        {"disabled_by an integer option", 1, "",
         kMain + option("main", "n", integer + "default = 0\n") +
             option("main", "a", "type = \"boolean\"\ndisabled_by = \"n\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a boolean option of another feature", 1, "",
         two + option("other", "b", "type = \"boolean\"\n") +
             option("main", "a", "type = \"boolean\"\ndisabled_by = \"b\"\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by a boolean option of its feature", 1, "",
         kMain + option("main", "b", "type = \"boolean\"\n") +
             option("main", "a", "type = \"boolean\"\ndisabled_by = \"b\"\n"),
         ""},
    });
}

// default_value is text whatever the option's type, so code that needs a number or a flag has to
// convert it.
TEST(ModManifestOptions, DefaultsTakeTheirTextForm)
{
    ModPackage p;
    // The flag's default is written without quotes on purpose. It is neither an error nor taken as
    // true, so only the quoted form "true" can switch a boolean option on by default.
    ASSERT_EQ(read_error(manifest(1, "",
                                  kMain + option("main", "flag", "type = \"boolean\"\ndefault = true\n") +
                                      option("main", "n", "type = \"integer\"\nmin = -8\nmax = 8\ndefault = -4\n")),
                         &p),
              "");
    ASSERT_EQ(p.options.size(), 2u);
    EXPECT_EQ(p.options[0].default_value, "false"); // a TOML boolean counts as absent
    EXPECT_EQ(p.options[0].group, "General");
    // Accepted because -4 lies 4 above the min of -8, and with a step of 1 every whole number from
    // -8 to 8 is on the grid.
    EXPECT_EQ(p.options[1].default_value, "-4");
    // The manifest gives no step, so this is the value the reader fills in.
    EXPECT_EQ(p.options[1].step, 1);
    EXPECT_EQ(p.options[1].type, ModOptionType::integer);

    // In a legacy package every option belongs to "legacy", whatever its "feature" key says.
    ModPackage legacy;
    // In a feature-style package "elsewhere" would be refused as an unknown feature. Here it is
    // ignored, because the text has no [[feature]] entry.
    ASSERT_EQ(read_error(manifest(1, "", option("elsewhere", "flag", "type = \"boolean\"\n")), &legacy), "");
    ASSERT_EQ(legacy.options.size(), 1u);
    EXPECT_EQ(legacy.options[0].feature, "legacy");
}

// Calls read_manifest directly, since the point is the full message with its path and the state of
// the caller's package. One package object and one error string go through all the calls, so each
// failure also has to replace the message of the one before.
TEST(ModManifestRead, FilesThatCannotBeReadOrParsedLeaveThePackageAsItWas)
{
    ModPackage p;
    // A marker: a failed read that had already stored part of its result would overwrite it.
    p.id = "kept";
    std::string error = "untouched";
    EXPECT_FALSE(ModPackageManager::read_manifest("absent/manifest.toml", p, &error));
    // The path appears twice, once as the prefix put before each error and once inside the message
    // about opening the file.
    EXPECT_EQ(error, "absent/manifest.toml: cannot open absent/manifest.toml");
    // A key without a value is a syntax error, so this fails in the parser before any manifest
    // rule is applied.
    const fs::path broken = write_file("broken/manifest.toml", "format_version = \n");
    EXPECT_FALSE(ModPackageManager::read_manifest(broken, p, &error));
    // rfind with position 0 matches only at the start of the string, which makes this a prefix
    // test. The text after "[error]" is the parser's own wording and isn't fixed here.
    EXPECT_EQ(error.rfind("broken/manifest.toml: [error]", 0), 0u) << error;
    EXPECT_EQ(p.id, "kept");
    // The byte E9 is an accented letter in Latin-1, but in UTF-8 it opens a three-byte sequence.
    // The quote that follows is no continuation byte, so the text is invalid.
    const fs::path latin1 = write_file("latin1/manifest.toml", manifest(1, "author = 'Ren\xe9'\n", kMain));
    EXPECT_FALSE(ModPackageManager::read_manifest(latin1, p, &error));
    EXPECT_EQ(error, "latin1/manifest.toml: file is not UTF-8 text");
    // 20000 brackets are far above the limit of 64. They are also left unclosed, so the message
    // expected below shows that the depth check answers before the missing ends are noticed.
    const fs::path deep = write_file("deep/manifest.toml", "a = " + std::string(20000, '['));
    EXPECT_FALSE(ModPackageManager::read_manifest(deep, p, &error));
    EXPECT_EQ(error, "deep/manifest.toml: line 1: arrays and inline tables are nested more than 64 levels deep");
    // Checked again because two more failed reads have used the same object since the last check.
    EXPECT_EQ(p.id, "kept");
    // A good manifest leaves the error string alone.
    error = "untouched";
    // Uses the same package object as the failed reads, to show that they left nothing behind that
    // hinders a good one.
    const fs::path good = write_file("good/manifest.toml", manifest(1, "", kMain));
    EXPECT_TRUE(ModPackageManager::read_manifest(good, p, &error));
    EXPECT_EQ(error, "untouched");
    // Only a successful read replaces the caller's package.
    EXPECT_EQ(p.id, "demo");
}

} // namespace
