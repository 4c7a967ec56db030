// The machine's own crash trace and its trace hooks (see crash_trace.h).
//
// Owns the unknown-dispatch ring with its table of distinct targets, and reads the host frame
// counter (a machine mark). The ring is written on the emulation thread. The crash report reads it
// there too; the debug commands read it between guest blocks.

#include "core/crash_trace.h"

#include <cstdio>
#include <cstring>

namespace {

struct UnknownUniqueSlot {
    uint32_t phys; // 0 = empty
    uint64_t count;
};

UnknownDispatchRecord s_unknown_ring[CRASH_TRACE_UNKNOWN_RING_SIZE];
uint64_t s_unknown_seq = 0;
UnknownUniqueSlot s_unknown_unique[CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS];
uint32_t s_unknown_unique_count = 0;

uint32_t frame_low()
{
    return static_cast<uint32_t>(s_frame_count);
}

// Open addressing keyed by the word address; probing walks pairs of neighbouring slots so a
// cluster of nearby targets stays close together. A full table leaves the target uncounted.
void count_unknown_target(uint32_t phys)
{
    const uint32_t mask = CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS - 1;
    const uint32_t start = (phys >> 2) & mask;
    for (uint32_t j = 0; j < CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS / 2; ++j) {
        for (uint32_t k = 0; k < 2; ++k) {
            UnknownUniqueSlot &slot = s_unknown_unique[(start + 2 * j + k) & mask];
            // Tested before the empty check: a target of 0 is counted in the first empty slot
            // without claiming it, since "empty" and "holds 0" look the same.
            if (slot.phys == phys) {
                ++slot.count;
                return;
            }
            if (slot.phys == 0) {
                slot.phys = phys;
                slot.count = 1;
                ++s_unknown_unique_count;
                return;
            }
        }
    }
}

void write_empty_array(FILE *f)
{
    if (f != nullptr) std::fputs("[]", f);
}

} // namespace

extern "C" void crash_trace_unknown_unique_rebuild(void)
{
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const uint64_t held = s_unknown_seq < CRASH_TRACE_UNKNOWN_RING_SIZE ? s_unknown_seq : CRASH_TRACE_UNKNOWN_RING_SIZE;
    for (uint64_t s = s_unknown_seq - held; s < s_unknown_seq; ++s)
        count_unknown_target(s_unknown_ring[s & (CRASH_TRACE_UNKNOWN_RING_SIZE - 1)].phys);
}

extern "C" void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0,
                                            uint32_t a1)
{
    const uint64_t n = s_unknown_seq++;
    UnknownDispatchRecord &r = s_unknown_ring[n & (CRASH_TRACE_UNKNOWN_RING_SIZE - 1)];
    r.seq = n;
    r.addr = addr;
    r.phys = phys;
    r.ra = ra;
    r.a0 = a0;
    r.a1 = a1;
    r.frame = frame_low();
    count_unknown_target(phys);
}

extern "C" uint64_t crash_trace_unknown_seq_get(void)
{
    return s_unknown_seq;
}

extern "C" UnknownDispatchRecord *crash_trace_unknown_get(UnknownDispatchRecord *out, uint64_t seq)
{
    if (out != nullptr) *out = s_unknown_ring[seq & (CRASH_TRACE_UNKNOWN_RING_SIZE - 1)];
    return out;
}

extern "C" uint32_t crash_trace_unknown_unique_count(void)
{
    return s_unknown_unique_count;
}

extern "C" int crash_trace_unknown_unique_get(uint32_t slot, uint32_t *phys, uint64_t *count)
{
    if (slot >= CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS) return 0;
    if (phys != nullptr) *phys = s_unknown_unique[slot].phys;
    if (count != nullptr) *count = s_unknown_unique[slot].count;
    return 1;
}

extern "C" uint64_t crash_trace_dispatch_seq_get(void)
{
    return 0;
}

extern "C" uint32_t crash_trace_dispatch_ring_get(uint64_t)
{
    return 0;
}

extern "C" int ce_profile_json(char *out, size_t size)
{
    if (out == nullptr || size == 0) return 0;
    // The stack profile of compiled entries is not collected, so the object always says "no
    // current frame" (all ones) and lists no frames.
    const int head = std::snprintf(
        out, size,
        "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
        "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
        4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (head < 0) return 0;
    if (static_cast<size_t>(head) >= size) return static_cast<int>(size - 1); // cut short
    const int tail = std::snprintf(out + head, size - static_cast<size_t>(head), "]}");
    const size_t written = static_cast<size_t>(head) + static_cast<size_t>(tail);
    return static_cast<int>(written < size ? written : size - 1);
}

extern "C" void debug_server_log_call_entry_fn(uint32_t addr)
{
    g_psx_last_fn_entry = addr;
}

// Trace hooks: the callers sit on MMIO, SIO, dispatch and thread-switch paths; the hooks record
// nothing in this system and cost a call and a return.
extern "C" void debug_server_log_probe(uint32_t, uint32_t) {}
extern "C" void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
extern "C" void debug_server_log_thread_event(uint32_t, CPUState *, uint32_t, uint32_t, uint32_t) {}
extern "C" void debug_server_log_sio_write(uint32_t) {}
extern "C" void debug_server_trace_dispatch(uint32_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
extern "C" void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
extern "C" void debug_server_cyc_observe(uint32_t) {}
extern "C" void debug_server_log_call_entry_cpu(CPUState *, uint32_t) {}
extern "C" void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t) {}

// Freeze-dump sections whose rings are not kept in this system: each writes an empty array so the
// dump stays valid JSON with every key present.
extern "C" void debug_server_freeze_dump_wtrace_all_json(FILE *f, uint32_t) { write_empty_array(f); }
extern "C" void debug_server_freeze_dump_wtrace_json(FILE *f, uint32_t) { write_empty_array(f); }
extern "C" void debug_server_freeze_dump_sio_pc_json(FILE *f, uint32_t) { write_empty_array(f); }
extern "C" void debug_server_freeze_dump_thread_trace_json(FILE *f, uint32_t) { write_empty_array(f); }
extern "C" void debug_server_freeze_dump_restore_trace_json(FILE *f, uint32_t) { write_empty_array(f); }
extern "C" void debug_server_freeze_dump_fn_entry_json(FILE *f, uint32_t) { write_empty_array(f); }
