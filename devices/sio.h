/* The serial port: pads and memory cards.
 *
 * Scaffold: the side-effect-free readers (no pad pressed, idle registers), the register functions
 * of the I/O window (reads 0, writes ignored), the guest clock's advance and horizon (no event)
 * and the I_MASK hand-off hook exist so far; the port itself comes with the serial port's own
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

#ifdef __cplusplus
}
#endif

#endif
