/* The debug command table and the helpers every command family shares.
 *
 * A request line names one command, as the value of "cmd" or, without that key, as the line's
 * first word. debug_commands_run looks the name up in the table (exact, case-sensitive, first
 * match) and runs the row's handler on the emulation thread; an unknown name gets
 * {"id":N,"ok":false,"error":"unknown command"}. Handlers write their reply through
 * debug_server_send_line / debug_server_send_fmt.
 *
 * Replies begin with "id" and "ok". Guest addresses and words print as "0x%08X" texts, bytes as
 * "0x%02X", halfwords as "0x%04X"; counts as decimal; shares with four decimals. Arguments are
 * found by searching the line for the quoted key: an integer is read after blanks, colons and one
 * opening quote with base detection (0x hex, leading 0 octal); a text is read with json_get_str,
 * which turns a bare all-digit value into its 0x hex form so base-16 readers agree. */
#ifndef VANDORIEL_DEBUG_DEBUG_COMMANDS_H
#define VANDORIEL_DEBUG_DEBUG_COMMANDS_H

#include <stddef.h>
#include <stdint.h>

#include "devices/sio_diag.h"

typedef void (*DebugCommandHandler)(int id, const char *line);

typedef struct DebugCommand {
    const char *name;
    DebugCommandHandler handler;
} DebugCommand;

/* The table, ending with a row whose name is null. */
const DebugCommand *debug_command_table(void);
/* The row of a name, or null. */
const DebugCommand *debug_command_find(const char *name);
/* Serves one request line: finds the name and the id, runs the handler under the lock-step
 * verifier's access suppression, or answers the unknown-command reply. */
void debug_commands_run(const char *line);
/* The name of the command whose handler runs now, or null. */
const char *debug_commands_running(void);
/* For a handler that will never return (a fatal halt stopped it): forgets it as running and gives
 * its request id; 1, or 0 (nothing done) when no handler runs. The access suppression its run
 * raised stays raised: no guest code runs after the halt, and every later command raises it
 * again for its own run. */
int debug_commands_abandon(int *id);

/* The request's id: after the first "id" key, blanks and colons and one quote are skipped; a
 * number with base detection, else 0. */
int debug_request_id(const char *line);

/* {"id":N,"ok":true} */
void send_ok(int id);
/* {"id":N,"ok":false,"error":"text"} */
void send_error(int id, const char *text);

/* The text value of key: out when present (bare all-digit values become "0x" hex), null when
 * absent (out untouched). */
char *json_get_str(const char *line, const char *key, char *out, size_t size);
/* An integer argument: 1 with the value when present and numeric, else 0 (value untouched). */
int debug_arg_int(const char *line, const char *key, int32_t *value);
/* An integer argument with a default. */
int32_t debug_arg_int_or(const char *line, const char *key, int32_t def);
/* An integer argument with a default and a clamp to [lo, hi]. */
int32_t debug_arg_clamped(const char *line, const char *key, int32_t def, int32_t lo, int32_t hi);
/* A hex text argument (at most size - 1 characters, an optional 0x prefix): 1 and the value when
 * present, else 0. */
int debug_arg_hex(const char *line, const char *key, size_t size, uint32_t *value);
/* A real-number argument after the quoted key (blanks, colons and quotes skipped): 1 and the
 * value when it begins with '-', '.' or a digit. */
int debug_arg_real(const char *line, const char *key, double *value);

/* Function-trace filter arguments; returns the count after its lower clamp. */
int fn_dump_parse(const char *line, uint64_t *seq_lo, uint64_t *seq_hi, uint32_t *addr_lo,
                  uint32_t *addr_hi, uint32_t *count);
/* Appends a JSON array of "0x%08X" words at *pos; stops adding words when 16 bytes or fewer
 * remain, so the array is always closed. Returns the length of its last write. */
int append_word_array(char *out, size_t size, size_t *pos, const uint32_t *words, uint32_t count);
/* Appends one memory-card transaction object to the reply, in pieces. */
void emit_card_txn_json(const SioCardTxn *txn, int live);
/* Parses "lo,hi;lo,hi" into pairs reduced to 29 bits: the count, 0 for a blank text, -1 for a
 * syntax error or a bad argument, -2 when the pairs exceed the capacity. */
int psx_debug_parse_trace_ranges(const char *text, uint32_t (*pairs)[2], int capacity);

/* A record's frame against the frame_lo/frame_hi bounds of a listing (a negative bound is none). */
static inline int debug_frame_in(uint32_t frame, int32_t lo, int32_t hi)
{
    return (lo < 0 || frame >= (uint32_t)lo) && (hi < 0 || frame <= (uint32_t)hi);
}

/* Copies text into out with JSON escaping (\" \\ and \u00XX below 32); stops at the first
 * character whose escape would not fit, a UTF-8 character of several bytes going whole or not at
 * all. Other bytes are copied as they are. */
void debug_json_escape(const char *text, char *out, size_t size);
/* The same for a text whose bytes come from outside the program (a disc image's metadata in the
 * disc reader's sentence): bytes that are not UTF-8 are written as '?', so the reply stays UTF-8
 * whatever the text holds. */
void debug_json_escape_utf8(const char *text, char *out, size_t size);

/* A growing text for replies built in one piece before they are sent. */
#ifdef __cplusplus
#include <string>
struct DebugText {
    std::string s;
    void add(const char *fmt, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    /* Two hex digits a byte (lower case unless upper). */
    void hex(const uint8_t *bytes, size_t n, bool upper = false);
};

/* Runs a handler's body that builds its reply in memory; when memory runs out the reply is the
 * common error form with "oom". */
#include <new>
template <typename F> void debug_guarded(int id, F body)
{
    try {
        body();
    } catch (const std::bad_alloc &) {
        send_error(id, "oom");
    }
}
#endif

#endif
