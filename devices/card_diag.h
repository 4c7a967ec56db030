/* Memory-card diagnostics: the card-data write watch over guest RAM stores. C99 and C++ alike. */
#ifndef VANDORIEL_DEVICES_CARD_DIAG_H
#define VANDORIEL_DEVICES_CARD_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero while the watch is armed; the memory bus calls the check only then. */
extern int g_card_data_writes_armed;

/* Called for every guest store to RAM; 1 when the store was recorded. */
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);

#ifdef __cplusplus
}
#endif

#endif
