/* The DMA controller: seven channels moving words between guest RAM and the devices.
 *
 *   0 MDEC in, 1 MDEC out, 2 GPU (block, manual, linked list; GPUREAD to RAM), 3 CD-ROM,
 *   4 SPU, 5 PIO (nothing behind it), 6 OTC (ordering-table clear).
 *
 * Registers at 0x1F801080-0x1F8010FF: per channel MADR, BCR, CHCR at 0x1F801080 + 16n, then DPCR
 * (0x1F8010F0) and DICR (0x1F8010F4). Channels 2 (except linked lists), 4, 5 and 6 move all their
 * words inside the register write that starts them and complete at once or after a fixed delay;
 * the MDEC channels, the CD-ROM channel and the GPU linked-list walk progress over guest time in
 * dma_advance. A GPU linked list holds the guest CPU: the clock advances by the walk's own cycles,
 * with every device serviced, until the list has been sent. Completions set DICR flags and raise
 * interrupt line 3.
 *
 * C99 and C++ alike. Emulation thread only; the debug readers hand out ring pointers that other
 * threads may copy without locks (diagnostic values). */
#ifndef VANDORIEL_DEVICES_DMA_H
#define VANDORIEL_DEVICES_DMA_H

#include <stdint.h>

#include "core/device_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DMA_CHANNELS 7
#define DMA_SNAPSHOT_BYTES 253u
#define DMA_TRACE_RECORDS 16384u
#define DMA_CDROM_HISTORY_RECORDS 8192u
#define DMA_CD_LOG_RECORDS 65536u
#define DMA_GPU_HOLD_RECORDS 4096u
#define DMA_GPU_LL_NODE_LIMIT 0x40000u /* 262,144 nodes */

/* Trace record kinds. */
#define DMA_TRACE_START 0x53u      /* 'S' */
#define DMA_TRACE_COMPLETE 0x43u   /* 'C' */
#define DMA_TRACE_DICR_WRITE 0x57u /* 'W' */

/* ---- GPU linked-list walker --------------------------------------------------------------- */

/* The state of one walk of an ordering table. */
typedef struct GpuLinkedListWalker {
    uint8_t active;
    uint8_t phase;   /* 1 read header, 2 begin node, 3 send words */
    uint8_t send;    /* the current node's words go to GP0 */
    uint8_t aborted; /* the node limit was reached */
    uint32_t start;
    uint32_t current;    /* current node address */
    uint32_t next;       /* next node address (24 bits) */
    uint32_t words;      /* words in the current node */
    uint32_t words_sent; /* of them */
    uint32_t stall;      /* cycles before the next step may run */
    uint32_t nodes_read;
    uint32_t node_limit;
    uint32_t progress; /* headers plus words */
    uint32_t rank;     /* empty nodes passed; all ones at the start so the first is rank 0 */
} GpuLinkedListWalker;

/* The walker's callbacks. Every slot but read_word may be null: the walk then skips it (a null
 * resolve_address keeps the address, a null begin_node means "send"). */
typedef struct GpuLinkedListOps {
    uint32_t (*resolve_address)(void *context, uint32_t address);
    uint32_t (*read_word)(void *context, uint32_t address);
    void (*observe_header)(void *context, uint32_t node_address, uint32_t header);
    int (*begin_node)(void *context, uint32_t node_address, uint32_t word_count); /* 1: send */
    void (*emit_word)(void *context, uint32_t word_address, uint32_t word);
    void (*complete)(void *context, int aborted);
} GpuLinkedListOps;

/* Steps a walk with `budget` cycles: a node of N words takes N + 1 cycles, an empty node 1. */
void dma_gpu_ll_advance(GpuLinkedListWalker *walker, uint32_t budget, const GpuLinkedListOps *ops,
                        void *context);

/* ---- Controller ----------------------------------------------------------------------------- */

/* The execution context the memory bus and diagnostics read while words move (g_dma_exec_depth,
 * g_dma_cur_ch, g_dma_cur_madr, g_dma_cur_bcr, g_dma_initiator_pc) is the machine's
 * (core/device_hooks.h). */

/* Zeroes the channels and transfers, DPCR 0x07654321, DICR 0, clears the trace and history, the
 * CD-ROM DMA log and the GPU list statistics and hold records. */
void dma_init(void);
/* Register decode (the I/O window passes byte and halfword stores as masked word writes). */
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
/* Progress over elapsed guest cycles (MDEC and CD-ROM transfers, the linked-list walk, delayed
 * completions). */
void dma_advance(uint32_t cycles);
/* Event horizons, all ones when none: the next event that can raise line 3 (all ones when I_MASK
 * bit 3 is clear); the same counting only channels whose DICR enables are set; the next internal
 * step of any transfer. */
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_internal_event(void);

uint32_t dma_get_dpcr(void);
/* DICR with bit 31 computed: bit 15 OR (bit 23 AND any flag of bits 24-30). */
uint32_t dma_get_dicr(void);
int dma_gpu_linked_list_active(void);
/* 1 while a channel 3 transfer is set up, started (CHCR bit 24, to RAM) and enabled (DPCR bit 15). */
int dma_cdrom_transfer_active(void);

/* Writes host data into guest RAM as if channel 3 had delivered it; disc_position < 0 for none.
 * Refuses (0) an address or length that is not a multiple of 4, null data with a length, and a
 * range outside main RAM; 1 otherwise. No register, flag or interrupt changes. */
int dma_host_cdrom_write(uint32_t address, const void *bytes, uint32_t length, int32_t disc_position);

/* The CD-ROM DMA log: records ever written, and record `index` (1 and its length; for an index not
 * among the last 65,536 written, -1 in *disc_position only and the oldest valid index returned). */
uint32_t cd_dma_log_get_total(void);
uint32_t cd_dma_log_get_entry(uint32_t index, int32_t *disc_position, uint32_t *address, uint32_t *length);

/* ---- State-image section -------------------------------------------------------------------- */

uint32_t dma_snapshot_bytes(void);
void dma_snapshot_write(uint8_t *buffer);
/* 1 when the section was restored; 0, with nothing restored, for a missing buffer, a size other
 * than 253 or an inconsistent walker (fewer words than sent, or a phase of 4 or more). */
int32_t dma_snapshot_read(const uint8_t *buffer, uint32_t size);
/* The checks dma_snapshot_read makes, without restoring anything: 1 when it would accept buffer. */
int32_t dma_snapshot_validate(const uint8_t *buffer, uint32_t size);

/* ---- Diagnostics ---------------------------------------------------------------------------- */

typedef struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind; /* DMA_TRACE_START, DMA_TRACE_COMPLETE, DMA_TRACE_DICR_WRITE */
    int32_t channel; /* -1 for a register write */
    uint32_t words;
    uint32_t reg_address;
    uint32_t value;
    uint32_t mask;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after; /* as read (bit 31 computed) */
    uint32_t istat_before, istat_after;
    uint32_t func;     /* g_debug_current_func_addr */
    uint32_t store_pc; /* g_debug_last_store_pc */
} DmaTraceEntry;

typedef struct CdromDmaHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_address, address; /* the address reached (finally the end) */
    uint32_t words_requested, words_moved;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t istat_start, istat_end;
    uint32_t func, store_pc;
    int32_t lba;         /* the controller's last sector */
    int32_t sector_size; /* the buffered sector's size when positive, else the last sector's */
    int32_t read_pos_start, read_pos_end;
    uint8_t sector_mode;
    uint8_t data_start, data_end; /* data was left in the sector */
    uint8_t completed;            /* 0 when cancelled */
    uint8_t first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16]; /* a sliding window: the last last_count words, oldest first */
} CdromDmaHistoryEntry;

typedef struct DmaGpuOtCancel {
    uint32_t store_pc, chcr, nodes, progress, cycles, chcr_reads;
} DmaGpuOtCancel;

typedef struct DmaGpuOtStats {
    uint64_t walks_started;
    uint64_t starts_while_active;
    uint64_t walks_completed;
    uint64_t walks_cancelled;
    uint32_t nodes_last, progress_last, progress_max, nodes_max;
    uint64_t cycles_last, cycles_max;
    uint64_t chcr_reads, chcr_reads_in_walk;
    uint32_t cancel_index; /* cancelled walks ever recorded; the ring holds the last 8 */
    DmaGpuOtCancel cancels[8];
    uint32_t walk_active;  /* filled by the reader */
    uint32_t initiator_pc; /* filled by the reader: channel 2's starting store */
} DmaGpuOtStats;

typedef struct DmaGpuHoldRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t held_cycles;
    uint32_t progress;
    uint32_t iterations;
    uint32_t host_us;
    uint32_t frame;
    uint32_t store_pc;
    uint32_t madr;
    uint8_t in_exception;
    uint8_t still_active;
} DmaGpuHoldRecord;

typedef struct DmaGpuHoldStats {
    uint64_t holds, held_cycles, host_us, progress, iterations;
    uint64_t exc_holds, exc_held_cycles, exc_host_us;
} DmaGpuHoldStats;

typedef struct DmaDebugChannel {
    uint32_t madr, bcr, chcr;
    uint32_t active;
    uint32_t words_left;
    uint32_t cycles;
} DmaDebugChannel;

typedef struct DmaDebugState {
    uint32_t dpcr;
    uint32_t dicr;
    DmaDebugChannel channels[DMA_CHANNELS];
} DmaDebugState;

uint64_t dma_debug_get_trace(const DmaTraceEntry **ring);
uint64_t dma_debug_get_cdrom_history(const CdromDmaHistoryEntry **ring);
void dma_debug_get_gpu_ot_stats(DmaGpuOtStats *out);
void dma_debug_get_gpu_hold(DmaGpuHoldStats *totals, const DmaGpuHoldRecord **ring);
void dma_debug_get_state(DmaDebugState *out);
void dma_debug_clear_trace(void);
void dma_debug_clear_cdrom_history(void);

#ifdef __cplusplus
}
#endif

#endif
