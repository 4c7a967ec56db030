// Checks of TOML text before parsing (see toml_precheck.h).
//
// The depth scan is one pass over the bytes with a small state machine. A string that the file never closes ends at
// the end of its line for a one-line string (as the parser's own error would), and at the end of
// the text for a multi-line one, so the scan never loses its place for more than a line.

#include "core/toml_precheck.h"

namespace VandorielV4 {

uint32_t toml_nesting_too_deep(std::string_view text, uint32_t max_depth)
{
    uint32_t depth = 0;
    uint32_t line = 1;
    const size_t n = text.size();
    auto quotes_at = [&](size_t i, char q) {
        size_t k = 0;
        while (i + k < n && text[i + k] == q) ++k;
        return k;
    };
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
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
                if (i < n && text[i] == '\n') --i; // let the outer loop count the line
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return line;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return 0;
}

std::string toml_nesting_message(const std::string &name, uint32_t line, uint32_t max_depth)
{
    return name + ": line " + std::to_string(line) + ": arrays and inline tables are nested more than " +
           std::to_string(max_depth) + " levels deep";
}

uint32_t toml_invalid_utf8_line(std::string_view text)
{
    uint32_t line = 1;
    const size_t n = text.size();
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const auto cont = [&](size_t i) { return i < n && (byte(i) & 0xC0) == 0x80; };
    for (size_t i = 0; i < n;) {
        const uint8_t b = byte(i);
        if (b < 0x80) {
            line += b == '\n';
            ++i;
            continue;
        }
        // The second byte's range depends on the first (overlong forms, surrogates, > U+10FFFF).
        uint8_t lo = 0x80, hi = 0xBF;
        size_t len = 0;
        if (b >= 0xC2 && b <= 0xDF) len = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return line;
        }
        if (i + 1 >= n || byte(i + 1) < lo || byte(i + 1) > hi) return line;
        for (size_t k = 2; k < len; ++k)
            if (!cont(i + k)) return line;
        i += len;
    }
    return 0;
}

std::string toml_precheck(std::string_view text, const std::string &name)
{
    if (const uint32_t line = toml_invalid_utf8_line(text))
        return name + ": line " + std::to_string(line) + ": not valid UTF-8 text";
    if (const uint32_t line = toml_nesting_too_deep(text)) return toml_nesting_message(name, line);
    return "";
}

} // namespace VandorielV4
