/* Guest dispatch: the BIOS image dispatcher (the loop that finds the code for a guest address and
 * keeps running guest code), the title image's lookups, and the dispatcher's state.
 *
 * Translated code never calls another guest function natively: it stores the target in ctx->pc
 * and returns, and the dispatcher enters the target (a mod's replacement, a BIOS call shortcut, an
 * A0/B0/C0 vector stub, title code or written RAM through the dirty-RAM dispatcher, a translated
 * BIOS function from the image's table) until nothing is pending or a guest call returns. The
 * tables and constants come from the compiled-in images (translated/psx_image.h).
 *
 * C99 and C++ alike. Emulation thread only; the dispatcher is re-entrant through guest code
 * (interrupt delivery and the BIOS call shortcuts dispatch from inside it). */
#ifndef VANDORIEL_CORE_DISPATCH_H
#define VANDORIEL_CORE_DISPATCH_H

#include <stdint.h>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "translated/psx_image.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_dispatch_depth;   /* nesting of dispatch loops */
extern int32_t g_psx_call_bail;        /* a guest call came back elsewhere; levels are unwinding */
extern uint64_t g_psx_bail_first;      /* bails begun */
extern uint64_t g_psx_bail_resolved;   /* bails that found their return address after all */
extern uint64_t g_psx_bail_flattened;  /* bails ended at the outermost level */
extern uint64_t g_dispatch_static_hits; /* translated BIOS functions run from the table */
/* Table key of the last translated BIOS function run (kept with the debug event ring). */
extern uint32_t g_debug_current_func_addr;

/* Title image queries (0 with no title image installed). */
/* 1 when the address lies in the title's text pages (any segment). */
int psx_game_address_in_text(uint32_t address);
/* 1 when the exact address (all 32 bits) is a function entry or resume point of the image. */
int psx_game_is_function_entry(uint32_t address);
/* 1 when it is, and the code its translation was made from is intact in RAM (first-page check,
 * and the whole-range check in the _full form). */
int psx_game_text_native_ok(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
/* psx_game_text_native_ok_full as the interpreter asks it where it might hand back to translated
 * code: the row's last answer while nothing could have changed the translated text since
 * (dirty_ram_text_stamp), else the check made again. */
int psx_game_text_native_ok_kept(uint32_t address);
/* Runs the address as translated title code: 1 when it did, 0 when the caller must find another
 * way (no row, or the code in RAM no longer matches the translation). */
int psx_dispatch_game_compiled(CPUState *ctx, uint32_t address);

/* Marks the executable's title image as one built for a player's own disc: the title build of
 * scripts/build-title.sh links a static initialiser that calls it. */
void psx_title_image_mark_players_build(void);
/* 1 when the title's code is a player's own disc's: no title image is installed (none is linked,
 * or the disc is not the one it was translated from) or the installed one was built for a player's
 * disc. Its code that nothing else takes then runs in the interpreter whatever it holds, where
 * that of the compiled-in title ends in unknown dispatch (and by default stops the run). */
int psx_title_is_players_disc(void);

#ifdef __cplusplus
}
#endif

#endif
