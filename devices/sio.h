/* The serial port: pads and memory cards.
 *
 * Scaffold: only the side-effect-free readers exist so far, answering as with no pad pressed and
 * idle registers; the port itself comes with the serial port's own module. */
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

#ifdef __cplusplus
}
#endif

#endif
