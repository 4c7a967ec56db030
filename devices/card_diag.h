/* Memory-card diagnostics: where card data went.
 *
 * Two records for a developer tracing a title's save code: a table of the first 32 sector reads
 * the card protocol completed, and the card data-write watch, which remembers the last card data
 * byte the guest read from the serial port and records the next guest store to RAM that writes
 * that byte (the guest copying the sector into its buffer). The memory bus calls the check on
 * every RAM store while the watch is armed.
 *
 * C99 and C++ alike. Written on the emulation thread; the debug server reads without locks. */
#ifndef VANDORIEL_DEVICES_CARD_DIAG_H
#define VANDORIEL_DEVICES_CARD_DIAG_H

#include <stdint.h>

#include "core/device_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CARD_READ_SUMMARY_MAX 32u
#define CARD_DATA_WRITES_RING_SIZE 4096u

typedef struct CardReadSummaryEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t func;     /* g_debug_current_func_addr */
    uint32_t store_pc; /* g_debug_last_store_pc */
    uint16_t sector;
    uint8_t port;
    uint8_t cmd;
    uint8_t checksum;
    uint8_t data_idx;
    uint32_t dest;     /* guest destination, 0 until set */
    uint8_t data[16];  /* the first 16 data bytes */
} CardReadSummaryEntry;

typedef struct CardDataWriteRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;     /* the store's address */
    uint32_t store_pc;
    uint32_t func;
    uint32_t value;    /* the stored value */
    uint16_t mc_state; /* card state when the watch was armed */
    uint8_t data_idx;  /* card data index when armed */
    uint8_t width;     /* store width in bytes */
    uint8_t port;
} CardDataWriteRecord;

/* The watch's armed flag (g_card_data_writes_armed, core/device_hooks.h): the memory bus calls
 * card_data_writes_check only while it is set. */

/* Appends a finished read while fewer than 32 are held. data holds at least 16 bytes. */
void card_read_summary_record(uint32_t port, uint32_t cmd, uint32_t sector, uint32_t checksum,
                              uint32_t data_idx, const uint8_t *data);
/* The table (optional) and the number of entries. */
uint32_t card_read_summary_get(const CardReadSummaryEntry **table);
/* Clears the table, its count and its sequence. */
void card_read_summary_reset(void);
/* Sets the destination of the latest entry; nothing when there is none. */
void card_read_summary_set_dest(uint32_t dest);

/* Arms the watch with a card data byte the guest read (the latest read wins). */
void card_data_writes_arm(uint32_t byte, uint32_t mc_state, uint32_t data_idx, uint32_t port);
/* Called for every guest store to RAM (width 4, 2 or 1); while armed, a store whose lowest byte
 * equals the armed byte is recorded and the watch disarms. 1 when recorded. */
int card_data_writes_check(uint32_t addr, uint32_t value, uint32_t width);
/* The ring (optional), the sequence number (optional) and the next slot (optional); returns the
 * records held (at most 4,096). */
uint32_t card_data_writes_get(const CardDataWriteRecord **ring, uint64_t *seq, uint32_t *head);
/* Clears the ring, the sequence, the head and the arm. */
void card_data_writes_reset(void);

#ifdef __cplusplus
}
#endif

#endif
