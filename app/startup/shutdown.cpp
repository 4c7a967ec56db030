// The orderly runtime shutdown (see shutdown.h).

#include "app/startup/shutdown.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/local_mouse.h"
#include "app/netplay/netplay.h"
#include "app/netplay/netplay_rewind.h"
#include "content/hd_textures.h"
#include "app/frontend/player_pads.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "overlay/autocapture.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"

void shutdown_runtime()
{
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    // Writers are stopped and waited for before the audio device goes, so nothing they started
    // outlives the runtime.
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    audio_out_shutdown();
    close_controller();
    debug_server_shutdown();
    // Textures still waiting to be dumped are written before the renderer goes.
    gpu_hd_textures_shutdown();
}
