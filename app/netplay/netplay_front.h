/* The netplay front: what remains real in a build without a netplay transport.
 *
 * The netplay configuration record with its defaults and environment variables, the start-failure
 * sentence and line (a requested start always fails here and the process ends with exit code 1),
 * the texts that end a match and the soft exit, the rules by which players agree on a BIOS image,
 * the transport decision, the mapping of connections to seats, the per-disc expectation handed to
 * disc identification, the local-viewport aspect choice and two switchable start-button
 * diagnostics. Most of it has no caller in this build; it is kept so the lobby and transport can
 * be added without touching start-up.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_NETPLAY_FRONT_H
#define VANDORIEL_APP_NETPLAY_FRONT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t host_spectates;
    int32_t slots;
    int32_t input_player; /* -1: follow the slot / derive from the players' devices */
    int32_t delay;
    int32_t prediction;
    int32_t force_turn;
    int32_t transport; /* 0 automatic, 1 ICE, 2 LAN */
    int32_t mode;      /* 0 delay-sync, 1 rollback */
    int32_t guest_memcard;
    char content_fp[65];
    uint32_t session_id;
    char bind[64];
    char peer[64];
} PsxNetplayConfig;

/* Zeroes the record and sets the defaults: 2 slots, input player -1, delay 2, prediction 4,
 * session 1, bind "0.0.0.0:7777". A null pointer is ignored. */
void psx_netplay_config_defaults(PsxNetplayConfig *config);
/* Applies PSX_NETPLAY and the PSX_NET_ family; a title netplay profile without rollback forces
 * delay-sync. */
void psx_netplay_apply_env(PsxNetplayConfig *config);
/* Copies text into a 64-byte address field, keeping at most 63 characters. */
void psx_netplay_copy_address(char field[64], const char *text);

/* The one sentence that explains a failed start; nothing is written for a null buffer or size 0.
 * Without the netplay library the sentence is always the no-library one. */
void netplay_start_failure_text(int code, int have_library, const char *bind, const char *peer, int stage,
                                int system_error, const char *system_text, char *out, size_t size);
/* Prints "vandoriel: netplay start failed (code) — sentence (slot=... bind=... peer=...)". */
void netplay_start_failure(int code, const PsxNetplayConfig *config);
/* 2 for access refused, 1 for an address in use, 3 for an address not available, else 0. */
int bind_error_kind(int system_error);

/* The text that tells the players why a match ended, or null for a reason without one. */
const char *netplay_exit_reason_text(const char *reason);
/* The text of the last soft exit (null before one). */
extern const char *g_netplay_exit_reason_text;
/* Ends a match and the process: the reason's text to stderr, the orderly shutdown, exit code 0. */
void netplay_soft_exit(const char *reason);
/* since_ms != 0 and now_ms - since_ms >= hold_ms, in unsigned 32-bit arithmetic. */
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);

/* --- BIOS agreement between the players of a match. --- */
typedef struct NetplayBiosReport {
    int32_t present;
    int32_t has_openbios;
    int32_t has_dump;
    int32_t wants_openbios;
    uint32_t dump_crc;
    int32_t wants_dump;
} NetplayBiosReport;

typedef struct NetplayBiosVerdict {
    int32_t kind; /* 0 use OpenBIOS, 1 use the agreed dump, 2 refuse */
    uint32_t crc; /* the agreed dump's CRC-32 for kind 1 */
    int32_t first, second; /* the players that block agreement, -1 when none */
} NetplayBiosVerdict;

void netplay_bios_settle(NetplayBiosVerdict *verdict, const NetplayBiosReport *reports, int count);
const char *netplay_bios_token(int kind); /* "openbios", "scph1001", or "" */
void netplay_bios_format_crc(uint32_t crc, char *buffer, size_t size);
uint32_t netplay_bios_parse_crc(const char *text);
void netplay_bios_describe_crc(uint32_t crc, char *buffer, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosVerdict *verdict, const NetplayBiosReport *reports, int count,
                                   char *buffer, size_t size);

/* --- Transport and seats. --- */
/* -1 no transport, 0 direct, 1 ICE, 2 relay. */
int psx_transport_decide(int requested, int relay, int direct, int flag_a, int flag_b, int flag_c,
                         int ice_available);
/* 0, or -1 with an error code 1..4 in *out_error. */
int psx_ice_hub_map_seats(const uint32_t *slot_ids, int by_id, int slot_count, int host_plays, const int *seats,
                          int seat_count, int *out_slots, int *out_error);
const char *psx_ice_hub_map_error_text(int code);

/* --- Diagnostics. --- */
int psx_netplay_diag_snapshot(char *buffer, size_t size, int32_t *a, int32_t *b);
void psx_netplay_release_pads(void);
int psx_netplay_peer_seats(void);

int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
void psx_start_bisect_log(const char *path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);

#ifdef __cplusplus
}

#include "cdrom/disc_id.h"

#include <filesystem>
#include <string>
#include <unordered_map>

/* The title's local-viewport layout: vertical split (1) or none; its aspect choice (0 none, 1 16:9,
 * 2 21:9, 3 adaptive, 4 fixed); whether it uses the projection renderer; and whether sessions
 * negotiate mod content. Set from the title profile. */
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_aspect;
extern int g_netplay_local_viewport_projection;
extern int g_netplay_content_negotiation;

/* The title's netplay disc requirements, and per-disc TOC fingerprints by upper-cased file stem. */
extern VandorielV4::NetplayDiscExpect g_netplay_disc_expect;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;

/* The netplay local viewport: off unless netplay is on and the title splits the screen with an
 * aspect choice; then on for the local port, with the display aspect the choice gives. */
void apply_netplay_local_viewport_aspect(bool netplay_on);

/* A copy of the title's record, its fingerprint replaced by the disc's own when one is listed. */
VandorielV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &disc);
#endif

#endif
