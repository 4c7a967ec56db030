// Where the guest's cycles go (see cycle_shares.h).

#include "core/cycle_shares.h"

#include <cstdio>

extern "C" {
uint32_t g_psx_runner = PSX_RUNNER_ELSEWHERE;
uint64_t g_psx_runner_mark = 0;
uint64_t g_psx_runner_cycles[PSX_RUNNER_COUNT] = {};
}

namespace {

double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

} // namespace

extern "C" void psx_cycle_shares(PsxCycleShares *out)
{
    psx_runner_leave(g_psx_runner); // brings the current runner up to now
    for (int i = 0; i < PSX_RUNNER_COUNT; ++i) out->cycles[i] = g_psx_runner_cycles[i];
    out->title = out->cycles[PSX_RUNNER_TRANSLATED] + out->cycles[PSX_RUNNER_SHARD] + out->cycles[PSX_RUNNER_INTERPRETER];
}

extern "C" void psx_cycle_shares_reset(void)
{
    for (uint64_t &c : g_psx_runner_cycles) c = 0;
    g_psx_runner_mark = psx_cycle_count + g_psx_cyc_batch;
}

extern "C" int psx_cycle_shares_text(char *buf, int size)
{
    PsxCycleShares s;
    psx_cycle_shares(&s);
    uint64_t total = 0;
    for (uint64_t c : s.cycles) total += c;
    const int n = std::snprintf(
        buf, size_t(size), "guest cycles %llu: title code %llu (translated %.1f%%, shards %.1f%%, interpreter %.1f%%), "
                           "BIOS %llu, elsewhere %llu",
        (unsigned long long)total, (unsigned long long)s.title, share(s.cycles[PSX_RUNNER_TRANSLATED], s.title),
        share(s.cycles[PSX_RUNNER_SHARD], s.title), share(s.cycles[PSX_RUNNER_INTERPRETER], s.title),
        (unsigned long long)s.cycles[PSX_RUNNER_BIOS], (unsigned long long)s.cycles[PSX_RUNNER_ELSEWHERE]);
    return n < size ? n : size - 1;
}

extern "C" int psx_cycle_shares_json(char *buf, int size)
{
    PsxCycleShares s;
    psx_cycle_shares(&s);
    const int n = std::snprintf(
        buf, size_t(size),
        "{\"title_code\": %llu, \"translated\": %llu, \"shards\": %llu, \"interpreter\": %llu, \"bios\": %llu, "
        "\"elsewhere\": %llu, \"translated_share\": %.4f, \"shard_share\": %.4f, \"interpreter_share\": %.4f}",
        (unsigned long long)s.title, (unsigned long long)s.cycles[PSX_RUNNER_TRANSLATED],
        (unsigned long long)s.cycles[PSX_RUNNER_SHARD], (unsigned long long)s.cycles[PSX_RUNNER_INTERPRETER],
        (unsigned long long)s.cycles[PSX_RUNNER_BIOS], (unsigned long long)s.cycles[PSX_RUNNER_ELSEWHERE],
        share(s.cycles[PSX_RUNNER_TRANSLATED], s.title) / 100.0, share(s.cycles[PSX_RUNNER_SHARD], s.title) / 100.0,
        share(s.cycles[PSX_RUNNER_INTERPRETER], s.title) / 100.0);
    return n < size ? n : size - 1;
}
