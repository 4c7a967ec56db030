// The local mouse policy and stick shaping (see local_mouse.h).

#include "app/frontend/local_mouse.h"

#include "app/frontend/keybinds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Turns clicks on the game window into mouse capture for one installed mod policy, and lets that
// policy drive player 1's right stick while capture lasts. The psx_local_mouse functions gather
// window, pad and key-bind facts into s_host, pass them through update(), and only then hand over
// the event or ask for a sample, so decisions rest on current facts. Every way out of capture goes
// through release(), which frees the mouse, tells the mod and moves the epoch that rejects older
// events. The stick shaping at the end is separate and keeps no state.
constexpr uint64_t kFreshNs = 250000000; // events older than 250 ms are stale

} // namespace

namespace psx {

// Mouse buttons map to 512 plus their number, so MOUSE_LEFT gives 513 and MOUSE_SIDE2 gives 517;
// the two keys give their SDL scancodes. 0 is also the code of an unbound slot, so callers that
// compare codes must rule it out first.
int32_t mouse_control_code(int control)
{
    if (control >= MOUSE_LEFT && control <= MOUSE_SIDE2) return 512 + control;
    if (control == MOUSE_KEY_ESCAPE) return 41;
    if (control == MOUSE_KEY_LALT) return 226;
    return 0;
}

// Accepts one policy at a time: a second is refused until clear() empties the slot. The record is
// copied, so the caller's struct may go away, but its three functions must stay callable.
bool LocalMousePolicy::install(const PSXModMousePolicy *record)
{
    if (!record || installed() || record->struct_size != sizeof(PSXModMousePolicy) || record->version > 2 ||
        !record->allow || !record->on_event || !record->sample)
        return false;
    policy_ = *record;
    release(); // the new policy starts with a release event
    return true;
}

// Also runs when nothing is captured, and still sends the mod a kind 0 event. left_down_ and
// press_consumed_ are left alone on purpose of the later button-up: it must still be reported as
// consumed if its press was.
void LocalMousePolicy::release()
{
    if (captured_ && hooks_.capture) hooks_.capture(hooks_.user, false);
    // Events stamped before the latest update are refused from here on, so input queued before the
    // release cannot act after it.
    epoch_ns_ = last_update_ns_;
    has_event_ = 0;
    captured_ = 0;
    // A hold control that is down right now stays latched and must be let go before it can begin a
    // new hold.
    hold_latched_ = hold_down_;
    hold_active_ = 0;
    if (installed()) dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::clear()
{
    // Must come before policy_ is wiped, since the mod's final release event is sent through it.
    // The hooks survive, so another policy can be installed afterwards.
    release();
    policy_ = PSXModMousePolicy{};
    host_ = LocalMouseHost{};
    last_update_ns_ = last_event_ns_ = epoch_ns_ = 0;
    has_update_ = has_event_ = captured_ = hold_down_ = hold_latched_ = left_down_ = 0;
    press_consumed_ = hold_active_ = bound_noticed_ = capture_fail_noticed_ = 0;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time_ns, double dx, double dy)
{
    if (!installed()) return;
    PSXModMouseEvent e{};
    e.struct_size = sizeof e;
    e.kind = kind;
    e.time_ns = time_ns;
    e.dx = dx;
    e.dy = dy;
    policy_.on_event(&e);
}

int LocalMousePolicy::hold_control() const
{
    if (policy_.version == 1) return MOUSE_RIGHT;
    if (policy_.version == 2) return MOUSE_KEY_LALT;
    return MOUSE_NONE;
}

// The mod's allow() is called last, and only when all host conditions hold. The pad word it
// receives is active-low.
bool LocalMousePolicy::allowed() const
{
    return installed() && host_.live && host_.focused && host_.pad_valid && host_.pad_analog &&
           !host_.stick_moved && !host_.start_held && policy_.allow(host_.buttons) != 0;
}

// A stamp must not lie in the future, be over 250 ms old, precede the epoch or run behind the last
// accepted event. Equal stamps pass.
bool LocalMousePolicy::fresh(uint64_t t, uint64_t now) const
{
    return now >= t && now - t <= kFreshNs && t >= epoch_ns_ && (!has_event_ || t >= last_event_ns_);
}

// Records the stamp as the newest event on success; a stale or out-of-order stamp ends the capture
// instead of merely being skipped.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now)
{
    if (!fresh(t, now)) {
        release();
        return false;
    }
    last_event_ns_ = t;
    has_event_ = 1;
    return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost &host)
{
    // A clock that ran backwards or a gap of more than 250 ms between updates counts as stale,
    // because the host facts were not watched in between.
    const bool stale = has_update_ && (now < last_update_ns_ || now - last_update_ns_ > kFreshNs);
    last_update_ns_ = now;
    has_update_ = 1;
    host_ = host;
    // last_update_ns_ is already now, so the epoch becomes now as well. An event stamped slightly
    // earlier is then refused, even if it is the one that triggered this update. While the policy
    // is not allowed, the mod gets a release event on each update.
    if (stale || !allowed()) release();
    if (host_.hold_bound) {
        if (!bound_noticed_) {
            if (hooks_.notice) hooks_.notice(hooks_.user, "Mouse hold disabled: control is bound to P1");
            bound_noticed_ = 1;
        }
        // The bind wins over the hold: a running hold is ended at once, and the latch keeps the
        // control from starting another until it is released.
        if (captured_ && !hold_latched_) {
            hold_latched_ = 1;
            if (hold_active_) {
                hold_active_ = 0;
                dispatch(4, 0, 0, 0);
                last_event_ns_ = std::max(last_event_ns_, now);
                has_event_ = 1;
            }
        }
    } else {
        bound_noticed_ = 0;
    }
}

// Returns true when the event was consumed and should go no further. Button state is recorded
// before any early return, so a refused press is still known to be down and its repeats cannot
// capture later.
bool LocalMousePolicy::control(uint64_t t, uint64_t now, int c, bool down, bool repeat)
{
    if (c == MOUSE_NONE) return false;
    if (c == MOUSE_LEFT) {
        const bool was_down = left_down_ != 0;
        left_down_ = down ? 1 : 0;
        if (down) {
            if (repeat || was_down || captured_ || !allowed()) return false;
            if (!valid_time(t, now)) return false;
            // Suppression comes before the capture attempt, so the P1 binds do not see this click
            // even if capturing fails.
            if (hooks_.suppress) hooks_.suppress(hooks_.user, MOUSE_LEFT);
            press_consumed_ = 1;
            if (hooks_.capture && hooks_.capture(hooks_.user, true)) {
                captured_ = 1;
                hold_latched_ = hold_down_;
                dispatch(1, t, 0, 0);
                return true;
            }
            if (hooks_.capture) hooks_.capture(hooks_.user, false);
            reset();
            // Reported once until clear(), however many later clicks fail.
            if (!capture_fail_noticed_) {
                if (hooks_.notice) hooks_.notice(hooks_.user, "Mouse capture failed; native controls remain active");
                capture_fail_noticed_ = 1;
            }
            return true;
        }
        const bool update_fresh =
            !has_update_ || (now >= last_update_ns_ && now - last_update_ns_ <= kFreshNs);
        // Worked out before release(), which clears captured_ and has_event_. Release sets the
        // epoch to the last update; moving it back to t keeps quick follow-up input valid. With a
        // button-up stamped 1000 ms and handled at 1010 ms, a new press stamped 1005 ms is
        // accepted, where an epoch of 1010 would refuse it.
        const bool keep_epoch = captured_ && allowed() && fresh(t, now) && update_fresh;
        const bool consumed = press_consumed_ != 0;
        press_consumed_ = 0;
        if (captured_ || consumed) release();
        if (keep_epoch) epoch_ns_ = t;
        return consumed;
    }
    const int hold = hold_control();
    if (hold != MOUSE_NONE && c == hold) {
        const bool was_down = hold_down_ != 0;
        hold_down_ = down ? 1 : 0;
        if (down) {
            if (!repeat && !was_down && captured_ && !host_.hold_bound && !hold_latched_) {
                if (!fresh(t, now)) {
                    release();
                } else {
                    last_event_ns_ = t;
                    has_event_ = 1;
                    hold_active_ = 1;
                    dispatch(3, t, 0, 0);
                }
            }
        } else {
            hold_latched_ = 0;
            if (captured_ && hold_active_) {
                hold_active_ = 0;
                dispatch(4, 0, 0, 0);
                // A synthetic release arrives with t = 0 and normally falls back to the last
                // update time. The max below keeps the event order from running backwards.
                const uint64_t stamp = (now >= t && now - t <= kFreshNs) ? t : last_update_ns_;
                last_event_ns_ = std::max(last_event_ns_, stamp);
                has_event_ = 1;
            }
        }
        // The hold control is never consumed here, so other users of the key or button still see
        // it.
        return false;
    }
    if (down && c == MOUSE_KEY_ESCAPE && captured_) {
        if (hooks_.suppress) hooks_.suppress(hooks_.user, MOUSE_KEY_ESCAPE);
        release();
        return true;
    }
    return false;
}

// Makes up for a button-up that never arrived. A missing press is not invented, so capture starts
// only from a real event.
void LocalMousePolicy::sync_left(uint64_t now, bool left_down)
{
    if (!left_down && left_down_) control(0, now, MOUSE_LEFT, false, false);
}

// Zero movement still refreshes the event time but is not sent on. Non-finite or huge deltas end
// the capture before reaching the mod.
void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy)
{
    if (!captured_) return;
    if (!allowed() || !std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
        release();
        return;
    }
    if (!valid_time(t, now)) return;
    if (dx == 0 && dy == 0) return;
    dispatch(2, t, dx, dy);
}

void LocalMousePolicy::sample(uint64_t now, uint8_t *right_x, uint8_t *right_y)
{
    if (!captured_) return;
    if (allowed()) {
        // Starts inactive and centred. The reply is checked in full before use; an inactive one
        // leaves the pad's own bytes as they are, while a malformed one ends the capture.
        PSXModMouseSample s{sizeof(PSXModMouseSample), 0, 0x80, 0x80};
        policy_.sample(now, &s);
        if (s.struct_size == sizeof(PSXModMouseSample) && s.active <= 1 && s.x < 256 && s.y < 256) {
            if (s.active == 1) {
                if (right_x) *right_x = uint8_t(s.x);
                if (right_y) *right_y = uint8_t(s.y);
            }
            return;
        }
    }
    release();
}

} // namespace psx

// ---------------------------------------------------------------- the frontend's instance

namespace {

SDL_Window *s_window = nullptr;
psx::LocalMouseHost s_host;
std::unique_ptr<psx::LocalMousePolicy> s_policy;

// Acts on s_window, so that pointer must still name the captured window whenever capture is
// released.
bool hook_capture(void *, bool on) { return sdl3::SetWindowRelativeMouseMode(s_window, on); }
void hook_suppress(void *, int control) { psx_keybinds_suppress_control(1, psx::mouse_control_code(control)); }
void hook_notice(void *, const char *) {}

psx::LocalMousePolicy &policy()
{
    if (!s_policy) {
        psx::LocalMousePolicy::Hooks hooks;
        hooks.capture = hook_capture;
        hooks.suppress = hook_suppress;
        hooks.notice = hook_notice;
        s_policy = std::make_unique<psx::LocalMousePolicy>(hooks);
    }
    return *s_policy;
}

void update_step(uint64_t now)
{
    const uint32_t flags = sdl3::GetWindowFlags(s_window);
    s_host.focused = s_window && sdl3::GetKeyboardFocus() == s_window &&
                     !(flags & (sdl3::WINDOW_HIDDEN | sdl3::WINDOW_MINIMIZED));
    const int32_t code = psx::mouse_control_code(policy().hold_control());
    bool bound = false;
    // Checks primary and alternate binds of player 1. The test for 0 matters because unbound slots
    // hold 0 and would otherwise match a policy without a hold control.
    for (int i = 0; code != 0 && i < PSX_KEYBINDS_CONTROLS; ++i)
        bound = bound || psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code;
    s_host.hold_bound = bound;
    policy().update(now, s_host);
}

bool control_step(uint64_t t, uint64_t now, int c, bool down, bool repeat)
{
    const int32_t code = psx::mouse_control_code(c);
    // Read before the release below clears it. After Escape ends a capture, its key-up finds code
    // 41 suppressed, lifts that and is still swallowed, though the policy itself returns false for
    // it.
    const bool was_suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down) psx_keybinds_release_control(1, code);
    const bool consumed = policy().control(t, now, c, down, repeat);
    return was_suppressed || consumed;
}

bool for_window(const sdl3::Event &e) { return s_window && e.window_id == sdl3::GetWindowID(s_window); }
// Excludes the two highest ids, which SDL reserves for mouse events made from touch and pen input.
bool real_mouse(const sdl3::Event &e) { return e.mouse_id <= 0xFFFFFFFDu; }

} // namespace

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *record)
{
    if (!policy().install(record)) {
        std::fprintf(stderr,
                     "vandoriel: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     record ? record->struct_size : 0u, unsigned(sizeof(PSXModMousePolicy)));
        return 0;
    }
    return 1;
}

bool psx_local_mouse_installed() { return policy().installed(); }

void psx_local_mouse_begin(SDL_Window *window, bool live)
{
    if (!policy().installed()) return;
    // The reset must precede the assignment, so relative mode is switched off on the old window.
    if (s_window && s_window != window) policy().reset();
    s_window = window;
    s_host.live = live;
    const uint64_t now = sdl3::GetTicksNS();
    update_step(now);
    // The global state also shows a button let go outside the window, whose button-up may not have
    // reached it.
    policy().sync_left(now, (sdl3::GetGlobalMouseState(nullptr, nullptr) & 1u) != 0);
    const int hold = policy().hold_control();
    bool held = false;
    if (hold == psx::MOUSE_KEY_LALT) held = sdl3::GetKeyboardState(nullptr)[226] != 0;
    else if (hold == psx::MOUSE_RIGHT) held = (sdl3::GetMouseState(nullptr, nullptr) & 4u) != 0;
    else return;
    // Repeating this while the control is up is harmless: it clears the latch and ends a hold only
    // if one is active.
    if (!held) policy().control(0, now, hold, false, false);
}

bool psx_local_mouse_event(const sdl3::Event &e)
{
    const bool key = e.type == sdl3::EVENT_KEY_DOWN || e.type == sdl3::EVENT_KEY_UP;
    const bool button = e.type == sdl3::EVENT_MOUSE_BUTTON_DOWN || e.type == sdl3::EVENT_MOUSE_BUTTON_UP;
    if (!policy().installed()) {
        // A press suppressed while a policy was installed still finishes here.
        int32_t code = 0;
        if (key) code = e.scancode;
        else if (button) code = (e.button >= 1 && e.button <= 5) ? 512 + e.button : 0;
        else return false;
        const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
        if (e.type == sdl3::EVENT_KEY_UP || e.type == sdl3::EVENT_MOUSE_BUTTON_UP) psx_keybinds_release_control(1, code);
        return suppressed;
    }
    const uint64_t now = sdl3::GetTicksNS();
    const uint64_t t = e.timestamp;
    update_step(now);
    switch (e.type) {
    case sdl3::EVENT_WINDOW_HIDDEN:
    case sdl3::EVENT_WINDOW_MINIMIZED:
    case sdl3::EVENT_WINDOW_FOCUS_LOST:
        if (for_window(e)) policy().reset();
        return false;
    case sdl3::EVENT_MOUSE_REMOVED:
        policy().reset();
        return false;
    case sdl3::EVENT_KEY_DOWN:
    case sdl3::EVENT_KEY_UP:
        if (for_window(e) && (e.scancode == 41 || e.scancode == 226))
            return control_step(t, now, e.scancode == 41 ? psx::MOUSE_KEY_ESCAPE : psx::MOUSE_KEY_LALT,
                                e.type == sdl3::EVENT_KEY_DOWN, e.repeat);
        return false;
    case sdl3::EVENT_MOUSE_MOTION:
        if (for_window(e) && real_mouse(e)) policy().motion(t, now, e.xrel, e.yrel);
        return false;
    case sdl3::EVENT_MOUSE_BUTTON_DOWN:
    case sdl3::EVENT_MOUSE_BUTTON_UP: {
        const bool down = e.type == sdl3::EVENT_MOUSE_BUTTON_DOWN;
        // A press must belong to the game window, but a button-up is taken from any window, so a
        // click that began here can finish elsewhere.
        if (real_mouse(e) && e.button >= 1 && e.button <= 5 && s_window && (for_window(e) || !down))
            return control_step(t, now, e.button, down, false);
        return false;
    }
    default:
        return false;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, uint16_t buttons, uint8_t *right_x, uint8_t *right_y)
{
    if (!policy().installed()) return;
    s_host.pad_valid = valid;
    s_host.pad_analog = analog;
    // Taken before sample() writes the mod's values into these same bytes. Any value other than
    // exactly 0x80 counts as the player moving the stick.
    s_host.stick_moved = (right_x && *right_x != 0x80) || (right_y && *right_y != 0x80);
    s_host.start_held = (buttons & 0x8) == 0;
    s_host.buttons = buttons;
    const uint64_t now = sdl3::GetTicksNS();
    update_step(now);
    policy().sample(now, right_x, right_y);
}

void psx_local_mouse_reset()
{
    policy().reset();
    // Blocks capture until the next pad report sets both flags again.
    s_host.pad_valid = 0;
    s_host.pad_analog = 0;
}

void psx_local_mouse_clear()
{
    policy().clear();
    s_host = psx::LocalMouseHost{};
    s_window = nullptr;
}

// Works on the stick's distance from centre, not per axis, so direction is kept. Input inside the
// dead zone, or a dead zone of 32767 or more, yields the centre; the latter also avoids dividing
// by zero below.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y)
{
    const int a = std::clamp(anti_deadzone, 0, 32767);
    uint8_t ox = 0x80, oy = 0x80;
    if (deadzone < 32767) {
        const double X = double(int16_t(uint16_t(x))), Y = double(int16_t(uint16_t(y)));
        const double m = std::sqrt(X * X + Y * Y);
        const double d = deadzone > 0 ? double(deadzone) : 0.0;
        // d is at least 0, so passing this test means m is above 0 and can be divided by.
        if (d < m) {
            double t = (std::min(32767.0, m) - d) / (32767.0 - d);
            t = std::clamp(t, 0.0, 1.0);
            // Output length runs from the anti-dead zone at the edge to 32767 at full tilt. A
            // corner of (32767, 32767) has length about 46340 and scale about 0.707, so each axis
            // becomes 23170 and its byte 218.
            const double scale = ((32767.0 - a) * t + a) / m;
            auto shape = [&](double v) {
                const long r = std::lround(v * scale);
                const int16_t s = int16_t(std::clamp(r, -32768L, 32767L));
                // The high byte is shifted to a 0x80 centre and wraps at 8 bits: 32767 gives 127
                // and then 255, while -32767 gives -128 and then 0.
                return uint8_t(uint8_t(s >> 8) + 0x80);
            };
            ox = shape(X);
            oy = shape(Y);
        }
    }
    if (out_x) *out_x = ox;
    if (out_y) *out_y = oy;
}
