// The debug event ring (see event_ring.h).
//
// Owns the 65,536-record ring, its sequence counter and the two "where was the guest" globals
// g_debug_last_store_pc and g_debug_current_func_addr. Each record snapshots the guest clock
// (core/clock), I_STAT and I_MASK (core/interrupts), the overlay load in progress
// (overlay/shard_loader) and whether the dirty-RAM interpreter runs (overlay/dirty_dispatch).
//
// Everything runs on the emulation thread: the writers are devices serviced there and the readers
// are debug commands run there, so there is no lock. Recording sits on the interrupt, DMA and
// scheduler hot paths, so it is a handful of stores into a static array: no allocation, no
// formatting, no test of whether anyone reads the ring.

#include "debug/event_ring.h"

#include "core/clock.h"
#include "core/interrupts.h"
#include "debug/debug_diag.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/shard_loader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

EventRingEntry s_ring[EVENT_RING_SIZE];
uint64_t s_seq = 0;

const char *kind_name(uint32_t kind)
{
    switch (kind) {
    case EVENT_KIND_IRQ_DELIVER: return "IRQ_DELIVER";
    case EVENT_KIND_IRQ_GATE: return "IRQ_GATE";
    case EVENT_KIND_ISTAT_RAISE: return "ISTAT_RAISE";
    case EVENT_KIND_ISTAT_CHANGE: return "ISTAT_CHANGE";
    case EVENT_KIND_DMA_KICK: return "DMA_KICK";
    case EVENT_KIND_DMA_DONE: return "DMA_DONE";
    case EVENT_KIND_MODE: return "MODE";
    case EVENT_KIND_DMA_SCHED: return "DMA_SCHED";
    case EVENT_KIND_ENQ: return "ENQ";
    case EVENT_KIND_DEQ: return "DEQ";
    default: return "NONE";
    }
}

const char *mode_name(uint32_t mode)
{
    switch (mode) {
    case EVENT_MODE_STATIC: return "STATIC";
    case EVENT_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case EVENT_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
    }
}

// The oldest sequence number still held.
uint64_t oldest_held(uint64_t total)
{
    return total > EVENT_RING_SIZE ? total - EVENT_RING_SIZE : 0;
}

} // namespace

extern "C" void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux)
{
    const uint64_t n = s_seq++;
    EventRingEntry &e = s_ring[n & (EVENT_RING_SIZE - 1)];
    e.seq = n;
    e.cycle = psx_get_cycle_count();
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = overlay_loader_get_inprogress();
    e.istat = i_stat;
    e.imask = i_mask;
    e.aux = aux;
    e.kind = static_cast<uint16_t>(kind);
    e.mode = e.ovl != 0 ? EVENT_MODE_NATIVE_OVERLAY
                        : (dirty_ram_interp_is_active() ? EVENT_MODE_INTERP : EVENT_MODE_STATIC);
    e.detail = static_cast<uint8_t>(detail);
}

extern "C" void event_ring_record(uint32_t kind, uint32_t detail)
{
    event_ring_record_aux(kind, detail, 0);
}

extern "C" void event_ring_clear(void)
{
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

extern "C" int event_ring_format_entry(const EventRingEntry *e, char *out, size_t size)
{
    return std::snprintf(out, size,
                         "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                         ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         e->seq, e->cycle, kind_name(e->kind), mode_name(e->mode), e->pc, e->func,
                         e->ovl, e->istat, e->imask, static_cast<unsigned>(e->detail), e->aux);
}

extern "C" int event_ring_dump_file(const char *path)
{
    FILE *f = debug_diag_fopen(path != nullptr ? path : "event_ring.json", "w", nullptr, 0);
    if (f == nullptr) return -1;

    const uint64_t total = s_seq;
    char line[512];
    std::fputs("[", f);
    for (uint64_t i = oldest_held(total); i < total; ++i) {
        if (i != oldest_held(total)) std::fputs(",\n", f);
        event_ring_format_entry(&s_ring[i & (EVENT_RING_SIZE - 1)], line, sizeof line);
        std::fputs(line, f);
    }
    std::fputs("]\n", f);
    std::fclose(f);
    return static_cast<int>(total < EVENT_RING_SIZE ? total : EVENT_RING_SIZE);
}

extern "C" int event_ring_dump_json(char *out, size_t size, int n)
{
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    const uint64_t total = s_seq;
    const uint64_t want = n > 0 ? static_cast<uint64_t>(n) : 256;

    size_t len = 0;
    // Appends text when it fits whole (with its NUL); a buffer too small for the frame itself
    // keeps what fitted rather than overrunning.
    auto append = [&](const char *text, size_t tlen) {
        if (len + tlen + 1 > size) return false;
        std::memcpy(out + len, text, tlen + 1);
        len += tlen;
        return true;
    };

    char piece[512];
    int plen = std::snprintf(piece, sizeof piece, "{\"total\":%" PRIu64 ",\"events\":[", total);
    if (!append(piece, static_cast<size_t>(plen))) return static_cast<int>(len);

    // The reserve keeps room for one more record (at most 512 bytes) and the closing "]}". The
    // test is made in signed arithmetic: with a buffer of 600 bytes or less no record fits.
    const long long budget = static_cast<long long>(size) - 600;
    uint64_t first = total > want ? total - want : 0;
    if (first < oldest_held(total)) first = oldest_held(total);
    for (uint64_t i = first; i < total && static_cast<long long>(len) < budget; ++i) {
        if (i != first) append(",", 1);
        plen = event_ring_format_entry(&s_ring[i & (EVENT_RING_SIZE - 1)], piece, sizeof piece);
        append(piece, static_cast<size_t>(plen));
    }
    append("]}", 2);
    return static_cast<int>(len);
}
