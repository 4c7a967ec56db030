// The checks that run before any TOML file is parsed: which brackets count towards the nesting
// depth, what is UTF-8, and the line each refusal names.

#include "core/toml_precheck.h"

#include <gtest/gtest.h>

#include <string>

using VandorielV4::toml_nesting_too_deep;

TEST(TomlNesting, CountsBracketsAndBracesOutsideStringsAndComments)
{
    // Limit 3: "[[[" is allowed, "[[[[" is one too deep.
    const struct {
        std::string text;
        uint32_t line;
    } cases[] = {
        {"a = [[[1]]]\nb = {c = {d = 1}}\n", 0},
        {"a = [[[[1]]]]\n", 1},
        {"\n\na = [{x = [{}]}]\n", 3},
        {"a = [[[1]]]\nb = [[[2]]]\n", 0},                       // depth returns to 0 between values
        {"[t]\n[[u]]\na = [[[1]]]\n", 0},                        // headers close on their line
        {"a = \"[[[[{{{{\"\nb = 1\n", 0},                        // basic string
        {"a = \"\\\"[[[[\"\n", 0},                               // escaped quote inside it
        {"a = '[[[[\\'\n", 0},                                   // literal: no escapes
        {"# [[[[ {{{{\na = 1\n", 0},                             // comment
        {"a = 1 # [[[[\n", 0},
        {"a = \"\"\"\n[[[[\n\"\"\"\nb = [[[[1]]]]\n", 4},        // multi-line basic over lines
        {"a = '''\n{{{{\n'''\n", 0},                             // multi-line literal
        {"a = \"\"\"x\"\"\"\"\"\nb = [[[[1]]]]\n", 2},           // two content quotes before the close
        {"a = \"open\nb = [[[[1]]]]\n", 2},                      // an unclosed string ends at its line
        {"a = ]]]]\nb = [[[1]]]\n", 0},                          // stray closers do not go below 0
        {"\"k[[[[\" = 1\n", 0},                                  // quoted key
    };
    for (const auto &c : cases) EXPECT_EQ(toml_nesting_too_deep(c.text, 3), c.line) << c.text;
}

TEST(TomlNesting, DefaultLimitAndItsMessage)
{
    EXPECT_EQ(toml_nesting_too_deep("a = " + std::string(64, '[') + std::string(64, ']')), 0u);
    EXPECT_EQ(toml_nesting_too_deep("\na = " + std::string(65, '[')), 2u);
    EXPECT_EQ(toml_nesting_too_deep(std::string(20000, '{')), 1u);
    EXPECT_EQ(VandorielV4::toml_nesting_message("/p/settings.toml", 7),
              "/p/settings.toml: line 7: arrays and inline tables are nested more than 64 levels deep");
}

TEST(TomlPrecheck, TextMustBeUtf8AsRfc3629DefinesIt)
{
    const struct {
        std::string text;
        uint32_t line;
    } cases[] = {
        {"a = 'plain'\n", 0},
        {"a = '\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE'\n", 0},         // é € and a U+1F3AE
        {"a = '\xF4\x8F\xBF\xBF'\n", 0},                              // U+10FFFF, the last
        {"x = 1\na = '\xFF'\n", 2},                                     // never a UTF-8 byte
        {"a = '\xC0\xAF'\n", 1},                                         // overlong '/'
        {"a = '\xE0\x80\xAF'\n", 1},                                     // overlong, three bytes
        {"a = '\xED\xA0\x80'\n", 1},                                     // a surrogate
        {"a = '\xF4\x90\x80\x80'\n", 1},                                 // past U+10FFFF
        {"a = '\xE2\x82'\n", 1},                                         // cut short
        {"a = 1\n\n# \x80\n", 3},                                        // a lone continuation byte
        {std::string("a = '\xC3"), 1},                                    // cut by the end of the text
    };
    for (const auto &c : cases) EXPECT_EQ(VandorielV4::toml_invalid_utf8_line(c.text), c.line) << c.text;
    EXPECT_EQ(VandorielV4::toml_precheck("x = 1\n'\xFE' = 2\n", "p.toml"), "p.toml: line 2: not valid UTF-8 text");
    EXPECT_EQ(VandorielV4::toml_precheck("a = [[1]]\n", "p.toml"), "");
}

TEST(TomlPrecheck, KeysOfTooManyDottedPartsAndTooManyKeysAreRefusedWithTheirLine)
{
    auto dotted = [](int parts) {
        std::string k = "x";
        for (int i = 1; i < parts; ++i) k += ".x";
        return k;
    };
    std::string many_keys;
    for (uint32_t i = 0; i <= VandorielV4::kTomlMaxKeys; ++i) many_keys += "k" + std::to_string(i) + "=1\n";
    const struct {
        std::string text;
        const char *expect;
    } cases[] = {
        {dotted(64) + " = 1\n", ""},
        {"a = 1\n" + dotted(65) + " = 1\n", "t: line 2: a key has more than 64 dotted parts"},
        {"[" + dotted(65) + "]\n", "t: line 1: a key has more than 64 dotted parts"},
        {"[[" + dotted(65) + "]]\n", "t: line 1: a key has more than 64 dotted parts"},
        {"t = {" + dotted(65) + " = 1}\n", "t: line 1: a key has more than 64 dotted parts"},
        {"t = {a = 1, " + dotted(65) + " = 1}\n", "t: line 1: a key has more than 64 dotted parts"},
        {dotted(100000) + " = 1\n", "t: line 1: a key has more than 64 dotted parts"},
        {"\"a.b.c\".d = 1\n", ""},                                      // dots inside a quoted part are text
        {"v = [" + std::string(2000, '1') + ".5]\n", ""},                // values' dots are no key's
        {"v = [\n1.5,\n2.5, 3.5.5\n]\n", ""},                              // a multi-line array's lines
        {"d = 1979-05-27T07:32:00.999\nf = 3.14159\n", ""},
        {"s = '" + dotted(200) + "'\n", ""},                             // a string holding dots
        {"# " + dotted(200) + "\n", ""},                                  // a comment holding dots
        {many_keys, "t: line 262145: more than 262144 keys"},
    };
    for (const auto &c : cases) EXPECT_EQ(VandorielV4::toml_precheck(c.text, "t"), c.expect) << c.text.substr(0, 80);
}
