/* Where the guest's cycles go: to the title's own code run by its translation, by shards or by the
 * interpreter, to the BIOS, or elsewhere (no guest code running: start-up, an idle wait the
 * scheduler skips, a device transfer charged between two dispatches).
 *
 * The dispatchers mark each change of runner: psx_runner_enter charges the cycles since the last
 * change to the runner that had them and makes the new one current, answering the one before it,
 * which psx_runner_leave makes current again. A mark is a read of the clock and two additions, once
 * per dispatch, never per instruction. Code that leaves its frames by a long jump (a thread switch,
 * an exception escape) skips its leave: the next dispatch's mark puts the runner right, so only the
 * cycles in between are charged to the runner left behind. An interrupt's delivery, whose handler
 * comes back that way, makes the interrupted code's runner current again itself: that code may run
 * on for long without a dispatch (a loop in one translated function or one interpreted run). A
 * clock that goes back (a state load, a render pass's frozen window) charges nothing for the span.
 *
 * "The title's own code" is whatever runs outside the BIOS: the executable, and code it loads or
 * copies, wherever it lands (code it copies into the kernel area shows as interpreted).
 *
 * C99 and C++ alike. Emulation thread only. */
#ifndef VANDORIEL_CORE_CYCLE_SHARES_H
#define VANDORIEL_CORE_CYCLE_SHARES_H

#include <stdint.h>

#include "core/psx_inline.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_RUNNER_ELSEWHERE = 0,
    PSX_RUNNER_TRANSLATED = 1, /* the title's translation compiled into the executable */
    PSX_RUNNER_SHARD = 2,      /* a native overlay shard */
    PSX_RUNNER_INTERPRETER = 3,
    PSX_RUNNER_BIOS = 4,       /* the BIOS backend: its translation or module, its vector stubs and shortcuts */
    PSX_RUNNER_COUNT = 5
};

extern uint32_t g_psx_runner;
extern uint64_t g_psx_runner_mark;
extern uint64_t g_psx_runner_cycles[PSX_RUNNER_COUNT];

PSX_HOT uint32_t psx_runner_enter(uint32_t runner)
{
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (now >= g_psx_runner_mark) g_psx_runner_cycles[g_psx_runner] += now - g_psx_runner_mark;
    g_psx_runner_mark = now;
    const uint32_t before = g_psx_runner;
    g_psx_runner = runner;
    return before;
}

PSX_HOT void psx_runner_leave(uint32_t before) { (void)psx_runner_enter(before); }

typedef struct PsxCycleShares {
    uint64_t cycles[PSX_RUNNER_COUNT]; /* by runner, up to now */
    uint64_t title;                    /* translated + shard + interpreter */
} PsxCycleShares;

/* The counts up to now (the current runner's included). */
void psx_cycle_shares(PsxCycleShares *out);
/* Zeroes the counts and starts again from the clock as it is (the machine's boot). */
void psx_cycle_shares_reset(void);
/* One line: "guest cycles N: title code T (translated a%, shards b%, interpreter c%), BIOS B,
 * elsewhere E" (shares of the title code's cycles, one decimal). Answers the length written. */
int psx_cycle_shares_text(char *buf, int size);
/* The same as a JSON object. */
int psx_cycle_shares_json(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
