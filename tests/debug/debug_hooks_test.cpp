// The machine's debug hooks table: the debug server fills it before main, and an empty entry
// answers as if the server were absent.

#include "core/debug_hooks.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exercises the hooks table from both sides: filled, where events recorded through the wrappers
// must reach the ring and status must match the server's own, and emptied, where the wrappers must
// drop events and give neutral answers. The ring is cleared and dumped by direct calls that bypass
// the table, so it can show what the wrappers did or did not pass on. Both tests share the global
// table and ring, so each clears the ring first, and the one that empties the table puts it back.
std::string event_tail()
{
    std::vector<char> buf(1 << 16);
    const int len = event_ring_dump_json(buf.data(), buf.size(), 8);
    return std::string(buf.data(), static_cast<size_t>(len));
}

// What a freeze-dump section writes, read back from a stream in memory.
std::string section_text(void (*write)(FILE *, uint32_t))
{
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    if (f == nullptr) return "(no stream)";
    write(f, 16);
    // Closing flushes the stream and brings data and size up to date, so it must come before they
    // are read. The buffer outlives the stream and is the caller's to free.
    std::fclose(f);
    std::string text(data, size);
    std::free(data);
    return text;
}

TEST(DebugHooks, TheServerFillsTheTableBeforeMainAndTheDevicesLogThroughIt)
{
    const PsxDebugHooks &h = g_psx_debug_hooks;
    // The entries have different function types, so they are cast to plain pointers for one loop.
    // The list is kept by hand: a hook added to the table is checked only once it is added here.
    const void *entries[] = {reinterpret_cast<const void *>(h.record_event),
                             reinterpret_cast<const void *>(h.server_poll),
                             reinterpret_cast<const void *>(h.server_status),
                             reinterpret_cast<const void *>(h.server_command),
                             reinterpret_cast<const void *>(h.server_halted),
                             reinterpret_cast<const void *>(h.server_tcp_stall_ms),
                             reinterpret_cast<const void *>(h.server_tcp_drops),
                             reinterpret_cast<const void *>(h.ram_read_watch),
                             reinterpret_cast<const void *>(h.freeze_frame_history_json),
                             reinterpret_cast<const void *>(h.freeze_dirty_block_json)};
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;

    // Drops events left by earlier code, so that the total below counts just the two recorded
    // here.
    event_ring_clear();
    psx_event_record_aux(EVENT_KIND_DMA_DONE, 3, 0x1234u);
    psx_event_record(EVENT_KIND_IRQ_GATE, 1);
    const std::string tail = event_tail();
    EXPECT_NE(tail.find("{\"total\":2,"), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"kind\":\"DMA_DONE\""), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"detail\":3,\"aux\":\"0x00001234\""), std::string::npos) << tail;
    EXPECT_NE(tail.find("\"kind\":\"IRQ_GATE\""), std::string::npos) << tail;

    // No server was started: the status through the table is the server's own.
    int listening = -1, port = -1, error = -1;
    psx_debug_server_status(&listening, &port, &error);
    // The two sets start from different values, so if neither call wrote its outputs, -1 against
    // -2 would fail instead of comparing equal.
    int own_listening = -2, own_port = -2, own_error = -2;
    debug_server_get_status(&own_listening, &own_port, &own_error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(port, own_port);
    EXPECT_EQ(error, own_error);
}

TEST(DebugHooks, EmptyEntriesAnswerAsIfTheServerWereAbsent)
{
    // A full copy, since the table is global and later tests in this process need its entries.
    // Results are gathered in locals and checked after the table is restored.
    const PsxDebugHooks saved = g_psx_debug_hooks;
    g_psx_debug_hooks = PsxDebugHooks{};

    event_ring_clear();
    psx_event_record_aux(EVENT_KIND_DMA_KICK, 1, 2);
    psx_event_record(EVENT_KIND_ENQ, 0);
    psx_debug_server_poll();
    int listening = -1, port = -1, error = -1;
    psx_debug_server_status(&listening, &port, &error);
    const uint64_t stall = psx_debug_server_tcp_stall_ms();
    const uint64_t drops = psx_debug_server_tcp_drops();
    const char *command = psx_debug_server_command();
    psx_debug_server_halted("no server"); // nothing to end
    const std::string history = section_text(psx_debug_freeze_frame_history_json);
    const std::string dirty = section_text(psx_debug_freeze_dirty_block_json);
    psx_debug_freeze_frame_history_json(nullptr, 16); // a null stream writes nothing and survives

    g_psx_debug_hooks = saved;
    EXPECT_EQ(event_tail(), "{\"total\":0,\"events\":[]}");
    EXPECT_EQ(listening, 0);
    // The server's own status gives its default port even when it was never started, so 0 shows
    // that the answer did not come from it.
    EXPECT_EQ(port, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(stall, 0u);
    EXPECT_EQ(drops, 0u);
    EXPECT_EQ(command, nullptr);
    EXPECT_EQ(history, "[]");
    EXPECT_EQ(dirty, "[]");
}

} // namespace
