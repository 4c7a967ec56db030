// Checks of TOML text that run before the TOML library parses it.
//
// The library descends recursively into every array and inline table, and makes one nested table
// per part of a dotted key (`a.b.c = 1`, `[a.b.c]`), walking the chain again for each part; so a
// small damaged or hostile file of deeply nested brackets (a settings.toml of 20 KB) or of a key
// with 100,000 dotted parts (200 KB) would take seconds and overflow the stack. Its report of a
// byte sequence that is not UTF-8 inside a string reads past the end of its buffer. Every reader
// of a TOML file asks here first and refuses text that nests deeper than kTomlMaxNesting, has a
// key of more than kTomlMaxKeyParts parts, more than kTomlMaxKeys keys, or is not UTF-8 (which
// TOML requires anyway), naming the line.
//
// The scan knows only what decides where brackets and dots count: comments, and basic, literal
// and multi-line strings, whose brackets and dots are text; where a key stands (at the start of a
// line outside any bracket, in a table header, after an inline table's '{' or ',') up to its '='.
// Table headers count as nesting too ([a] is one level, [[a]] two), which keeps the rule simple and
// costs nothing at this limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace VandorielV4 {

// Far beyond any configuration file of this program (a few levels), far below the stack.
constexpr uint32_t kTomlMaxNesting = 64;
// Parts of one dotted key or table header name (a.b.c has three): far beyond any real file.
constexpr uint32_t kTomlMaxKeyParts = 64;
// Key/value pairs and table headers in one file: room for a translation table of tens of thousands
// of strings, far below what would take the parser seconds or hundreds of megabytes.
constexpr uint32_t kTomlMaxKeys = 262144;

// What the scan found wrong first, and on which 1-based line (0 and none when nothing).
struct TomlFault {
    enum Kind { none, not_utf8, nesting, key_parts, key_count } kind = none;
    uint32_t line = 0;
};

// The first fault of text, in the order: not UTF-8, then whichever limit the scan passes first.
TomlFault toml_find_fault(std::string_view text);

// The words for a fault, without file or line: "not valid UTF-8 text", "arrays and inline tables are
// nested more than 64 levels deep", "a key has more than 64 dotted parts", "more than 262144 keys".
std::string toml_fault_reason(TomlFault::Kind kind);

// 0 when no bracket or brace of text opens past max_depth levels; otherwise the 1-based line on
// which the first one does.
uint32_t toml_nesting_too_deep(std::string_view text, uint32_t max_depth = kTomlMaxNesting);

// The refusal for such a text: "<name>: line <n>: arrays and inline tables are nested more than
// <max> levels deep".
std::string toml_nesting_message(const std::string &name, uint32_t line, uint32_t max_depth = kTomlMaxNesting);

// 0 when text is UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing past
// U+10FFFF); otherwise the 1-based line of the first byte that breaks it.
uint32_t toml_invalid_utf8_line(std::string_view text);

// All checks: "" when text may be parsed, else the refusal naming name and the line ("<name>: line
// <n>: " and the fault's words).
std::string toml_precheck(std::string_view text, const std::string &name);

} // namespace VandorielV4
