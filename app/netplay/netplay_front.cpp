// The netplay front of a build without a netplay transport (see netplay_front.h).

#include "app/netplay/netplay_front.h"

#include "app/startup/bios_choice.h"
#include "app/netplay/netplay.h"
#include "app/startup/shutdown.h"
#include "app/startup/startup_settings.h"
#include "core/crash.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "devices/sio.h"
#include "mods/mod_runtime_launch.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds the netplay configuration from defaults and environment, words the messages for a failed
// start or an ended match, and decides BIOS agreement, transport and seat mapping. Those decisions
// are plain functions over their arguments: they keep no state and report through return values
// and output pointers. A configuration is filled with defaults first and then overridden by the
// environment. The globals here feed the two functions at the end, which set the display aspect
// and build the per-disc expectation. The start-button diagnostics keep their own cached switches,
// line counters and last samples in static storage.
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;
int g_netplay_content_negotiation = 0;
VandorielV4::NetplayDiscExpect g_netplay_disc_expect;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;

namespace {

// An unset variable and one set to empty text both give null, so callers keep the value they
// already have in either case.
const char *env_nonempty(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A switch read once and on only when its value is exactly "1"; announces itself on first use.
int once_exactly_one(int &cache, const char *name, const char *announce)
{
    // A negative cache means the variable has not been read yet. Afterwards it holds 0 or 1, so
    // later environment changes go unseen and the announcement prints at most once. Only the exact
    // text counts: "10" or "true" gives 0.
    if (cache < 0) {
        const char *v = std::getenv(name);
        cache = v && std::strcmp(v, "1") == 0;
        if (cache && announce) {
            std::fputs(announce, stderr);
            std::fflush(stderr);
        }
    }
    return cache;
}

// Despite the name this is a steady clock, not the time of day. The count is cut to 32 bits and
// wraps after about 49.7 days, so only differences between values mean anything.
uint32_t wall_ms()
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

extern "C" {

void psx_netplay_copy_address(char field[64], const char *text)
{
    // The size is written out because an array parameter is really a pointer, and sizeof field
    // would give the pointer's size. Every caller must therefore pass a field of 64 bytes.
    std::snprintf(field, 64, "%s", text ? text : "");
}

void psx_netplay_config_defaults(PsxNetplayConfig *config)
{
    if (!config) return;
    // The zeroes are defaults too: netplay disabled, slot 0, automatic transport, delay-sync mode
    // and an empty peer address.
    std::memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    psx_netplay_copy_address(config->bind, "0.0.0.0:7777");
}

// Changes only the fields whose variable is set to something usable, so the record must already
// hold its defaults when this runs.
void psx_netplay_apply_env(PsxNetplayConfig *config)
{
    if (!config) return;
    // Only the first character is tested, so "no" switches netplay on. This line can set the flag
    // but not clear it: "0" leaves the earlier value standing.
    if (const char *v = env_nonempty("PSX_NETPLAY"); v && v[0] != '0') config->enabled = 1;
    const struct {
        const char *name;
        int32_t *field;
    } numbers[] = {{"PSX_NET_SLOT", &config->slot},
                   {"PSX_NET_SLOTS", &config->slots},
                   {"PSX_NET_INPUT_PLAYER", &config->input_player},
                   {"PSX_NET_DELAY", &config->delay},
                   {"PSX_NET_PREDICTION", &config->prediction}};
    // An empty variable leaves its field alone, but text without leading digits parses as 0 and
    // does overwrite it.
    for (const auto &n : numbers)
        if (const char *v = env_nonempty(n.name)) *n.field = static_cast<int32_t>(std::strtol(v, nullptr, 10));
    if (const char *v = env_nonempty("PSX_NET_SESSION_ID"))
        config->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    if (const char *v = env_nonempty("PSX_NET_BIND")) psx_netplay_copy_address(config->bind, v);
    if (const char *v = env_nonempty("PSX_NET_PEER")) psx_netplay_copy_address(config->peer, v);
    // Plain getenv is enough here because empty text matches none of the words. An unknown word,
    // including a mixed-case "Ice", keeps the earlier transport.
    if (const char *v = std::getenv("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) config->transport = 1;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) config->transport = 2;
    }
    if (const char *v = env_nonempty("PSX_NET_FORCE_TURN"); v && v[0] != '0') config->force_turn = 1;
    if (const char *v = std::getenv("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) config->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) config->mode = 0;
    }
    // Unlike the switches above, these two write both ways: a leading '0' clears the flag and
    // other non-empty text sets it.
    if (const char *v = env_nonempty("PSX_NET_GUEST_MEMCARD")) config->guest_memcard = v[0] != '0';
    if (const char *v = env_nonempty("PSX_NET_HOST_SPECTATES")) config->host_spectates = v[0] != '0';
    // This has to stay after the PSX_NET_MODE step. It overrides the mode just read, so a request
    // for rollback still ends as 0 when the title does not support it.
    if (!psx_mod_netplay_rollback_supported()) config->mode = 0;
}

// Each kind gathers the values that different systems give the same condition, so the answer does
// not depend on the platform: 98 and 10048 both give 1. An unlisted value gives 0 and leads to the
// general sentence.
int bind_error_kind(int e)
{
    if (e == 13 || e == 10013) return 2;
    if (e == 48 || e == 98 || e == 10048) return 1;
    if (e == 49 || e == 99 || e == 10049) return 3;
    return 0;
}

void netplay_start_failure_text(int code, int have_library, const char *bind, const char *peer, int stage,
                                int system_error, const char *system_text, char *out, size_t size)
{
    if (!out || size == 0) return;
    // Returns before the other arguments are looked at, so without the library the code, stage and
    // addresses have no influence on the text.
    if (!have_library) {
        std::snprintf(out, size, "This build has no netplay: it was built without the netplay library.");
        return;
    }
    // Building a std::string from a null pointer is undefined, so null becomes empty text before
    // the split below.
    bind = bind ? bind : "";
    peer = peer ? peer : "";
    // Host and port from the bind text's last ':' when it lies within the first 63 characters.
    std::string host, port;
    const std::string b(bind);
    // Searching from the end keeps colons inside the host: "[::1]:7777" splits into "[::1]" and
    // "7777".
    const size_t colon = b.rfind(':');
    if (colon != std::string::npos && colon < 63) {
        host = b.substr(0, colon);
        port = b.substr(colon + 1);
        // ":7777" has nothing before the colon. The message then names the wildcard address
        // instead of showing a blank.
        if (host.empty()) host = "0.0.0.0";
    }
    // Large enough for the longest result: 14 characters of opening text, 11 for the number, 2 for
    // the separator, 80 of system text, the closing bracket and the terminator make 109.
    char system_part[112];
    // A null, empty or overlong text makes this false, which also stops the loop from following a
    // null pointer. One byte outside printable ASCII drops the whole text, and only the error
    // number is shown. The unsigned cast keeps bytes above 0x7F from comparing as negative.
    bool printable = system_text && *system_text && std::strlen(system_text) <= 80;
    for (const char *p = system_text; printable && *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E) printable = false;
    if (printable) std::snprintf(system_part, sizeof system_part, "(system error %d: %s)", system_error, system_text);
    else std::snprintf(system_part, sizeof system_part, "(system error %d)", system_error);

    if (code == -3) {
        if (stage == 1) {
            // The precisions in these sentences limit what is inserted: 5 characters hold any port
            // up to 65535, and 15 hold the longest dotted IPv4 address. A longer host name is cut.
            switch (bind_error_kind(system_error)) {
            case 2:
                std::snprintf(out, size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). The operating "
                              "system does not allow this port. Choose another port and start again.",
                              port.c_str(), host.c_str(), system_error);
                return;
            case 1:
                std::snprintf(out, size,
                              "Netplay could not open UDP port %.5s on %.15s (system error %d). Another program "
                              "or the operating system holds that port. Choose another port and start again.",
                              port.c_str(), host.c_str(), system_error);
                return;
            case 3:
                std::snprintf(out, size,
                              "Netplay could not listen on %.15s (system error %d). That address is not one of "
                              "this computer's addresses. Check the listen address and start again.",
                              host.c_str(), system_error);
                return;
            default:
                std::snprintf(out, size, "Netplay could not open UDP port %.5s on %.15s %s.", port.c_str(),
                              host.c_str(), system_part);
                return;
            }
        }
        if (stage == 3) std::snprintf(out, size, "Netplay could not open a network socket %s.", system_part);
        else if (stage == 2)
            std::snprintf(out, size, "Netplay could not start: \"%.60s\" is not an address and a port to listen on.",
                          bind);
        else if (stage == 4)
            std::snprintf(out, size, "Netplay could not start: the other player's address \"%.60s\" could not be used.",
                          peer);
        else std::snprintf(out, size, "Netplay could not start its connection on %.60s.", bind);
        return;
    }
    if (code == -4) std::snprintf(out, size, "Netplay could not start the online connection.");
    else std::snprintf(out, size, "Netplay could not start (code %d).", code);
}

void netplay_start_failure(int code, const PsxNetplayConfig *config)
{
    static char sentence[192];
    const char *bind = config ? config->bind : "";
    const char *peer = config ? config->peer : "";
    // The second argument is 0, so the sentence is the no-library one whatever the code is. The
    // code itself appears only in the prefix of the printed line.
    netplay_start_failure_text(code, 0, bind, peer, -1, 0, "", sentence, sizeof sentence);
    // The bracketed system part is empty: without a transport no system call failed.
    std::fprintf(stderr, "vandoriel: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code,
                 sentence, "", "", "", config ? config->slot : 0, bind, peer);
    std::fflush(stderr);
}

// The result points at a string literal, so it stays valid for the life of the process and can be
// kept in a global without a copy.
const char *netplay_exit_reason_text(const char *reason)
{
    static const struct {
        const char *reason, *text;
    } kTexts[] = {
        {"netplay_boot_mismatch", "The match ended: the players' consoles started differently (different BIOS "
                                  "image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    if (!reason) return nullptr;
    for (const auto &t : kTexts)
        if (!std::strcmp(reason, t.reason)) return t.text;
    return nullptr;
}

const char *g_netplay_exit_reason_text = nullptr;

// Does not return. The steps run in order: settle the reason, record it, stop the session, print
// the text, shut the runtime down, exit.
void netplay_soft_exit(const char *reason)
{
    // A peer that vanished while the boot digests disagreed left because of the mismatch.
    if (reason && !std::strcmp(reason, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
        reason = "netplay_boot_mismatch";
    // Looked up after the reason may have been replaced, so the players' text and the crash
    // trace's exit origin name the same cause.
    g_netplay_exit_reason_text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    // No session can force vsync off in this build, so there is no cadence to restore here.
    psx_netplay_shutdown();
    if (g_netplay_exit_reason_text) std::fprintf(stderr, "vandoriel: %s\n", g_netplay_exit_reason_text);
    std::fflush(stderr);
    shutdown_runtime();
    std::exit(0);
}

int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms)
{
    // A start time of 0 means no mismatch is recorded. The unsigned subtraction survives a clock
    // wrap: from 0xFFFFFF00 to 0x00000100 it gives 0x200, or 512 ms, which passes a hold of 500.
    return since_ms != 0 && static_cast<uint32_t>(now_ms - since_ms) >= hold_ms;
}

// One pass finds the first obstacle to a shared dump and collects what is needed for the OpenBIOS
// fallback. A lone index in first marks a player without a usable dump; first and second together
// mark two players whose dumps differ. With no reports the result is kind 0, because nothing
// contradicts OpenBIOS.
void netplay_bios_settle(NetplayBiosVerdict *verdict, const NetplayBiosReport *reports, int count)
{
    if (!verdict) return;
    *verdict = {0, 0, -1, -1};
    bool agreeing = true, all_openbios = true, any_wants_openbios = false, dump_wins = false;
    int anchor = -1;
    for (int i = 0; i < count && reports; ++i) {
        const NetplayBiosReport &r = reports[i];
        // A CRC of 0 counts as having no dump, even when has_dump is set.
        const bool usable = r.present && r.has_dump && r.dump_crc != 0;
        // Testing agreeing keeps the earliest obstacle. The loop still runs on, because the
        // OpenBIOS flags need every report.
        if (!usable && agreeing) {
            verdict->first = i;
            agreeing = false;
        }
        // An absent player blocks agreement on a dump through usable, but does not rule out
        // OpenBIOS.
        if (r.present) {
            if (!r.has_openbios) all_openbios = false;
            if (r.wants_openbios) any_wants_openbios = true;
            if (r.wants_dump && r.has_dump && !r.wants_openbios) dump_wins = true;
        }
        if (!usable) continue;
        // The first usable dump is the reference. Comparing each later one with it is enough,
        // since dumps equal to the reference are equal to each other.
        if (anchor < 0) {
            anchor = i;
        } else if (r.dump_crc != reports[anchor].dump_crc && agreeing) {
            verdict->first = anchor;
            verdict->second = i;
            agreeing = false;
        }
    }
    if (agreeing && anchor >= 0) {
        // Even with matching dumps OpenBIOS is chosen if someone wants it, everyone present has it
        // and nobody insists on the dump. Two players with CRC 0x1234 and OpenBIOS, one wanting
        // OpenBIOS, give kind 0 and CRC 0; if the other sets only wants_dump, the result is kind 1
        // with 0x1234.
        const bool openbios_instead = !dump_wins && any_wants_openbios && all_openbios;
        *verdict = {openbios_instead ? 0 : 1, openbios_instead ? 0u : reports[anchor].dump_crc, -1, -1};
        return;
    }
    // The fallback clears the indices, since the obstacle no longer matters. Only a refusal keeps
    // them, for netplay_bios_describe_refusal to read.
    if (all_openbios) *verdict = {0, 0, -1, -1};
    else verdict->kind = 2;
}

const char *netplay_bios_token(int kind)
{
    return kind == 0 ? "openbios" : kind == 1 ? "scph1001" : "";
}

void netplay_bios_format_crc(uint32_t crc, char *buffer, size_t size)
{
    if (!buffer || !size) return;
    // Zero stands for no dump and becomes empty text. Other values are padded to eight digits, as
    // the parser requires: 0x1a2b is written "00001a2b".
    if (crc) std::snprintf(buffer, size, "%08x", crc);
    else buffer[0] = '\0';
}

// Returns 0 for malformed text, which the settling rules treat like a missing dump.
uint32_t netplay_bios_parse_crc(const char *text)
{
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        // The terminator is not a hex digit, so short text ends here and is never read past its
        // end.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
        // Each digit moves the earlier ones up four bits: after "0000001", an 'f' gives 1 * 16 +
        // 15 = 31.
        value = value << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    // Trailing blanks and line ends are accepted, so a line read from a file parses. A ninth digit
    // makes the whole text invalid.
    for (const char *p = text + 8; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    return value;
}

void netplay_bios_describe_crc(uint32_t crc, char *buffer, size_t size)
{
    if (!buffer || !size) return;
    for (const PsxKnownBiosImage &img : psx_known_bios_images) {
        if (img.crc32 == crc) {
            std::snprintf(buffer, size, "%s", img.label);
            return;
        }
    }
    std::snprintf(buffer, size, "BIOS %08x", crc);
}

void netplay_bios_describe_refusal(const NetplayBiosVerdict *verdict, const NetplayBiosReport *reports, int count,
                                   char *buffer, size_t size)
{
    // Leaves the buffer untouched unless the verdict is a refusal, so callers must not expect
    // empty text otherwise.
    if (!verdict || verdict->kind != 2 || !buffer || !size) return;
    // An index of -1 fails this test, so a verdict with a single blocking player gets the general
    // sentence below. It also guards against a verdict that does not fit the given reports.
    const auto valid = [count](int i) { return i >= 0 && i < count; };
    if (reports && valid(verdict->first) && valid(verdict->second)) {
        char a[32], b[32];
        netplay_bios_describe_crc(reports[verdict->first].dump_crc, a, sizeof a);
        netplay_bios_describe_crc(reports[verdict->second].dump_crc, b, sizeof b);
        std::snprintf(buffer, size,
                      "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same "
                      "BIOS dump.",
                      a, b);
        return;
    }
    std::snprintf(buffer, size,
                  "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                  "OpenBIOS.");
}

// The rules are tried in order and the first that applies decides. The requested value uses the
// configuration's numbering, where 2 is LAN, while a result of 2 means relay.
int psx_transport_decide(int requested, int relay, int direct, int flag_a, int flag_b, int flag_c,
                         int ice_available)
{
    // A relay needs ICE and conflicts with a LAN request. There is no fallback to a direct
    // connection here.
    if (relay) return ice_available && requested != 2 ? 2 : -1;
    if (requested == 2 || direct) return 0;
    if (flag_a || flag_b) return flag_c ? 0 : -1;
    // ICE is used only on explicit request: automatic gives direct, and so does a request for ICE
    // when it is not available.
    return requested == 1 && ice_available ? 1 : 0;
}

// Gives each connected seat its own slot from 1 upward; slot 0 is never handed out. With
// slot_count 3 and host_plays set, seats 0 and 1 map to slots 1 and 2; without host_plays, seats 1
// and 2 do. On failure out_slots may already be partly written.
int psx_ice_hub_map_seats(const uint32_t *slot_ids, int by_id, int slot_count, int host_plays, const int *seats,
                          int seat_count, int *out_slots, int *out_error)
{
    const auto fail = [out_error](int code) {
        if (out_error) *out_error = code;
        return -1;
    };
    // The upper limit of 32 slots matches the size of taken, which keeps the indexing below in
    // bounds.
    if (slot_count < 2 || slot_count > 32 || seat_count < 1 || seat_count > 8 || !seats || !out_slots ||
        (by_id && !slot_ids))
        return fail(1);
    bool taken[32] = {};
    for (int i = 0; i < seat_count; ++i) {
        // Negative seats must go before the cast to unsigned further down, where -1 would match an
        // id of 0xFFFFFFFF.
        if (seats[i] < 0) return fail(2);
        for (int j = 0; j < i; ++j)
            if (seats[j] == seats[i]) return fail(3);
        int slot = -1;
        if (by_id) {
            for (int j = 1; j < slot_count; ++j)
                if (slot_ids[j] == static_cast<uint32_t>(seats[i])) {
                    slot = j;
                    break;
                }
            if (slot < 0) return fail(2);
        } else {
            slot = host_plays ? seats[i] + 1 : seats[i];
            if (slot < 1 || slot >= slot_count) return fail(2);
        }
        if (taken[slot]) return fail(3);
        taken[slot] = true;
        out_slots[i] = slot;
    }
    // Success needs every slot from 1 up to be filled: seat 0 alone with slot_count 3 and
    // host_plays leaves slot 2 empty and gives error 4.
    for (int s = 1; s < slot_count; ++s)
        if (!taken[s]) return fail(4);
    if (out_error) *out_error = 0;
    return 0;
}

const char *psx_ice_hub_map_error_text(int code)
{
    switch (code) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
    }
}

int psx_netplay_diag_snapshot(char *buffer, size_t size, int32_t *a, int32_t *b)
{
    if (buffer && size) std::snprintf(buffer, size, "off");
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

void psx_netplay_release_pads(void)
{
    sio_netplay_canonicalize_session_pads(2);
}

int psx_netplay_peer_seats(void) { return 0; }

// The starting value -1 means not read yet. Each switch has its own cache and variable, so the
// narrower ones work without PSX_START_BISECT.
static int s_bisect = -1, s_bisect_no_gc = -1, s_bisect_no_tiphold = -1, s_bisect_no_catchup = -1,
           s_bisect_no_replay = -1, s_bisect_spin = -1, s_consumer = -1;

int psx_start_bisect_enabled(void)
{
    return once_exactly_one(s_bisect, "PSX_START_BISECT",
                            "vandoriel: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start "
                            "sample; hold Start 1s offline + online; compare streams)\n");
}
int psx_start_bisect_no_gc_update_in_admit(void)
{
    return once_exactly_one(s_bisect_no_gc, "PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                            "vandoriel: start-bisect NO GameControllerUpdate in admit spin\n");
}
int psx_start_bisect_no_tiphold_capture(void)
{
    return once_exactly_one(s_bisect_no_tiphold, "PSX_START_BISECT_NO_TIPHOLD_CAPTURE",
                            "vandoriel: start-bisect NO TipHold capture refresh\n");
}
int psx_start_bisect_no_catchup(void)
{
    return once_exactly_one(s_bisect_no_catchup, "PSX_START_BISECT_NO_CATCHUP",
                            "vandoriel: start-bisect NO catch-up budget\n");
}
int psx_start_bisect_no_replay_produce(void)
{
    return once_exactly_one(s_bisect_no_replay, "PSX_START_BISECT_NO_REPLAY_PRODUCE",
                            "vandoriel: start-bisect NO Replay tip produce\n");
}
int psx_start_bisect_spin_log(void)
{
    // Passing null as the announcement makes this switch turn on silently.
    return once_exactly_one(s_bisect_spin, "PSX_START_BISECT_SPIN", nullptr);
}
int psx_start_consumer_enabled(void)
{
    return once_exactly_one(s_consumer, "PSX_START_CONSUMER",
                            "vandoriel: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO "
                            "apply; hold Start offline + online; compare game-visible timelines)\n");
}

void psx_start_bisect_log(const char *path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim)
{
    static uint32_t lines = 0;
    if (!psx_start_bisect_enabled()) return;
    // These samples have three states: a negative value prints as "na", so a missing sample is not
    // mistaken for a released button.
    const auto tri = [](int v) { return v < 0 ? "na" : v ? "1" : "0"; };
    ++lines;
    std::fprintf(stderr,
                 "vandoriel: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                 "latch=%d tip_hold=%d resim=%d\n",
                 lines, "offline", path ? path : "?", wall_ms(), sim, tri(sdl), tri(cap), tri(deb), tri(sio),
                 latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

uint32_t psx_start_consumer_offline_frame(void)
{
    static uint32_t frames = 0;
    // Counting starts at 1, so 0 can only mean the diagnostic is off, until the 32-bit counter
    // wraps.
    return psx_start_consumer_enabled() ? ++frames : 0;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons)
{
    static uint32_t lines = 0;
    static struct {
        bool seen;
        uint32_t sim;
        int start;
    } last[3] = {};
    // The slot test protects the three-entry table below.
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 2) return;
    const int start = (buttons & 0x8) == 0; // active low: a clear bit is a pressed button
    const char *edge = "-";
    if (last[slot].seen) {
        // The change test comes before the repeat test, so a Start change within one sim value is
        // still logged. At sim 10, 0xFFFF prints start=0, a repeat is silent, and 0xFFF7 prints
        // start=1 with an edge mark.
        if (start != last[slot].start) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
        else if (sim == last[slot].sim) return;
    }
    ++lines;
    std::fprintf(stderr,
                 "vandoriel: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 lines, "offline", sim, slot, start, edge, buttons, wall_ms(), 0);
    last[slot] = {true, sim, start};
}

} // extern "C"

VandorielV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &disc)
{
    VandorielV4::NetplayDiscExpect expect = g_netplay_disc_expect;
    if (!g_disc_netplay_fps.empty()) {
        std::string stem = disc.stem().string();
        // Only ASCII letters are raised, independent of locale: "discs/Game (Disc 1).cue" looks up
        // "GAME (DISC 1)". Keys in the map must be stored the same way or they are not found.
        for (char &c : stem)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        const auto it = g_disc_netplay_fps.find(stem);
        if (it != g_disc_netplay_fps.end()) expect.toc_sha256 = it->second;
    }
    return expect;
}

void apply_netplay_local_viewport_aspect(bool netplay_on)
{
    if (!netplay_on || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        // Turning the viewport off leaves the display aspect globals as they are; an aspect chosen
        // earlier is not restored.
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    const auto fixed = [](int num, int den) {
        g_video_aspect_num = num;
        g_video_aspect_den = den;
        // Clears the adaptive view, so a fixed choice replaces an adaptive one set before.
        g_ws_adaptive_view = 0;
        std::printf("vandoriel: mod selected fixed display aspect %u:%u\n", unsigned(num), unsigned(den));
    };
    switch (g_netplay_local_viewport_aspect) {
    case 1: fixed(16, 9); break;
    case 2: fixed(21, 9); break;
    case 3:
        fixed(16, 9);
        // Must follow the call to fixed, which resets this flag. 16:9 is only the starting aspect;
        // the view may widen up to 21:9.
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
        std::printf("vandoriel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    g_video_aspect_num, g_video_aspect_den, 21u, 9u);
        break;
    case 4:
        // Keeps 21:9 if it is already selected and turns any other aspect, such as 4:3, into 16:9.
        if (g_video_aspect_num == 21 && g_video_aspect_den == 9) fixed(21, 9);
        else fixed(16, 9);
        break;
    // An unknown choice keeps the current aspect, but the local viewport has already been switched
    // on above.
    default: break;
    }
}
