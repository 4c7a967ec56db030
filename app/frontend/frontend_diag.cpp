// Frontend diagnostic rings (scaffold; see frontend_diag.h).

#include "app/frontend/frontend_diag.h"

#include "core/host_hooks.h"

extern "C" int stack_profile_json(char *, size_t) { return 0; }

namespace {
// The crash report reaches the profile through the host hooks.
[[maybe_unused]] const bool s_host_hooks_filled = [] {
    g_psx_host_hooks.stack_profile_json = stack_profile_json;
    return true;
}();
} // namespace
