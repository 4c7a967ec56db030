// Machine bring-up: the devices in their fixed order, the two pad ports from the player's
// settings, the SPU, the CD-ROM with the session's disc, the disc roster and warm CD routes, the
// power-on video standard from the disc's region, the title's text image (and whether the
// compiled-in title image belongs to it) and disc patches, the disc speed, the memory cards and the
// exit handlers. No window exists yet.
//
// Only a disc that cannot be mounted ends start-up here (exit code 1, "Disc Could Not Be
// Mounted"): the disc was found and verified, but booting with an empty drive would only hang.

#include "app/startup/startup.h"

#include "app/startup/disc_choice.h"
#include "app/startup/host_prompt.h"
#include "app/frontend/host_present.h"
#include "app/frontend/player_pads.h"
#include "app/startup/startup_settings.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_id.h"
#include "cdrom/disc_path.h"
#include "cdrom/iso.h"
#include "config/game_options.h"
#include "core/clock.h"
#include "core/crash.h"
#include "core/freeze_watchdog.h"
#include "devices/dma.h"
#include "core/interrupts.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "mods/mod_runtime_launch.h"
#include "overlay/fntrace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

void set_up_players(const StartupSession &s)
{
    for (int p = 0; p < 2; ++p) {
        PlayerInput &in = g_players[p];
        in.mode = s.pad_mode[p];
        in.guid[0] = '\0';
        const std::string device = trim_copy(s.pad_device[p]);
        std::string lower = device;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.empty() || lower == "none") {
            in.kind = 0;
        } else if (lower == "keyboard") {
            in.kind = 1;
        } else if (lower == "auto" || lower == "gamepad" || lower == "controller") {
            in.kind = 2;
        } else {
            in.kind = 2; // a named gamepad: its GUID text, case kept
            std::snprintf(in.guid, sizeof in.guid, "%s", device.c_str());
        }
        in.instance_id = -1;
        in.deadzone = s.pad_deadzone[p];
    }
    if (s.cl.netplay.enabled) {
        sio_netplay_canonicalize_session_pads(2);
        return;
    }
    for (int port = 0; port < 2; ++port) {
        const PlayerInput &in = g_players[port];
        // The developer input switch drives port 0 only.
        const bool connected = port == 0 ? (dev_any_input_enabled() || in.kind != 0) : in.kind != 0;
        sio_set_pad_connected(port, connected);
        sio_set_pad_analog(port, in.mode == 1, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(port, in.mode != 2);
    }
}

// False when the disc did not mount.
bool mount_disc(const StartupSession &s)
{
    cdrom_init(s.mounted_disc.empty() ? nullptr : s.mounted_disc.c_str());
    if (s.mounted_disc.empty() || cdrom_has_disc()) return true;
    std::string text = "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
                       "would boot with an empty drive.\n\nSelected:\n" +
                       s.mounted_disc;
    const VandorielV4::DiscPathResolution res = VandorielV4::resolve_disc_path(s.mounted_disc);
    if (res.mount_path != res.requested) text += "\nMounted as:\n" + res.mount_path.string();
    if (!res.notice.empty()) text += "\n\n" + res.notice;
    if (const char *why = iso_last_open_error(); why && *why) text += std::string("\n\n") + why;
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    launcher_warning("Disc Could Not Be Mounted", text.c_str());
    return false;
}

void set_up_roster_and_routes(StartupSession &s)
{
    if (s.roster.size() >= 2) {
        std::vector<std::string> paths;
        for (const fs::path &p : s.roster) paths.push_back(normalize_disc_path_for_launch(p).string());
        std::vector<const char *> ptrs;
        for (const std::string &p : paths) ptrs.push_back(p.c_str());
        const int index = roster_index_for_disc(s.roster, s.mounted_disc);
        s.current_disc = index >= 0 ? index + 1 : s.disc_selected;
        cdrom_disc_roster_set(ptrs.data(), static_cast<int>(ptrs.size()), s.current_disc);
    }
    for (const auto &route : s.warm_routes) {
        std::vector<int32_t> entries(route.lbas.begin(), route.lbas.end());
        cdrom_register_warm_route(route.arm_lba, entries.data(), static_cast<int>(entries.size()),
                                  route.instant_max_per_frame);
        std::printf("vandoriel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                    route.lbas.size(), route.instant_max_per_frame);
    }
}

void set_video_standard(const StartupSession &s)
{
    bool pal = false;
    if (!s.mounted_disc.empty()) {
        const VandorielV4::DiscIdentity id =
            VandorielV4::identify_disc(s.mounted_disc, s.title_id, s.disc_crc, s.disc_crc_given, false, nullptr);
        pal = id.region == "PAL";
        if (!id.region.empty())
            std::printf("vandoriel: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    gpu_set_power_on_video_mode(pal);
    sync_guest_cadence_to_video_standard();
}

void set_disc_speed(const StartupSession &s)
{
    int divisor = s.disc_speed == "instant" ? 0 : s.disc_speed == "4x" ? 4 : s.disc_speed == "2x" ? 2 : 1;
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    const int budget = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : static_cast<int>(s.instant_budget);
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("vandoriel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

} // namespace

int startup_phase_machine(StartupSession &s)
{
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    set_up_players(s);

    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("vandoriel: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();

    if (!mount_disc(s)) return 1;
    set_up_roster_and_routes(s);
    set_video_standard(s);
    if (!s.config_path.empty()) arm_text_image_guard(s.exe_path, s.load_address, s.mounted_disc);
    settle_title_image();
    mod_runtime_enable_disc_patches();
    set_disc_speed(s);

    const std::string card1 = s.card_path[0].string(), card2 = s.card_path[1].string();
    const MemcardSlotPaths cards = {card1.empty() ? nullptr : card1.c_str(), s.card_enabled[0],
                                    card2.empty() ? nullptr : card2.c_str(), s.card_enabled[1]};
    memcard_init_slots(s.memcard_dir.c_str(), &cards);

    // At process exit these run in reverse order: the options are saved, then the cards flushed.
    std::atexit(memcard_flush_all);
    std::atexit(game_options_save_now);
    freeze_heartbeat_start("psx-runtime");
    if (s.entry_pc != 0) fntrace_set_game_range(s.entry_pc, 0);
    return 0;
}
