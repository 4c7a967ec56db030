/* A stand-in BIOS module library for the module loader's checks, built several ways (tests.cmake):
 * FIXTURE_ABI and FIXTURE_HASH change what it answers, FIXTURE_OTHER_EMITTER answers another emitter
 * identity than this build's, FIXTURE_NO_INIT and FIXTURE_NO_EMITTER leave out an export,
 * FIXTURE_REFUSE refuses the host's tables, FIXTURE_NO_DISPATCH hands back a backend without its
 * dispatcher. Its image claims the CRC-32 of the first known console image. */
#include "core/bios_module.h"
#include "overlay/shard_abi.h"
#include "recompiler_identity.h"

#define EXPORT __attribute__((visibility("default")))

#ifndef FIXTURE_ABI
#define FIXTURE_ABI PSX_BIOS_MODULE_ABI
#endif
#ifndef FIXTURE_HASH
#define FIXTURE_HASH OVERLAY_CODEGEN_HASH
#endif

static int s_init_ok = 0;

#ifndef FIXTURE_NO_DISPATCH
static void fixture_dispatch(CPUState *ctx, uint32_t target)
{
    (void)ctx;
    (void)target;
}
#endif

static void fixture_dispatch_call(CPUState *ctx, uint32_t target, uint32_t ret)
{
    (void)ctx;
    (void)target;
    (void)ret;
}

static const BiosImage s_image = {0x500u, 0x9870u, 0xA40u, 0u, 0u, 0x80000u, 0x37157331u, 0u, "", "SCPH-1001", 0u};

static const BiosBackend s_backend = {&s_image,
#ifdef FIXTURE_NO_DISPATCH
                                      0,
#else
                                      fixture_dispatch,
#endif
                                      fixture_dispatch_call, 0, 0, 0, 0};

EXPORT uint32_t psx_bios_module_abi(void) { return FIXTURE_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return FIXTURE_HASH; }
#ifndef FIXTURE_NO_EMITTER
#ifdef FIXTURE_OTHER_EMITTER
EXPORT uint32_t psx_bios_module_emitter(void) { return VANDORIEL_EMITTER_IDENTITY ^ 0x80000000u; }
#else
EXPORT uint32_t psx_bios_module_emitter(void) { return VANDORIEL_EMITTER_IDENTITY; }
#endif
#endif

#ifndef FIXTURE_NO_INIT
EXPORT int psx_bios_module_init(void *const *services, const BiosModuleCallbacks *callbacks)
{
#ifdef FIXTURE_REFUSE
    (void)services;
    (void)callbacks;
    return 0;
#else
    /* The host's tables: the service table's charge slot and the callbacks' size slot. */
    s_init_ok = services && services[OVERLAY_SLOT_CPU_CHARGE] && callbacks && callbacks->size == 192u &&
                callbacks->ram_mask && *callbacks->ram_mask != 0u;
    return s_init_ok;
#endif
}
#endif

EXPORT const BiosBackend *psx_bios_module_backend(void) { return s_init_ok ? &s_backend : 0; }
