// BIOS backends: the registry of known backends, activation, and the dispatch entry points that
// forward to the active backend.
//
// The registry is plain static data (zero-initialised, so it is valid before any static
// initialiser runs): compiled-in images add themselves to the built-in list from their own static
// initialisers, in whatever order the linker runs those, and the first registry query (or this
// module's own initialiser) copies that list in. A backend added after seeding is registered at
// once. Nothing here logs: rejections are return values. Emulation thread only.

#include "core/bios_backend.h"

#include "core/cycle_shares.h"

#include <cstring>

#include "core/bios_shortcuts.h"
#include "translated/psx_image.h"

extern "C" {
const BiosBackend *psx_bios_builtin_registry[PSX_BIOS_REGISTRY_MAX] = {};
uint32_t psx_bios_builtin_registry_count = 0;
const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX] = {};
uint32_t psx_bios_registry_count = 0;
const BiosBackend *psx_bios_active = nullptr;

BiosImage psx_bios_image = {};
const BiosKernelBody *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const BiosPatchRange *psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
}

namespace {

bool s_registry_seeded = false;

void seed_if_needed()
{
    if (!s_registry_seeded) psx_bios_registry_ctor();
}

struct RegistrySeeder {
    RegistrySeeder() { seed_if_needed(); }
} s_seeder;

} // namespace

extern "C" void psx_bios_registry_ctor(void)
{
    s_registry_seeded = true;
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX;
         i++)
        if (psx_bios_builtin_registry[i]) psx_bios_registry[psx_bios_registry_count++] = psx_bios_builtin_registry[i];
}

extern "C" void psx_bios_builtin_add(const BiosBackend *backend)
{
    if (!backend || psx_bios_builtin_registry_count >= PSX_BIOS_REGISTRY_MAX) return;
    psx_bios_builtin_registry[psx_bios_builtin_registry_count++] = backend;
    if (s_registry_seeded) psx_bios_register(backend);
}

extern "C" uint32_t psx_bios_registry_seeded_count(void)
{
    seed_if_needed();
    return psx_bios_registry_count;
}

extern "C" int psx_bios_register(const BiosBackend *backend)
{
    seed_if_needed();
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

extern "C" const BiosBackend *psx_bios_find(const char *name)
{
    seed_if_needed();
    if (!name) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b->image && b->image->name && std::strcmp(b->image->name, name) == 0) return b;
    }
    return nullptr;
}

extern "C" const BiosBackend *psx_bios_bundled(void)
{
    seed_if_needed();
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]->image && psx_bios_registry[i]->image->built_in) return psx_bios_registry[i];
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void)
{
    seed_if_needed();
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]->image && !psx_bios_registry[i]->image->built_in) return 1;
    return 0;
}

extern "C" int psx_bios_activate(const BiosBackend *backend)
{
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = static_cast<uint32_t>(backend->kernel_body_count);
    psx_bios_kernel_patch_ranges = backend->patch_ranges;
    psx_bios_kernel_patch_range_count = static_cast<uint32_t>(backend->patch_range_count);
    psx_bios_hle_configure(0, 0);
    return 1;
}

// The dispatcher's own work (vector stubs, BIOS rows, shortcuts, a module's whole dispatch) is the
// BIOS's; the title's runners mark themselves inside it.
extern "C" void psx_dispatch(CPUState *ctx, uint32_t target)
{
    const BiosBackend *b = psx_bios_active;
    if (!b || !b->dispatch) return;
    const uint32_t runner = psx_runner_enter(PSX_RUNNER_BIOS);
    b->dispatch(ctx, target);
    psx_runner_leave(runner);
}

extern "C" void psx_dispatch_call(CPUState *ctx, uint32_t target, uint32_t return_address)
{
    const BiosBackend *b = psx_bios_active;
    if (!b || !b->dispatch_call) return;
    const uint32_t runner = psx_runner_enter(PSX_RUNNER_BIOS);
    b->dispatch_call(ctx, target, return_address);
    psx_runner_leave(runner);
}
