/* The serial port (SIO0): two controller ports, each carrying a pad and a memory card that share
 * one select line.
 *
 * The guest drives the port through five registers at 0x1F801040-0x1F80105F: it asserts the
 * select line (CTRL bit 1), writes bytes to DATA and reads one answer byte back per byte written.
 * The first byte of a selection picks the device (0x01 the pad, 0x81 the memory card); each byte
 * takes 1,088 guest cycles on the wire, and a byte the device acknowledges is followed 170 cycles
 * later by the /ACK, which raises interrupt line 7 when CTRL bit 12 asks for it.
 *
 * This header is the port's whole outside face: the register functions of the I/O window, the
 * guest clock's entry points, the pad-port setters and getters the host frontend and start-up
 * drive (the controller protocol itself is devices/pad), the state section of machine state
 * images, and the statistics the freeze watchdog and the debug server read. The memory-card
 * protocol is devices/memcard_protocol, the card files devices/memcard, the diagnostic rings
 * devices/sio_diag and devices/card_diag.
 *
 * C99 and C++ alike. Emulation thread only, except the peek and freeze-diagnostic readers, which
 * the freeze watchdog calls from its own thread without locks. */
#ifndef VANDORIEL_DEVICES_SIO_H
#define VANDORIEL_DEVICES_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Registers and the guest clock ---------------------------------------------------------- */

/* Resets the port, the pad protocol and per-port pad state, the card protocol with both saved
 * card records, and the port's statistics and diagnostic rings (with the card read summary and
 * data-write watch) to their power-on state (machine bring-up, after the interrupt controller and
 * before the pads). The host's pad settings (the older config behaviour, multitap analog) are
 * kept. */
void sio_init(void);
/* Register access from the bus (0x1F801040-0x1F80105F). A DATA read returns the answer byte
 * zero-extended whatever the access width. */
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
/* The device service's step: walks the transfer timing by cycles while a byte or /ACK is in
 * flight. */
void sio_advance(uint32_t cycles);
/* Cycles to the next serial-port event (a byte completing, an /ACK, the legacy countdown) when
 * mask has bit 7 set; all ones when none or when bit 7 is clear. */
uint32_t sio_cycles_to_irq(uint32_t mask);
/* 1 while a byte or an /ACK is in flight (the serial timing switch). */
extern int32_t g_sio_timing_active;
/* Walks the transfer timing by cycles when positive, then runs the legacy countdown one tick.
 * The result is always 0. Register reads call it with 0 first, writes last; the bus calls it
 * before each I_STAT read. */
int32_t sio_tick(int32_t cycles);
/* sio_tick(64). */
int32_t sio_tick_quantum(void);
/* Called by the bus on every I_MASK write with the old and the stored mask (card hand-off
 * records). */
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);

/* Values without side effects. */
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
int32_t sio_peek_ack_visible_reads(void);
/* Bytes routed so far (wraps at 2^32): the progress measure of the byte trace. */
uint32_t sio_get_seq(void);
/* 1 when a read of the status register would change nothing but the register itself: the
 * countdown that counts accesses does not run and the access is not one at which the port polls
 * the debug server. */
int sio_stat_read_is_plain(void);
/* 1 while a memory-card transaction is in progress (working state or either saved record
 * mid-transaction); VBlank is held back while it is 1 and bytes keep flowing. */
int sio_card_protocol_active(void);
/* 1 while the frame's presentation should wait for a card transaction that is still making
 * progress, for at most one sixth of a guest second without a new byte. */
int sio_hold_present_for_card(void);
/* Each pointer may be null. card_busy is sio_card_protocol_active(). */
void sio_get_freeze_diag(int32_t *irq_pending, int32_t *countdown, uint16_t *stat, uint16_t *ctrl,
                         int32_t *card_busy);

/* Transfer timing at a glance (sixteen 64-bit values). */
typedef struct SioPaceState {
    uint64_t paced;              /* always 1: transfers are timed */
    uint64_t tick_quantum;       /* 64 */
    uint64_t shift_active;
    uint64_t shift_remaining;
    uint64_t tx_buffered;
    uint64_t pending_ack;
    uint64_t ack_remaining;
    uint64_t bus_owner;
    uint64_t bus_byte_index;
    uint64_t bytes_buffered;     /* DATA writes that waited behind a shifting byte */
    uint64_t bytes_dropped_full; /* DATA writes dropped because one byte shifted and one waited */
    uint64_t reserved0;
    uint64_t buffer_promotions;  /* buffered bytes moved onto the wire */
    uint64_t buffer_promotions_card; /* ... of those, while the card owned the bus */
    uint64_t pad_start_in_card_data; /* 0x01 bytes routed while the card was in states 10-12 */
    uint64_t reserved1;
} SioPaceState;

/* Burst statistics are not kept: the record is zero-filled. */
typedef struct SioBurstStats {
    uint64_t values[10];
} SioBurstStats;

void sio_get_pace_state(SioPaceState *out);
void sio_get_burst_stats(SioBurstStats *out);
/* sio_advance calls with a non-zero cycle count, and of those the ones with a transfer in flight. */
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);

/* ---- State section of machine state images ------------------------------------------------ */

#define SIO_SNAPSHOT_BYTES 565u

/* 565. */
uint32_t sio_snapshot_bytes(void);
/* Writes the section into a buffer of sio_snapshot_bytes() bytes. */
void sio_snapshot_write(uint8_t *buffer);
/* 1 when data is a section this build can restore: 565 bytes or one of the older 561-, 557- and
 * 541-byte layouts, with every index and type inside its range; else 0. */
int sio_snapshot_validate(const uint8_t *data, uint32_t length);
/* Restores a section that sio_snapshot_validate accepts and answers 1; anything else is refused
 * with 0 before any state changes. */
int sio_snapshot_read(const uint8_t *data, uint32_t length);
/* The ends of the section's five parts (registers, pads, memory card, transfer timing, rest):
 * 10, 38, 475, 533, 565. */
void sio_snapshot_section_ends(uint32_t out[5]);

/* ---- Pad ports (the controller protocol's per-port state) ---------------------------------- */
/* Pad types: 0 digital, 1 analog, 2 JogCon, 3 NeGcon; a type of 4 or more counts as 0. Setters
 * ignore ports above 1. Sticks are left X, left Y, right X, right Y with 0x80 the centre. */

/* Immediate type change. Type 2 also makes the port configuration-capable. */
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
/* Immediate type 1 (analog non-zero) or 0. */
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
/* A type to take at the start of a later exchange (when the guest has not locked the mode). */
void sio_request_pad_type(int port, int type);
void sio_set_pad_connected(int port, int connected);
void sio_connect_pad(int port);
void sio_set_pad_config_capable(int port, int capable);
/* The 16-bit button word, active low (a clear bit is a pressed button). */
void sio_set_pad_state_slot(int port, uint16_t buttons);
/* Port 0's button word. */
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
/* The NeGcon's three analog values in the order its poll answers them (I, II, L). */
void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
/* The older configuration behaviour (both ports leave configuration mode). */
void sio_set_legacy_cfg(int on);
int sio_get_legacy_cfg(void);

/* There is no multitap: the switches are accepted and change nothing; the queries answer 0. The
 * analog flag is only stored for the frontend. */
void sio_set_multitap(int on);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog(void);

/* The NeGcon values as sio_get_pad_negcon hands them out. */
typedef struct NegconState {
    uint16_t i_ii; /* value 0 in the low byte, value 1 in the high byte */
    uint8_t l;     /* value 2 */
} NegconState;

/* Port 0's button word. */
uint16_t sio_get_pad_buttons(void);
/* The button word; 0xFFFF for ports above 1. */
uint16_t sio_get_pad_buttons_slot(int port);
/* 0 for ports above 1. */
int sio_get_pad_connected(int port);
int sio_get_pad_analog(int port); /* the pad type */
int sio_get_pad_mode_locked(int port);
int sio_get_pad_config_capable(int port);
/* The pending type request, -1 when none (or for ports above 1). */
int sio_get_pad_type_request(int port);
/* The four stick bytes (0x80 each for ports above 1); nothing when out is null. */
void sio_get_pad_sticks(int port, uint8_t out[4]);
/* Zero for ports above 1; nothing when out is null. */
void sio_get_pad_negcon(int port, NegconState *out);
/* The motor values the guest last sent; both 0 unless the port is 0 or 1 and connected. Either
 * output may be null. Returns the small motor value. */
uint8_t sio_get_pad_rumble(int port, uint8_t *small_motor, uint8_t *large_motor);
/* Puts both ports into the canonical session state (digital pads, connected, nothing pressed, no
 * exchange running) and returns the connected mask (3). The argument is not used. */
int sio_netplay_canonicalize_session_pads(int unused);

#ifdef __cplusplus
}
#endif

#endif
