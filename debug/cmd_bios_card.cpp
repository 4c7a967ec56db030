// Debug commands: unknown dispatches, BIOS calls, the BIOS image and its call shortcuts, the
// guest's TTY, memory-card traffic, serial interrupts, the kernel's event control blocks,
// interrupt-mask writes and the card hand-off ring.
//
// unknown_dispatch_log without a tail lists the most frequent targets and then counts the
// distinct targets again from the records the ring still holds; the two reset commands empty
// their records. Everything else is a query. Nothing in this system records BIOS calls, event
// control block walks or a card byte trace: those commands answer their empty forms.

#include "debug/cmd_bios_card.h"

#include "core/bios_backend.h"
#include "core/bios_shortcuts.h"
#include "core/io_window.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/trace_rings.h"
#include "debug/trace_store.h"
#include "devices/card_diag.h"
#include "devices/sio_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {


// Names a hand-off record's kind for the reply of cmd_card_handoff. The bound 5 is the last index
// of the table, so a name added there needs the bound raised with it. Kind 4 gives "tx"; kind 0
// and anything above 5 give "?".
const char *handoff_kind(uint8_t k)
{
    static const char *const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return k <= 5 ? names[k] : "?";
}

// Sends one interrupt record as a bare JSON object, without a separator. Both callers,
// cmd_sio_irq_dump and cmd_sio_irq_window, send the comma first, because only they know whether an
// earlier record passed their filter.
void send_irq_record(const SioIrqEntry &e)
{
    const char *src = e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown";
    // The control value is cut to 16 bits because %04X sets a minimum width, not a maximum: higher
    // bits would lengthen the field.
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":\"0x%08X\","
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.seq, src, e.port, e.delay, e.byte_seq, e.mc_state, e.device, e.ctrl & 0xFFFFu, e.func, e.watch,
                          e.istat_before, e.istat_after);
}

// A little-endian guest word read byte by byte through the guest read path.
uint32_t guest_word(uint32_t addr)
{
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more does not
    // shift into the sign bit of an int. Bytes 78 56 34 12 in address order give 0x12345678.
    return static_cast<uint32_t>(psx_read_byte(addr)) | static_cast<uint32_t>(psx_read_byte(addr + 1)) << 8 |
           static_cast<uint32_t>(psx_read_byte(addr + 2)) << 16 | static_cast<uint32_t>(psx_read_byte(addr + 3)) << 24;
}

} // namespace

void cmd_unknown_dispatch_log(int id, const char *line)
{
    const int32_t tail = debug_arg_int_or(line, "tail", 0);
    // Both figures are read before the reply is built and before the recount at the end, so the
    // summary form reports the distinct count as it stood when the command arrived.
    const uint64_t total = crash_trace_unknown_seq_get();
    const uint32_t unique = crash_trace_unknown_unique_count();
    debug_guarded(id, [&] {
        DebugText out;
        if (tail > 0) {
            // The tail is known to be positive here, so the cast cannot turn a negative number
            // into a huge one. Limiting n by total keeps total - n from wrapping: with 10 records
            // and a tail of 50, n is 10 and the listing starts at sequence 0.
            const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), CRASH_TRACE_UNKNOWN_RING_SIZE, total});
            out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,\"tail\":%" PRIu64 ",\"entries\":[", id, total,
                    unique, n);
            bool first = true;
            // The length is tested before a record is added, so the text may pass the limit by one
            // record. Records go out oldest first, so a cut drops the newest ones, while "tail" in
            // the header still gives n.
            for (uint64_t s = total - n; s < total && out.s.size() <= 2096896; ++s) {
                UnknownDispatchRecord r;
                crash_trace_unknown_get(&r, s);
                out.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                        "\"a1\":\"0x%08X\",\"frame\":%u}",
                        first ? "" : ",", r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
                first = false;
            }
            out.s += "]}";
        } else {
            // The 200 most frequent targets (on equal counts the lower slot first), from a copy of
            // the table; then the table is counted again from the ring.
            std::vector<std::pair<uint32_t, uint64_t>> slots(CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS);
            // Slots are copied with their empty ones, so an index in the copy is the slot number
            // that decides ties below.
            for (uint32_t i = 0; i < CRASH_TRACE_UNKNOWN_UNIQUE_SLOTS; ++i)
                crash_trace_unknown_unique_get(i, &slots[i].first, &slots[i].second);
            out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,\"summary\":[", id, total, unique);
            // A repeated search for the maximum, one pass over the copy per listed target. Counts
            // 3, 0, 7, 7 are listed as slot 2, slot 3, slot 0, and the fourth pass finds nothing
            // and ends the loop.
            for (int k = 0; k < 200 && out.s.size() <= 2097024; ++k) {
                // slots.size() is no valid index and stands for "none found yet"; if it survives
                // the scan, the nonzero counts are used up.
                size_t best = slots.size();
                for (size_t i = 0; i < slots.size(); ++i)
                    if (slots[i].second != 0 && (best == slots.size() || slots[i].second > slots[best].second)) best = i;
                if (best == slots.size()) break;
                out.add("%s{\"phys\":\"0x%08X\",\"count\":%" PRIu64 "}", k ? "," : "", slots[best].first, slots[best].second);
                // Clearing the count takes this target out of the later passes. Only the copy is
                // changed, not the table itself.
                slots[best].second = 0;
            }
            out.s += "]}";
            // Runs once the text is complete, so this reply shows the counts from before the
            // recount and a later summary starts from the recounted table.
            crash_trace_unknown_unique_rebuild();
        }
        debug_server_send_line(out.s.c_str());
    });
}

// With a positive tail this lists single records, otherwise one count per table and index pair.
// The optional "table" and "index" filters apply to both forms, but "total" and "unique" are not
// narrowed by them.
void cmd_bioscall_dump(int id, const char *line)
{
    const int32_t tail = debug_arg_int_or(line, "tail", 0);
    const int32_t index = debug_arg_int_or(line, "index", -1);
    char text[32];
    const bool has_table = json_get_str(line, "table", text, sizeof text) != nullptr;
    // Base 0 lets the text choose its radix: "0xA0" and "160" both give 160, and a leading 0 means
    // octal. Text that is not a number gives 0 and still filters, since has_table depends only on
    // the key being found.
    const uint32_t table = has_table ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : 0;
    // A negative index accepts every index, and a missing "table" accepts every table. A separate
    // flag is needed for the table because 0 is a value that can be asked for.
    auto matches = [&](uint32_t t, uint32_t i) {
        return (index < 0 || i == static_cast<uint32_t>(index)) && (!has_table || t == table);
    };
    const uint64_t total = crash_trace_bioscall_seq_get();
    debug_guarded(id, [&] {
        DebugText out;
        if (tail > 0) {
            // The window is chosen before filtering: a tail of 100 with an index filter lists the
            // matches among the last 100 calls, not the last 100 matches. "tail" in the reply is
            // the size of that window.
            const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), CRASH_TRACE_BIOSCALL_RING_SIZE, total});
            out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%" PRIu64 ",\"entries\":[", id, total, n);
            bool first = true;
            for (uint64_t s = total - n; s < total && out.s.size() <= 2096640; ++s) {
                BiosCallRecord r;
                crash_trace_bioscall_get(&r, s);
                if (!matches(r.table, r.index)) continue;
                out.add("%s{\"seq\":%" PRIu64 ",\"table\":\"0x%08X\",\"index\":\"0x%08X\",\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                        "\"in_exc\":%u,\"frame\":%u}",
                        first ? "" : ",", r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra, r.current_func,
                        r.in_exc, r.frame);
                // Commas depend on what was written, not on the loop position, because the filter
                // may skip the first records of the window.
                first = false;
            }
        } else {
            out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,\"counts\":[", id, total,
                    crash_trace_bioscall_unique_count());
            bool first = true;
            for (uint32_t i = 0; i < CRASH_TRACE_BIOSCALL_UNIQUE_SLOTS && out.s.size() <= 2096896; ++i) {
                uint32_t t = 0, x = 0;
                uint64_t c = 0;
                crash_trace_bioscall_unique_get(i, &t, &x, &c);
                // A count of 0 marks a slot with nothing to report; without this test a request
                // without filters would list it as table 0, index 0.
                if (c == 0 || !matches(t, x)) continue;
                out.add("%s{\"table\":\"0x%08X\",\"index\":\"0x%08X\",\"count\":%" PRIu64 "}", first ? "" : ",", t, x, c);
                first = false;
            }
        }
        out.s += "]}";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_guest_tty_dump(int id, const char *line)
{
    // The clamp keeps a negative tail from becoming an enormous vector size and limits the buffer
    // to 65536 bytes.
    const int32_t tail = debug_arg_clamped(line, "tail", 4096, 0, 65536);
    debug_guarded(id, [&] {
        std::vector<char> bytes(static_cast<size_t>(tail));
        uint64_t total = 0;
        const size_t n = psx_guest_tty_snapshot(bytes.data(), bytes.size(), &total);
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"tail\":%zu,\"hex\":\"", id, total, n);
        // The guest can print any byte, including quotes and control characters that would break a
        // JSON string, so the text travels as hex. Only the n bytes the snapshot reports are
        // written, and "tail" carries that same n.
        out.hex(reinterpret_cast<const uint8_t *>(bytes.data()), n);
        out.s += "\"}\n";
        debug_server_send_line(out.s.c_str());
    });
}

void cmd_bios_info(int id, const char *)
{
    const BiosImage &b = psx_bios_image;
    // Read once, so the "loaded_wordsum" printed and the "match" flag derived from it describe the
    // same value. "match" is 1 only when it equals the image's rom_digest2.
    const uint32_t loaded = memory_get_bios_checksum();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%u,"
                          "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, b.name != nullptr ? b.name : "", b.rom_sha256 != nullptr ? b.rom_sha256 : "", b.rom_crc32,
                          b.rom_size, b.built_in ? 1u : 0u, b.kernel_ram_start, b.kernel_ram_end, b.kernel_rom_offset,
                          b.shell_entry_anchor, b.deliver_event_anchor, b.rom_digest2, loaded,
                          b.rom_digest2 == loaded ? 1 : 0);
}

// Without a positive tail this answers with the backend's state alone. With one it lists calls,
// and "since" then replaces the tail as the starting point: the listing runs from there to the
// newest call, however small the tail is.
void cmd_hle_dump(int id, const char *line)
{
    const int32_t tail = debug_arg_int_or(line, "tail", 0);
    const int32_t fn = debug_arg_int_or(line, "fn", -1);
    const int32_t route = debug_arg_int_or(line, "route", -1);
    int32_t since = -1;
    // A negative "since" counts as absent, so the tail decides the start.
    const bool has_since = debug_arg_int(line, "since", &since) && since >= 0;
    const uint64_t total = psx_hle_ring_seq();
    // The window arithmetic below takes the ring to hold this many of the newest calls; the number
    // has to agree with the backend's ring.
    constexpr uint64_t kRing = 16384;
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,\"total\":%" PRIu64
                              "}",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                              psx_bios_hle_boot_turbo_active(), total);
        return;
    }
    uint64_t start;
    if (has_since) {
        start = static_cast<uint64_t>(since);
        // Moves a start that has left the ring up to the oldest call still held. With total 20000,
        // since 100 becomes 3616, while since 5000 stays as it is. A "since" at or beyond total
        // leaves the loop nothing to do.
        if (start + kRing < total) start = total - kRing;
    } else {
        start = total - std::min<uint64_t>({static_cast<uint64_t>(tail), kRing, total});
    }
    debug_guarded(id, [&] {
        DebugText out;
        out.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"start\":%" PRIu64 ",\"entries\":[", id, total, start);
        int truncated = 0;
        bool first = true;
        for (uint64_t s = start; s < total; ++s) {
            HleCallRecord r;
            // A sequence number the ring cannot supply is skipped, so gaps in "seq" are possible
            // even without a filter.
            if (!psx_hle_ring_entry(s, &r)) continue;
            if ((fn >= 0 && r.function != static_cast<uint32_t>(fn)) || (route >= 0 && r.outcome != route)) continue;
            // Tested after the filters, so "truncated" becomes 1 only when a record that should
            // have been listed was left out.
            if (out.s.size() > 8388096) {
                truncated = 1;
                break;
            }
            out.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"cycle_last\":%" PRIu64 ",\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                    "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                    "\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                    first ? "" : ",", r.seq, r.first_cycle, r.last_cycle, r.vector, r.function, r.a0, r.a1, r.a2, r.a3,
                    r.ra, r.result, r.repeat, r.tcb, r.in_exception, r.outcome);
            first = false;
        }
        out.add("],\"truncated\":%d}", truncated);
        debug_server_send_line(out.s.c_str());
    });
}

// Answers the empty form while echoing the request: "count" comes back limited to 65536, and
// "filtered" says whether either address bound was given as text. The bounds themselves are not
// parsed; the buffer exists only for the lookup.
void cmd_card_trace_dump(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    const bool filtered = json_get_str(line, "addr_lo", text, sizeof text) != nullptr ||
                          json_get_str(line, "addr_hi", text, sizeof text) != nullptr;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                          filtered ? 1 : 0);
}

// Streams the newest closed card transactions, oldest first, then the one still open. "count" is
// the number of closed ones considered before the slot filter, and "emitted" is what was really
// sent, so it can be smaller, or one larger when the open one is added.
void cmd_card_txn_dump(int id, const char *line)
{
    const int32_t count = debug_arg_clamped(line, "count", 16, 1, 65536);
    const int32_t slot = debug_arg_int_or(line, "slot", -1);
    const SioCardTxn *ring = nullptr;
    uint32_t index = 0;
    int32_t open = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &index, &open);
    const SioCardTxn *live = sio_get_card_txn_live();
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), closed);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[",
                          id, closed, open && live != nullptr ? "true" : "false", slot, n);
    uint32_t emitted = 0;
    // Shared by closed and open transactions so that one counter places the commas across both.
    // The filter comes first; a skipped transaction must not leave a comma behind.
    auto emit = [&](const SioCardTxn &t, int is_live) {
        if (slot >= 0 && t.port != static_cast<uint32_t>(slot)) return;
        if (emitted) debug_server_send_line(",");
        emit_card_txn_json(&t, is_live);
        ++emitted;
    };
    // index is taken as the slot after the newest entry. Adding the ring size undoes the unsigned
    // wrap of index - n: in a ring of 8 with index 2 and n 3, the slots visited are 7, 0 and 1.
    // The other ring listings here use the same arithmetic.
    for (uint32_t i = 0; i < n; ++i) emit(ring[(index - n + i + SIO_CARD_TXN_RING_SIZE) % SIO_CARD_TXN_RING_SIZE], 0);
    if (open && live != nullptr) emit(*live, 1);
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Builds the whole reply in one text, unlike the transaction dump. "count" is the number of table
// entries, and the array is shorter when the length limit stops the loop.
void cmd_card_read_summary(int id, const char *)
{
    const CardReadSummaryEntry *table = nullptr;
    const uint32_t count = card_read_summary_get(&table);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count, CARD_READ_SUMMARY_MAX);
    for (uint32_t i = 0; i < count && out.s.size() <= 15871; ++i) {
        const CardReadSummaryEntry &e = table[i];
        out.add("%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"",
                i ? "," : "", e.seq, e.cycle, e.port, e.cmd, e.sector, e.checksum, e.data_idx, e.func, e.store_pc, e.dest);
        out.hex(e.data, sizeof e.data, true);
        out.s += "\"}";
    }
    out.s += "]}";
    debug_server_send_line(out.s.c_str());
}

void cmd_card_read_summary_reset(int id, const char *)
{
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int id, const char *line)
{
    // The upper bound is the ring size, so no slot is visited twice and the slot arithmetic below
    // needs only one added ring length.
    const int32_t count = debug_arg_clamped(line, "count", 256, 1, static_cast<int32_t>(CARD_DATA_WRITES_RING_SIZE));
    const CardDataWriteRecord *ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t avail = card_data_writes_get(&ring, &total, &head);
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(count), avail);
    DebugText out;
    out.add("{\"id\":%d,\"ok\":true,\"total_seq\":%" PRIu64 ",\"avail\":%u,\"count\":%u,\"entries\":[", id, total, avail, n);
    // The listing runs from old to new, so when the text reaches the limit it is the newest writes
    // that are missing, and "count" still gives n.
    for (uint32_t i = 0; i < n && out.s.size() < 65024; ++i) {
        const CardDataWriteRecord &r = ring[(head - n + i + CARD_DATA_WRITES_RING_SIZE) % CARD_DATA_WRITES_RING_SIZE];
        out.add("%s{\"seq\":%" PRIu64 ",\"cyc\":%" PRIu64 ",\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                i ? "," : "", r.seq, r.cycle, r.addr, r.value, r.width, r.mc_state, r.data_idx, r.port, r.store_pc, r.func);
    }
    out.s += "]}";
    debug_server_send_line(out.s.c_str());
}

void cmd_card_data_writes_reset(int id, const char *)
{
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// ---- Serial interrupts, event control blocks, interrupt mask, card hand-off ----------------

void cmd_sio_irq_dump(int id, const char *line)
{
    // The source filter works inside this window: "shown" is the window's size and "emitted" the
    // number of records that passed.
    const int32_t count = debug_arg_clamped(line, "count", 64, 1, static_cast<int32_t>(SIO_IRQ_RING_SIZE));
    const int32_t src = debug_arg_int_or(line, "src", -1);
    const SioIrqEntry *ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &index);
    const uint32_t n = std::min<uint32_t>(total, static_cast<uint32_t>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total, n, src);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SioIrqEntry &e = ring[(index - n + i + SIO_IRQ_RING_SIZE) % SIO_IRQ_RING_SIZE];
        if (src >= 0 && e.source != static_cast<uint32_t>(src)) continue;
        if (emitted) debug_server_send_line(",");
        send_irq_record(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Lists the interrupts around one serial byte, chosen by the byte sequence number stored in each
// record rather than by ring position. That number is required; a missing or negative one is
// refused before any part of the reply is sent.
void cmd_sio_irq_window(int id, const char *line)
{
    int32_t byte_seq = 0;
    if (!debug_arg_int(line, "byte_seq", &byte_seq) || byte_seq < 0) return send_error(id, "missing byte_seq");
    const int32_t before = std::max(debug_arg_int_or(line, "before", 8), 0);
    const int32_t after = std::max(debug_arg_int_or(line, "after", 16), 0);
    const int32_t src = debug_arg_int_or(line, "src", -1);
    const SioIrqEntry *ring = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &index);
    // The whole held part of the ring is searched, since the wanted range can lie anywhere in it.
    const uint32_t held = std::min<uint32_t>(total, SIO_IRQ_RING_SIZE);
    // Comparing before subtracting keeps the lower end at 0: byte 5 with 8 before gives 0, byte
    // 100 gives 92.
    const uint64_t lo = before < byte_seq ? static_cast<uint64_t>(byte_seq - before) : 0;
    // Added in 64 bits, because two large int32_t values would overflow. Both ends are inclusive:
    // byte 100 with 16 after reaches 116.
    const uint64_t hi = static_cast<uint64_t>(byte_seq) + static_cast<uint64_t>(after);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                          id, total, held, byte_seq, src);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < held; ++i) {
        const SioIrqEntry &e = ring[(index - held + i + SIO_IRQ_RING_SIZE) % SIO_IRQ_RING_SIZE];
        if (e.byte_seq < lo || e.byte_seq > hi) continue;
        if (src >= 0 && e.source != static_cast<uint32_t>(src)) continue;
        if (emitted) debug_server_send_line(",");
        send_irq_record(e);
        ++emitted;
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Reads the control blocks straight from guest memory at the moment of the command, not from a
// recorded walk; "seq", "fn_entry_seq" and "tag" are therefore constants. The CPU pointer is
// needed for the register values.
void cmd_evcb_snapshot(int id, const char *)
{
    if (debug_cpu_ptr == nullptr) return send_error(id, "no cpu ptr");
    // The kernel keeps the table's address at 0x120 and its length in bytes at 0x124, so both are
    // read afresh for each snapshot.
    const uint32_t base = guest_word(0x120);
    const uint32_t size = guest_word(0x124);
    const uint32_t counter = guest_word(0x7514);
    const uint32_t flag_a = psx_read_byte(0x755A);
    const uint32_t flag_c = guest_word(0x75C0);
    // In the MIPS register convention r[2] is v0, and r[4] and r[5] are a0 and a1.
    const uint32_t *r = debug_cpu_ptr->gpr;
    // A control block takes 28 bytes. A length of 448 gives 16 entries; 1000 would give 35 and is
    // limited to 32. A remainder below 28 bytes is ignored.
    const uint32_t entries = std::min<uint32_t>(32, size / 28);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,"
                          "\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":\"0x%08X\",\"flag_755A\":\"0x%08X\","
                          "\"flag_75C0\":\"0x%08X\",\"frame\":%" PRIu64 ",\"entries\":[",
                          id, base, size, entries, r[4], r[5], r[2], counter, flag_a, flag_c, s_frame_count);
    // Strips the segment bits, leaving an offset into RAM: 0x8000E028 becomes 0x00E028, as long as
    // the RAM mask covers those bits.
    const uint32_t first = (base & 0xFFFFFFu) & g_psx_ram_mask & 0x7FFFFFu;
    bool past_end = false;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t at = first + 28 * i;
        uint32_t w[5] = {0, 0, 0, 0, 0};
        // Once one entry would reach beyond RAM, the rest are not read either. They are still
        // listed, with zero words, so the array keeps the length given in "entry_count". Of each
        // block only the first five words, 20 bytes, are read.
        past_end = past_end || at + 28 > g_psx_ram_size;
        if (!past_end)
            for (int k = 0; k < 5; ++k) w[k] = guest_word(at + 4u * k);
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                              "\"fhandler\":\"0x%08X\"}",
                              i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_line("]}}");
}

// The count is parsed and discarded. What can vary is the outcome: an error when the ring has no
// slots, otherwise a reply with no snapshots.
void cmd_evcb_walk_dump(int id, const char *line)
{
    (void)debug_arg_int_or(line, "count", 0);
    if (trace_ring(TRACE_EVCB)->slots == nullptr) return send_error(id, "evcb ring not allocated");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[", id);
    debug_server_send_line("]}");
}

void cmd_evcb_walk_stats(int id, const char *)
{
    // The whole reply is constant apart from the id. Its "max_entries" repeats the limit of 32 in
    // cmd_evcb_snapshot, so the two have to be changed together.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
                          "\"pending_active\":0,\"ring_cap\":4096,\"max_entries\":32}",
                          id);
}

void cmd_imask_trace(int id, const char *line)
{
    int32_t count = debug_arg_int_or(line, "count", 64);
    // Must come before the cast to unsigned below, where a negative count would turn into a huge
    // one. The upper limit comes from the total and the ring size.
    if (count < 1) count = 1;
    const bool only_b7c = debug_arg_int_or(line, "only_b7c", 0) != 0;
    uint32_t next = 0, total = 0;
    const ImaskTraceEntry *ring = memory_get_imask_trace(&next, &total);
    const uint32_t n = std::min<uint32_t>({total, static_cast<uint32_t>(count), PSX_IMASK_TRACE_ENTRIES});
    // The two bit 7 counters come from the memory module and are not counted from the entries
    // listed. "count" is the window before the only_b7c filter, so with that filter the array may
    // be shorter.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, n);
    bool first = true;
    for (uint32_t i = 0; i < n; ++i) {
        const ImaskTraceEntry &e = ring[(next - n + i + PSX_IMASK_TRACE_ENTRIES) % PSX_IMASK_TRACE_ENTRIES];
        if (only_b7c && !e.bit7_cleared) continue;
        if (!first) debug_server_send_line(",");
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,\"b7s\":%u,"
                              "\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width, e.bit7_set, e.bit7_cleared,
                              e.in_exception);
        first = false;
    }
    debug_server_send_line("]}");
}

void cmd_card_handoff(int id, const char *line)
{
    const int32_t count = debug_arg_int_or(line, "count", 64);
    uint32_t index = 0, total = 0;
    const SioCardHandoff *ring = sio_get_card_handoff(&index, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // Computed in signed 64 bits so that a negative count stays negative and ends as an empty
    // list. A count of -5 lists 0; a count of 64 with 10 records and a capacity of 32 lists 10.
    const int64_t n = std::min<int64_t>(count, std::min(total, cap));
    const uint32_t listed = n > 0 ? static_cast<uint32_t>(n) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                          sio_card_handoff_armed(), total, listed);
    for (uint32_t i = 0; i < listed; ++i) {
        // The capacity is added before the subtraction, and listed never exceeds it, so the
        // difference cannot drop below 0. With a capacity of 0 nothing is listed and the modulo is
        // not reached.
        const SioCardHandoff &h = ring[(cap + index - listed + i) % cap];
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                              "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%" PRIu64 "}",
                              handoff_kind(h.kind), h.byte, h.imask, h.store_pc, h.func, h.ctrl & 0xFFFFu, h.stat & 0xFFFFu,
                              h.mc_state, h.cycle);
    }
    debug_server_send_line("]}");
}
