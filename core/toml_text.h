// Text in the TOML files the runtime writes for the player (settings.toml, the mods' state.toml).
//
// TOML holds only UTF-8 text, and a basic string may not hold raw control characters, so writers
// test a value with `text_is_utf8` (a path with stray bytes is not) and write it through
// `toml_basic_string`, which escapes quotes, backslashes and every control character: whatever is
// written reads back byte for byte. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace VandorielV4 {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or code points above
// U+10FFFF.
bool text_is_utf8(std::string_view text);

// A double-quoted TOML basic string holding text exactly.
std::string toml_basic_string(std::string_view text);

} // namespace VandorielV4
