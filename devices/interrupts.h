/* The interrupt controller: I_STAT, I_MASK and delivery of interrupts into running guest code.
 *
 * Scaffold: only the two registers and the in-exception reader exist so far; raising lines,
 * the interrupt check and delivery come with the interrupt controller's own module. */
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

/* 1 while the guest runs its exception handler. */
int psx_get_in_exception(void);

#ifdef __cplusplus
}
#endif

#endif
