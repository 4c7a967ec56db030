// Checks of TOML text before parsing (see toml_precheck.h).
//
// The scan is one pass over the bytes with a small state machine. A string that the file never closes ends at
// the end of its line for a one-line string (as the parser's own error would), and at the end of
// the text for a multi-line one, so the scan never loses its place for more than a line.

#include "core/toml_precheck.h"

#include "core/utf8.h"

#include <cstdint>

namespace VandorielV4 {

namespace {

struct ScanLimits {
    uint32_t depth, key_parts, keys;
};

// One pass that finds the first line passing a limit of nesting, key parts or key count.
TomlFault scan(std::string_view text, const ScanLimits &lim)
{
    // What each open bracket is: an array, an inline table (keys follow '{' and ','), or a table
    // header's bracket (its name is a key).
    enum : char { array = '[', inline_table = '{', header = 'h' };
    std::string open;
    bool key_place = true;   // a key may stand here (before its '=')
    bool line_started = false; // something other than blanks came on this line
    uint32_t parts = 1, keys = 0, line = 1;
    const size_t n = text.size();
    auto quotes_at = [&](size_t i, char q) {
        size_t k = 0;
        while (i + k < n && text[i + k] == q) ++k;
        return k;
    };
    auto fault = [&](TomlFault::Kind kind) { return TomlFault{kind, line}; };
    auto in_key = [&] { return key_place || (!open.empty() && open.back() == header); };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            if (open.empty()) key_place = true, parts = 1;
            line_started = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const bool first_on_line = !line_started;
        line_started = true;
        if (c == '#') {
            while (i + 1 < n && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            if (quotes_at(i, c) >= 3) {
                // Multi-line string: ends at three quotes, and one or two more quotes just before
                // them belong to the text (""""" closes with two quotes of content).
                for (i += 3; i < n; ++i) {
                    if (text[i] == '\n') ++line;
                    else if (basic && text[i] == '\\') {
                        if (i + 1 < n && text[i + 1] == '\n') ++line;
                        ++i;
                    } else if (text[i] == c && quotes_at(i, c) >= 3) {
                        const size_t run = quotes_at(i, c);
                        i += (run > 5 ? 5 : run) - 1;
                        break;
                    }
                }
            } else {
                for (++i; i < n && text[i] != c && text[i] != '\n'; ++i)
                    if (basic && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') ++i;
                if (i < n && text[i] == '\n') --i; // let the loop count the line
            }
        } else if (c == '[' || c == '{') {
            const bool is_header = c == '[' && (open.empty() ? first_on_line : open.back() == header);
            open.push_back(is_header ? char(header) : c);
            if (open.size() > lim.depth) return fault(TomlFault::nesting);
            key_place = c == '{';
            parts = 1;
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                const bool closes_header = open.back() == header;
                open.pop_back();
                if (closes_header && (open.empty() || open.back() != header)) {
                    if (++keys > lim.keys) return fault(TomlFault::key_count);
                    key_place = false;
                }
            }
        } else if (c == ',' && !open.empty() && open.back() == inline_table) {
            key_place = true;
            parts = 1;
        } else if (c == '=' && key_place) {
            if (++keys > lim.keys) return fault(TomlFault::key_count);
            key_place = false;
        } else if (c == '.' && in_key()) {
            if (++parts > lim.key_parts) return fault(TomlFault::key_parts);
        }
    }
    return {};
}

} // namespace

uint32_t toml_nesting_too_deep(std::string_view text, uint32_t max_depth)
{
    const TomlFault f = scan(text, {max_depth, UINT32_MAX, UINT32_MAX});
    return f.kind == TomlFault::nesting ? f.line : 0;
}

TomlFault toml_find_fault(std::string_view text)
{
    if (const uint32_t line = toml_invalid_utf8_line(text)) return {TomlFault::not_utf8, line};
    return scan(text, {kTomlMaxNesting, kTomlMaxKeyParts, kTomlMaxKeys});
}

std::string toml_fault_reason(TomlFault::Kind kind)
{
    switch (kind) {
    case TomlFault::none: return "";
    case TomlFault::not_utf8: return "not valid UTF-8 text";
    case TomlFault::nesting:
        return "arrays and inline tables are nested more than " + std::to_string(kTomlMaxNesting) + " levels deep";
    case TomlFault::key_parts: return "a key has more than " + std::to_string(kTomlMaxKeyParts) + " dotted parts";
    case TomlFault::key_count: return "more than " + std::to_string(kTomlMaxKeys) + " keys";
    }
    return "";
}

std::string toml_nesting_message(const std::string &name, uint32_t line, uint32_t max_depth)
{
    return name + ": line " + std::to_string(line) + ": arrays and inline tables are nested more than " +
           std::to_string(max_depth) + " levels deep";
}

uint32_t toml_invalid_utf8_line(std::string_view text)
{
    uint32_t line = 1;
    for (size_t i = 0; i < text.size();) {
        const size_t len = psx_utf8_sequence(text.data() + i, text.size() - i);
        if (len == 0) return line;
        line += text[i] == '\n';
        i += len;
    }
    return 0;
}

std::string toml_precheck(std::string_view text, const std::string &name)
{
    const TomlFault f = toml_find_fault(text);
    if (f.kind == TomlFault::none) return "";
    return name + ": line " + std::to_string(f.line) + ": " + toml_fault_reason(f.kind);
}

} // namespace VandorielV4
