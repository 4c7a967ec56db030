// Fuzz target: BIOS profile TOML files (image keys, the address model, install slots and the other
// structure tables), in a folder with the licence marker so that folder is the project root.
#include "config/bios_profile.h"
#include "fuzz_input.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::project_root();
    const auto path = fuzz::write_input("bios.toml", data, size);
    try {
        (void)VandorielV4::load_bios_config(path);
    } catch (const std::exception &) {
        // Refusals are the reader's answer for a bad profile.
    }
    return 0;
}
