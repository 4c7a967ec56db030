// The SDL adapter: the SDL3-shaped operations the frontend and start-up use, built over SDL2 (the
// SDL that Debian 12 ships). Everything outside this module and app/frontend/sdl_adapter.cpp calls the
// window system, audio, input and timing through namespace sdl3, named after the SDL3 call it
// stands for (sdl3::OpenAudioDeviceStream for SDL_OpenAudioDeviceStream, ...), so moving to SDL3
// changes this module only.
//
// Where SDL2 and SDL3 differ the adapter gives the SDL3 behaviour:
// - Audio: an SDL3 audio stream with a get-callback is an SDL2 device opened with a callback (no
//   allowed changes, so the rate is the one asked) that asks the stream's callback for the bytes
//   the device wants and plays what was put; without a callback the stream is the SDL2 queue
//   (SDL_QueueAudio). The stream lock is the device lock.
// - Gamepads are SDL2 game controllers; SDL3's button numbers 0..20 equal SDL2's, buttons 21..25
//   (misc2..misc6) do not exist in SDL2 and never report held.
// - Nanosecond ticks and event times come from the performance counter; an SDL2 event's
//   millisecond stamp is carried over to that clock when the event is read.
// - Display ids are SDL2 display indexes plus one, joystick ids SDL2 instance ids plus one (0 is
//   none in SDL3); a per-window relative mouse is
//   the global one; SyncWindow pumps events and waits briefly; hints SDL2 lacks are ignored.
// - Message boxes: a launch notice is always printed as "title: text" on stderr and shown as a
//   box only when asked and a display exists.
//
// Test seams (not features): a keyboard-state override and a message-box hook.
//
// Main thread only, except the audio stream's callback (SDL's audio thread) and the counters.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sdl3 {

// ---- time ----
uint64_t GetPerformanceCounter();
uint64_t GetPerformanceFrequency();
uint64_t GetTicks();   // milliseconds since the adapter's first clock read
uint64_t GetTicksNS(); // nanoseconds on the same base

// ---- start-up, hints, errors ----
constexpr uint32_t INIT_AUDIO = SDL_INIT_AUDIO;
constexpr uint32_t INIT_VIDEO = SDL_INIT_VIDEO;
constexpr uint32_t INIT_GAMEPAD = SDL_INIT_GAMECONTROLLER;
bool Init(uint32_t flags);
bool InitSubSystem(uint32_t flags);
void QuitSubSystem(uint32_t flags);
uint32_t WasInit(uint32_t flags);
void Quit();
bool SetHint(const char *name, const char *value);
bool SetHintWithPriority(const char *name, const char *value, bool override_priority);
const char *GetError();
const char *GetCurrentVideoDriver(); // the video driver SDL runs ("x11", "offscreen", ...); null before Init
const char *GetBasePath(); // directory of the executable as SDL reports it; "" when unknown

// ---- message boxes ----
enum MessageBoxFlags : uint32_t {
    MESSAGEBOX_ERROR = SDL_MESSAGEBOX_ERROR,
    MESSAGEBOX_WARNING = SDL_MESSAGEBOX_WARNING,
    MESSAGEBOX_INFORMATION = SDL_MESSAGEBOX_INFORMATION,
};
struct MessageBoxData {
    uint32_t flags = MESSAGEBOX_INFORMATION;
    SDL_Window *window = nullptr;
    std::string title;
    std::string message;
    std::vector<std::string> buttons; // shown in list order; a button's id is its index
};
// The pressed button's index in *button_id (-1 when the box was closed without one). False when
// the box could not be shown.
bool ShowMessageBox(const MessageBoxData &data, int *button_id);
bool ShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, SDL_Window *window);
// Test seam: every box goes to the hook instead (its answer is the pressed index, -1 for closed).
using MessageBoxHook = int (*)(const MessageBoxData &data, void *user);
void SetMessageBoxHook(MessageBoxHook hook, void *user);

// A launch problem or notice: "title: text\n" on stderr, then a modal box without a parent
// (warning icon for a problem, information icon for a notice) unless print_only is set (headless
// runs and the hidden window) or no display can show one.
void LaunchMessage(bool warning, const char *title, const char *text, bool print_only);

// ---- displays and windows ----
using DisplayID = uint32_t; // SDL2 display index + 1; 0 = none
struct DisplayMode {
    int w = 0, h = 0;
    float refresh_rate = 0.0f;
    float pixel_density = 1.0f;
    SDL_DisplayMode native{}; // the SDL2 mode it stands for
};
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
struct FRect {
    float x = 0, y = 0, w = 0, h = 0;
};

constexpr uint32_t WINDOW_FULLSCREEN = SDL_WINDOW_FULLSCREEN;
constexpr uint32_t WINDOW_OPENGL = SDL_WINDOW_OPENGL;
constexpr uint32_t WINDOW_HIDDEN = SDL_WINDOW_HIDDEN;
constexpr uint32_t WINDOW_BORDERLESS = SDL_WINDOW_BORDERLESS;
constexpr uint32_t WINDOW_RESIZABLE = SDL_WINDOW_RESIZABLE;
constexpr uint32_t WINDOW_MINIMIZED = SDL_WINDOW_MINIMIZED;
constexpr uint32_t WINDOW_MAXIMIZED = SDL_WINDOW_MAXIMIZED;
constexpr uint32_t WINDOW_HIGH_PIXEL_DENSITY = SDL_WINDOW_ALLOW_HIGHDPI;

DisplayID GetPrimaryDisplay();
DisplayID GetDisplayForWindow(SDL_Window *window);
bool GetCurrentDisplayMode(DisplayID display, DisplayMode *out);
bool GetDesktopDisplayMode(DisplayID display, DisplayMode *out);
std::vector<DisplayMode> GetFullscreenDisplayModes(DisplayID display);
// The fullscreen mode of exactly w x h whose refresh rate is closest to refresh_rate.
bool GetClosestFullscreenDisplayMode(DisplayID display, int w, int h, float refresh_rate, bool include_high_density,
                                     DisplayMode *out);
bool GetDisplayBounds(DisplayID display, Rect *out);
bool GetDisplayUsableBounds(DisplayID display, Rect *out);

SDL_Window *CreateWindow(const char *title, int w, int h, uint32_t flags);
void DestroyWindow(SDL_Window *window);
uint32_t GetWindowFlags(SDL_Window *window);
uint32_t GetWindowID(SDL_Window *window);
SDL_Window *GetKeyboardFocus();
bool GetWindowSize(SDL_Window *window, int *w, int *h);
bool GetWindowSizeInPixels(SDL_Window *window, int *w, int *h);
bool GetWindowPosition(SDL_Window *window, int *x, int *y);
bool SetWindowSize(SDL_Window *window, int w, int h);
bool SetWindowPosition(SDL_Window *window, int x, int y);
bool SetWindowBordered(SDL_Window *window, bool bordered);
bool SetWindowResizable(SDL_Window *window, bool resizable);
bool RestoreWindow(SDL_Window *window);
bool MaximizeWindow(SDL_Window *window);
bool SetWindowTitle(SDL_Window *window, const char *title);
std::string GetWindowTitle(SDL_Window *window);
// RGBA bytes, pitch w * 4; the window copies them.
bool SetWindowIconRGBA(SDL_Window *window, const void *pixels, int w, int h);
// SDL3's fullscreen mode of a window: an exclusive mode, or null for desktop fullscreen.
bool SetWindowFullscreenMode(SDL_Window *window, const DisplayMode *mode);
bool SetWindowFullscreen(SDL_Window *window, bool fullscreen);
bool SyncWindow(SDL_Window *window);
bool SetWindowRelativeMouseMode(SDL_Window *window, bool on);
bool ShowCursor();
bool HideCursor();
bool CursorVisible();

// ---- 2D renderer ----
SDL_Renderer *CreateRenderer(SDL_Window *window, const char *driver_name);
void DestroyRenderer(SDL_Renderer *renderer);
bool SetRenderVSync(SDL_Renderer *renderer, int vsync);
// Letterboxed logical size; 0 x 0 switches the logical presentation off.
bool SetRenderLogicalPresentation(SDL_Renderer *renderer, int w, int h);
bool GetRenderLogicalPresentation(SDL_Renderer *renderer, int *w, int *h);
bool GetCurrentRenderOutputSize(SDL_Renderer *renderer, int *w, int *h);
SDL_Texture *CreateTexture(SDL_Renderer *renderer, uint32_t format, int access, int w, int h);
void DestroyTexture(SDL_Texture *texture);
bool UpdateTexture(SDL_Texture *texture, const Rect *rect, const void *pixels, int pitch);
bool LockTexture(SDL_Texture *texture, const Rect *rect, void **pixels, int *pitch);
void UnlockTexture(SDL_Texture *texture);
enum ScaleMode { SCALEMODE_NEAREST = 0, SCALEMODE_LINEAR = 1 };
bool SetTextureScaleMode(SDL_Texture *texture, ScaleMode mode);
bool SetTextureBlendModeBlend(SDL_Texture *texture);
bool SetRenderDrawColor(SDL_Renderer *renderer, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
bool RenderClear(SDL_Renderer *renderer);
bool RenderTexture(SDL_Renderer *renderer, SDL_Texture *texture, const FRect *src, const FRect *dst);
bool RenderPresent(SDL_Renderer *renderer);
// ARGB8888 pixels of the current render target (before RenderPresent).
bool RenderReadPixels(SDL_Renderer *renderer, const Rect *rect, void *pixels, int pitch);

// ---- OpenGL context attributes ----
bool GL_SetAttribute(SDL_GLattr attr, int value);
SDL_GLContext GL_CreateContext(SDL_Window *window);
bool GL_MakeCurrent(SDL_Window *window, SDL_GLContext context);
void GL_DestroyContext(SDL_GLContext context);
bool GL_SwapWindow(SDL_Window *window);
bool GL_SetSwapInterval(int interval);
bool GL_GetSwapInterval(int *interval);

// ---- audio stream ----
constexpr int AUDIO_S16LE = 0x8010;
struct AudioSpec {
    int format = AUDIO_S16LE;
    int channels = 2;
    int freq = 44100;
};
struct AudioStream;
// SDL3's get-callback: called on the audio thread, with the stream locked, when the device wants
// additional_amount more bytes; it answers by putting data into the stream.
using AudioStreamCallback = void (*)(void *userdata, AudioStream *stream, int additional_amount, int total_amount);
// Opens the default playback device, paused. sample_frames is the device buffer SDL2 is asked
// for (SDL3 picks its own).
AudioStream *OpenAudioDeviceStream(const AudioSpec *spec, AudioStreamCallback callback, void *userdata,
                                   int sample_frames);
void DestroyAudioStream(AudioStream *stream);
uint32_t GetAudioStreamDevice(AudioStream *stream);
bool GetAudioStreamFormat(AudioStream *stream, AudioSpec *obtained);
bool ResumeAudioStreamDevice(AudioStream *stream);
bool PauseAudioStreamDevice(AudioStream *stream);
bool PutAudioStreamData(AudioStream *stream, const void *data, int len);
bool ClearAudioStream(AudioStream *stream);
int GetAudioStreamQueued(AudioStream *stream);
bool LockAudioStream(AudioStream *stream);
bool UnlockAudioStream(AudioStream *stream);

// ---- gamepads ----
using Gamepad = SDL_GameController;
using JoystickID = SDL_JoystickID;
constexpr int GAMEPAD_BUTTON_COUNT = 26; // SDL3's buttons 0..25
constexpr int GAMEPAD_AXIS_COUNT = 6;
std::vector<JoystickID> GetJoysticks();
bool IsGamepad(JoystickID id);
Gamepad *OpenGamepad(JoystickID id);
void CloseGamepad(Gamepad *gamepad);
Gamepad *GetGamepadFromID(JoystickID id);
bool GamepadConnected(Gamepad *gamepad);
JoystickID GetGamepadID(Gamepad *gamepad); // -1 without a joystick
const char *GetGamepadName(Gamepad *gamepad);
const char *GetGamepadNameForID(JoystickID id);
std::string GetGamepadGUIDText(Gamepad *gamepad);  // 32 hexadecimal digits, "" when none
std::string GetJoystickGUIDTextForID(JoystickID id);
bool GetGamepadButton(Gamepad *gamepad, int button); // SDL3 numbering; 21..25 never held
int16_t GetGamepadAxis(Gamepad *gamepad, int axis);
bool GamepadHasAxis(Gamepad *gamepad, int axis);
bool RumbleGamepad(Gamepad *gamepad, uint16_t low, uint16_t high, uint32_t duration_ms);
void UpdateGamepads();
int GetGamepadButtonFromString(const char *name); // -1 when unknown
int GetGamepadAxisFromString(const char *name);   // -1 when unknown
const char *GetGamepadStringForButton(int button); // null when none
const char *GetGamepadStringForAxis(int axis);

// ---- keyboard and mouse ----
// 512 entries indexed by scancode, nonzero = down (the override when one is set).
const uint8_t *GetKeyboardState(int *numkeys);
void SetKeyboardStateOverride(const uint8_t *state); // test seam; null restores SDL's
uint16_t GetModState();
int GetScancodeFromName(const char *name); // 0 when unknown
const char *GetScancodeName(int scancode); // "" when none
int32_t GetKeyFromName(const char *name);  // 0 when unknown
const char *GetKeyName(int32_t key);       // "" when none
uint32_t GetMouseState(float *x, float *y);
uint32_t GetGlobalMouseState(float *x, float *y);
void SetMouseStateOverride(const uint32_t *buttons); // test seam; null restores SDL's
void PumpEvents();

// ---- events ----
enum EventType : uint32_t {
    EVENT_NONE = 0,
    EVENT_QUIT,
    EVENT_KEY_DOWN,
    EVENT_KEY_UP,
    EVENT_MOUSE_MOTION,
    EVENT_MOUSE_BUTTON_DOWN,
    EVENT_MOUSE_BUTTON_UP,
    EVENT_MOUSE_REMOVED, // never produced by SDL2
    EVENT_GAMEPAD_ADDED,
    EVENT_GAMEPAD_REMOVED,
    EVENT_WINDOW_HIDDEN,
    EVENT_WINDOW_MINIMIZED,
    EVENT_WINDOW_FOCUS_LOST,
    EVENT_OTHER,
};
constexpr uint32_t TOUCH_MOUSEID = 0xFFFFFFFFu; // SDL_TOUCH_MOUSEID
constexpr uint32_t PEN_MOUSEID = 0xFFFFFFFEu;
struct Event {
    EventType type = EVENT_NONE;
    uint64_t timestamp = 0; // nanoseconds, GetTicksNS clock
    uint32_t window_id = 0;
    // keys
    int scancode = 0;
    int32_t key = 0;
    uint16_t mod = 0;
    bool repeat = false;
    // mouse
    uint32_t mouse_id = 0;
    int button = 0; // 1..5
    float xrel = 0, yrel = 0;
    // gamepad added/removed
    JoystickID which = -1;
};
bool PollEvent(Event *event);
bool PushEvent(const Event &event); // quit, key and gamepad events

} // namespace sdl3
