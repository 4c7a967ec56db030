/* The memory-card protocol: the card of the selected port answering the bytes the serial port
 * routes to it.
 *
 * Three commands, each opened by 0x81: read a 128-byte sector ("R", 140 bytes in all), write a
 * sector ("W", 138 bytes) and identify the card ("S", 8 bytes); every answered byte but the last
 * is acknowledged. Sectors come from and go to the card images of devices/memcard, and the card's
 * file is written after every sector the guest writes. One working state serves the card being
 * talked to; each port keeps a saved copy that the serial port's routing loads and stores.
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_DEVICES_MEMCARD_PROTOCOL_H
#define VANDORIEL_DEVICES_MEMCARD_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One card byte from the serial port's routing: sets the answer byte and STAT bits 0-2, and STAT
 * bit 7 when the card acknowledges. */
void mc_process_byte(uint8_t byte);

#ifdef __cplusplus
}
#endif

#endif
