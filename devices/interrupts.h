/* The interrupt controller: I_STAT, I_MASK, the CPU's interrupt-pending bit (CAUSE bit 10) and
 * delivery of interrupts into running guest code.
 *
 * I_STAT and I_MASK are stored by the I/O register window (core/io_window), which also applies
 * their guest write rules; they are declared here too for the devices that raise lines.
 *
 * Scaffold: raising a line, the CAUSE refresh and the in-exception reader exist so far; the device
 * trace note, the interrupt check and delivery come with the interrupt controller's own module.
 * C99 and C++ alike. Emulation thread only. */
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

/* Raises interrupt line `line` (0-10): sets its I_STAT bit and refreshes CAUSE bit 10. `note` is
 * the raising device's trace value (the CD-ROM passes its interrupt flag byte). Idempotent. */
void psx_irq_raise(int32_t line, int32_t note);
/* CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0; the other CAUSE bits are kept. */
void psx_irq_refresh_cause_ip2(void);
/* Installs the CAUSE word to maintain (null: none) and refreshes it at once. */
void psx_irq_set_cause_ptr(uint32_t *cause);
/* 1 while the guest runs its exception handler. */
int psx_get_in_exception(void);
/* Zeroes I_STAT, I_MASK and the VBlank counter (machine bring-up). */
void interrupts_init(void);

#ifdef __cplusplus
}
#endif

#endif
