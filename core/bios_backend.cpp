// BIOS backends: the registry of known backends, activation, and the active backend's image
// record and kernel tables, which the memory bus and code coherence read. Emulation thread only.
//
// Still missing (the dispatch/BIOS-backend issue completes this module in place): the built-in
// OpenBIOS backend (the compiled-in translation; until it exists the built-in list is empty and
// start-up reports that no BIOS code is linked) and the dispatch entry points.

#include "core/bios_backend.h"

#include <cstring>

#include "core/bios_shortcuts.h"

extern "C" {
BiosImage psx_bios_image = {};
const BiosKernelBody *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const BiosPatchRange *psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
}

extern "C" {
// The link-time list of compiled-in backends; one null entry keeps the array well-formed while
// there is none.
const BiosBackend *const psx_bios_builtin_registry[] = {nullptr};
const uint32_t psx_bios_builtin_registry_count = 0;
const BiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX] = {};
uint32_t psx_bios_registry_count = 0;
const BiosBackend *psx_bios_active = nullptr;
}

namespace {

bool s_registry_seeded = false;

void seed_registry()
{
    if (s_registry_seeded) return;
    s_registry_seeded = true;
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count && psx_bios_registry_count < PSX_BIOS_REGISTRY_MAX; ++i)
        if (psx_bios_builtin_registry[i]) psx_bios_registry[psx_bios_registry_count++] = psx_bios_builtin_registry[i];
}

// Seeds the registry before any static initialiser of the start-up code can look at it.
struct RegistrySeeder {
    RegistrySeeder() { seed_registry(); }
} s_seeder;

} // namespace

extern "C" uint32_t psx_bios_registry_seeded_count(void)
{
    seed_registry();
    return psx_bios_registry_count;
}

extern "C" int psx_bios_register(const BiosBackend *b)
{
    seed_registry();
    if (!b || !b->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == b) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = b;
    return 1;
}

extern "C" const BiosBackend *psx_bios_find(const char *name)
{
    seed_registry();
    if (!name) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->name && std::strcmp(b->image->name, name) == 0) return b;
    }
    return nullptr;
}

extern "C" const BiosBackend *psx_bios_bundled(void)
{
    seed_registry();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b && b->image && b->image->built_in) return b;
    }
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void)
{
    seed_registry();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const BiosBackend *b = psx_bios_registry[i];
        if (b && b->image && !b->image->built_in) return 1;
    }
    return 0;
}

extern "C" int psx_bios_activate(const BiosBackend *b)
{
    if (!b || !b->image) return 0;
    psx_bios_active = b;
    psx_bios_image = *b->image;
    psx_bios_kernel_bodies = b->kernel_bodies;
    psx_bios_kernel_body_count = static_cast<uint32_t>(b->kernel_body_count);
    psx_bios_kernel_patch_ranges = b->patch_ranges;
    psx_bios_kernel_patch_range_count = static_cast<uint32_t>(b->patch_range_count);
    psx_bios_hle_configure(0, 0);
    return 1;
}
