// Guest entry and the end of the run: the refusal of a requested netplay session, the one CPU
// context, the BIOS boot plan, the keymap, save states and the optional start-up load, the CPU
// bindings and diagnostic traces, then the guest scheduler; after its return the exit trace, the
// end lines and the orderly shutdown.
//
// This build has no netplay transport, so a requested session always ends here with exit code 1,
// after the checks a real start would make (disc fingerprint, bind address).

#include "app/startup/startup.h"

#include "app/startup/disc_choice.h"
#include "app/frontend/debug_hooks.h"
#include "app/frontend/host_events.h"
#include "app/frontend/host_setup.h"
#include "app/startup/host_paths.h"
#include "app/netplay/netplay.h"
#include "app/netplay/netplay_front.h"
#include "app/netplay/netplay_lobby.h"
#include "app/netplay/netplay_rewind.h"
#include "app/frontend/player_pads.h"
#include "app/savestate/savestate.h"
#include "app/savestate/selfcheck.h"
#include "app/startup/shutdown.h"
#include "app/startup/startup_settings.h"
#include "cdrom/disc_id.h"
#include "core/bios_backend.h"
#include "core/bios_shortcuts.h"
#include "core/crash.h"
#include "core/device_trace.h"
#include "core/cycle_scale.h"
#include "core/env.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/parity_trace.h"
#include "core/scheduler.h"
#include "core/timing.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "core/interrupts.h"
#include "mods/mod_runtime_launch.h"
#include "overlay/fntrace.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/slices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

// Runs the last start-up phase, in which a prepared StartupSession becomes a running guest.
// startup_phase_guest drives it in a fixed order: CPU reset and BIOS plan, keymap and save states,
// traces, the registered hook, then psx_scheduler_run, which holds the thread until the run is
// over. The set-up steps hand out the address of the session's own CPUState, so the session has to
// outlive the run. The exit trace and the closing lines read the final state from that same
// CPUState. A netplay request takes a separate path that reaches neither the CPU set-up nor the
// scheduler.
std::string g_session_disc_fp;
// refuse_netplay sets this together with g_session_disc_fp, to true just when the disc passed the
// netplay policy and also gave a fingerprint.
bool g_session_netplay_disc_ok = false;

namespace {

// One hook with its argument: a later registration replaces the earlier one, and with null
// startup_phase_guest calls nothing. The user pointer is stored as given, so what it points at
// must stay alive until the hook has run.
StartupBeforeGuestHook s_before_guest = nullptr;
void *s_before_guest_user = nullptr;

bool env_true(const char *name)
{
    return psx_env_switch_read(name, PSX_ENV_DEFAULT_OFF) != 0;
}

// A netplay request always ends start-up; the exit code.
int refuse_netplay(StartupSession &s)
{
    PsxNetplayConfig &np = s.cl.netplay;
    // The checks go from the disc to the bind address, and the first that fails prints its reason
    // and returns. psx_netplay_start is therefore reached only with an accepted disc and a bind
    // that is not empty.
    if (!s.disc_path.empty()) {
        const std::string expected = expected_serial_for_disc(s.disc_path, s.title_id);
        const VandorielV4::NetplayDiscExpect expect = netplay_expect_for_disc(s.disc_path);
        const VandorielV4::DiscIdentity id =
            VandorielV4::identify_disc(s.disc_path, expected, s.disc_crc, s.disc_crc_given, false, &expect);
        g_session_disc_fp = id.toc_sha256;
        g_session_netplay_disc_ok = id.netplay_ok && !g_session_disc_fp.empty();
        // The lobby gets the fingerprint before the verdict is tested, so the value of a refused
        // disc, possibly empty, is passed on as well.
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!g_session_netplay_disc_ok) {
            std::fprintf(stderr, "vandoriel: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)\n",
                         id.netplay_message.empty() ? "TOC fingerprint missing or policy failed"
                                                    : id.netplay_message.c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "vandoriel: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the "
                             "supported .cue dump)\n");
        return 1;
    }
    if (!np.bind[0]) {
        std::fprintf(stderr, "vandoriel: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)\n",
                     np.bind, np.peer, np.session_id);
        return 1;
    }
    // Keeps a given 0 or 1. Another value picks the first of the two players whose kind is not 0,
    // or player 0 when neither has one: kinds 0 and 2 give player 1.
    if (np.input_player != 0 && np.input_player != 1)
        np.input_player = g_players[0].kind != 0 ? 0 : g_players[1].kind != 0 ? 1 : 0;
    s.players = 2;
    np.slots = 2;

    // The content identity starts empty and is filled just when negotiation is on and either the
    // transport is 2 or there are no valid lobby caps. At most 64 characters are taken.
    np.content_fp[0] = '\0';
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    if (g_netplay_content_negotiation && (np.transport == 2 || !caps || caps->valid == 0))
        std::snprintf(np.content_fp, sizeof np.content_fp, "%.64s", VandorielV4::mod_runtime_session_plan_fp().c_str());
    // A scale of 1 leaves the identity alone. For scale 2 the prefix is 00000002, so a full
    // identity keeps its last 56 digits behind that prefix, and without one the result is 00000002
    // followed by 56 zeros.
    if (const uint32_t scale = psx_guest_cycle_scale_config(); scale != 1) {
        // Peers running another scale must never match: the scale replaces the identity's first
        // eight hex digits (a fixed identity stands in when there is none of full length).
        char identity[65];
        // The length must be exactly 64 because the copy takes 65 bytes, terminator included.
        if (std::strlen(np.content_fp) == 64) std::memcpy(identity, np.content_fp, 65);
        else std::snprintf(identity, sizeof identity, "%064d", 0);
        char prefix[9];
        std::snprintf(prefix, sizeof prefix, "%08x", scale);
        // Copies eight characters and not the terminator of prefix, which would cut the identity
        // off right after the scale.
        std::memcpy(identity, prefix, 8);
        std::memcpy(np.content_fp, identity, 65);
        std::printf("vandoriel: netplay requires guest_cycle_scale %u on every peer\n", scale);
    }

    // The result code is passed to netplay_start_failure and decides nothing else: the mod
    // runtime's netplay state is ended and 1 returned whatever it is.
    const int code = psx_netplay_start(&np);
    netplay_start_failure(code, &np);
    VandorielV4::mod_runtime_end_netplay();
    return 1;
}

void set_up_cpu_and_boot_plan(StartupSession &s)
{
    // Each BIOS choice takes the first source that has a value. For bios_hle that is the
    // environment variable when it is set, even to an off value, then the settings, then the title
    // profile. The intro choice has no profile value, and boot skip reads no variable here.
    // psx_bios_hle_plan then weighs these wishes against what the image offers.
    CPUState &cpu = s.cpu;
    psx_cpu_reset(&cpu);

    BiosHleRequest request{};
    if (std::getenv("PSX_BIOS_HLE")) request.hle_requested = env_true("PSX_BIOS_HLE");
    else request.hle_requested = s.bios_hle_given_by_settings ? s.bios_hle : s.profile_bios_hle;
    request.keep_intro = std::getenv("PSX_BIOS_HLE_KEEP_INTRO") ? env_true("PSX_BIOS_HLE_KEEP_INTRO")
                                                                 : s.bios_hle_keep_intro;
    request.boot_skip_requested = s.fast_boot_given_by_settings ? s.fast_boot : s.profile_fast_boot;
    // An anchor of 0 means the image has none. The plan needs both facts to fill the two
    // unavailable flags reported below.
    request.deliver_anchor_present = psx_bios_image.deliver_event_anchor != 0;
    request.shell_anchor_present = psx_bios_image.shell_entry_anchor != 0;
    // Without a game entry point HLE is not allowed, whatever was requested.
    request.hle_allowed = s.entry_pc != 0;
    BiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &request);
    const char *image = psx_bios_image.name ? psx_bios_image.name : "?";
    if (plan.call_hle_unavailable)
        std::printf("vandoriel: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                    "LLE\n",
                    image);
    if (plan.boot_skip_unavailable)
        std::printf("vandoriel: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    // Has to come before the summary line, which reads the backend name and the boot-skip state
    // back through psx_bios_hle calls instead of from plan.
    psx_bios_hle_configure(plan.call_hle_on, plan.boot_skip_on);
    std::printf("vandoriel: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

bool regular_file(const fs::path &p)
{
    // The error-code form makes a failed query count as no regular file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

void set_up_keymap_states_and_bindings(StartupSession &s)
{
    // The keymap beside the executable wins over one in the working directory; with neither, null
    // is passed.
    const fs::path beside = exe_dir_from_argv(s.argv0) / "config.ini";
    if (regular_file(beside)) host_keymap_load(beside.c_str());
    else if (regular_file("config.ini")) host_keymap_load("config.ini");
    else host_keymap_load(nullptr);

    const uint32_t checksum = memory_get_bios_checksum();
    // Save states, rewind and the start-up load are set up with the BIOS checksum and the game's
    // entry point, so a session whose entry point is 0 gets none of them.
    if (s.entry_pc != 0) {
        // With two or more discs the current disc number is the scope; otherwise the scope is 0.
        savestate_set_disc_scope(s.roster.size() >= 2 ? s.current_disc : 0);
        const bool builtin = psx_bios_image.built_in != 0;
        savestate_configure(s.memcard_dir.c_str(), checksum, s.entry_pc, builtin ? "openbios" : "scph1001",
                            builtin ? checksum : 0);
        psx_rewind_set_enabled(g_rewind_enabled);
        psx_rewind_set_depth(g_rewind_depth);
        psx_rewind_set_interval(g_rewind_interval);
        psx_rewind_configure(checksum, s.entry_pc);
        // The load is only requested here, before the guest runs. Slots 0 to 11 are accepted, and
        // the line appears only when the request was taken.
        if (const char *v = std::getenv("PSX_LOAD_SLOT")) {
            const int slot = std::atoi(v);
            if (slot >= 0 && slot <= 11 && savestate_request_load(slot))
                std::printf("vandoriel: PSX_LOAD_SLOT=%d staged\n", slot);
        }
    }

    psx_netplay_bind_guest_saves();
    debug_server_set_cpu(&s.cpu);
    // A port of 0 or less leaves out both the debug hooks and the server.
    if (s.cl.debug_port > 0) {
        frontend_install_debug_hooks();
        debug_server_init(s.cl.debug_port);
    }
    psx_netplay_bind_cpu(&s.cpu);
    psx_selfcheck_init(&s.cpu, checksum, s.entry_pc);

    std::printf("vandoriel runtime: executing from PC=0x%08X\n", s.cpu.pc);
    std::printf("vandoriel: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    // Flushed so that the start-up lines are out even if the run ends abruptly.
    std::fflush(stdout);
}

// A number in any C base when the variable is set and not empty, else def.
uint32_t env_number(const char *name, uint32_t def)
{
    return env_unsigned_or(name, def);
}

void arm_traces()
{
    // The parity trace brings the device trace with it, as the second test below shows, while
    // PSX_DEVTRACE arms the device trace alone.
    if (env_true("PSX_PARITY_TRACE")) {
        const uint32_t tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        // Defaults for an unset or empty PSX_PARITY_WATCH. A list that is not empty replaces them
        // as a whole, because count restarts at 0 and tells the trace how many entries are valid.
        uint32_t watch[6] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int count = 6;
        if (const char *list = std::getenv("PSX_PARITY_WATCH"); list && *list) {
            count = 0;
            const std::string text(list);
            size_t pos = 0;
            // Splits at commas, skips empty items and stops at six, the size of watch. The text
            // 0x80010000,,16 stores 0x80010000 and 16 and leaves count at 2, since base 0 reads
            // hex and decimal alike. After the last item pos is one past the text size, which ends
            // the loop.
            while (pos <= text.size() && count < 6) {
                size_t comma = text.find(',', pos);
                if (comma == std::string::npos) comma = text.size();
                const std::string item = text.substr(pos, comma - pos);
                if (!item.empty()) watch[count++] = static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0));
                pos = comma + 1;
            }
        }
        parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
        parity_trace_arm(1);
        std::printf("vandoriel: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
        std::fflush(stdout);
    }
    if (env_true("PSX_PARITY_TRACE") || env_true("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("vandoriel: device-event trace ARMED\n");
        std::fflush(stdout);
    }
}

} // namespace

void startup_set_before_guest_hook(StartupBeforeGuestHook hook, void *user)
{
    s_before_guest = hook;
    s_before_guest_user = user;
}

void write_exit_trace(const CPUState &cpu, const char *path)
{
    // A file that cannot be opened is skipped without a message, so the end of the run goes on.
    // Guest memory is read through cpu.read_word further down, so the call belongs before
    // shutdown_runtime.
    FILE *f = std::fopen(path, "wb");
    if (!f) return;
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n  "
                 "\"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], cpu.gpr[29], static_cast<unsigned long long>(g_fntrace_seq));
    // The ring exists once something was recorded into it.
    const uint64_t n = !g_fntrace_ring ? 0 : g_fntrace_seq < 128 ? g_fntrace_seq : 128;
    // Sequence numbers keep counting while the ring wraps, hence the modulo. With g_fntrace_seq at
    // 1000, n is 128 and records 872 to 999 come out, oldest first; with 5 it is records 0 to 4.
    for (uint64_t seq = g_fntrace_seq - n; seq < g_fntrace_seq; ++seq) {
        const FnTraceRecord &r = g_fntrace_ring[seq % FNTRACE_RING_SIZE];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":"
                     "\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     static_cast<unsigned long long>(seq), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                     seq + 1 < g_fntrace_seq ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    const uint32_t base = cpu.gpr[29] & ~3u;
    // Dumps forty words, from 64 bytes below the aligned stack pointer to 92 above. For sp
    // 0x801FFF02 the base is 0x801FFF00 and the addresses run from 0x801FFEC0 to 0x801FFF5C; the
    // negative offsets rely on unsigned wrap-around.
    for (int i = 0; i < 40; ++i) {
        const uint32_t addr = base + static_cast<uint32_t>(-64 + 4 * i);
        const uint32_t value = cpu.read_word ? cpu.read_word(addr) : 0;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, value, i < 39 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
}

int startup_phase_guest(StartupSession &s)
{
    if (s.cl.netplay.enabled) return refuse_netplay(s);
    host_report_no_window();
    set_up_cpu_and_boot_plan(s);
    set_up_keymap_states_and_bindings(s);
    arm_traces();
    // Runs last before the guest, so the hook finds the CPU reset, the bindings made and the
    // traces armed.
    if (s_before_guest) s_before_guest(s, s_before_guest_user);

    psx_scheduler_run(&s.cpu);

    // The guest had nothing left to run (not a return to the lobby): say why, the player first.
    if (g_sched_escape.mode == PSX_SCHED_LEAVE) psx_run_stop_report(&s.cpu);
    // Written before the optional halt and the shutdown, so the file is already on disk when a
    // halted process is inspected.
    write_exit_trace(s.cpu, "psx_cps_exit_trace.json");
    if (env_true("PSX_EXIT_HALT")) psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("vandoriel runtime: execution completed, PC=0x%08X\n", s.cpu.pc);
    std::printf("vandoriel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
                static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
                static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason,
                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                g_slice_exit_want);
    shutdown_runtime();
    frontend_teardown_presentation();
    return 0;
}
