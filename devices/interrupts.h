/* The interrupt controller: I_STAT, I_MASK and delivery of interrupts into running guest code.
 *
 * Scaffold: only the two registers, raising a line and the in-exception reader exist so far;
 * the CAUSE bit refresh, the device trace note, the interrupt check and delivery come with the
 * interrupt controller's own module. */
#ifndef VANDORIEL_DEVICES_INTERRUPTS_H
#define VANDORIEL_DEVICES_INTERRUPTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* I_STAT (0x1F801070): a device sets bit n to raise line n. */
extern uint32_t i_stat;
/* I_MASK (0x1F801074): bits 0-10. */
extern uint32_t i_mask;

/* Raises interrupt line `line` (0-10): sets its I_STAT bit. `note` is the raising device's trace
 * value (the CD-ROM passes its interrupt flag byte). */
void psx_irq_raise(uint32_t line, uint32_t note);

/* 1 while the guest runs its exception handler. */
int psx_get_in_exception(void);

#ifdef __cplusplus
}
#endif

#endif
