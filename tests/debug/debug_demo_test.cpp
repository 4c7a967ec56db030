// The debug server in the real executable: the demo runs headless with --debug-port and a
// loopback client sends every command name of the table with the token, checking each reply's
// shape and one value the test knows on its own (from the BIOS file, from what it wrote, or from
// the command's documented answer in this build). The renderer commands are sent again to the
// demo drawing with the OpenGL renderer in a hidden window on a private X server, where they
// answer from that renderer's state (the VRAM the demo uploaded, the rings its drawing and
// presents filled, its switches).

#include "debug/debug_commands.h"

#include "debug_client.h"
#include "tests/startup/process_runner.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

using json = nlohmann::json;

// A command, the members after "cmd" and "id", the check of its reply, and the guest frames to
// let pass after it (for what the guest records only as it runs).
struct Step {
    const char *name;
    std::string args;
    std::function<void(const json &)> check;
    uint64_t frames_after = 0;
};

std::function<void(const json &)> error_is(const char *text)
{
    return [text](const json &r) {
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", std::string()), text);
    };
}

// The failure form with the member "err".
std::function<void(const json &)> error_is_err(const char *text)
{
    return [text](const json &r) {
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("err", std::string()), text);
    };
}

class DemoServer : public ::testing::Test {
protected:
    void SetUp() override { start({"--headless"}); }
    // Starts the demo with the server on a free port, in the given mode, and waits until it has
    // booted and drawn: 120 guest frames.
    void start(const std::vector<std::string> &mode, const std::vector<std::string> &env = {},
               bool keep_display = false)
    {
#if defined(VANDORIEL_ASAN)
        GTEST_SKIP() << "the executable is built in the normal tree only";
#endif
        const std::string bin = VANDORIEL_BIN_DIR;
        port = debug_client::free_port();
        std::vector<std::string> args = mode;
        // Cards and save states stay in the test's own folder, and what the program keeps beside
        // itself (its input and key-bind files, written when a window opens) beside its copy there.
        args.insert(args.end(), {"--disc", bin + "/demo.cue", "--debug-port", std::to_string(port), "--memcard-dir",
                                 std::filesystem::current_path().string()});
        pid = process_runner::spawn(process_runner::program_with_demo_in("install", "vandoriel"), args, env,
                                    keep_display);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(debug_client::wait_listening(port)) << process_runner::slurp("child.out");
        token = debug_client::read_token();
        ASSERT_EQ(token.size(), 32u);
        // Let the title boot and draw.
        ASSERT_TRUE(guest_reaches([&] { return frame() >= 120; })) << "frame " << frame();
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string raw_reply(const std::string &line) { return debug_client::request(port, token + " " + line); }
    json reply(const std::string &line)
    {
        const std::string text = raw_reply(line);
        try {
            return json::parse(text);
        } catch (const std::exception &e) {
            ADD_FAILURE() << line << " -> not JSON: " << text.substr(0, 400);
            return json::object();
        }
    }
    uint64_t frame() { return reply("{\"cmd\":\"frame\"}").value("frame", 0ull); }
    // Waits for what the guest does as it runs: true as soon as done() holds; false when the
    // guest has run `frames` frames since the wait began and it still does not (at the pace the
    // guest keeps, however slowly a loaded machine runs it). The five minutes are a hang guard
    // for a guest that no longer runs.
    template <typename F> bool guest_reaches(F &&done, uint64_t frames = UINT64_MAX)
    {
        const uint64_t start = frame();
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (std::chrono::steady_clock::now() < guard) {
            if (done()) return true;
            if (frame() - start > frames) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
    json write_byte(int id, uint32_t addr, uint32_t value)
    {
        char line[128];
        std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"id\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%02X\"}", id,
                      addr, value);
        return reply(line);
    }
    // Byte writes that enable DMA channel 5 (DPCR bits 16-23 as the title left them, with channel
    // 5's enable bit, 23, set), put 0xFFFFFFFF in its block control and 0x01000201 in its channel
    // control but its last byte: the write of that byte (kDma5Start, 0x01) then starts a block
    // transfer of 0xFFFF blocks of 0xFFFF words, far more than RAM holds, and the DMA controller
    // halts the run inside that request. Each write is answered; ids from *id on.
    void arm_dma5(int *id)
    {
        const uint32_t bcr = 0x1F8010D4u, chcr = 0x1F8010D8u;
        const uint32_t dpcr = std::stoul(reply("{\"cmd\":\"dma_state\"}").value("dpcr", std::string("0")), nullptr, 16);
        EXPECT_EQ(write_byte(++*id, 0x1F8010F2u, ((dpcr >> 16) & 0xFFu) | 0x80u).value("ok", false), true);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(write_byte(++*id, bcr + i, 0xFF).value("ok", false), true);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(write_byte(++*id, chcr + i, (0x01000201u >> (8 * i)) & 0xFFu).value("ok", false), true);
    }
    static constexpr uint32_t kDma5Start = 0x1F8010DBu;
    // The reply of a request the halt answers: the request's id, ok false, the error, and the halt's
    // reason (DMA channel 5's: 0xFFFF blocks of 0xFFFF words).
    static void expect_dma5_halt(const json &r, int id)
    {
        EXPECT_EQ(r.value("id", -1), id);
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", std::string()), "emulation halted");
        const std::string why = r.value("halt", std::string());
        EXPECT_EQ(why.rfind(kDma5HaltHead, 0), 0u) << why;
        EXPECT_GE(why.size(), kDma5HaltTail.size());
        if (why.size() >= kDma5HaltTail.size()) {
            EXPECT_EQ(why.substr(why.size() - kDma5HaltTail.size()), kDma5HaltTail) << why;
        }
    }
    static inline const std::string kDma5HaltHead = "DMA ch5 insane transfer length 0xFFFE0001 words (MADR=0x";
    static inline const std::string kDma5HaltTail = " BCR=0xFFFFFFFF CHCR=0x01000201)";
    void frames_pass(uint64_t n)
    {
        const uint64_t from = frame();
        EXPECT_TRUE(guest_reaches([&] { return frame() >= from + n; })) << "the guest stopped at frame " << frame();
    }
    // Sends each step with an id of its own; answers the names sent.
    std::set<std::string> run_steps(const std::vector<Step> &steps)
    {
        std::set<std::string> sent;
        int id = 100;
        for (const Step &s : steps) {
            ++id;
            const json r = reply(std::string("{\"cmd\":\"") + s.name + "\",\"id\":" + std::to_string(id) + s.args + "}");
            SCOPED_TRACE(std::string(s.name) + s.args + " -> " + r.dump().substr(0, 300));
            EXPECT_TRUE(r.is_object());
            if (!r.is_object()) continue;
            EXPECT_EQ(r.value("id", -1), id); // every reply begins with the request's id
            EXPECT_TRUE(r.contains("ok"));
            s.check(r);
            sent.insert(s.name);
            if (s.frames_after) frames_pass(s.frames_after);
        }
        return sent;
    }

    pid_t pid = -1;
    int port = 0;
    std::string token;
};

std::string bios_bytes(size_t n)
{
    std::ifstream in(std::string(VANDORIEL_BIN_DIR) + "/bios/openbios.bin", std::ios::binary);
    std::string b(n, '\0');
    in.read(b.data(), static_cast<std::streamsize>(n));
    return b;
}

std::string hex_of(const std::string &bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

std::string word_text(const std::string &bytes, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[4 * i + k])); };
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    return t;
}

std::string file_bytes(const std::string &name)
{
    std::ifstream in(std::string(VANDORIEL_BIN_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return v;
}

std::string text_of_hex(const std::string &hex)
{
    std::string t;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) t += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return t;
}

// Bitwise CRC-32 (reflected, polynomial 0xEDB88320).
uint32_t crc32_of(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

std::string hex8(uint32_t v, bool prefix = true)
{
    char t[16];
    std::snprintf(t, sizeof t, prefix ? "0x%08X" : "%08X", v);
    return t;
}

uint32_t hex_value(const json &v)
{
    return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16));
}

// The data bytes of a Mode 2 Form 1 sector of the demo's raw disc image (2,352 bytes a sector,
// 24 bytes of sync, header and sub-header before the data).
std::string disc_data(const std::string &disc, uint32_t lba, size_t offset, size_t n)
{
    return disc.substr(size_t(lba) * 2352 + 24 + offset, n);
}

// The interrupt, timer, CD-ROM, DMA, serial-port, card, SPU, audio, trace and ring commands, each
// with its check. What the test knows on its own: the disc image's sector bytes, the BIOS file's
// CRC-32 and word sum, the executable's load range, a formatted card's "MC" magic, the line the
// demo prints, the NTSC frame period, the console's 2 MiB of RAM in 4 KiB pages, and what it sets
// itself (a timer mode through write_ram, trace ranges, armed targets, a freeze frame).
std::vector<Step> device_trace_steps()
{
    const std::string disc = file_bytes("demo.bin");
    const std::string bios = file_bytes("bios/openbios.bin");
    const std::string exe = file_bytes("DEMO.EXE");
    uint32_t wordsum = 0;
    for (size_t i = 0; i + 4 <= bios.size(); i += 4) wordsum += le32(bios, i);
    const uint32_t text_lo = le32(exe, 0x18), text_hi = text_lo + le32(exe, 0x1C);
    char title_range[96];
    std::snprintf(title_range, sizeof title_range, ",\"count\":64,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"",
                  text_lo, text_hi);
    const auto ok = [](const json &r) { EXPECT_EQ(r["ok"], true); };
    const auto empty_listing = [](const json &r) {
        EXPECT_EQ(r["total"], 0);
        EXPECT_EQ(r["entries"], json::array());
    };
    const auto cleared_at = std::make_shared<uint64_t>(0);
    // A listing after a clear: every entry was recorded in the frame before the clear or later,
    // and when the listing holds them all they are numbered from 0 again.
    const auto since_clear = [cleared_at](const json &r) {
        std::set<uint64_t> seqs;
        for (const json &e : r["entries"]) {
            EXPECT_GE(e["frame"].get<uint64_t>(), *cleared_at) << "recorded before the clear: " << e.dump();
            seqs.insert(e["seq"].get<uint64_t>());
        }
        if (r["emitted"] != r["total"]) return;
        uint64_t seq = 0;
        for (uint64_t q : seqs) EXPECT_EQ(q, seq++) << "numbered from 0 again";
    };
    const auto sector_matches_disc = [disc](const json &e, size_t offset, const std::string &hex) {
        const std::string bytes = disc_data(disc, e["lba"].get<uint32_t>(), offset, hex.size() / 2);
        EXPECT_EQ(hex, hex_of(bytes)) << "lba " << e["lba"];
    };
    return {
        // Interrupts, timers, CD-ROM and DMA.
        {"irq_state", "", [](const json &r) {
             EXPECT_EQ(hex_value(r["pending"]), hex_value(r["i_stat"]) & hex_value(r["i_mask"]));
             const uint32_t sr = hex_value(r["cop0_sr"]);
             EXPECT_EQ(r["IM2"], (sr >> 10) & 1);
             EXPECT_EQ(r["IM2"], 1); // the demo takes VBlank interrupts
             EXPECT_EQ(r["BEV"], (sr >> 22) & 1);
         }},
        {"vblank_rate", "", [](const json &r) {
             EXPECT_EQ(r["video_standard"], "NTSC");
             EXPECT_EQ(r["vblank_cycles"], 33868800 / 60);
             EXPECT_EQ(r["lines_per_frame"], 263);
             EXPECT_GT(r["cycle_paced_raise"], 100);
         }},
        {"cycles_to_next_event", "", [](const json &r) {
             EXPECT_EQ(hex_value(r["i_mask"]) & 1, 1u);
             EXPECT_LE(r["cycles_to_next_event"], 33868800 / 60); // a VBlank at most a frame away
             EXPECT_EQ(r["timers"], 4294967295u);                // no counter line enabled
         }},
        // Counter 2's mode set through a byte store: reset at the target.
        {"write_ram", ",\"addr\":\"0x1F801124\",\"val\":\"0x08\"", ok},
        {"timers_state", "", [](const json &r) {
             ASSERT_EQ(r["timers"].size(), 3u);
             EXPECT_EQ(r["timers"][2]["ch"], 2);
             EXPECT_EQ(hex_value(r["timers"][2]["mode"]) & 0xFF, 0x08u);
         }},
        {"cdrom_state", "", [](const json &r) {
             EXPECT_EQ(r["has_disc"], 1);
             EXPECT_GE(r["last_sector"]["lba"], 16); // past the volume descriptors
             EXPECT_EQ(r["last_sector"]["size"], 2048);
         }},
        {"cdrom_sector_dump", ",\"offset\":8,\"len\":32", [=](const json &r) {
             EXPECT_EQ(r["len"], 32);
             sector_matches_disc(r["last"], 8, r["hex"]);
         }},
        {"cdrom_sector_dump", ",\"offset\":5000", [](const json &r) {
             EXPECT_EQ(r["len"], 0);
             EXPECT_EQ(r["hex"], "");
         }},
        {"cdrom_sector_history", ",\"count\":4", [=](const json &r) {
             EXPECT_GE(r["total"], 4);
             ASSERT_EQ(r["entries"].size(), 4u);
             EXPECT_EQ(r["emitted"], 4);
             EXPECT_EQ(r["entries"][0]["seq"], r["total"].get<int>() - 1); // newest first
             for (const json &e : r["entries"]) sector_matches_disc(e, 0, e["hex"]);
         }},
        {"cdrom_sector_history", ",\"lba\":\"0x10\"", [](const json &r) {
             for (const json &e : r["entries"]) EXPECT_EQ(e["lba"], 16);
         }},
        {"cdrom_command_history", ",\"count\":64", [](const json &r) {
             bool setloc = false;
             for (const json &e : r["entries"]) setloc = setloc || (e["cmd"] == "0x02" && e["param_count"] == 3);
             EXPECT_TRUE(setloc) << "the demo seeks before it reads";
         }},
        {"cdrom_command_history", ",\"frame_lo\":100,\"frame_hi\":50", [](const json &r) {
             EXPECT_GT(r["total"], 0);
             EXPECT_EQ(r["emitted"], 0);
         }},
        {"cdrom_trace_dump", ",\"count\":1", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 1u);
             EXPECT_EQ(r["entries"][0]["seq"], r["total"].get<uint64_t>() - 1);
         }},
        // The demo reads its scene overlay from the disc again every ten seconds, which may fall
        // between a clear and the listing after it: a cleared listing holds only what came after
        // the clear (from the frame before it on), numbered from 0 again.
        {"frame", "", [cleared_at](const json &r) { *cleared_at = r["frame"].get<uint64_t>(); }},
        {"cdrom_sector_history_clear", "", ok},
        {"cdrom_sector_history", "", [=](const json &r) {
             since_clear(r);
             EXPECT_EQ(r["oldest"], 0);
         }},
        {"cdrom_command_history_clear", "", ok},
        {"cdrom_command_history", "", since_clear},
        {"cdrom_trace_clear", "", ok},
        {"cdrom_trace_dump", "", since_clear},
        {"dma_state", "", [](const json &r) {
             ASSERT_EQ(r["channels"].size(), 7u);
             EXPECT_EQ(r["channels"][6]["ch"], 6);
             EXPECT_TRUE(r["gpu_ot"].is_object());
         }},
        {"dma_trace_dump", ",\"count\":2", [](const json &r) {
             EXPECT_LE(r["entries"].size(), 2u);
             for (const json &e : r["entries"])
                 EXPECT_TRUE(e["kind"] == "write" || e["kind"] == "start" || e["kind"] == "complete");
         }},
        {"frame", "", [cleared_at](const json &r) { *cleared_at = r["frame"].get<uint64_t>(); }},
        {"dma_trace_clear", "", ok},
        // The demo sends its GPU linked lists every frame, so the cleared listing may already hold
        // the transfers of the frames since, numbered from 0 again.
        {"dma_trace_dump", ",\"count\":16384", since_clear},
        {"dma_cdrom_history", ",\"count\":1,\"newest\":1", [](const json &r) { EXPECT_LE(r["entries"].size(), 1u); }},
        // Serial port, memory cards, SPU and audio.
        {"sio_state", "", [](const json &r) {
             EXPECT_EQ(r["pad_buttons"], "0xFFFF"); // nothing pressed
             EXPECT_GE(r["mc_reads"], 1);           // the demo read its card record
         }},
        {"mc_status", "", [](const json &r) {
             EXPECT_EQ(r["slot0"]["present"], true);
             EXPECT_EQ(r["slot0"]["magic"], "MC"); // a formatted card
             EXPECT_EQ(r["slot0"]["magic_hex"], "4D43");
         }},
        {"spu_status", "", [](const json &r) { EXPECT_GE(r["key_on_count"], 1); }}, // the boot sound
        {"spu_voices", "", [](const json &r) {
             ASSERT_EQ(r["voices"].size(), 24u);
             EXPECT_EQ(r["voices"][23]["v"], 23);
         }},
        {"spu_ram", ",\"addr\":\"0x7FFF0\",\"len\":64", [](const json &r) {
             EXPECT_EQ(r["len"], 16);
             EXPECT_EQ(r["hex"].get<std::string>().size(), 32u);
         }},
        {"spu_ram", ",\"addr\":\"0x80000\"", [](const json &r) {
             EXPECT_EQ(r["len"], 0);
             EXPECT_EQ(r["hex"], "");
         }},
        {"spu_events", ",\"count\":4", [](const json &r) {
             ASSERT_GE(r["events"].size(), 1u);
             EXPECT_EQ(r["events"][0]["kind"], "KEYON");
         }},
        {"spu_events_reset", "", ok},
        {"spu_events", "", [](const json &r) {
             EXPECT_EQ(r["total"], 0);
             EXPECT_TRUE(r["events"].empty());
         }},
        {"audio_stats", "", [](const json &r) {
             ASSERT_EQ(r["taps"].size(), 3u);
             EXPECT_EQ(r["taps"][1]["name"], "cd_in");
             EXPECT_GT(r["taps"][0]["frames"], 0);
         }},
        {"audio_wav", "", error_is_err("missing path")},
        {"audio_wav", ",\"path\":\"tap.wav\"", error_is_err("dump failed (bad tap/path or empty ring)")},
        {"audio_events", ",\"count\":2", [](const json &r) {
             EXPECT_LE(r["events"].size(), 2u);
             EXPECT_EQ(r["count"], r["events"].size());
         }},
        {"card_buffer_dump", ",\"len\":2", [](const json &r) { EXPECT_EQ(r["hex"], "4d43"); }},
        {"card_buffer_dump", ",\"offset\":131000", [](const json &r) { EXPECT_EQ(r["len"], 72); }},
        {"card_buffer_dump", ",\"offset\":131072", error_is("slot empty or read failed")},
        {"card_buffer_dump", ",\"offset\":-1", error_is("bad offset")},
        {"card_buffer_dump", ",\"slot\":2", error_is("bad slot")},
        {"card_buffer_dump", ",\"len\":0", error_is("bad len")},
        {"sio_arm_audit", "", [](const json &r) {
             EXPECT_TRUE(r["by_device"]["card"].is_object());
             EXPECT_TRUE(r["by_device"]["none"].is_object());
         }},
        {"sio_burst_stats", "", [](const json &r) { EXPECT_EQ(r["last_break_reason"], "n/a"); }},
        {"pace_state", "", [](const json &r) {
             EXPECT_EQ(r["sio_model"], "cycle_paced");
             EXPECT_EQ(r["sio_quantum_cycles"], 64);
         }},
        {"chain_trace", "", empty_listing},
        {"sio_trace", ",\"count\":2", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 2u);
             EXPECT_EQ(r["entries"][1]["seq"], r["total"].get<uint32_t>() - 1); // oldest first
         }},
        {"sio_trace_window", ",\"seq\":5,\"before\":1,\"after\":1", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 3u);
             EXPECT_EQ(r["entries"][0]["seq"], 4);
             EXPECT_EQ(r["emitted"], 3);
         }},
        {"sio_trace_window", ",\"seq\":-5", error_is("missing seq")},
        {"sio_pc_trace", ",\"count\":3", empty_listing},
        {"sio_pc_window", ",\"byte_seq\":7", [](const json &r) { EXPECT_EQ(r["byte_seq"], 7); }},
        {"sio_pc_window", "", error_is("missing byte_seq")},
        {"sio_ctrl_reg_trace", "", empty_listing},
        {"sio_ctrl_reg_window", ",\"byte_seq\":9", [](const json &r) { EXPECT_EQ(r["emitted"], 0); }},
        {"sio_ctrl_reg_clear", "", ok},
        // Restore, thread, register and probe traces.
        {"restore_trace", "", empty_listing},
        {"restore_trace_window", ",\"byte_seq\":-5", error_is("missing byte_seq")},
        {"restore_trace_window", ",\"byte_seq\":3", [](const json &r) { EXPECT_EQ(r["byte_seq"], 3); }},
        {"restore_trace_clear", "", ok},
        {"thread_trace", ",\"tcb\":\"0x100\"", [](const json &r) { EXPECT_EQ(r["oldest_seq"], 0); }},
        {"thread_trace_clear", "", ok},
        {"thread_ctx_ring", ",\"count\":0", [](const json &r) {
             EXPECT_TRUE(r["entries"].empty());
             EXPECT_EQ(r["available"], std::min<uint64_t>(r["total"].get<uint64_t>(), 256));
         }},
        {"sreg_trace_dump", "", [](const json &r) { EXPECT_EQ(r["emitted"], 0); }},
        {"sreg_trace_find", "", [](const json &r) { EXPECT_EQ(r["found"], false); }},
        {"sreg_trace_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 262144); }},
        {"sreg_trace_clear", "", ok},
        {"probe_trace", "", empty_listing},
        {"probe_clear", "", ok},
        // Dirty RAM and the function-entry ring.
        {"dirty_ram_stats", ",\"skip\":1000000", [](const json &r) {
             EXPECT_EQ(r["per_pc_skipped"], r["per_pc_matching"]);
             EXPECT_EQ(r["per_pc_emitted"], 0);
             EXPECT_EQ(r["dirty_bitmap_words"].size(), 2u * 1024 * 1024 / 4096 / 32); // a bit a page
         }},
        {"dirty_ram_unsupported", "", [](const json &r) { EXPECT_TRUE(r["reason"].is_string()); }},
        {"dirty_block_log", "", [](const json &r) { EXPECT_EQ(r["available"], r["total"] == 0 ? 0 : 1); }},
        {"dirty_flow_log", ",\"target_lo\":\"0x80000000\"", [](const json &r) {
             EXPECT_EQ(r["target_lo"], "0x80000000");
             EXPECT_EQ(r["emitted"], 0);
         }},
        {"dirty_insn_log", ",\"changed_only\":1", [](const json &r) {
             EXPECT_EQ(r["changed_only"], 1);
             EXPECT_EQ(r["emitted"], 0);
         }},
        {"dirty_insn_dump_file", "", [](const json &r) { EXPECT_EQ(r["file"], "diagnostics/dirty_insn_log.json"); }},
        {"dirty_insn_dump_file", ",\"path\":\"../outside.json\"", error_is("open failed")},
        {"dirty_block_dump_file", ",\"path\":\"blocks.json\"", [](const json &r) {
             EXPECT_EQ(r["file"], "diagnostics/blocks.json");
             EXPECT_TRUE(std::filesystem::exists("diagnostics/blocks.json"));
         }},
        {"fntrace_arm", "", error_is("missing target")},
        {"fntrace_arm", ",\"target\":\"0x80010000\"", [](const json &r) { EXPECT_EQ(r["armed"], 1); }},
        {"fntrace_armed", "", [](const json &r) { EXPECT_EQ(r["targets"], json::array({"0x80010000"})); }},
        {"fntrace_arm_clear", "", ok},
        {"fntrace_clear", "", ok},
        {"fntrace_arm", ",\"target\":\"0xFFFFFFFF\"", [](const json &r) {
             EXPECT_EQ(r["armed"], 0); // arming every target lists none
         }, 3}, // a few frames of entries
        {"fntrace_dump", ",\"count\":64", [](const json &r) {
             ASSERT_FALSE(r["entries"].empty()) << "every target is armed";
             EXPECT_GT(r["entries"][0]["seq"], r["entries"].back()["seq"]); // newest first
         }},
        // The newest entries may all be the kernel's own wait for the next VBlank; a target range
        // over the demo's code finds its functions, which run every frame.
        {"fntrace_dump", title_range,
         [=](const json &r) {
             ASSERT_FALSE(r["entries"].empty()) << "the demo's own functions run every frame";
             for (const json &e : r["entries"]) {
                 const uint32_t t = hex_value(e["target"]);
                 EXPECT_TRUE(t >= text_lo && t < text_hi) << e.dump();
             }
         }},
        {"fntrace_dump", ",\"seq_lo\":0,\"count\":2", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 2u);
             EXPECT_EQ(r["entries"][0]["seq"], 0); // oldest first from the window's start
         }},
        {"fntrace_arm", ",\"target\":0", ok},
        {"fntrace_armed", "", [](const json &r) { EXPECT_EQ(r["count"], 0); }},
        // Unknown dispatches, BIOS calls, the TTY and memory-card traces.
        {"unknown_dispatch_log", "", [](const json &r) { EXPECT_TRUE(r["summary"].is_array()); }},
        {"unknown_dispatch_log", ",\"tail\":5", [](const json &r) {
             EXPECT_EQ(r["tail"], std::min<uint64_t>(5, r["total"].get<uint64_t>()));
         }},
        {"bioscall_dump", "", [](const json &r) {
             EXPECT_EQ(r["total"], 0);
             EXPECT_EQ(r["counts"], json::array());
         }},
        {"guest_tty_dump", ",\"tail\":65536", [](const json &r) {
             EXPECT_NE(text_of_hex(r["hex"]).find("demo: ready\n"), std::string::npos);
         }},
        {"guest_tty_dump", ",\"tail\":0", [](const json &r) { EXPECT_EQ(r["hex"], ""); }},
        {"bios_info", "", [=](const json &r) {
             EXPECT_EQ(r["image_id"], "OPENBIOS");
             EXPECT_EQ(r["size"], bios.size());
             EXPECT_EQ(r["crc32"], hex8(crc32_of(bios), false));
             EXPECT_EQ(r["image_wordsum"], hex8(wordsum, false));
             EXPECT_EQ(r["loaded_wordsum"], hex8(wordsum, false));
             EXPECT_EQ(r["match"], 1);
         }},
        {"hle_dump", "", [](const json &r) { EXPECT_TRUE(r["backend"].is_string()); }},
        {"hle_dump", ",\"tail\":1,\"since\":0", [](const json &r) {
             EXPECT_EQ(r["entries"].size(), std::min<uint64_t>(r["total"].get<uint64_t>(), 16384));
         }},
        {"card_trace_dump", ",\"addr_lo\":\"0x100\"", [](const json &r) {
             EXPECT_EQ(r["filtered"], 1);
             EXPECT_EQ(r["count"], 200);
         }},
        {"card_txn_dump", ",\"count\":64", [](const json &r) {
             bool saved = false;
             for (const json &t : r["entries"]) saved = saved || (t["cmd"] == "0x57" && t["end_reason"] == "success");
             EXPECT_TRUE(saved) << "the demo writes its card record at boot";
         }},
        {"card_txn_dump", ",\"slot\":1,\"count\":64", [](const json &r) {
             for (const json &t : r["entries"]) EXPECT_EQ(t["slot"], 1);
         }},
        {"card_read_summary", "", [](const json &r) {
             EXPECT_EQ(r["cap"], 32);
             bool header = false;
             for (const json &e : r["entries"])
                 if (e["sector"] == 0) header = e["data_peek"].get<std::string>().rfind("4D43", 0) == 0;
             EXPECT_TRUE(header) << "sector 0 of a formatted card begins with MC";
         }},
        {"card_read_summary_reset", "", ok},
        {"card_read_summary", "", [](const json &r) { EXPECT_EQ(r["count"], 0); }},
        {"card_data_writes", ",\"count\":1", [](const json &r) {
             EXPECT_LE(r["count"], 1);
             EXPECT_EQ(r["avail"], std::min<uint64_t>(r["total_seq"].get<uint64_t>(), 4096));
         }},
        {"card_data_writes_reset", "", ok},
        {"card_data_writes", "", [](const json &r) {
             EXPECT_EQ(r["total_seq"], 0);
             EXPECT_EQ(r["count"], 0);
         }},
        // Serial interrupts, event control blocks, the interrupt mask and the card hand-off.
        {"sio_irq_dump", ",\"src\":1,\"count\":10", [](const json &r) {
             EXPECT_EQ(r["shown"], std::min<uint64_t>(10, r["total"].get<uint64_t>()));
             for (const json &e : r["entries"]) EXPECT_EQ(e["src"], "card");
         }},
        {"sio_irq_window", "", error_is("missing byte_seq")},
        {"sio_irq_window", ",\"byte_seq\":0,\"after\":-3", [](const json &r) { EXPECT_EQ(r["byte_seq"], 0); }},
        {"evcb_snapshot", "", [](const json &r) {
             const json &s = r["snapshot"];
             EXPECT_EQ(s["tag"], "entry");
             EXPECT_EQ(s["entry_count"], std::min(32u, s["evcb_total_bytes"].get<uint32_t>() / 28));
             EXPECT_EQ(s["entries"].size(), s["entry_count"].get<size_t>());
         }},
        {"evcb_walk_dump", "", [](const json &r) { EXPECT_EQ(r["snapshots"], json::array()); }},
        {"evcb_walk_stats", "", [](const json &r) { EXPECT_EQ(r["ring_cap"], 4096); }},
        {"imask_trace", ",\"count\":1", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 1u); // the BIOS enabled the VBlank line
             EXPECT_EQ(hex_value(r["entries"][0]["new"]) & 1, 1u);
         }},
        {"card_handoff", ",\"count\":0", [](const json &r) {
             EXPECT_EQ(r["count"], 0);
             EXPECT_TRUE(r["entries"].empty());
         }},
        // Write, read, MMIO, GP1 and call-focus traces and their range tables.
        {"wtrace_ranges", "", [](const json &r) {
             ASSERT_EQ(r["count"], 22);
             EXPECT_EQ(r["ranges"][0]["lo"], "0x00079EB0");
             EXPECT_EQ(r["ranges"][1]["lo"], "0x00079DF0");
         }},
        {"wtrace_add", ",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"", [](const json &r) {
             EXPECT_EQ(r["slot"], 22);
             EXPECT_EQ(r["lo"], "0x00010000");
             EXPECT_EQ(r["hi"], "0x00020000");
         }},
        {"wtrace_arm", ",\"hi\":\"0x10\"", error_is("missing lo")},
        {"wtrace_arm", ",\"lo\":\"0x10\"", error_is("missing hi")},
        {"wtrace_stats", "", [](const json &r) { EXPECT_EQ(r["ranges"], 23); EXPECT_EQ(r["total"], 0); }},
        {"wtrace_del", ",\"slot\":23", error_is("invalid slot")},
        {"wtrace_del", ",\"slot\":22", ok},
        {"wtrace_disarm", ",\"slot\":0", ok},
        {"wtrace_ranges", "", [](const json &r) {
             EXPECT_EQ(r["count"], 21);
             EXPECT_EQ(r["ranges"][0]["lo"], "0x00079DF0"); // the later slots moved down
         }},
        {"wtrace_range", ",\"lo\":\"0x100\",\"hi\":\"0x100\"", ok},
        {"wtrace_stats", "", [](const json &r) { EXPECT_EQ(r["ranges"], 0); }},
        {"wtrace_disarm_all", "", ok},
        {"wtrace_reset", "", ok},
        {"wtrace_clear", "", ok},
        {"wtrace_dump", ",\"pc_lo\":\"0x10\"", [](const json &r) {
             EXPECT_EQ(r["pc_lo"], "0x00000010");
             EXPECT_EQ(r["pc_hi"], "0xFFFFFFFF");
             EXPECT_EQ(r["emitted"], 0);
         }},
        {"wtrace_boot_dump", "", [](const json &r) { EXPECT_EQ(r["stored"], 0); }},
        {"wtrace_boot_summary", "", [](const json &r) { EXPECT_EQ(r["overflow"], false); }},
        {"wtrace_boot_stats", "", [](const json &r) {
             EXPECT_EQ(r["ranges"], 1);
             EXPECT_EQ(r["env_error"], "");
         }},
        {"wtrace_boot_reset", "", ok},
        {"wtrace_all_dump", "", [](const json &r) { EXPECT_EQ(r["emitted"], 0); }},
        {"wtrace_all_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 4194304); }},
        {"wtrace_all_reset", "", ok},
        {"wtrace_trans_dump", "", [](const json &r) { EXPECT_EQ(r["available"], 0); }},
        {"wtrace_trans_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 1048576); }},
        {"wtrace_trans_reset", "", ok},
        {"call_focus_dump", ",\"func\":\"0x80010000\"", [](const json &r) { EXPECT_EQ(r["seq_hi"], 0); }},
        {"call_focus_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 1048576); }},
        {"call_focus_reset", "", ok},
        {"mmio_dump", "", [](const json &r) { EXPECT_EQ(r["emitted"], 0); }},
        {"mmio_clear", "", ok},
        {"rtrace_ranges", "", [](const json &r) {
             ASSERT_EQ(r["count"], 2);
             EXPECT_EQ(r["ranges"][0]["lo"], "0x1F801800");
         }},
        {"rtrace_arm", ",\"lo\":\"0x1F801C00\",\"hi\":\"0x1F801C10\"", [](const json &r) { EXPECT_EQ(r["slot"], 2); }},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", ok},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", ok},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", ok},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", ok},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", [](const json &r) { EXPECT_EQ(r["slot"], 7); }},
        {"rtrace_arm", ",\"lo\":\"0x1\",\"hi\":\"0x2\"", error_is("max ranges reached")},
        {"rtrace_stats", "", [](const json &r) { EXPECT_EQ(r["ranges"], 8); }},
        {"rtrace_dump", "", [](const json &r) { EXPECT_EQ(r["emitted"], 0); }},
        {"rtrace_clear", "", ok},
        {"gp1_dump", "", [](const json &r) { EXPECT_EQ(r["available"], 0); }},
        // Freeze check, interrupt, DMA-hold, dispatch and CD-ROM timing rings.
        {"cdrom_timing_dump", "", [](const json &r) {
             ASSERT_FALSE(r["entries"].empty());
             for (const json &e : r["entries"]) EXPECT_GE(e["lba"], 16);
         }},
        {"cdrom_timing_dump", ",\"lba_lo\":100,\"lba_hi\":99", [](const json &r) { EXPECT_TRUE(r["entries"].empty()); }},
        {"freeze_check", ",\"window\":0", [](const json &r) {
             EXPECT_EQ(r["window"], 1);
             EXPECT_EQ(r["hist"], json::array());
             EXPECT_GT(r["frame_count"], 0);
         }},
        {"d44_ring", "", [](const json &r) {
             EXPECT_EQ(r["entries"].size(), std::min<uint64_t>(r["total"].get<uint64_t>(), 32));
         }},
        {"irqctx_ring", ",\"count\":4", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 4u);
             EXPECT_EQ(r["entries"][3]["seq"], r["total"].get<uint64_t>() - 1);
             EXPECT_EQ(r["entries"][3]["vblank"], 1); // the demo only takes VBlanks
         }},
        {"irqctx_ring", ",\"frame_lo\":10,\"frame_hi\":10", [](const json &r) {
             for (const json &e : r["entries"]) EXPECT_EQ(e["frame"], 10);
         }},
        {"irq_exc_stats", "", [](const json &r) {
             ASSERT_EQ(r["src"].size(), 12u);
             EXPECT_GT(r["src"]["vblank"]["n"], 0);
             uint64_t by_source = 0; // counted when a handler returns
             for (const auto &src : r["src"].items()) by_source += src.value()["n"].get<uint64_t>();
             EXPECT_EQ(by_source, r["exits"].get<uint64_t>());
             EXPECT_LE(r["deliveries"].get<uint64_t>() - r["exits"].get<uint64_t>(), 1u);
         }},
        {"dma_hold_stats", "", [](const json &r) { EXPECT_GT(r["frame"], 0); }},
        {"dma_hold_ring", ",\"count\":0", [](const json &r) { EXPECT_LE(r["entries"].size(), 1u); }},
        {"sp_ring", ",\"count\":1", [](const json &r) { EXPECT_LE(r["entries"].size(), 1u); }},
        {"disp_ring", ",\"count\":2", [](const json &r) {
             ASSERT_EQ(r["entries"].size(), 2u);
             EXPECT_EQ(r["entries"][1]["seq"], r["total"].get<uint64_t>() - 1);
             EXPECT_EQ(r["entries"][0]["seq"], r["total"].get<uint64_t>() - 2);
         }},
        {"capture_freeze", ",\"frame\":0", [](const json &r) { EXPECT_EQ(r["frozen"], 0); }},
        {"capture_freeze", ",\"frame\":1", [](const json &r) {
             EXPECT_EQ(r["freeze_frame"], 1);
             EXPECT_EQ(r["frozen"], 1);
         }},
        {"capture_freeze", ",\"frame\":-4", [](const json &r) { EXPECT_EQ(r["freeze_frame"], 1); }},
    };
}

// A PNG the server wrote: its size, and whether its top-left pixel shows the demo's background
// fill (GP0 colour 0x301008, whose 15-bit form keeps the top five bits of each channel: 1, 2, 6).
struct Shot {
    uint32_t width = 0, height = 0;
    bool background_corner = false;
};

Shot read_shot(const std::string &path)
{
    vtest::Picture pic;
    if (!vtest::read_png(path, pic) || pic.width == 0 || pic.height == 0) return {};
    const uint8_t *p = pic.at(0, 0);
    return {pic.width, pic.height, (p[0] >> 3) == 1 && (p[1] >> 3) == 2 && (p[2] >> 3) == 6};
}

// The watch, movie, input, frame-history, picture, GPU, GTE, dispatch, overlay, event-ring and
// CD-read commands, each with its check. What the test knows on its own: the demo draws with fills
// and drawing-area commands and uploads its 16 x 64 texture to (704, 0) and its palette to
// (16, 480), shows a 320 x 240 picture, reads its disc, runs from one disc without a roster, holds
// no pad button, and plays no movie; and what it sets itself.
std::vector<Step> family_steps()
{
    const std::string disc = file_bytes("demo.bin");
    const uint32_t disc_sectors = static_cast<uint32_t>(disc.size() / 2352);
    const auto ok = [](const json &r) { EXPECT_EQ(r["ok"], true); };
    const auto empty_entries = [](const json &r) {
        EXPECT_EQ(r["emitted"], 0);
        EXPECT_EQ(r["entries"], json::array());
    };
    const auto picture = [](const char *file, uint32_t w, uint32_t h) {
        return [=](const json &r) {
            EXPECT_EQ(r["path"], std::string("diagnostics/") + file);
            EXPECT_EQ(r["width"], w);
            EXPECT_EQ(r["height"], h);
            const Shot shot = read_shot(r.value("path", std::string()));
            EXPECT_EQ(shot.width, w);
            EXPECT_EQ(shot.height, h);
            EXPECT_TRUE(shot.background_corner);
        };
    };
    return {
        // Watchpoints, cycle watch and PC probes.
        {"watch", ",\"addr\":\"0x80010000\"", [](const json &r) { EXPECT_EQ(r["slot"], 0); }},
        {"unwatch", ",\"addr\":\"0x80010000\"", ok},
        {"cyc_watch", ",\"pc\":\"0x80012340\",\"n\":5000", [](const json &r) {
             EXPECT_EQ(r["anchor_phys"], "0x00012340");
             EXPECT_EQ(r["max_hits"], 1024);
         }},
        {"cyc_watch_dump", "", [](const json &r) { EXPECT_EQ(r["armed"], 1); EXPECT_EQ(r["hits"], 0); }},
        {"cyc_watch_clear", "", ok},
        {"pc_probe_arm", ",\"pcs\":\"0x80010000,0x80010000\"", [](const json &r) { EXPECT_EQ(r["n_pcs"], 1); }},
        {"pc_probe_dump", "", [](const json &r) { EXPECT_EQ(r["slots"][0]["pc"], "0x00010000"); }},
        {"pc_probe_clear", "", ok},
        // MDEC and FMV: the demo plays no movie but reads its disc.
        {"mdec_state", "", [](const json &r) {
             EXPECT_EQ(r["busy"], 0);
             EXPECT_EQ(r["decode_macroblocks"], 0);
             EXPECT_EQ(r["trace_total"], 0);
         }},
        {"mdec_trace", ",\"count\":9", [](const json &r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["entries"], json::array()); }},
        {"mdec_trace_clear", "", ok},
        {"fmv_state", "", [](const json &r) {
             EXPECT_EQ(r["config_path"], "(null)");
             EXPECT_EQ(r["mdec_decode_count"], 0);
             EXPECT_GT(r["cd_dataready_fires"].get<uint64_t>(), 0u); // the demo read its disc
             EXPECT_EQ(r["pad1"], "0xFFFF");
         }},
        // Input injection, save states and run control.
        {"set_input", ",\"buttons\":\"0xFFFE\",\"lx\":10", ok}, // select, which the demo ignores
        {"pad_status", "", [](const json &r) {
             EXPECT_EQ(r["override"], 0xFFFE);
             EXPECT_EQ(r["override_axes"], json::array({10, 128, 128, 128}));
             EXPECT_EQ(r["slot0"]["connected"], true);
             EXPECT_EQ(r["pad"], r["slot0"]["buttons"]);
         }},
        {"press", ",\"buttons\":65534,\"port\":2", ok},
        {"clear_input", "", ok},
        {"input_route_clear", "", ok},
        {"input_route_append", ",\"frames\":2,\"buttons\":65535", [](const json &r) { EXPECT_EQ(r["steps"], 1); }},
        {"input_route_start", ",\"at_frame\":1", [](const json &r) { EXPECT_GT(r["start_frame"].get<uint64_t>(), 100u); }},
        {"input_route_stop", "", ok},
        {"input_route_status", "", [](const json &r) { EXPECT_EQ(r["active"], false); EXPECT_EQ(r["steps"], 1); }},
        {"rewind_status", "", [](const json &r) { EXPECT_EQ(r["enabled"], false); EXPECT_EQ(r["snaps"], 0); }},
        {"savestate", ",\"slot\":12,\"op\":\"save\"", error_is("slot 12 out of range (0..11)")},
        {"snapshot_status", "", [](const json &r) { EXPECT_EQ(r["callback_active"], false); }},
        {"turbo", ",\"on\":1", [](const json &r) { EXPECT_EQ(r["enabled"], 1); }},
        {"turbo", ",\"enabled\":0", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"turbo_state", "", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"pause", "", error_is("pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                               "instead of synthesizing a snapshot")},
        {"continue", "", error_is("continue is removed (pause is removed; nothing to resume)")},
        {"step", "", error_is("step is removed; query a ring buffer over the window of interest instead of advancing N "
                              "frames synchronously")},
        {"run_to_frame", "", error_is("run_to_frame is removed; use frame_range / read_frame_ram against the live frame "
                                      "ring buffer instead")},
        {"dirty_break_range", ",\"lo\":\"0x80100000\",\"hi\":\"0x80100000\"", error_is("invalid range")},
        {"dirty_break_range", ",\"lo\":\"0x80100000\",\"hi\":\"0x80200000\"", ok},
        {"dirty_break_state", "", [](const json &r) { EXPECT_EQ(r["active"], true); EXPECT_EQ(r["hi"], "0x80200000"); }},
        {"dirty_break_clear", "", ok},
        // Frame history: a normal run records no frames.
        {"history", "", [](const json &r) { EXPECT_EQ(r["count"], 0); }},
        {"get_frame", ",\"frame\":0", error_is("frame not in buffer")},
        {"frame_range", ",\"start\":0,\"end\":3", [](const json &r) {
             ASSERT_EQ(r["frames"].size(), 4u);
             EXPECT_EQ(r["frames"][3]["available"], false);
         }},
        {"frame_timeseries", ",\"start\":0,\"end\":1", [](const json &r) { EXPECT_TRUE(r["ts"][1].is_null()); }},
        {"first_failure", "", [](const json &r) { EXPECT_EQ(r["frame"], -1); }},
        {"read_frame_ram", ",\"frame\":0,\"addr\":\"0x80010000\"", error_is("frame not in buffer")},
        {"set_snapshot", ",\"slot\":3,\"addr\":\"0x80010000\"", ok},
        {"get_snapshots", "", [](const json &r) { EXPECT_EQ(r["snapshots"][3]["active"], 1); }},
        // Pictures of the demo's 320 x 240 display, written to the diagnostics folder.
        {"screenshot_file", "", picture("psx_screenshot.png", 320, 240)},
        {"screenshot_hires", "", [=](const json &r) {
             picture("psx_screenshot_hires.png", 320, 240)(r);
             EXPECT_EQ(r["scale"], 1);
         }},
        {"screenshot", ",\"path\":\"shot.png\"", picture("shot.png", 320, 240)},
        {"dump_buffer", ",\"y\":0", [](const json &r) {
             EXPECT_EQ(r["y"], 0);
             const Shot shot = read_shot(r.value("path", std::string()));
             EXPECT_EQ(shot.width, 512u);
             EXPECT_EQ(shot.height, 240u);
             EXPECT_TRUE(shot.background_corner); // either buffer, both filled each frame
         }},
        {"screenshot_file", ",\"path\":\"/tmp/outside.png\"", error_is("cannot open file")},
        {"present_shot", "", error_is("present_shot unavailable (headless, or the Vulkan backend which has no present readback)")},
        {"present_shot_seq", "", [](const json &r) { EXPECT_EQ(r["seq"], 0); }},
        {"host_osd_shot", ",\"path\":\"osd.png\"", error_is("no host OSD text image")},
        {"display_ring_get", ",\"frame\":1,\"path\":\"d.png\"", error_is("display ring not started")},
        {"display_ring_aux", ",\"frame\":1,\"path\":\"d.raw\"", error_is("display ring not started")},
        {"display_ring_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 64); EXPECT_EQ(r["valid"], 0); }},
        {"wide_full", "", error_is("no wide surface (SW backend? native-wide engaged?)")},
        {"screenshot_wide_hires", "", error_is("no wide surface (native-wide not engaged?)")},
        {"wide_shot", "", [](const json &r) { EXPECT_EQ(r["ok"], false); }},
        {"video_info", "", [](const json &r) {
             EXPECT_EQ(r["backend"], "software");
             EXPECT_EQ(r["display_w"], 320);
             EXPECT_EQ(r["display_h"], 240);
             EXPECT_EQ(r["internal_lines"], 240);
             EXPECT_EQ(r["gl"], 0);
         }},
        // HD textures, dynamic resolution, GPU histories and the GTE.
        {"hd_textures", "", [](const json &r) {
             EXPECT_EQ(r["root"], "");
             EXPECT_EQ(r["active"], false);
             EXPECT_EQ(r["format"], 2);
             EXPECT_EQ(r["backend"], "software");
             EXPECT_EQ(r["draw_queries"], 0);
         }},
        {"dynres", "", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"dynres_force", ",\"scale\":2", error_is("dynamic resolution is not on")},
        {"dynres_check", ",\"seq\":\"2,1\"", error_is("runtime scale steps are not available")},
        {"gpu_opcodes", "", [](const json &r) {
             for (const char *op : {"0x02", "0xA0", "0xE3", "0xE4", "0xE5"}) EXPECT_GT(r["opcodes"].value(op, 0), 0) << op;
         }},
        {"gpu_ring_stats", "", [](const json &r) { EXPECT_EQ(r["total"], 0); EXPECT_EQ(r["max_words"], 12); }},
        {"gpu_frame_dump", ",\"frame\":3,\"count\":100000", [](const json &r) {
             EXPECT_EQ(r["count"], 0);
             EXPECT_EQ(r["entries"], json::array());
         }},
        {"a0_history", "", [](const json &r) {
             std::set<std::vector<int>> rects;
             for (const json &u : r["uploads"])
                 rects.insert({u["x"].get<int>(), u["y"].get<int>(), u["w"].get<int>(), u["h"].get<int>()});
             EXPECT_TRUE(rects.count({704, 0, 16, 64})); // the texture
             EXPECT_TRUE(rects.count({16, 480, 16, 1})); // the palette
         }},
        {"c0_history", "", [](const json &r) { EXPECT_EQ(r["count"], r["reads"].size()); }},
        {"capture_quads", "", ok},
        {"get_quads", "", [](const json &r) { EXPECT_EQ(r["count"], r["quads"].size()); }},
        {"gte_state", "", [](const json &r) {
             EXPECT_EQ(r["gte_ctrl"].size(), 32u);
             EXPECT_EQ(r["gte_data"].size(), 32u);
         }},
        {"gte_ring_dump", ",\"render\":2", [=](const json &r) { EXPECT_EQ(r["total"], 0); empty_entries(r); }},
        {"gte_intpl_dump", ",\"offset\":3", [](const json &r) { EXPECT_EQ(r["offset"], 3); EXPECT_EQ(r["entries"], json::array()); }},
        {"gte_frame_stats", "", [](const json &r) { EXPECT_EQ(r["frames"], json::array()); }},
        {"gte_latch_dump", "", [=](const json &r) { EXPECT_EQ(r["latch_total"], 0); empty_entries(r); }},
        // Dispatch, function traces and guest-code watches.
        {"dispatch_stats", "", [](const json &r) { EXPECT_TRUE(r["static_hits"].is_number()); }},
        {"segment_misses", ",\"tail\":4", [](const json &r) { EXPECT_LE(r["entries"].size(), 4u); }},
        {"dispatch_check", ",\"addr\":\"0\"", [](const json &r) { EXPECT_EQ(r["found"], true); }},
        {"dispatch_tail", ",\"count\":\"5\"", [](const json &r) { EXPECT_EQ(r["addrs"], json::array()); }},
        {"card_mgr_trace", "", [](const json &r) { EXPECT_EQ(r["entries"], json::array()); }},
        {"card_mgr_clear", "", ok},
        {"fn_filter", ",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"", [](const json &r) { EXPECT_EQ(r["active"], 1); }},
        {"fn_stats", "", [](const json &r) {
             EXPECT_EQ(r["filter_lo"], "0x80010000");
             EXPECT_EQ(r["entry_capacity"], 262144);
         }},
        {"fn_entry_dump", ",\"seq_lo\":12", [=](const json &r) { EXPECT_EQ(r["seq_lo"], 12); empty_entries(r); }},
        {"fn_entry_tail", ",\"count\":1000", empty_entries},
        {"fn_exit_dump", "", empty_entries},
        {"fn_clear", "", ok},
        {"fn_disable", "", [](const json &r) { EXPECT_EQ(r["active"], 0); }},
        {"dirty_insn_gate", ",\"lo\":\"0x10\"", [](const json &r) { EXPECT_EQ(r["gate_lo"], "0x00000010"); }},
        {"insn_freeze", ",\"addr\":\"0x80030000\",\"nth\":3", [](const json &r) { EXPECT_EQ(r["freeze_addr"], "0x00030000"); }},
        {"insn_freeze_status", "", [](const json &r) { EXPECT_EQ(r["nth"], 3); EXPECT_EQ(r["frozen"], 0); }},
        {"insn_freeze", ",\"addr\":\"0\"", ok},
        {"insn_freeze_target", ",\"target\":\"0x80031000\"", [](const json &r) { EXPECT_EQ(r["freeze_on_target"], "0x80031000"); }},
        {"insn_freeze_snapshot", "", [](const json &r) { EXPECT_EQ(r["valid"], 0); EXPECT_EQ(r["regs"].size(), 32u); }},
        {"s3_smear_watch", "", [](const json &r) { EXPECT_EQ(r["armed"], 0); }},
        {"callret_watch", ",\"disarm\":true", [](const json &r) { EXPECT_EQ(r["armed"], false); }},
        {"ra_load_watch", ",\"value\":\"0x80010000\"", [](const json &r) { EXPECT_EQ(r["watch"], "0x80010000"); }},
        // Overlays, native shards, the event ring and autocompile.
        {"overlay_dump", ",\"dir\":\"ovl\"", [](const json &r) {
             for (const json &g : r["regions"]) {
                 const std::string bytes = [&] {
                     std::ifstream in("diagnostics/ovl/" + g["file"].get<std::string>(), std::ios::binary);
                     return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                 }();
                 EXPECT_EQ(bytes.size(), g["size"].get<size_t>());
                 EXPECT_EQ(hex8(crc32_of(bytes)), g["crc32"]);
             }
         }},
        {"overlay_loader_status", "", [](const json &r) {
             EXPECT_EQ(r["regions"], r["loads"]);
             EXPECT_TRUE(r["irq_need_delivery"].is_number());
         }},
        {"overlay_candidates", ",\"pc\":\"0x80010000\",\"lazy\":1", [](const json &r) {
             EXPECT_EQ(r["candidates"]["recovered_region"].is_string(), true);
             EXPECT_EQ(r["candidates"]["entries"], json::array());
         }},
        {"overlay_candidates", "", [](const json &r) { EXPECT_EQ(r["candidates"], json::array()); }},
        {"overlay_static_entries", "", error_is("no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)")},
        {"overlay_native_ring", "", [](const json &r) {
             EXPECT_EQ(r["ring"]["calls_total"], 0);
             EXPECT_EQ(r["ring"]["recent"], json::array());
         }},
        {"overlay_irq_suppress_on", "", [](const json &r) { EXPECT_EQ(r["irq_suppress"], 1); }},
        {"overlay_irq_ratelimit", ",\"n\":4", [](const json &r) { EXPECT_EQ(r["ratelimit"], 4); }},
        {"overlay_irq_suppress_off", "", [](const json &r) { EXPECT_TRUE(r["was_suppressed"].is_number()); }},
        {"overlay_native_event_granularity", ",\"mode\":\"normal\"", [](const json &r) { EXPECT_EQ(r["event_granularity"], "normal"); }},
        {"event_ring_tail", ",\"n\":5", [](const json &r) {
             EXPECT_GT(r["ring"]["total"].get<uint64_t>(), 0u); // the demo's interrupts and DMA
             EXPECT_LE(r["ring"]["events"].size(), 5u);
         }},
        {"event_ring_dump", "", [](const json &r) {
             EXPECT_EQ(r["file"], "diagnostics/event_ring.json");
             std::ifstream in("diagnostics/event_ring.json");
             EXPECT_EQ(json::parse(in).size(), r["entries"].get<size_t>());
         }},
        {"event_ring_clear", "", [](const json &r) { EXPECT_EQ(r["cleared"], true); }},
        {"overlay_diff_on", "", [](const json &r) { EXPECT_EQ(r["diff_mode"], 1); }},
        {"overlay_diff_off", "", [](const json &r) { EXPECT_EQ(r["diff_mode"], 0); }},
        {"overlay_shadow_dump", "", ok},
        {"overlay_shadow_detail", "", ok},
        {"overlay_fp_dump", "", [](const json &r) { EXPECT_EQ(r["entries"], 0); }},
        {"overlay_native_off", "", [](const json &r) { EXPECT_EQ(r["native_exec"], 0); }},
        {"overlay_native_on", "", [](const json &r) { EXPECT_EQ(r["native_exec"], 1); }},
        {"overlay_native_block", ",\"clear\":1,\"addr\":\"0x80040000\"", [](const json &r) {
             EXPECT_EQ(r["count"], 1);
             EXPECT_EQ(r["blocked"][0], "0x00040000");
         }},
        {"overlay_cps_probe", ",\"addr\":\"0x80045000\"", [](const json &r) {
             EXPECT_EQ(r["probe_pc"], "0x00045000");
             EXPECT_EQ(r["ci"], -2);
         }},
        {"overlay_capture_dump", "", [](const json &r) { EXPECT_EQ(r["capture_entries"], 0); }},
        {"autocompile_status", "", [](const json &r) {
             EXPECT_EQ(r["autocapture"]["gate"], "disabled");
             EXPECT_EQ(r["compile"]["configured"], 0);
             EXPECT_EQ(r["compile"]["state"], "idle");
         }},
        {"autocompile_run", "", [](const json &r) { EXPECT_EQ(r["started"], 0); }},
        {"overlay_rescan", "", ok},
        // CD reads, the disc roster and load acceleration.
        {"cd_read_log", ",\"tail\":65536", [=](const json &r) {
             EXPECT_EQ(r["count"], std::min<uint64_t>(r["total"].get<uint64_t>(), 65536));
             for (const json &e : r["entries"]) EXPECT_LT(e["lba"].get<uint32_t>(), disc_sectors);
         }},
        {"disc_select", "", error_is("no multi-disc roster registered")},
        {"cdrom_instant_rate", ",\"n\":8", [](const json &r) { EXPECT_EQ(r["instant_max_per_frame"], 8); }},
        {"cd_overwrite", "", [](const json &r) { EXPECT_EQ(r["overwrites"], 0); }},
        {"cdrom_bursts", ",\"count\":500", [](const json &r) {
             EXPECT_LE(r["bursts"].size(), 128u);
             for (const json &b : r["bursts"]) EXPECT_EQ(b["frames"], b["end_frame"].get<int64_t>() - b["start_frame"].get<int64_t>() + 1);
         }},
        {"cdrom_timing", ",\"reset\":1", ok},
        {"turbo_loads", ",\"n\":1", [](const json &r) { EXPECT_EQ(r["enabled"], 1); EXPECT_EQ(r["game_started"], 1); }},
        {"turbo_loads", ",\"n\":2", [](const json &r) { EXPECT_EQ(r["enabled"], 1); }},
        {"turbo_audio_sink", ",\"n\":0", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"load_transitions", ",\"count\":3", [](const json &r) { EXPECT_LE(r["edges"].size(), 3u); }},
        // The lid stays open for two seconds of guest time.
        {"cd_reinsert", "", [](const json &r) { EXPECT_EQ(r["has_disc"], false); }},
    };
}

TEST_F(DemoServer, ProbeAnswersWhileTheGuestRuns)
{
    const uint64_t f0 = frame();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(debug_client::request(port, "{\"cmd\":\"ping\",\"id\":4}"),
                  "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    }
    EXPECT_TRUE(guest_reaches([&] { return frame() > f0; })) << "the guest kept running";
    EXPECT_EQ(debug_client::request(port, "{\"cmd\":\"frame\"}"), "error: token required\n");
    EXPECT_NE(process_runner::slurp("child.out").find("vandoriel: debug server token in diagnostics/debug-token"),
              std::string::npos);
}

// The demo's disc reads as the debug server sees them: every whole sector the kernel moves by
// CD-ROM DMA is in the read log (none lands in the title's excluded window) under the disc
// position of its set-location command, so the log keeps pace with the DMA controller's history
// of the same transfers. The kernel polls the drive with the CD-ROM line masked and the demo takes
// no CD-ROM interrupt of its own, so no CD-ROM interrupt is delivered although sectors arrive.
TEST_F(DemoServer, TheReadLogHoldsEveryCdRomDmaTransferOfTheDemo)
{
    const uint64_t logged_before = reply("{\"cmd\":\"cd_read_log\",\"tail\":0}")["total"].get<uint64_t>();
    const json history = reply("{\"cmd\":\"dma_cdrom_history\",\"count\":8192}");
    const json log = reply("{\"cmd\":\"cd_read_log\",\"tail\":65536}");
    const uint64_t logged_after = log["total"].get<uint64_t>();
    const uint64_t transfers = history["total"].get<uint64_t>();
    ASSERT_GT(transfers, 0u) << "the demo read its disc by DMA";
    EXPECT_LE(logged_before, transfers);
    EXPECT_GE(logged_after, transfers);

    std::set<std::string> destinations;
    for (const json &h : history["entries"]) {
        EXPECT_EQ(h["completed"], 1);
        destinations.insert(h["start_addr"].get<std::string>());
    }
    ASSERT_FALSE(log["entries"].empty());
    for (const json &e : log["entries"]) {
        EXPECT_EQ(e["size"], 2048) << e.dump();
        EXPECT_GE(e["lba"].get<int64_t>(), 16) << "the volume descriptor comes first";
        EXPECT_EQ(destinations.count(e["dest"].get<std::string>()), 1u) << e.dump();
    }

    const json fmv = reply("{\"cmd\":\"fmv_state\"}");
    EXPECT_GT(fmv["cd_dataready_fires"].get<uint64_t>(), 0u);
    EXPECT_EQ(fmv["cd_irq_delivered"], 0);
}

TEST_F(DemoServer, QuitAnswersAndEndsTheProcessWithCodeZero)
{
    EXPECT_EQ(raw_reply("{\"cmd\":\"quit\",\"id\":77}"), "{\"id\":77,\"ok\":true}\n");
    // The orderly end takes as long as it takes; the two minutes are a hang guard.
    int status = -1;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    pid = -1;
}

// A request that stops the run: byte writes enable DMA channel 5, put 0xFFFFFFFF in its block
// control and then 0x01000201 in its channel control, whose last byte starts a block transfer of
// 0xFFFF blocks of 0xFFFF words, far more than RAM holds, so the DMA controller halts the run inside
// the request.
// That request is answered with the halt, the server goes on answering (the post-mortem the halt
// promises), a second halting request is answered the same way, and the player's line names the
// request, not the disc. A termination request then ends the halted process, and the report it
// leaves is still the halt's.
TEST_F(DemoServer, ARequestThatHaltsTheRunIsAnsweredWithTheHaltAndTheServerGoesOn)
{
    int id = 300;
    arm_dma5(&id);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "the request that halts the run" : "a request that halts it again");
        const json halted = write_byte(++id, kDma5Start, 0x01);
        expect_dma5_halt(halted, id);

        // The next request is answered, from the halted machine.
        const json dma = reply("{\"cmd\":\"dma_state\",\"id\":" + std::to_string(++id) + "}");
        EXPECT_EQ(dma.value("id", -1), id);
        EXPECT_EQ(dma.value("ok", false), true);
        if (dma.contains("channels") && dma["channels"].size() > 5) {
            EXPECT_EQ(dma["channels"][5]["bcr"], "0xFFFFFFFF");
            EXPECT_EQ(dma["channels"][5]["chcr"], "0x01000201");
        }
    }
    const uint64_t f0 = frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frame(), f0) << "the run stays halted";

    const std::string err = process_runner::slurp("child.err");
    // The request's stores come from no place in the title's code, so the line names none.
    EXPECT_NE(err.find("the debug request \"write_ram\" started DMA channel 5 for 0xFFFE0001 words, more than the "
                       "console's memory holds; the request caused this stop, not the disc\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; the request caused this stop, not the disc\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("the title's code"), std::string::npos) << err;

    // The halted process takes no soft exit; its keeper ends it with the signal after its grace.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = -1;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    pid = -1;
    const std::string report = process_runner::slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\": \"" + kDma5HaltHead), std::string::npos) << report.substr(0, 300);
    EXPECT_EQ(report.find("signal_15"), std::string::npos) << report.substr(0, 300);
}

// After a halt no emulation loop runs again: a save state asked for then would wait for a safe
// resume point that never comes, pad input for frames that never come, a reinserted disc's lid
// for guest time that never passes, and so would a frame's recorded accesses, the next drawing's
// quads, the passes and stereo pairs of frames to come, a break in code that would run and a frame
// not reached yet. Each such request is answered with the halt that stopped the run, and nothing is
// left waiting: the save-state status has nothing pending, no pad override is set, nothing is armed,
// and the input route that was running when the run halted (a step of a million frames, so that it
// is still on its first step then) no longer runs.
TEST_F(DemoServer, ASaveStateOrPadInputAskedAfterAHaltIsAnsweredWithTheHalt)
{
    int id = 300;
    EXPECT_EQ(reply("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1000000,\"buttons\":16}").value("steps", 0), 1);
    EXPECT_EQ(reply("{\"cmd\":\"input_route_start\",\"id\":2}").value("ok", false), true);
    const json running = reply("{\"cmd\":\"input_route_status\",\"id\":3}");
    EXPECT_EQ(running.value("active", false), true) << running.dump();
    arm_dma5(&id);
    ++id;
    expect_dma5_halt(write_byte(id, kDma5Start, 0x01), id);
    const uint64_t halted_at = frame();

    const struct {
        std::string name, args;
    } deferred[] = {
        {"savestate", ",\"slot\":0,\"op\":\"save\""},
        {"savestate", ",\"slot\":0,\"op\":\"load\""},
        {"input_route_start", ""}, // before the overrides, which it would clear
        {"press", ",\"buttons\":16"},
        {"set_input", ",\"buttons\":\"0x10\""},
        {"cd_reinsert", ""},
        {"record_frame", ",\"frame\":" + std::to_string(halted_at + 5)},
        {"capture_quads", ""},
        {"render_pass_dump", ",\"path\":\"passes\",\"count\":3"},
        {"stereo_dump", ",\"path\":\"pairs\",\"count\":2"},
        {"dirty_break_range", ",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\""},
        {"capture_freeze", ",\"frame\":" + std::to_string(halted_at + 1)},
    };
    for (const auto &d : deferred) {
        SCOPED_TRACE(d.name + d.args);
        ++id;
        expect_dma5_halt(reply("{\"cmd\":\"" + d.name + "\",\"id\":" + std::to_string(id) + d.args + "}"), id);
    }
    const json status = reply("{\"cmd\":\"savestate_status\",\"id\":400}");
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    EXPECT_EQ(status.value("pending", -1), 0) << status.dump();
    const json pad = reply("{\"cmd\":\"pad_status\",\"id\":401}");
    EXPECT_EQ(pad.value("override", 0), -1) << pad.dump();
    const json route = reply("{\"cmd\":\"input_route_status\",\"id\":402}");
    EXPECT_EQ(route.value("active", true), false) << route.dump();
    EXPECT_EQ(route.value("remaining", -1), 0) << route.dump();
    EXPECT_EQ(reply("{\"cmd\":\"record_frame_dump\",\"id\":403}").value("frame", 0), -1);
    EXPECT_EQ(reply("{\"cmd\":\"dirty_break_state\",\"id\":404}").value("active", true), false);
    EXPECT_EQ(reply("{\"cmd\":\"capture_freeze\",\"id\":405}").value("freeze_frame", -1), 0);
    EXPECT_EQ(frame(), halted_at) << "the run stays halted";
}

// A run stopped by a halt and then by a second, different one (the same transfer from another
// address, which the halt's reason names), ended by a debug client's quit or by a signal. The run
// stays the first halt's: the player's line is printed once, for it; a request only the run could
// carry out is answered with its reason; the run's report keeps it. The halting request itself is
// answered with its own halt. quit is answered and ends the run with code 1, as the same halt ends
// a run without the server; a signal ends it as that signal.
TEST_F(DemoServer, AfterSeveralHaltsTheFirstStandsAndTheRunEndsAsAHaltedRun)
{
    const struct {
        const char *ending;
        int signal; // 0: the quit request
    } endings[] = {{"quit", 0}, {"SIGINT", SIGINT}};
    for (const auto &e : endings) {
        SCOPED_TRACE(e.ending);
        if (pid <= 0) {
            std::filesystem::remove("psx_last_run_report.json");
            start({"--headless"});
        }
        int id = 300;
        arm_dma5(&id);
        ++id;
        const json first = write_byte(id, kDma5Start, 0x01);
        expect_dma5_halt(first, id);
        const std::string reason = first.value("halt", std::string());
        const size_t at = reason.find("MADR=0x");
        ASSERT_NE(at, std::string::npos) << reason;
        const uint32_t madr = std::stoul(reason.substr(at + 7, 8), nullptr, 16);
        const uint32_t other = madr == 0x00012340u ? 0x00056780u : 0x00012340u;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(write_byte(++id, 0x1F8010D0u + i, (other >> (8 * i)) & 0xFFu).value("ok", false), true);
        char second_madr[32];
        std::snprintf(second_madr, sizeof second_madr, "MADR=0x%08X ", other);
        ++id;
        const json second = write_byte(id, kDma5Start, 0x01);
        expect_dma5_halt(second, id);
        EXPECT_NE(second.value("halt", std::string()).find(second_madr), std::string::npos) << second.dump();

        ++id;
        const json later = reply("{\"cmd\":\"savestate\",\"id\":" + std::to_string(id) + ",\"slot\":0,\"op\":\"save\"}");
        EXPECT_EQ(later.value("halt", std::string()), reason) << later.dump();

        int status = -1;
        if (e.signal == 0) {
            EXPECT_EQ(raw_reply("{\"cmd\":\"quit\",\"id\":77}"), "{\"id\":77,\"ok\":true}\n");
            const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < guard)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 1);
        } else {
            process_runner::terminate(pid, &status, e.signal);
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), e.signal);
        }
        pid = -1;

        const std::string err = process_runner::slurp("child.err");
        const std::string line = "vandoriel: emulation halted: ";
        const size_t printed = err.find(line + reason + "\n");
        EXPECT_NE(printed, std::string::npos) << err;
        EXPECT_EQ(printed, err.rfind(line)) << "printed again: " << err;
        json report;
        try {
            report = json::parse(process_runner::slurp("psx_last_run_report.json"));
        } catch (const std::exception &x) {
            FAIL() << "the report is not JSON: " << x.what();
        }
        EXPECT_EQ(report.value("reason", std::string()), reason);
    }
}

// The demo with a stack of 1 MiB for its run (the soft limit its process starts with), so that a
// few thousand halts would be enough to overflow it if each left a frame of its own on it: they
// take about half a KiB each.
class HaltedDemoOnASmallStack : public DemoServer {
protected:
    void SetUp() override
    {
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_STACK, &old), 0);
        rlimit small = old;
        small.rlim_cur = 1u << 20;
        ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
        start({"--headless"});
        setrlimit(RLIMIT_STACK, &old);
    }
};

// Thousands of halting requests in a row (the write that starts DMA channel 5's transfer, again and
// again): each is answered with the halt, the process stays alive and answers the request after
// them, and the run's report is still the first halt's.
TEST_F(HaltedDemoOnASmallStack, ThousandsOfHaltingRequestsInARowAreEachAnsweredAndTheProcessLives)
{
    int id = 0;
    arm_dma5(&id);
    constexpr int kHalts = 4000;
    int answered = 0;
    std::string first_wrong;
    for (int i = 0; i < kHalts; ++i) {
        ++id;
        const std::string text = raw_reply("{\"cmd\":\"write_ram\",\"id\":" + std::to_string(id) +
                                           ",\"addr\":\"0x1F8010DB\",\"val\":\"0x01\"}");
        const json r = json::parse(text, nullptr, false);
        if (r.is_object() && r.value("id", -1) == id && r.value("error", std::string()) == "emulation halted" &&
            r.value("halt", std::string()).rfind(kDma5HaltHead, 0) == 0)
            ++answered;
        else if (first_wrong.empty())
            first_wrong = "request " + std::to_string(i) + ": " + text.substr(0, 300);
    }
    EXPECT_EQ(answered, kHalts) << first_wrong;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the process ended: " << status;
    const json dma = reply("{\"cmd\":\"dma_state\",\"id\":1}");
    EXPECT_EQ(dma.value("ok", false), true) << dma.dump();

    json report;
    try {
        report = json::parse(process_runner::slurp("psx_last_run_report.json"));
    } catch (const std::exception &e) {
        FAIL() << "the report is not JSON: " << e.what();
    }
    EXPECT_EQ(report.value("reason", std::string()).rfind(kDma5HaltHead, 0), 0u) << report.value("reason", std::string());
}

TEST_F(DemoServer, EveryCommandAnswersItsShapeAndAKnownValue)
{
    const std::string bios = bios_bytes(16);
    const std::vector<Step> steps = {
        // Profiling and verification.
        {"phase_profile", ",\"window\":100", [](const json &r) { EXPECT_EQ(r["window_s"], 62); }},
        {"starv_ring", "", [](const json &r) { EXPECT_EQ(r["total"], 0); EXPECT_TRUE(r["entries"].empty()); }},
        {"data_shards", "", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"vsync_query_hle", "", [](const json &r) { EXPECT_EQ(r["calls"], 0); }},
        {"warm_cd_route", "", [](const json &r) { EXPECT_TRUE(r.contains("configured")); }},
        {"phase_hot", ",\"set\":\"sx\",\"top\":3", [](const json &r) {
             EXPECT_EQ(r["set"], "static");
             EXPECT_LE(r["top"].size(), 3u);
         }},
        {"gcp_ring", ",\"key\":\"func\"", [](const json &r) {
             EXPECT_EQ(r["capacity"], 524288);
             EXPECT_EQ(r["period"], 4096);
             EXPECT_EQ(r["key"], "func");
         }},
        {"idle_skip", ",\"enable\":1", [](const json &r) { EXPECT_EQ(r["enabled"], 1); }},
        {"idle_skip", ",\"enable\":0", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"lockstep", "", [](const json &r) { EXPECT_TRUE(r["lockstep"].is_object()); }},
        {"lockstep_func", "", [](const json &r) { EXPECT_TRUE(r["lockstep_func"].is_object()); }},
        {"xlate", "", [](const json &r) { EXPECT_TRUE(r["xlate"]["table_entries"].is_number()); }},
        {"xlate", ",\"sub\":\"todo\"", [](const json &r) { EXPECT_TRUE(r["xlate"].is_array()); }},
        {"parity_dump", ",\"count\":5", [](const json &r) { EXPECT_EQ(r["count"], 5); EXPECT_EQ(r["emitted"], 0); }},
        {"parity_ctl", ",\"arm\":1", [](const json &r) { EXPECT_EQ(r["armed"], 1); }},
        {"parity_ctl", ",\"arm\":0", [](const json &r) { EXPECT_EQ(r["armed"], 0); }},
        {"devtrace_ctl", ",\"arm\":1", [](const json &r) { EXPECT_EQ(r["armed"], 1); }},
        {"devtrace_dump", ",\"count\":4", [](const json &r) {
             EXPECT_EQ(r["armed"], 1);
             EXPECT_LE(r["events"].size(), 4u);
         }},
        {"devtrace_ctl", ",\"reset\":1,\"arm\":0", [](const json &r) { EXPECT_EQ(r["total"], 0); }},
        {"latency", ",\"raw\":1", [](const json &r) { EXPECT_TRUE(r["summary"].is_object()); }},
        {"vk_perf", "", [](const json &r) { EXPECT_EQ(r["vk_perf"], json::array()); }},
        {"game_options", "", [](const json &r) { EXPECT_TRUE(r["go"].is_object()); }},
        {"stack_profile", "", [](const json &r) { EXPECT_TRUE(r["sp"].is_object()); }},
        {"xprobe", "", [](const json &r) { EXPECT_TRUE(r["xprobe"].is_object()); }},
        {"xprobe_arm", ",\"frame_trip\":3", [](const json &r) { EXPECT_EQ(r["frame_trip"], 3); }},
        {"xprobe_watch", "", [](const json &r) {
             EXPECT_EQ(r["count"], 0);
             EXPECT_NE(r.value("note", std::string()).find("no targets watched"), std::string::npos);
         }},
        {"xprobe_watch", ",\"targets\":\"0x80010000\"", [](const json &r) {
             EXPECT_EQ(r["count"], 1);
             EXPECT_EQ(r["watching"][0], "0x00010000"); // kept as a physical address
         }},
        {"ce_profile", "", [](const json &r) { EXPECT_TRUE(r["ce"].is_object()); }},
        // CPU, memory, GPU state and PGXP.
        {"frame", "", [](const json &r) { EXPECT_GT(r["frame"].get<uint64_t>(), 0u); }},
        {"frame_fingerprint", ",\"reset_on_load\":1,\"count\":4", [](const json &r) {
             EXPECT_EQ(r["armed"], 1);
             EXPECT_FALSE(r.contains("entries"));
         }},
        {"record_frame", ",\"frame\":5", [](const json &r) { EXPECT_EQ(r["armed_frame"], 5); }},
        {"record_frame_dump", "", [](const json &r) { EXPECT_EQ(r["frame"], 5); EXPECT_EQ(r["total"], 0); }},
        {"record_reads_dump", "", [](const json &r) { EXPECT_EQ(r["total"], 0); }},
        {"get_registers", "", [](const json &r) {
             ASSERT_EQ(r["gpr"].size(), 32u);
             EXPECT_EQ(r["gpr"][0], "0x00000000");
         }},
        {"read_ram", ",\"addr\":\"0xBFC00000\",\"len\":8", [&](const json &r) { EXPECT_EQ(r["hex"], hex_of(bios.substr(0, 8))); }},
        {"dump_ram", ",\"addr\":\"BFC00004\",\"len\":4", [&](const json &r) { EXPECT_EQ(r["hex"], hex_of(bios.substr(4, 4))); }},
        {"read_ram", "", error_is("missing addr")},
        {"write_ram", ",\"addr\":\"0x80000008\"", error_is("missing val")},
        {"gpu_state", "", [](const json &r) {
             EXPECT_EQ(r["disabled"], 0); // the demo displays its picture
             EXPECT_EQ(r["h_display"].size(), 2u);
             EXPECT_TRUE(r["ws"].is_object());
         }},
        {"pgxp", ",\"geometry\":1,\"tolerance\":0.5", [](const json &r) { EXPECT_DOUBLE_EQ(r["tolerance"].get<double>(), 0.5); }},
        {"geom_correction", "", [](const json &r) { EXPECT_EQ(r["geometry_correction"], 1); }},
        {"pgxp", ",\"geometry\":0", [](const json &r) { EXPECT_EQ(r["depth_clear_reasons"].size(), 5u); }},
        {"pgxp_tri_ring", ",\"count\":3", [](const json &r) {
             EXPECT_LE(r["tris"].size(), 3u);
             EXPECT_EQ(r["count"], r["tris"].size());
             EXPECT_GE(r["total"], r["count"]);
         }},
        // Switching geometry correction on allocated the store ring; an empty range lists nothing.
        {"pgxp_store_ring", ",\"addr_lo\":\"0x80000000\",\"addr_hi\":\"0x80000000\"", [](const json &r) {
             EXPECT_TRUE(r["total"].is_number());
             EXPECT_EQ(r["count"], 0);
             EXPECT_TRUE(r["stores"].empty());
         }},
        {"pgxp_shadow", ",\"space\":\"gpr\",\"index\":3,\"count\":2", [](const json &r) {
             ASSERT_EQ(r["slots"].size(), 2u);
             EXPECT_EQ(r["slots"][1]["key"], "0x00000004");
         }},
        {"host_profile", "", [](const json &r) { EXPECT_EQ(r["supported"], 0); EXPECT_EQ(r["image_base"], "0x0"); }},
        {"pgxp_miss_ring", ",\"count\":0", [](const json &r) { EXPECT_TRUE(r["entries"].empty()); }},
        // Widescreen, presentation state, mods and resident packs.
        {"ws_aspect_cone_site", "", error_is("missing address")},
        {"ws_aspect_cone_site", ",\"address\":\"0x80010000\"", error_is("aspect-cone site not configured")},
        {"ws_margin", ",\"value\":-1", [](const json &r) { EXPECT_EQ(r["override"], -1); }},
        {"ws_margin", ",\"value\":-2", error_is("missing value (>=0 to force, -1 to clear)")},
        {"ws_hud_mode", ",\"tag_rects\":5", [](const json &r) { EXPECT_EQ(r["tag_rects"], 1); }},
        {"ws_tag_stats", "", [](const json &r) { EXPECT_EQ(r["hud"]["tag_calls"], 0); }},
        {"mod_counters", "", [](const json &r) {
             // Without mods only start-up's own count of the disc hash is there.
             ASSERT_EQ(r["counters"].size(), 1u);
             EXPECT_EQ(r["counters"][0]["name"], "startup.disc_hash");
             EXPECT_EQ(r["counters"][0]["count"], 1);
             EXPECT_EQ(r["overflow"], 0);
         }},
        {"host_launch_timings", ",\"count\":1000", [](const json &r) {
             EXPECT_EQ(r["capacity"], 256);
             EXPECT_EQ(r["clock"], "steady_us");
             EXPECT_LE(r["entries"].size(), 256u);
         }},
        {"resident_status", "", [](const json &r) { EXPECT_EQ(r["packs"], json::array()); }},
        {"netplay_status", "", [](const json &r) { EXPECT_EQ(r["architecture"], "off"); EXPECT_EQ(r["stall"], "off"); }},
        {"resident_events", ",\"count\":0", error_is("count must be positive")},
        {"capture_mark", "", [](const json &r) { EXPECT_EQ(r["frozen"], 0); }},
        {"capture_mark", ",\"op\":\"mark\"", [](const json &r) {
             EXPECT_EQ(r["frozen"], 1);
             EXPECT_EQ(r["wide_ok"], 0); // native-wide is not engaged
             EXPECT_EQ(r["count"], 1);
         }},
        {"capture_mark", ",\"op\":\"mark\"", [](const json &r) { EXPECT_EQ(r["count"], 1); }},
        {"capture_mark", ",\"op\":\"release\"", [](const json &r) { EXPECT_EQ(r["frozen"], 0); }},
        {"capture_mark", ",\"op\":\"grab\"", error_is("op must be status|mark|release")},
        {"present_image_ring_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 600); EXPECT_EQ(r["height"], 120); }},
        {"render_thread", "", [](const json &r) { EXPECT_EQ(r["active"], 0); EXPECT_EQ(r["present_thread"]["slots"], 3); }},
        {"frame_gen", "", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"present_image_ring_get", ",\"frame\":-5,\"path\":\"p.png\"", error_is("need frame or sequence and path")},
        {"kernel_bless", "", [](const json &r) {
             EXPECT_LE(r["clean"].get<uint64_t>() + r["mismatch"].get<uint64_t>(), r["entries"].get<uint64_t>());
         }},
        {"ws_aspect", ",\"num\":0,\"den\":3", error_is("need num>0 den>0 (4 3 = squash off)")},
        {"ws_aspect", ",\"num\":4,\"den\":3", [](const json &r) { EXPECT_EQ(r["num"], 4); }},
        {"display_aspect", ",\"num\":1,\"den\":99", error_is("invalid display aspect (4:3 or wider, terms 1..99)")},
        {"window_size", ",\"w\":10,\"h\":10", error_is("need a window and 64<=w,h<=16384")},
        {"ws_nw", "", [](const json &r) { EXPECT_EQ(r["oversize_triangles"], 0); }},
        {"debug_key", ",\"key\":42", [](const json &r) { EXPECT_EQ(r["ok"], false); EXPECT_EQ(r["state"], ""); }},
        {"debug_key", ",\"key\":5", [](const json &r) {
             EXPECT_EQ(r["ok"], false);
             EXPECT_EQ(r["state"], "unavailable (debug tools not built)");
         }},
        {"scanline", ",\"on\":1,\"pct\":40", [](const json &r) { EXPECT_EQ(r["scanlines"], 1); EXPECT_EQ(r["strength_pct"], 40); }},
        {"scanline", ",\"pct\":150", [](const json &r) { EXPECT_EQ(r["strength_pct"], 40); }},
        {"ws_backdrop_ring", "", [](const json &r) { EXPECT_EQ(r["n"], 0); }},
        {"ws_ui_groups", "", [](const json &r) { EXPECT_EQ(r["ok"], true); }},
        {"ws_backdrop_margin", "", [](const json &r) { EXPECT_EQ(r["mode"], "off"); }},
        {"ws_backdrop_margin", ",\"m\":3", [](const json &r) { EXPECT_EQ(r["margin"], 3); EXPECT_EQ(r["mode"], "widen-cols"); }},
        {"ws_backdrop_margin", ",\"m\":-5", [](const json &r) { EXPECT_EQ(r["mode"], "whole-row"); }},
        {"ws_backdrop_margin", ",\"m\":-2", [](const json &r) { EXPECT_EQ(r["mode"], "adaptive"); }},
        {"ws_backdrop_margin", ",\"m\":0", [](const json &r) { EXPECT_EQ(r["margin"], 0); EXPECT_EQ(r["mode"], "off"); }},
        {"ws_backdrop_stretch", "", [](const json &r) { EXPECT_EQ(r["dbg"]["bd_lo"], "00000000"); }},
        {"ws_dbg_stretch", "", [](const json &r) { EXPECT_EQ(r["clut"], "0000"); EXPECT_EQ(r["mode"], 0); }},
        {"ws_dbg_stretch", ",\"mode\":1,\"lo\":\"0x80050000\",\"hi\":\"0xA0060000\",\"clut\":\"0x11234\"",
         [](const json &r) {
             EXPECT_EQ(r["mode"], 1);
             EXPECT_EQ(r["on"], 1);
             EXPECT_EQ(r["lo"], "00050000") << "29 bits";
             EXPECT_EQ(r["hi"], "00060000");
             EXPECT_EQ(r["clut"], "1234") << "16 bits";
         }},
        {"ws_dbg_stretch", ",\"mode\":0", [](const json &r) { EXPECT_EQ(r["mode"], 0); EXPECT_EQ(r["lo"], "00050000"); }},
        {"ws_far_threshold", ",\"t\":1234", [](const json &r) { EXPECT_EQ(r["threshold"], 1234); }},
        {"ws_dome", "", [](const json &r) { EXPECT_EQ(r["on"], 1); EXPECT_EQ(r["num"], 16); EXPECT_EQ(r["den"], 9); }},
        {"ws_dome_probe", "", [](const json &r) { EXPECT_EQ(r["n"], 0); }},
        {"ws_census", ",\"action\":\"ON\"", error_is("missing start/end (or action on|off)")},
        {"ws_census", ",\"start\":0,\"end\":1,\"out\":\"census.csv\"", [](const json &r) {
             EXPECT_EQ(r["path"], "diagnostics/census.csv");
         }},
        {"ws_census", ",\"start\":0,\"end\":1,\"out\":\"../census.csv\"", error_is("census dump: cannot open file")},
        {"brellix_freshfix", "", [](const json &r) { EXPECT_EQ(r["validate_bad"], -1); }},
        // Memory, VRAM, presentation rings and renderer.
        {"mem_words", ",\"addr\":\"0xBFC00000\",\"count\":2", [&](const json &r) {
             EXPECT_EQ(r["words"][0], word_text(bios, 0));
             EXPECT_EQ(r["words"][1], word_text(bios, 1));
         }},
        {"mem_words", ",\"addr\":\"0x1F801070\",\"count\":1000", [](const json &r) {
             EXPECT_EQ(r["words"].size(), 256u);
         }},
        {"vram_peek", ",\"x\":1020,\"w\":8", [](const json &r) {
             const std::string hex = r["hex"];
             ASSERT_EQ(hex.size(), 32u);
             EXPECT_EQ(hex.substr(16), "0000000000000000");
         }},
        {"gl_coh_ring", ",\"frame_min\":99999", [](const json &r) { EXPECT_TRUE(r["events"].empty()); }},
        {"gl_present_ring", "", [](const json &r) { EXPECT_TRUE(r["now_ms"].is_number()); }},
        {"present_ring", ",\"n\":5", [](const json &r) { EXPECT_LE(r["events"].size(), 5u); }},
        {"gpu_timeline", ",\"from\":10,\"to\":5", error_is("to < from")},
        {"gpu_timeline", "", [](const json &r) { EXPECT_EQ(r["frames"].size(), 2u); }},
        {"nclip_stats", ",\"reset\":1", [](const json &r) { EXPECT_TRUE(r["funcs"].is_array()); }},
        {"nclip_stats", "", [](const json &r) { EXPECT_TRUE(r["funcs"].empty()); EXPECT_TRUE(r["sites"].empty()); }},
        {"frame_perf", "", error_is("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")},
        {"batch_sites", "", [](const json &r) { EXPECT_TRUE(r["tex"].empty()); }},
        {"post_aa", ",\"mode\":7", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"fmv_chroma", ",\"on\":1", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"texture_lod", ",\"aniso\":32", [](const json &r) { EXPECT_EQ(r["aniso"], 16); }},
        {"accurate_blending", ",\"on\":1", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"texture_filter", ",\"mode\":0", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"bloom", ",\"strength\":3", [](const json &r) { EXPECT_EQ(r["timed"], 0); }},
        {"dithering", ",\"mode\":3", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"gl_ws_ablate", ",\"mode\":4", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"gl_interp", "", [](const json &r) { EXPECT_EQ(r["enabled"], 0); }},
        {"gl_wide_fast", "", [](const json &r) { EXPECT_EQ(r["on"], 1); }}, // allowed until switched off
        {"gl_texwin_batch", ",\"on\":1", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"gl_fbo_peek", ",\"x\":1020,\"w\":8", error_is("GL pipeline inactive or rect out of range")},
        {"gl_vram_diff", "", error_is("GL pipeline inactive")},
        // Render passes, OpenXR and stereo.
        {"render_pass_stats", "", [](const json &r) { EXPECT_TRUE(r["last_failure"].is_null()); }},
        {"openxr_stats", "", [](const json &r) { EXPECT_EQ(r["stage"], "off"); EXPECT_EQ(r["runtime"], ""); }},
        {"openxr_views", "", [](const json &r) { EXPECT_EQ(r["eyes"].size(), 2u); }},
        {"openxr_control", ",\"enable\":1", error_is("OpenXR enable refused (not compiled or rendering)")},
        {"openxr_control", ",\"enable\":0", [](const json &r) { EXPECT_EQ(r["stage"], "not_compiled"); }},
        {"openxr_input", "", [](const json &r) { EXPECT_EQ(r["p1_source"], 0); }},
        {"openxr_hands", "", [](const json &r) { EXPECT_EQ(r["age_ms"], 4294967295u); }},
        {"stereo_stats", "", [](const json &r) { EXPECT_TRUE(r["captures"].empty()); }},
        {"stereo_dump", ",\"count\":500", error_is("missing path")},
        {"stereo_dump", ",\"count\":500,\"path\":\"s\"", error_is("count must be 1..100")},
        {"render_pass_dump", ",\"count\":0,\"path\":\"p\"", [](const json &r) {
             EXPECT_EQ(r["count"], 0);
             EXPECT_EQ(r["folder"], "diagnostics/p");
         }},
        // Dump folders stay inside the diagnostics folder like every other name a request gives.
        {"render_pass_dump", ",\"path\":\"/any/folder\"", error_is("path must name a folder inside diagnostics/")},
        {"render_pass_dump", ",\"path\":\"../elsewhere\"", error_is("path must name a folder inside diagnostics/")},
        {"stereo_dump", ",\"path\":\"/tmp\"", error_is("path must name a folder inside diagnostics/")},
        {"stereo_dump", ",\"path\":\"eyes\"", [](const json &r) { EXPECT_EQ(r["folder"], "diagnostics/eyes"); }},
        {"render_pass_refuse", "", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
    };

    std::set<std::string> sent = run_steps(steps);
    sent.merge(run_steps(device_trace_steps()));
    sent.merge(run_steps(family_steps()));

    // A held override reaches the pad the guest reads from the next frame on, until cleared.
    const auto pad_becomes = [&](const char *word) {
        return guest_reaches([&] { return reply("{\"cmd\":\"pad_status\"}")["slot0"]["buttons"] == word; }, 10);
    };
    reply("{\"cmd\":\"set_input\",\"buttons\":\"0xFFFD\"}"); // L3, which the demo ignores
    EXPECT_TRUE(pad_becomes("0xFFFD"));
    EXPECT_EQ(reply("{\"cmd\":\"fmv_state\"}")["pad1"], "0xFFFD");
    reply("{\"cmd\":\"clear_input\"}");
    EXPECT_TRUE(pad_becomes("0xFFFF"));

    // A save-state request is answered at once and carried out at the next safe point.
    const json save = reply("{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"save\"}");
    EXPECT_EQ(save.value("op", std::string()), "save");
    json status;
    EXPECT_TRUE(guest_reaches([&] {
        status = reply("{\"cmd\":\"savestate_status\"}");
        return status.value("pending", 1) == 0 && status.value("generation", 0) > 0;
    }, 60)) << status.dump();
    EXPECT_EQ(status["last_op"], "save");
    EXPECT_EQ(status["last_slot"], 3);
    EXPECT_EQ(status["last_ok"], 1);
    sent.insert({"savestate", "savestate_status", "quit"}); // quit has its own test

    // write_ram: the byte read back is the one written; then the old byte goes back.
    const json before = reply("{\"cmd\":\"read_ram\",\"addr\":\"0x80000008\"}");
    EXPECT_EQ(reply("{\"cmd\":\"write_ram\",\"addr\":\"0x80000008\",\"val\":\"0x125A\"}").value("ok", false), true);
    EXPECT_EQ(reply("{\"cmd\":\"read_ram\",\"addr\":\"0x80000008\"}")["hex"], "5a");
    reply("{\"cmd\":\"write_ram\",\"addr\":\"0x80000008\",\"val\":\"0x" + before.value("hex", std::string("00")) + "\"}");
    sent.insert("write_ram");
    // read_ram and dump_ram answer alike.
    EXPECT_EQ(raw_reply("{\"cmd\":\"read_ram\",\"addr\":\"0xBFC00000\",\"len\":4}"),
              raw_reply("{\"cmd\":\"dump_ram\",\"addr\":\"0xBFC00000\",\"len\":4}"));
    // A bare ping line reaches the table's ping command (a quoted "ping" is the I/O thread's probe).
    const json ping = json::parse(raw_reply("ping"));
    EXPECT_GT(ping.value("frame", 0ull), 0u);
    EXPECT_TRUE(ping["dispatch_miss_total"].is_number());
    sent.insert("ping");
    // synth_recurse writes nothing: the connection closes without reply bytes.
    EXPECT_EQ(raw_reply("{\"cmd\":\"synth_recurse\",\"id\":3}"), "");
    sent.insert("synth_recurse");
    // openxr_views comes in four lines.
    const std::string views = raw_reply("{\"cmd\":\"openxr_views\"}");
    EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4);
    // The census file is in the diagnostics folder, and nothing was written outside it.
    EXPECT_TRUE(std::filesystem::exists("diagnostics/census.csv"));
    EXPECT_FALSE(std::filesystem::exists("census.csv"));

    for (const DebugCommand *c = debug_command_table(); c->name != nullptr; ++c)
        EXPECT_TRUE(sent.count(c->name)) << "not exercised: " << c->name;
}

// The demo drawing with the OpenGL renderer in a hidden window on a private X server, with the
// PGXP depth buffer asked for through its environment switch.
class DemoServerOpenGL : public DemoServer {
protected:
    void SetUp() override { start_on_x({"--renderer", "opengl", "--headless-opengl"}); }
    void start_on_x(const std::vector<std::string> &mode, const std::vector<std::string> &more_env = {})
    {
        x = std::make_unique<vtest::XvfbServer>();
        if (!x->ok()) GTEST_SKIP() << "Xvfb cannot start here";
        std::vector<std::string> env = {"DISPLAY=:" + std::to_string(x->display()), "SDL_VIDEODRIVER=x11",
                                        "SDL_AUDIODRIVER=dummy", "PSX_PGXP_DEPTH=1"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        start(mode, env, true);
    }
    void TearDown() override
    {
        DemoServer::TearDown();
        x.reset();
    }
    std::unique_ptr<vtest::XvfbServer> x;
};

uint16_t bgr555(int r, int g, int b)
{
    return uint16_t((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10);
}

std::string hex_words(const std::vector<uint16_t> &words)
{
    std::string h;
    char t[8];
    for (uint16_t w : words) {
        std::snprintf(t, sizeof t, "%04x", w);
        h += t;
    }
    return h;
}

// The newest event of a kind in the coherence ring (the guest goes on drawing between requests).
json newest(const json &ring, const char *kind)
{
    for (auto e = ring["events"].rbegin(); e != ring["events"].rend(); ++e)
        if ((*e)[2] == kind) return *e;
    return json::array();
}

TEST_F(DemoServerOpenGL, RendererCommandsAnswerFromTheOpenGLRenderersState)
{
    ASSERT_NE(process_runner::slurp("child.out").find("vandoriel: GL GPU pipeline ready"), std::string::npos)
        << process_runner::slurp("child.out");
    // What the demo uploads (demo/make_data.cpp): its palette at (16, 480), colours 1-5 after the
    // transparent 0; its 4-bit texture at (704, 0), whose first row is the frame colour 4.
    std::vector<uint16_t> palette = {0, bgr555(230, 120, 40), bgr555(250, 200, 90), bgr555(60, 140, 230),
                                     bgr555(40, 40, 60), bgr555(240, 240, 240)};
    palette.resize(16, 0);
    int scale = 0;
    const std::vector<Step> steps = {
        {"gl_fbo_peek", ",\"x\":16,\"y\":480,\"w\":16", [&](const json &r) {
             EXPECT_EQ(r["hex"], hex_words(palette));
             EXPECT_EQ(r["w"], 16);
             EXPECT_EQ(r["h"], 1);
             ASSERT_EQ(r["pending"].size(), 5u);
             EXPECT_EQ(r["pending"][0], 0); // the peek flushed the pending uploads
             EXPECT_EQ(r["pack"].size(), 5u);
         }},
        {"gl_coh_ring", ",\"n\":1", [](const json &r) { EXPECT_EQ(r["events"].size(), 1u); }},
        {"gl_coh_ring", ",\"frame_min\":99999999", [](const json &r) {
             EXPECT_TRUE(r["events"].empty());
             EXPECT_GT(r["total"].get<uint64_t>(), 0u);
         }},
        {"gl_fbo_peek", ",\"x\":1020,\"w\":8", error_is("GL pipeline inactive or rect out of range")},
    };
    run_steps(steps);

    // A command's reply and the coherence ring's newest events after it. The ring lists its
    // newest 8192 events, about a second of the demo's drawing: while the demo drew more than that
    // between the ring's total before the command and its listing after it, the listing may no
    // longer reach the command's event, and the command is sent again.
    const auto with_ring = [&](const std::string &line) {
        json done, ring;
        for (int attempt = 0; attempt < 50; ++attempt) {
            const uint64_t before = reply("{\"cmd\":\"gl_coh_ring\",\"n\":1}").value("total", 0ull);
            done = reply(line);
            ring = reply("{\"cmd\":\"gl_coh_ring\",\"n\":8192}");
            if (ring.value("total", 0ull) - before <= 8192) return std::make_pair(done, ring);
        }
        ADD_FAILURE() << "the demo drew more than the ring lists between every pair of requests";
        return std::make_pair(done, ring);
    };
    // The peek left its event in the coherence ring: kind "peek", the rectangle's corners; and the
    // demo's drawing left "draw" events.
    {
        const auto [peek, ring] = with_ring("{\"cmd\":\"gl_fbo_peek\",\"x\":704,\"y\":0,\"w\":4}");
        EXPECT_EQ(peek["hex"], "4444444444444444");
        const json e = newest(ring, "peek");
        ASSERT_EQ(e.size(), 7u) << ring.dump().substr(0, 300);
        EXPECT_EQ(json::array({e[3], e[4], e[5], e[6]}), json::array({704, 0, 707, 0}));
        EXPECT_EQ(ring["events"].back()[0].get<uint64_t>() + 1, ring["total"].get<uint64_t>());
        EXPECT_EQ(newest(ring, "draw").size(), 7u);
    }
    // The comparison of the two copies of VRAM, and its event over the whole of VRAM.
    {
        const auto [diff, ring] = with_ring("{\"cmd\":\"gl_vram_diff\"}");
        const uint32_t n = diff["mismatches"];
        const json &box = diff["bbox"];
        ASSERT_EQ(box.size(), 4u);
        if (n == 0) {
            EXPECT_EQ(box, json::array({1024, 512, -1, -1}));
        } else {
            EXPECT_LE(box[0].get<int>(), box[2].get<int>());
            EXPECT_LE(box[1].get<int>(), box[3].get<int>());
        }
        // Every 977th difference from the first is sampled, at most eight.
        EXPECT_EQ(diff["samples_xy_fbo_cpu"].size(), std::min<size_t>(8, (n + 976) / 977));
        for (const json &sample : diff["samples_xy_fbo_cpu"]) EXPECT_NE(sample[2], sample[3]);
        const json e = newest(ring, "diff");
        ASSERT_EQ(e.size(), 7u) << ring.dump().substr(0, 300);
        EXPECT_EQ(json::array({e[3], e[4], e[5], e[6]}), json::array({0, 0, 1023, 511}));
    }

    const std::vector<Step> later = {
        // Headless runs are never presented (the window test below reads presents).
        {"gl_present_ring", "", [](const json &r) { EXPECT_EQ(r["total"], 0); EXPECT_TRUE(r["events"].empty()); }},
        {"batch_sites", "", [](const json &r) {
             EXPECT_FALSE(r["tex"].empty()) << "the demo draws a textured cube";
             for (const char *kind : {"tex", "flat"})
                 for (const json &site : r[kind]) {
                     EXPECT_GT(site[0].get<int>(), 0);
                     EXPECT_GT(site[1].get<uint64_t>(), 0u);
                 }
         }},
        {"frame_perf", "", error_is("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")},
        {"gl_interp", "", [](const json &r) {
             EXPECT_EQ(r["enabled"], 0);
             EXPECT_EQ(r["source"], "vblank");
             EXPECT_EQ(r["captures"], 0);
         }},
        {"render_thread", "", [](const json &r) {
             EXPECT_EQ(r["active"], 0);
             EXPECT_EQ(r["recent_acquires"], json::array());
             EXPECT_EQ(r["present_thread"]["active"], 0);
         }},
        {"post_aa", ",\"mode\":2", [](const json &r) { EXPECT_EQ(r["mode"], 2); EXPECT_EQ(r["passes"], 0); }},
        {"post_aa", "", [](const json &r) { EXPECT_EQ(r["mode"], 2); }},
        {"post_aa", ",\"mode\":7", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"bloom", ",\"strength\":1.5,\"threshold\":0.25", [](const json &r) {
             EXPECT_DOUBLE_EQ(r["strength"].get<double>(), 1.5);
             EXPECT_DOUBLE_EQ(r["threshold"].get<double>(), 0.25);
         }},
        {"bloom", ",\"strength\":3,\"threshold\":0", [](const json &r) {
             EXPECT_DOUBLE_EQ(r["strength"].get<double>(), 1.5);
             EXPECT_DOUBLE_EQ(r["threshold"].get<double>(), 0.25);
         }},
        {"fmv_chroma", ",\"on\":1", [](const json &r) {
             EXPECT_EQ(r["on"], 1);
             EXPECT_EQ(r["frames"], 0); // the demo shows no 24-bit movie
         }},
        {"texture_lod", ",\"mode\":1,\"aniso\":4", [](const json &r) { EXPECT_EQ(r["mode"], 1); EXPECT_EQ(r["aniso"], 4); }},
        {"texture_lod", ",\"aniso\":32", [](const json &r) { EXPECT_EQ(r["mode"], 1); EXPECT_EQ(r["aniso"], 16); }},
        {"accurate_blending", ",\"on\":1", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"accurate_blending", "", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"texture_filter", ",\"mode\":2", [](const json &r) { EXPECT_EQ(r["mode"], 2); }},
        {"texture_filter", ",\"mode\":9", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"dithering", ",\"mode\":2", [](const json &r) { EXPECT_EQ(r["mode"], 2); }},
        {"dithering", "", [](const json &r) { EXPECT_EQ(r["mode"], 2); }},
        {"dithering", ",\"mode\":3", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"gl_ws_ablate", ",\"mode\":3", [](const json &r) { EXPECT_EQ(r["mode"], 3); }},
        {"gl_ws_ablate", "", [](const json &r) { EXPECT_EQ(r["mode"], 3); }},
        {"gl_ws_ablate", ",\"mode\":4", [](const json &r) { EXPECT_EQ(r["mode"], 0); }},
        {"gl_wide_fast", "", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
        {"gl_wide_fast", ",\"on\":0", [](const json &r) { EXPECT_EQ(r["on"], 0); }},
        {"gl_texwin_batch", ",\"on\":0", [](const json &r) { EXPECT_EQ(r["on"], 0); }},
        {"gl_texwin_batch", "", [](const json &r) { EXPECT_EQ(r["on"], 0); }},
        {"ws_nw", "", [](const json &r) { EXPECT_EQ(r["oversize_triangles"], 0); }},
        {"ws_nw", ",\"projection_correction\":1", [](const json &r) { EXPECT_EQ(r["projection_correction"], 1); }},
        {"ws_nw", ",\"projection_correction\":0", [](const json &r) { EXPECT_EQ(r["projection_correction"], 0); }},
        {"ws_backdrop_stretch", "", [](const json &r) {
             EXPECT_EQ(r["dbg"]["applied"], 0);
             EXPECT_EQ(json::array({r["on"], r["pct"], r["thresh"], r["mode"]}), json::array({1, 0, 24, 1}));
         }},
        {"ws_backdrop_stretch", ",\"pct\":150,\"thresh\":10,\"mode\":0,\"on\":-1", [](const json &r) {
             EXPECT_EQ(json::array({r["on"], r["pct"], r["thresh"], r["mode"]}), json::array({1, 150, 10, 0}));
         }},
        {"ws_backdrop_stretch", ",\"pct\":0,\"thresh\":24,\"mode\":1", [](const json &r) {
             EXPECT_EQ(json::array({r["on"], r["pct"], r["thresh"], r["mode"]}), json::array({1, 0, 24, 1}));
         }},
        {"pgxp", "", [](const json &r) {
             EXPECT_EQ(r["depth_buffer"], 1); // PSX_PGXP_DEPTH=1
             EXPECT_EQ(r["depth_clear_reasons"].size(), 5u);
         }},
        {"present_image_ring_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 600); }},
        {"capture_mark", "", [](const json &r) { EXPECT_EQ(r["frozen"], 0); }},
        // Pictures at the renderer's internal scale, and the scale it reports.
        {"video_info", "", [&](const json &r) {
             EXPECT_EQ(r["backend"], "opengl");
             EXPECT_EQ(r["gl"], 1);
             scale = r["effective_scale"];
             EXPECT_GE(scale, 1);
             EXPECT_EQ(r["fbo_w"], 1024 * r["alloc_scale"].get<int>());
             EXPECT_EQ(r["internal_lines"], 240 * scale);
         }},
        {"screenshot_hires", "", [&](const json &r) {
             EXPECT_EQ(r["scale"], scale);
             EXPECT_EQ(r["width"], 320 * scale);
             const Shot shot = read_shot(r.value("path", std::string()));
             EXPECT_EQ(shot.width, 320u * scale);
             EXPECT_EQ(shot.height, 240u * scale);
             EXPECT_TRUE(shot.background_corner);
         }},
        {"screenshot_file", "", [](const json &r) { EXPECT_TRUE(read_shot(r.value("path", std::string())).background_corner); }},
    };
    run_steps(later);

}

// The demo in a visible window, drawn and presented by the OpenGL renderer.
class DemoServerOpenGLWindow : public DemoServerOpenGL {
protected:
    void SetUp() override { start_on_x({"--renderer", "opengl"}); }
};

TEST_F(DemoServerOpenGLWindow, ThePresentRingListsTheDemosPicturesFromVram)
{
    ASSERT_NE(process_runner::slurp("child.out").find("vandoriel: GL GPU pipeline ready"), std::string::npos)
        << process_runner::slurp("child.out");
    const json r = reply("{\"cmd\":\"gl_present_ring\",\"id\":7,\"n\":3}");
    ASSERT_EQ(r["events"].size(), 3u) << r.dump();
    const uint64_t total = r["total"];
    for (size_t i = 0; i < 3; ++i) {
        const json &e = r["events"][i];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e[0].get<uint64_t>(), total - 3 + i); // the newest three, oldest first
        // The demo shows 320x240 pictures from VRAM, its two buffers at y 0 and 240.
        EXPECT_EQ(e[2], "vram");
        EXPECT_EQ(e[4], json::array({0, e[4][1] == 0 ? 0 : 240, 320, 240}));
        // The picture fills the window's height, letterboxed at 4:3 (the window is 4:3 or wider).
        ASSERT_EQ(e[5].size(), 4u);
        EXPECT_GT(e[5][3].get<int>(), 0);
        EXPECT_EQ(e[5][2].get<int>() * 3, e[5][3].get<int>() * 4);
    }
}


// The demo in a visible window at internal scale 4 with dynamic resolution on down to 1x, its
// level pinned by PSX_DYNRES_FORCE so that the governor does not move it between the requests.
class DemoServerOpenGLDynres : public DemoServerOpenGL {
protected:
    void SetUp() override
    {
        x = std::make_unique<vtest::XvfbServer>();
        if (!x->ok()) GTEST_SKIP() << "Xvfb cannot start here";
        start({"--renderer", "opengl"},
              {"DISPLAY=:" + std::to_string(x->display()), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
               "PSX_INTERNAL_RESOLUTION=960", "PSX_DYNRES=1", "PSX_DYNRES_MIN=native", "PSX_DYNRES_FORCE=4"},
              true);
    }
    // The demo's palette (16, 480) and the first rows of its texture (704, 0): uploaded once, and
    // outside the displayed and drawing areas, so a step re-seeds them from the 1x copy.
    std::string peek(int id, int px, int py, int w, int h)
    {
        const json r = reply("{\"cmd\":\"gl_fbo_peek\",\"id\":" + std::to_string(id) + ",\"x\":" +
                             std::to_string(px) + ",\"y\":" + std::to_string(py) + ",\"w\":" + std::to_string(w) +
                             ",\"h\":" + std::to_string(h) + "}");
        return r.value("hex", std::string());
    }
};

TEST_F(DemoServerOpenGLDynres, StepsOfTheInternalScaleOnTheRunningDemoKeepItsVram)
{
    const std::string out = process_runner::slurp("child.out");
    ASSERT_NE(out.find("vandoriel: GL dynamic resolution: levels 1x..4x"), std::string::npos) << out;
    ASSERT_NE(out.find("vandoriel: dynamic resolution on: "), std::string::npos) << out;
    json r = reply("{\"cmd\":\"dynres\",\"id\":1}");
    EXPECT_EQ(r["enabled"], 1);
    EXPECT_EQ(r["ceiling"], 4);
    EXPECT_EQ(r["level"], 4);
    EXPECT_EQ(r["forced"], 4);
    EXPECT_EQ(r["internal_lines"], 960);

    const std::string palette = peek(2, 16, 480, 16, 1), texture = peek(3, 704, 0, 32, 8);
    ASSERT_EQ(palette.size(), 64u);
    r = reply("{\"cmd\":\"dynres_force\",\"id\":4,\"scale\":2}");
    EXPECT_EQ(r["level"], 2);
    EXPECT_EQ(r["forced"], 1);
    r = reply("{\"cmd\":\"dynres\",\"id\":5}");
    EXPECT_EQ(r["level"], 2);
    EXPECT_EQ(r["last_from"], 4);
    EXPECT_EQ(r["last_to"], 2);
    EXPECT_EQ(r["last_reason"], "forced");
    EXPECT_GE(r["steps"].get<int>(), 1);
    EXPECT_EQ(peek(6, 16, 480, 16, 1), palette);
    EXPECT_EQ(peek(7, 704, 0, 32, 8), texture);

    // Through the levels and back, VRAM hashed after each step.
    r = reply("{\"cmd\":\"dynres_check\",\"id\":8,\"seq\":\"1,3,4\"}");
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["mismatches"], 0);
    EXPECT_EQ(r["restored"], 2);
    ASSERT_EQ(r["steps"].size(), 3u);
    const int levels[3] = {1, 3, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r["steps"][i]["ok"], 1);
        EXPECT_EQ(r["steps"][i]["level"], levels[i]);
        EXPECT_EQ(r["steps"][i]["same"], 1);
        EXPECT_GE(r["steps"][i]["rects"].get<int>(), 1); // the displayed area at least
    }
    EXPECT_EQ(peek(9, 16, 480, 16, 1), palette);
    EXPECT_EQ(peek(10, 704, 0, 32, 8), texture);
    r = reply("{\"cmd\":\"dynres_force\",\"id\":11,\"scale\":0}");
    EXPECT_EQ(r["forced"], 0);
    EXPECT_EQ(reply("{\"cmd\":\"dynres\",\"id\":12}")["forced"], 0);
}

// The demo in a window on the render thread with generated frames planned and made whatever they
// cost and however late a loaded machine makes them (forced mode), on a display taken for 60 Hz; SELECT held (with RIGHT, from the start) makes the demo draw a picture
// every eighth VBlank (8 presents per picture, 7 in-between frames planned 16.7 ms apart) with its
// cube moved right each time until it reaches its limit. A burst of consecutive presents is read
// back as PNG files named by kind (r real, g generated) and by the flips counted when shown.
class DemoServerFrameGen : public DemoServerOpenGL {
protected:
    void SetUp() override { start_on_x({"--renderer", "opengl"}, env()); }
    static std::vector<std::string> env(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> e = {"PSX_RENDER_THREAD=1",     "PSX_FRAME_GEN=1",          "PSX_FRAME_GEN_FORCE=1",
                                      "PSX_HOST_REFRESH_HZ=60", "PSX_PRESENT_SHOT_BURST=24", "PSX_HOLD_PADS=FFDE",
                                      "PSX_FRAME_REPORT_MS=250", "PSX_RUNTIME_PERF_DIAG=1",
                                      "PSX_RUNTIME_PERF_DIAG_MS=250"};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    // Takes a burst and checks it: runs of generated frames between two real pictures, made after
    // the flip to the picture that follows them (held back until they are shown). The demo's cube
    // gives the camera fit too few projected vertices (fewer than 24 pairs), so nothing is placed
    // and each generated frame is the newer picture drawn again: equal to the real picture after
    // it, unlike the one before it whenever the two pictures differ (the cube moves and turns).
    // The burst is written under the name `stem` (a name of its own for each test, since tests
    // may share their folder).
    void check_burst(const std::string &stem);
};

struct BurstPicture {
    int index = 0;
    char kind = '?';
    unsigned long long flips = 0;
    vtest::Picture pic;
};

void DemoServerFrameGen::check_burst(const std::string &stem)
{
    const std::string out = process_runner::slurp("child.out");
    ASSERT_NE(out.find("vandoriel: Smooth motion (frame generation) on"), std::string::npos) << out;
    const json shot = reply("{\"cmd\":\"present_shot\",\"id\":3,\"path\":\"" + stem + "\"}");
    ASSERT_EQ(shot.value("ok", false), true) << shot.dump();
    const int seq = shot["seq"];
    bool done = false;
    for (int i = 0; i < 2400 && !done; ++i) { // two minutes at most, for a loaded machine
        done = reply("{\"cmd\":\"present_shot_seq\"}").value("seq", 0) > seq;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(reply("{\"cmd\":\"present_shot_seq\"}").value("wrote", 0), 1);
    const std::filesystem::path written = shot["path"].get<std::string>();
    const std::string pattern = stem + "_%d_%c_f%llu.png";
    std::vector<BurstPicture> burst;
    for (const auto &e : std::filesystem::directory_iterator(written.parent_path())) {
        const std::string name = e.path().filename().string();
        BurstPicture b;
        if (name.rfind(stem + "_", 0) != 0 ||
            std::sscanf(name.c_str(), pattern.c_str(), &b.index, &b.kind, &b.flips) != 3)
            continue;
        ASSERT_TRUE(vtest::read_png(e.path(), b.pic)) << name;
        burst.push_back(std::move(b));
    }
    std::sort(burst.begin(), burst.end(), [](const BurstPicture &a, const BurstPicture &b) { return a.index < b.index; });
    ASSERT_EQ(burst.size(), 24u);
    int generated = 0, between = 0, moved = 0;
    for (size_t i = 0; i < burst.size(); ++i) {
        if (burst[i].kind != 'g') continue;
        ++generated;
        size_t a = i, b = i;
        while (a > 0 && burst[a].kind == 'g') --a;
        while (b + 1 < burst.size() && burst[b].kind == 'g') ++b;
        if (burst[a].kind != 'r' || burst[b].kind != 'r') continue;
        ++between;
        SCOPED_TRACE("generated picture " + std::to_string(i));
        const BurstPicture &g = burst[i];
        EXPECT_EQ(g.flips, burst[a].flips + 1);
        EXPECT_EQ(burst[b].flips, g.flips);
        EXPECT_TRUE(g.pic.rgb == burst[b].pic.rgb);
        if (burst[a].pic.rgb != burst[b].pic.rgb) {
            ++moved;
            EXPECT_FALSE(g.pic.rgb == burst[a].pic.rgb);
        }
    }
    EXPECT_GE(generated, 2);
    EXPECT_GE(between, 2);
    EXPECT_GE(moved, 1);
    const json fg = reply("{\"cmd\":\"frame_gen\"}");
    EXPECT_EQ(fg["enabled"], 1) << fg.dump();
    EXPECT_GT(fg["generated"].get<uint64_t>(), 0u) << fg.dump();
    EXPECT_GT(fg["real"].get<uint64_t>(), 0u) << fg.dump();
    EXPECT_EQ(fg["flip_vblanks"], 4) << "eight presents a picture count as the most, four";
    EXPECT_GT(fg["dups"].get<uint64_t>(), 0u) << fg.dump();
    EXPECT_LT(fg["pairs"].get<int>(), 24) << fg.dump();

    // The frame report and the runtime cadence lines show the services at work: the render
    // thread's share, generated and real presents, and the renderer's VRAM uploads.
    const std::string lines = process_runner::slurp("child.out");
    double render_busy = 0, gen_fps = 0, real_fps = 0, uploads = 0;
    for (size_t at = lines.find("vandoriel: frames="); at != std::string::npos; at = lines.find("vandoriel: frames=", at + 1)) {
        double rb = 0, gf = 0, rf = 0;
        if (std::sscanf(lines.c_str() + lines.find("render_busy=", at), "render_busy=%lf", &rb) == 1)
            render_busy = std::max(render_busy, rb);
        if (std::sscanf(lines.c_str() + lines.find("gen_fps=", at), "gen_fps=%lf real_fps=%lf", &gf, &rf) == 2) {
            gen_fps = std::max(gen_fps, gf);
            real_fps = std::max(real_fps, rf);
        }
    }
    for (size_t at = lines.find("GL upload="); at != std::string::npos; at = lines.find("GL upload=", at + 1)) {
        double calls = 0;
        if (std::sscanf(lines.c_str() + at, "GL upload=%lf", &calls) == 1) uploads = std::max(uploads, calls);
    }
    EXPECT_GT(render_busy, 0.0) << lines.substr(0, 4000);
    EXPECT_GT(gen_fps, 0.0);
    EXPECT_GT(real_fps, 0.0);
    EXPECT_GT(uploads, 0.0) << "the demo uploads its textures and text every frame";
}

TEST_F(DemoServerFrameGen, GeneratedFramesStandBetweenTheDemosPicturesAsTheNewerOneDrawnAgain) { check_burst("fg"); }

// The same at 16:9 natively wide: the demo's pictures are presented from their native-wide
// surfaces (426 columns, the markers beyond the 4:3 screen in the sides) and the in-between
// frames are made from them too, each the newer wide picture drawn again.
TEST_F(DemoServerFrameGen, AtNativeWide169TheWidePicturesGetInBetweenFramesToo)
{
    ASSERT_EQ(reply("{\"cmd\":\"display_aspect\",\"id\":2,\"num\":16,\"den\":9}").value("ok", false), true);
    // A few pictures later every present shows a native-wide surface.
    const uint64_t f0 = frame();
    for (int i = 0; i < 600 && frame() < f0 + 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const json ring = reply("{\"cmd\":\"gl_present_ring\",\"id\":4,\"n\":8}");
    ASSERT_EQ(ring["events"].size(), 8u) << ring.dump();
    for (const json &e : ring["events"]) {
        EXPECT_EQ(e[2], "wide") << e.dump();
        EXPECT_EQ(e[4][2], 426) << e.dump();
    }
    check_burst("fgwide");
    // The burst's presents, real and generated, came from the native-wide surfaces.
    const json after = reply("{\"cmd\":\"gl_present_ring\",\"id\":5,\"n\":24}");
    ASSERT_EQ(after["events"].size(), 24u) << after.dump();
    for (const json &e : after["events"]) EXPECT_EQ(e[2], "wide") << e.dump();
}

// The same in high-resolution window mode: VRAM at 1x, the demo's displayed columns at internal
// scale 2 in the window's tile, from which both the real pictures and the in-between frames are
// presented.
class DemoServerFrameGenWindow : public DemoServerFrameGen {
protected:
    void SetUp() override
    {
        start_on_x({"--renderer", "opengl"}, env({"PSX_GL_HIRES_WINDOW=1", "PSX_INTERNAL_RESOLUTION=480"}));
    }
};

TEST_F(DemoServerFrameGenWindow, WindowPicturesGetInBetweenFramesFromTheTile)
{
    const json video = reply("{\"cmd\":\"video_info\",\"id\":2}");
    EXPECT_EQ(video["windowed"], 1) << video.dump();
    EXPECT_EQ(video["effective_scale"], 2) << video.dump();
    EXPECT_EQ(video["hires_window_tiles"], 1) << video.dump();
    check_burst("fgwindow");
    EXPECT_EQ(reply("{\"cmd\":\"video_info\",\"id\":5}")["hires_window_tiles"], 1)
        << "frame generation adds no tile of the window's own";
}

} // namespace
