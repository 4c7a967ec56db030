// The overlay bootstrap start-up runs when the title profile turns the overlay cache on: the capture
// store and its history, the shard loader over the cache beside the executable, and the compile job
// with its compiler backend and command.
//
// The compile command comes from the profile ([runtime] overlay_autocompile_cmd, or
// overlay_autocompile_cmd_tcc for the tcc backend), else from the local toolchain folder beside the
// executable, and PSX_OVERLAY_AUTOCOMPILE_CMD overrides either (PSX_OVERLAY_AUTOCOMPILE_OFF turns it
// off). The local toolchain folder "overlay_toolchain" holds:
//     compile_overlays.py   the compile job
//     vandoriel-game        our recompiler (its overlay flavour makes shard sources)
//     include/              the runtime headers shard sources include
//     compiler.txt          optional: its first line names the gcc compiler to use
//     python/python3        optional: an interpreter of its own (else python3 on PATH)
//     tcc/tcc               optional: the tcc compiler of the tcc backend
// It counts as present when the job, the recompiler and an interpreter are there. Environment files
// (".vandoriel.env", ".env") may name the capture store; they are read only from the project root
// and the executable's folder.
//
// Runs once, on start-up's worker thread, before the guest runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct OverlayBootstrapConfig {
    std::filesystem::path exe_dir; // the shard cache is "cache" in it
    std::string game_id;
    std::filesystem::path project_root;
    std::filesystem::path game_toml; // the profile start-up loaded (empty: none)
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

// Runs on a worker thread; throws std::runtime_error("overlay capture path exceeds runtime limit")
// when not even the default capture file can be used.
void overlay_bootstrap();

// The parts of the bootstrap, for tests: the capture file it chooses (before creating it), and the
// toolchain command of a tier ("gcc" or "tcc").
std::filesystem::path overlay_bootstrap_capture_path(const OverlayBootstrapConfig &config);
std::string overlay_bootstrap_toolchain_command(const OverlayBootstrapConfig &config, const std::string &tier);
