// Cue sheet parser (see cue.h).
//
// Keywords are matched on an upper-cased copy of each line while file names are taken from the
// line as written. A line that holds the word FILE anywhere is read as a FILE line, which is how
// the sheets found in the wild are handled by the tools that write them; TITLE/REM lines rarely
// contain it.

#include "cdrom/cue.h"

#include "core/host_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// A cue sheet is a few lines per track; a file far larger is no cue sheet.
constexpr uint64_t kMaxCueBytes = 1u << 20;

std::string upper_ascii(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool equals_ci(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Next whitespace-delimited word of s at or after pos; empty when none. pos moves past it.
std::string next_word(const std::string &s, size_t &pos)
{
    while (pos < s.size() && is_space(s[pos])) ++pos;
    const size_t start = pos;
    while (pos < s.size() && !is_space(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

uint32_t mode_sector_size(const std::string &mode_upper, bool audio)
{
    if (audio) return 2352;
    const size_t slash = mode_upper.find('/');
    if (slash == std::string::npos) return 0;
    const std::string num = mode_upper.substr(slash + 1);
    if (num == "2048") return 2048;
    if (num == "2336") return 2336;
    if (num == "2352") return 2352;
    return 0;
}

// The scanf-like readers below replace sscanf's %d, whose behaviour on a number that does not fit
// an int is undefined: a number out of range makes the line unreadable instead.

// Skips white space at pos (as a blank in a scanf format does).
void skip_space(const std::string &s, size_t &pos)
{
    while (pos < s.size() && is_space(s[pos])) ++pos;
}

// Blanks, then the literal word.
bool read_keyword(const std::string &s, size_t &pos, const char *word)
{
    skip_space(s, pos);
    const size_t n = std::char_traits<char>::length(word);
    if (s.compare(pos, n, word) != 0) return false;
    pos += n;
    return true;
}

// A decimal int as %d reads one: blanks, an optional sign, at least one digit.
bool read_int(const std::string &s, size_t &pos, int &out)
{
    skip_space(s, pos);
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
    int64_t v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        v = v * 10 + (s[pos++] - '0');
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int(v);
    return true;
}

// mm:ss:ff as (mm * 60 + ss) * 75 + ff sectors; false when the text is no such time or the count
// is negative or does not fit 32 bits.
bool read_msf(const std::string &s, size_t &pos, uint32_t &sectors)
{
    int m = 0, sec = 0, f = 0;
    if (!read_int(s, pos, m) || pos >= s.size() || s[pos++] != ':' || !read_int(s, pos, sec) || pos >= s.size() ||
        s[pos++] != ':' || !read_int(s, pos, f))
        return false;
    const int64_t v = (int64_t(m) * 60 + sec) * 75 + f;
    if (v < 0 || v > int64_t(UINT32_MAX)) return false;
    sectors = uint32_t(v);
    return true;
}

bool entry_exists_not_dir(const fs::path &p)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec) return false;
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found &&
           st.type() != fs::file_type::directory;
}

} // namespace

bool CueSheet::usable() const
{
    if (!ok || files.empty()) return false;
    return std::all_of(files.begin(), files.end(), [](const CueFileRef &f) { return f.binary && f.exists; });
}

bool CueSheet::has_non_binary_file() const
{
    return std::any_of(files.begin(), files.end(), [](const CueFileRef &f) { return !f.binary; });
}

uint64_t CueSheet::data_file_index() const
{
    for (const CueTrackRef &t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

bool path_has_extension_ci(const fs::path &path, const char *ext)
{
    const std::string have = path.extension().string();
    const std::string want = ext ? ext : "";
    return equals_ci(have, want);
}

fs::path resolve_cue_relative_file(const fs::path &base, const std::string &name)
{
    std::string fixed = name;
    std::replace(fixed.begin(), fixed.end(), '\\', '/');
    const fs::path rel(fixed);
    const fs::path candidate = host_path_is_absolute(rel) ? rel : base / rel;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec)) && !ec) return candidate;
    const fs::path parent = candidate.parent_path();
    if (fs::is_directory(parent, ec)) {
        const std::string want = candidate.filename().string();
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec))
            if (equals_ci(it->path().filename().string(), want)) return it->path();
    }
    return candidate;
}

CueSheet parse_cue_sheet(const fs::path &path)
{
    CueSheet sheet;
    // Read whole through the bounded reader: a FIFO would block, a folder read as empty.
    std::string text;
    if (!host_read_file(path, kMaxCueBytes, text, sheet.read_failure)) return sheet;
    std::istringstream in(text);
    sheet.ok = true;
    const fs::path dir = path.parent_path();

    struct Pending {
        int number = 0;
        bool audio = false;
        uint32_t sector_size = 0;
    } pending;
    bool has_index0 = false;
    uint32_t index0 = 0;
    uint32_t pregap = 0;
    bool have_committed = false; // a track was committed since the last TRACK or FILE line

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper_ascii(line);

        const size_t file_at = up.find("FILE");
        if (file_at != std::string::npos) {
            const size_t after = file_at + 4;
            std::string name, type;
            bool add = false;
            const size_t q1 = line.find('"', after);
            if (q1 != std::string::npos) {
                const size_t q2 = line.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    name = line.substr(q1 + 1, q2 - q1 - 1);
                    size_t pos = q2 + 1;
                    type = next_word(line, pos);
                    add = true;
                }
            } else {
                size_t pos = after;
                name = next_word(line, pos);
                if (!name.empty()) {
                    type = next_word(line, pos);
                    add = true;
                }
            }
            if (add) {
                CueFileRef f;
                f.name = name;
                f.path = resolve_cue_relative_file(dir, name);
                f.binary = equals_ci(type, "BINARY");
                f.exists = entry_exists_not_dir(f.path);
                sheet.files.push_back(std::move(f));
            }
            pending = Pending{};
            has_index0 = false;
            index0 = 0;
            pregap = 0;
            have_committed = false;
            continue;
        }

        int n = 0;
        uint32_t msf = 0;
        size_t pos = 0;
        std::string mode_s;
        if (read_keyword(up, pos, "TRACK") && read_int(up, pos, n) && !(mode_s = next_word(up, pos)).empty()) {
            if (mode_s.size() > 31) mode_s.resize(31);
            pending.number = n;
            pending.audio = mode_s.find("AUDIO") != std::string::npos;
            pending.sector_size = mode_sector_size(mode_s, pending.audio);
            has_index0 = false;
            index0 = 0;
            pregap = 0;
            have_committed = false;
        } else if ((pos = 0, read_keyword(up, pos, "PREGAP") && read_msf(up, pos, msf))) {
            if (pending.number > 0) pregap = msf;
        } else if ((pos = 0, read_keyword(up, pos, "POSTGAP") && read_msf(up, pos, msf))) {
            if (have_committed && !sheet.tracks.empty()) sheet.tracks.back().postgap = msf;
        } else if ((pos = 0, read_keyword(up, pos, "INDEX") && read_int(up, pos, n) && read_msf(up, pos, msf))) {
            if (pending.number <= 0 || sheet.files.empty()) continue;
            if (n == 0) {
                index0 = msf;
                has_index0 = true;
            } else if (n == 1) {
                CueTrackRef t;
                t.number = pending.number;
                t.audio = pending.audio;
                t.file_index = sheet.files.size() - 1;
                t.index1 = msf;
                t.index0 = has_index0 ? index0 : 0;
                t.has_index0 = has_index0;
                t.pregap = pregap;
                t.postgap = 0;
                t.sector_size = pending.sector_size;
                sheet.tracks.push_back(t);
                have_committed = true;
                pending = Pending{};
            }
        }
    }
    return sheet;
}

} // namespace VandorielV4
