// BIOS call shortcuts: the plan start-up makes from its settings and the active image's anchors,
// and the two switches it configures.
//
// Still missing (the dispatch/BIOS-backend issue completes this module in place): the dispatcher
// hook that answers the B0 event calls and skips the shell, and its call ring. Until then the
// switches are recorded and reported, and nothing is answered natively.

#include "core/bios_shortcuts.h"

#include "core/bios_backend.h"
#include "overlay/fntrace.h"

namespace {
int s_call_hle_on = 0;
int s_boot_skip_on = 0;
} // namespace

extern "C" void psx_bios_hle_plan(BiosHlePlan *out, const BiosHleRequest *r)
{
    if (!out) return;
    BiosHlePlan &plan = *out;
    plan = {0, 0, 0, 0};
    if (!r) return;
    // A kernel-call request implies the boot skip unless the intro is kept.
    bool want_skip = r->boot_skip_requested != 0;
    if (r->hle_requested) {
        if (r->deliver_anchor_present) plan.call_hle_on = 1;
        else plan.call_hle_unavailable = 1;
        if (!r->keep_intro) want_skip = true;
    }
    if (!want_skip || !r->hle_allowed) return;
    if (r->shell_anchor_present) plan.boot_skip_on = 1;
    else plan.boot_skip_unavailable = 1;
}

extern "C" void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    s_call_hle_on = call_hle && psx_bios_image.deliver_event_anchor != 0;
    s_boot_skip_on = boot_skip && psx_bios_image.shell_entry_anchor != 0;
}

extern "C" int psx_bios_hle_enabled(void) { return s_call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }

extern "C" int psx_bios_hle_boot_turbo_active(void)
{
    return s_boot_skip_on && !fntrace_is_game_started();
}

extern "C" const char *psx_bios_hle_backend_name(void)
{
    return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}
