/* The guest cycle profile: a sample of the guest's position every few thousand guest cycles, so
 * that the debug server can show where guest time goes.
 *
 * The clock calls the sampler from its device service once a sampling period has passed (with the
 * number of periods covered as the sample's weight). Samples go to a ring of 524,288 in static
 * storage (20 MiB), written on the emulation thread and read by sequence number without locks.
 *
 * C99 and C++ alike. */
#ifndef VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H
#define VANDORIEL_CORE_GUEST_CYCLE_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUEST_CYCLE_PROFILE_CAPACITY 524288u

/* One sample, 40 bytes, in this field order. */
typedef struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame;    /* host frame (low 32 bits) */
    uint32_t block;    /* last translated block entered (the last interrupt check's address) */
    uint32_t function; /* last function entered by translated code */
    uint32_t ra;       /* ra of the CPU context bound to the debug server */
    uint32_t native;   /* native overlay shard function in progress, 0 for none */
    uint32_t target;   /* the function being run (the dispatcher's current function) */
    uint32_t weight;   /* sampling periods covered */
    uint8_t phase;     /* execution phase */
    uint8_t in_exc;    /* 1 inside the guest's exception handler */
    uint8_t reserved[2];
} GuestCycleProfileSample;

/* Reads PSX_GCP_PERIOD (a C number: decimal, 0x hex or 0 octal; unset or empty gives 4096),
 * installs the sampler as the clock's cycle-sample hook with that period (0 disables sampling) and
 * returns it. */
uint32_t guest_cycle_profile_install(void);
/* The sampler: fills the next slot. */
void gcp_record(uint64_t cycle, uint32_t weight);

uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
/* 0 while fewer than the capacity were taken, else total - capacity. */
uint64_t guest_cycle_profile_oldest(void);
/* 1 and the sample of that sequence while it is still held, else 0. */
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample *out);
/* Writes the header "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp" and one line per
 * held sample whose frame lies in [first_frame, last_frame], oldest first; 1, or 0 when the file
 * cannot be created. rows and weight (may be null) take the row count and the weights' sum. */
int guest_cycle_profile_write_csv(const char *path, uint32_t first_frame, uint32_t last_frame, uint64_t *rows,
                                  uint64_t *weight);

#ifdef __cplusplus
}
#endif

#endif
