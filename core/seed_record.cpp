// The seeding record (see seed_record.h).

#include "core/seed_record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

int g_psx_seed_record = 0;

namespace {

// Canonical KSEG0 addresses: the same code reached through KUSEG, KSEG0 or KSEG1 is one target.
uint32_t canonical(uint32_t a) { return (a & 0x1FFFFFFFu) | 0x80000000u; }

// Sets keep targets sorted and unique, so code that runs many times adds one element.
std::set<uint32_t> s_calls;
// The target comes first so blocks sort by it; two jumps to one target stay two pairs and count as
// two blocks.
std::set<std::pair<uint32_t, uint32_t>> s_jumps; // (target, jump)

// Only a is masked, so lo and hi must already be physical: 0x80010000 is compared as 0x00010000,
// and hi itself is outside.
bool inside(uint32_t a, uint32_t lo, uint32_t hi)
{
    const uint32_t p = a & 0x1FFFFFFFu;
    return p >= lo && p < hi;
}

// Entries (calls, and jumps from outside the range) and blocks (jumps within it) inside [lo, hi).
void collect(uint32_t lo, uint32_t hi, std::set<uint32_t> *entries, std::set<std::pair<uint32_t, uint32_t>> *blocks)
{
    for (uint32_t t : s_calls)
        if (inside(t, lo, hi)) entries->insert(t);
    // The jump's source decides the kind, so one target can land in both sets when it is also
    // called or reached from outside.
    for (const auto &[t, from] : s_jumps) {
        if (!inside(t, lo, hi)) continue;
        if (inside(from, lo, hi))
            blocks->insert({t, from});
        else
            entries->insert(t);
    }
}

} // namespace

void psx_seed_record_call(uint32_t, uint32_t target)
{
    // Instructions are word-aligned, so a target with either low bit set is dropped. The on/off
    // flag is not tested here.
    if (!(target & 3u)) s_calls.insert(canonical(target));
}

void psx_seed_record_jump(uint32_t from, uint32_t target)
{
    if (!(target & 3u)) s_jumps.insert({canonical(target), canonical(from)});
}

void psx_seed_record_start()
{
    s_calls.clear();
    s_jumps.clear();
    g_psx_seed_record = 1;
}

// Only the flag drops; the sets keep their contents for counting and writing until the next start.
void psx_seed_record_stop() { g_psx_seed_record = 0; }

SeedRecordCounts psx_seed_record_counts(uint32_t lo, uint32_t hi)
{
    std::set<uint32_t> entries;
    std::set<std::pair<uint32_t, uint32_t>> blocks;
    collect(lo, hi, &entries, &blocks);
    return {uint32_t(entries.size()), uint32_t(blocks.size())};
}

bool psx_seed_record_write(const std::string &path, uint32_t lo, uint32_t hi, std::string *error)
{
    std::set<uint32_t> entries;
    std::set<std::pair<uint32_t, uint32_t>> blocks;
    collect(lo, hi, &entries, &blocks);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    char line[64];
    out << "# Targets a seeding run saw: function entries, then blocks (\"block TARGET JUMP\").\n";
    for (uint32_t t : entries) {
        std::snprintf(line, sizeof line, "0x%08X\n", t);
        out << line;
    }
    for (const auto &[t, from] : blocks) {
        std::snprintf(line, sizeof line, "block 0x%08X 0x%08X\n", t, from);
        out << line;
    }
    // Flushing first brings buffered write errors into the stream state, and a failed open also
    // shows up in this one test.
    out.flush();
    if (!out) {
        *error = "cannot write the seeds file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}
