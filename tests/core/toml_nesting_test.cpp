// The nesting depth scan that runs before any TOML file is parsed: which brackets count, and the
// line it names.

#include "core/toml_nesting.h"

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
