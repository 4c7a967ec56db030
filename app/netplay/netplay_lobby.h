/* The online lobby client as the rest of the system calls it (psx_lobby_).
 *
 * This build carries no lobby client: every function answers as if no lobby were connected (the
 * "nothing", 0, -1, empty-text and zero-record answers below are requirements callers rely on).
 * Arguments are declared where a caller in this build passes one; the rest take none.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_APP_NETPLAY_LOBBY_H
#define VANDORIEL_APP_NETPLAY_LOBBY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The lobby's match agreement: all zero here, which readers take as "no agreement". */
typedef struct PsxLobbyMatchCaps {
    uint32_t valid; /* first field: non-zero when a lobby agreed on the match */
    int32_t aspect_num, aspect_den;
    uint32_t flags;
} PsxLobbyMatchCaps;

/* An opaque zero record for the other record queries. */
typedef struct PsxLobbyRecord {
    uint32_t valid;
    uint32_t words[15];
} PsxLobbyRecord;

/* Do nothing. */
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(void);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(void);
void psx_lobby_set_disc_fp(const char *fingerprint);
void psx_lobby_set_max_slots(void);
void psx_lobby_set_relay_host_pref(void);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(void);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void);
void psx_lobby_set_allow_spectators(void);
void psx_lobby_set_mod_offer(void);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(void);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(void);
void psx_lobby_set_bios_offer(void);
void psx_lobby_set_memcard_offer(void);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(void);
void psx_lobby_clear_launch_pending(void);

/* 0 (false, none). */
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
int psx_lobby_list_get(void);
int psx_lobby_online_count(void);
int psx_lobby_online_get(void);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
int psx_lobby_ice_take_guest_agent(void);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
int psx_lobby_need_mods_get(void);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(void);
int psx_lobby_decode_match_caps(void);
int psx_lobby_member_count(void);
int psx_lobby_member_get(void);
int psx_lobby_server_chat_count(void);
int psx_lobby_server_chat_get(void);
int psx_lobby_member_is_host(void);
int psx_lobby_poll_signal(void);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
int psx_lobby_automatch_ruleset_get(void);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
int psx_lobby_automatch_found_get(void);
int psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
int psx_lobby_chat_get(void);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);

/* -1. */
int psx_lobby_connect(void);
int psx_lobby_create(void);
int psx_lobby_join(void);
int psx_lobby_leave(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_kick(void);
int psx_lobby_spectator_slot(void);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(void);
int psx_lobby_mod_xfer_start(void);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(void);
int psx_lobby_member_latency_ms(void);
int psx_lobby_send_server_chat(void);
int psx_lobby_send_signal(void);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(void);
int psx_lobby_send_chat(void);
int psx_lobby_report_chat(void);
int psx_lobby_set_blocks(void);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(void);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(void);
int psx_lobby_seat_move_self(void);
int psx_lobby_seat_swap_request(void);
int psx_lobby_seat_swap_respond(void);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(void);
int psx_lobby_start_message(void);

int psx_lobby_spectator_slot_base(void); /* 64 */

/* "" (empty text). */
const char *psx_lobby_display_name(void);
const char *psx_lobby_player_id(void);
const char *psx_lobby_disc_fp(void);
const char *psx_lobby_ice_launch_error(void);
const char *psx_lobby_host_player_id(void);
const char *psx_lobby_automatch_error(void);

/* A static record filled with zeros (never null). */
const PsxLobbyMatchCaps *psx_lobby_match_caps(void);
const PsxLobbyRecord *psx_lobby_join_info(void);
const PsxLobbyRecord *psx_lobby_mod_offer(void);
const PsxLobbyRecord *psx_lobby_turn_credentials(void);
const PsxLobbyRecord *psx_lobby_bios_offer(void);
const PsxLobbyRecord *psx_lobby_memcard_offer(void);

/* PSX_NET_LOBBY_URL when set and non-empty, else the built-in endpoint. */
const char *psx_lobby_default_url(void);
const char *psx_lobby_game_version(void); /* "0.0.0" */
int psx_lobby_seat_valid(int seat);       /* seat < 8, as unsigned */
/* 0, emptying the buffer when both are given. */
int psx_lobby_mod_xfer_failed(char *buffer, size_t size);
int psx_lobby_json_str(int a, int b, char *buffer, size_t size);
/* -1 for a null token buffer or a capacity below 9; else "openbios" into the token buffer, CRC 0,
 * an empty description, and 0. */
int psx_lobby_settle_session_bios(char *token, size_t capacity, uint32_t *crc, char *description,
                                  size_t description_capacity);
/* -1, with "this build has no lobby client" in the error buffer when it is given. */
int psx_lobby_replay_room(int value, char *error, size_t size);
int psx_lobby_ingest_record(int value, char *error, size_t size);

#ifdef __cplusplus
}
#endif

#endif
