// Text rules of mod packages: identifiers, channels, web links, semantic versions and their order,
// canonical integers, SHA-256 and hexadecimal texts, whole-file reads and package-relative names.

#include "mods/mod_text.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace VandorielV4;
using namespace mods_test;

namespace {

TEST(ModText, Identifiers)
{
    // Accepted are 1 to 96 characters from lower-case letters, digits, dot, dash and underscore. A
    // dot may not stand first or last, though a dash or underscore may. The bytes of a UTF-8
    // letter are refused.
    const std::pair<std::string, bool> cases[] = {
        {"a", true},          {std::string(96, 'x'), true}, {std::string(97, 'x'), false}, {".a", false},
        {"a.", false},        {"-a-", true},                {"_a_", true},                 {"a.b", true},
        {"A", false},         {"a b", false},               {"a/b", false},                {"caf\xC3\xA9", false},
        {"", false},          {"0.9_z-", true},
    };
    for (const auto &[text, ok] : cases) EXPECT_EQ(valid_identifier(text), ok) << text;
}

TEST(ModText, ChannelsAndWebLinks)
{
    EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
    EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
    EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
    // A value outside the enumeration still gets a usable name, that of the stable channel.
    EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
    ModChannel c = ModChannel::experimental;
    // The match is case-sensitive, and an unknown name leaves the output as it was, so a caller
    // can set its default beforehand.
    EXPECT_FALSE(mod_channel_from_name("Stable", c));
    EXPECT_EQ(c, ModChannel::experimental);
    EXPECT_TRUE(mod_channel_from_name("developer", c));
    EXPECT_EQ(c, ModChannel::developer);

    // What counts is the lower-case prefix at the very start of the text; nothing has to follow
    // it.
    EXPECT_TRUE(valid_web_url("http://"));
    EXPECT_TRUE(valid_web_url("https://example.org/x"));
    EXPECT_FALSE(valid_web_url("HTTP://example.org"));
    EXPECT_FALSE(valid_web_url(" http://example.org"));
    EXPECT_FALSE(valid_web_url("ftp://example.org"));
}

TEST(ModText, SemanticVersions)
{
    struct V {
        const char *text;
        bool valid;
        int64_t major, minor, patch;
        const char *pre;
    };
    // Three numbers are required, and leading zeros are allowed. Overflow is judged by value, not
    // by length: 25 digits that amount to 1 pass, while INT64_MAX + 1 fails. A dash opens the
    // prerelease, which may be empty and takes the rest of the text, plus sign included. A plus
    // sign directly after the patch number is invalid.
    const V cases[] = {
        {"1.2.3", true, 1, 2, 3, ""},
        {"01.002.3", true, 1, 2, 3, ""},
        {"1.2.3-rc.1-x", true, 1, 2, 3, "rc.1-x"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"1.2.3-a+b", true, 1, 2, 3, "a+b"},
        {"0000000000000000000000001.0.0", true, 1, 0, 0, ""},
        {"9223372036854775807.0.0", true, INT64_MAX, 0, 0, ""},
        {"9223372036854775808.0.0", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"1.2.3.4", false, 0, 0, 0, ""},
        {"1.2.3.", false, 0, 0, 0, ""},
        {"1..3", false, 0, 0, 0, ""},
        {"1.2.3+build", false, 0, 0, 0, ""},
        {"-1.2.3", false, 0, 0, 0, ""},
        {" 1.2.3", false, 0, 0, 0, ""},
        {"1.2.x", false, 0, 0, 0, ""},
    };
    for (const V &c : cases) {
        const ModSemver v = parse_semver(c.text);
        EXPECT_EQ(v.valid, c.valid) << c.text;
        // For a refused text just the flag is checked; the numbers in those rows are placeholders.
        if (!c.valid) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.prerelease, c.pre) << c.text;
    }
}

TEST(ModText, VersionOrder)
{
    struct C {
        const char *left, *right;
        int sign;
    };
    // Numbers compare as numbers, so 1.10.0 is above 1.9.0, and a release is above its own
    // prerelease. Prereleases compare as text: rc.10 is below rc.9 because '1' is below '9'. Bytes
    // count as unsigned, which puts 0xE9 above 'a'. Where one side is no valid version, the
    // expected order is that of the plain texts, as with "1.0" and "1.0.0".
    const C cases[] = {
        {"1.2.3", "1.2.3-beta", 1},   {"1.10.0", "1.9.0", 1},      {"1.0.0-rc.10", "1.0.0-rc.9", -1},
        {"1.0", "1.0.0", -1},         {"1.2.3-", "1.2.3", 0},      {"2.0.0", "10.0.0", -1},
        {"1.0.0-a", "1.0.0-ab", -1},  {"01.0.0", "1.0.0", 0},      {"x", "1.0.0", 1},
        {"1.0.0-\xE9", "1.0.0-a", 1}, {"0.0.1", "0.0.0", 1},
    };
    for (const C &c : cases) {
        const int r = compare_semver(c.left, c.right);
        // Reduces the result to -1, 0 or 1, since its sign is what matters and not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.left << " vs " << c.right;
        // Swapping the sides must flip the sign; sorting with this function depends on that.
        const int back = compare_semver(c.right, c.left);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.right << " vs " << c.left;
    }
}

TEST(ModText, CanonicalIntegers)
{
    // Canonical means the text that printing the number would give back, which rules out a plus
    // sign, leading zeros, surrounding spaces and "-0". Both ends of the signed 64-bit range are
    // included.
    const std::pair<std::string, bool> cases[] = {
        {"42", true},   {"-7", true},  {"0", true},    {"9223372036854775807", true}, {"-9223372036854775808", true},
        {"+42", false}, {"042", false}, {" 42", false}, {"42 ", false},               {"-0", false},
        {"", false},    {"4x", false},  {"9223372036854775808", false},               {"-9223372036854775809", false},
    };
    for (const auto &[text, ok] : cases) {
        int64_t v = 12345;
        EXPECT_EQ(parse_canonical_int64(text, v), ok) << text;
        if (ok) {
            EXPECT_EQ(std::to_string(v), text);
        }
    }
    // The number is given out whenever the text converts at all.
    int64_t v = 0;
    // The result is false, yet v has changed to 5, so a caller has to go by the return value and
    // not by v.
    EXPECT_FALSE(parse_canonical_int64("+5", v));
    EXPECT_EQ(v, 5);
}

TEST(ModText, DigestsHexAndByteNames)
{
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("abc"), kAbcSha);
    // The digest of "a" holds bytes below 16 (…0x0b…), written with their leading zero.
    EXPECT_EQ(fingerprint_text("a"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    EXPECT_TRUE(valid_sha256_text(kAbcSha));
    // Right length but upper case is refused, and so is lower case that is one digit short.
    EXPECT_FALSE(valid_sha256_text(std::string(64, 'A')));
    EXPECT_FALSE(valid_sha256_text(std::string(63, 'a')));

    EXPECT_EQ(hex_bytes({0x00, 0xAB}), "00ab");
    EXPECT_EQ(hex_bytes({}), "");
    // The name is a half-open range of one byte, so its end is the offset plus 1. The digits are
    // not padded: offset 0 gives 0x0-0x1.
    EXPECT_EQ(byte_resource(ModPatchTarget::main_exe, 0x80010000), "main_exe:0x80010000-0x80010001");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_user, 0), "disc_user:0x0-0x1");
    EXPECT_EQ(byte_resource(ModPatchTarget::disc_raw, 0xff), "disc_raw:0xff-0x100");
    // A target outside the enumeration is named as disc_user.
    EXPECT_EQ(byte_resource(static_cast<ModPatchTarget>(9), 1), "disc_user:0x1-0x2");
}

TEST(ModText, ReadingWholeFiles)
{
    std::vector<uint8_t> bytes;
    std::string error;
    write_file("three.bin", "abc");
    ASSERT_TRUE(read_file("three.bin", bytes, &error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(read_file("absent.bin", bytes, &error));
    EXPECT_EQ(error, "cannot open absent.bin");
    fs::create_directories("folder");
    EXPECT_FALSE(read_file("folder", bytes, &error));
    EXPECT_EQ(error, "cannot open folder");
    // Above 256 MiB: refused from the length alone (a sparse file, nothing is read).
    {
        std::ofstream big("big.bin", std::ios::binary);
        // 268435456 is 256 MiB. Writing one byte at that position makes the file one byte longer
        // than the limit. The block closes the stream, so the length is final before read_file
        // looks at it.
        big.seekp(268435456);
        big.put('x');
    }
    EXPECT_FALSE(read_file("big.bin", bytes, &error));
    EXPECT_EQ(error, "archive is too large");
}

TEST(ModText, PackageRelativeNames)
{
    // The longest name has 512 characters. Dot-dot is allowed while the path stays inside the
    // package: "a/../b" comes to b, but "a/../../b" climbs out. Names that end up at a directory,
    // such as "a/" or ".", are refused, as are control characters and a drive letter with a colon;
    // "1:x" passes because 1 is no letter. The NUL case passes its length explicitly, since the
    // literal would otherwise end at the NUL.
    const std::pair<std::string, bool> cases[] = {
        {"manifest.toml", true},       {"a/b/c.bin", true},    {"a/../b", true},         {"a//b", true},
        {"./a", true},                 {std::string(512, 'n'), true},
        {std::string(513, 'n'), false}, {"", false},            {"/etc/passwd", false},   {"\\x", false},
        {"C:x", false},                {"c:/x", false},        {"../x", false},          {"a/../../b", false},
        {".", false},                  {"..", false},          {"a/", false},            {"a/.", false},
        {"a\tb", false},               {std::string("a\0b", 3), false},                  {"a\x7f", false},
        {"1:x", true},                 {"dir\\..\\x", true}, // a backslash is a name character here
    };
    for (const auto &[name, ok] : cases) EXPECT_EQ(safe_archive_name(name), ok) << name;
}

} // namespace
