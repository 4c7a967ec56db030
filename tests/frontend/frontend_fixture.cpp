// Test helpers of the frontend suite (see frontend_fixture.h).

#include "tests/frontend/frontend_fixture.h"

#include "app/frontend/audio_out.h"
#include "app/frontend/frame_cadence.h"
#include "app/frontend/frontend_api.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_present.h"
#include "app/frontend/local_mouse.h"
#include "app/frontend/player_pads.h"
#include "app/startup/shutdown.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the frontend tests an SDL session, a scripted gamepad, window read-back through Xlib,
// known pictures on the emulated GPU and a reset of the frontend's globals. Both ways of reading a
// window, from SDL's own handle and from a separate X connection, end in read_pixels_of. That
// function and the window search depend on one process-wide flag, set by the X error handler and
// cleared before each series of requests, so two threads must not read at once. The pictures go in
// as GP0 and GP1 command words and come back through displayed_rgb, which asks for the display
// state on each call.
extern char **environ;

namespace fe_test {

SdlSession::SdlSession(uint32_t flags)
{
    // Must run before SDL_Init, which picks its drivers from these variables. A value already
    // present wins, so a test can choose the x11 driver first.
    if (!std::getenv("SDL_VIDEODRIVER")) ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!std::getenv("SDL_AUDIODRIVER")) ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ok_ = SDL_Init(flags) == 0;
}

SdlSession::~SdlSession() { SDL_Quit(); }

VirtualPad::VirtualPad(const char *name)
{
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 21;
    d.name = name;
    // A negative index means the attach failed; nothing is opened then, joystick_ stays null and
    // ok() reports false.
    index_ = SDL_JoystickAttachVirtualEx(&d);
    if (index_ >= 0) joystick_ = SDL_JoystickOpen(index_);
    sync();
}

VirtualPad::~VirtualPad() { unplug(); }

void VirtualPad::unplug()
{
    // Makes a second call harmless, such as the destructor running after an explicit unplug().
    if (!joystick_) return;
    // The instance id is taken while the handle is still open, because the detach needs a device
    // index and index_ may be stale: with pads at 0 and 1, detaching the first moves the second to
    // 0.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
}

void VirtualPad::button(int b, bool down)
{
    // SDL only stores the value here; it reaches the joystick state at the next update, so sync()
    // lets the caller check the result at once.
    SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0);
    sync();
}

void VirtualPad::axis(int a, int16_t value)
{
    SDL_JoystickSetVirtualAxis(joystick_, a, value);
    sync();
}

void VirtualPad::sync()
{
    SDL_JoystickUpdate();
    SDL_GameControllerUpdate();
}

// SDL2 counts instance ids from 0, while 0 here means "no pad", so the first pad gets id 1.
sdl3::JoystickID VirtualPad::id() const { return joystick_ ? SDL_JoystickInstanceID(joystick_) + 1 : 0; }

std::string VirtualPad::guid() const
{
    char buf[64] = {0};
    if (joystick_) SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), buf, sizeof buf);
    return buf;
}

namespace {

// Xlib's default error handler ends the process. A window that is being mapped, resized or
// destroyed while the test reads it answers BadMatch or BadWindow, which only means "not
// readable yet": the handler records it and the read reports failure, so polling callers retry.
bool g_x_error = false;

int record_x_error(Display *, XErrorEvent *)
{
    g_x_error = true;
    return 0;
}

// The handler is one per process, not per connection, so it replaces any other in force; each read
// installs it again.
void catch_x_errors() { XSetErrorHandler(record_x_error); }

// The lowest set bit of a channel mask and the field's width.
void mask_field(unsigned long mask, int *shift, int *bits)
{
    *shift = 0;
    *bits = 0;
    // Without this a zero mask would never end the search for a set bit. For 0xF800 the loops give
    // shift 11 and 5 bits.
    if (!mask) return;
    while (!((mask >> *shift) & 1)) ++*shift;
    while ((mask >> (*shift + *bits)) & 1) ++*bits;
}

// Returns false without touching the outputs when the window can't be read; they are written only
// once the image is in hand.
bool read_pixels_of(Display *dpy, Window win, int *width, int *height, std::vector<uint32_t> *pixels)
{
    catch_x_errors();
    // Flushes out errors of earlier requests before the flag is cleared, so that they aren't
    // blamed on this read.
    XSync(dpy, False);
    g_x_error = false;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, win, &attrs) || !attrs.visual || g_x_error) return false;
    const Visual *v = attrs.visual;
    if (v->c_class != TrueColor && v->c_class != DirectColor) return false;
    XImage *img = XGetImage(dpy, win, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    // X errors arrive asynchronously; the round trip delivers them before the flag is tested.
    XSync(dpy, False);
    if (!img || g_x_error) {
        if (img) XDestroyImage(img);
        return false;
    }
    // Each channel's field of a pixel value -> the 8-bit intensity the screen shows. TrueColor
    // fields are intensities; DirectColor fields index the window's colour map, one ramp per
    // channel.
    const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
    int shift[3], bits[3];
    std::vector<uint8_t> ramp[3];
    for (int c = 0; c < 3; ++c) {
        mask_field(masks[c], &shift[c], &bits[c]);
        const int n = 1 << bits[c];
        ramp[c].resize(size_t(n));
        // Spreads the field over 0..255: a 5-bit field has 32 entries and entry 16 becomes 16 *
        // 255 / 31 = 131. An absent channel has the single entry 0, and the test on n avoids
        // dividing by zero.
        for (int i = 0; i < n; ++i) ramp[c][size_t(i)] = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
    }
    if (v->c_class == DirectColor) {
        const int n = v->map_entries;
        std::vector<XColor> cells(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            unsigned long pixel = 0;
            // Puts the same index into all three fields, so one query per index reads the three
            // ramps together. With 8-bit fields, index 5 asks for pixel 0x050505.
            for (int c = 0; c < 3; ++c) pixel |= (static_cast<unsigned long>(i) << shift[c]) & masks[c];
            cells[size_t(i)].pixel = pixel;
        }
        XQueryColors(dpy, attrs.colormap, cells.data(), n);
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < n && i < int(ramp[c].size()); ++i) {
                const XColor &x = cells[size_t(i)];
                // XColor intensities have 16 bits; the high byte is the 8-bit value.
                ramp[c][size_t(i)] = uint8_t((c == 0 ? x.red : c == 1 ? x.green : x.blue) >> 8);
            }
    }
    *width = attrs.width;
    *height = attrs.height;
    pixels->assign(size_t(attrs.width) * size_t(attrs.height), 0);
    for (int y = 0; y < attrs.height; ++y)
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            uint32_t rgb = 0;
            // The masked and shifted field is below 2^bits, so it stays inside its ramp. Red lands
            // at bit 16, green at 8, blue at 0.
            for (int c = 0; c < 3; ++c) rgb |= uint32_t(ramp[c][(p & masks[c]) >> shift[c]]) << (16 - 8 * c);
            (*pixels)[size_t(y) * attrs.width + x] = rgb;
        }
    XDestroyImage(img);
    return true;
}

// Depth-first search that tests the window itself before its children; depth is the number of
// levels still to descend, and 0 looks at this window's name alone.
Window find_named(Display *dpy, Window w, const char *title, int depth)
{
    char *name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return w;
    }
    if (depth == 0) return 0;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = find_named(dpy, children[i], title, depth - 1);
    // Xlib allocated the child list, so it is released after the recursion has finished with it.
    if (children) XFree(children);
    return found;
}

} // namespace

bool read_window_pixels(SDL_Window *window, int *width, int *height, std::vector<uint32_t> *pixels)
{
    SDL_SysWMinfo info;
    // SDL reads the version to know which layout of the structure the caller was built with, so it
    // must be set before the query.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    return read_pixels_of(info.info.x11.display, info.info.x11.window, width, height, pixels);
}

XClient::XClient()
{
    catch_x_errors();
    display_ = XOpenDisplay(nullptr);
}

XClient::~XClient()
{
    if (display_) XCloseDisplay(static_cast<Display *>(display_));
}

unsigned long XClient::find_window(const char *title)
{
    if (!display_) return 0;
    Display *dpy = static_cast<Display *>(display_);
    g_x_error = false;
    // Two levels reach a child of the root and its children, which covers a client window placed
    // inside a window manager's frame.
    const Window found = find_named(dpy, DefaultRootWindow(dpy), title, 2);
    XSync(dpy, False);
    return g_x_error ? 0 : found; // a window destroyed during the walk: look again later
}

bool XClient::read_pixels(unsigned long window, int *width, int *height, std::vector<uint32_t> *pixels)
{
    return display_ && window && read_pixels_of(static_cast<Display *>(display_), window, width, height, pixels);
}

void show_quadrant_picture(int backend)
{
    gr_set_backend(backend);
    gpu_init();
    // The reset also switches the display off, which is why the last command of this function
    // turns it on, after the picture is complete.
    gpu_write_gp1(0x00000000);
    gpu_write_gp1(0x08000001); // 320 wide, NTSC, 15-bit
    // At this width one pixel lasts 8 video clocks, so the range runs from 608 to 608 + 2560 =
    // 3168.
    gpu_write_gp1(0x06000000u | (uint32_t(0x260 + 320 * 8) << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (uint32_t(16 + 240) << 10) | 16u);
    gpu_write_gp1(0x05000000);
    // A fill takes three words: command with colour, top-left corner, size. It ignores the drawing
    // area and offset, so neither is set up; it works in steps of 16 pixels across, which 0 and
    // 160 both meet.
    auto fill = [](uint32_t bgr, int x, int y, int w, int h) {
        gpu_write_gp0(0x02000000u | bgr);
        gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
        gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
    };
    fill(0x0000F8, 0, 0, 160, 120);     // red
    fill(0x00F800, 160, 0, 160, 120);   // green
    fill(0xF80000, 0, 120, 160, 120);   // blue
    fill(0xF8F8F8, 160, 120, 160, 120); // white
    gpu_write_gp1(0x03000000);          // display on
}

uint16_t stripe_pixel(int x, int y)
{
    // Green reaches 239 * 32 / 240 = 31 on the last row, so y must stay below 240 or it would
    // spill into blue. At (33, 120) the fields are 1, 16 and 31, giving 0x7E01.
    const int r = x & 31, g = y * 32 / 240, b = (x & 1) ? 31 : 0;
    return uint16_t(r | g << 5 | b << 10);
}

void show_stripe_picture(int backend)
{
    show_quadrant_picture(backend); // the same 320 x 240 display, switched on
    gpu_write_gp0(0xA0000000u); // CPU to VRAM, two pixels a word, the left one in the low half
    gpu_write_gp0(0);
    gpu_write_gp0(240u << 16 | 320u);
    // Sends exactly 320 * 240 / 2 = 38400 words. The GPU takes words as pixel data until the
    // announced size is filled, so a shorter loop would make it swallow the commands that follow.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; x += 2) gpu_write_gp0(uint32_t(stripe_pixel(x, y)) | uint32_t(stripe_pixel(x + 1, y)) << 16);
}

uint32_t displayed_rgb(int x, int y)
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return gpu_display_pixel_argb(&d, x, y) & 0xFFFFFF;
}

int channel_distance(uint32_t a, uint32_t b)
{
    int d = 0;
    // Takes the maximum, not the sum: 0x102030 and 0x122A30 differ by 2, 10 and 0, so the result
    // is 10.
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

void reset_frontend_state()
{
    for (PlayerInput &p : g_players) p = PlayerInput{};
    g_p1_claimed_buttons = 0;
    g_offline_pad_count = 2;
    controller_deadzone = 3277;
    controller_anti_deadzone = 0;
    g_headless = 0;
    savestate_menu_open = false;
    g_manual_turbo_latched = 0;
    sdl3::SetKeyboardStateOverride(nullptr);
    sdl3::SetMouseStateOverride(nullptr);
    frontend_api_reset_mod_values();
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_vsync = 1;
    g_video_scale = 1;
    g_video_aa = 1;
    g_frame_interpolation = 0;
    g_present_vsync_disabled = 0;
    // Both periods start equal, about 16.68 ms for a 59.94 Hz frame.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    g_host_refresh_hz = 0;
    g_host_refresh_display_idx = 0;
    g_host_refresh_last_probe_ms = 0;
    present_session_reset();
}

} // namespace fe_test
