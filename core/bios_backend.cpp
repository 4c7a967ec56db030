// BIOS backends: the home of the active backend's image record and kernel tables, which the
// memory bus and code coherence read. No backend is active yet, so the record is all zero and the
// tables are empty.
//
// Still missing (the dispatch/BIOS-backend issue completes this module in place): the backend
// registry, activation, the built-in backend and the dispatch entry points.

#include "core/bios_backend.h"

extern "C" {
BiosImage psx_bios_image = {};
const BiosKernelBody *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const BiosPatchRange *psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;
}
