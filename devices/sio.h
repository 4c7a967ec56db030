/* The serial port: pads and memory cards.
 *
 * Scaffold: the side-effect-free readers (no pad pressed, idle registers), the register functions
 * of the I/O window (reads 0, writes ignored), the guest clock's advance and horizon (no event),
 * the I_MASK hand-off hook, the byte-trace sequence (never moving) and the card-transaction query
 * (never active) exist so far; the port itself comes with the serial port's own
 * module. C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_SIO_H
#define VANDORIEL_DEVICES_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The active-low button word of pad port 1 (0xFFFF: nothing pressed). */
uint16_t sio_get_pad_buttons(void);
/* The status and control registers, read without side effects. */
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);

void sio_init(void);
/* Register access from the bus (0x1F801040-0x1F80105F). */
uint32_t sio_read(uint32_t addr);
void sio_write(uint32_t addr, uint32_t value);
/* Walks the transfer timing by cycles when positive; the result is not used. */
int32_t sio_tick(int32_t cycles);
void sio_advance(uint32_t cycles);
/* Cycles to the next serial-port event among the lines in mask; all ones when none. */
uint32_t sio_cycles_to_irq(uint32_t mask);
/* Called on every I_MASK write with the old and the stored mask. */
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
/* Sequence number of the port's byte trace: it changes whenever a byte moves. */
uint32_t sio_get_seq(void);
/* 1 while a memory-card transaction is in progress (the VBlank waits for it while it progresses). */
int sio_card_protocol_active(void);

/* Pad ports as start-up and the frontend set them (ports 0 and 1; other ports are ignored). */
void sio_set_pad_connected(int port, int on);
void sio_set_pad_analog(int port, int analog, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_set_pad_config_capable(int port, int on);
void sio_set_pad_state_slot(int port, uint16_t buttons);
uint16_t sio_get_pad_buttons_slot(int port);
void sio_set_pad_sticks(int port, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_set_pad_negcon(int port, uint8_t a, uint8_t b, uint8_t c);
void sio_set_pad_type(int port, int type, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3);
void sio_request_pad_type(int port, int type);
/* The small motor value; both outputs 0 (no controller protocol sets the motors yet). */
uint8_t sio_get_pad_rumble(int port, uint8_t *small_motor, uint8_t *large_motor);
/* Multitap (not supported: the port query always answers port 1) and legacy pad configuration. */
int sio_get_multitap(void);
void sio_set_multitap(int on);
void sio_set_multitap_port(int port2);
int sio_get_multitap_analog(void);
void sio_set_multitap_analog(int on);
int sio_pad_on_multitap(int port);
void sio_set_legacy_cfg(int on);
/* Puts the pad protocol of count ports into a canonical state for a netplay session. */
void sio_netplay_canonicalize_session_pads(int count);

#ifdef __cplusplus
}
#endif

#endif
