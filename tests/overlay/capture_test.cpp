// Overlay capture: the capture file's windows, the content-addressed store and the latest file, the
// history with its persisted copies, the preservation of an outgoing overlay before a DMA block,
// the record of DMA blocks, and the bound on the preserve writer's queue.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "overlay/capture_internal.h"
#include "overlay/dirty_dispatch.h"
#include "overlay/fntrace.h"
#include "overlay/overlay_capture.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

void set_word(uint8_t *bm, uint32_t offset) { bm[offset >> 5] |= uint8_t(1u << ((offset >> 2) & 7u)); }
bool word_set(const uint8_t *bm, uint32_t offset) { return (bm[offset >> 5] >> ((offset >> 2) & 7u)) & 1u; }

// Interpreted code ran at offset (dispatched to as well when a plane is given: 0 KUSEG, 1 KSEG0,
// 2 KSEG1).
void ran(uint32_t offset, int plane = -1)
{
    set_word(g_dirty_ram_exec_pc_bitmap, offset);
    g_dirty_ram_exec_page_bitmap[offset >> 17] |= 1u << ((offset >> 12) & 31u);
    if (plane >= 0) {
        set_word(g_dirty_ram_dispatch_pc_bitmap, offset);
        set_word(g_dirty_ram_dispatch_seg_bitmap + uint32_t(plane) * 0x40000u, offset);
    }
}

uint64_t fnv(const std::string &bytes)
{
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::string sig_name(uint64_t sig)
{
    char b[32];
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(sig));
    return b;
}

class CaptureTest : public ::testing::Test {
protected:
    CPUState cpu{};
    const fs::path latest = fs::absolute("caps/overlay_captures.json");

    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        fs::create_directories("caps");
        ASSERT_EQ(overlay_capture_set_path(latest.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override { overlay_capture_wait_pending(); }

    // The game has started and a first DMA block arrived: capture is active.
    void activate()
    {
        fntrace_restore_game_started(1);
        const uint8_t block[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1000, 4, block);
        ASSERT_EQ(overlay_capture_active(), 1);
    }

    std::vector<fs::path> store() const
    {
        std::vector<fs::path> out;
        if (fs::exists(latest.string() + ".d"))
            for (const auto &e : fs::directory_iterator(latest.string() + ".d")) out.push_back(e.path());
        return out;
    }
};

TEST_F(CaptureTest, WritesAWindowPerRunOfExecutedPagesWithItsBytesAndAddresses)
{
    activate();
    uint8_t *ram = memory_get_ram_ptr();
    std::memcpy(ram + 0x100000, "Man", 3);
    ran(0x100000, 1);      // dispatched through KSEG0
    ran(0x100008, 0);      // through KUSEG
    ran(0x1FF000);         // the last page of RAM: interpreted, never dispatched to
    const uint64_t sig = overlay_capture_write_json();
    ASSERT_NE(sig, 0u);

    std::string b64 = "TWFu";
    for (int i = 0; i < 1365; i++) b64 += "AAAA";
    b64 += "AAA="; // 4,100 bytes: the page and the guard word after it
    std::string last_page;
    for (int i = 0; i < 1365; i++) last_page += "AAAA";
    last_page += "AA=="; // 4,096 bytes: no room for a guard word
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"schema\": \"vandoriel overlay capture v3\",\n"
        "    \"load_addr\": \"0x80100000\",\n"
        "    \"size\": 4100,\n"
        "    \"guard_bytes\": 4,\n"
        "    \"bytes_b64\": \"" + b64 + "\",\n"
        "    \"executed_pcs\": [\"0x80100000\", \"0x80100008\"],\n"
        "    \"dispatch_entry_pcs\": [\"0x80100000\", \"0x80100008\"],\n"
        "    \"dispatch_entry_segments\": {\"kuseg\": [\"0x00100008\"], \"kseg0\": [\"0x80100000\"], \"kseg1\": []},\n"
        "    \"function_entry_pcs\": [],\n"
        "    \"seeds\": [\"0x80100000\", \"0x80100008\"]\n"
        "  },\n"
        "  {\n"
        "    \"schema\": \"vandoriel overlay capture v3\",\n"
        "    \"load_addr\": \"0x801FF000\",\n"
        "    \"size\": 4096,\n"
        "    \"guard_bytes\": 0,\n"
        "    \"bytes_b64\": \"" + last_page + "\",\n"
        "    \"executed_pcs\": [\"0x801FF000\"],\n"
        "    \"dispatch_entry_pcs\": [],\n"
        "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [], \"kseg1\": []},\n"
        "    \"function_entry_pcs\": [],\n"
        "    \"seeds\": []\n"
        "  }\n"
        "]\n";
    const std::string text = read_text(latest);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(sig, fnv(text));
    ASSERT_EQ(store().size(), 1u);
    EXPECT_EQ(store()[0].filename().string(), sig_name(sig) + ".json");
    EXPECT_EQ(read_text(store()[0]), text);
}

TEST_F(CaptureTest, NothingIsRecordedOrCapturedBeforeTheGameStarted)
{
    const uint8_t block[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x2000, 4, block);
    EXPECT_EQ(overlay_capture_active(), 0);
    EXPECT_EQ(overlay_capture_count(), 0);
    ran(0x100000, 1);
    EXPECT_EQ(overlay_capture_write_json(), 0u);
    EXPECT_FALSE(fs::exists(latest));
}

TEST_F(CaptureTest, IdenticalCapturesShareOneStoreEntryAndOneHistoryLine)
{
    activate();
    fs::create_directories("persist");
    overlay_capture_configure_history(1, fs::absolute("persist").c_str(), "AB 12/x");
    ran(0x100000, 1);
    const uint64_t a = overlay_capture_write_json();
    const uint64_t b = overlay_capture_write_json();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(store().size(), 1u);
    const std::vector<std::string> lines = lines_of(read_text("caps/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    EXPECT_EQ(l.find("{\"schema\":\"vandoriel overlay capture addendum v2\",\"game\":\"AB_12_x\",\"session\":\""), 0u) << l;
    EXPECT_NE(l.find("\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + sig_name(a) + "\",\"snapshot\":\""),
              std::string::npos)
        << l;
    // The persisted copy: named by game id, session, history sequence and signature; the store
    // entry's bytes.
    std::vector<fs::path> copies;
    for (const auto &e : fs::directory_iterator("persist")) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    const std::string name = copies[0].filename().string();
    EXPECT_EQ(name.substr(0, 8), "AB_12_x_");
    EXPECT_EQ(name.substr(name.size() - 27), "_0001_" + sig_name(a) + ".json");
    EXPECT_NE(l.find(copies[0].string()), std::string::npos);
    EXPECT_EQ(read_text(copies[0]), read_text(latest));
}

TEST_F(CaptureTest, AnOlderCaptureReachesTheStoreAndTheHistoryButNotTheLatestFile)
{
    activate();
    overlay_capture_configure_history(1, nullptr, "SLUS-00001");
    ran(0x100000, 1);
    CaptureSnapshot *older = capture::snapshot_create(0, 0x200000, false);
    ran(0x104000, 1);
    CaptureSnapshot *newer = capture::snapshot_create(0, 0x200000, false);
    ASSERT_TRUE(older && newer);
    ASSERT_LT(older->sequence, newer->sequence);
    const uint64_t n = capture::commit(*newer, "autocap");
    const uint64_t o = capture::commit(*older, "autocap");
    ASSERT_TRUE(n && o && n != o);
    EXPECT_EQ(fnv(read_text(latest)), n);
    EXPECT_EQ(store().size(), 2u);
    // Without a persist directory each line carries the capture itself, white space removed.
    const std::vector<std::string> lines = lines_of(read_text("caps/overlay_captures.addendum.jsonl"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("{\"schema\":\"vandoriel overlay capture addendum v1\",\"game\":\"SLUS-00001\""), 0u);
    EXPECT_NE(lines[1].find("\"sequence\":2,\"reason\":\"autocap\",\"fnv64\":\"" + sig_name(o) +
                            "\",\"captures\":[{\"schema\":\"vandoriel overlay capture v3\",\"load_addr\":\"0x80100000\""),
              std::string::npos)
        << lines[1].substr(0, 300);
    capture::snapshot_free(older);
    capture::snapshot_free(newer);
}

TEST_F(CaptureTest, ADmaBlockOverExecutedCodePreservesTheOutgoingOverlayAndForgetsItsEvidence)
{
    activate();
    overlay_capture_configure_history(1, nullptr, "SLUS-00001");
    ran(0x100010, 1); // the page below the block
    ran(0x101020, 1); // the block's page
    ran(0x102030);    // the page above
    ran(0x104000, 1); // further away: not part of the preserved window
    overlay_capture_before_dma(0x80101000u, 0x1000);
    // The block's page forgot what ran there; its neighbours kept theirs.
    EXPECT_FALSE(word_set(g_dirty_ram_exec_pc_bitmap, 0x101020));
    EXPECT_FALSE(word_set(g_dirty_ram_dispatch_pc_bitmap, 0x101020));
    EXPECT_FALSE(word_set(g_dirty_ram_dispatch_seg_bitmap + 0x40000, 0x101020));
    EXPECT_FALSE((g_dirty_ram_exec_page_bitmap[0x101 >> 5] >> (0x101 & 31)) & 1);
    EXPECT_TRUE(word_set(g_dirty_ram_exec_pc_bitmap, 0x100010));
    EXPECT_TRUE(word_set(g_dirty_ram_exec_pc_bitmap, 0x102030));
    overlay_capture_wait_pending(); // the preserve writer finishes its queue

    const std::string text = read_text(latest);
    EXPECT_NE(text.find("\"load_addr\": \"0x80100000\",\n    \"size\": 12292,"), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80100010\", \"0x80101020\", \"0x80102030\"]"), std::string::npos);
    EXPECT_EQ(text.find("0x80104000"), std::string::npos);
    EXPECT_NE(read_text("caps/overlay_captures.addendum.jsonl").find("\"reason\":\"preserve-outgoing\""), std::string::npos);
}

TEST_F(CaptureTest, ADmaBlockWhereNothingRanCapturesAndClearsNothing)
{
    activate();
    ran(0x100000, 1);
    overlay_capture_before_dma(0x80140000u, 0x2000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(latest));
    EXPECT_TRUE(word_set(g_dirty_ram_exec_pc_bitmap, 0x100000));
}

TEST_F(CaptureTest, RecordsDmaBlocksByAddressAndAnswersTheCrcOfARegion)
{
    activate();
    const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8}, again[8] = {1, 2, 3, 4, 5, 6, 7, 8}, other[4] = {9, 9, 9, 9};
    overlay_capture_on_dma(0x8000, 8, first);
    overlay_capture_on_dma(0x8000, 8, again);
    EXPECT_EQ(overlay_capture_count(), 2) << "the activating block and one at 0x8000";
    overlay_capture_on_dma(0x8000, 4, other); // the same address with other bytes replaces them
    overlay_capture_on_dma(0x800C, 4, first);
    EXPECT_EQ(overlay_capture_count(), 3);
    uint8_t region[16] = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(overlay_capture_get_region_crc(0x8000, 16), uint32_t(crc32(0, region, 16)));
    // A record starting inside the region is clipped to its end.
    uint8_t clipped[14] = {9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(overlay_capture_get_region_crc(0x8000, 14), uint32_t(crc32(0, clipped, 14)));
}

TEST_F(CaptureTest, TheWriterQueueIsBoundedAndPreservationFallsBackWhenItIsFull)
{
    activate();
    // Commits cannot succeed: the store's folder is gone, so every snapshot stays queued for retry.
    fs::remove_all("caps");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 12; i++) {
        ran(0x100000, 1);
        overlay_capture_before_dma(0x80100000u, 0x800);
    }
    const std::string during = testing::internal::GetCapturedStderr();
    // At most 8 queued and one in the writer's hands: the rest were committed at once (and failed).
    size_t fallbacks = 0;
    for (size_t at = 0; (at = during.find("could not preserve outgoing overlay evidence", at)) != std::string::npos; at++)
        fallbacks++;
    EXPECT_GE(fallbacks, 3u) << during;
    testing::internal::CaptureStderr();
    overlay_capture_wait_pending();
    const std::string after = testing::internal::GetCapturedStderr();
    EXPECT_NE(after.find("outgoing overlay snapshot could not be retained after shutdown retries"), std::string::npos);
}

} // namespace
