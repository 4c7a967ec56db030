// The orderly runtime shutdown (see shutdown.h).

#include "app/shutdown.h"

#include "app/audio_out.h"
#include "app/local_mouse.h"
#include "app/netplay.h"
#include "app/netplay_rewind.h"
#include "app/player_pads.h"
#include "debug/debug_server.h"
#include "devices/memcard.h"
#include "overlay/overlay_bootstrap.h"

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
}
