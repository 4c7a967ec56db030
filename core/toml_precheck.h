// Checks of TOML text that run before the TOML library parses it.
//
// The library descends recursively into every array and inline table, so a small damaged or
// hostile file of deeply nested brackets (a settings.toml of 20 KB) would overflow the stack; and
// its report of a byte sequence that is not UTF-8 inside a string reads past the end of its
// buffer. Every reader of a TOML file asks here first and refuses text that nests deeper than
// kTomlMaxNesting or is not UTF-8 (which TOML requires anyway), naming the line.
//
// The depth scan knows only what decides where brackets count: comments, and basic, literal and
// multi-line strings, whose brackets are text. Table headers count too ([a] is one level, [[a]]
// two), which keeps the rule simple and costs nothing at this limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace VandorielV4 {

// Far beyond any configuration file of this program (a few levels), far below the stack.
constexpr uint32_t kTomlMaxNesting = 64;

// 0 when no bracket or brace of text opens past max_depth levels; otherwise the 1-based line on
// which the first one does.
uint32_t toml_nesting_too_deep(std::string_view text, uint32_t max_depth = kTomlMaxNesting);

// The refusal for such a text: "<name>: line <n>: arrays and inline tables are nested more than
// <max> levels deep".
std::string toml_nesting_message(const std::string &name, uint32_t line, uint32_t max_depth = kTomlMaxNesting);

// 0 when text is UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing past
// U+10FFFF); otherwise the 1-based line of the first byte that breaks it.
uint32_t toml_invalid_utf8_line(std::string_view text);

// Both checks: "" when text may be parsed, else the refusal naming name and the line (for bad
// UTF-8: "<name>: line <n>: not valid UTF-8 text").
std::string toml_precheck(std::string_view text, const std::string &name);

} // namespace VandorielV4
