// The debug event ring: record contents, wrap-around, clear, the file dump and the JSON tail.
//
// Expected texts are written out by hand from the record format; each test process starts with a
// fresh ring (one process per test), and the tests clear it anyway where they count records.

#include "core/clock.h"
#include "core/interrupts.h"
#include "debug/debug_diag.h"
#include "debug/event_ring.h"
#include "overlay/dirty_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path)
{
    std::ifstream in(path);
    return in.good();
}

std::string tail_json(int n, size_t size = 1 << 20)
{
    std::vector<char> buf(size);
    const int len = event_ring_dump_json(buf.data(), buf.size(), n);
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf.data()));
    return std::string(buf.data(), static_cast<size_t>(len));
}

// The text of a record whose only varying fields are seq, kind name and aux (everything else 0,
// mode STATIC), as the dumps print it.
std::string plain_record(unsigned seq, const char *kind, unsigned aux)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"seq\":%u,\"cycle\":0,\"kind\":\"%s\",\"mode\":\"STATIC\",\"pc\":\"0x00000000\","
                  "\"func\":\"0x00000000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000000\","
                  "\"imask\":\"0x00000000\",\"detail\":0,\"aux\":\"0x%08X\"}",
                  seq, kind, aux);
    return text;
}

TEST(EventRing, RecordSnapshotsWhereTheGuestWas)
{
    event_ring_clear();
    psx_cycle_count = 123456789012ull;
    g_debug_last_store_pc = 0x80012344u;
    g_debug_current_func_addr = 0xBFC00100u;
    i_stat = 0x0Du;
    i_mask = 0x05u;
    // kind and detail keep their low 16 and 8 bits: 0x10005 is DMA_KICK, 0x1234 stores 0x34.
    event_ring_record_aux(0x10005u, 0x1234u, 0xDEADBEEFu);
    g_dirty_interp_active = 1;
    event_ring_record(9, 2);
    g_dirty_interp_active = 0;

    EXPECT_EQ(tail_json(0),
              "{\"total\":2,\"events\":["
              "{\"seq\":0,\"cycle\":123456789012,\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\","
              "\"pc\":\"0x80012344\",\"func\":\"0xBFC00100\",\"ovl\":\"0x00000000\","
              "\"istat\":\"0x0000000D\",\"imask\":\"0x00000005\",\"detail\":52,"
              "\"aux\":\"0xDEADBEEF\"},"
              "{\"seq\":1,\"cycle\":123456789012,\"kind\":\"ENQ\",\"mode\":\"INTERP\","
              "\"pc\":\"0x80012344\",\"func\":\"0xBFC00100\",\"ovl\":\"0x00000000\","
              "\"istat\":\"0x0000000D\",\"imask\":\"0x00000005\",\"detail\":2,"
              "\"aux\":\"0x00000000\"}]}");
}

TEST(EventRing, KindAndModeNamesFollowTheirTables)
{
    const struct {
        uint16_t kind;
        const char *name;
    } kinds[] = {{0, "NONE"},         {1, "IRQ_DELIVER"}, {2, "IRQ_GATE"},  {3, "ISTAT_RAISE"},
                 {4, "ISTAT_CHANGE"}, {5, "DMA_KICK"},    {6, "DMA_DONE"},  {7, "MODE"},
                 {8, "DMA_SCHED"},    {9, "ENQ"},         {10, "DEQ"},      {11, "NONE"},
                 {0xFFFF, "NONE"}};
    const struct {
        uint8_t mode;
        const char *name;
    } modes[] = {{0, "UNKNOWN"}, {1, "STATIC"}, {2, "NATIVE_OVERLAY"}, {3, "INTERP"}, {4, "UNKNOWN"}};

    char text[512];
    for (const auto &k : kinds) {
        EventRingEntry e{};
        e.kind = k.kind;
        e.mode = 1;
        event_ring_format_entry(&e, text, sizeof text);
        EXPECT_NE(std::strstr(text, (std::string("\"kind\":\"") + k.name + "\"").c_str()), nullptr)
            << "kind " << k.kind << ": " << text;
    }
    for (const auto &m : modes) {
        EventRingEntry e{};
        e.mode = m.mode;
        event_ring_format_entry(&e, text, sizeof text);
        EXPECT_NE(std::strstr(text, (std::string("\"mode\":\"") + m.name + "\"").c_str()), nullptr)
            << "mode " << int(m.mode) << ": " << text;
    }
}

TEST(EventRing, EmptyRingDumpsAnEmptyArrayAndAnEmptyTail)
{
    event_ring_clear();
    EXPECT_EQ(event_ring_dump_file(nullptr), 0);
    EXPECT_EQ(read_file(DEBUG_DIAG_DIR "/event_ring.json"), "[]\n");
    EXPECT_EQ(tail_json(64), "{\"total\":0,\"events\":[]}");
}

TEST(EventRing, WrapsAt65536AndTheFileDumpStartsAtTheOldestHeld)
{
    event_ring_clear();
    for (unsigned i = 0; i < EVENT_RING_SIZE + 1; ++i) event_ring_record_aux(10, 0, i);

    EXPECT_EQ(event_ring_dump_file("wrap.json"), 65536);
    const std::string text = read_file(DEBUG_DIAG_DIR "/wrap.json");
    // Record 65,536 went to slot 0, so the dump begins at sequence 1 and ends at 65,536.
    const std::string first = "[" + plain_record(1, "DEQ", 1) + ",\n";
    const std::string last = ",\n" + plain_record(65536, "DEQ", 65536) + "]\n";
    ASSERT_GT(text.size(), first.size() + last.size());
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    size_t separators = 0;
    for (size_t p = text.find(",\n"); p != std::string::npos; p = text.find(",\n", p + 2)) ++separators;
    EXPECT_EQ(separators, 65535u);

    // The tail reports every record ever written, but lists only what is held.
    const std::string tail = tail_json(3);
    EXPECT_EQ(tail, "{\"total\":65537,\"events\":[" + plain_record(65534, "DEQ", 65534) + "," +
                        plain_record(65535, "DEQ", 65535) + "," + plain_record(65536, "DEQ", 65536) +
                        "]}");
}

TEST(EventRing, ClearRestartsNumberingAndForgetsOldRecords)
{
    event_ring_clear();
    for (unsigned i = 0; i < 5; ++i) event_ring_record_aux(6, 0, 100 + i);
    event_ring_clear();
    event_ring_record_aux(8, 0, 7);

    EXPECT_EQ(tail_json(10), "{\"total\":1,\"events\":[" + plain_record(0, "DMA_SCHED", 7) + "]}");
    EXPECT_EQ(event_ring_dump_file("after_clear.json"), 1);
    EXPECT_EQ(read_file(DEBUG_DIAG_DIR "/after_clear.json"),
              "[" + plain_record(0, "DMA_SCHED", 7) + "]\n");
}

TEST(EventRing, TailListsTheNewestRecordsAndDefaultsTo256)
{
    event_ring_clear();
    for (unsigned i = 0; i < 300; ++i) event_ring_record_aux(1, 0, i);

    std::string t = tail_json(2);
    EXPECT_EQ(t, "{\"total\":300,\"events\":[" + plain_record(298, "IRQ_DELIVER", 298) + "," +
                     plain_record(299, "IRQ_DELIVER", 299) + "]}");

    // n <= 0 asks for 256: records 44 to 299.
    for (int n : {0, -5}) {
        t = tail_json(n);
        EXPECT_EQ(t.find("{\"seq\":43,"), std::string::npos);
        EXPECT_NE(t.find("{\"total\":300,\"events\":[" + plain_record(44, "IRQ_DELIVER", 44) + ","),
                  std::string::npos);
        EXPECT_EQ(t.substr(t.size() - 3), "}]}");
    }
}

TEST(EventRing, TailKeeps600BytesInReserveAndNeverOverruns)
{
    event_ring_clear();
    for (unsigned i = 0; i < 10; ++i) event_ring_record(3, 2);

    // 600 bytes or less: the header and the closing text only.
    EXPECT_EQ(tail_json(10, 600), "{\"total\":10,\"events\":[]}");
    EXPECT_EQ(tail_json(10, 256), "{\"total\":10,\"events\":[]}");

    // One byte beyond header + 600: exactly one record is written (the loop runs while the length
    // is below size - 600, and the first record takes it past).
    const std::string header = "{\"total\":10,\"events\":[";
    const std::string one = tail_json(10, header.size() + 601);
    EXPECT_EQ(one.find("{\"seq\":1,"), std::string::npos);
    EXPECT_NE(one.find("{\"seq\":0,"), std::string::npos);
    EXPECT_EQ(one.substr(one.size() - 2), "]}");

    // A buffer too small even for the header gets nothing it cannot hold.
    char tiny[16];
    std::memset(tiny, 'x', sizeof tiny);
    const int len = event_ring_dump_json(tiny, 10, 10);
    EXPECT_LT(len, 10);
    EXPECT_EQ(tiny[len], '\0');
    EXPECT_EQ(tiny[10], 'x');
}

TEST(EventRing, FileNameFromARequestStaysInTheDiagnosticsFolder)
{
    event_ring_clear();
    event_ring_record(4, 0);

    const char *refused[] = {"/tmp/vandoriel_event_ring_escape.json", "../escape.json",
                             "sub/../../escape.json", ""};
    for (const char *name : refused) {
        EXPECT_EQ(event_ring_dump_file(name), -1) << name;
    }
    EXPECT_FALSE(file_exists("/tmp/vandoriel_event_ring_escape.json"));
    EXPECT_FALSE(file_exists("escape.json"));
    EXPECT_FALSE(file_exists("../escape.json"));

    EXPECT_EQ(event_ring_dump_file("runs/today.json"), 1);
    EXPECT_TRUE(file_exists(DEBUG_DIAG_DIR "/runs/today.json"));
}

} // namespace
