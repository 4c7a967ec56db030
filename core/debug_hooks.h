/* What the machine asks of the debug server and its records, as the machine's floors reach them.
 *
 * The fatal halt, the interrupt check and the serial port give the debug server its turns, the
 * fatal halt ends a command it stopped and a stop's line for the player asks whether a command
 * caused it, the freeze watchdog's report reads the server's send statistics and two of the
 * server's records, the memory bus reports RAM reads to the read watch, and the interrupt
 * controller, the DMA controller, the root counters, the serial port, the CD-ROM controller and
 * the GPU status read log their events to the event ring. The debug server sits above the
 * machine, so the machine does not call it by name: the server fills this table when its module
 * is linked in. An empty entry is a server that is not there: its status says nothing listens, a
 * poll does nothing, no command runs, a halt ends none, a count is 0, a record section is an
 * empty JSON array, an event is not logged.
 *
 * C99 and C++ alike. Entries are filled before main runs and read on the emulation thread and the
 * freeze watchdog's. */
#ifndef VANDORIEL_CORE_DEBUG_HOOKS_H
#define VANDORIEL_CORE_DEBUG_HOOKS_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Event kinds of the event ring. */
enum {
    EVENT_KIND_IRQ_DELIVER = 1,
    EVENT_KIND_IRQ_GATE = 2,
    EVENT_KIND_ISTAT_RAISE = 3,
    EVENT_KIND_ISTAT_CHANGE = 4,
    EVENT_KIND_DMA_KICK = 5,
    EVENT_KIND_DMA_DONE = 6,
    EVENT_KIND_MODE = 7,
    EVENT_KIND_DMA_SCHED = 8,
    EVENT_KIND_ENQ = 9,
    EVENT_KIND_DEQ = 10
};

typedef struct PsxDebugHooks {
    /* Logs one event: its kind, the writer's detail byte and value. */
    void (*record_event)(uint32_t kind, uint32_t detail, uint32_t aux);
    /* Serves at most one pending request on the emulation thread. */
    void (*server_poll)(void);
    /* Each pointer may be null: 1 while a listening socket is open, the port, the last error. */
    void (*server_status)(int *listening, int *port, int *last_error);
    /* The name of the command whose handler runs now, or null: a stop inside it is that request's
     * doing, not the title's. */
    const char *(*server_command)(void);
    /* A fatal halt with the given reason on the emulation thread: a command it stopped (its
     * handler never returns) is ended with a reply that names the halt, so the server answers the
     * requests after it. Nothing when no command runs. */
    void (*server_halted)(const char *reason);
    /* Milliseconds spent sending replies, and dropped replies (the freeze watchdog's thread). */
    uint64_t (*server_tcp_stall_ms)(void);
    uint64_t (*server_tcp_drops)(void);
    /* A guest RAM word read at a physical address while g_ram_read_watch_active is set. */
    void (*ram_read_watch)(uint32_t phys, uint32_t value);
    /* Freeze-dump sections, one JSON array each; f is never null, limit bounds the records. */
    void (*freeze_frame_history_json)(FILE *f, uint32_t limit);
    void (*freeze_dirty_block_json)(FILE *f, uint32_t limit);
} PsxDebugHooks;

extern PsxDebugHooks g_psx_debug_hooks;

/* Set while the debug server's read watch is armed; the memory bus then reports 32-bit RAM reads
 * through ram_read_watch. */
extern int32_t g_ram_read_watch_active;

static inline void psx_event_record_aux(uint32_t kind, uint32_t detail, uint32_t aux)
{
    if (g_psx_debug_hooks.record_event) g_psx_debug_hooks.record_event(kind, detail, aux);
}

static inline void psx_event_record(uint32_t kind, uint32_t detail)
{
    psx_event_record_aux(kind, detail, 0);
}

static inline void psx_debug_server_poll(void)
{
    if (g_psx_debug_hooks.server_poll) g_psx_debug_hooks.server_poll();
}

static inline void psx_debug_server_status(int *listening, int *port, int *last_error)
{
    if (g_psx_debug_hooks.server_status) {
        g_psx_debug_hooks.server_status(listening, port, last_error);
        return;
    }
    if (listening) *listening = 0;
    if (port) *port = 0;
    if (last_error) *last_error = 0;
}

static inline const char *psx_debug_server_command(void)
{
    return g_psx_debug_hooks.server_command ? g_psx_debug_hooks.server_command() : NULL;
}

static inline void psx_debug_server_halted(const char *reason)
{
    if (g_psx_debug_hooks.server_halted) g_psx_debug_hooks.server_halted(reason);
}

static inline uint64_t psx_debug_server_tcp_stall_ms(void)
{
    return g_psx_debug_hooks.server_tcp_stall_ms ? g_psx_debug_hooks.server_tcp_stall_ms() : 0;
}

static inline uint64_t psx_debug_server_tcp_drops(void)
{
    return g_psx_debug_hooks.server_tcp_drops ? g_psx_debug_hooks.server_tcp_drops() : 0;
}

/* The freeze-dump sections of the debug records: "[]" while the entry is empty; nothing when f is
 * null. */
void psx_debug_freeze_frame_history_json(FILE *f, uint32_t limit);
void psx_debug_freeze_dirty_block_json(FILE *f, uint32_t limit);

#ifdef __cplusplus
}
#endif

#endif
