// The frontend's table for the debug server (see debug_hooks.h). Every entry is a frontend
// function as it stands, or a small adapter where the debug side takes a plainer record.

#include "app/frontend/debug_hooks.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/frontend_rings.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/host_present.h"
#include "app/frontend/screenshot.h"
#include "app/netplay/netplay.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/savestate.h"
#include "app/startup/startup_settings.h"
#include "debug/debug_frontend.h"

namespace {

// Copies one present record into the debug side's unnamed row. Returns 0 and leaves out untouched
// when the ring has no record for that sequence number.
int present_row(uint64_t sequence, DebugPresentRow *out)
{
    FrontendPresentRecord r;
    if (!present_ring_get(sequence, &r)) return 0;
    // The position in this array is the only thing that identifies a value to the reader of the
    // row. A new field belongs at the end, with both 13s raised and the row's own size to match;
    // reordering would silently change what each column means.
    const int64_t v[13] = {r.frame,    r.path,      r.present_w, r.display_w, r.display_h,
                           r.ws_mode,  r.native43,  r.fallback,  r.tag_age,   r.wide_extra,
                           r.gte_verts, r.ovh,      r.backdrop_recent};
    for (int i = 0; i < 13; ++i) out->v[i] = v[i];
    return 1;
}

// Works like present_row, but fills a record with its own fields. The values are given by
// position, so their order has to follow the declaration of DebugLoadTransition.
int load_transition_row(uint64_t sequence, DebugLoadTransition *out)
{
    LoadTransitionRecord r;
    if (!load_transition_get(sequence, &r)) return 0;
    *out = DebugLoadTransition{r.frame, r.ms, r.run, r.read, r.loading, r.accelerated};
    return 1;
}

int latency_dump(char *buf, size_t size, int count)
{
    return latency_ring_dump_json(buf, size, count);
}

} // namespace

void frontend_install_debug_hooks()
{
    // The empty braces initialise the whole table first, so an entry not assigned below does not
    // hold an indeterminate pointer.
    DebugFrontendHooks h{};
    h.latency_summary_json = latency_ring_summary_json;
    h.latency_dump_json = latency_dump;
    h.stack_profile_json = stack_profile_json;
    h.present_image_ring_set_frozen = present_image_ring_set_frozen;
    h.present_image_ring_frozen = present_image_ring_frozen;
    h.present_image_ring_span = present_image_ring_span;
    h.present_image_ring_sequence_span = present_image_ring_sequence_span;
    h.present_image_ring_get_rgb = present_image_ring_get_rgb;
    h.present_image_ring_get_sequence_rgb = present_image_ring_get_sequence_rgb;
    h.present_ring_total = present_ring_total;
    // Takes the adapter above, because the ring's own getter fills a FrontendPresentRecord and the
    // table's reader expects a DebugPresentRow.
    h.present_ring_get = present_row;
    h.display_aspect = psx_debug_display_aspect;
    h.window_size = psx_debug_window_size;
    h.ws_set_native_wide = psx_ws_set_native_wide;
    h.ws_get_native_wide = psx_ws_get_native_wide;
    h.toggle_key = psx_debug_toggle_key;
    h.set_scanlines = psx_video_set_scanlines;
    h.get_scanlines = psx_video_get_scanlines;
    h.audio_out_stats = psx_audio_out_stats;
    h.fmv_config = debug_get_fmv_config;
    h.savestate_request_save = savestate_request_save;
    h.savestate_request_load = savestate_request_load;
    h.savestate_status_json = savestate_status_json;
    h.netplay_active = psx_netplay_active;
    h.netplay_is_host = psx_netplay_is_host;
    h.netplay_request_save = psx_netplay_request_save;
    h.netplay_request_load = psx_netplay_request_load;
    h.rewind_enabled = psx_rewind_enabled;
    h.rewind_is_open = psx_rewind_is_open;
    h.rewind_title_blocked = psx_rewind_title_blocked;
    h.rewind_snap_count = psx_rewind_snap_count;
    h.present_shot_request = present_shot_request;
    h.present_shot_seq = present_shot_seq;
    h.present_shot_ok = present_shot_ok;
    h.host_osd_image = host_osd_image;
    h.dynres_summary = psx_dynres_summary;
    h.dynres_status_json = psx_dynres_status_json;
    h.dynres_force = psx_dynres_force;
    h.video_resolution_info = psx_video_resolution_info;
    // These entries are addresses of the frontend's own variables, not functions. A read through
    // them gives the value at that moment, and a write changes the frontend's setting directly.
    // The variables must therefore outlive the debug server's use of the table.
    h.turbo_loads_enabled = &g_turbo_loads_enabled;
    h.turbo_audio_sink_enabled = &g_turbo_audio_sink_enabled;
    h.turbo_audio_sink_active = &g_turbo_audio_sink_active;
    h.turbo_audio_sink_frames = &g_turbo_audio_sink_frames;
    h.turbo_loads_frames = &g_turbo_loads_frames;
    h.load_transition_total = load_transition_total;
    // The adapter again, since the record types differ on the two sides.
    h.load_transition_get = load_transition_row;
    // Comes last, so the table is complete when it is handed over.
    debug_frontend_install(&h);
}
