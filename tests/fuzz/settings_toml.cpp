// Fuzz target: settings.toml, read leniently as start-up reads it. What reads without a syntax
// error is written back in the fixed layout, and that file must read again without one: the
// writer must never turn a player's values into a file the next start sets aside.
#include "config/user_settings.h"
#include "fuzz_input.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::write_input("settings.toml", data, size);
    const VandorielV4::UserSettings s = VandorielV4::load_user_settings(path);
    if (s.syntax_error) return 0;
    const auto out = fuzz::scratch_dir() / "written.toml";
    if (!VandorielV4::save_user_settings(out, s)) return 0;
    if (VandorielV4::load_user_settings(out).syntax_error) {
        std::fprintf(stderr, "settings.toml written from a readable file does not read back\n");
        std::abort();
    }
    return 0;
}
