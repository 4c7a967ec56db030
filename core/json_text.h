/* Text inside the JSON files the diagnostics write (the crash report, the freeze heartbeat and
 * dumps).
 *
 * Those writers run in crash and signal context and format into static storage, so a text of any
 * origin (a fatal reason, a module's path, a symbol name) goes into a fixed buffer and is cut to
 * fit. A JSON reader takes only well-formed UTF-8, so a cut never splits a character, and bytes
 * that are not UTF-8 (a Latin-1 file name, a reason cut by its own writer) become '?'. No
 * allocation, no locale: safe in a signal handler. C99 and C++ alike. */
#ifndef VANDORIEL_CORE_JSON_TEXT_H
#define VANDORIEL_CORE_JSON_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What happens to control characters (below 0x20), double quotes and backslashes. */
enum {
    PSX_JSON_CONTROLS_DROPPED = 0,   /* controls left out; '"' and '\' escaped with a backslash */
    PSX_JSON_CONTROLS_AS_SPACES = 1, /* controls as spaces; '"' and '\' escaped */
    PSX_JSON_NAME = 2                /* controls, '"' and '\' as underscores (no escape at all) */
};

/* Writes text (null reads as "") into out as the body of a JSON string, without the quotes, in the
 * given form, as much of it as fits whole in size bytes with the NUL; the length written. Nothing
 * when size is 0. */
size_t psx_json_string_body(char *out, size_t size, const char *text, int form);

#ifdef __cplusplus
}
#endif

#endif
