// Guarded writes of the committed plan to the title's executable in guest RAM.
//
// The executable is not in RAM when the plan is committed, so its writes wait for the moment the
// dispatcher first reaches the title's entry point; a machine state load replaces RAM, so they are
// written again after every load. Every guard of every executable write is checked before the
// first byte is written: the plan is applied whole or not at all, and a failed guard leaves the
// title as the disc loaded it (the disc patches of the plan stay in force).

#include "core/coherence.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

#include <cstdio>
#include <map>
#include <string>

using namespace VandorielV4;

namespace {

// The fingerprint of a plan whose guards failed at the entry. A state load then checks the guards
// again (tolerating the plan's own bytes) instead of writing a plan the title was found not to fit.
std::string s_rejected_at_entry;

void apply_main_write(const ModResolution::Write &w)
{
    const auto put = [](uint64_t address, const std::vector<uint8_t> &bytes) {
        const uint32_t base = uint32_t(address);
        for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(base + uint32_t(i), bytes[i]);
        dirty_ram_mark_executable_range(base & 0x1FFFFFFF, uint32_t(bytes.size()));
    };
    if (w.fields.empty()) put(w.address, w.bytes);
    for (const ModResolution::Write::Field &f : w.fields) put(w.address + f.offset, f.bytes);
}

// The first guest address whose byte passes no guard (found nor, when tolerated, the plan's own);
// true when every guard passes.
bool guards_pass(const ModResolution &plan, const std::map<uint32_t, uint8_t> *tolerated, uint32_t &failed_at)
{
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.address) + uint32_t(i);
            const uint8_t found = psx_read_byte(address);
            if (found == w.expected[i]) continue;
            if (tolerated) {
                const auto own = tolerated->find(address);
                if (own != tolerated->end() && own->second == found) continue;
            }
            failed_at = address;
            return false;
        }
    }
    return true;
}

// Every byte the plan's executable writes would write (a later write wins).
std::map<uint32_t, uint8_t> plan_bytes(const ModResolution &plan)
{
    std::map<uint32_t, uint8_t> bytes;
    const auto put = [&](uint64_t address, const std::vector<uint8_t> &b) {
        for (size_t i = 0; i < b.size(); ++i) bytes[uint32_t(address) + uint32_t(i)] = b[i];
    };
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        if (w.fields.empty()) put(w.address, w.bytes);
        for (const ModResolution::Write::Field &f : w.fields) put(w.address + f.offset, f.bytes);
    }
    return bytes;
}

size_t apply_all(const ModResolution &plan)
{
    size_t applied = 0;
    for (const ModResolution::Write &w : plan.writes)
        if (w.target == ModPatchTarget::main_exe) {
            apply_main_write(w);
            ++applied;
        }
    return applied;
}

} // namespace

extern "C" void mod_runtime_on_dispatch(uint32_t target)
{
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || s.main_writes_applied || (target & 0x1FFFFFFF) != s.game_entry) return;
    s.main_writes_applied = true;
    if (s.plan.writes.empty()) return;
    uint32_t failed_at = 0;
    if (!guards_pass(s.plan, nullptr, failed_at)) {
        std::fprintf(stderr, "vandoriel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     s.plan.fingerprint.c_str(), failed_at);
        s_rejected_at_entry = s.plan.fingerprint;
        return;
    }
    s_rejected_at_entry.clear();
    apply_all(s.plan);
    std::printf("vandoriel: applied mod plan %s\n", s.plan.fingerprint.c_str());
}

extern "C" void mod_runtime_on_savestate_loaded(void)
{
    RuntimeMods &s = mod_runtime_state();
    if (!s.initialized || !s.plan.ok || s.own_view_only) return;
    if (!s.main_writes_applied || s_rejected_at_entry == s.plan.fingerprint) {
        const std::map<uint32_t, uint8_t> own = plan_bytes(s.plan);
        uint32_t failed_at = 0;
        if (!guards_pass(s.plan, &own, failed_at)) {
            std::fprintf(stderr,
                         "vandoriel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         s.plan.fingerprint.c_str(), failed_at);
            return;
        }
    }
    const size_t applied = apply_all(s.plan);
    s.main_writes_applied = true;
    s_rejected_at_entry.clear();
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        const ModResolution::Plugin *saved = s.current_plugin;
        s.current_plugin = &p;
        mod_invoke_savestate_plugin(p.id);
        s.current_plugin = saved;
    }
    if (applied) std::printf("vandoriel: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
}
