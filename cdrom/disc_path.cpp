// Disc path resolution (see disc_path.h).

#include "cdrom/disc_path.h"

#include "core/host_file.h"
#include "cdrom/cue.h"

#include <array>

namespace fs = std::filesystem;

namespace VandorielV4 {

namespace {

// Resolves a chosen path by its extension. resolve_disc_path first points the mount and data paths
// at the absolute request, then passes a sheet to resolve_cue or a data file to resolve_data_file,
// which overwrite those defaults when parsing finds a better target. File system errors land in
// error_code objects, so a failed query counts as no match and the defaults stand. The order of
// this list is also the order in which resolve_cue tries names beside an unusable sheet.
constexpr std::array<const char *, 4> kDataExtensions = {".bin", ".img", ".iso", ".car"};

fs::path absolute_or_self(const fs::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Two existing files are compared by identity, so a link or another spelling of the path still
// matches. If either is missing or the comparison fails, the normalised text decides: "a/./b.bin"
// equals "a/b.bin".
bool same_file_path(const fs::path &a, const fs::path &b)
{
    std::error_code ec1, ec2, ec3;
    if (fs::exists(a, ec1) && fs::exists(b, ec2)) {
        const bool eq = fs::equivalent(a, b, ec3);
        if (!ec3) return eq;
    }
    return a.lexically_normal() == b.lexically_normal();
}

bool is_regular_entry(const fs::path &p)
{
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool has_data_extension(const fs::path &p)
{
    for (const char *e : kDataExtensions)
        if (path_has_extension_ci(p, e)) return true;
    return false;
}

std::string quoted_name(const fs::path &p) { return "\"" + p.filename().string() + "\""; }

// An unusable sheet owns nothing, even if it names the file, so a data file is never redirected to
// a sheet that cannot be mounted.
bool owning_cue(const fs::path &data, const fs::path &cue)
{
    const CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.usable()) return false;
    for (const auto &f : sheet.files)
        if (same_file_path(f.path, data)) return true;
    return false;
}

fs::path data_file_of(const CueSheet &sheet, const fs::path &fallback)
{
    // The index can lie past the end of the list, for instance when the list is empty, so it must
    // be checked before use.
    const uint64_t i = sheet.data_file_index();
    return i < sheet.files.size() ? sheet.files[i].path : fallback;
}

void resolve_cue(DiscPathResolution &r)
{
    const CueSheet sheet = parse_cue_sheet(r.requested);
    if (sheet.usable()) {
        // mount_path already holds the sheet from resolve_disc_path, so only the data path changes
        // here.
        r.mounts_cue = true;
        r.data_path = data_file_of(sheet, r.requested);
        return;
    }
    fs::path fallback;
    const uint64_t di = sheet.data_file_index();
    // Candidates run from strongest to weakest: the sheet's data file, its first existing BINARY
    // file, a sibling with the sheet's name, then a directory scan. Each later stage runs only
    // while fallback is empty.
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) fallback = sheet.files[di].path;
    for (size_t i = 0; fallback.empty() && i < sheet.files.size(); ++i)
        if (sheet.files[i].binary && sheet.files[i].exists) fallback = sheet.files[i].path;
    for (const char *e : kDataExtensions) {
        if (!fallback.empty()) break;
        fs::path cand = r.requested;
        cand.replace_extension(e);
        if (is_regular_entry(cand)) fallback = cand;
    }
    std::error_code ec;
    const fs::path parent = r.requested.parent_path();
    if (fallback.empty() && fs::is_directory(parent, ec)) {
        const fs::path stem = r.requested.stem();
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path &p = it->path();
            // The scan finds extensions in another letter case, such as Game.BIN beside Game.cue,
            // which the built names miss on a case-sensitive file system. The stem must still
            // match exactly.
            if (p.stem() == stem && has_data_extension(p)) {
                fallback = p;
                break;
            }
        }
    }
    const std::string name = quoted_name(r.requested);
    if (!fallback.empty()) {
        // mounts_cue stays false here, since the data file itself is mounted.
        r.mount_path = r.data_path = absolute_or_self(fallback);
        r.cue_fallback = true;
        r.notice = "The cue sheet " + name + " does not resolve to a usable BINARY payload; falling back to " +
                   quoted_name(fallback) + ". CD audio tracks described by the cue will not be available.";
        return;
    }
    if (!sheet.ok) {
        r.notice = "The cue sheet " + name + " could not be read.";
    } else if (sheet.has_non_binary_file()) {
        r.notice = "The cue sheet " + name +
                   " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                   "cannot be mounted.";
    } else if (!sheet.files.empty()) {
        std::string list;
        for (const auto &f : sheet.files) {
            if (f.exists) continue;
            if (!list.empty()) list += ", ";
            list += f.name;
        }
        r.notice = "The cue sheet " + name + " references files that are not next to it: " + list + ".";
    } else {
        r.notice = "The cue sheet " + name + " names no FILE.";
    }
}

void resolve_data_file(DiscPathResolution &r)
{
    fs::path cue;
    fs::path same_name = r.requested;
    same_name.replace_extension(".cue");
    // The sheet of the same name goes first, so it wins over other sheets in the directory that
    // list the same file.
    if (is_regular_entry(same_name) && owning_cue(r.requested, same_name)) cue = same_name;
    std::error_code ec;
    const fs::path parent = r.requested.parent_path();
    if (cue.empty() && fs::is_directory(parent, ec)) {
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path &p = it->path();
            // The same-named sheet was already tried above, so parsing it again would gain
            // nothing.
            if (!path_has_extension_ci(p, ".cue") || same_file_path(p, same_name)) continue;
            if (owning_cue(r.requested, p)) {
                cue = p;
                break;
            }
        }
    }
    if (cue.empty()) return;
    const CueSheet sheet = parse_cue_sheet(cue);
    r.mount_path = absolute_or_self(cue);
    // This can differ from the requested file: choosing the BIN of an audio track yields the
    // sheet's data track file.
    r.data_path = data_file_of(sheet, r.requested);
    r.mounts_cue = r.redirected_to_cue = true;
    // A single-track sheet is mounted without a notice, as no extra tracks are gained.
    if (sheet.tracks.size() > 1)
        r.notice = "Mounting " + quoted_name(cue) + " instead of " + quoted_name(r.requested) + " so the disc's " +
                   std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
}

} // namespace

DiscPathResolution resolve_disc_path(const fs::path &path)
{
    DiscPathResolution r;
    if (path.empty()) return r;
    r.requested = absolute_or_self(path);
    r.mount_path = r.data_path = r.requested;
    if (path_has_extension_ci(path, ".chd")) return r;
    if (path_has_extension_ci(path, ".cue")) resolve_cue(r);
    else if (has_data_extension(path)) resolve_data_file(r);
    return r;
}

} // namespace VandorielV4
