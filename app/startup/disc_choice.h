// Disc choice: from a path the player gave to the image the session mounts, and the check that an
// image opens and carries the title's serial.
//
// Two disc paths name the same disc when their file stems, upper-cased (ASCII letters only), are
// equal: folders and extensions play no part, so a roster entry Title (Disc 2).bin matches a
// player's TITLE (DISC 2).cue anywhere. A disc that cannot be opened is refused with why, titled
// for what the image is: "Disc Image Not Found" when it is not there, "Disc Image Too Large" for
// one refused unread as more than a CD holds, "Disc Image Unreadable" for one there that the disc
// reader cannot read (a damaged CHD, say, or one whose sectors identification reads cannot be
// given); one that opens without an ISO9660 volume, without the expected serial or shorter than the
// volume it holds declares is accepted after a warning ("Disc Image Warning"). An id made from the
// boot executable of a disc without a serial (title_id_for_boot, cdrom/boot_file.h) is checked
// against the disc's boot executable instead: the warning comes when that executable is not the one
// the id names. Reports follow the launch-warning convention (app/startup/host_prompt.h). Main
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// Disc-image stem (upper case) to the serial expected on that disc, from the title profile; empty
// for a profile without per-disc serials.
extern std::unordered_map<std::string, std::string> g_disc_serials;

// The upper-cased file stem by which discs are matched.
std::string disc_match_key(const std::filesystem::path &p);

// The file to mount for p (for a raw track file named by a cue sheet, that sheet).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &p);

// Disc n (from 1) of a roster of two or more, or chosen when it names that same disc (or when the
// roster has fewer than two discs or n is out of range).
std::filesystem::path resolve_selected_disc(const std::vector<std::filesystem::path> &roster, int n,
                                            const std::filesystem::path &chosen);

// The 0-based roster position of the first disc matching p by name, or -1 (also for an empty p).
int roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &p);

// The serial expected on p: default_serial without per-disc serials; else the disc's own serial,
// or "" (not checked) for a disc the profile does not list.
std::string expected_serial_for_disc(const std::filesystem::path &p, const std::string &default_serial);

// True when the image can be booted (possibly after a warning); false when it cannot be opened.
bool validate_disc_for_launch(const std::filesystem::path &p, const std::string &default_serial);

// The path the session mounts: a committed mod plan's derived disc when it has one, else p.
std::string session_disc_path(const std::filesystem::path &p);

// Registers the title's executable code (the bytes after the PS-X EXE header) as the reference
// text image: the boot executable on the disc (read by the BIOS's rules, cdrom/boot_file.h), even
// when a copy sits beside the executable; exe_path only for a disc without a readable one.
void arm_text_image_guard(const std::filesystem::path &exe_path, uint32_t load_address,
                          const std::filesystem::path &disc_path);

// Keeps the compiled-in title image only for the executable it was translated from: it stays when
// the registered reference text image holds the image's source bytes at their addresses. Otherwise
// (another executable, or no reference at all) the image is set aside for the run, with a line on
// standard output, and the game text window is emptied (text start and overlay floor 0x10000), as
// with no title image compiled in: guest code from 0x10000 up runs in the interpreter. Answers
// whether a title image stays. Called once at machine bring-up, after the text image guard.
bool settle_title_image();
