/* Serial-port diagnostics: what a developer reads after the fact to see every byte exchanged on
 * the serial port, every /ACK interrupt, every memory-card transaction and the moments around a
 * card hand-off, plus the card protocol's counters.
 *
 * The serial port and the card protocol write these records as they run; the debug server and the
 * freeze watchdog read them. Nothing in the emulation depends on them. The rings are static arrays
 * (recording never allocates); readers take the ring pointer and read it without locks, so a
 * record may be read while it is being written.
 *
 * In every record the current function is g_debug_current_func_addr, the last store pc is
 * g_debug_last_store_pc, and the watch byte is the guest RAM byte at 0x00007514 at the time the
 * record was written.
 *
 * C99 and C++ alike. Written on the emulation thread only. */
#ifndef VANDORIEL_DEVICES_SIO_DIAG_H
#define VANDORIEL_DEVICES_SIO_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIO_TRACE_RING_SIZE 1048576u
#define SIO_IRQ_RING_SIZE 1048576u
#define SIO_CARD_TXN_RING_SIZE 65536u
#define SIO_CARD_HANDOFF_RING_SIZE 256u
#define SIO_CARD_TXN_BYTES 256u

/* One byte routed by the serial port. */
typedef struct SioTraceEntry {
    uint32_t seq;        /* sio_get_seq() before the byte */
    uint8_t byte;        /* sent by the guest */
    uint8_t answer;
    uint8_t mc_state_before, mc_state_after;
    uint8_t device_before, device_after; /* 0 none, 1 pad, 2 card */
    uint16_t ctrl;
    uint32_t func;
    uint8_t aborted;     /* the byte discarded a pending card transaction */
    uint8_t countdown;   /* legacy countdown, capped at 255 */
    uint8_t in_exception;
    uint8_t watch;
    uint32_t sr;         /* COP0 status register */
    uint8_t slot_state[2]; /* state words of the saved card records */
} SioTraceEntry;

/* One /ACK interrupt (or legacy countdown interrupt). */
typedef struct SioIrqEntry {
    uint32_t seq;
    uint32_t byte_seq;   /* the byte that caused it */
    uint32_t istat_before, istat_after;
    uint32_t mc_state;   /* card state at that byte */
    uint32_t device;
    uint32_t ctrl;
    uint32_t func;
    uint32_t watch;
    uint8_t source;      /* 1 card, 2 pad */
    uint8_t port;
    uint8_t delay;       /* 170 */
} SioIrqEntry;

/* End reasons of a card transaction record. */
enum {
    SIO_TXN_COMPLETED = 1,   /* the card left state 12, 18 or 22 */
    SIO_TXN_REPLACED = 2,    /* a new 0x81 on the same port */
    SIO_TXN_PORT_RESET = 3,  /* serial-port reset */
    SIO_TXN_OTHER_PORT = 4,  /* a byte arrived for the other port while it was pending */
    SIO_TXN_BAD_COMMAND = 5, /* the command byte was not R, W or S */
    SIO_TXN_OTHER = 6        /* any other end, the end of the selection mid-transaction among them */
};

/* One card transaction, from its first card byte to its end. */
typedef struct SioCardTxn {
    uint32_t seq;
    uint32_t first_byte_seq, last_byte_seq;
    uint32_t func_open, func_close;
    uint8_t port;
    uint8_t cmd;              /* the first non-zero command byte */
    int16_t sector;           /* -1 until the card state has reached 6 */
    uint16_t acked_probes;
    uint8_t state_before_last;
    uint8_t end_reason;
    uint16_t bytes_seen;
    uint8_t sent[SIO_CARD_TXN_BYTES];
    uint8_t answers[SIO_CARD_TXN_BYTES];
} SioCardTxn;

/* Hand-off record kinds. */
enum {
    SIO_HANDOFF_READ_ABANDONED = 1, /* a read left after 0x81, 0x52 and one more byte (arms) */
    SIO_HANDOFF_IMASK_SET = 2,      /* I_MASK bit 7 set */
    SIO_HANDOFF_IMASK_CLEARED = 3,  /* I_MASK bit 7 cleared */
    SIO_HANDOFF_TX = 4,             /* a DATA write of 0x81, 0x52, 0x53 or 0x57 */
    SIO_HANDOFF_CARD_IRQ = 5        /* an /ACK interrupt for a card byte */
};

typedef struct SioCardHandoff {
    uint8_t kind;
    uint8_t byte;
    uint16_t imask; /* I_MASK & 0x7FF */
    uint32_t store_pc;
    uint32_t func;
    uint32_t ctrl;
    uint32_t stat;
    uint32_t mc_state;
    uint64_t cycle;
} SioCardHandoff;

/* Immediate-path bytes grouped by the active device after the byte. */
typedef struct SioCardArmGroup {
    uint32_t bytes;
    uint32_t ack_scheduled;
    uint32_t not_acked;
    uint32_t acked_without_irq_enable;
    uint32_t ctrl, stat_before, stat_after; /* of the latest byte */
    uint32_t countdown;                     /* legacy countdown at the latest byte */
} SioCardArmGroup;

typedef struct SioCardArmAudit {
    SioCardArmGroup card, pad, none;
} SioCardArmAudit;

/* Rings: each returns its sequence number (records written so far); the pointers, each optional,
 * receive the ring and the slot the next record goes to. */
uint32_t sio_get_trace(const SioTraceEntry **ring, uint32_t *index);
uint32_t sio_get_irq_ring(const SioIrqEntry **ring, uint32_t *index);
/* open receives 1 while a transaction record is open. */
uint32_t sio_get_card_txns(const SioCardTxn **ring, uint32_t *index, int32_t *open);
/* The open transaction record, or null. */
const SioCardTxn *sio_get_card_txn_live(void);
/* The hand-off ring; index receives the next slot, count the records written. */
const SioCardHandoff *sio_get_card_handoff(uint32_t *index, uint32_t *count);
uint32_t sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);

/* device: 0 none, 1 pad, 2 card; armed: the /ACK was scheduled. */
void sio_card_arm_audit_record(int32_t device, uint32_t ctrl, uint32_t stat_before,
                               uint32_t stat_after, int32_t armed, uint32_t countdown);
void sio_get_card_arm_audit(SioCardArmAudit *out);
uint32_t sio_get_card_arm_countdown_after(void);

/* Counters. */
uint32_t sio_get_mc_probe_count(void); /* 0x81 bytes routed with no device active */
uint32_t sio_get_mc_ack_count(void);   /* probes a present card acknowledged */
uint32_t sio_get_mc_cmd_count(void);   /* card command bytes */
uint32_t sio_get_mc_read_count(void);  /* R commands */
uint32_t sio_get_mc_read_done(void);   /* reads that reached their end byte */
uint32_t sio_get_mc_last_caller(void); /* current function at the last probe */
uint32_t sio_get_mc_abort_count(void); /* transactions discarded by a reset or a new 0x81 */
uint32_t sio_get_mc_abort_state(void); /* card state at the last of them */
uint32_t sio_get_mc_abort_ctrl(void);  /* CTRL at the last of them */
uint32_t sio_get_mc_max_state(void);   /* highest card state the protocol was entered with */
uint32_t sio_get_tx_writes(void);      /* DATA writes */
uint32_t sio_get_tx_gated(void);       /* DATA writes dropped because CTRL bit 0 was clear */
uint32_t sio_get_last_ctrl_on_tx(void);

#ifdef __cplusplus
}
#endif

#endif
