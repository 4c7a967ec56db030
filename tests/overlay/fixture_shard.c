/* A hand-written shard library for the loader's tests, built several times with different exports
 * (tests.cmake): FIXTURE_ABI (the answer of overlay_abi), FIXTURE_NO_ABI, FIXTURE_PAIR_ID,
 * FIXTURE_NO_FLUSH, FIXTURE_ODD_EXPORTS. Like a real shard it links against libc alone and reaches
 * the runtime only through the service table it receives.
 *
 *   func_80012340  v0 = a0 + 1, charges 3 cycles, returns to ra; with a0 = 0xBAD it reports a bad
 *                  entry instead and changes nothing; with a0 = 0x5E1F it first stores a1 over the
 *                  first word of its own code range (0x80012000)
 *   func_80012900  leaves through the state-restore escape, to be resumed at a1 */
#include <stdint.h>

#include "overlay/shard_abi.h"

#define EXPORT __attribute__((visibility("default")))

#ifndef FIXTURE_ABI
#define FIXTURE_ABI OVERLAY_SHARD_ABI
#endif

static void *const *services;

#ifndef FIXTURE_NO_ABI
EXPORT uint32_t overlay_abi(void) { return FIXTURE_ABI; }
#endif

#ifdef FIXTURE_PAIR_ID
EXPORT uint64_t overlay_pair_id(void) { return FIXTURE_PAIR_ID; }
#endif

EXPORT void overlay_init(void *const *table) { services = table; }

#ifndef FIXTURE_NO_FLUSH
EXPORT void overlay_flush_cycles(void) {}
#endif

EXPORT void func_80012340(CPUState *ctx)
{
    if (ctx->gpr[4] == 0xBADu) {
        ((void (*)(CPUState *, uint32_t, uint32_t))services[OVERLAY_SLOT_BAD_ENTRY])(ctx, 0x80012340u, 0x80012340u);
        return;
    }
    if (ctx->gpr[4] == 0x5E1Fu) ctx->write_word(0x80012000u, ctx->gpr[5]);
    ctx->gpr[2] = ctx->gpr[4] + 1u;
    ((void (*)(uint32_t))services[OVERLAY_SLOT_CPU_CHARGE])(3);
    ctx->pc = ctx->gpr[31];
}

EXPORT void func_80012900(CPUState *ctx)
{
    ctx->pc = ctx->gpr[5];
    ((void (*)(void))services[OVERLAY_SLOT_RESTORE_STATE_ESCAPE])();
    ctx->pc = ctx->gpr[31]; /* not reached while the escape leaves */
}

#ifdef FIXTURE_ODD_EXPORTS
/* Names the export walk must pass over: 12 characters, and the address 0; and one with no entry in
 * the manifest. */
EXPORT void func_8001234(CPUState *ctx) { ctx->pc = ctx->gpr[31]; }
EXPORT void func_00000000(CPUState *ctx) { ctx->pc = ctx->gpr[31]; }
EXPORT void func_80012344(CPUState *ctx) { ctx->pc = ctx->gpr[31]; }
#endif
