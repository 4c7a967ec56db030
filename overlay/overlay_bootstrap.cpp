// The overlay cache bootstrap and its shutdown steps (scaffold; see overlay_bootstrap.h).

#include "overlay/overlay_bootstrap.h"

#include <cstdio>

#include "overlay/shard_loader.h"

OverlayBootstrapConfig g_overlay_bootstrap_config;

void overlay_bootstrap()
{
    const OverlayBootstrapConfig &b = g_overlay_bootstrap_config;
    const std::filesystem::path cache = b.exe_dir / "cache";
    overlay_loader_init(cache.c_str(), b.game_id.c_str(), b.config_hash);
    for (uint32_t address : b.native_block) overlay_loader_native_block_add(address);
    if (!b.native_block.empty())
        std::printf("vandoriel: overlay native blocklist seeded with %zu entr%s\n", b.native_block.size(),
                    b.native_block.size() == 1 ? "y" : "ies");
}

extern "C" void autocompile_shutdown(void) {}
extern "C" void overlay_autocapture_shutdown(void) {}
extern "C" void overlay_capture_wait_pending(void) {}
extern "C" void overlay_capture_write_json(void) {}
