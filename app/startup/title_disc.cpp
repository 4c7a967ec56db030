// The title profile and the disc (see settle_profile_for_disc in startup.h).
//
// A profile describes one title, but the player may bring any disc: the profile's site tables
// match guest code by address alone, its game options name guest RAM by address alone (and are
// written back at exit), its translation tables match by string bytes, and its identity
// names the title's options file, shard cache and card files. So they are handed over only when
// the disc is the profile's own: the compiled-in title image was translated from the disc's boot
// executable (the bytes decide), or the profile's id is the one the disc's boot file gives. The
// mod runtime and the overlay cache bootstrap start before the disc is chosen and keep the
// profile's id.

#include "app/startup/startup.h"

#include "app/startup/widescreen_tables.h"
#include "cdrom/boot_file.h"
#include "config/game_config.h"
#include "content/text_xlate.h"
#include "core/host_file.h"
#include "translated/psx_image.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Whether the compiled-in title image was translated from this PS-X EXE file.
bool title_image_made_from(const std::vector<uint8_t> &exe)
{
    if (!psx_title_image() || exe.size() <= 2048) return false;
    const VandorielV4::BootExeLayout l = VandorielV4::boot_exe_layout(exe);
    const uint32_t length = static_cast<uint32_t>(exe.size() - 2048);
    return psx_title_image_source_matches(l.load & 0x1FFFFFFFu, exe.data() + 2048, length) != 0;
}

std::vector<uint8_t> read_local_exe(const fs::path &p)
{
    if (p.empty() || !VandorielV4::host_is_regular_file(p)) return {};
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void settle_profile_for_disc(StartupSession &s)
{
    if (!s.profile) return;
    const std::shared_ptr<VandorielV4::GameConfig> cfg = std::move(s.profile);
    if (s.disc_path.empty()) return;

    const VandorielV4::DiscBoot boot = VandorielV4::read_disc_boot(s.disc_path.string(), {});
    if (s.exe_from_disc) {
        if (boot.ok()) {
            Vandoriel::PS1ExeHeader header;
            std::copy(boot.exe.begin(), boot.exe.begin() + 2048, header.bytes.begin());
            VandorielV4::apply_exe_layout(*cfg, header);
            s.load_address = cfg->load_address;
            s.text_size = cfg->text_size;
            s.entry_pc = cfg->entry_pc;
            std::printf("vandoriel: the title's executable is the disc's boot file %s (0x%08X, 0x%X bytes, entry "
                        "0x%08X)\n",
                        boot.boot_path.c_str(), s.load_address, s.text_size, s.entry_pc);
        } else {
            std::printf("vandoriel: the disc's boot file cannot be read (%s); the title's layout is not known\n",
                        boot.message.c_str());
        }
        apply_overlay_region(s);
    }

    // The disc's boot executable decides; only a disc without a readable one leaves the local copy.
    const std::vector<uint8_t> exe = boot.ok() ? boot.exe : read_local_exe(s.exe_path);
    const bool image_confirmed = title_image_made_from(exe);
    const std::string disc_id = boot.file_name.empty() ? std::string()
                                                        : VandorielV4::title_id_for_boot(boot.file_name, boot.exe);
    const bool id_matches = !disc_id.empty() && upper_ascii(cfg->id) == disc_id;
    s.profile_owns_disc = image_confirmed || id_matches;

    if (s.profile_owns_disc) {
        apply_widescreen_tables(*cfg);
        text_xlate_init(cfg->project_root.string().c_str(), s.language.c_str());
        arm_game_options(s);
        return;
    }
    const std::string disc_name = !boot.volume_id.empty() ? boot.volume_id : boot.file_name;
    std::printf("vandoriel: the title profile %s (%s) is not this disc's (%s): its site tables, text translations "
                "and identity are set aside\n",
                s.config_path.c_str(), cfg->id.c_str(), disc_id.empty() ? "no boot file" : disc_id.c_str());
    text_xlate_init(nullptr, s.language.c_str());
    if (!disc_id.empty()) s.title_id = disc_id;
    if (!disc_name.empty()) {
        s.title_name = disc_name;
        s.picker_game_name = disc_name;
        if (cfg->runtime.window_title_given) s.window_title = disc_name;
    }
    // A DualShock powers up digital; modes the player's settings chose stay.
    for (int p = 0; p < 2; ++p)
        if (s.pad_mode[p] == s.profile_pad_mode[p]) s.pad_mode[p] = 2;
}
