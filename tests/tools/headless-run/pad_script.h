// The pad script of headless-run's --pad-script, which the own-disc build's seeding pass runs:
// presses of port 1's buttons at given guest frames, one a line "FRAME BUTTONS [COUNT]" holding
// BUTTONS (names joined by '+': up down left right cross circle square triangle l1 r1 l2 r2 l3 r3
// start select) for COUNT frames (default 1) from guest frame FRAME on; '#' starts a comment. A
// UTF-8 byte-order mark at its start, as some editors write, is no part of its first line.
//
// headless-run reads it before the run, and the own-disc build (vandoriel-title) before anything is
// built, by the same rules, so that a script the one takes the other takes too. It may be any file
// but a folder: a pipe ("<(...)") or a device (/dev/null) as well, read once as it comes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pad_script {

// A press: the active-low button word held for frames [from, to).
struct Press {
    unsigned long long from = 0, to = 0;
    uint16_t word = 0xFFFF;
};

// A frame number or count as written: decimal digits only (no sign, blank or other text) within
// range, and at least `least`; false otherwise.
bool parse_number(const std::string &text, unsigned long long least, unsigned long long *out);

// The most of a script that is read: a script of presses is a few lines, and the bound keeps a
// wrong file (or an endless device) from being read whole.
inline constexpr uint64_t kLargestScript = 16u << 20;

// Reads the pad script at path once: its bytes as read into *text and its presses into *presses.
// False when it cannot be read or a line of it is no press, with *refusal the line that says so,
// without the program's name: "cannot read the pad script PATH: WHY", or "PATH:LINE: WHY; a press
// is ..." naming the word (a byte that does not show, such as a NUL, written as \xHH) and listing
// the button names.
bool read(const std::string &path, std::string *text, std::vector<Press> *presses, std::string *refusal);

} // namespace pad_script
