/* The local mouse policy (a mod drives player 1's right stick with the captured mouse) and the
 * stick shaping of host analog sticks into DualShock bytes.
 *
 * A mod installs a PSXModMousePolicy; the frontend's psx::LocalMousePolicy decides when the mouse
 * is captured (relative mode on the game window), forwards capture, motion and hold events with
 * their nanosecond time stamps, asks the mod every frame for the right stick, and keeps the key
 * binds from also seeing the buttons and keys it consumed. Stale input (older than 250 ms, from
 * before the last release), a lost focus, a guarded frame, a deflected right stick or a held
 * Start release the capture at once. No plug-in of this build installs a policy.
 *
 * Main thread only. The records and the C functions are C99 and C++ alike. */
#ifndef VANDORIEL_APP_LOCAL_MOUSE_H
#define VANDORIEL_APP_LOCAL_MOUSE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXModMouseEvent {
    uint32_t struct_size; /* 32 */
    uint32_t kind;        /* 0 release, 1 capture begun, 2 motion, 3 hold begun, 4 hold ended */
    uint64_t time_ns;
    double dx, dy;
} PSXModMouseEvent;

typedef struct PSXModMouseSample {
    uint32_t struct_size; /* 16 both ways */
    uint32_t active;      /* 0 or 1 */
    uint32_t x, y;        /* 0..255 */
} PSXModMouseSample;

typedef struct PSXModMousePolicy {
    uint32_t struct_size; /* 32 */
    uint32_t version;     /* hold control: 1 right mouse button, 2 left Alt, 0 none */
    int (*allow)(uint32_t pad_buttons);
    void (*on_event)(const PSXModMouseEvent *event);
    void (*sample)(uint64_t time_ns, PSXModMouseSample *sample);
} PSXModMousePolicy;

/* 1 when installed; 0 (and a line on stderr) when refused. */
int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy);
/* Shapes one stick (radial dead zone, anti-dead zone, circular gate) into two bytes, 0x80 centre. */
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y);

#ifdef __cplusplus
}

#include "app/frontend/sdl_adapter.h"

namespace psx {

enum MouseControl : int {
    MOUSE_NONE = 0,
    MOUSE_LEFT = 1,
    MOUSE_MIDDLE = 2,
    MOUSE_RIGHT = 3,
    MOUSE_SIDE1 = 4,
    MOUSE_SIDE2 = 5,
    MOUSE_KEY_ESCAPE = 6,
    MOUSE_KEY_LALT = 7,
};
/* The key-bind code of a control (513..517, 41, 226; 0 for none). */
int32_t mouse_control_code(int control);

struct LocalMouseHost {
    uint32_t buttons = 0xFFFF;
    uint8_t live = 0, focused = 0, pad_valid = 0, pad_analog = 0, stick_moved = 0, start_held = 0, hold_bound = 0;
};

class LocalMousePolicy {
public:
    struct Hooks {
        void *user = nullptr;
        bool (*capture)(void *user, bool on) = nullptr;
        void (*suppress)(void *user, int control) = nullptr;
        void (*notice)(void *user, const char *text) = nullptr;
    };
    explicit LocalMousePolicy(const Hooks &hooks) : hooks_(hooks) {}

    bool install(const PSXModMousePolicy *record);
    void reset() { release(); }
    void clear();
    void dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy);
    int hold_control() const;
    bool installed() const { return policy_.on_event != nullptr; }
    bool allowed() const;
    void update(uint64_t now, const LocalMouseHost &host);
    bool valid_time(uint64_t t, uint64_t now);
    bool control(uint64_t t, uint64_t now, int c, bool down, bool repeat);
    void sync_left(uint64_t now, bool left_down);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    void sample(uint64_t now, uint8_t *right_x, uint8_t *right_y);
    bool captured() const { return captured_ != 0; }

private:
    bool fresh(uint64_t t, uint64_t now) const;
    void release();

    Hooks hooks_;
    PSXModMousePolicy policy_{};
    LocalMouseHost host_;
    uint64_t last_update_ns_ = 0, last_event_ns_ = 0, epoch_ns_ = 0;
    uint8_t has_update_ = 0, has_event_ = 0, captured_ = 0, hold_down_ = 0, hold_latched_ = 0, left_down_ = 0,
            press_consumed_ = 0, hold_active_ = 0, bound_noticed_ = 0, capture_fail_noticed_ = 0;
};

} // namespace psx

bool psx_local_mouse_installed();
void psx_local_mouse_begin(SDL_Window *window, bool live);
bool psx_local_mouse_event(const sdl3::Event &event);
void psx_local_mouse_pad(bool valid, bool analog, uint16_t buttons, uint8_t *right_x, uint8_t *right_y);
void psx_local_mouse_reset();
void psx_local_mouse_clear();
#endif

#endif
