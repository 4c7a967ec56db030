// TOML text forms of the player's files (see toml_text.h).

#include "core/toml_text.h"

#include "core/toml_precheck.h"

#include <cstdint>
#include <fmt/format.h>

namespace VandorielV4 {

// Lines count from 1, so 0 means no bad sequence was found; empty text passes.
bool text_is_utf8(std::string_view s) { return toml_invalid_utf8_line(s) == 0; }

// Does not check the encoding: bytes from 0x80 up are copied as they are.
std::string toml_basic_string(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the c < 0x20
        // test below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
            else out += ch;
        }
    }
    return out + "\"";
}

} // namespace VandorielV4
