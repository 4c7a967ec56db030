// Player pads into the pad ports (see player_pads.h).
//
// A port's gamepad is opened only by refresh_player_devices (after the port settings are applied,
// on gamepad added/removed events and from the pause loops). A port whose preferred gamepad is
// absent takes the first free one and from then on prefers it, because the opened device's GUID
// text replaces the preferred one. Gamepads opened for the developer switch or for the policy's
// any-gamepad checks belong to no port and stay open for the run.

#include "app/frontend/player_pads.h"

#include "app/startup/cmdline.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_frame.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/local_mouse.h"
#include "app/netplay/netplay.h"
#include "app/startup/port_config.h"
#include "app/netplay/netplay_rewind.h"
#include "app/savestate/selfcheck.h"
#include "app/netplay/netplay_front.h"
#include "config/config_helpers.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "devices/sio.h"
#include "core/clock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// One entry per pad port. kind is 0 for no device, 1 for keyboard and 2 for gamepad; mode is 1 for
// analog and 2 for digital. instance_id names the open gamepad, while last_instance_id outlives a
// close so that the same device can be found again.
PlayerInput g_players[2];
// Without a callback a port follows its own mode and the other policy fields are ignored. With
// one, the policy supplies the initial mode and the config capability, and is asked again for each
// sample.
ModControllerPolicy g_mod_controller_policy[2];

namespace {

constexpr int kStickSlots[2][4] = {{16, 17, 18, 19}, {20, 21, 22, 23}}; // up, down, left, right

const uint8_t *keyboard() { return sdl3::GetKeyboardState(nullptr); }

// Buttons are active low, so 0xFFFF means nothing pressed, and 0x80 is a centred stick. valid
// stays 0 until write_pad fills the pad.
PsxNetPad neutral_pad()
{
    PsxNetPad p{};
    p.buttons = 0xFFFF;
    std::memset(p.sticks, 0x80, sizeof p.sticks);
    return p;
}

void centre(uint8_t s[4]) { std::memset(s, 0x80, 4); }

// A deadzone of 0 means "use the shared default", not "no deadzone".
int threshold_of(int deadzone) { return deadzone > 0 ? deadzone : controller_deadzone; }

// A port on a multitap without analog support must act as digital, whatever the player's mode
// says. Callers replace the mode with 2 when this is true.
bool behind_multitap_digital(int port) { return sio_pad_on_multitap(port) && !sio_get_multitap_analog(); }

// Reads the rumble marks to see whether a stop is needed, so it must run before
// clear_device_marks.
void stop_rumble(PlayerInput &in)
{
    if (in.gamepad && (in.rumble_small || in.rumble_large)) sdl3::RumbleGamepad(in.gamepad, 0, 0, 0);
}

void clear_device_marks(PlayerInput &in)
{
    in.wheel = 0;
    in.rumble_small = in.rumble_large = in.rumble_sent = in.rumble_warned = 0;
}

// Leaves guid and last_instance_id alone, which is how refresh_player_devices recognises the
// device later. Device marks are also left, for the caller to clear.
void close_port_gamepad(PlayerInput &in)
{
    stop_rumble(in);
    sdl3::CloseGamepad(in.gamepad);
    in.gamepad = nullptr;
    in.instance_id = -1;
}

// Compares strictly, so an axis resting exactly on the threshold is inactive. An unknown source
// kind counts as not pressed.
bool source_active(sdl3::Gamepad *g, const ControllerSource &s, int threshold)
{
    if (s.kind == SOURCE_BUTTON) return sdl3::GetGamepadButton(g, int(s.code));
    const int v = sdl3::GetGamepadAxis(g, int(s.code));
    if (s.kind == SOURCE_AXIS_POS) return v > threshold;
    if (s.kind == SOURCE_AXIS_NEG) return v < -threshold;
    return false;
}

bool slot_active(sdl3::Gamepad *g, const PsxButtonMap &slot, int threshold)
{
    for (const ControllerSource &s : slot.sources)
        if (source_active(g, s, threshold)) return true;
    return false;
}

// A GUID without bindings of its own uses the shared map. The result is a reference into the
// stored maps, not a copy.
const ControllerMap &map_for_guid(const std::string &guid)
{
    const auto it = controller_maps_by_guid.find(guid);
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

// The connected gamepads, each open (opened here when no port holds it; those stay open).
template <typename F> void for_each_connected_gamepad(F f)
{
    for (sdl3::JoystickID id : sdl3::GetJoysticks()) {
        if (!sdl3::IsGamepad(id)) continue;
        sdl3::Gamepad *g = sdl3::GetGamepadFromID(id);
        // Axes and buttons can be read only from an open gamepad. One that cannot be opened is
        // passed over, and f returns true to end the walk early.
        if (!g) g = sdl3::OpenGamepad(id);
        if (g && f(g)) return;
    }
}

// Tells whether a stick still has its plain axis mapping, in which case pad_sticks_for can pass on
// the full analog range. One extra or changed source on any of the four directions is enough to
// say no.
bool stick_slots_are_default(const ControllerMap &map, int stick)
{
    // Stick 0 reads axes 0 and 1, stick 1 reads axes 2 and 3. The wanted sources follow the order
    // of kStickSlots, with up as negative y.
    const uint32_t x = stick == 0 ? 0 : 2, y = x + 1;
    const ControllerSource want[4] = {{SOURCE_AXIS_NEG, y}, {SOURCE_AXIS_POS, y}, {SOURCE_AXIS_NEG, x}, {SOURCE_AXIS_POS, x}};
    for (int i = 0; i < 4; ++i) {
        const auto &src = map[kStickSlots[stick][i]].sources;
        if (src.size() != 1 || !(src[0] == want[i])) return false;
    }
    return true;
}

// The word of the port's own device: a gamepad port through its mapping, a keyboard port through
// the player's binds.
uint16_t own_device_word(int port, const PlayerInput &in, bool analog)
{
    if (in.kind == 2)
        return controller_pad_buttons(controller_map_for(in), in.gamepad, analog, in.deadzone,
                                      port == 0 ? g_p1_claimed_buttons : 0);
    if (in.kind == 1) return psx_keybinds_pad_word(keyboard(), port + 1);
    return 0xFFFF;
}

// Setting valid marks the sample as usable, so this comes only after the caller has settled
// buttons, sticks and type.
void write_pad(PsxNetPad *pad, uint16_t buttons, const uint8_t sticks[4], uint8_t type)
{
    pad->buttons = buttons;
    std::memcpy(pad->sticks, sticks, 4);
    pad->type = type;
    pad->valid = 1;
}

} // namespace

// ---------------------------------------------------------------- set-up and devices

int psx_controller_name_is_wheel(const char *name)
{
    if (!name || !*name) return 0;
    // The marks are in lower case, so the name is folded before the search. A mark counts anywhere
    // in the name, not just as a whole word.
    const std::string n = VandorielV4::ascii_lower(name);
    static const char *const marks[] = {"wheel", "g29", "g920",  "g923",       "g27",          "g25",     "driving force",
                                        "t150",  "t300", "t500", "t248",       "tx racing",    "thrustmaster", "fanatec",
                                        "moza"};
    for (const char *m : marks)
        if (n.find(m) != std::string::npos) return 1;
    return 0;
}

// Moves the port settings into g_players and the button maps, then opens devices. Missing settings
// keep the current values, so it can be called again after each menu choice.
int corvane_apply_players()
{
    for (int p = 0; p < 2; ++p) {
        PlayerInput &in = g_players[p];
        const std::string prefix = "player" + std::to_string(p) + ".";
        const std::string guid = corvane_port.get(prefix + "guid", "");
        const std::string kind = corvane_port.get(prefix + "kind", "");
        // A port with a stored kind is closed and set up anew on every call, even if only its
        // deadzone changed. Without one, the device chosen elsewhere stays.
        if (!kind.empty()) {
            // Closing must come first, since it uses the rumble marks that the next line clears.
            if (in.gamepad) close_port_gamepad(in);
            clear_device_marks(in);
            in.kind = std::clamp(corvane_port.number(prefix + "kind", in.kind), 0, 2);
            std::snprintf(in.guid, sizeof in.guid, "%s", guid.c_str());
            // Forgetting the last device lets the newly chosen GUID decide, instead of the gamepad
            // that was open before.
            in.last_instance_id = -1;
        }
        in.deadzone = std::clamp(corvane_port.number(prefix + "deadzone", in.deadzone), 0, 32767);
        // Anything other than 2 counts as analog, so a damaged setting cannot put an unknown mode
        // here.
        in.mode = corvane_port.number(prefix + "mode", in.mode) == 2 ? 2 : 1;
    }
    for (const auto &[key, value] : corvane_port.values) {
        if (key.compare(0, 4, "map.") != 0) continue;
        const std::string rest = key.substr(4);
        // Splits at the first dot only: "map.G.N" leaves "G.N", which gives GUID "G" and name "N".
        // A key without a second dot is skipped.
        const size_t dot = rest.find('.');
        if (dot == std::string::npos) continue;
        const std::string guid = rest.substr(0, dot);
        auto it = controller_maps_by_guid.find(guid);
        // The first binding for a GUID starts from a copy of the shared map, so directions and
        // buttons the player did not rebind keep working.
        if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(guid, controller_map).first;
        apply_sources_to_map(it->second, rest.substr(dot + 1), value);
    }
    // Has to come last, as it opens gamepads by the kind and GUID read above and sends the modes
    // to the ports.
    refresh_player_devices();
    return 1;
}

// First drops gamepads that no longer fit their port, then finds one for each empty gamepad port,
// then describes both ports to the SIO. Port 0 is served first, so the checks against the other
// port are what protect port 1's device.
int refresh_player_devices()
{
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    for (int p = 0; p < 2; ++p) {
        PlayerInput &in = g_players[p];
        const PlayerInput &other = g_players[1 - p];
        if (in.gamepad) {
            const bool connected = sdl3::GamepadConnected(in.gamepad);
            const std::string text = sdl3::GetGamepadGUIDText(in.gamepad);
            // An empty GUID on either side cannot prove a mismatch, so the gamepad stays. A
            // changed kind or a different GUID closes it even while it is connected.
            const bool keep = connected && in.kind == 2 && (in.guid[0] == '\0' || text.empty() || text == in.guid);
            if (!keep) {
                close_port_gamepad(in);
                clear_device_marks(in);
            }
        } else if (in.kind != 2) {
            clear_device_marks(in);
        }
        if (in.kind == 2 && !in.gamepad) {
            // Three candidates in falling order of preference: the device this port had last, the
            // first with the wanted GUID, and the first free one. Zero means none found.
            sdl3::JoystickID chosen = 0, by_guid = 0, first = 0;
            for (sdl3::JoystickID id : sdl3::GetJoysticks()) {
                if (id == 0 || !sdl3::IsGamepad(id)) continue;
                // A gamepad open on the other port is taken, even if its GUID matches.
                if (other.gamepad && other.instance_id == id) continue;
                // Keeps back the device the other gamepad port used last, so after both ports were
                // closed port 0 does not grab port 1's gamepad before port 1 has its turn.
                if (other.kind == 2 && other.last_instance_id == id && in.last_instance_id != id) continue;
                const std::string text = sdl3::GetJoystickGUIDTextForID(id);
                // Two identical gamepads share a GUID, and only the instance id tells them apart.
                // An exact match therefore ends the search.
                if (id == in.last_instance_id && (in.guid[0] == '\0' || text == in.guid)) {
                    chosen = id;
                    break;
                }
                if (!by_guid && in.guid[0] != '\0' && text == in.guid) by_guid = id;
                if (!first) first = id;
            }
            if (!chosen) chosen = by_guid ? by_guid : first;
            if (chosen) {
                in.gamepad = sdl3::OpenGamepad(chosen);
                if (in.gamepad) {
                    // Both ids are set together; only last_instance_id survives when the port is
                    // closed.
                    in.instance_id = in.last_instance_id = sdl3::GetGamepadID(in.gamepad);
                    std::snprintf(in.guid, sizeof in.guid, "%s", sdl3::GetGamepadGUIDText(in.gamepad).c_str());
                    const char *name = sdl3::GetGamepadName(in.gamepad);
                    in.wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
                    std::printf("vandoriel runtime: opened controller for slot %d (instance %d): %s\n", p + 1,
                                in.instance_id, (name && *name) ? name : "(unnamed)");
                    if (in.wheel)
                        std::printf("vandoriel runtime: steering wheel detected for slot %d; using JogCon SIO input\n",
                                    p + 1);
                    // A new device has received no rumble yet, so what was sent or warned about
                    // for the old one must not carry over.
                    in.rumble_sent = in.rumble_warned = 0;
                }
            }
        }
        // During netplay the devices are still reopened, but the emulated ports keep their
        // connection, capability and type.
        if (netplay) continue;
        const int m = behind_multitap_digital(p) ? 2 : in.mode;
        const ModControllerPolicy &pol = g_mod_controller_policy[p];
        const int policy_mode = pol.callback ? pol.initial_mode : m;
        sio_set_pad_connected(p, in.kind != 0);
        // Without a policy only a plain digital pad lacks config commands. A wheel has them in
        // either mode.
        sio_set_pad_config_capable(p, pol.callback ? pol.config_capable : (m != 2 || in.wheel));
        const uint32_t initial = mod_pad_transform_initial_type(uint32_t(p)); // 0xFFFFFFFF: none
        // A mod transform's type from 0 to 3 comes first, then a wheel as 2, then the mode. With
        // no transform and no wheel, mode 1 gives type 1 and mode 2 gives type 0.
        const int t = initial <= 3 ? int(initial) : (in.wheel ? 2 : (policy_mode == 1 ? 1 : 0));
        // Overrides the capability set above, so a port that starts as type 1 or 2 always answers
        // config commands, even if the policy said otherwise.
        if (t == 1 || t == 2) sio_set_pad_config_capable(p, 1);
        sio_set_pad_type(p, t, 0x80, 0x80, 0x80, 0x80);
    }
    return 1;
}

// Closes both ports but keeps their kind, GUID and last instance id, so a following refresh can
// restore them.
void close_controller()
{
    for (PlayerInput &in : g_players) {
        if (in.gamepad) close_port_gamepad(in);
        clear_device_marks(in);
    }
}

// ---------------------------------------------------------------- gamepad words and sticks

uint16_t controller_pad_buttons(const ControllerMap &map, sdl3::Gamepad *gamepad, bool analog, int deadzone,
                                uint32_t claimed)
{
    if (!gamepad) return 0xFFFF;
    // The same threshold decides when an axis counts as pressed, including the triggers, which can
    // still press buttons in analog mode.
    const int threshold = threshold_of(deadzone);
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap &slot : map) {
        bool pressed = false;
        for (const ControllerSource &s : slot.sources) {
            const bool axis = s.kind == SOURCE_AXIS_POS || s.kind == SOURCE_AXIS_NEG;
            if (analog && axis && s.code <= 3) continue; // sticks press no buttons in analog mode
            // Claimed buttons belong to host shortcuts and are hidden from the game. The range
            // test comes first because shifting a 32-bit value by 32 or more is undefined.
            if (s.kind == SOURCE_BUTTON && s.code < 32 && (claimed >> s.code) & 1u) continue;
            if (source_active(gamepad, s, threshold)) {
                pressed = true;
                break;
            }
        }
        if (!pressed) continue;
        // Pressing clears bits and none are set again, so several slots may share a bit and one
        // active slot is enough.
        word = uint16_t(word & ~slot.mask);
        // Only digital mode applies this second mask, letting a slot press something it leaves
        // alone while the sticks are reported as analog.
        if (!analog) word = uint16_t(word & ~slot.digital_mask);
    }
    return word;
}

void pad_sticks_for(const PlayerInput &input, int player, uint8_t out[4])
{
    // Centred first, so a port without a usable device returns neutral sticks.
    centre(out);
    if (input.kind == 1) {
        psx_keybinds_sticks(keyboard(), player, out);
        return;
    }
    if (input.kind != 2 || !input.gamepad) return;
    const ControllerMap &map = controller_map_for(input);
    const int dz = threshold_of(input.deadzone);
    for (int stick = 0; stick < 2; ++stick) {
        // Each stick takes two bytes, x before y, with the left stick first.
        uint8_t *o = out + 2 * stick;
        if (stick_slots_are_default(map, stick)) {
            const int x = sdl3::GetGamepadAxis(input.gamepad, 2 * stick);
            const int y = sdl3::GetGamepadAxis(input.gamepad, 2 * stick + 1);
            psx_stick_to_dualshock(x, y, dz, controller_anti_deadzone, &o[0], &o[1]);
            continue;
        }
        // Remapped directions drive the stick to its edges only.
        const int *slots = kStickSlots[stick];
        o[0] = 0x80;
        if (slot_active(input.gamepad, map[slots[2]], dz)) o[0] = 0;
        // Tested after the opposite direction, so right beats left when both are held, and below
        // down beats up.
        if (slot_active(input.gamepad, map[slots[3]], dz)) o[0] = 255;
        o[1] = 0x80;
        if (slot_active(input.gamepad, map[slots[0]], dz)) o[1] = 0;
        if (slot_active(input.gamepad, map[slots[1]], dz)) o[1] = 255;
    }
}

bool dev_any_input_enabled()
{
    // The environment is read on the first call only; later changes have no effect.
    static int cached = -1;
    if (cached < 0) {
        const char *e = std::getenv("PSX_DEV_INPUT");
        const std::string v = VandorielV4::ascii_lower(trim_copy(e ? e : ""));
        cached = (v == "1" || v == "on" || v == "yes" || v == "true") ? 1 : 0;
    }
    return cached == 1;
}

// The caller must fill out beforehand, as centred sticks write nothing. If several gamepads are
// deflected, the last one visited wins, separately for each stick.
void dev_any_controller_sticks(uint8_t out[4])
{
    for_each_connected_gamepad([&](sdl3::Gamepad *g) {
        for (int stick = 0; stick < 2; ++stick) {
            uint8_t x = 0x80, y = 0x80;
            psx_stick_to_dualshock(sdl3::GetGamepadAxis(g, 2 * stick), sdl3::GetGamepadAxis(g, 2 * stick + 1),
                                   controller_deadzone, controller_anti_deadzone, &x, &y);
            if (x != 0x80 || y != 0x80) {
                out[2 * stick] = x;
                out[2 * stick + 1] = y;
            }
        }
        // Never stops the walk, so every connected gamepad is considered.
        return false;
    });
}

// Gathers what the player is using at the moment and lets the port's policy choose between analog
// and digital. Without a policy, or for a port outside 0 and 1, the given mode comes back
// unchanged.
int controller_policy_resolve_mode(int port, int player, int mode, PadSources sources, const PlayerInput &input,
                                   uint16_t buttons, const uint8_t sticks[4])
{
    if (port < 0 || port > 1 || !g_mod_controller_policy[port].callback) return mode;
    ControllerPolicyQuery q{};
    q.struct_size = sizeof q;
    q.player = uint32_t(player);
    q.port = uint32_t(port);
    q.mode = q.base_mode = mode == 2 ? 2 : 1;
    q.buttons = buttons;
    for (int i = 0; i < 4; ++i) q.sticks[i] = sticks[i];
    const bool own_pad = sources.own_device && input.kind == 2 && input.gamepad;
    // Length of the left stick's deflection, so a diagonal counts in full: 6000 on both axes gives
    // about 8485. It is worked out in floating point because the squared axis values would be
    // large for an int.
    auto stick_len = [](sdl3::Gamepad *g) {
        const double x = sdl3::GetGamepadAxis(g, 0), y = sdl3::GetGamepadAxis(g, 1);
        return std::sqrt(x * x + y * y);
    };
    if (own_pad && stick_len(input.gamepad) > threshold_of(input.deadzone)) q.stick_active = 1;
    // The other gamepads are asked only when the port's own stick is idle and the caller allows
    // them, and the walk ends at the first active one.
    if (!q.stick_active && sources.any_gamepad)
        for_each_connected_gamepad([&](sdl3::Gamepad *g) {
            if (stick_len(g) > controller_deadzone) q.stick_active = 1;
            return q.stick_active != 0;
        });
    // The four direction bits are 0xF0 and active low, so any value below that means a direction
    // is held. No claimed buttons are passed, so a direction used as a shortcut still counts as
    // activity.
    if (own_pad &&
        (controller_pad_buttons(controller_map_for(input), input.gamepad, true, input.deadzone, 0) & 0xF0) != 0xF0)
        q.dpad_active = 1;
    if (!q.dpad_active && sources.any_gamepad)
        for_each_connected_gamepad([&](sdl3::Gamepad *g) {
            if ((controller_pad_buttons(map_for_guid(sdl3::GetGamepadGUIDText(g)), g, true, controller_deadzone, 0) &
                 0xF0) != 0xF0)
                q.dpad_active = 1;
            return q.dpad_active != 0;
        });
    if (!q.dpad_active && sources.keyboard && psx_keybinds_dpad_active(keyboard(), player)) q.dpad_active = 1;
    const int r = g_mod_controller_policy[port].callback(&q);
    // Only 1 and 2 are modes. Any other answer is logged and the mode passed in stays in force.
    if (r == 1 || r == 2) return r;
    std::fprintf(stderr, "vandoriel: mod controller policy returned invalid mode %u (player %u)\n", unsigned(r),
                 unsigned(player));
    return mode;
}

// ---------------------------------------------------------------- one port's sample

int capture_pad_slot_view(int port, PsxNetPad *pad, int neutral, int want_sticks)
{
    if (!pad || port < 0 || port > 1) return 0;
    *pad = neutral_pad();
    const PlayerInput &in = g_players[port];
    const bool any = dev_any_input_enabled() && port == 0;
    // The developer switch keeps port 0 alive even with no device assigned.
    if (in.kind == 0 && !any) return 0;
    const PadSources sources{in.kind != 0, true, any};
    const int player = port + 1;
    const int m0 = behind_multitap_digital(port) ? 2 : in.mode;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // A policy needs to see the sticks before the mode is known, so they are read even if the
    // result may turn out digital.
    if (m0 == 1 || in.wheel || want_sticks || g_mod_controller_policy[port].callback) pad_sticks_for(in, player, sticks);
    // Read as analog whatever the mode, so the policy does not see stick movement as direction
    // presses. The real word is built again once the mode is settled.
    const uint16_t word0 = own_device_word(port, in, true);
    const int m = controller_policy_resolve_mode(port, player, m0, sources, in, word0, sticks);
    const uint8_t type = in.wheel ? 2 : (m == 1 ? 1 : 0);
    // The type is worked out before this point, so holding input back releases the buttons without
    // making the game see a different kind of pad.
    if (neutral) {
        const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
        write_pad(pad, 0xFFFF, centred, type);
        return 1;
    }
    const bool analog_view = in.wheel || want_sticks || m == 1;
    // The player's keyboard binds always count, whatever the port's device.
    uint16_t word = uint16_t(own_device_word(port, in, analog_view) & psx_keybinds_pad_word(keyboard(), player));
    // Words are active low, so AND adds up presses: 0xFFEF & 0xBFFF gives 0xBFEF, with both
    // buttons down.
    if (any)
        for_each_connected_gamepad([&](sdl3::Gamepad *g) {
            word &= controller_pad_buttons(map_for_guid(sdl3::GetGamepadGUIDText(g)), g, analog_view,
                                           controller_deadzone, 0);
            return false;
        });
    // Runs after the port's own sticks were read, so keyboard and developer input are laid over
    // them.
    if (want_sticks || m == 1) {
        psx_keybinds_sticks(keyboard(), player, sticks);
        if (any) dev_any_controller_sticks(sticks);
    }
    // Sticks read only for the policy must not leak into a digital sample.
    if (m != 1 && !want_sticks && !in.wheel) centre(sticks);
    write_pad(pad, word, sticks, type);
    return 1;
}

// Unlike capture_pad_slot_view it samples only the assigned device, without the extra keyboard
// binds or the developer gamepads. sio_port names the port whose multitap state applies, and a
// negative value means the same port.
int capture_pad_slot_exclusive(int port, PsxNetPad *pad, int sio_port)
{
    if (pad) *pad = neutral_pad();
    if (!pad || port < 0 || port > 1 || g_players[port].kind == 0) return 0;
    const PlayerInput &in = g_players[port];
    const PadSources sources{true, true, false};
    const int player = port + 1;
    const int m0 = behind_multitap_digital(sio_port < 0 ? port : sio_port) ? 2 : in.mode;
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (m0 == 1 || in.wheel || g_mod_controller_policy[port].callback) pad_sticks_for(in, player, sticks);
    const uint16_t word0 = own_device_word(port, in, true);
    const int m = controller_policy_resolve_mode(port, player, m0, sources, in, word0, sticks);
    const uint8_t type = in.wheel ? 2 : (m == 1 ? 1 : 0);
    // Built a second time because the word above always used the analog view. In digital mode
    // stick directions have to appear as button presses.
    const uint16_t word = own_device_word(port, in, m == 1 || in.wheel);
    if (m != 1 && !in.wheel) centre(sticks);
    write_pad(pad, word, sticks, type);
    return 1;
}

// ---------------------------------------------------------------- the frame's sampling

PadInputGuards frontend_pad_input_guards()
{
    // In this order: always 0, headless, netplay active, netplay re-simulating, self-check input
    // locked, self-check re-simulating, a render pass, the save-state menu, rewind, the input guard.
    const int32_t flags[10] = {0,
                               g_headless ? 1 : 0,
                               psx_netplay_active(),
                               psx_netplay_is_resimulating(),
                               psx_selfcheck_input_locked(),
                               psx_selfcheck_resim_active(),
                               g_psx_render_pass_active,
                               savestate_menu_open ? 1 : 0,
                               psx_rewind_is_open(),
                               savestate_input_guard_active() ? 1 : 0};
    // The flags are copied by position, so their order must agree with the code that reads
    // PadInputGuards.
    PadInputGuards g{};
    for (int i = 0; i < 10; ++i) g.flags[i] = flags[i];
    return g;
}

bool local_mouse_live(int)
{
    const PadInputGuards g = frontend_pad_input_guards();
    return pad_ext_live(&g) != 0;
}

// Takes one sample per port for the frame, passes it through the mod extensions and writes it to
// the SIO. A self-check override replaces all of this for port 0 and leaves port 1 as it was.
void sample_pad_into_sio(int)
{
    uint16_t mashed = 0xFFFF;
    if (psx_selfcheck_mash_override(&mashed)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(mashed);
        return;
    }
    // Brought into 1 to 2, as there are two player entries: a count of 0 still samples the first
    // port.
    const int ports = std::min(std::max(int(g_offline_pad_count), 1), 2);
    const uint32_t frame = psx_start_consumer_enabled() ? psx_start_consumer_offline_frame() : 0;
    // Filled by position, so the functions must stay in the order PadExtOps declares. The
    // callbacks ignore their first argument and work on the shared port state.
    const PadExtOps ops = {nullptr,
                           pad_ext_guard_active,
                           pad_ext_capture_local,
                           pad_ext_source_sample,
                           pad_ext_source_release,
                           pad_ext_source_resolve,
                           pad_ext_mouse_reset,
                           pad_ext_mouse_fold,
                           pad_ext_host_extras,
                           pad_ext_pad_transform,
                           pad_ext_host_pad};
    for (int port = 0; port < ports; ++port) {
        PsxNetPad pad = neutral_pad();
        // A port that yields no sample is skipped, so its SIO state stays as it was and nothing is
        // noted for it.
        if (!pad_ext_resolve(&ops, port, &pad)) continue;
        psx_pad_apply_to_sio(port, &pad);
        psx_selfcheck_note_pad(port, pad.buttons, pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3], pad.type);
        if (psx_start_consumer_enabled()) psx_start_consumer_note(port, frame, pad.buttons);
        // Logs the Start bit at three stages, the host device, the resolved pad and the SIO, which
        // shows where a press gets lost. It has to come after the sample is applied for the last
        // stage to be current.
        if (port == 0 && psx_start_bisect_enabled()) {
            const PlayerInput &in = g_players[0];
            int host_start = 0;
            if (in.kind == 1) host_start = (psx_keybinds_pad_word(keyboard(), 1) & 0x8) == 0;
            else if (in.kind == 2) host_start = sdl3::GetGamepadButton(in.gamepad, 6);
            const int pad_start = (pad.buttons & 0x8) == 0;
            const int sio_start = (sio_get_pad_buttons_slot(0) & 0x8) == 0;
            psx_start_bisect_log("offline", frame, host_start, pad_start, pad_start, sio_start, 1, 0, 0);
        }
    }
}

// Makes port 0 look as if a player had pressed this word. The type still follows the player's
// mode, wheel and policy, so the game sees the pad it expects.
void apply_input_override_to_sio(uint16_t word)
{
    sio_set_pad_state_slot(0, word);
    const PlayerInput &in = g_players[0];
    // With no device but the developer switch on, the port is treated as analog.
    int mode = (in.kind == 0 && dev_any_input_enabled()) ? 1 : in.mode;
    if (const ControllerPolicyCallback cb = g_mod_controller_policy[0].callback) {
        ControllerPolicyQuery q{};
        q.struct_size = sizeof q;
        q.player = 1;
        q.port = 0;
        q.mode = q.base_mode = mode == 2 ? 2 : 1;
        // The word is the only input here, so activity comes from its direction bits alone and the
        // policy is told that both sticks are centred.
        q.dpad_active = (word & 0xF0) != 0xF0;
        q.buttons = word;
        for (uint32_t &s : q.sticks) s = 0x80;
        const int r = cb(&q);
        if (r == 1 || r == 2) mode = r;
        else std::fprintf(stderr, "vandoriel: mod controller policy returned invalid mode %u (player %u)\n", unsigned(r), 1u);
    }
    uint8_t x = 0x80, y = 0x80;
    if (mode == 1) { // the left stick follows the direction buttons
        // Right is tested before left, and down before up below, so the first of each pair wins.
        // The word 0xFFDF has only right pressed and gives x = 0xFF and y = 0x80.
        x = !(word & 0x20) ? 0xFF : (!(word & 0x80) ? 0x00 : 0x80);
        y = !(word & 0x40) ? 0xFF : (!(word & 0x10) ? 0x00 : 0x80);
    }
    sio_set_pad_sticks(0, x, y, 0x80, 0x80);
    const uint8_t type = in.wheel ? 2 : (mode == 1 ? 1 : 0);
    sio_request_pad_type(0, type);
    psx_selfcheck_note_pad(0, word, x, y, 0x80, 0x80, type);
}

// The variable is read once, and its words are then written again on each call so that they
// outlast the normal sampling. It must therefore run after the frame's sample has been applied.
void env_pad_hold_apply()
{
    static int count = -1;
    static unsigned words[2] = {0xFFFF, 0xFFFF};
    if (count < 0) {
        count = 0;
        if (const char *v = std::getenv("PSX_HOLD_PADS")) {
            // Takes up to two hexadecimal words: "BFFF" sets one port, "BFFF,FFF7" both. sscanf
            // returns a negative value for an empty text, which the next line turns into 0.
            const int n = std::sscanf(v, "%x,%x", &words[0], &words[1]);
            count = n > 0 ? n : 0;
            if (count >= 1) std::printf("vandoriel: PSX_HOLD_PADS %d port(s)\n", count);
        }
    }
    if (count >= 1) sio_set_pad_state_slot(0, uint16_t(words[0]));
    if (count >= 2) {
        // Port 1 may have no device assigned, and a held word would then go unseen unless the port
        // is connected.
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, uint16_t(words[1]));
    }
}

// Each override is independent, and a negative value means it is not set. Written straight to the
// SIO, they win over what was sampled before this call.
void debug_pad_overrides_apply()
{
    const int32_t port1 = debug_server_get_input_override();
    if (port1 >= 0) sio_set_pad_state_slot(0, uint16_t(port1));
    const int32_t port2 = debug_server_get_input_override_port2();
    if (port2 >= 0) sio_set_pad_state_slot(1, uint16_t(port2));
    uint32_t sticks = 0;
    if (debug_server_get_axis_override(&sticks))
        sio_set_pad_sticks(0, uint8_t(sticks), uint8_t(sticks >> 8), uint8_t(sticks >> 16), uint8_t(sticks >> 24));
    // The pad type the override asks for (0 digital, 1 analog, 2 JogCon), taken by the pad at the
    // start of its next exchange as any host request is.
    const int32_t type = debug_server_get_pad_type_override();
    if (type >= 0) sio_request_pad_type(0, type);
}

// Returns 1 when a local device supplied the values. Otherwise it returns 0 with the sticks
// centred, also for a gamepad port whose gamepad is missing.
int psx_mod_read_local_pad_sticks(int port, uint8_t out[4])
{
    if (!out) return 0;
    centre(out);
    // Local sticks differ between the machines of a netplay session, so handing them to a mod
    // would let the simulations drift apart.
    if (psx_netplay_active() || psx_netplay_is_resimulating() || port < 0 || port >= 2) return 0;
    const PlayerInput &in = g_players[port];
    const bool any = dev_any_input_enabled() && port == 0;
    if (in.kind == 1 || (in.kind == 2 && in.gamepad)) {
        pad_sticks_for(in, port + 1, out);
        return 1;
    }
    if (!any) return 0;
    psx_keybinds_sticks(keyboard(), port + 1, out);
    dev_any_controller_sticks(out);
    return 1;
}

// ---------------------------------------------------------------- pad-extension callbacks

int pad_ext_guard_active(void *) { return savestate_input_guard_active() ? 1 : 0; }

// An active guard asks for a neutral sample, which keeps the pad type while releasing all input.
int pad_ext_capture_local(void *, int port, PsxNetPad *pad, int guard)
{
    return capture_pad_slot_view(port, pad, guard != 0, 0);
}

int pad_ext_source_sample(void *, int port, PSXModControllerState *state, int *released)
{
    return mod_controller_source_sample(uint32_t(port), state, released);
}

// Gives the port back to its own device by undoing the connection and capability set in
// pad_ext_source_resolve. The pad passed on is released and centred, so nothing held by the source
// stays pressed.
void pad_ext_source_release(void *, int port, PsxNetPad *pad)
{
    if (port < 0 || port > 1 || !pad) return;
    const PlayerInput &in = g_players[port];
    const ModControllerPolicy &pol = g_mod_controller_policy[port];
    const int m = behind_multitap_digital(port) ? 2 : in.mode;
    const int policy_mode = pol.callback ? pol.initial_mode : m;
    sio_set_pad_connected(port, (dev_any_input_enabled() && port == 0) || in.kind != 0);
    sio_set_pad_config_capable(port, pol.callback ? pol.config_capable : (m != 2 || in.wheel));
    const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
    write_pad(pad, 0xFFFF, centred, policy_mode == 1 ? 1 : 0);
}

// Turns a mod source's state into the port's sample. The buttons are read from pad and not from
// state, so the caller must have filled them in beforehand.
void pad_ext_source_resolve(void *, int port, const PSXModControllerState *state, int guard, PsxNetPad *pad)
{
    if (port < 0 || port > 1 || !state || !pad) return;
    const PlayerInput &in = g_players[port];
    const ModControllerPolicy &pol = g_mod_controller_policy[port];
    pad->sticks[0] = uint8_t(state->lx);
    pad->sticks[1] = uint8_t(state->ly);
    pad->sticks[2] = uint8_t(state->rx);
    pad->sticks[3] = uint8_t(state->ry);
    pad->valid = 1;
    const bool behind = behind_multitap_digital(port);
    int m0 = behind ? 2 : in.mode;
    // A mod's mode override gives way to a multitap without analog support; a negative override
    // means none.
    if (!behind && g_mod_controller_mode_override[port] >= 0) m0 = g_mod_controller_mode_override[port];
    // A source without sticks asks for digital whatever the port's mode is.
    const int requested = state->analog ? m0 : 2;
    const PadSources sources{in.kind != 0, true, dev_any_input_enabled() && port == 0};
    const int m = controller_policy_resolve_mode(port, port + 1, requested, sources, in, pad->buttons, pad->sticks);
    // Analog needs all three: a source with sticks, a path that can carry them and a final mode of
    // 1. The policy may still have turned the request around, so the final mode is what counts.
    if (state->analog && !behind && m == 1) {
        pad->type = 1;
    } else {
        pad->type = 0;
        centre(pad->sticks);
    }
    // Applied after the type is chosen, so the guard hides the input but not the kind of pad.
    if (guard) {
        pad->buttons = 0xFFFF;
        centre(pad->sticks);
    }
    // The source stands in for a device, so the port counts as connected even when the player has
    // none assigned.
    sio_set_pad_connected(port, 1);
    sio_set_pad_config_capable(port, pol.callback ? pol.config_capable : requested != 2);
}

void pad_ext_mouse_reset(void *) { psx_local_mouse_reset(); }

void pad_ext_mouse_fold(void *, int valid, int type, uint16_t buttons, uint8_t *right_x, uint8_t *right_y)
{
    psx_local_mouse_pad(valid != 0, type != 0, buttons, right_x, right_y);
}

// Leaves all three values at 0 for a port without an open gamepad. Bit 0 of the flags says that
// one is open, and bits 1 and 2 that it has axes 4 and 5, so a missing trigger can be told from a
// released one.
void pad_ext_host_extras(void *, int port, uint32_t *flags, uint32_t *left_trigger, uint32_t *right_trigger)
{
    uint32_t f = 0, lt = 0, rt = 0;
    if (port >= 0 && port <= 1 && g_players[port].kind == 2 && g_players[port].gamepad) {
        sdl3::Gamepad *g = g_players[port].gamepad;
        auto trigger = [&](int axis) -> uint32_t {
            const int v = sdl3::GetGamepadAxis(g, axis);
            if (v <= 0) return 0;
            if (v >= 32767) return 255;
            // Scales 0 to 32767 down to 0 to 255, and the added half of the divisor rounds to the
            // nearest step: 16384 gives 128, 64 gives 0 and 65 gives 1.
            return uint32_t((v * 255 + 16383) / 32767);
        };
        f = 1u | (sdl3::GamepadHasAxis(g, 4) ? 2u : 0u) | (sdl3::GamepadHasAxis(g, 5) ? 4u : 0u);
        lt = trigger(4);
        rt = trigger(5);
    }
    if (flags) *flags = f;
    if (left_trigger) *left_trigger = lt;
    if (right_trigger) *right_trigger = rt;
}

int pad_ext_pad_transform(void *, int port, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                          PSXModPadOutput *out)
{
    return mod_pad_transform_run(uint32_t(port), frame, base, out);
}

// Asks for sticks even in digital mode, so the caller sees the real stick positions whatever the
// game is shown. On failure the outputs stay untouched.
int pad_ext_host_pad(void *, int port, uint16_t *buttons, uint8_t sticks[4])
{
    if (port < 0 || port > 1) return 0;
    PsxNetPad scratch{};
    if (!capture_pad_slot_view(port, &scratch, 0, 1)) return 0;
    if (buttons) *buttons = scratch.buttons;
    if (sticks) std::memcpy(sticks, scratch.sticks, 4);
    return 1;
}
