// The SDL adapter over SDL2 (see sdl_adapter.h for what differs from SDL3 and how it is bridged).

#include "app/frontend/sdl_adapter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sdl3 {

// ---------------------------------------------------------------- time

namespace {
uint64_t s_tick_base = 0;
bool s_tick_base_set = false;

uint64_t counter_ns()
{
    const uint64_t c = SDL_GetPerformanceCounter();
    const uint64_t f = SDL_GetPerformanceFrequency();
    if (f == 1000000000u) return c;
    return uint64_t((unsigned __int128)c * 1000000000u / (f ? f : 1));
}
} // namespace

uint64_t GetPerformanceCounter() { return SDL_GetPerformanceCounter(); }
uint64_t GetPerformanceFrequency() { return SDL_GetPerformanceFrequency(); }

uint64_t GetTicksNS()
{
    const uint64_t now = counter_ns();
    if (!s_tick_base_set) {
        // Start one millisecond in, so no real time stamp is ever 0 (0 means "none" to callers).
        s_tick_base = now > 1000000u ? now - 1000000u : 0;
        s_tick_base_set = true;
    }
    return now - s_tick_base;
}

uint64_t GetTicks() { return GetTicksNS() / 1000000u; }

// ---------------------------------------------------------------- start-up, hints, errors

bool Init(uint32_t flags) { return SDL_Init(flags) == 0; }
bool InitSubSystem(uint32_t flags) { return SDL_InitSubSystem(flags) == 0; }
void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(flags); }
uint32_t WasInit(uint32_t flags) { return SDL_WasInit(flags); }
void Quit() { SDL_Quit(); }

bool SetHint(const char *name, const char *value) { return SDL_SetHint(name, value) == SDL_TRUE; }

bool SetHintWithPriority(const char *name, const char *value, bool override_priority)
{
    return SDL_SetHintWithPriority(name, value, override_priority ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL) == SDL_TRUE;
}

const char *GetError() { return SDL_GetError(); }
const char *GetCurrentVideoDriver() { return SDL_GetCurrentVideoDriver(); }

const char *GetBasePath()
{
    static std::string base;
    static bool done = false;
    if (!done) {
        done = true;
        if (char *p = SDL_GetBasePath()) {
            base = p;
            SDL_free(p);
        }
    }
    return base.c_str();
}

// ---------------------------------------------------------------- message boxes

namespace {
MessageBoxHook s_box_hook = nullptr;
void *s_box_hook_user = nullptr;
} // namespace

void SetMessageBoxHook(MessageBoxHook hook, void *user)
{
    s_box_hook = hook;
    s_box_hook_user = user;
}

bool ShowMessageBox(const MessageBoxData &data, int *button_id)
{
    if (button_id) *button_id = -1;
    if (s_box_hook) {
        const int r = s_box_hook(data, s_box_hook_user);
        if (button_id) *button_id = r;
        return true;
    }
    std::vector<SDL_MessageBoxButtonData> buttons(data.buttons.size());
    for (size_t i = 0; i < buttons.size(); ++i) {
        buttons[i].flags = 0;
        buttons[i].buttonid = int(i);
        buttons[i].text = data.buttons[i].c_str();
    }
    SDL_MessageBoxData box{};
    box.flags = data.flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    box.window = data.window;
    box.title = data.title.c_str();
    box.message = data.message.c_str();
    box.numbuttons = int(buttons.size());
    box.buttons = buttons.empty() ? nullptr : buttons.data();
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0) return false;
    if (button_id) *button_id = pressed;
    return true;
}

bool ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window)
{
    MessageBoxData data;
    data.flags = flags;
    data.window = window;
    data.title = title ? title : "";
    data.message = message ? message : "";
    data.buttons = {"OK"};
    return ShowMessageBox(data, nullptr);
}

void LaunchMessage(bool warning, const char *title, const char *text, bool print_only)
{
    std::fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
    std::fflush(stderr);
    if (print_only) return;
    // Without a display there is nothing to show the box on: the stderr line is the message.
    if (!s_box_hook && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    ShowSimpleMessageBox(warning ? MESSAGEBOX_WARNING : MESSAGEBOX_INFORMATION, title, text, nullptr);
}

// ---------------------------------------------------------------- displays and windows

namespace {
int display_index(DisplayID display) { return display == 0 ? -1 : int(display) - 1; }

void fill_mode(const SDL_DisplayMode &m, DisplayMode *out)
{
    out->w = m.w;
    out->h = m.h;
    out->refresh_rate = float(m.refresh_rate);
    out->pixel_density = 1.0f;
    out->native = m;
}

// SDL2 keeps the exclusive mode in the window; SDL3 keeps "exclusive or desktop" per window.
// The frontend has one window that goes fullscreen, so one mark is enough.
SDL_Window *s_fs_window = nullptr;
bool s_fs_exclusive = false;
} // namespace

DisplayID GetPrimaryDisplay() { return SDL_GetNumVideoDisplays() > 0 ? 1u : 0u; }

DisplayID GetDisplayForWindow(SDL_Window *window)
{
    if (!window) return 0;
    const int i = SDL_GetWindowDisplayIndex(window);
    return i < 0 ? 0u : DisplayID(i + 1);
}

bool GetCurrentDisplayMode(DisplayID display, DisplayMode *out)
{
    SDL_DisplayMode m{};
    if (!out || SDL_GetCurrentDisplayMode(display_index(display), &m) != 0) return false;
    fill_mode(m, out);
    return true;
}

bool GetDesktopDisplayMode(DisplayID display, DisplayMode *out)
{
    SDL_DisplayMode m{};
    if (!out || SDL_GetDesktopDisplayMode(display_index(display), &m) != 0) return false;
    fill_mode(m, out);
    return true;
}

std::vector<DisplayMode> GetFullscreenDisplayModes(DisplayID display)
{
    std::vector<DisplayMode> modes;
    const int i = display_index(display);
    const int n = i < 0 ? 0 : SDL_GetNumDisplayModes(i);
    for (int k = 0; k < n; ++k) {
        SDL_DisplayMode m{};
        if (SDL_GetDisplayMode(i, k, &m) != 0) continue;
        DisplayMode d;
        fill_mode(m, &d);
        modes.push_back(d);
    }
    return modes;
}

bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refresh_rate, bool, DisplayMode *out)
{
    bool found = false;
    float best = 0;
    for (const DisplayMode &m : GetFullscreenDisplayModes(display)) {
        if (m.w != w || m.h != h) continue;
        const float d = std::fabs(m.refresh_rate - refresh_rate);
        if (!found || d < best) {
            found = true;
            best = d;
            if (out) *out = m;
        }
    }
    return found;
}

bool GetDisplayBounds(DisplayID display, Rect *out)
{
    SDL_Rect r{};
    if (!out || SDL_GetDisplayBounds(display_index(display), &r) != 0) return false;
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

bool GetDisplayUsableBounds(DisplayID display, Rect *out)
{
    SDL_Rect r{};
    if (!out || SDL_GetDisplayUsableBounds(display_index(display), &r) != 0) return false;
    *out = {r.x, r.y, r.w, r.h};
    return true;
}

SDL_Window *CreateWindow(const char *title, int w, int h, uint32_t flags)
{
    return SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
}

void DestroyWindow(SDL_Window *window)
{
    if (!window) return;
    if (window == s_fs_window) s_fs_window = nullptr;
    SDL_DestroyWindow(window);
}

uint32_t GetWindowFlags(SDL_Window *window) { return window ? SDL_GetWindowFlags(window) : 0u; }
uint32_t GetWindowID(SDL_Window *window) { return window ? SDL_GetWindowID(window) : 0u; }
SDL_Window *GetKeyboardFocus() { return SDL_GetKeyboardFocus(); }

bool GetWindowSize(SDL_Window *window, int *w, int *h)
{
    if (!window) return false;
    SDL_GetWindowSize(window, w, h);
    return true;
}

bool GetWindowSizeInPixels(SDL_Window *window, int *w, int *h)
{
    if (!window) return false;
    SDL_GetWindowSizeInPixels(window, w, h);
    return true;
}

bool GetWindowPosition(SDL_Window *window, int *x, int *y)
{
    if (!window) return false;
    SDL_GetWindowPosition(window, x, y);
    return true;
}

bool SetWindowSize(SDL_Window *window, int w, int h)
{
    if (!window) return false;
    SDL_SetWindowSize(window, w, h);
    return true;
}

bool SetWindowPosition(SDL_Window *window, int x, int y)
{
    if (!window) return false;
    SDL_SetWindowPosition(window, x, y);
    return true;
}

bool SetWindowBordered(SDL_Window *window, bool bordered)
{
    if (!window) return false;
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool SetWindowResizable(SDL_Window *window, bool resizable)
{
    if (!window) return false;
    SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
    return true;
}

bool RestoreWindow(SDL_Window *window)
{
    if (!window) return false;
    SDL_RestoreWindow(window);
    return true;
}

bool MaximizeWindow(SDL_Window *window)
{
    if (!window) return false;
    SDL_MaximizeWindow(window);
    return true;
}

bool SetWindowTitle(SDL_Window *window, const char *title)
{
    if (!window) return false;
    SDL_SetWindowTitle(window, title ? title : "");
    return true;
}

std::string GetWindowTitle(SDL_Window *window)
{
    const char *t = window ? SDL_GetWindowTitle(window) : nullptr;
    return t ? t : "";
}

bool SetWindowIconRGBA(SDL_Window *window, const void *pixels, int w, int h)
{
    if (!window || !pixels || w <= 0 || h <= 0) return false;
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
    return true;
}

bool SetWindowFullscreenMode(SDL_Window *window, const DisplayMode *mode)
{
    if (!window) return false;
    s_fs_window = window;
    s_fs_exclusive = mode != nullptr;
    if (mode && SDL_SetWindowDisplayMode(window, &mode->native) != 0) return false;
    return true;
}

bool SetWindowFullscreen(SDL_Window *window, bool fullscreen)
{
    if (!window) return false;
    uint32_t flags = 0;
    if (fullscreen)
        flags = (window == s_fs_window && s_fs_exclusive) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    return SDL_SetWindowFullscreen(window, flags) == 0;
}

bool SyncWindow(SDL_Window *window)
{
    if (!window) return false;
    // SDL2 has no way to wait for the window manager; give it a moment to apply the change.
    for (int i = 0; i < 5; ++i) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    return true;
}

bool SetWindowRelativeMouseMode(SDL_Window *window, bool on)
{
    if (!window) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool ShowCursor() { return SDL_ShowCursor(SDL_ENABLE) >= 0; }
bool HideCursor() { return SDL_ShowCursor(SDL_DISABLE) >= 0; }
bool CursorVisible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// ---------------------------------------------------------------- 2D renderer

SDL_Renderer *CreateRenderer(SDL_Window *window, const char *driver_name)
{
    if (!window) return nullptr;
    int index = -1;
    if (driver_name && *driver_name) {
        const int n = SDL_GetNumRenderDrivers();
        for (int i = 0; i < n; ++i) {
            SDL_RendererInfo info{};
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, driver_name) == 0)
                index = i;
        }
        if (index < 0) {
            SDL_SetError("no render driver named %s", driver_name);
            return nullptr;
        }
    }
    return SDL_CreateRenderer(window, index, 0);
}

void DestroyRenderer(SDL_Renderer *renderer)
{
    if (renderer) SDL_DestroyRenderer(renderer);
}

bool SetRenderVSync(SDL_Renderer *renderer, int vsync)
{
    return renderer && SDL_RenderSetVSync(renderer, vsync != 0 ? 1 : 0) == 0;
}

bool SetRenderLogicalPresentation(SDL_Renderer *renderer, int w, int h)
{
    return renderer && SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}

bool GetRenderLogicalPresentation(SDL_Renderer *renderer, int *w, int *h)
{
    if (!renderer) return false;
    SDL_RenderGetLogicalSize(renderer, w, h);
    return true;
}

bool GetCurrentRenderOutputSize(SDL_Renderer *renderer, int *w, int *h)
{
    return renderer && SDL_GetRendererOutputSize(renderer, w, h) == 0;
}

SDL_Texture *CreateTexture(SDL_Renderer *renderer, uint32_t format, int access, int w, int h)
{
    return renderer ? SDL_CreateTexture(renderer, format, access, w, h) : nullptr;
}

void DestroyTexture(SDL_Texture *texture)
{
    if (texture) SDL_DestroyTexture(texture);
}

bool UpdateTexture(SDL_Texture *texture, const Rect *rect, const void *pixels, int pitch)
{
    if (!texture) return false;
    SDL_Rect r{};
    if (rect) r = {rect->x, rect->y, rect->w, rect->h};
    return SDL_UpdateTexture(texture, rect ? &r : nullptr, pixels, pitch) == 0;
}

bool LockTexture(SDL_Texture *texture, const Rect *rect, void **pixels, int *pitch)
{
    if (!texture) return false;
    SDL_Rect r{};
    if (rect) r = {rect->x, rect->y, rect->w, rect->h};
    return SDL_LockTexture(texture, rect ? &r : nullptr, pixels, pitch) == 0;
}

void UnlockTexture(SDL_Texture *texture)
{
    if (texture) SDL_UnlockTexture(texture);
}

bool SetTextureScaleMode(SDL_Texture *texture, ScaleMode mode)
{
    return texture &&
           SDL_SetTextureScaleMode(texture, mode == SCALEMODE_NEAREST ? SDL_ScaleModeNearest : SDL_ScaleModeLinear) == 0;
}

bool SetTextureBlendModeBlend(SDL_Texture *texture)
{
    return texture && SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND) == 0;
}

bool SetRenderDrawColor(SDL_Renderer *renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return renderer && SDL_SetRenderDrawColor(renderer, r, g, b, a) == 0;
}

bool RenderClear(SDL_Renderer *renderer) { return renderer && SDL_RenderClear(renderer) == 0; }

bool RenderTexture(SDL_Renderer *renderer, SDL_Texture *texture, const FRect *src, const FRect *dst)
{
    if (!renderer || !texture) return false;
    SDL_Rect s{};
    if (src) s = {int(src->x), int(src->y), int(src->w), int(src->h)};
    SDL_FRect d{};
    if (dst) d = {dst->x, dst->y, dst->w, dst->h};
    return SDL_RenderCopyF(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr) == 0;
}

bool RenderPresent(SDL_Renderer *renderer)
{
    if (!renderer) return false;
    SDL_RenderPresent(renderer);
    return true;
}

bool RenderReadPixels(SDL_Renderer *renderer, const Rect *rect, void *pixels, int pitch)
{
    if (!renderer) return false;
    SDL_Rect r{};
    if (rect) r = {rect->x, rect->y, rect->w, rect->h};
    return SDL_RenderReadPixels(renderer, rect ? &r : nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, pitch) == 0;
}

bool GL_SetAttribute(SDL_GLattr attr, int value) { return SDL_GL_SetAttribute(attr, value) == 0; }
SDL_GLContext GL_CreateContext(SDL_Window *window) { return window ? SDL_GL_CreateContext(window) : nullptr; }
bool GL_MakeCurrent(SDL_Window *window, SDL_GLContext context) { return SDL_GL_MakeCurrent(window, context) == 0; }
void GL_DestroyContext(SDL_GLContext context)
{
    if (context) SDL_GL_DeleteContext(context);
}
bool GL_SwapWindow(SDL_Window *window)
{
    if (!window) return false;
    SDL_GL_SwapWindow(window);
    return true;
}
bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
// SDL2 cannot tell a failed query from interval 0, so a reported 0 counts as an answer.
bool GL_GetSwapInterval(int *interval)
{
    if (interval) *interval = SDL_GL_GetSwapInterval();
    return true;
}

// ---------------------------------------------------------------- audio stream

// An SDL3 stream over an SDL2 device. In callback mode the stream keeps a byte FIFO: the device
// callback asks the stream's get-callback for what it is short of, the get-callback puts data,
// and the device plays from the FIFO (silence for anything still missing). The FIFO is touched
// only under the device lock: SDL2 holds it around the device callback, and PutAudioStreamData
// takes it (it is recursive) when called from elsewhere. Without a callback the stream is the
// SDL2 queue.
struct AudioStream {
    SDL_AudioDeviceID device = 0;
    AudioStreamCallback callback = nullptr;
    void *userdata = nullptr;
    AudioSpec spec;
    std::vector<uint8_t> fifo; // fixed capacity, allocated at open
    size_t head = 0, count = 0;
};

namespace {
void fifo_put(AudioStream *s, const uint8_t *data, size_t len)
{
    const size_t cap = s->fifo.size();
    for (size_t i = 0; i < len; ++i) {
        if (s->count == cap) { // full: the oldest byte goes, as an SDL3 stream would only grow
            s->head = (s->head + 1) % cap;
            --s->count;
        }
        s->fifo[(s->head + s->count) % cap] = data[i];
        ++s->count;
    }
}

size_t fifo_take(AudioStream *s, uint8_t *out, size_t len)
{
    const size_t n = std::min(len, s->count);
    const size_t cap = s->fifo.size();
    for (size_t i = 0; i < n; ++i) out[i] = s->fifo[(s->head + i) % cap];
    s->head = (s->head + n) % cap;
    s->count -= n;
    return n;
}

void SDLCALL device_callback(void *user, Uint8 *stream, int len)
{
    auto *s = static_cast<AudioStream *>(user);
    if (s->callback && size_t(len) > s->count) s->callback(s->userdata, s, int(len - s->count), len);
    const size_t got = fifo_take(s, stream, size_t(len));
    if (got < size_t(len)) std::memset(stream + got, 0, size_t(len) - got);
}

SDL_AudioFormat to_sdl2_format(int format)
{
    return format == AUDIO_S16LE ? AUDIO_S16LSB : SDL_AudioFormat(format);
}
} // namespace

AudioStream *OpenAudioDeviceStream(const AudioSpec *spec, AudioStreamCallback callback, void *userdata,
                                   int sample_frames)
{
    if (!spec) return nullptr;
    auto *s = new AudioStream;
    s->callback = callback;
    s->userdata = userdata;
    s->spec = *spec;
    SDL_AudioSpec want{};
    want.freq = spec->freq;
    want.format = to_sdl2_format(spec->format);
    want.channels = Uint8(spec->channels);
    want.samples = Uint16(sample_frames > 0 ? sample_frames : 1024);
    if (callback) {
        want.callback = device_callback;
        want.userdata = s;
        s->fifo.assign(size_t(want.samples) * spec->channels * 2 * 8 + 65536, 0);
    }
    SDL_AudioSpec have{};
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s->device == 0) {
        delete s;
        return nullptr;
    }
    return s;
}

void DestroyAudioStream(AudioStream *stream)
{
    if (!stream) return;
    SDL_CloseAudioDevice(stream->device);
    delete stream;
}

uint32_t GetAudioStreamDevice(AudioStream *stream) { return stream ? stream->device : 0u; }

bool GetAudioStreamFormat(AudioStream *stream, AudioSpec *obtained)
{
    if (!stream || !obtained) return false;
    *obtained = stream->spec;
    return true;
}

bool ResumeAudioStreamDevice(AudioStream *stream)
{
    if (!stream) return false;
    SDL_PauseAudioDevice(stream->device, 0);
    return true;
}

bool PauseAudioStreamDevice(AudioStream *stream)
{
    if (!stream) return false;
    SDL_PauseAudioDevice(stream->device, 1);
    return true;
}

bool PutAudioStreamData(AudioStream *stream, const void *data, int len)
{
    if (!stream || len < 0 || (!data && len > 0)) return false;
    if (!stream->callback) return SDL_QueueAudio(stream->device, data, Uint32(len)) == 0;
    SDL_LockAudioDevice(stream->device);
    fifo_put(stream, static_cast<const uint8_t *>(data), size_t(len));
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

bool ClearAudioStream(AudioStream *stream)
{
    if (!stream) return false;
    if (!stream->callback) {
        SDL_ClearQueuedAudio(stream->device);
        return true;
    }
    SDL_LockAudioDevice(stream->device);
    stream->head = stream->count = 0;
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

int GetAudioStreamQueued(AudioStream *stream)
{
    if (!stream) return -1;
    if (!stream->callback) return int(SDL_GetQueuedAudioSize(stream->device));
    SDL_LockAudioDevice(stream->device);
    const int n = int(stream->count);
    SDL_UnlockAudioDevice(stream->device);
    return n;
}

bool LockAudioStream(AudioStream *stream)
{
    if (!stream) return false;
    SDL_LockAudioDevice(stream->device);
    return true;
}

bool UnlockAudioStream(AudioStream *stream)
{
    if (!stream) return false;
    SDL_UnlockAudioDevice(stream->device);
    return true;
}

// ---------------------------------------------------------------- gamepads

namespace {
// SDL3 joystick ids are never 0 (0 means none); SDL2 instance ids start at 0. The adapter's ids are
// SDL2's plus one.
JoystickID to_id(SDL_JoystickID sdl2) { return sdl2 < 0 ? -1 : sdl2 + 1; }
SDL_JoystickID to_sdl2(JoystickID id) { return id <= 0 ? -1 : id - 1; }

int device_index_for(JoystickID id)
{
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (to_id(SDL_JoystickGetDeviceInstanceID(i)) == id) return i;
    return -1;
}

std::string guid_text(SDL_JoystickGUID guid)
{
    char buf[64] = {0};
    SDL_JoystickGetGUIDString(guid, buf, int(sizeof buf));
    return buf;
}
} // namespace

std::vector<JoystickID> GetJoysticks()
{
    std::vector<JoystickID> ids;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        const JoystickID id = to_id(SDL_JoystickGetDeviceInstanceID(i));
        if (id > 0) ids.push_back(id);
    }
    return ids;
}

bool IsGamepad(JoystickID id)
{
    const int i = device_index_for(id);
    return i >= 0 && SDL_IsGameController(i) == SDL_TRUE;
}

Gamepad *OpenGamepad(JoystickID id)
{
    const int i = device_index_for(id);
    return i < 0 ? nullptr : SDL_GameControllerOpen(i);
}

void CloseGamepad(Gamepad *gamepad)
{
    if (gamepad) SDL_GameControllerClose(gamepad);
}

Gamepad *GetGamepadFromID(JoystickID id) { return id > 0 ? SDL_GameControllerFromInstanceID(to_sdl2(id)) : nullptr; }

bool GamepadConnected(Gamepad *gamepad) { return gamepad && SDL_GameControllerGetAttached(gamepad) == SDL_TRUE; }

JoystickID GetGamepadID(Gamepad *gamepad)
{
    SDL_Joystick *j = gamepad ? SDL_GameControllerGetJoystick(gamepad) : nullptr;
    return j ? to_id(SDL_JoystickInstanceID(j)) : -1;
}

const char *GetGamepadName(Gamepad *gamepad) { return gamepad ? SDL_GameControllerName(gamepad) : nullptr; }

const char *GetGamepadNameForID(JoystickID id)
{
    const int i = device_index_for(id);
    return i < 0 ? nullptr : SDL_GameControllerNameForIndex(i);
}

std::string GetGamepadGUIDText(Gamepad *gamepad)
{
    SDL_Joystick *j = gamepad ? SDL_GameControllerGetJoystick(gamepad) : nullptr;
    return j ? guid_text(SDL_JoystickGetGUID(j)) : std::string();
}

std::string GetJoystickGUIDTextForID(JoystickID id)
{
    const int i = device_index_for(id);
    return i < 0 ? std::string() : guid_text(SDL_JoystickGetDeviceGUID(i));
}

bool GetGamepadButton(Gamepad *gamepad, int button)
{
    if (!gamepad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(gamepad, SDL_GameControllerButton(button)) != 0;
}

int16_t GetGamepadAxis(Gamepad *gamepad, int axis)
{
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gamepad, SDL_GameControllerAxis(axis));
}

bool GamepadHasAxis(Gamepad *gamepad, int axis)
{
    if (!gamepad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    return SDL_GameControllerHasAxis(gamepad, SDL_GameControllerAxis(axis)) == SDL_TRUE;
}

bool RumbleGamepad(Gamepad *gamepad, uint16_t low, uint16_t high, uint32_t duration_ms)
{
    return gamepad && SDL_GameControllerRumble(gamepad, low, high, duration_ms) == 0;
}

void UpdateGamepads() { SDL_GameControllerUpdate(); }

int GetGamepadButtonFromString(const char *name)
{
    if (!name || !*name) return -1;
    return int(SDL_GameControllerGetButtonFromString(name));
}

int GetGamepadAxisFromString(const char *name)
{
    if (!name || !*name) return -1;
    return int(SDL_GameControllerGetAxisFromString(name));
}

const char *GetGamepadStringForButton(int button)
{
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}

const char *GetGamepadStringForAxis(int axis)
{
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}

// ---------------------------------------------------------------- keyboard and mouse

namespace {
const uint8_t *s_key_override = nullptr;
const uint32_t *s_mouse_override = nullptr;
uint8_t s_no_keys[512] = {0};
} // namespace

const uint8_t *GetKeyboardState(int *numkeys)
{
    if (numkeys) *numkeys = 512;
    if (s_key_override) return s_key_override;
    int n = 0;
    const uint8_t *state = SDL_GetKeyboardState(&n);
    // SDL2 has SDL_NUM_SCANCODES (512) entries; keep the 512-entry promise whatever it reports.
    return (state && n >= 512) ? state : s_no_keys;
}

void SetKeyboardStateOverride(const uint8_t *state) { s_key_override = state; }

uint16_t GetModState() { return uint16_t(SDL_GetModState()); }

int GetScancodeFromName(const char *name)
{
    if (!name || !*name) return 0;
    return int(SDL_GetScancodeFromName(name));
}

const char *GetScancodeName(int scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(SDL_Scancode(scancode));
}

int32_t GetKeyFromName(const char *name)
{
    if (!name || !*name) return 0;
    return int32_t(SDL_GetKeyFromName(name));
}

const char *GetKeyName(int32_t key) { return SDL_GetKeyName(SDL_Keycode(key)); }

namespace {
// SDL2's integer positions as SDL3's floats, and the test override of the buttons.
uint32_t mouse_state(uint32_t (*query)(int *, int *), float *x, float *y)
{
    int ix = 0, iy = 0;
    uint32_t b = query(&ix, &iy);
    if (s_mouse_override) b = *s_mouse_override;
    if (x) *x = float(ix);
    if (y) *y = float(iy);
    return b;
}
} // namespace

uint32_t GetMouseState(float *x, float *y) { return mouse_state(SDL_GetMouseState, x, y); }
uint32_t GetGlobalMouseState(float *x, float *y) { return mouse_state(SDL_GetGlobalMouseState, x, y); }

void SetMouseStateOverride(const uint32_t *buttons) { s_mouse_override = buttons; }

void PumpEvents() { SDL_PumpEvents(); }

// ---------------------------------------------------------------- events

namespace {
// An SDL2 stamp is 32-bit milliseconds of SDL_GetTicks; carry it to the nanosecond clock by age.
uint64_t event_time_ns(uint32_t stamp_ms)
{
    const uint64_t now = GetTicksNS();
    const uint32_t age_ms = uint32_t(SDL_GetTicks()) - stamp_ms;
    const uint64_t age = uint64_t(age_ms) * 1000000u;
    return age < now ? now - age : 0;
}
} // namespace

bool PollEvent(Event *event)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Event out;
        out.timestamp = event_time_ns(e.common.timestamp);
        switch (e.type) {
        case SDL_QUIT:
            out.type = EVENT_QUIT;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            out.type = e.type == SDL_KEYDOWN ? EVENT_KEY_DOWN : EVENT_KEY_UP;
            out.window_id = e.key.windowID;
            out.scancode = int(e.key.keysym.scancode);
            out.key = int32_t(e.key.keysym.sym);
            out.mod = e.key.keysym.mod;
            out.repeat = e.key.repeat != 0;
            break;
        case SDL_MOUSEMOTION:
            out.type = EVENT_MOUSE_MOTION;
            out.window_id = e.motion.windowID;
            out.mouse_id = e.motion.which;
            out.xrel = float(e.motion.xrel);
            out.yrel = float(e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            out.type = e.type == SDL_MOUSEBUTTONDOWN ? EVENT_MOUSE_BUTTON_DOWN : EVENT_MOUSE_BUTTON_UP;
            out.window_id = e.button.windowID;
            out.mouse_id = e.button.which;
            out.button = e.button.button;
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // SDL2 names the device by index here; SDL3 by instance id.
            out.type = EVENT_GAMEPAD_ADDED;
            out.which = to_id(SDL_JoystickGetDeviceInstanceID(e.cdevice.which));
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            out.type = EVENT_GAMEPAD_REMOVED;
            out.which = to_id(e.cdevice.which);
            break;
        case SDL_WINDOWEVENT:
            out.window_id = e.window.windowID;
            if (e.window.event == SDL_WINDOWEVENT_HIDDEN) out.type = EVENT_WINDOW_HIDDEN;
            else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) out.type = EVENT_WINDOW_MINIMIZED;
            else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) out.type = EVENT_WINDOW_FOCUS_LOST;
            else out.type = EVENT_OTHER;
            break;
        default:
            out.type = EVENT_OTHER;
            break;
        }
        if (event) *event = out;
        return true;
    }
    return false;
}

bool PushEvent(const Event &event)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.common.timestamp = SDL_GetTicks();
    switch (event.type) {
    case EVENT_QUIT:
        e.type = SDL_QUIT;
        break;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP:
        e.type = event.type == EVENT_KEY_DOWN ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = event.type == EVENT_KEY_DOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.windowID = event.window_id;
        e.key.repeat = event.repeat ? 1 : 0;
        e.key.keysym.scancode = SDL_Scancode(event.scancode);
        e.key.keysym.sym = SDL_Keycode(event.key);
        e.key.keysym.mod = event.mod;
        break;
    case EVENT_GAMEPAD_REMOVED:
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = to_sdl2(event.which);
        break;
    default:
        return false;
    }
    return SDL_PushEvent(&e) == 1;
}

} // namespace sdl3
