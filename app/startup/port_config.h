// The port settings file corvane-port.ini: the player's presentation and enhancement choices as
// key=value lines beside the executable, and their export into process environment variables.
//
// Start-up loads the file once into the one instance corvane_port and exports it at once, so that
// every later reader of PSX_ and PS1_CORVANE_ variables (video set-up, window, host frame, PGXP,
// OpenGL renderer) sees the file's choices as if they had been set in the environment: a key of
// the file replaces an inherited value of its variable. The in-game menus edit the same instance,
// save it and export again.
//
// The file is read leniently (no trimming, no sections, malformed lines skipped without a word)
// and written sorted by key behind the header line "# Tarrowby native port settings", through a
// .tmp file, keeping the previous version as a .bak file. Main thread only; nothing is locked.
#pragma once

#include <filesystem>
#include <map>
#include <string>

struct CorvanePortConfig {
    std::filesystem::path path;
    // Ordered byte-wise by key, which is the order save writes.
    std::map<std::string, std::string> values;

    // Sets path, clears values and reads the file; a missing file leaves the map empty.
    void load(const std::filesystem::path &p);
    // The stored value, or def when the key is absent.
    std::string get(const std::string &key, const std::string &def) const;
    // The value as a base-10 integer in -1..32767 (strtol rules, whole value consumed), else def.
    int number(const std::string &key, int def) const;
    void set(const std::string &key, const std::string &value) { values[key] = value; }
    // Writes path via path.tmp, keeping the old file as path.bak; true on success. On failure the
    // old file stays in place (or is renamed back into place).
    bool save() const;
};

// The one instance; empty until start-up loads it.
extern CorvanePortConfig corvane_port;

// Copies the exported keys of corvane_port into their environment variables, sets the post-effect
// preset of the `style` key, and defaults PS1_CORVANE_FILL_SCREEN to "1" when it is not set.
// PS1_CORVANE_TEST_ORIGINAL starting with '1' limits the export to the window keys.
void corvane_port_environment();
