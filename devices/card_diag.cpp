// Memory-card diagnostics: the home of the card-data write watch, which is never armed yet, so a
// store is never recorded.
//
// Still missing (the serial-port issue completes this module in place): arming, the 4,096-record
// ring and its readers.

#include "devices/card_diag.h"

extern "C" {
int g_card_data_writes_armed = 0;
}

extern "C" int card_data_writes_check(uint32_t, uint32_t, uint32_t) { return 0; }
