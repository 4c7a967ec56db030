// The pad script (see pad_script.h).

#include "tests/tools/headless-run/pad_script.h"

#include "core/host_file.h"
#include "core/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace pad_script {

namespace {

// The pad's buttons by the names a press takes, in the order the refusal lists them.
constexpr struct {
    const char *name;
    uint16_t mask;
} kButtons[] = {{"up", 0x10},     {"down", 0x40},    {"left", 0x80},      {"right", 0x20},
                {"cross", 0x4000}, {"circle", 0x2000}, {"square", 0x8000}, {"triangle", 0x1000},
                {"l1", 0x400},     {"r1", 0x800},     {"l2", 0x100},       {"r2", 0x200},
                {"l3", 0x2},       {"r3", 0x4},       {"start", 0x8},      {"select", 0x1}};

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The buttons of a word "BUTTON[+BUTTON...]" (no empty name, so no '+' at either end or doubled);
// false when a name is not a button.
bool parse_buttons(const std::string &word, uint16_t *mask)
{
    *mask = 0;
    for (size_t at = 0;;) {
        const size_t plus = word.find('+', at);
        const std::string one = word.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        const auto *b = std::find_if(std::begin(kButtons), std::end(kButtons),
                                     [&](const auto &k) { return one == k.name; });
        if (b == std::end(kButtons)) return false;
        *mask |= b->mask;
        if (plus == std::string::npos) return true;
        at = plus + 1;
    }
}

// A word of the script as a refusal shows it: UTF-8 text as it is, each byte that would not show
// on a terminal or would end the line's text early (a control character, a NUL, a byte that is no
// part of a UTF-8 character) as \xHH.
std::string shown(const std::string &word)
{
    std::string out;
    for (size_t i = 0; i < word.size();) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        const size_t n = c < 0x20 || c == 0x7F ? 0 : psx_utf8_sequence(word.data() + i, word.size() - i);
        if (n == 0) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
        } else {
            out.append(word, i, n);
            i += n;
        }
    }
    return out;
}

// One line of the pad script as a press; false with what in it cannot be read, naming the word.
bool parse_press(const std::vector<std::string> &words, Press *press, std::string *why)
{
    // Guest frames count from 0; a press lasts at least one frame.
    unsigned long long frame = 0, count = 1;
    uint16_t mask = 0;
    const auto bad = [&](const std::string &word, const char *what) {
        *why = "\"" + shown(word) + "\" " + what;
        return false;
    };
    if (!parse_number(words[0], 0, &frame)) return bad(words[0], "is not a frame");
    if (words.size() < 2) return bad(words[0], "presses no button");
    if (!parse_buttons(words[1], &mask)) return bad(words[1], "is not a button or buttons joined by '+'");
    if (words.size() > 2 && !parse_number(words[2], 1, &count)) return bad(words[2], "is not a count of at least 1");
    if (words.size() > 3) return bad(words[3], "is one word too many");
    // The frames a press holds are [frame, frame + count): the end must be a frame the run can count.
    if (count > ~0ull - frame) {
        *why = "frame " + words[0] + " and count " + std::to_string(count) + " end past the last frame, " +
               std::to_string(~0ull);
        return false;
    }
    *press = {frame, frame + count, uint16_t(~mask)};
    return true;
}

} // namespace

bool parse_number(const std::string &text, unsigned long long least, unsigned long long *out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < least) return false;
    *out = v;
    return true;
}

bool read(const std::string &path, std::string *text, std::vector<Press> *presses, std::string *refusal)
{
    text->clear();
    presses->clear();
    std::string why;
    if (!VandorielV4::host_read_file_or_stream(path, kLargestScript, *text, &why)) {
        *refusal = "cannot read the pad script " + path + ": " + why;
        return false;
    }
    const bool marked = text->compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0;
    std::istringstream in(marked ? text->substr(sizeof kByteOrderMark - 1) : *text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        std::vector<std::string> words;
        for (size_t at = 0;;) {
            at = line.find_first_not_of(" \t\r", at);
            if (at == std::string::npos) break;
            const size_t end = line.find_first_of(" \t\r", at);
            words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
        if (words.empty()) continue;
        Press press;
        if (!parse_press(words, &press, &why)) {
            std::string names;
            for (const auto &b : kButtons) names += std::string(names.empty() ? "" : " ") + b.name;
            *refusal = path + ":" + std::to_string(n) + ": " + why +
                       "; a press is \"FRAME BUTTON[+BUTTON...] [COUNT]\", each BUTTON one of " + names;
            presses->clear();
            return false;
        }
        presses->push_back(press);
    }
    return true;
}

} // namespace pad_script
