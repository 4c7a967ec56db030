// Fuzz target: game.toml title profiles, read as start-up reads them (the file frame, every
// table, the option tables, the executable named for the code layout when a value is missing).
// The profile lies in a folder with the licence marker, so that folder is its project root.
#include "config/game_config.h"
#include "fuzz_input.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::project_root();
    const auto path = fuzz::write_input("game.toml", data, size);
    try {
        (void)VandorielV4::load_game_config(path);
    } catch (const std::exception &) {
        // Refusals are the reader's answer for a bad profile.
    }
    return 0;
}
