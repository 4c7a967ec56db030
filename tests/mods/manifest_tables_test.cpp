// The manifest tables after the options: resources, constraints, requirements, entry conditions,
// patches, disc overlays, plug-ins and derived discs, on tables of accepted and refused entries.

#include "manifest_cases.h"

using namespace VandorielV4;
using namespace mods_test;

namespace {

// A second feature beside main, for entries that point across features and for options that a main
// entry may not use. Its text ends in a newline, so option and constraint tables can be appended
// directly.
const std::string kTwo = kMain + "[[feature]]\nid = \"other\"\nname = \"Other\"\n";

// range holds whole TOML lines, such as "min = 0\nmax = 10\nstep = 2", and def is pasted without
// quotes, so it must be a TOML integer. The label is a parameter because constraint messages print
// it instead of the id.
std::string integer_option(const std::string &id, const std::string &range, const std::string &def,
                           const std::string &feature = "main", const std::string &label = "L")
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"integer\"\n" + range + "\ndefault = " + def + "\n";
}

// The entry has no default key, and manifests built from it are accepted without one. As the text
// ends inside the option table, bare keys appended straight after it would belong to the option.
std::string bool_option(const std::string &id, const std::string &feature = "main")
{
    return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"B\"\ntype = \"boolean\"\n";
}

// rest is zero or more complete key lines, which land in this resource because its table is the
// last one opened. Cases that need another feature or an empty label write out the entry instead.
std::string resource(const std::string &rest, const std::string &id = "res")
{
    return "[[resource]]\nfeature = \"main\"\nid = \"" + id + "\"\nlabel = \"Res\"\n" + rest;
}

// The table checks messages alone. The two manifests after it are read back into packages to check
// what the reader stored.
TEST(ModManifestResources, AcceptedAndRefusedResources)
{
    // Size is left out so that cases can append their own around the limits: 1 and 536870912 (512
    // * 1024 * 1024) are accepted, 0 and 536870913 are refused.
    const std::string media = "format = \"psx-disc\"\nsha256 = \"" + kZeroSha + "\"\n";
    // Three format gates are covered: resources from 5, verified media from 8, source bindings
    // from 9. The first case shows the order of checks: its entry lacks feature, id and label, yet
    // the expected message is about the version, so the gate must come before the keys are read.
    // Likewise psx-disc without a size fails on the version in format 7 and reaches the TOML
    // library's missing-key error only in format 8.
    run({
        {"empty entry in format 4", 4, "", kMain + "[[resource]]\n", "resources require format_version 5"},
        {"psx-disc without size in format 7", 7, "", kMain + resource("format = \"psx-disc\"\n"),
         "verified media requires format_version 8"},
        {"psx-disc without size in format 8", 8, "", kMain + resource("format = \"psx-disc\"\n"), "[error]"},
        {"smallest verified size", 8, "", kMain + resource(media + "size = 1\n"), ""},
        {"largest verified size", 8, "", kMain + resource(media + "size = 536870912\n"), ""},
        {"verified size 0", 8, "", kMain + resource(media + "size = 0\n"), "invalid verified media identity or format"},
        {"verified size above 512 MiB", 8, "", kMain + resource(media + "size = 536870913\n"),
         "invalid verified media identity or format"},
        {"verified folder", 8, "",
         kMain + resource("format = \"folder\"\nsize = 4\nsha256 = \"" + kZeroSha + "\"\n"),
         "invalid verified media identity or format"},
        {"upper-case media hash", 8, "",
         kMain + resource("size = 4\nsha256 = \"" + std::string(64, 'A') + "\"\n"),
         "invalid verified media identity or format"},
        {"default of a disc resource", 8, "", kMain + resource(media + "size = 4\ndefault = \"disc.bin\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"default that leaves the package", 5, "", kMain + resource("default = \"../other/file.bin\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"default inside the package", 5, "", kMain + resource("default = \"assets/file.bin\"\n"), ""},
        {"hidden in format 8", 8, "", kMain + resource("hidden = true\n"), "source bindings require format_version 9"},
        {"input without a preparer", 9, "", kMain + resource("input_only = true\n"),
         "source inputs require a trusted preparer"},
        {"input with a preparer", 9, "prepare = \"tool\"\n",
         kMain + resource("input_only = true\nshared_source = \"bios\"\n"), ""},
        {"shared source on a plain resource", 9, "prepare = \"tool\"\n", kMain + resource("shared_source = \"bios\"\n"),
         "shared_source requires an input resource and valid id"},
        {"shared source of another form", 9, "prepare = \"tool\"\n",
         kMain + resource("input_only = true\nshared_source = \"BIOS\"\n"),
         "shared_source requires an input resource and valid id"},
        {"unknown feature", 5, "", kMain + "[[resource]]\nfeature = \"nope\"\nid = \"r\"\nlabel = \"R\"\n",
         "resource references unknown feature"},
        {"repeated id", 5, "", kMain + resource("") + resource(""), "invalid or duplicate resource id"},
        {"empty label", 5, "", kMain + "[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"\"\n",
         "resource label is empty"},
        {"unknown format", 5, "", kMain + resource("format = \"zip\"\n"), "unsupported resource format"},
    });

    ModPackage p;
    // read_error returns "" on success and copies the package out in either case, so the message
    // has to be asserted before the fields of p mean anything.
    ASSERT_EQ(read_error(manifest(8, "", kMain + resource(media + "size = 2048\nrequired = true\n")), &p), "");
    // ASSERT leaves the test on a mismatch. With EXPECT the test would go on and index an empty
    // vector below. The later size checks are ASSERTs for the same reason.
    ASSERT_EQ(p.resources.size(), 1u);
    EXPECT_EQ(p.resources[0].size, 2048);
    EXPECT_EQ(p.resources[0].sha256, kZeroSha);
    EXPECT_TRUE(p.resources[0].required);
    ModPackage legacy;
    // A legacy package ignores the "feature" key: its one feature owns every resource.
    ASSERT_EQ(read_error(manifest(5, "", resource("")), &legacy), "");
    ASSERT_EQ(legacy.resources.size(), 1u);
    // The entry text says feature = "main" but the manifest declares no feature, so the stored
    // owner is the name the reader gives to a legacy package's own feature.
    EXPECT_EQ(legacy.resources[0].feature, "legacy");
}

TEST(ModManifestConstraints, AcceptedAndRefusedConstraints)
{
    // The defaults are chosen to satisfy one direction and break the other: low = 5 and high = 3
    // pass nonincreasing (5 >= 3) and fail nondecreasing (5 <= 3 is false). The labels Low and
    // High differ from the ids, so the expected message proves that labels are printed. flag is
    // there to be refused as a non-integer.
    const std::string low_high = kMain + integer_option("low", "min = 0\nmax = 9", "5", "main", "Low") +
                                 integer_option("high", "min = 0\nmax = 9", "3", "main", "High") + bool_option("flag");
    // options is pasted between the brackets as it stands, so the caller supplies the quotes and
    // commas, as in "\"low\", \"high\"".
    auto ordered = [](const std::string &direction, const std::string &options) {
        return "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"" + direction +
               "\"\noptions = [" + options + "]\n";
    };
    // rest carries the optional requires_option and requires_value lines. The reader wants both or
    // neither, and the cases below try one alone, both, and none.
    auto requires_feature = [](const std::string &feature, const std::string &rest = "") {
        return "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"" + feature +
               "\"\n" + rest;
    };
    // Constraints need format 3, but the requires_feature kind needs format 4, so a constraint
    // table that is allowed in format 3 can still be refused for its kind. A required value is
    // checked against the option it names: the boolean b takes "true" and refuses "yes". A feature
    // that requires itself is accepted, and the case pins that down.
    run({
        {"in format 2", 2, "", low_high + ordered("nonincreasing", "\"low\", \"high\""),
         "constraints require format_version 3"},
        {"defaults in order", 3, "", low_high + ordered("nonincreasing", "\"low\", \"high\""), ""},
        {"defaults out of order", 3, "", low_high + ordered("nondecreasing", "\"low\", \"high\""),
         "constraint defaults are invalid: Low must be less than or equal to High"},
        {"unknown feature", 3, "", low_high + "[[constraint]]\nfeature = \"nope\"\nkind = \"ordered_integer\"\n",
         "constraint references unknown feature"},
        {"unknown direction", 3, "", low_high + ordered("up", "\"low\", \"high\""),
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"one option", 3, "", low_high + ordered("nonincreasing", "\"low\""),
         "ordered_integer requires at least two options"},
        {"a boolean option", 3, "", low_high + ordered("nonincreasing", "\"low\", \"flag\""),
         "ordered_integer must reference same-feature integer options"},
        {"an option twice", 3, "", low_high + ordered("nonincreasing", "\"low\", \"high\", \"low\""),
         "ordered_integer contains a duplicate option"},
        {"unknown kind", 3, "", low_high + "[[constraint]]\nfeature = \"main\"\nkind = \"excludes\"\n",
         "unknown constraint kind"},
        {"requires_feature in format 3", 3, "", kTwo + requires_feature("other"),
         "requires_feature constraints require format_version 4"},
        {"requires_feature of its own feature", 4, "", kTwo + requires_feature("main"), ""},
        {"requires an unknown feature", 4, "", kTwo + requires_feature("nope"),
         "requires_feature references unknown feature"},
        {"requires an option without a value", 4, "", kTwo + bool_option("b", "other") +
                                                          requires_feature("other", "requires_option = \"b\"\n"),
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires an unknown option", 4, "",
         kTwo + requires_feature("other", "requires_option = \"b\"\nrequires_value = \"true\"\n"),
         "requires_feature references unknown option"},
        {"requires an invalid value", 4, "",
         kTwo + bool_option("b", "other") +
             requires_feature("other", "requires_option = \"b\"\nrequires_value = \"yes\"\n"),
         "requires_feature references invalid option value"},
        {"requires an option value", 4, "",
         kTwo + bool_option("b", "other") +
             requires_feature("other", "requires_option = \"b\"\nrequires_value = \"true\"\n"),
         ""},
    });
}

TEST(ModManifestRequirements, AcceptedAndRefusedRequirements)
{
    // The package is "other" because the cases run under the id "demo", and a requirement on the
    // manifest's own id is refused. The text ends in a newline inside the requirement table, so
    // appended version, note or when keys belong to it.
    const std::string base = "[[requirement]]\nfeature = \"main\"\npackage = \"other\"\nrequires_feature = \"hud\"\n";
    // The first two cases separate two conditions: format 7 without a feature table fails on
    // ownership, and format 6 with one fails on the version. In the last case bool_option must
    // come before base; after it, when_option would become a key of the option table and the
    // requirement would carry no condition.
    run({
        {"in a legacy package", 7, "", base, "requirements require explicit [[feature]] ownership"},
        {"in format 6", 6, "", kMain + base, "requirements require format_version 7"},
        {"plain", 7, "", kMain + base, ""},
        {"an extra key", 7, "", kMain + base + "note = \"x\"\n", "requirement has unknown field: note"},
        {"unknown feature", 7, "",
         kMain + "[[requirement]]\nfeature = \"nope\"\npackage = \"other\"\nrequires_feature = \"hud\"\n",
         "requirement references unknown feature"},
        {"package id of another form", 7, "",
         kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"Other\"\nrequires_feature = \"hud\"\n",
         "requirement references an invalid id"},
        {"its own package", 7, "",
         kMain + "[[requirement]]\nfeature = \"main\"\npackage = \"demo\"\nrequires_feature = \"hud\"\n",
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"empty version", 7, "", kMain + base + "version = \"\"\n", "requirement version is empty"},
        {"half a condition", 7, "", kMain + bool_option("b") + base + "when_option = \"b\"\n",
         "requirement condition requires both when_option and when_value"},
    });
    ModPackage p;
    // Two tolerant paths in one manifest: version is given as the bare number 5 instead of a
    // string, and the condition uses the when table instead of the when_option and when_value
    // pair.
    ASSERT_EQ(read_error(manifest(7, "", kMain + bool_option("b") + base + "version = 5\nwhen = { b = \"true\" }\n"), &p),
              "");
    ASSERT_EQ(p.requirements.size(), 1u);
    EXPECT_EQ(p.requirements[0].version, "*"); // lenient: a number counts as absent
    // The outer parentheses are required: the preprocessor does not treat braces as grouping, so
    // the comma between "b" and "true" would otherwise split the macro argument. The other
    // brace-initialised expectations with commas need them too.
    EXPECT_EQ(p.requirements[0].conditions, (ModConditions{{"b", "true"}}));
}

// Conditions have two spellings, a when_option and when_value pair and a when table. The cases
// check how the reader merges them and that both a name and its value must fit an option of the
// patch's own feature.
TEST(ModManifestConditions, WhenOptionWhenValueAndWhenTables)
{
    // flag and mode belong to main, one boolean and one choice with the values a and b, so a
    // condition of "c" has no match. elsewhere belongs to the other feature, which makes it a real
    // option that a main patch still may not name.
    const std::string options = kTwo + bool_option("flag") +
                                "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = "
                                "\"choice\"\ndefault = \"a\"\nchoice = [{ value = \"a\", label = \"A\" }, { value = "
                                "\"b\", label = \"B\" }]\n" +
                                bool_option("elsewhere", "other");
    // A complete patch on its own, one byte 00 replaced by 01, so the refusals below come from the
    // condition keys appended to its table.
    const std::string patch = "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nexpected = "
                              "\"00\"\nreplace = \"01\"\n";
    // An empty when_value counts as missing, hence the message that both keys are needed. The pair
    // and the table may name the same option if they agree: mode = "b" twice is accepted, while
    // "b" against "a" is a conflict reported by option id. Values must be TOML strings even for a
    // boolean option, so the unquoted true ends in a library error.
    run({
        {"when_option without when_value", 1, "", options + patch + "when_option = \"flag\"\nwhen_value = \"\"\n",
         "patch condition requires both when_option and when_value"},
        {"a when table repeating when_option", 1, "",
         options + patch + "when_option = \"mode\"\nwhen_value = \"b\"\nwhen = { mode = \"b\", flag = \"true\" }\n", ""},
        {"a when table contradicting when_option", 1, "",
         options + patch + "when_option = \"mode\"\nwhen_value = \"b\"\nwhen = { mode = \"a\" }\n",
         "patch has conflicting conditions for mode"},
        {"an option of another feature", 1, "", options + patch + "when = { elsewhere = \"true\" }\n",
         "patch references unknown option"},
        {"an invalid value", 1, "", options + patch + "when = { mode = \"c\" }\n",
         "patch condition has invalid option value"},
        {"a when value that is no string", 1, "", options + patch + "when = { flag = true }\n", "[error]"},
    });
    ModPackage p;
    // mode is written before flag on purpose. The single when_option field must then hold flag,
    // which shows that it follows the order of ids and not the order in the text.
    ASSERT_EQ(read_error(manifest(1, "", options + patch + "when = { mode = \"b\", flag = \"true\" }\n"), &p), "");
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].conditions, (ModConditions{{"flag", "true"}, {"mode", "b"}}));
    EXPECT_EQ(p.patches[0].when_option, "flag"); // the first in option-id order
    EXPECT_EQ(p.patches[0].when_value, "true");
}

// A patch entry of the main feature.
std::string patch(const std::string &target, uint64_t at, const std::string &expected, const std::string &rest)
{
    // main_exe entries are located by address and the disc targets by offset. The number is
    // printed in decimal, so 0x80010000 appears as 2147549184. The parentheses around the choice
    // are needed because + binds tighter than == and ?:, and without them the whole text built so
    // far would be compared with "main_exe".
    return std::string("[[patch]]\nfeature = \"main\"\ntarget = \"") + target + "\"\n" +
           (target == "main_exe" ? "address = " : "offset = ") + std::to_string(at) + "\nexpected = \"" + expected +
           "\"\n" + rest;
}

// LUI $t0 (0x3C080000) then ORI $t0, $t0 (0x35080000), little-endian.
const std::string kLuiOri = "0000083c00000835";
// The same LUI, then an ORI whose source is $t1 (0x35280000).
const std::string kLuiOriUnlinked = "0000083c00002835";

// Three groups of cases: where a patch may lie, which one of replace, replace_from and fields it
// uses, and whether a replace_from value fits. They use format 4.
TEST(ModManifestPatches, LocationsAndWrittenBytes)
{
    // The range 0..255 fills a u8 exactly, so small changes break it. An addend of -1 gives
    // -1..254 and is refused; a range of 0..300 is refused although its default 0 would fit, so
    // the whole range is checked and not just the default. With a maximum of 9223372036854775807,
    // adding 1 would overflow a signed 64-bit integer and must be refused, not wrapped into range.
    const std::string o255 = kMain + integer_option("n", "min = 0\nmax = 255", "0");
    // Limits by the numbers: two bytes at disc_user 2046 end exactly at 2048, three reach 2049 and
    // cross the sector, while disc_raw is not held to that 2048-byte line. The offset 2048 << 32
    // divides to LBA 4294967296, one more than 32 bits hold, and needs ull because an int cannot
    // be shifted that far. Four bytes at 0xFFFFFFFC end exactly at 2^32; five do not. A u16le at
    // offset 2 uses bytes 2 and 3 of a four-byte guard; at offset 3 it would need byte 4.
    run({
        {"disc_user at the end of a sector", 4, "", kMain + patch("disc_user", 2046, "0000", "replace = \"0101\"\n"), ""},
        {"disc_user across a sector", 4, "", kMain + patch("disc_user", 2046, "000000", "replace = \"010101\"\n"),
         "disc patch may not cross a sector boundary"},
        {"disc_raw at the same offset", 4, "", kMain + patch("disc_raw", 2046, "000000", "replace = \"010101\"\n"), ""},
        {"disc LBA beyond 32 bits", 4, "",
         kMain + patch("disc_user", 2048ull << 32, "00", "replace = \"01\"\n"), "disc patch LBA exceeds runtime index range"},
        {"main_exe at the top", 4, "", kMain + patch("main_exe", 0xFFFFFFFC, "00000000", "replace = \"01010101\"\n"), ""},
        {"main_exe past the top", 4, "",
         kMain + patch("main_exe", 0xFFFFFFFC, "0000000000", "replace = \"0101010101\"\n"),
         "main_exe patch exceeds 32-bit guest address space"},
        {"negative address", 4, "", kMain + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = -1\n",
         "patch address is negative"},
        {"negative offset", 4, "", kMain + "[[patch]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\n",
         "patch offset is negative"},
        {"unknown target", 4, "", kMain + "[[patch]]\nfeature = \"main\"\ntarget = \"ram\"\n",
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"unknown feature", 4, "", kMain + "[[patch]]\nfeature = \"nope\"\n", "patch references unknown feature"},
        {"expected with 0x", 4, "", kMain + patch("disc_raw", 0, "0x12", "replace = \"0101\"\n"),
         "patch expected must be non-empty hex"},
        {"empty expected", 4, "", kMain + patch("disc_raw", 0, "", "replace = \"\"\n"),
         "patch expected must be non-empty hex"},
        {"replace and fields", 4, "",
         kMain + patch("disc_raw", 0, "0000", "replace = \"0101\"\nfields = [{ replace = \"01\" }]\n"),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"nothing written", 4, "", kMain + patch("disc_raw", 0, "0000", ""),
         "patch requires exactly one of replace, replace_from, or fields"},
        {"replace of another length", 4, "", kMain + patch("disc_raw", 0, "0000", "replace = \"01\"\n"),
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from u16le at the last pair", 4, "",
         o255 + patch("disc_raw", 0, "00000000", "replace_from = { option = \"n\", encoding = \"u16le\", offset = 2 }\n"),
         ""},
        {"replace_from u16le past the guard", 4, "",
         o255 + patch("disc_raw", 0, "00000000", "replace_from = { option = \"n\", encoding = \"u16le\", offset = 3 }\n"),
         "replace_from value exceeds expected byte range"},
        {"replace_from u8 of 0..300", 4, "",
         kMain + integer_option("n", "min = 0\nmax = 300", "0") +
             patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u8\" }\n"),
         "replace_from option range/addend does not fit encoding"},
        {"replace_from u8 of 0..255", 4, "", o255 + patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u8\" }\n"), ""},
        {"replace_from u8 of 0..255 minus one", 4, "",
         o255 + patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u8\", addend = -1 }\n"),
         "replace_from option range/addend does not fit encoding"},
        {"replace_from addend that overflows", 4, "",
         kMain + integer_option("n", "min = 0\nmax = 9223372036854775807", "0") +
             patch("disc_raw", 0, "00000000",
                   "replace_from = { option = \"n\", encoding = \"u32le\", addend = 1 }\n"),
         "replace_from option range/addend does not fit encoding"},
        {"replace_from with an extra key", 4, "",
         o255 + patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u8\", scale = 2 }\n"),
         "replace_from has unknown field: scale"},
        {"replace_from encoding unknown", 4, "",
         o255 + patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u24\" }\n"),
         "replace_from encoding is unsupported"},
        {"replace_from of a boolean option", 4, "",
         kMain + bool_option("b") + patch("disc_raw", 0, "00", "replace_from = { option = \"b\", encoding = \"u8\" }\n"),
         "replace_from must reference a same-feature integer option"},
        {"replace_from at a negative offset", 4, "",
         o255 + patch("disc_raw", 0, "00", "replace_from = { option = \"n\", encoding = \"u8\", offset = -1 }\n"),
         "replace_from offset must not be negative"},
        {"MIPS pair", 4, "",
         o255 + patch("main_exe", 0x80010000, kLuiOri, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         ""},
        {"MIPS pair of two registers", 4, "",
         o255 + patch("main_exe", 0x80010000, kLuiOriUnlinked,
                      "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"MIPS pair on the disc", 4, "",
         o255 + patch("disc_raw", 0, kLuiOri, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend"},
        {"MIPS pair unaligned", 4, "",
         o255 + patch("main_exe", 0x80010002, kLuiOri, "replace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without "
         "an addend"},
    });
}

// Sparse fields write chosen bytes within the expected guard, so the checks concern overlap and
// bounds inside it. The when_integer cases concern which comparison values make sense for an
// option with a step.
TEST(ModManifestPatches, SparseFieldsAndIntegerPredicates)
{
    // With u8 and an addend of 1 this range becomes 1..256, which no longer fits, as the dynamic
    // field case expects.
    const std::string o255 = kMain + integer_option("n", "min = 0\nmax = 255", "0");
    // The selectable values are 0, 2, 4, 6, 8 and 10. Equality with 5 could not hold for one of
    // them and is refused, but "less than 5" still divides 0, 2, 4 from 6, 8, 10 and is accepted.
    // 11 lies above the maximum and is refused even for lt.
    const std::string o10 = kMain + integer_option("n", "min = 0\nmax = 10\nstep = 2", "0");
    // list is a run of inline tables, or empty for the case of no fields. The closing newline
    // leaves the patch table open, so when_integer can follow.
    auto fields = [](const std::string &list) { return "fields = [" + list + "]\n"; };
    // Ranges that touch are fine: bytes 0-1 and 2-3 pass, bytes 0-1 and 1 overlap. A MIPS field
    // claims the two immediates, not the whole eight bytes. In little-endian order these are bytes
    // 0-1 of the LUI and bytes 4-5 of the ORI, so a literal at byte 3, the LUI opcode 3c, is
    // accepted and one at byte 4 is refused. In the off-grid case the pair is linked but starts at
    // 0x80010000 + 2, which is no multiple of four.
    run({
        {"two literal fields side by side", 4, "",
         kMain + patch("disc_raw", 0, "00000000", fields("{ offset = 0, replace = \"0101\" }, { offset = 2, replace = \"0101\" }")),
         ""},
        {"two literal fields overlapping", 4, "",
         kMain + patch("disc_raw", 0, "00000000", fields("{ offset = 0, replace = \"0101\" }, { offset = 1, replace = \"01\" }")),
         "sparse patch fields overlap"},
        {"a MIPS field and a byte of the LUI opcode", 4, "",
         o255 + patch("main_exe", 0x80010000, kLuiOri,
                      fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 3, replace = \"3c\" }")),
         ""},
        {"a MIPS field and a byte of its immediate", 4, "",
         o255 + patch("main_exe", 0x80010000, kLuiOri,
                      fields("{ option = \"n\", encoding = \"mips_lui_ori_u32\" }, { offset = 4, replace = \"00\" }")),
         "sparse patch fields overlap"},
        {"a MIPS field off the word grid", 4, "",
         o255 + patch("main_exe", 0x80010000, "0000" + kLuiOri,
                      fields("{ offset = 2, option = \"n\", encoding = \"mips_lui_ori_u32\" }")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"a field with only an addend", 4, "", o255 + patch("disc_raw", 0, "00", fields("{ addend = 1 }")),
         "sparse dynamic field requires option and encoding"},
        {"a field with literal and option", 4, "",
         o255 + patch("disc_raw", 0, "00", fields("{ replace = \"01\", option = \"n\" }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"a field with neither", 4, "", o255 + patch("disc_raw", 0, "00", fields("{ offset = 0 }")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"no fields", 4, "", o255 + patch("disc_raw", 0, "00", fields("")), "sparse patch fields must not be empty"},
        {"a field with an extra key", 4, "", o255 + patch("disc_raw", 0, "00", fields("{ replace = \"01\", mask = 1 }")),
         "sparse patch field has unknown field: mask"},
        {"a field at a negative offset", 4, "", o255 + patch("disc_raw", 0, "00", fields("{ offset = -1, replace = \"01\" }")),
         "sparse patch field offset must not be negative"},
        {"an empty literal", 4, "", o255 + patch("disc_raw", 0, "00", fields("{ replace = \"\" }")),
         "sparse patch literal field must be non-empty hex"},
        {"a literal past the guard", 4, "", o255 + patch("disc_raw", 0, "0000", fields("{ offset = 1, replace = \"0101\" }")),
         "sparse patch field exceeds expected guard"},
        {"a dynamic field of an unknown encoding", 4, "",
         o255 + patch("disc_raw", 0, "00", fields("{ option = \"n\", encoding = \"s8\" }")),
         "sparse dynamic field encoding is unsupported"},
        {"a dynamic field of a boolean", 4, "",
         kMain + bool_option("b") + patch("disc_raw", 0, "00", fields("{ option = \"b\", encoding = \"u8\" }")),
         "sparse dynamic field must reference a same-feature integer option"},
        {"a dynamic field that does not fit", 4, "",
         o255 + patch("disc_raw", 0, "00", fields("{ option = \"n\", encoding = \"u8\", addend = 1 }")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {"when_integer eq off the step grid", 4, "",
         o10 + patch("disc_raw", 0, "00", "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"eq\", value = 5 }\n"),
         "when_integer equality value is not selectable"},
        {"when_integer lt off the step grid", 4, "",
         o10 + patch("disc_raw", 0, "00", "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 5 }\n"),
         ""},
        {"when_integer outside the bounds", 4, "",
         o10 + patch("disc_raw", 0, "00", "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 11 }\n"),
         "when_integer value is outside option bounds"},
        {"when_integer of an unknown op", 4, "",
         o10 + patch("disc_raw", 0, "00", "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lq\", value = 1 }\n"),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer with an extra key", 4, "",
         o10 + patch("disc_raw", 0, "00",
                     "replace = \"01\"\nwhen_integer = { option = \"n\", op = \"lt\", value = 1, also = 2 }\n"),
         "when_integer has unknown field: also"},
        {"when_integer of a boolean", 4, "",
         kMain + bool_option("b") +
             patch("disc_raw", 0, "00", "replace = \"01\"\nwhen_integer = { option = \"b\", op = \"lt\", value = 1 }\n"),
         "when_integer must reference a same-feature integer option"},
    });

    // An accepted manifest with three patches, read back to check the default order, the byte
    // decoding and the parsed fields of a sparse patch.
    ModPackage p;
    // The third guard is ten bytes, the eight of the instruction pair and two more, so the literal
    // at offset 8 fills bytes 8-9 exactly. The MIPS field leaves out its offset and must start at
    // 0. when_integer comes last in the text and so belongs to the third patch alone.
    ASSERT_EQ(read_error(manifest(4, "",
                                  o255 + patch("disc_raw", 0, "00", "replace = \"01\"\n") +
                                      patch("disc_raw", 8, "00", "replace = \"01\"\norder = -5\n") +
                                      patch("main_exe", 0x80010000, kLuiOri + "0000",
                                            fields("{ offset = 8, replace = \"abcd\" }, { option = \"n\", encoding "
                                                   "= \"mips_lui_ori_u32\" }")) +
                                      "when_integer = { option = \"n\", op = \"ge\", value = 3 }\n"),
                         &p),
              "");
    ASSERT_EQ(p.patches.size(), 3u);
    // Without an order key a patch takes its zero-based position among the patches. The explicit
    // -5 on the second one does not shift the count, so the third still gets 2.
    EXPECT_EQ(p.patches[0].order, 0);
    EXPECT_EQ(p.patches[1].order, -5);
    EXPECT_EQ(p.patches[2].order, 2); // the third entry
    EXPECT_EQ(p.patches[0].replace, (std::vector<uint8_t>{1}));
    const ModPatch &sparse = p.patches[2];
    EXPECT_EQ(sparse.address, 0x80010000u);
    ASSERT_EQ(sparse.fields.size(), 2u);
    // Fields stay in the order they were written: the one at offset 8 comes first although the
    // MIPS field covers lower bytes.
    EXPECT_EQ(sparse.fields[0].offset, 8u);
    // Hex text is decoded pair by pair from left to right, so "abcd" becomes AB then CD with no
    // byte swap.
    EXPECT_EQ(sparse.fields[0].replace, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(sparse.fields[1].option, "n");
    EXPECT_EQ(sparse.fields[1].encoding, ModValueEncoding::mips_lui_ori_u32);
    // A separate flag tells a patch without a predicate from one whose op and value happen to
    // equal the defaults, so code that uses the predicate has to look at it first.
    EXPECT_TRUE(sparse.has_when_integer);
    EXPECT_EQ(sparse.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(sparse.when_integer_value, 3);
}

// The hash stays that of the content "abc" whatever file is named, so the entry is valid for
// abc.bin and a case that changes the name must expect a refusal. Cases that need another hash
// write out the table.
std::string overlay(const std::string &rest, const std::string &file = "abc.bin")
{
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"" + file +
           "\"\nsha256 = \"" + kAbcSha + "\"\n" + rest;
}

TEST(ModManifestOverlays, AcceptedAndRefusedOverlays)
{
    // A target that names the game but gives no disc_sha256. It replaces the case's default
    // target: with an overlay it is refused, and without one it is accepted, so the hash is
    // demanded by the overlay and not by the target itself.
    const std::string bare_target = "[[target]]\ngame_id = \"SLUS-00001\"\n";
    // overlay = [] has to go in with the top-level keys, because after a table header TOML would
    // make it a key of that table. Even the empty array is refused in a legacy package. An empty
    // expected_sha256 counts as absent, while "abc" is checked as a hash and fails on its form.
    // when_feature takes just package, feature and enabled: a fourth key gets the reader's own
    // message, and a missing enabled gets the library's.
    run({
        {"plain", 1, "", kMain + overlay(""), ""},
        {"in a legacy package, even empty", 1, "overlay = []\n", "", "disc overlays require explicit [[feature]] ownership"},
        {"a file that climbs out", 1, "", kMain + overlay("", "../abc.bin"), "overlay file path is unsafe"},
        {"an absolute file", 1, "", kMain + overlay("", "/etc/hostname"), "overlay file path is unsafe"},
        {"an upper-case hash", 1, "",
         kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"abc.bin\"\nsha256 = \"" +
             std::string(64, 'A') + "\"\n",
         "overlay hashes must be lowercase SHA-256"},
        {"an empty expected hash", 1, "", kMain + overlay("expected_sha256 = \"\"\n"), ""},
        {"a short expected hash", 1, "", kMain + overlay("expected_sha256 = \"abc\"\n"),
         "overlay hashes must be lowercase SHA-256"},
        {"an empty file", 1, "",
         kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"empty.bin\"\nsha256 = \"" +
             kZeroSha + "\"\n",
         "overlay payload is empty"},
        {"a file of another hash", 1, "",
         kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"abc.bin\"\nsha256 = \"" +
             kZeroSha + "\"\n",
         "overlay payload checksum failed"},
        {"a target without a disc hash", 1, "", kMain + overlay(""),
         "feature disc overlays require an exact disc_sha256 on every [[target]]", bare_target},
        {"no overlay and no disc hash", 1, "", kMain, "", bare_target},
        {"a main_exe target", 1, "",
         kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"main_exe\"\n", "overlay target must be disc_raw or disc_user"},
        {"a negative offset", 1, "", kMain + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = -1\n",
         "overlay offset is negative"},
        {"an unknown feature", 1, "", kMain + "[[overlay]]\nfeature = \"nope\"\n", "overlay references unknown feature"},
        {"when_feature with a fourth key", 4, "",
         kMain + overlay("when_feature = { package = \"p\", feature = \"f\", enabled = true, since = 1 }\n"),
         "overlay when_feature has unknown field: since"},
        {"when_feature without enabled", 4, "", kMain + overlay("when_feature = { package = \"p\", feature = \"f\" }\n"),
         "[error]"},
        {"when_feature of another id form", 4, "",
         kMain + overlay("when_feature = { package = \"P\", feature = \"f\", enabled = false }\n"),
         "overlay when_feature references an invalid id"},
    });
    // A missing file fails with the file reader's text.
    const std::string missing = read_error(manifest(1, "", kMain + overlay("", "gone.bin")));
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The rest
    // of the message may hold a folder that differs from run to run, so the fixed opening and the
    // file name are checked apart, and the whole text is printed on failure.
    EXPECT_EQ(missing.rfind("cannot open ", 0), 0u) << missing;
    EXPECT_NE(missing.find("gone.bin"), std::string::npos);

    ModPackage p;
    // Package "p" and feature "f" are defined nowhere in this manifest, and it is still accepted:
    // reading checks the form of these ids, not whether they exist.
    ASSERT_EQ(read_error(manifest(4, "",
                                  kMain + overlay("order = 7\nwhen_feature = { package = \"p\", feature = \"f\", "
                                                  "enabled = false }\n")),
                         &p),
              "");
    ASSERT_EQ(p.overlays.size(), 1u);
    const ModOverlay &o = p.overlays[0];
    // The manifest has no size key for an overlay. The 3 is the length of abc.bin, which the
    // reader must have opened to learn it.
    EXPECT_EQ(o.size, 3u);
    EXPECT_EQ(o.offset, 4096u);
    EXPECT_EQ(o.target, ModPatchTarget::disc_user);
    // The manifest gives a path relative to the package, and the stored one is already joined to
    // the package folder, so users of the overlay do not join it again.
    EXPECT_EQ(o.path, p.directory / "abc.bin");
    EXPECT_EQ(o.order, 7);
    // The condition here asks for the feature to be disabled, so when_feature_enabled is false
    // although a condition exists. has_when_feature is what tells this from an overlay without a
    // condition.
    EXPECT_TRUE(o.has_when_feature);
    EXPECT_EQ(o.when_feature_package, "p");
    EXPECT_FALSE(o.when_feature_enabled);
}

TEST(ModManifestPlugins, AcceptedAndRefusedPlugins)
{
    // No order and no netplay key, so this text alone shows the defaults, and keys appended to it
    // belong to the plug-in just opened.
    const std::string plugin = "[[plugin]]\nfeature = \"main\"\nid = \"widescreen\"\n";
    // The netplay words are compared exactly, so "Input" is refused where "input" is listed as
    // valid. The first two cases differ in what they lack: format 4 with a feature fails on the
    // version, format 5 without one fails on ownership.
    run({
        {"in format 4", 4, "", kMain + plugin, "plugins require format_version 5"},
        {"in a legacy package", 5, "", plugin, "plugins require explicit [[feature]] ownership"},
        {"netplay with a capital", 5, "", kMain + plugin + "netplay = \"Input\"\n",
         "plugin netplay must be \"local_view\", \"input\" or \"host_output\""},
        {"an id of another form", 5, "", kMain + "[[plugin]]\nfeature = \"main\"\nid = \"Wide\"\n", "invalid plugin id"},
        {"an unknown feature", 5, "", kMain + "[[plugin]]\nfeature = \"nope\"\nid = \"w\"\n",
         "plugin references unknown feature"},
    });
    ModPackage p;
    // The same plug-in id three times is accepted. Appended keys go to the entry before them: the
    // first has none, the second gets host_output, and the third gets local_view and order -1.
    ASSERT_EQ(read_error(manifest(5, "",
                                  kMain + plugin + plugin + "netplay = \"host_output\"\n" + plugin +
                                      "netplay = \"local_view\"\norder = -1\n"),
                         &p),
              "");
    ASSERT_EQ(p.plugins.size(), 3u);
    // A missing netplay key sets none of the three flags, so "not stated" can be told from each of
    // the declared kinds.
    EXPECT_FALSE(p.plugins[0].netplay_local_view || p.plugins[0].netplay_input || p.plugins[0].netplay_host_output);
    EXPECT_TRUE(p.plugins[1].netplay_host_output);
    // As with patches, the default order is the zero-based position, here 1 for the second entry.
    EXPECT_EQ(p.plugins[1].order, 1);
    EXPECT_TRUE(p.plugins[2].netplay_local_view);
    EXPECT_EQ(p.plugins[2].order, -1);
}

TEST(ModManifestDerivedDiscs, AcceptedAndRefusedDerivedDiscs)
{
    // size is pasted without quotes and must be a TOML integer. extra adds keys to the same table,
    // such as kind or when. The plain case passes without a kind, so that key is optional.
    auto derived = [](const std::string &patch_file, const std::string &size, const std::string &extra = "") {
        return "[[derived_disc]]\npatch = \"" + patch_file + "\"\npatch_sha256 = \"" + kZeroSha +
               "\"\noutput_size = " + size + "\noutput_sha256 = \"" + kAbcSha + "\"\n" + extra;
    };
    // Derived discs are the reverse of overlays and plug-ins: they belong to packages without a
    // feature table, and a feature-style package is refused for the mere key, even with an empty
    // array. The message for a missing patch file repeats the path as the manifest wrote it, not
    // the joined one.
    run({
        {"in a feature-style package, even empty", 1, "derived_disc = []\n", kMain,
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"plain", 1, "", derived("patch.vcdiff", "1024"), ""},
        {"a missing patch file", 1, "", derived("patches/gone.vcdiff", "1024"),
         "derived_disc patch asset is missing: patches/gone.vcdiff"},
        {"output size 0", 1, "", derived("patch.vcdiff", "0"), "derived_disc output_size must be positive"},
        {"another kind", 1, "", derived("patch.vcdiff", "1", "kind = \"bsdiff\"\n"), "derived_disc kind must be vcdiff"},
        {"a patch that climbs out", 1, "", derived("../patch.vcdiff", "1"), "derived_disc patch path is unsafe"},
        {"an upper-case hash", 1, "",
         "[[derived_disc]]\npatch = \"patch.vcdiff\"\npatch_sha256 = \"" + std::string(64, 'F') +
             "\"\noutput_size = 1\noutput_sha256 = \"" + kAbcSha + "\"\n",
         "derived_disc hashes must be lowercase SHA-256"},
    });
    ModPackage p;
    // The option comes before the derived disc so that when stays in the derived_disc table. It
    // says feature = "main" though no such feature is declared, which a legacy package accepts
    // here as it does for resources.
    ASSERT_EQ(read_error(manifest(1, "",
                                  bool_option("hq") + derived("patch.vcdiff", "2048", "when = { hq = \"true\" }\n")),
                         &p),
              "");
    ASSERT_EQ(p.derived_discs.size(), 1u);
    // Like an overlay's file, the patch path is stored already joined to the package folder.
    EXPECT_EQ(p.derived_discs[0].patch, p.directory / "patch.vcdiff");
    EXPECT_EQ(p.derived_discs[0].output_size, 2048);
    // The condition was written as a when table, yet the single-pair fields are filled from it, so
    // code that reads when_option and when_value sees the same condition in either spelling.
    EXPECT_EQ(p.derived_discs[0].when_option, "hq");
    EXPECT_EQ(p.derived_discs[0].when_value, "true");
}

} // namespace
