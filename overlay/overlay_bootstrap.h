// The overlay cache bootstrap start-up runs when the title profile turns the overlay cache on: it
// creates the overlay capture store, initialises the shard loader over the shard cache beside the
// executable and configures the overlay autocompile job. And the steps the orderly shutdown takes
// with them.
//
// Scaffold: the capture store and the autocompile job are not built yet, so of the bootstrap only
// the shard loader's part runs (the loader over "cache" beside the executable, the title's native
// blocklist), and the shutdown steps have nothing to stop, wait for or write. Missing: overlay
// capture and the autocompile job with its toolchain and backend choice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayBootstrapConfig {
    std::filesystem::path exe_dir; // the shard cache is "cache" in it
    std::string game_id;
    std::filesystem::path project_root;
    std::vector<uint32_t> native_block;
    uint32_t config_hash = 0;
    std::string backend;
    std::string autocompile_cmd;
    bool autocompile_cmd_given = false;
    std::string autocompile_cmd_tcc;
    bool autocompile_cmd_tcc_given = false;
    bool capture_history = false;
    std::string capture_persist_dir;
};

// Filled by start-up from the title profile before the bootstrap runs.
extern OverlayBootstrapConfig g_overlay_bootstrap_config;

// Runs on a worker thread; throws std::exception with a message when the store cannot be made.
void overlay_bootstrap();

extern "C" {
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
}
