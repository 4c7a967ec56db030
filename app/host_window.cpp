// The host frontend's window and cadence module (scaffold; see the header).

#include "app/host_window.h"

#include "devices/video_timing.h"

#include <cstdlib>

// Holds the guest and host frame periods in milliseconds, which the cadence sync moves together,
// and parses scale text into thousandths.
double g_guest_frame_period_ms = 16.683350016683352;
double g_frame_period_ms = 16.683350016683352;

const char *psx_ir_label_for(int) { return nullptr; }

int psx_ss_parse_milli(const char *text)
{
    if (!text) return 0;
    char *end = nullptr;
    const double f = std::strtod(text, &end);
    // The whole text must parse and lie in 1 to 4: "1.5" gives 1500, "1.5x" and "4.1" give 0.
    if (end == text || *end || f < 1.0 || f > 4.0) return 0;
    return static_cast<int>(f * 1000.0 + 0.5);
}

void apply_internal_resolution(int) {}
int psx_sdl_display_pixel_height(SDL_Window *) { return 0; }

void sync_guest_cadence_to_video_standard()
{
    g_guest_frame_period_ms = psx_video_timing_is_pal() ? 20.0 : 16.683350016683352;
    g_frame_period_ms = g_guest_frame_period_ms;
}
