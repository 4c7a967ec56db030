// Disc choice and validation, the text image guard, and the check that the compiled-in title image
// belongs to the disc (see disc_choice.h).

#include "app/startup/disc_choice.h"

#include "app/startup/host_prompt.h"
#include "cdrom/boot_file.h"
#include "cdrom/disc_id.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_path.h"
#include "core/coherence.h"
#include "core/host_file.h"
#include "mods/mod_runtime_launch.h"
#include "translated/psx_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

std::unordered_map<std::string, std::string> g_disc_serials;

namespace {

std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void register_text_image(uint32_t load_address, std::unique_ptr<uint8_t[]> bytes, uint32_t length)
{
    // The coherence tracker keeps the buffer for the rest of the run.
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, bytes.release(), length);
}

} // namespace

std::string disc_match_key(const fs::path &p)
{
    return upper_ascii(p.stem().string());
}

fs::path normalize_disc_path_for_launch(const fs::path &p)
{
    return VandorielV4::resolve_disc_path(p).mount_path;
}

fs::path resolve_selected_disc(const std::vector<fs::path> &roster, int n, const fs::path &chosen)
{
    if (roster.size() < 2 || n < 1 || static_cast<size_t>(n) > roster.size()) return chosen;
    const fs::path &disc = roster[static_cast<size_t>(n - 1)];
    if (!chosen.empty() && disc_match_key(chosen) == disc_match_key(disc)) return chosen;
    return disc;
}

int roster_index_for_disc(const std::vector<fs::path> &roster, const fs::path &p)
{
    if (p.empty()) return -1;
    const std::string key = disc_match_key(p);
    for (size_t i = 0; i < roster.size(); ++i)
        if (disc_match_key(roster[i]) == key) return static_cast<int>(i);
    return -1;
}

std::string expected_serial_for_disc(const fs::path &p, const std::string &default_serial)
{
    if (g_disc_serials.empty()) return default_serial;
    const auto it = g_disc_serials.find(disc_match_key(p));
    return it == g_disc_serials.end() ? std::string() : it->second;
}

bool validate_disc_for_launch(const fs::path &p, const std::string &default_serial)
{
    const std::string expected = expected_serial_for_disc(p, default_serial);
    // An id made from a boot executable (a disc without a serial) is in no disc's metadata: its
    // executable part is checked against the disc's boot executable instead.
    const std::string exe_tag = VandorielV4::title_id_exe_tag(expected);
    const VandorielV4::DiscIdentity id =
        VandorielV4::identify_disc(p, exe_tag.empty() ? expected : std::string(), 0, false, false, nullptr);
    bool serial_found = expected.empty() || id.serial_match;
    if (!exe_tag.empty() && id.image_opened && id.has_iso9660) {
        const VandorielV4::DiscBoot boot = VandorielV4::read_disc_boot(p.string(), {});
        serial_found = boot.ok() && VandorielV4::exe_tag(boot.exe) == exe_tag;
    }
    std::string message = id.error;
    if (id.image_opened && id.has_iso9660 && !serial_found && message.empty())
        message = "The disc header is readable, but it does not contain the expected game ID " + upper_ascii(expected) +
                  " in the early disc metadata.";
    if (!id.image_opened || id.image_unreadable) {
        const std::string text = message + "\n\nSelected path:\n" + p.string();
        launcher_warning(id.image_too_large    ? "Disc Image Too Large"
                         : id.image_unreadable ? "Disc Image Unreadable"
                                               : "Disc Image Not Found",
                         text.c_str());
        return false;
    }
    // An image shorter than its volume may still play: the title gets zeros only for what it reads
    // past the image's end, and the run names the first such read.
    const bool cut_short = id.toc_ok && id.volume_sectors > id.leadout_lba;
    if (cut_short)
        message = (message.empty() ? "" : message + "\n\n") + p.string() + " holds " + std::to_string(id.leadout_lba) +
                  " sectors, but its ISO9660 volume declares " + std::to_string(id.volume_sectors) +
                  ": the image is cut short, and what the title reads past its end it gets as zeros.";
    if (!id.has_iso9660 || !serial_found || cut_short) {
        const std::string text =
            message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.";
        launcher_warning("Disc Image Warning", text.c_str());
    }
    return true;
}

std::string session_disc_path(const fs::path &p)
{
    const fs::path derived = VandorielV4::mod_runtime_effective_disc_path();
    if (derived.empty()) return p.string();
    std::printf("vandoriel: stock disc remains %s; mounting private mod cache %s\n", p.string().c_str(),
                derived.string().c_str());
    return derived.string();
}

void arm_text_image_guard(const fs::path &exe_path, uint32_t load_address, const fs::path &disc_path)
{
    // The disc's boot executable is what runs, so it is the reference even when a copy sits beside
    // the executable; the local copy serves only a disc that has no readable boot executable.
    if (!disc_path.empty()) {
        const VandorielV4::DiscBoot boot = VandorielV4::read_disc_boot(disc_path.string(), {});
        if (boot.ok()) {
            const uint32_t load = VandorielV4::boot_exe_layout(boot.exe).load;
            const uint32_t length = static_cast<uint32_t>(boot.exe.size() - 2048);
            std::unique_ptr<uint8_t[]> body(new uint8_t[length]);
            std::copy(boot.exe.begin() + 2048, boot.exe.end(), body.get());
            register_text_image(load, std::move(body), length);
            std::printf("vandoriel: text image guard armed (0x%08X..0x%08X, disc %s)\n", load, load + length,
                        boot.file_name.c_str());
            return;
        }
    }
    constexpr uint64_t kHeader = 2048;
    // No executable holds more than the header and an 8 MiB image; a longer file is not read.
    constexpr uint64_t kLargest = kHeader + (8u << 20);
    if (!exe_path.empty() && VandorielV4::host_is_regular_file(exe_path)) {
        std::ifstream in(exe_path, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size > static_cast<std::streamoff>(kHeader) && uint64_t(size) <= kLargest) {
            const uint32_t length = static_cast<uint32_t>(size - static_cast<std::streamoff>(kHeader));
            std::unique_ptr<uint8_t[]> body(new uint8_t[length]);
            in.seekg(static_cast<std::streamoff>(kHeader));
            in.read(reinterpret_cast<char *>(body.get()), length);
            if (in.gcount() == static_cast<std::streamsize>(length)) {
                register_text_image(load_address, std::move(body), length);
                std::printf("vandoriel: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                            load_address + length);
                return;
            }
        }
    }
    std::printf("vandoriel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native "
                "text dispatch will be conservative\n");
}

// The reference text image is what the dispatchers compare guest RAM with before they run a
// translation, so it must be the code the translation was made from. The reference comes from the
// disc (or the profile's local executable) while the title image is compiled in: a disc the player
// brings would otherwise have the compiled-in title's functions run wherever RAM still matches the
// disc's own executable, and its code in the title's text window refused by the dirty-RAM
// dispatcher. Without a reference nothing confirms the image either, so it is set aside then too;
// its translations could not pass the intact test anyway, and keeping its text window would only
// send that part of RAM down the title's paths.
bool settle_title_image()
{
    const PsxTitleImageRecord *image = psx_title_image();
    uint32_t lo = 0, hi = 0;
    const uint8_t *reference = dirty_ram_text_image(&lo, &hi);
    if (image && reference && psx_title_image_source_matches(lo, reference, hi - lo)) return true;
    if (image) {
        psx_title_image_install(nullptr);
        if (reference)
            std::printf("vandoriel: the disc's executable is not the one the compiled-in title image %s was translated "
                        "from; it runs in the interpreter\n",
                        image->name);
        else
            std::printf("vandoriel: no executable to check the compiled-in title image %s against; guest code runs in "
                        "the interpreter\n",
                        image->name);
    }
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x10000;
    return false;
}
