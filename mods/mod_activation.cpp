// Plug-in activation, the active hook tables and the VBlank hook.
//
// Start-up activates the committed plan once: the activation callback of every plug-in the plan
// lists runs in plan order (a plug-in may still register hooks from it), then the function-entry,
// guest-function and instruction hooks those plug-ins registered are gathered into tables sorted
// by guest address, which the hot paths search only while their counts are non-zero. A plug-in
// that no selected package lists never runs. At every guest VBlank the plan's VBlank callbacks run
// in plan order.

#include "content/hd_textures.h"
#include "core/coherence.h"
#include "core/memory.h"
#include "framegen/projection_capture.h"
#include "gpu/widescreen.h"
#include "mods/host_launch_timing.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_launch.h"
#include "mods/mod_runtime_state.h"

#include <algorithm>

using namespace VandorielV4;

extern "C" {
uint64_t g_mod_vblanks = 0;
}

namespace {

constexpr uint32_t kPluginActivation = 13;
constexpr uint32_t kPluginCallback = 14;

void build_hook_tables(const ModResolution &plan)
{
    std::vector<ActiveFunctionEntryHook> &entries = active_function_entry_hooks();
    std::vector<ActiveFunctionEntryHook> &guests = active_guest_functions();
    std::vector<ActiveInstructionHook> &instructions = active_instruction_hooks();
    for (const ModResolution::Plugin &p : plan.plugins)
        for (const ModFunctionEntryHook &h : mod_function_entry_hooks(p.id))
            entries.push_back({h.address & 0x1FFFFFFF, h.entry, h.filter, &p});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ActiveFunctionEntryHook &a, const ActiveFunctionEntryHook &b) { return a.address < b.address; });
    update_function_entry_count();
    for (const ModResolution::Plugin &p : plan.plugins)
        for (const ModFunctionEntryHook &h : mod_guest_functions(p.id)) guests.push_back({h.address, h.entry, nullptr, &p});
    std::sort(guests.begin(), guests.end(),
              [](const ActiveFunctionEntryHook &a, const ActiveFunctionEntryHook &b) { return a.address < b.address; });
    g_psx_mod_guest_functions = uint32_t(guests.size());
    for (const ModResolution::Plugin &p : plan.plugins)
        for (const ModInstructionHook &h : mod_instruction_hooks(p.id))
            instructions.push_back({h.pc, h.instruction, h.callback, &p});
    std::stable_sort(instructions.begin(), instructions.end(),
                     [](const ActiveInstructionHook &a, const ActiveInstructionHook &b) { return a.pc < b.pc; });
    g_psx_mod_instruction_hooks = int(instructions.size());
    g_code_hooks_gen++;
}

} // namespace

extern "C" void mod_runtime_activate_plugins(void)
{
    HostLaunchTimingScope scope(kPluginActivation);
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();
    RuntimeMods &s = mod_runtime_state();
    const bool committed = s.initialized && s.plan.ok;
    if (committed) {
        s.disc_extents.clear();
        s.audio_tracks.clear();
        s.extent_start_lba = 0;
        s.activating = true;
        for (const ModResolution::Plugin &p : s.plan.plugins) {
            HostLaunchTimingScope callback(kPluginCallback);
            callback.set_package(p.package.c_str());
            callback.set_feature(p.feature.c_str());
            {
                ModInvocationFrame frame(&p, nullptr);
                mod_invoke_activation_plugin(p.id);
            }
            callback.set_ok(true);
        }
        s.activating = false;
    }
    clear_function_entry_hooks();
    if (committed) build_hook_tables(s.plan);
    scope.set_ok(true);
}

extern "C" void mod_runtime_on_vblank(void)
{
    ++g_mod_vblanks;
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || !s.plan.ok || s.own_view_only) return;
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        ModInvocationFrame frame(&p, nullptr);
        mod_invoke_vblank_plugin(p.id);
    }
}
