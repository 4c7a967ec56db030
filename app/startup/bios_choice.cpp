// BIOS lookup by name and token, and BIOS validation for a launch (see bios_choice.h).

#include "app/startup/bios_choice.h"

#include "app/startup/host_paths.h"
#include "app/startup/host_prompt.h"
#include "core/bios_module.h"
#include "core/digest.h"
#include "core/host_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// Turns a name or path into a BIOS file and decides whether that file may run. resolve_bios_path
// only searches; bios_backend_for_file reads the file and looks for a registered backend with the
// same size and CRC-32. validate_bios_for_launch builds on that lookup: it activates a match,
// tries to obtain a module for a known image, and otherwise reports the recorded failure. The
// string declared here links the parts: while it is empty, the module route and the module entries
// of the accepted list are skipped, so it must be set before either is wanted.
std::string s_bios_exe_dir;

using VandorielV4::host_path_is_absolute;

namespace {

// 16 * 1048576 = 16777216 bytes, 32 times a 524288-byte image; the cap bounds the memory a wrongly
// chosen file can take.
constexpr uint64_t kLargestBiosFile = 16 << 20;

// p made absolute against the current directory (p itself when that fails or it already is).
fs::path absolute_or_same(const fs::path &p)
{
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

} // namespace

bool bios_path_named(const fs::path &p)
{
    std::error_code ec;
    // symlink_status examines the link itself, where status would follow it and report a dangling
    // link as absent. With the error_code a failed query does not throw but counts as not named.
    return !p.empty() && fs::exists(fs::symlink_status(p, ec));
}

fs::path resolve_bios_path(const char *name, const char *argv0)
{
    if (!name || !*name) return {};
    const fs::path p(name);
    if (bios_path_named(p)) return absolute_or_same(p);
    const fs::path r = VandorielV4::resolve_bios_rom(p);
    // Getting p back unchanged is taken as no match, so only a different path ends the search
    // here.
    if (r != p) return absolute_or_same(r);
    // Appending an absolute path to a directory discards the directory, so the upward searches
    // below could only test p again.
    if (host_path_is_absolute(p)) return p;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path d = find_upward(exe_dir, p); !d.empty()) return d / p;
    std::error_code ec;
    // The climb needs an absolute start, since a relative directory runs out of parents before the
    // root. From /opt/game/bin it tries that directory, /opt/game, /opt and /, where the parent
    // equals the directory and the loop stops.
    fs::path dir = fs::absolute(exe_dir, ec);
    if (!ec) {
        for (;;) {
            const fs::path c = VandorielV4::resolve_bios_rom(dir / p);
            if (c != dir / p && bios_path_named(c)) return c;
            const fs::path parent = dir.parent_path();
            if (parent.empty() || parent == dir) break;
            dir = parent;
        }
    }
    const fs::path s = fs::path("vandoriel-v4") / p;
    if (const fs::path d = find_upward(exe_dir, s); !d.empty()) return d / s;
    return p;
}

const BiosBackend *bios_backend_for_file(const fs::path &p, uint32_t *crc_out, uint64_t *size_out,
                                         BiosFileFailure *failure)
{
    const auto refuse = [&](BiosFileFault fault, VandorielV4::HostReadFault read, std::string why) {
        if (failure) *failure = BiosFileFailure{fault, read, std::move(why)};
        return nullptr;
    };
    // A ROM image is 512 KiB; a file many times that size is no image and is not read in.
    std::vector<uint8_t> bytes;
    VandorielV4::HostReadFailure read;
    if (!VandorielV4::host_read_file(p, kLargestBiosFile, bytes, read)) {
        std::error_code ec;
        // An oversized file was not read in, so its size comes from the file system; the CRC
        // output is left untouched.
        if (size_out && read.fault == VandorielV4::HostReadFault::too_large) *size_out = fs::file_size(p, ec);
        // A missing file may be a link whose target is gone. The reason then names the target,
        // unless reading the link fails and the reader's own text stays.
        if (read.fault == VandorielV4::HostReadFault::missing && fs::is_symlink(fs::symlink_status(p, ec))) {
            const fs::path target = fs::read_symlink(p, ec);
            if (!ec) read.why = "is a link to " + target.string() + ", which is not there";
        }
        return refuse(BiosFileFault::unreadable, read.fault, read.why);
    }
    const uint64_t size = bytes.size();
    if (size_out) *size_out = size;
    if (bytes.empty()) return refuse(BiosFileFault::empty, VandorielV4::HostReadFault::none, "is empty");
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (crc_out) *crc_out = crc;
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->rom_size == size && b->image->rom_crc32 == crc) return b;
    }
    return refuse(BiosFileFault::unknown_image, VandorielV4::HostReadFault::none,
                  "is not a BIOS image this build knows");
}

std::string bios_accepted_images()
{
    std::string text;
    const uint32_t count = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < count; ++i) {
        const BiosBackend *b = psx_bios_registry[i];
        if (!b || !b->image || b->image->built_in) continue;
        if (!text.empty()) text += ", ";
        text += std::string(b->image->name ? b->image->name : "") + " (" + std::to_string(b->image->rom_size / 1024) +
                " KB)";
    }
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str())) {
        for (const PsxKnownBiosImage &img : psx_known_bios_images) {
            // An image already listed as compiled in is not repeated as one to be built. The test
            // is a substring search over the whole text so far.
            if (text.find(img.label) != std::string::npos) continue;
            if (!text.empty()) text += ", ";
            text += std::string(img.label) + " (" + std::to_string(img.size / 1024) + " KB, built on first use)";
        }
    }
    if (text.empty()) text = "(this build ships its own BIOS)";
    return text;
}

bool validate_bios_for_launch(const fs::path &p, const char *named_by, bool builtin_instead)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    BiosFileFailure failure;
    if (const BiosBackend *b = bios_backend_for_file(p, &crc, &size, &failure)) return psx_bios_activate(b) != 0;

    const char *label = nullptr;
    // The order matters: the label is looked up only once a directory is set and modules are
    // supported there. A null label means the image is not a known one, and control drops to the
    // refusal below.
    if (!s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()) &&
        (label = psx_bios_module_known_id(crc, size)) != nullptr) {
        const std::string file = p.string();
        // The notice goes out before the acquire call, which may run the slow build; a cached
        // module needs no notice.
        if (!psx_bios_module_is_cached(file.c_str(), s_bios_exe_dir.c_str())) {
            const std::string notice = std::string(label) +
                                       " is not part of this build, so it will be compiled from your own image now. "
                                       "This happens once and can take a minute; the game starts when it finishes.";
            launcher_notice("Preparing your BIOS", notice.c_str());
        }
        char reason[256] = "";
        if (const BiosBackend *b = psx_bios_module_acquire(file.c_str(), s_bios_exe_dir.c_str(), 1, reason, sizeof reason))
            return psx_bios_activate(b) != 0;
        const std::string text = std::string("Could not build a backend for this BIOS: ") + reason +
                                 "\n\nSee the log beside the executable." +
                                 (builtin_instead ? " The bundled OpenBIOS runs instead." : "");
        launcher_warning("BIOS Not Prepared", text.c_str());
        return false;
    }

    // One line for the player first: which file, who named it, what is wrong with it, and what
    // happens now (the built-in OpenBIOS runs in its place, or which dump to choose).
    const bool image = failure.fault == BiosFileFault::unknown_image;
    const std::string file = named_by ? p.string() + " (" + named_by + ")" : p.string();
    const char *instead = "the built-in OpenBIOS runs instead";
    if (!image)
        std::fprintf(stderr, "vandoriel: BIOS %s: %s; %s\n", file.c_str(), failure.why.c_str(),
                     builtin_instead ? instead : "choose a 524288-byte console BIOS dump");
    else if (size != 524288)
        std::fprintf(stderr, "vandoriel: BIOS %s: holds %llu bytes, and a console BIOS dump holds 524288; %s\n",
                     file.c_str(), static_cast<unsigned long long>(size),
                     builtin_instead ? instead : "choose another dump");
    else
        std::fprintf(stderr, "vandoriel: BIOS %s: is not one of the console BIOS images this build can use (CRC32 "
                             "%08X); %s\n",
                     file.c_str(), crc, builtin_instead ? instead : "choose a dump of a known console");
    // A file that holds no image to compare (not there, not readable, empty) has no size or CRC-32
    // worth showing: the box names the file and why instead.
    char text[512];
    // snprintf stops at 511 characters plus the terminator, so a long path or list is cut instead
    // of overrunning text.
    if (image)
        std::snprintf(text, sizeof text,
                      "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis "
                      "build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                      static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
    else
        std::snprintf(text, sizeof text, "That BIOS holds no image to use (%s: %s).\n\nThis build accepts: %s\n\n%s",
                      p.c_str(), failure.why.c_str(), bios_accepted_images().c_str(),
                      builtin_instead ? "The built-in OpenBIOS runs instead." : "Choose a console BIOS dump.");
    launcher_warning("BIOS Mismatch", text);
    return false;
}
