// A depth check of TOML text, run before the TOML library parses it.
//
// The library descends recursively into every array and inline table, so a small damaged or
// hostile file of deeply nested brackets (a settings.toml of 20 KB) would overflow the stack.
// Every reader of a TOML file asks here first and refuses a file that nests deeper than
// kTomlMaxNesting. The scan knows only what decides where brackets count: comments, and basic,
// literal and multi-line strings, whose brackets are text. Table headers count too ([a] is one
// level, [[a]] two), which keeps the rule simple and costs nothing at this limit.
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

} // namespace VandorielV4
