// Fuzz target: state.toml of a mods root. Whatever loads is saved into another root and loaded
// again, and must come back unchanged: every text the writer writes reads back.
#include "mods/mod_package_manager.h"
#include "fuzz_input.h"

namespace {

bool same(const VandorielV4::ModSelection &a, const VandorielV4::ModSelection &b)
{
    // The feature counts must match because the loop below walks only the features of `a`: with
    // equal counts and every id of `a` found in `b`, `b` can hold no extra one.
    if (a.enabled != b.enabled || a.version != b.version || a.values != b.values ||
        a.features.size() != b.features.size())
        return false;
    for (const auto &[id, f] : a.features) {
        const auto it = b.features.find(id);
        if (it == b.features.end() || it->second.enabled != f.enabled ||
            it->second.enabled_explicit != f.enabled_explicit || it->second.values != f.values ||
            it->second.resources != f.resources)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process, and before the first write_input, which aborts when it cannot open a
    // file because its folder is missing.
    static const bool ready = [] {
        std::filesystem::create_directories(fuzz::scratch_dir() / "in");
        return true;
    }();
    (void)ready;
    fuzz::write_input("in/state.toml", data, size);
    VandorielV4::ModPackageManager first(fuzz::scratch_dir() / "in");
    // A state that is refused ends the run here, so only accepted input has to survive the round
    // trip.
    if (!first.load_state()) return 0;
    VandorielV4::ModPackageManager second(fuzz::scratch_dir() / "out");
    second.selections = first.selections;
    second.sources = first.sources;
    // A separate manager that is assigned nothing from `first`, so the comparison below tests what
    // load_state brought back.
    VandorielV4::ModPackageManager third(fuzz::scratch_dir() / "out");
    // A trap kills the process, which the fuzzer reports as a crash on this input.
    if (!second.save_state() || !third.load_state()) __builtin_trap();
    if (third.sources != first.sources || third.selections.size() != first.selections.size()) __builtin_trap();
    for (const auto &[id, s] : first.selections) {
        const auto it = third.selections.find(id);
        if (it == third.selections.end() || !same(s, it->second)) __builtin_trap();
    }
    return 0;
}
