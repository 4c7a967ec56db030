// Game options: variables in guest RAM whose values the system keeps from one run to the next
// (a title's own option menu, for example). game_options.toml lists each one's name, guest
// address, width (1 or 2 bytes) and optional range; the persistent store reads the values back
// from "<title>.options" at start and writes the current RAM values there at exit.
//
// The list reader is C++ (VandorielV4::load_game_options); the store is a set of C functions over
// fixed tables (at most 32 fields) so the exit handler and the debug query need no allocation.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VandorielV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;
    uint32_t init_store_pc = 0; // validated and kept; nothing reads it yet
    bool range_given = false;
    int64_t min = 0;
    int64_t max = 0;
};

using GameOptions = std::vector<GameOption>;

// Reads game_options.toml. An empty path or a missing file gives an empty list; a TOML error or an
// invalid entry throws (std::runtime_error or the TOML library's own error).
GameOptions load_game_options(const std::filesystem::path &path);

} // namespace VandorielV4

extern "C" {
#else
#include <stddef.h>
#include <stdint.h>
#endif

// Arms at most 32 fields and loads their saved values from path when that file exists. sizes are
// one byte per field (2 means 2 bytes, anything else 1); a null name becomes "f"; null minimums or
// maximums mean the full signed 32-bit range.
int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes, const char *const *names,
                           const int32_t *mins, const int32_t *maxs, int count);

// The value a guest store to addr should write: the saved value of the field at addr (low 29 bits
// compared) when one was loaded, else value unchanged.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Writes the options file from guest RAM as the run has committed it: inside a render pass, the
// RAM the pass puts back, not the span's stores (registered by start-up to run at exit).
void game_options_save_now(void);

// The store's state as JSON into buf; returns the full length (may exceed size, like snprintf).
int game_options_debug_json(char *buf, size_t size);

#ifdef __cplusplus
}
#endif
