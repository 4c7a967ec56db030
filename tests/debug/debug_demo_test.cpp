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
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sys/wait.h>

namespace {

using json = nlohmann::json;

// A command, the members after "cmd" and "id", and the check of its reply.
struct Step {
    const char *name;
    std::string args;
    std::function<void(const json &)> check;
};

std::function<void(const json &)> error_is(const char *text)
{
    return [text](const json &r) {
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", std::string()), text);
    };
}

class DemoServer : public ::testing::Test {
protected:
    void SetUp() override { start({"--headless"}); }
    // Starts the demo with the server on a free port, in the given mode, and waits until it has
    // booted and drawn: two seconds of guest frames.
    void start(const std::vector<std::string> &mode, const std::vector<std::string> &env = {},
               bool keep_display = false)
    {
#if defined(VANDORIEL_ASAN)
        GTEST_SKIP() << "the executable is built in the normal tree only";
#endif
        const std::string bin = VANDORIEL_BIN_DIR;
        port = debug_client::free_port();
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--disc", bin + "/demo.cue", "--debug-port", std::to_string(port)});
        pid = process_runner::spawn(bin + "/vandoriel", args, env, keep_display);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(debug_client::wait_listening(port)) << process_runner::slurp("child.out");
        token = debug_client::read_token();
        ASSERT_EQ(token.size(), 32u);
        // Let the title boot and draw: two seconds of guest frames.
        for (int i = 0; i < 600 && frame() < 120; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

TEST_F(DemoServer, ProbeAnswersWhileTheGuestRuns)
{
    const uint64_t f0 = frame();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(debug_client::request(port, "{\"cmd\":\"ping\",\"id\":4}"),
                  "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(frame(), f0); // the guest kept running
    EXPECT_EQ(debug_client::request(port, "{\"cmd\":\"frame\"}"), "error: token required\n");
    EXPECT_NE(process_runner::slurp("child.out").find("vandoriel: debug server token in diagnostics/debug-token"),
              std::string::npos);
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
        {"mod_counters", "", [](const json &r) { EXPECT_TRUE(r["counters"].empty()); }},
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
        {"ws_backdrop_stretch", "", [](const json &r) { EXPECT_EQ(r["dbg"]["bd_lo"], "00000000"); }},
        {"ws_dbg_stretch", "", [](const json &r) { EXPECT_EQ(r["clut"], "0000"); }},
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
             EXPECT_EQ(r["words"][0], "0x00000000"); // a device register is peeked, never read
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
        {"render_pass_dump", ",\"count\":0,\"path\":\"p\"", [](const json &r) { EXPECT_EQ(r["count"], 0); }},
        {"render_pass_refuse", "", [](const json &r) { EXPECT_EQ(r["on"], 1); }},
    };

    std::set<std::string> sent = run_steps(steps);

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
    void start_on_x(const std::vector<std::string> &mode)
    {
        x = std::make_unique<vtest::XvfbServer>();
        if (!x->ok()) GTEST_SKIP() << "Xvfb cannot start here";
        start(mode, {"DISPLAY=:" + std::to_string(x->display()), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                     "PSX_PGXP_DEPTH=1"},
              true);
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
    const std::vector<Step> steps = {
        {"gl_fbo_peek", ",\"x\":16,\"y\":480,\"w\":16", [&](const json &r) {
             EXPECT_EQ(r["hex"], hex_words(palette));
             EXPECT_EQ(r["w"], 16);
             EXPECT_EQ(r["h"], 1);
             ASSERT_EQ(r["pending"].size(), 5u);
             EXPECT_EQ(r["pending"][0], 0); // the peek flushed the pending uploads
             EXPECT_EQ(r["pack"].size(), 5u);
         }},
        {"gl_fbo_peek", ",\"x\":704,\"y\":0,\"w\":4", [](const json &r) { EXPECT_EQ(r["hex"], "4444444444444444"); }},
        // The peek left its event in the coherence ring: kind "peek", the rectangle's corners; and
        // the demo's drawing left "draw" events.
        {"gl_coh_ring", ",\"n\":8192", [](const json &r) {
             const json e = newest(r, "peek");
             ASSERT_EQ(e.size(), 7u);
             EXPECT_EQ(json::array({e[3], e[4], e[5], e[6]}), json::array({704, 0, 707, 0}));
             EXPECT_EQ(r["events"].back()[0].get<uint64_t>() + 1, r["total"].get<uint64_t>());
             EXPECT_EQ(newest(r, "draw").size(), 7u);
         }},
        {"gl_coh_ring", ",\"n\":1", [](const json &r) { EXPECT_EQ(r["events"].size(), 1u); }},
        {"gl_coh_ring", ",\"frame_min\":99999999", [](const json &r) {
             EXPECT_TRUE(r["events"].empty());
             EXPECT_GT(r["total"].get<uint64_t>(), 0u);
         }},
        {"gl_fbo_peek", ",\"x\":1020,\"w\":8", error_is("GL pipeline inactive or rect out of range")},
        {"gl_vram_diff", "", [](const json &r) {
             const uint32_t n = r["mismatches"];
             const json &box = r["bbox"];
             ASSERT_EQ(box.size(), 4u);
             if (n == 0) {
                 EXPECT_EQ(box, json::array({1024, 512, -1, -1}));
             } else {
                 EXPECT_LE(box[0].get<int>(), box[2].get<int>());
                 EXPECT_LE(box[1].get<int>(), box[3].get<int>());
             }
             // Every 977th difference from the first is sampled, at most eight.
             EXPECT_EQ(r["samples_xy_fbo_cpu"].size(), std::min<size_t>(8, (n + 976) / 977));
             for (const json &sample : r["samples_xy_fbo_cpu"]) EXPECT_NE(sample[2], sample[3]);
         }},
        {"gl_coh_ring", ",\"n\":8192", [](const json &r) {
             const json e = newest(r, "diff");
             ASSERT_EQ(e.size(), 7u);
             EXPECT_EQ(json::array({e[3], e[4], e[5], e[6]}), json::array({0, 0, 1023, 511}));
         }},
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
        {"ws_backdrop_stretch", "", [](const json &r) { EXPECT_EQ(r["dbg"]["applied"], 0); }},
        {"pgxp", "", [](const json &r) {
             EXPECT_EQ(r["depth_buffer"], 1); // PSX_PGXP_DEPTH=1
             EXPECT_EQ(r["depth_clear_reasons"].size(), 5u);
         }},
        {"present_image_ring_stats", "", [](const json &r) { EXPECT_EQ(r["capacity"], 600); }},
        {"capture_mark", "", [](const json &r) { EXPECT_EQ(r["frozen"], 0); }},
    };
    run_steps(steps);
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

} // namespace
