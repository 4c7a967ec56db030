// Named diagnostic counters of the mod function interface: plug-ins (and the runtime's own steps)
// count events under a name; the debug server lists them.
//
// A fixed table of 128 entries, filled in order of first use and never reset; each entry keeps the
// name pointer itself (names are literals that live for the process), the running total and the
// mod VBlank count at its last addition. Names met once the table is full add to one overflow
// total. A lookup compares pointers first and texts second, so the same literal from two places
// is one counter. The table is linear: 128 entries are few enough that hashing would not pay.
// Emulation thread only (the debug server reads it there too).

#include "mods/mod_api.h"
#include "mods/mod_runtime.h"

#include <algorithm>
#include <cstring>

namespace {

struct Counter {
    const char *name;
    uint64_t value;
    uint64_t stamp;
};

constexpr int kCounterCapacity = 128;
Counter g_mod_counters[kCounterCapacity];
int g_mod_counter_count = 0;
uint64_t g_mod_counter_overflow = 0;

} // namespace

extern "C" {

void psx_mod_counter_add(const char *name, uint32_t amount)
{
    if (!name || !*name) return;
    for (int i = 0; i < g_mod_counter_count; ++i) {
        Counter &c = g_mod_counters[i];
        if (c.name == name || std::strcmp(c.name, name) == 0) {
            c.value += amount;
            c.stamp = g_mod_vblanks;
            return;
        }
    }
    if (g_mod_counter_count == kCounterCapacity) {
        g_mod_counter_overflow += amount;
        return;
    }
    g_mod_counters[g_mod_counter_count++] = {name, amount, g_mod_vblanks};
}

int psx_mod_counters_snapshot(const char **names, uint64_t *values, uint64_t *stamps, int capacity,
                              uint64_t *overflow)
{
    const int n = std::min(g_mod_counter_count, std::max(capacity, 0));
    for (int i = 0; i < n; ++i) {
        if (names) names[i] = g_mod_counters[i].name;
        if (values) values[i] = g_mod_counters[i].value;
        if (stamps) stamps[i] = g_mod_counters[i].stamp;
    }
    if (overflow) *overflow = g_mod_counter_overflow;
    return g_mod_counter_count;
}

} // extern "C"
