/* The controller protocol: the pad of the selected port answering the bytes the serial port
 * routes to it.
 *
 * An exchange is 0x01 (address the pad), a command byte and parameter bytes; the pad answers one
 * reply byte per byte and acknowledges every answered byte but the last. It knows the poll (0x42:
 * buttons and sticks, motor values in its parameters), configuration mode (0x43) and the
 * configuration commands that switch digital and analog, lock the mode and map the two rumble
 * motors, and the replies of the JogCon (a steering dial with a motor) and the NeGcon (a twisting
 * pad with analog buttons). The per-port state it answers from is set by the host through the
 * sio_set_pad_* functions of devices/sio.h.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_DEVICES_PAD_H
#define VANDORIEL_DEVICES_PAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The older configuration behaviour (0 or 1); start-up sets it through sio_set_legacy_cfg. */
extern int32_t g_pad_legacy_cfg;

/* One byte of an exchange, from the serial port's routing: sets the answer byte and STAT bits
 * 0-2, and STAT bit 7 when the pad acknowledges. */
void pad_process_byte(uint8_t byte);
/* Writes a JogCon's whole poll reply for a port: id, 0x5A, the button word and the dial block
 * (steering, its sign, direction of turn and motor command); the steering is then remembered. */
void pad_fill_jogcon_poll(int port, uint8_t id);

#ifdef __cplusplus
}
#endif

#endif
