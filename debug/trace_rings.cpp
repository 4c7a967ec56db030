// The BIOS-call ring and the dirty-RAM dispatcher's freeze-dump section (see trace_rings.h).
//
// Owns the BIOS-call ring with its table of distinct calls. Reads the host frame counter and the
// current guest function (machine marks), the in-exception flag (core/interrupts) and the
// dirty-RAM dispatcher's block log (overlay/dirty_dispatch).
//
// The ring is written on the emulation thread. The crash report reads it there too; the freeze
// watchdog formats its sections on its own thread without a lock, so a record being written at
// that moment may appear half-updated in a freeze dump. That is accepted: the dump is taken
// because the emulation thread is believed stuck.

#include "debug/trace_rings.h"

#include "core/interrupts.h"
#include "overlay/dirty_dispatch.h"

#include <cinttypes>
#include <cstdio>

namespace {

struct BiosCallUniqueSlot {
    uint32_t table;
    uint32_t index;
    uint64_t count; // 0 = empty
};

BiosCallRecord s_bioscall_ring[CRASH_TRACE_BIOSCALL_RING_SIZE];
uint64_t s_bioscall_seq = 0;
BiosCallUniqueSlot s_bioscall_unique[CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS];
uint32_t s_bioscall_unique_count = 0;

uint32_t frame_low()
{
    return static_cast<uint32_t>(s_frame_count);
}

void count_bios_call(uint32_t table, uint32_t index)
{
    const uint32_t mask = CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS - 1;
    const uint32_t start = ((table >> 2) ^ (index * 433u)) & mask;
    for (uint32_t j = 0; j < CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS / 2; ++j) {
        for (uint32_t k = 0; k < 2; ++k) {
            BiosCallUniqueSlot &slot = s_bioscall_unique[(start + 2 * j + k) & mask];
            if (slot.count == 0) {
                slot.table = table;
                slot.index = index;
                slot.count = 1;
                ++s_bioscall_unique_count;
                return;
            }
            if (slot.table == table && slot.index == index) {
                ++slot.count;
                return;
            }
        }
    }
}

} // namespace

extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0,
                                    uint32_t a1, uint32_t a2, uint32_t a3, uint32_t ra)
{
    const uint64_t n = s_bioscall_seq++;
    BiosCallRecord &r = s_bioscall_ring[n & (CRASH_TRACE_BIOSCALL_RING_SIZE - 1)];
    r.seq = n;
    r.table = table;
    r.index = index;
    r.func = func;
    r.a0 = a0;
    r.a1 = a1;
    r.a2 = a2;
    r.a3 = a3;
    r.ra = ra;
    r.current_func = g_debug_current_func_addr;
    r.frame = frame_low();
    r.in_exc = psx_get_in_exception() != 0 ? 1 : 0;
    count_bios_call(table, index);
}

extern "C" uint64_t crash_trace_bioscall_seq_get(void)
{
    return s_bioscall_seq;
}

extern "C" BiosCallRecord *crash_trace_bioscall_get(BiosCallRecord *out, uint64_t seq)
{
    if (out != nullptr) *out = s_bioscall_ring[seq & (CRASH_TRACE_BIOSCALL_RING_SIZE - 1)];
    return out;
}

extern "C" uint32_t crash_trace_bioscall_unique_count(void)
{
    return s_bioscall_unique_count;
}

extern "C" int crash_trace_bioscall_unique_get(uint32_t slot, uint32_t *table, uint32_t *index,
                                               uint64_t *count)
{
    if (slot >= CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS) return 0;
    const BiosCallUniqueSlot &s = s_bioscall_unique[slot];
    if (table != nullptr) *table = s.table;
    if (index != nullptr) *index = s.index;
    if (count != nullptr) *count = s.count;
    return 1;
}

extern "C" void debug_server_freeze_dump_dirty_block_json(FILE *f, uint32_t limit)
{
    if (f == nullptr) return;
    // The dispatcher keeps only its newest block; it is listed when it is the last one counted
    // (a copy taken while the dispatcher was rewriting it would carry another sequence number).
    const uint64_t count = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLog r = g_dirty_ram_block_log;
    std::fputs("[", f);
    if (count != 0 && limit >= 1 && r.seq == count - 1) {
        std::fprintf(f,
                     "{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
                     "\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                     r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
    }
    std::fputs("]", f);
}
