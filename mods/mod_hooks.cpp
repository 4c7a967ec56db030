// Function hooks at run time: what runs at hooked guest addresses while the guest runs.
//
// Function-entry hooks and filters run when the dispatcher enters a guest function (an entry hook
// may ask to finish the function early, a filter's non-zero answer skips it); guest functions are
// native implementations at reserved guest addresses, run instead of guest code; instruction hooks
// run in the interpreter before an instruction they expect at their pc. Every plug-in callback runs
// in an invocation frame, so the mod function interface knows which plug-in calls and on which
// CPU state. The title's own netplay entry hooks run after the plug-ins' hooks, and only in a
// netplay session (or with PSX_GAME_FILTER_OFFLINE_PROBE=1).
//
// While the local player runs view-only mods in a netplay session, entry hooks of plug-ins flagged
// host_output see a copy of the CPU state whose reads are side-effect-free peeks and whose writes
// are dropped, and the other hooks do not run (outside a local-view render pass).

#include "core/host_hooks.h"
#include "core/memory.h"
#include "framegen/render_pass.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace VandorielV4;

namespace {

int function_entry_depth = 0;
int s_host_output_depth = 0;

bool own_view_gate()
{
    return mod_runtime_state().own_view_only && !psx_mod_local_view_scope();
}

template <class Hook, class Key>
auto first_at(std::vector<Hook> &table, uint32_t address, Key key)
{
    return std::lower_bound(table.begin(), table.end(), address,
                            [key](const Hook &h, uint32_t a) { return key(h) < a; });
}

uint32_t peek_aligned(uint32_t address)
{
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}
uint32_t ho_peek_word(uint32_t address) { return peek_aligned(address); }
uint16_t ho_peek_half(uint32_t address) { return uint16_t(peek_aligned(address) >> (8 * (address & 2))); }
uint8_t ho_peek_byte(uint32_t address) { return uint8_t(peek_aligned(address) >> (8 * (address & 3))); }
void ho_drop_word(uint32_t, uint32_t) {}
void ho_drop_half(uint32_t, uint16_t) {}
void ho_drop_byte(uint32_t, uint8_t) {}

bool offline_probe()
{
    static const bool on = [] {
        const char *v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}

int run_game_netplay_hooks(CPUState *ctx, uint32_t address)
{
    std::vector<ActiveFunctionEntryHook> &hooks = game_netplay_entry_hooks();
    if (hooks.empty()) return 0;
    if (!psx_host_netplay_active() && !offline_probe()) return 0;
    const uint32_t key = address & 0x1FFFFFFF;
    for (auto it = first_at(hooks, key, [](const ActiveFunctionEntryHook &h) { return h.address; });
         it != hooks.end() && it->address == key; ++it) {
        if (it->entry) it->entry(ctx, address);
        if (it->filter && it->filter(ctx, address)) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return 0;
}

int register_game_netplay_hook(uint32_t address, ModFunctionEntryCallback entry, ModFunctionFilterCallback filter)
{
    if (address == 0 || (!entry && !filter)) return 0;
    std::vector<ActiveFunctionEntryHook> &hooks = game_netplay_entry_hooks();
    const uint32_t key = address & 0x1FFFFFFF;
    for (const ActiveFunctionEntryHook &h : hooks)
        if (h.address == key && h.entry == entry && h.filter == filter) return 1;
    hooks.push_back({key, entry, filter, nullptr});
    std::stable_sort(hooks.begin(), hooks.end(),
                     [](const ActiveFunctionEntryHook &a, const ActiveFunctionEntryHook &b) { return a.address < b.address; });
    update_function_entry_count();
    return 1;
}

} // namespace

extern "C" int psx_mod_function_entry(CPUState *ctx, uint32_t address)
{
    if (!ctx || g_psx_mod_function_entry_hooks == 0) return 0;
    std::vector<ActiveFunctionEntryHook> &hooks = active_function_entry_hooks();
    const uint32_t key = address & 0x1FFFFFFF;
    const auto begin = first_at(hooks, key, [](const ActiveFunctionEntryHook &h) { return h.address; });
    if (own_view_gate()) {
        for (auto it = begin; it != hooks.end() && it->address == key; ++it) {
            if (!it->plugin || !it->plugin->host_output || !it->entry) continue;
            CPUState copy = *ctx;
            copy.read_word = ho_peek_word;
            copy.read_half = ho_peek_half;
            copy.read_byte = ho_peek_byte;
            copy.write_word = ho_drop_word;
            copy.write_half = ho_drop_half;
            copy.write_byte = ho_drop_byte;
            ModInvocationFrame frame(it->plugin, &copy);
            ++s_host_output_depth;
            it->entry(&copy, address);
            --s_host_output_depth;
        }
        return run_game_netplay_hooks(ctx, address);
    }
    RuntimeMods &s = mod_runtime_state();
    for (auto it = begin; it != hooks.end() && it->address == key; ++it) {
        ModInvocationFrame frame(it->plugin, ctx);
        ++function_entry_depth;
        bool finish = false;
        if (it->entry) {
            it->entry(ctx, address);
            finish = s.finish_requested;
        }
        if (!finish && it->filter) finish = it->filter(ctx, address) != 0;
        --function_entry_depth;
        if (finish) {
            ctx->pc = ctx->gpr[31];
            return 1;
        }
    }
    return run_game_netplay_hooks(ctx, address);
}

extern "C" int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t address)
{
    if (address > 0xBFFFFFFFu || !ctx || g_psx_mod_guest_functions == 0) return 0;
    if (own_view_gate()) return 0;
    std::vector<ActiveFunctionEntryHook> &table = active_guest_functions();
    const uint32_t key = address & 0x1FFFFFFF;
    const auto it = first_at(table, key, [](const ActiveFunctionEntryHook &h) { return h.address; });
    if (it == table.end() || it->address != key) return 0;
    {
        ModInvocationFrame frame(it->plugin, ctx);
        it->entry(ctx, address);
    }
    ctx->pc = ctx->gpr[31];
    return 1;
}

extern "C" void psx_mod_instruction(CPUState *ctx, uint32_t pc, uint32_t word)
{
    if (pc > 0xBFFFFFFFu || !ctx || g_psx_mod_instruction_hooks == 0 || own_view_gate()) return;
    std::vector<ActiveInstructionHook> &hooks = active_instruction_hooks();
    const uint32_t key = pc & 0x1FFFFFFF;
    for (auto it = first_at(hooks, key, [](const ActiveInstructionHook &h) { return h.pc; });
         it != hooks.end() && it->pc == key; ++it) {
        // The word in RAM must still be the one the hook was made for: code the guest replaced
        // never fires it. (Outside a host-output preview a mod read is a plain guest read.)
        if (it->instruction != word || psx_read_word(pc) != word) continue;
        const uint32_t before = ctx->pc;
        {
            ModInvocationFrame frame(it->plugin, nullptr);
            it->callback(ctx, pc);
        }
        if (ctx->pc != before) {
            std::fprintf(stderr, "vandoriel: mod instruction hook at 0x%08X changed pc; aborting\n", pc);
            std::abort();
        }
        ctx->gpr[0] = 0;
    }
}

extern "C" int psx_mod_instruction_hooked(uint32_t pc, uint32_t word)
{
    if (pc > 0xBFFFFFFFu || g_psx_mod_instruction_hooks == 0) return 0;
    std::vector<ActiveInstructionHook> &hooks = active_instruction_hooks();
    const uint32_t key = pc & 0x1FFFFFFF;
    for (auto it = first_at(hooks, key, [](const ActiveInstructionHook &h) { return h.pc; });
         it != hooks.end() && it->pc == key; ++it)
        if (it->instruction == word) return 1;
    return 0;
}

extern "C" int psx_mod_finish_function(CPUState *ctx)
{
    RuntimeMods &s = mod_runtime_state();
    if (s_host_output_depth > 0 && s.own_view_only) return 0;
    if (!ctx || ctx != s.current_cpu || !s.current_plugin) return 0;
    s.finish_requested = true;
    return 1;
}

extern "C" int psx_mod_host_output_scope(void)
{
    return s_host_output_depth > 0 && mod_runtime_state().own_view_only;
}

extern "C" int psx_mod_function_entry_active(void)
{
    return function_entry_depth != 0;
}

extern "C" int mod_runtime_function_entry_context_save(ModEntryHookContext *out)
{
    const RuntimeMods &s = mod_runtime_state();
    if (out) {
        out->depth = function_entry_depth;
        out->plugin = s.current_plugin;
        out->cpu = s.current_cpu;
        out->finish_requested = s.finish_requested ? 1 : 0;
    }
    return s.finish_requested ? 1 : 0;
}

extern "C" void mod_runtime_function_entry_context_restore(const ModEntryHookContext *in)
{
    if (!in) return;
    RuntimeMods &s = mod_runtime_state();
    function_entry_depth = in->depth;
    s.current_plugin = static_cast<const ModResolution::Plugin *>(in->plugin);
    s.current_cpu = in->cpu;
    s.finish_requested = in->finish_requested != 0;
}

extern "C" int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState *, uint32_t))
{
    return entry ? register_game_netplay_hook(address, entry, nullptr) : 0;
}

extern "C" int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState *, uint32_t))
{
    return filter ? register_game_netplay_hook(address, nullptr, filter) : 0;
}

extern "C" int psx_mod_register_function_entry_plugin(const char *id, uint32_t address,
                                                      void (*callback)(CPUState *, uint32_t))
{
    if (!id || address == 0 || !callback) return 0;
    return mod_register_function_entry_plugin(std::string(id), address, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_function_filter_plugin(const char *id, uint32_t address,
                                                       int (*callback)(CPUState *, uint32_t))
{
    if (!id || address == 0 || !callback) return 0;
    return mod_register_function_filter_plugin(std::string(id), address, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_guest_function_plugin(const char *id, uint32_t address,
                                                      void (*callback)(CPUState *, uint32_t))
{
    return id && mod_register_guest_function_plugin(std::string(id), address, callback) ? 1 : 0;
}

extern "C" int psx_mod_register_instruction_plugin(const char *id, uint32_t pc, uint32_t instruction,
                                                   void (*callback)(CPUState *, uint32_t))
{
    return id && mod_register_instruction_plugin(std::string(id), pc, instruction, callback) ? 1 : 0;
}

// The dispatcher, the interrupt path, the disc image reader, the GPU and the cycle scale reach the
// runtime through the machine's mod hooks table.
extern "C" void mod_runtime_install_hooks(void)
{
    PsxModHooks &h = g_psx_mod_hooks;
    h.dispatch_guest_function = psx_mod_dispatch_guest_function;
    h.function_entry_active = psx_mod_function_entry_active;
    h.entry_context_save = mod_runtime_function_entry_context_save;
    h.entry_context_restore = mod_runtime_function_entry_context_restore;
    h.host_output_scope = psx_mod_host_output_scope;
    h.on_vblank = mod_runtime_on_vblank;
    h.texture_packet_bank = mod_texture_packet_bank;
    h.texture_packet_precision = mod_texture_packet_precision;
    h.disc_extent_start = mod_runtime_disc_extent_start;
    h.disc_sector_count = mod_runtime_disc_sector_count;
    h.read_disc_extent = mod_runtime_read_disc_extent;
    h.patch_disc_sector = mod_runtime_patch_disc_sector;
    h.cdda_track_count = mod_runtime_cdda_track_count;
    h.cdda_track_start = mod_runtime_cdda_track_start;
    h.read_cdda_sector = mod_runtime_read_cdda_sector;
}

namespace {
[[maybe_unused]] const bool s_hooks_installed = (mod_runtime_install_hooks(), true);
} // namespace
