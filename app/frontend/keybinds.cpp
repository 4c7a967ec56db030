// Keyboard key binds and keybinds.ini (see keybinds.h).
//
// The file is looked for in the directory of argv[0] exactly as the process received it, so a
// bare program name puts it in the current directory. Loading does not clear the tables first:
// a control or player the file does not name keeps its value, and a player left with no primary
// at all gets the defaults again.

#include "app/frontend/keybinds.h"
#include "core/host_file.h"

#include "app/startup/cmdline.h"
#include "app/frontend/sdl_adapter.h"
#include "config/config_helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

// Maps keyboard and mouse state to pad button words and stick bytes through two tables of codes, a
// primary and an alternate for each control of each player. psx_keybinds_init sets the file path,
// then loads the file or writes a new one; the setters change only the tables, so
// psx_keybinds_save must follow for a change to last. Input queries go through held, which also
// ends suppressions, so reading input changes state. Players count from 1 in the public calls and
// from 0 as table rows, and a code of 0 means unbound.
struct Control {
    const char *name;
    const char *label;
    uint16_t pad_bit;
};

// A control's position here is its index in the bind tables and in the fixed numbers of the query
// functions: 0 to 3 are the d-pad, 0 to 15 the pad word, 16 to 23 the sticks. Reordering means
// changing all of them together. Stick directions have no bit in the pad word, hence 0.
const Control s_buttons[PSX_KEYBINDS_CONTROLS] = {
    {"up", "Up", 0x10},
    {"down", "Down", 0x40},
    {"left", "Left", 0x80},
    {"right", "Right", 0x20},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x400},
    {"r1", "R1", 0x800},
    {"l2", "L2", 0x100},
    {"r2", "R2", 0x200},
    {"l3", "L3 (stick)", 0x2},
    {"r3", "R3 (stick)", 0x4},
    {"start", "Start", 0x8},
    {"select", "Select", 0x1},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// SDL scancodes: arrows, X S Z A, Q W E R, T Y, Return, Right Shift; the arrows also drive the
// left stick; the right stick is unbound.
const int32_t s_default_binds[PSX_KEYBINDS_CONTROLS] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                                        23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

// Filled in from the start, so lookups work before psx_keybinds_init and controls that a file does
// not name keep their defaults.
int32_t s_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_CONTROLS] = {
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
    {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0},
};
int32_t s_alt_binds[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_CONTROLS] = {};
// Indexed by code, not by control, so suppressing one key silences it for every control of that
// player that uses it.
uint8_t s_suppressed[PSX_KEYBINDS_PLAYERS][PSX_KEYBINDS_CODE_LIMIT] = {};
char s_ini_path[1024] = "";

const char *const s_header[] = {
    "# Vandoriel Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

bool valid_player(int p) { return p >= 1 && p <= PSX_KEYBINDS_PLAYERS; }
bool valid_index(int i) { return i >= 0 && i < PSX_KEYBINDS_CONTROLS; }
bool valid_code(int32_t c) { return c >= 1 && c < PSX_KEYBINDS_CODE_LIMIT; }

bool code_down(const uint8_t *state, int32_t code)
{
    // Mouse codes follow the bit order of SDL's button mask: the third one tests 1 << 2, the right
    // button. They are read live from SDL and not from state, so a null state hides the keys only.
    if (code >= PSX_KEYBINDS_MOUSE_FIRST && code <= PSX_KEYBINDS_MOUSE_FIRST + 4)
        return (sdl3::GetMouseState(nullptr, nullptr) & (1u << (code - PSX_KEYBINDS_MOUSE_FIRST))) != 0;
    return code >= 1 && code <= 511 && state && state[code] != 0;
}

// Whether a control of player p (0-based row) is held; a suppressed code counts as up until it
// is seen released, which clears its suppression.
bool held(const uint8_t *state, int row, int index)
{
    const int32_t p = s_binds[row][index];
    const bool p_down = code_down(state, p);
    // A suppressed primary does not end the test: the alternate can still hold the control. When
    // the primary is down and not suppressed, the function returns before it looks at the
    // alternate, whose suppression then stays as it is.
    if (valid_code(p) && s_suppressed[row][p]) {
        if (!p_down) s_suppressed[row][p] = 0;
    } else if (p_down) {
        return true;
    }
    const int32_t a = s_alt_binds[row][index];
    const bool a_down = code_down(state, a);
    if (valid_code(a) && s_suppressed[row][a]) {
        if (!a_down) s_suppressed[row][a] = 0;
        return false;
    }
    return a_down;
}

std::string code_name(int32_t code)
{
    if (code == 0) return "None";
    if (code >= PSX_KEYBINDS_MOUSE_FIRST && code <= PSX_KEYBINDS_MOUSE_FIRST + 4)
        return "Mouse" + std::to_string(code - PSX_KEYBINDS_MOUSE_FIRST + 1);
    const char *n = sdl3::GetScancodeName(code);
    // A code without an SDL name is written as "None" and so reads back as unbound.
    return (n && *n) ? n : "None";
}

int write_ini()
{
    FILE *f = std::fopen(s_ini_path, "w");
    if (!f) return 0;
    for (const char *line : s_header) std::fprintf(f, "%s\n", line);
    std::fprintf(f, "\n");
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        char section[16];
        std::snprintf(section, sizeof section, "player%d", p + 1);
        std::fprintf(f, "[%s]\n", section);
        for (int i = 0; i < PSX_KEYBINDS_CONTROLS; ++i) {
            const std::string primary = code_name(s_binds[p][i]);
            // A line without a comma loads as "no alternate", so leaving out an unbound one
            // survives the round trip.
            if (s_alt_binds[p][i] != 0)
                std::fprintf(f, "%-9s = %s, %s\n", s_buttons[i].name, primary.c_str(),
                             code_name(s_alt_binds[p][i]).c_str());
            else
                std::fprintf(f, "%-9s = %s\n", s_buttons[i].name, primary.c_str());
        }
        std::fprintf(f, "\n");
    }
    std::fclose(f);
    std::printf("[Keybinds] Wrote %s\n", s_ini_path);
    return 1;
}

// Works out the directory from a program path or a directory: "/opt/game/run", if it is a file,
// gives "/opt/game/keybinds.ini", and so does the directory "/opt/game". A bare "run" that is a
// file, a null or an empty text gives "keybinds.ini" in the current directory. The dot is looked
// for after the last separator only, so "./run" does not count as having an extension.
void set_ini_path_from(const char *text)
{
    std::string dir;
    if (text && *text) {
        const std::string t = text;
        const size_t q = t.find_last_of("/\\");
        const size_t dot = t.find('.', q == std::string::npos ? 0 : q + 1);
        // Executables here carry no extension, so "no '.' in the last name" alone would take the
        // program itself for a directory; a text naming an existing file is a file.
        struct stat st{};
        const bool is_file = ::stat(text, &st) == 0 && !S_ISDIR(st.st_mode);
        if (t.back() == '/' || t.back() == '\\') dir = t;
        else if (dot == std::string::npos && !is_file) dir = t + "/";
        else if (q != std::string::npos) dir = t.substr(0, q + 1);
        if (dir.size() > 1023) dir.resize(1023);
    }
    std::snprintf(s_ini_path, sizeof s_ini_path, "%skeybinds.ini", dir.c_str());
}

void load_file(FILE *f)
{
    char buf[256];
    int player = 0; // 1..5, 0 = none
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = trim_copy(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            std::string name = line.substr(1);
            const size_t close = name.find(']');
            if (close != std::string::npos) name.resize(close);
            // Cleared before the name is checked, so the lines under an unknown section or a
            // number out of range are skipped and do not fall to the previous player.
            player = 0;
            if (name.compare(0, 6, "player") == 0) {
                const int p = std::atoi(name.c_str() + 6);
                if (valid_player(p)) player = p;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || player == 0) continue;
        const std::string key = VandorielV4::ascii_lower(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        std::string primary = value, alternate;
        bool has_alt = false;
        const size_t comma = value.find(',');
        if (comma != std::string::npos) {
            primary = trim_copy(value.substr(0, comma));
            alternate = trim_copy(value.substr(comma + 1));
            has_alt = true;
        }
        for (int i = 0; i < PSX_KEYBINDS_CONTROLS; ++i) {
            if (key != s_buttons[i].name) continue;
            // "cross = X, Mouse1" stores 27 and 513. A name that is not recognised gives 0, the
            // same as "None". Unlike the setters, loading lets several controls share a code, as
            // the defaults do with the arrows on d-pad and left stick.
            s_binds[player - 1][i] = name_to_scancode(primary.c_str());
            s_alt_binds[player - 1][i] = has_alt ? name_to_scancode(alternate.c_str()) : 0;
        }
    }
}

} // namespace

// SDL's own names are tried first; the lower-cased aliases then cover the mouse buttons, which
// have no scancode, and short forms such as "esc". The result 0 means both "none" and an unknown
// name.
int32_t name_to_scancode(const char *text)
{
    if (!text || !*text) return 0;
    const int sdl = sdl3::GetScancodeFromName(text);
    if (sdl != 0) return sdl;
    std::string t = text;
    if (t.size() > 31) t.resize(31);
    t = VandorielV4::ascii_lower(t);
    static const struct {
        const char *alias;
        int32_t code;
    } aliases[] = {
        {"enter", 40},        {"return", 40},       {"tab", 43},          {"space", 44},       {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},       {"rctrl", 228},       {"lalt", 226},       {"ralt", 230},
        {"backslash", 49},    {"esc", 41},          {"escape", 41},       {"backspace", 42},   {"none", 0},
        {"mouse1", 513},      {"mouse2", 514},      {"mouse3", 515},      {"mouse4", 516},     {"mouse5", 517},
        {"lmb", 513},         {"mouse left", 513},  {"mmb", 514},         {"mouse middle", 514},
        {"rmb", 515},         {"mouse right", 515}, {"mouse x1", 516},    {"mouse x2", 517},
    };
    for (const auto &a : aliases)
        if (t == a.alias) return a.code;
    return 0;
}

const char *psx_keybinds_ini_path(void) { return s_ini_path; }

extern "C" {

int psx_keybinds_init(const char *argv0)
{
    set_ini_path_from(argv0);
    // Read whole through the bounded reader (a FIFO in its place answers at once), then parsed as a
    // stream of lines from memory.
    std::string text;
    VandorielV4::HostReadFailure failure;
    if (!VandorielV4::host_read_file(s_ini_path, 1u << 20, text, failure)) {
        // Only a missing file is created, from the tables as they stand. One that exists but
        // cannot be read is left alone, so the player's binds in it are not overwritten.
        if (failure.fault == VandorielV4::HostReadFault::missing) {
            write_ini();
            return 1;
        }
        std::fprintf(stderr, "vandoriel: %s %s; the default key binds apply\n", s_ini_path, failure.why.c_str());
    } else if (FILE *f = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r")) {
        load_file(f);
        std::fclose(f);
    }
    for (int p = 0; p < PSX_KEYBINDS_PLAYERS; ++p) {
        bool any = false;
        // Only primaries count here: a player with nothing but alternates gets the default
        // primaries back and keeps the alternates.
        for (int i = 0; i < PSX_KEYBINDS_CONTROLS; ++i) any = any || s_binds[p][i] != 0;
        if (!any) std::memcpy(s_binds[p], s_default_binds, sizeof s_default_binds);
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
    return 1;
}

int psx_keybinds_save(void)
{
    // Without an earlier psx_keybinds_init there is no path yet, so the file goes to the current
    // directory.
    if (s_ini_path[0] == '\0') std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    return write_ini();
}

// Points at the live primary table, row after row: control i of player p is at (p - 1) *
// PSX_KEYBINDS_CONTROLS + i.
const int32_t *psx_keybinds_get(void) { return &s_binds[0][0]; }
int psx_keybinds_button_count(void) { return PSX_KEYBINDS_CONTROLS; }
const char *psx_keybinds_button_name(int index) { return valid_index(index) ? s_buttons[index].name : "?"; }
const char *psx_keybinds_button_label(int index) { return valid_index(index) ? s_buttons[index].label : "?"; }

int32_t psx_keybinds_get_button(int player, int index)
{
    return (valid_player(player) && valid_index(index)) ? s_binds[player - 1][index] : 0;
}

int32_t psx_keybinds_get_button_alt(int player, int index)
{
    if (!valid_index(index)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][index];
}

void psx_keybinds_set_button(int player, int index, int32_t code)
{
    if (!valid_player(player) || !valid_index(index)) return;
    const int row = player - 1;
    if (code != 0) {
        // The code is taken from the player's other controls, and from this control's alternate,
        // so that one key drives one control after a rebind. Giving 82 (Up) to cross clears it
        // from both "up" and "ls_up", which share it by default. Other players keep theirs.
        for (int i = 0; i < PSX_KEYBINDS_CONTROLS; ++i) {
            if (i != index && s_binds[row][i] == code) s_binds[row][i] = 0;
            if (s_alt_binds[row][i] == code) s_alt_binds[row][i] = 0;
        }
    }
    s_binds[row][index] = code;
}

void psx_keybinds_set_button_alt(int player, int index, int32_t code)
{
    if (!valid_index(index)) return;
    const int row = valid_player(player) ? player - 1 : 0;
    if (code != 0 && valid_player(player)) {
        // The mirror of psx_keybinds_set_button: here the control's own primary is cleared too if
        // it has the same code, which leaves the control on its alternate alone.
        for (int i = 0; i < PSX_KEYBINDS_CONTROLS; ++i) {
            if (s_binds[row][i] == code) s_binds[row][i] = 0;
            if (i != index && s_alt_binds[row][i] == code) s_alt_binds[row][i] = 0;
        }
    }
    s_alt_binds[row][index] = code;
}

void psx_keybinds_reset_player(int player)
{
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_default_binds);
    // Alternates have no defaults, so a reset clears them. Suppressions stay, and the file is not
    // written.
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}

uint16_t psx_keybinds_pad_word(const uint8_t *keyboard_state, int player)
{
    if (!valid_player(player) || !keyboard_state) return 0xFFFF;
    // Pad bits are low when pressed, so the word starts with all bits set and each held control
    // clears its own: up (0x10) and cross (0x4000) together give 0xBFEF.
    uint16_t word = 0xFFFF;
    for (int i = 0; i < 16; ++i)
        if (held(keyboard_state, player - 1, i)) word = uint16_t(word & ~s_buttons[i].pad_bit);
    return word;
}

// Writes left X, left Y, right X and right Y, 0 for left or up and 255 for right or down. An axis
// with no key held is not written, so the caller must fill out with its resting or analog values
// first.
void psx_keybinds_sticks(const uint8_t *keyboard_state, int player, uint8_t out[4])
{
    if (!valid_player(player) || !keyboard_state || !out) return;
    const int row = player - 1;
    // Later lines win: right and down over left and up.
    if (held(keyboard_state, row, 18)) out[0] = 0;
    if (held(keyboard_state, row, 19)) out[0] = 255;
    if (held(keyboard_state, row, 16)) out[1] = 0;
    if (held(keyboard_state, row, 17)) out[1] = 255;
    if (held(keyboard_state, row, 22)) out[2] = 0;
    if (held(keyboard_state, row, 23)) out[2] = 255;
    if (held(keyboard_state, row, 20)) out[3] = 0;
    if (held(keyboard_state, row, 21)) out[3] = 255;
}

int psx_keybinds_dpad_active(const uint8_t *keyboard_state, int player)
{
    if (!valid_player(player) || !keyboard_state) return 0;
    for (int i = 0; i < 4; ++i)
        if (held(keyboard_state, player - 1, i)) return 1;
    return 0;
}

// Makes a code count as up until an input query sees it released, so a key still held from
// elsewhere does not act as a new press. Queries look only at bound codes; for a code that no
// control uses, psx_keybinds_release_control is what ends the suppression.
void psx_keybinds_suppress_control(int player, int32_t code)
{
    if (valid_player(player) && valid_code(code)) s_suppressed[player - 1][code] = 1;
}

void psx_keybinds_release_control(int player, int32_t code)
{
    if (valid_player(player) && valid_code(code)) s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int32_t code)
{
    return (valid_player(player) && valid_code(code)) ? s_suppressed[player - 1][code] : 0;
}

void psx_keybinds_host_keys(const uint8_t *keyboard_state, uint8_t out[512])
{
    if (!out) return;
    if (!keyboard_state) {
        std::memset(out, 0, 512);
        return;
    }
    std::memcpy(out, keyboard_state, 512);
    // Hides the keys suppressed for player 1 only, and reads the marks without ending them; that
    // is left to held and psx_keybinds_release_control.
    for (int c = 1; c < 512; ++c)
        if (s_suppressed[0][c]) out[c] = 0;
}

} // extern "C"
