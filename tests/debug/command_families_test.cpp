// The watch, input, frame-history, GPU, dispatch, overlay, CD-read and render-pass command
// families in this process: argument errors as a table, and the state each family keeps checked
// through its own listings. Where a command reads the frontend, a small frontend table stands in
// for it. A started server answers the requests on this thread.

#include "core/memory.h"
#include "core/psx_inline.h"
#include "debug/debug_frontend.h"
#include "debug/debug_server.h"
#include "devices/dma.h"
#include "core/interrupts.h"
#include "framegen/render_pass.h"
#include "overlay/dispatch_probe.h"
#include "overlay/interpreter.h"
#include "core/coherence.h"

#include "debug_client.h"
#include "in_process.h"
#include "tests/support/machine.h"
#include "tests/support/test_disc_builder.h"
#include "cdrom/cdrom.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

class CommandFamilies : public ::testing::Test {
protected:
    // Runs once for the whole suite, not per test: watchpoints, input routes and filters set by
    // one test are still there when the next one begins.
    static void SetUpTestSuite() { debug_server_init(debug_client::free_port()); }
    static void TearDownTestSuite() { debug_server_shutdown(); }
    void TearDown() override { debug_frontend_install(nullptr); }
    // Refusals come back as ordinary JSON with ok false and an error text, so a test compares them
    // like any other reply.
    static json ask(const std::string &request) { return debug_client::ask_in_process(request); }
};

// What the stand-in frontend was asked, and what it answers.
struct FakeFrontend {
    // last_slot starts at -1, which lies outside the slots 0..11 the savestate command takes, so a
    // hook that was not called cannot be mistaken for one called with slot 0.
    int saves = 0, loads = 0, netplay_saves = 0, last_slot = -1;
    // accept is what the local save and load hooks return; setting it to 0 makes the frontend
    // refuse. The netplay save hook does not look at it.
    int netplay = 0, host = 0, accept = 1;
    int turbo_loads = 0;
    // How many load transitions exist. Their sequence numbers run from 0 to transitions - 1.
    uint64_t transitions = 0;
} g_fake;

// Builds the hook table and resets g_fake, so counters and switches start fresh for the calling
// test. A test changes g_fake after this call, not before, or its changes are lost. The hooks left
// unset stay zero from the {} initialiser.
DebugFrontendHooks fake_hooks()
{
    g_fake = FakeFrontend{};
    DebugFrontendHooks h{};
    // The comma operators run left to right: the call is counted, the slot is kept, and accept
    // becomes the return value. A refused request is therefore still counted, which lets a test
    // tell "asked and refused" from "not asked".
    h.savestate_request_save = [](int slot) { return ++g_fake.saves, g_fake.last_slot = slot, g_fake.accept; };
    h.savestate_request_load = [](int slot) { return ++g_fake.loads, g_fake.last_slot = slot, g_fake.accept; };
    h.netplay_active = [] { return g_fake.netplay; };
    h.netplay_is_host = [] { return g_fake.host; };
    // Returns 1 whatever accept holds, so a netplay save can succeed while the local hooks are set
    // to refuse.
    h.netplay_request_save = [](int slot) { return ++g_fake.netplay_saves, g_fake.last_slot = slot, 1; };
    // Fills in fixed settings. The path holds backslashes and double quotes on purpose: printed
    // without escaping, they would break the JSON reply of fmv_state.
    h.fmv_config = [](int *skip, uint32_t *table, uint32_t *movie, int *no_xa, const char **path) {
        *skip = 1;
        *table = 0x80012345u;
        *movie = 0x80010000u;
        *no_xa = 0;
        *path = "C:\\games\\say \"hi\".toml";
    };
    // A pointer, not a function: turbo_loads writes its switch through it, and the test reads the
    // result back from g_fake. The target has static storage, so it outlives the test that
    // installed the table.
    h.turbo_loads_enabled = &g_fake.turbo_loads;
    h.load_transition_total = [] { return g_fake.transitions; };
    h.load_transition_get = [](uint64_t s, DebugLoadTransition *out) {
        // A sequence number past the end returns 0 and leaves *out untouched. With transitions at
        // 7, number 6 is the last one answered, with frame 100 + 6 = 106.
        if (s >= g_fake.transitions) return 0;
        *out = DebugLoadTransition{static_cast<uint32_t>(100 + s), 5, 1, 1, 1, 0};
        return 1;
    };
    return h;
}

// Sends each request once, in table order, and compares the whole error text. Some rows depend on
// state rather than on arguments: "input route is empty" holds because the append rows before it
// are all refused, and "watchpoint not found" because nothing watches that address.
TEST_F(CommandFamilies, ArgumentErrorsAnswerTheirOwnTexts)
{
    // gte_state answers "no cpu" only while no CPU is attached, so the pointer is cleared before
    // the table runs.
    debug_cpu_ptr = nullptr;
    const struct {
        const char *request;
        const char *error;
    } cases[] = {
        {"{\"cmd\":\"watch\"}", "missing addr"},
        {"{\"cmd\":\"unwatch\"}", "missing addr"},
        {"{\"cmd\":\"unwatch\",\"addr\":\"0x80001234\"}", "watchpoint not found"},
        {"{\"cmd\":\"cyc_watch\",\"end\":\"0x80010000\"}", "cyc_watch requires pc"},
        {"{\"cmd\":\"pc_probe_arm\",\"ostrel_intro\":0}", "pc_probe_arm needs pcs=... and/or ostrel_intro=1..5"},
        {"{\"cmd\":\"set_input\"}", "missing buttons"},
        {"{\"cmd\":\"set_input\",\"buttons\":\"0x10\",\"pad_type\":3}", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {"{\"cmd\":\"press\",\"buttons\":-1}", "missing buttons"},
        {"{\"cmd\":\"press\",\"buttons\":16,\"pad_type\":-2}", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {"{\"cmd\":\"input_route_append\",\"frames\":0,\"buttons\":1}", "frames must be positive"},
        {"{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":65536}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_append\",\"frames\":1}", "buttons must be a 16-bit pad word"},
        {"{\"cmd\":\"input_route_start\"}", "input route is empty"},
        {"{\"cmd\":\"savestate\",\"op\":\"save\"}", "missing slot"},
        {"{\"cmd\":\"savestate\",\"slot\":12,\"op\":\"save\"}", "slot 12 out of range (0..11)"},
        {"{\"cmd\":\"savestate\",\"slot\":1}", "missing op"},
        {"{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"Save\"}", "op must be save|load"},
        {"{\"cmd\":\"savestate\",\"slot\":1,\"op\":\"load\"}",
         "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"},
        {"{\"cmd\":\"turbo\",\"enabled\":-1}", "missing enabled"},
        {"{\"cmd\":\"pause\"}",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of synthesizing a snapshot"},
        {"{\"cmd\":\"continue\"}", "continue is removed (pause is removed; nothing to resume)"},
        {"{\"cmd\":\"step\"}",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously"},
        {"{\"cmd\":\"run_to_frame\",\"frame\":9}",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
        {"{\"cmd\":\"dirty_break_range\",\"hi\":\"0x10\"}", "missing lo"},
        {"{\"cmd\":\"dirty_break_range\",\"lo\":\"0x10\"}", "missing hi"},
        {"{\"cmd\":\"dirty_break_range\",\"lo\":\"0x10\",\"hi\":16}", "invalid range"}, // 16 is the text 0x10
        {"{\"cmd\":\"get_frame\",\"frame\":-1}", "missing frame"},
        {"{\"cmd\":\"frame_range\",\"start\":5}", "missing start/end"},
        {"{\"cmd\":\"frame_timeseries\",\"start\":0,\"end\":200}", "max 200 frames per request"},
        {"{\"cmd\":\"read_frame_ram\"}", "missing frame"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":4,\"addr\":\"0x80010000\"}", "invalid slot (0-3)"},
        {"{\"cmd\":\"set_snapshot\",\"slot\":0}", "missing addr"},
        {"{\"cmd\":\"host_osd_shot\"}", "need path"},
        {"{\"cmd\":\"host_osd_shot\",\"path\":\"osd.png\"}", "no host OSD text image"},
        {"{\"cmd\":\"display_ring_get\",\"path\":\"x.png\"}", "missing frame"},
        {"{\"cmd\":\"display_ring_aux\",\"frame\":3}", "missing path"},
        {"{\"cmd\":\"present_shot\"}", "present_shot unavailable (headless, or the Vulkan backend which has no present readback)"},
        {"{\"cmd\":\"hd_textures\",\"replacements\":2}", "replacements and dump must be 0 or 1"},
        {"{\"cmd\":\"hd_textures\",\"dump\":1}", "no texture pack is configured; enable the mod and click Play"},
        {"{\"cmd\":\"dynres_force\"}", "need scale (0 releases)"},
        {"{\"cmd\":\"dynres_force\",\"scale\":2}", "dynamic resolution is not on"},
        {"{\"cmd\":\"dynres_check\"}", "need seq"},
        {"{\"cmd\":\"dynres_check\",\"seq\":\"2,4\"}", "runtime scale steps are not available"},
        {"{\"cmd\":\"gpu_frame_dump\",\"count\":5}", "missing frame"},
        {"{\"cmd\":\"gte_state\"}", "no cpu"},
        {"{\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\"}", "lo without hi"},
        {"{\"cmd\":\"overlay_static_entries\"}", "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"},
        {"{\"cmd\":\"overlay_native_event_granularity\"}", "missing mode (conservative|normal)"},
        {"{\"cmd\":\"event_ring_dump\",\"path\":\"../outside.json\"}", "event_ring file open failed"},
        {"{\"cmd\":\"disc_select\",\"n\":2}", "no multi-disc roster registered"},
    };
    for (const auto &c : cases) {
        const json r = ask(c.request);
        // Names the request in a failure message; without it the loop would not show which row
        // went wrong.
        SCOPED_TRACE(c.request);
        // The default is true, the wrong answer, so a reply without an ok field fails the check
        // instead of passing by accident.
        EXPECT_EQ(r.value("ok", true), false);
        // A reply without an error text reads as an empty string, which matches no row, so it
        // fails as a mismatch rather than with an exception.
        EXPECT_EQ(r.value("error", std::string()), c.error);
    }
}

// The expected slot numbers are absolute, so the table of eight must be empty at the start. At the
// end seven slots are still held and slot 5 alone is free; a test added after this one that needs
// more has to unwatch first.
TEST_F(CommandFamilies, WatchpointsTakeTheFirstFreeSlotAndUnwatchFreesTheFirstMatch)
{
    // Fills slots 0 to 3 with 0x80010000 to 0x80010003, so freeing 0x80010002 opens a gap at slot
    // 2 with held slots on both sides. The next watch must take that gap and not slot 4.
    for (int i = 0; i < 4; ++i) ask("{\"cmd\":\"watch\",\"addr\":\"0x8001000" + std::to_string(i) + "\"}");
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80010002\"}")["ok"], true);
    const json again = ask("{\"cmd\":\"watch\",\"addr\":\"0x80010009\"}");
    EXPECT_EQ(again["slot"], 2); // slot 2 reused, 0, 1 and 3 still held
    EXPECT_EQ(again["addr"], "0x80010009");
    // The same address twice takes two slots; one unwatch frees only the first.
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x80020000\"}")["slot"], 4);
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x80020000\"}")["slot"], 5);
    ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80020000\"}");
    // The unwatch before this freed slot 4 and left the second copy in slot 5. Hence this watch
    // gets 4, and the two after it skip 5 and get 6 and 7, which fills the table.
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x80030000\"}")["slot"], 4);
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x80030004\"}")["slot"], 6);
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x80030008\"}")["slot"], 7);
    EXPECT_EQ(ask("{\"cmd\":\"watch\",\"addr\":\"0x8003000C\"}")["error"], "all watchpoint slots full (max 8)");
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80020000\"}")["ok"], true); // the second copy, slot 5
    EXPECT_EQ(ask("{\"cmd\":\"unwatch\",\"addr\":\"0x80020000\"}")["error"], "watchpoint not found");
}

// Covers both forms of the watch, a single anchor and a region, and both ends of the hit limit: n
// 5000 comes down to 1024 and n 0 goes up to 1.
TEST_F(CommandFamilies, CycleWatchArmsClampsAndClears)
{
    const json armed = ask("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80012340\",\"n\":5000}");
    EXPECT_EQ(armed["anchor"], "0x80012340");
    // The reply gives the address as sent and its physical form, with the segment bits removed:
    // 0x80012340 becomes 0x00012340. An end that is not given reads as 0 and leaves region at 0.
    EXPECT_EQ(armed["anchor_phys"], "0x00012340");
    EXPECT_EQ(armed["end"], "0x00000000");
    EXPECT_EQ(armed["region"], 0);
    EXPECT_EQ(armed["max_hits"], 1024);
    // The anchor is in KSEG0 and the end in KSEG1. Both name the same physical memory, so
    // 0xA0012400 reduces to 0x00012400 and the pair still forms a region above 0x00012340.
    const json region = ask("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80012340\",\"end\":\"0xA0012400\",\"n\":0}");
    EXPECT_EQ(region["end_phys"], "0x00012400");
    EXPECT_EQ(region["region"], 1);
    EXPECT_EQ(region["max_hits"], 1);
    json dump = ask("{\"cmd\":\"cyc_watch_dump\"}");
    EXPECT_EQ(dump["armed"], 1);
    // No guest code runs between arming and dumping, so the watch is armed with no hits and an
    // empty list.
    EXPECT_EQ(dump["hits"], 0);
    EXPECT_EQ(dump["entries"], json::array());
    EXPECT_EQ(ask("{\"cmd\":\"cyc_watch_clear\"}")["ok"], true);
    dump = ask("{\"cmd\":\"cyc_watch_dump\"}");
    EXPECT_EQ(dump["armed"], 0);
    EXPECT_EQ(dump["anchor"], "0x00000000");
    EXPECT_EQ(dump["end_phys"], "0x00000000");
    EXPECT_EQ(dump["max_hits"], 1); // kept by the clear
}

// Each successful arm replaces the whole table instead of adding to it: the count goes from 1 to
// 16 and then to 8, though no clear is sent between the arms.
TEST_F(CommandFamilies, PcProbesFillFromPresetsAndListsAndClear)
{
    // The list mixes a comma with a space and plain spaces as separators, and both must split it.
    // Addresses are compared in physical form, so 0x80010000 and 0x00010000 count as one.
    json r = ask("{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80010000, 0x80010000 0 0x00010000\"}");
    EXPECT_EQ(r["n_pcs"], 1); // the same physical address three times, and a zero
    EXPECT_EQ(r["sample_max"], 32);
    EXPECT_EQ(r["ostrel_intro"], 0);
    std::string twenty;
    // Decimal digits are put behind "0x", giving 0x10000, 0x10004, 0x10008, 0x10012 and so on. All
    // twenty differ, so a count of 16 comes from the table being full and not from duplicates
    // being dropped.
    for (int i = 0; i < 20; ++i) twenty += "0x" + std::to_string(10000 + i * 4) + ",";
    r = ask("{\"cmd\":\"pc_probe_arm\",\"n\":100,\"pcs\":\"" + twenty + "\"}");
    EXPECT_EQ(r["n_pcs"], 16);
    // The sample limit has a ceiling of 64, so the 100 asked for is lowered; the first request
    // gave no n and got the default of 32.
    EXPECT_EQ(r["sample_max"], 64);
    r = ask("{\"cmd\":\"pc_probe_arm\",\"ostrel_intro\":2}");
    EXPECT_EQ(r["ostrel_intro"], 2);
    EXPECT_EQ(r["n_pcs"], 8); // the eight sites of preset 2
    json dump = ask("{\"cmd\":\"pc_probe_dump\"}");
    EXPECT_EQ(dump["armed"], 1);
    ASSERT_EQ(dump["slots"].size(), 8u);
    EXPECT_EQ(dump["slots"][0]["pc"], "0x00044580");
    EXPECT_EQ(dump["slots"][0]["count"], 0);
    // A failing arm has cleared the table first.
    EXPECT_EQ(ask("{\"cmd\":\"pc_probe_arm\",\"ostrel_intro\":0}")["ok"], false);
    dump = ask("{\"cmd\":\"pc_probe_dump\"}");
    EXPECT_EQ(dump["armed"], 0);
    EXPECT_EQ(dump["n_pcs"], 0);
    ask("{\"cmd\":\"pc_probe_arm\",\"ostrel_intro\":7}"); // any other number: the default preset
    ask("{\"cmd\":\"pc_probe_clear\"}");
    dump = ask("{\"cmd\":\"pc_probe_dump\"}");
    EXPECT_EQ(dump["n_pcs"], 0);
    EXPECT_EQ(dump["slots"], json::array());
    EXPECT_EQ(dump["samples"], json::array());
}

TEST_F(CommandFamilies, MovieCommandsAnswerTheEmptyTraceAndTheFrontendsSettings)
{
    json r = ask("{\"cmd\":\"mdec_trace\",\"seq_hi\":500}");
    EXPECT_EQ(r["total"], 0);
    EXPECT_EQ(r["oldest"], 0);
    EXPECT_EQ(r["seq_lo"], 0);
    EXPECT_EQ(r["seq_hi"], 0); // lowered to the total
    EXPECT_EQ(r["entries"], json::array());
    EXPECT_EQ(r["emitted"], 0);
    EXPECT_EQ(ask("{\"cmd\":\"mdec_state\"}")["trace_total"], 0);
    // Without a frontend the path is the text "(null)", a JSON string and not a JSON null.
    EXPECT_EQ(ask("{\"cmd\":\"fmv_state\"}")["config_path"], "(null)");
    const DebugFrontendHooks h = fake_hooks();
    debug_frontend_install(&h);
    r = ask("{\"cmd\":\"fmv_state\"}");
    EXPECT_EQ(r["config_path"], "C:\\games\\say \"hi\".toml"); // escaped on the wire, whole again here
    EXPECT_EQ(r["auto_skip_fmv"], 1);
    EXPECT_EQ(r["fmv_skip_total_table"], "0x80012345");
    EXPECT_EQ(r["fmv_skip_movie_id"], "0x80010000");
}

// Follows one long sequence, so most expectations depend on the requests before them: the host
// layer first, then port 1, port 2, a route, and last the turbo and dirty-break switches. Requests
// moved or inserted here change the values further down.
TEST_F(CommandFamilies, InputOverridesRoutesAndClears)
{
    // Override state outlives a test, so it is dropped before the first expectation is made.
    ask("{\"cmd\":\"clear_input\"}");
    // Sends no buttons and no axes, to show the defaults: 0xFFFF for the buttons and the centre,
    // 128, for the four axes. The trigger value 300 is cut to 255. A pad_type of 9 does not stop
    // the request on this layer, while without the layer argument a 3 is refused in the error
    // table.
    ask("{\"cmd\":\"set_input\",\"layer\":\"host\",\"pad_type\":9,\"lt\":300}");
    json pad = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(pad["host_layer"], true);
    EXPECT_EQ(pad["host_buttons"], "0xFFFF");
    EXPECT_EQ(pad["host_axes"], json::array({128, 128, 128, 128}));
    EXPECT_EQ(pad["host_lt"], 255);
    EXPECT_EQ(pad["override"], -1);

    // Gives two of the four axes. The missing ones are centred at 128, 999 is cut to 255, and the
    // absent frame count becomes 2.
    ask("{\"cmd\":\"press\",\"buttons\":16,\"lx\":0,\"ry\":999}");
    pad = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(pad["override"], 16);
    EXPECT_EQ(pad["override_frames"], 2);
    EXPECT_EQ(pad["override_axes"], json::array({0, 128, 128, 255}));
    EXPECT_EQ(pad["override_axes_valid"], true);
    ask("{\"cmd\":\"press\",\"buttons\":32,\"frames\":0}");
    EXPECT_EQ(ask("{\"cmd\":\"pad_status\"}")["override_frames"], 0); // held until cleared

    // Port 2 changes only port 2, once pad_type passed its check.
    ask("{\"cmd\":\"set_input\",\"buttons\":\"0x1FFFF\",\"port\":2,\"lx\":3,\"pad_type\":1}");
    // 0x1FFFF is cut to its low 16 bits, 0xFFFF. Port 1 still holds the 32 of the last press, and
    // its pad type stays automatic (-1), although this request carried pad_type 1.
    pad = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(pad["override_p2"], 0xFFFF);
    EXPECT_EQ(pad["override_p2_frames"], 0);
    EXPECT_EQ(pad["override"], 32);
    EXPECT_EQ(pad["override_pad_type"], -1);

    EXPECT_EQ(ask("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"frames\":3,\"buttons\":64}")["steps"], 1);
    // The frame counter is set by hand because no frames are recorded here. It gives the start
    // request a present to compare with: 40 is already past at frame 50, while 90, used further
    // down, is still to come.
    s_frame_count = 50;
    json start = ask("{\"cmd\":\"input_route_start\",\"at_frame\":40}");
    EXPECT_EQ(start["start_frame"], 50); // not later than now: at once
    // Steps cannot be added while a route is active. The fill further down therefore comes after a
    // clear.
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}")["error"], "input route is active");
    EXPECT_EQ(ask("{\"cmd\":\"pad_status\"}")["override"], -1); // the start dropped the override
    // Clearing port 2 leaves the running route and port 1 alone.
    ask("{\"cmd\":\"press\",\"buttons\":8,\"frames\":0}");
    ask("{\"cmd\":\"clear_input\",\"port\":2}");
    json status = ask("{\"cmd\":\"input_route_status\"}");
    EXPECT_EQ(status["active"], true);
    EXPECT_EQ(status["remaining"], 3);
    pad = ask("{\"cmd\":\"pad_status\"}");
    EXPECT_EQ(pad["override"], 8);
    EXPECT_EQ(pad["override_p2"], -1);
    // Starting again while a route is active is accepted and moves its start to the new frame. As
    // 90 is later than 50, it is kept as given.
    start = ask("{\"cmd\":\"input_route_start\",\"at_frame\":90}");
    EXPECT_EQ(start["start_frame"], 90);
    // Without a port this clears more than the port 2 form did: it also stops the route and
    // removes the host layer.
    ask("{\"cmd\":\"clear_input\"}");
    status = ask("{\"cmd\":\"input_route_status\"}");
    EXPECT_EQ(status["active"], false);
    EXPECT_EQ(status["steps"], 1); // the steps stay
    EXPECT_EQ(ask("{\"cmd\":\"pad_status\"}")["host_layer"], false);

    ask("{\"cmd\":\"input_route_clear\"}");
    // Fills the route to its limit of 4096 steps, each accepted one raising the count, so that the
    // next append is the first to be refused.
    for (int i = 0; i < 4096; ++i) ask("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}");
    EXPECT_EQ(ask("{\"cmd\":\"input_route_status\"}")["steps"], 4096);
    EXPECT_EQ(ask("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}")["error"], "input route is full");
    ask("{\"cmd\":\"input_route_clear\"}");
    // The counter is global; left at 50, it would shift the frame numbers of whatever runs next.
    s_frame_count = 0;

    // A negative enabled counts as absent, so the value comes from "on", and 5 is reduced to 1.
    // With no "on" beside it, the same -1 answers "missing enabled".
    EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"enabled\":-1,\"on\":5}")["enabled"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"turbo\",\"enabled\":0}")["enabled"], 0);
    EXPECT_EQ(ask("{\"cmd\":\"turbo_state\"}")["enabled"], 0);

    json brk = ask("{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    EXPECT_EQ(brk["active"], true);
    brk = ask("{\"cmd\":\"dirty_break_state\"}");
    EXPECT_EQ(brk["lo"], "0x80010000");
    // The range is armed, but no guest code has run into it.
    EXPECT_EQ(brk["paused"], false);
    ask("{\"cmd\":\"dirty_break_clear\"}");
    EXPECT_EQ(ask("{\"cmd\":\"dirty_break_state\"}")["active"], false);
}

// Walks through the three routes of a request: to the local frontend, to nobody for a netplay
// guest, and to the netplay hook for a host.
TEST_F(CommandFamilies, SaveStateRequestsGoToTheFrontendOrTheNetplayHost)
{
    const DebugFrontendHooks h = fake_hooks();
    debug_frontend_install(&h);
    json r = ask("{\"cmd\":\"savestate\",\"slot\":11,\"op\":\"save\"}");
    EXPECT_EQ(r["op"], "save");
    EXPECT_EQ(r["slot"], 11);
    EXPECT_EQ(g_fake.saves, 1);
    EXPECT_EQ(g_fake.last_slot, 11);
    // From here on the local hooks refuse. The load is still counted, which shows that the refusal
    // came from the frontend's answer and not from a check before it.
    g_fake.accept = 0;
    EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"load\"}")["ok"], false);
    EXPECT_EQ(g_fake.loads, 1);
    g_fake.netplay = 1;
    EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":2,\"op\":\"save\"}")["error"], "savestate refused (netplay guest; host-only)");
    // accept is still 0, so a reply of ok also proves that the local save hook was not the one
    // asked.
    g_fake.host = 1;
    EXPECT_EQ(ask("{\"cmd\":\"savestate\",\"slot\":2,\"op\":\"save\"}")["ok"], true);
    EXPECT_EQ(g_fake.netplay_saves, 1);
    EXPECT_EQ(g_fake.saves, 1); // the host's request went to netplay only
}

// Memory reads in the history come from snapshot regions saved with each frame, so the region has
// to be set before frames are recorded. The first request shows the answer before any history
// exists.
TEST_F(CommandFamilies, FrameHistoryAnswersFromTheRecordedFrames)
{
    debug_frontend_install(nullptr);
    EXPECT_EQ(ask("{\"cmd\":\"read_frame_ram\",\"frame\":0,\"addr\":\"0x80010000\"}")["error"], "frame not in buffer");
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    // Byte i holds i + 1, so a read shows where it began: offset 4 answers 05. The 128 bytes are
    // as many as one snapshot read returns.
    for (uint32_t i = 0; i < 128; ++i) cpu.write_byte(0x80010000u + i, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"0x80010000\"}")["addr"], "0x80010000");
    // Address 0 switches a slot off; the listing still contains it, with active 0.
    EXPECT_EQ(ask("{\"cmd\":\"set_snapshot\",\"slot\":2,\"addr\":\"0\"}")["slot"], 2);
    const json snaps = ask("{\"cmd\":\"get_snapshots\"}")["snapshots"];
    EXPECT_EQ(snaps[1]["active"], 1);
    EXPECT_EQ(snaps[2]["active"], 0);
    ASSERT_EQ(frame_records_history_start(), 1);
    json h = ask("{\"cmd\":\"history\"}");
    EXPECT_EQ(h["count"], 0);
    EXPECT_EQ(h["newest"], 0);
    debug_server_set_cpu(&cpu);
    s_frame_count = 0;
    // Each pass leaves its own number in register 4 before the frame is recorded, so a record can
    // be matched to its frame: frame 7 must show 0x1000 + 7 = 0x00001007. The counter starts at 0,
    // which makes the last frame 299.
    for (int i = 0; i < 300; ++i) {
        cpu.gpr[4] = 0x1000u + static_cast<uint32_t>(i);
        debug_server_record_frame();
    }
    h = ask("{\"cmd\":\"history\"}");
    EXPECT_EQ(h["count"], 300);
    EXPECT_EQ(h["oldest"], 0);
    EXPECT_EQ(h["newest"], 299);
    const json f = ask("{\"cmd\":\"get_frame\",\"frame\":7}");
    EXPECT_EQ(f["frame"], 7);
    EXPECT_EQ(f["verify_pass"], -1);
    ASSERT_EQ(f["gpr"].size(), 32u);
    EXPECT_EQ(f["gpr"][4], "0x00001007");
    EXPECT_EQ(ask("{\"cmd\":\"get_frame\",\"frame\":300}")["error"], "frame not in buffer");

    // Both ends count: 250 to 449 is exactly 200 frames, the most this test asks for at once.
    // Index 49 is frame 299, the last one recorded, and index 50 is a placeholder that keeps the
    // positions in step with the frame numbers.
    const json range = ask("{\"cmd\":\"frame_range\",\"start\":250,\"end\":449}");
    ASSERT_EQ(range["frames"].size(), 200u);
    EXPECT_EQ(range["frames"][49]["frame"], 299);
    EXPECT_EQ(range["frames"][50], json({{"frame", 300}, {"available", false}}));
    // A range whose end lies before its start is an empty list, not an error.
    EXPECT_EQ(ask("{\"cmd\":\"frame_range\",\"start\":9,\"end\":3}")["frames"], json::array());
    const json ts = ask("{\"cmd\":\"frame_timeseries\",\"start\":298,\"end\":300}")["ts"];
    ASSERT_EQ(ts.size(), 3u);
    EXPECT_EQ(ts[1]["f"], 299);
    // The time series marks a frame that was not recorded with null, where frame_range gives an
    // object with available false.
    EXPECT_TRUE(ts[2].is_null());
    const json none = ask("{\"cmd\":\"first_failure\"}");
    EXPECT_EQ(none["frame"], -1);
    EXPECT_EQ(none["message"], "no failures found");

    // A length of 0 is raised to 1, so the reply holds the one byte at offset 4.
    json ram = ask("{\"cmd\":\"read_frame_ram\",\"frame\":5,\"addr\":\"0x80010004\",\"len\":0}");
    EXPECT_EQ(ram["len"], 1);
    EXPECT_EQ(ram["hex"], "05");
    // A length of 500 is lowered to 128, which is 256 hex digits.
    ram = ask("{\"cmd\":\"read_frame_ram\",\"frame\":5,\"addr\":\"0x80010000\",\"len\":500}");
    EXPECT_EQ(ram["len"], 128);
    EXPECT_EQ(ram["hex"].get<std::string>().substr(0, 8), "01020304");
    EXPECT_EQ(ram["hex"].get<std::string>().size(), 256u);
    // Offset 0x64 is 100, and 100 + 40 = 140 runs past the 128 bytes saved. Such a read is refused
    // whole instead of being shortened.
    EXPECT_EQ(ask("{\"cmd\":\"read_frame_ram\",\"frame\":5,\"addr\":\"0x80010064\",\"len\":40}")["error"],
              "address not in any snapshot region for this frame");
    s_frame_count = 0;
    // cpu is a local of this test, so the server's pointer to it must be dropped before the test
    // returns.
    debug_cpu_ptr = nullptr;
}

// The rows of the table run in order and share one window, so the expected lo and hi of a row may
// come from an earlier one. The second row, for example, is refused and must still show the window
// armed by the first.
TEST_F(CommandFamilies, CallReturnWatchFormsAndFunctionFilter)
{
    const struct {
        const char *args;
        bool ok;
        bool armed;
        const char *lo, *hi, *note;
    } cases[] = {
        {",\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"", true, true, "0x80010000", "0x80010100", nullptr},
        {",\"lo\":\"0x80020000\"", false, true, "0x80010000", "0x80010100",
         "pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"},
        {",\"disarm\":0", true, true, "0x80010000", "0x80010100", nullptr}, // a dump
        {",\"disarm\":true", true, false, "0x00000000", "0x00000000", nullptr},
        {",\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"", true, false, "0x80010000", "0x80010000",
         "empty window (hi <= lo) - NOT recording"},
        {",\"lo\":0", true, false, "0x00000000", "0x00000000", "disarmed (legacy lo=0 spelling; prefer disarm=true)"},
        {",\"disarm\":1", true, false, "0x00000000", "0x00000000", nullptr},
    };
    for (const auto &c : cases) {
        const json r = ask(std::string("{\"cmd\":\"callret_watch\"") + c.args + "}");
        SCOPED_TRACE(c.args);
        EXPECT_EQ(r["ok"], c.ok);
        EXPECT_EQ(r["armed"], c.armed);
        EXPECT_EQ(r["lo"], c.lo);
        EXPECT_EQ(r["hi"], c.hi);
        // A null note means that the row makes no claim about one.
        if (c.note != nullptr) {
            EXPECT_EQ(r.value("note", std::string()), c.note);
        }
    }
    // Writes the window, the ring and its counter directly, so the dump can be checked without
    // running guest code.
    g_callret_lo = 0x80010000u;
    g_callret_hi = 0x80010100u;
    for (uint32_t s = 0; s < 70; ++s) {
        CallRetRecord r{};
        r.cyc = s;
        r.pc = 0x80010000u + s;
        g_callret_ring[s % CALLRET_RING_SIZE] = r;
    }
    // The counter is the number of records ever made, and the dump works back from it. With 70
    // records, the newest 64 are numbers 6 to 69, so entry 0 has cycle 6 and entry 63 has pc
    // 0x80010000 + 69 = 0x80010045.
    g_callret_seq = 70;
    const json dump = ask("{\"cmd\":\"callret_watch\"}");
    EXPECT_EQ(dump["total"], 70);
    ASSERT_EQ(dump["entries"].size(), 64u); // the newest 64, oldest first
    EXPECT_EQ(dump["entries"][0]["cyc"], 6);
    EXPECT_EQ(dump["entries"][63]["pc"], "0x80010045");
    // The window and ring are global, so recording is switched off again before the test moves on.
    ask("{\"cmd\":\"callret_watch\",\"disarm\":true}");

    ask("{\"cmd\":\"fn_filter\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}");
    ask("{\"cmd\":\"fn_disable\"}");
    // fn_disable stops the filter but keeps its bounds, so giving hi alone brings back the old lo
    // and makes the filter active again.
    const json f = ask("{\"cmd\":\"fn_filter\",\"hi\":\"0x80030000\"}");
    EXPECT_EQ(f["lo"], "0x80010000");
    EXPECT_EQ(f["hi"], "0x80030000");
    EXPECT_EQ(f["active"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"fn_stats\"}")["filter_hi"], "0x80030000");
    EXPECT_EQ(ask("{\"cmd\":\"fn_entry_dump\",\"seq_lo\":77}")["seq_lo"], 77);

    EXPECT_EQ(ask("{\"cmd\":\"dispatch_check\",\"addr\":\"0\"}")["found"], true);
    EXPECT_EQ(ask("{\"cmd\":\"dispatch_check\",\"addr\":\"0x80010000\"}")["found"], false);
    // The address is kept in physical form, and without a count the first occurrence is meant.
    const json freeze = ask("{\"cmd\":\"insn_freeze\",\"addr\":\"0x80045678\"}");
    EXPECT_EQ(freeze["freeze_addr"], "0x00045678");
    EXPECT_EQ(freeze["nth"], 1);
    const json ra = ask("{\"cmd\":\"ra_load_watch\"}");
    EXPECT_EQ(ra["valid"], 0);
    EXPECT_EQ(ra["regs"].size(), 32u);
    EXPECT_EQ(ra["regs"]["ra"], "0x00000000");
    const json smear = ask("{\"cmd\":\"s3_smear_watch\",\"lo\":\"0x10\",\"hi\":\"0x20\"}");
    EXPECT_EQ(smear["armed"], 1);
    EXPECT_EQ(smear["excl"], "0x00000000");
}

// The misses are recorded out of pc order, with 0x80030000 before 0x80020000, so a summary that
// kept the order of arrival among equal counts would fail.
TEST_F(CommandFamilies, SegmentMissesListTheTailOrASummaryByCountThenPc)
{
    // The log is global; the totals below hold only when it starts empty.
    psx_segment_miss_reset();
    json r = ask("{\"cmd\":\"segment_misses\",\"tail\":10}");
    EXPECT_EQ(r["tail"], 0);
    EXPECT_EQ(r["entries"], json::array());
    psx_segment_miss_record(0x80030000u, 0x00030000u, 0, 0, 1);
    psx_segment_miss_record(0x80020000u, 0x00020000u, 0, 0, 2);
    psx_segment_miss_record(0x80040000u, 0x00040000u, 0, 0, 3);
    psx_segment_miss_record(0x80040000u, 0x00040000u, 0, 0, 4);
    r = ask("{\"cmd\":\"segment_misses\"}");
    EXPECT_EQ(r["total"], 4);
    ASSERT_EQ(r["summary"].size(), 3u);
    EXPECT_EQ(r["summary"][0]["pc"], "0x80040000");
    EXPECT_EQ(r["summary"][1]["pc"], "0x80020000"); // equal counts: the lower pc first
    EXPECT_EQ(r["summary"][2]["pc"], "0x80030000");
    r = ask("{\"cmd\":\"segment_misses\",\"tail\":2}");
    ASSERT_EQ(r["entries"].size(), 2u);
    // The last argument of each record call is the frame. A tail of 2 holds frames 3 and 4, the
    // older one first.
    EXPECT_EQ(r["entries"][0]["frame"], 3);
    EXPECT_EQ(r["entries"][1]["kind"], "game");
    psx_segment_miss_reset();
}

// Several switches are set back as the test goes, because they are global: the granularity, the
// block list, the dirty-page bitmap and the event ring.
TEST_F(CommandFamilies, OverlaySwitchesDumpsAndTheEventRingTail)
{
    // The mode is compared with its case: "Conservative" is not recognised and gives "normal"
    // instead of an error.
    EXPECT_EQ(ask("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"Conservative\"}")["event_granularity"], "normal");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"conservative\"}")["event_granularity"],
              "conservative");
    ask("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"normal\"}");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":0}")["ratelimit"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"overlay_irq_suppress_off\"}")["was_suppressed"], 0);
    ask("{\"cmd\":\"overlay_native_block\",\"addr\":\"0x80050000\"}");
    // The clear is done before the address is added. In the other order the list would end up
    // empty; here it holds the new address alone, in physical form, and 0x80050000 is gone.
    const json block = ask("{\"cmd\":\"overlay_native_block\",\"clear\":1,\"addr\":\"0x80060000\"}");
    EXPECT_EQ(block["count"], 1);
    EXPECT_EQ(block["blocked"], json::array({"0x00060000"}));
    ask("{\"cmd\":\"overlay_native_block\",\"clear\":1}");

    CPUState cpu{};
    vtest::boot_machine(&cpu);
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    std::vector<uint32_t> bitmap(words, 0);
    bitmap[words - 1] = 0xC0000000u; // the last two pages of RAM
    // One bit stands for a 4096-byte page and one word for 32 pages, so the top two bits of the
    // last word mark the last 8192 bytes. With 16 words, for instance, RAM would be 16 * 32 * 4096
    // = 2,097,152 bytes.
    dirty_ram_set_bitmap_words(bitmap.data(), words);
    // With lo alone no region is listed, even though two pages are marked; the next request gives
    // no bounds and finds them.
    EXPECT_EQ(ask("{\"cmd\":\"overlay_dump\",\"lo\":\"0x80098000\",\"dir\":\"ovl_test\"}")["regions"], json::array());
    const json dump = ask("{\"cmd\":\"overlay_dump\",\"dir\":\"ovl_test\"}");
    // The two marked pages are neighbours and must come out as one region of 8192 bytes, not as
    // two of 4096.
    ASSERT_EQ(dump["regions"].size(), 1u);
    const uint32_t ram_end = words * 32 * 4096;
    EXPECT_EQ(dump["regions"][0]["addr"], "0x" + [&] {
        char t[16];
        std::snprintf(t, sizeof t, "%08X", ram_end - 8192);
        return std::string(t);
    }());
    EXPECT_EQ(dump["regions"][0]["size"], 8192);
    // The directory in the request is placed under diagnostics/, and the reply names the file
    // without its folders, so the path is put together here.
    const std::string file = "diagnostics/ovl_test/" + dump["regions"][0]["file"].get<std::string>();
    FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 8192);
    std::fclose(f);
    std::vector<uint32_t> zero(words, 0);
    dirty_ram_set_bitmap_words(zero.data(), words);

    for (int i = 0; i < 5000; ++i) event_ring_record(1, 0);
    const json tail = ask("{\"cmd\":\"event_ring_tail\",\"n\":10000}");
    EXPECT_EQ(tail["ring"]["total"], 5000);
    // total counts the events recorded, while the list stops at 4000 however many are asked for.
    EXPECT_LE(tail["ring"]["events"].size(), 4000u);
    EXPECT_EQ(ask("{\"cmd\":\"event_ring_clear\"}")["cleared"], true);
}

TEST_F(CommandFamilies, CdReadsRosterRateAndLoadSwitches)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    const uint8_t sector[2048] = {};
    // Two sectors are written through the DMA entry point that feeds the read log. They go to
    // addresses 0x800 = 2048 bytes apart, with LBAs on either side of the 150 asked for below.
    dma_host_cdrom_write(0x80100000u, sector, 2048, 100);
    dma_host_cdrom_write(0x80100800u, sector, 2048, 200);
    // A reversed LBA range matches nothing and is no error. With lba_lo alone the range has no
    // upper end.
    json r = ask("{\"cmd\":\"cd_read_log\",\"lba_lo\":100,\"lba_hi\":99}");
    EXPECT_EQ(r["entries"], json::array());
    r = ask("{\"cmd\":\"cd_read_log\",\"lba_lo\":150}");
    ASSERT_EQ(r["entries"].size(), 1u);
    EXPECT_EQ(r["entries"][0]["lba"], 200);
    EXPECT_EQ(r["entries"][0]["dest"], "0x00100800"); // the physical address the DMA wrote
    EXPECT_EQ(ask("{\"cmd\":\"cd_read_log\"}")["entries"].size(), 2u);

    EXPECT_EQ(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":10000}")["instant_max_per_frame"], 4096);
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_instant_rate\",\"n\":-3}")["instant_max_per_frame"], 4096); // ignored

    const DebugFrontendHooks h = fake_hooks();
    debug_frontend_install(&h);
    // The value in the reply and the one behind the hook's pointer must agree, which is why g_fake
    // is checked as well.
    EXPECT_EQ(ask("{\"cmd\":\"turbo_loads\",\"n\":1}")["enabled"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"turbo_loads\",\"n\":2}")["enabled"], 1); // not 0 or 1: unchanged
    EXPECT_EQ(g_fake.turbo_loads, 1);
    g_fake.transitions = 7;
    // A count of 0 is raised to 1, so the reply holds the newest of the seven transitions:
    // sequence number 6, frame 106.
    r = ask("{\"cmd\":\"load_transitions\",\"count\":0}");
    EXPECT_EQ(r["total"], 7);
    ASSERT_EQ(r["edges"].size(), 1u);
    EXPECT_EQ(r["edges"][0]["seq"], 6);
    EXPECT_EQ(r["edges"][0]["frame"], 106);
}

// Draws nothing and returns 1. The requests in the next test are refused for what they contain, so
// the outcome does not rest on this callback.
int paints_nothing(CPUState *, void *, uint32_t) { return 1; }

TEST_F(CommandFamilies, RenderPassStatsListTheLastRefusedAttemptWithItsBeginDiagnostics)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    // Resets the failure record and the attempt counter; the attempt numbers 1 and 2 below depend
    // on it.
    render_pass_reset_session();
    EXPECT_TRUE(ask("{\"cmd\":\"render_pass_stats\"}")["last_failure"].is_null());

    // A phase out of range: refused for its arguments before the renderer is asked anything.
    const RenderPassRequest request{16, 70000, 3, 4, 5, 6};
    // The phase is in 16.16 fixed point, where 65536 is 1.0, so 70000 is just past the end of the
    // range.
    ASSERT_EQ(psx_mod_render_pass(&cpu, &request, paints_nothing, nullptr), 0);
    const std::string line = std::string(debug_server_token()) + " {\"cmd\":\"render_pass_stats\"}";
    size_t length = 0;
    const char *text = debug_server_answer_line(line.c_str(), 0, &length);
    // The reply is parsed into ordered_json from its raw text, because the plain json type that
    // ask returns sorts its keys and would hide the order in which they were printed.
    const auto reply = nlohmann::ordered_json::parse(std::string(text, length));
    const auto &f = reply["last_failure"];
    ASSERT_TRUE(f.is_object()) << std::string(text, length);
    auto keys = [](const nlohmann::ordered_json &o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    };
    const std::vector<std::string> top = {"reason", "attempt", "plan",   "guest_cycle", "status",
                                          "alpha_q16", "struct_size", "rect", "gl"};
    // Compares names, order and number together, so a field that is added, dropped or moved in the
    // reply has to be changed in these lists too.
    EXPECT_EQ(keys(f), top);
    const std::vector<std::string> rect = {"x", "y", "w", "h"};
    EXPECT_EQ(keys(f["rect"]), rect);
    const std::vector<std::string> gl = {"reason",      "resource",    "status",     "active",     "open_gen",
                                         "generation",  "valid",       "promoted",   "hr_scale",   "out_scale",
                                         "source_path", "wide",        "requested_w", "requested_h", "capture_w",
                                         "capture_h",   "generation_rect", "fbo_status", "gl_error_before",
                                         "gl_error"};
    EXPECT_EQ(keys(f["gl"]), gl);
    EXPECT_EQ(keys(f["gl"]["generation_rect"]), rect);

    EXPECT_EQ(f["reason"], "arguments");
    EXPECT_EQ(f["attempt"], 1);
    // No guest code runs between the refusal and this line, so the recorded cycle must equal the
    // present one.
    EXPECT_EQ(f["guest_cycle"], psx_cycle_count);
    EXPECT_EQ(f["status"], psx_mod_render_pass_status());
    EXPECT_EQ(f["alpha_q16"], 70000);
    EXPECT_EQ(f["struct_size"], 16);
    EXPECT_EQ(f["rect"]["x"], 3);
    EXPECT_EQ(f["rect"]["y"], 4);
    EXPECT_EQ(f["rect"]["w"], 5);
    EXPECT_EQ(f["rect"]["h"], 6);
    EXPECT_EQ(f["gl"]["reason"], "") << "no begin was made: absent texts print empty";
    EXPECT_EQ(f["gl"]["resource"], "");
    EXPECT_EQ(f["gl"]["capture_w"], 0);

    // A record too short to hold the rest: only its size is taken.
    const RenderPassRequest short_request{12, 70000, 3, 4, 5, 6};
    ASSERT_EQ(psx_mod_render_pass(&cpu, &short_request, paints_nothing, nullptr), 0);
    const json again = ask("{\"cmd\":\"render_pass_stats\"}");
    EXPECT_EQ(again["last_failure"]["attempt"], 2);
    EXPECT_EQ(again["last_failure"]["struct_size"], 12);
    EXPECT_EQ(again["last_failure"]["alpha_q16"], 0);
    EXPECT_EQ(again["last_failure"]["rect"]["w"], 0);
    render_pass_reset_session();
}

// 0x1F801070 and 0x1F801074 are the interrupt status and mask registers, not RAM. The values are
// put into i_stat and i_mask and must come back through both read commands.
TEST_F(CommandFamilies, MemoryReadsAnswerDeviceRegistersAsTheGuestReadsThem)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    i_stat = 0x0005u; // VBlank and CD-ROM pending
    i_mask = 0x0ABCu;
    const json words = ask("{\"cmd\":\"mem_words\",\"addr\":\"0x1F801070\",\"count\":2}");
    ASSERT_EQ(words["words"].size(), 2u) << words.dump();
    EXPECT_EQ(words["words"][0], "0x00000005");
    EXPECT_EQ(words["words"][1], "0x00000ABC");
    // Byte by byte, low byte first, through the KSEG1 mirror as well.
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":\"0x1F801074\",\"len\":2}")["hex"], "bc0a");
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"addr\":\"0xBF801070\",\"len\":1}")["hex"], "05");
}

// The plain query comes first, while nothing has been validated. It tells the two answers apart:
// validate_bad is -1 when no check was asked for and 0 when a check found no difference.
TEST_F(CommandFamilies, BrellixFreshfixSetsItsSwitchAndValidatesOnlyWhenAsked)
{
    const json plain = ask("{\"cmd\":\"brellix_freshfix\"}");
    EXPECT_EQ(plain["validate_total"], 0);
    EXPECT_EQ(plain["validate_bad"], -1) << "no check asked for";
    const json on = ask("{\"cmd\":\"brellix_freshfix\",\"on\":1}");
    EXPECT_EQ(on["freshfix"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"brellix_freshfix\",\"on\":-1}")["freshfix"], 1) << "a negative value leaves it";
    EXPECT_EQ(ask("{\"cmd\":\"brellix_freshfix\",\"on\":0}")["freshfix"], 0);
    // Without backdrop layers the check compares nothing and finds nothing different.
    const json checked = ask("{\"cmd\":\"brellix_freshfix\",\"validate\":1}");
    EXPECT_EQ(checked["validate_total"], 0);
    EXPECT_EQ(checked["validate_bad"], 0);
}

// disc_select's reply says why the drive did not take a disc: the disc reader's reason for an image
// it refuses (a damaged CHD, one of another version, one that is not there), naming the file, the
// reason of identification, as start-up makes it, for an image whose sectors it reads cannot be
// given (a CHD whose volume descriptor's hunk is damaged, which opens), or that the roster has no
// such disc.
TEST_F(CommandFamilies, DiscSelectSaysWhyADiscWasNotSelected)
{
    CPUState cpu{};
    vtest::boot_machine(&cpu);
    test_disc::write_file("good.bin", test_disc::wrap_mode2_form1(test_disc::numbered_cooked(8)));
    cdrom_init("good.bin");
    // Keeps the names as std::string because the roster is built from pointers into them.
    struct Refused {
        std::string disc, error;
    };
    std::vector<Refused> refused;
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        refused.push_back({c.name, std::string(c.name) + ": " + c.reason});
    }
    refused.push_back({"absent.chd", "absent.chd: no such file"});
    // The reader quotes the image's own metadata, which a damaged or foreign image fills with bytes
    // that are not UTF-8: a Latin-1 type, or a long item the reader takes in 255 bytes, which end
    // inside a 3-byte character. A JSON reader takes the reply only with those bytes as '?'.
    test_disc::write_file("latin1.chd", test_disc::tiny_chd_items({"TRACK:1 TYPE:MODE\xE9\xFF SUBTYPE:NONE FRAMES:1 "
                                                                   "PREGAP:0 PGTYPE:MODE2_RAW PGSUB:NONE POSTGAP:0"}));
    refused.push_back({"latin1.chd", "latin1.chd: track 1 has the unknown type \"MODE??\""});
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
    test_disc::write_file("cut.chd", test_disc::tiny_chd_items({"TRACK:1 TYPE:" + euros}));
    // 13 bytes of "TRACK:1 TYPE:", then 242: 80 whole characters and two bytes of the 81st.
    refused.push_back({"cut.chd", "cut.chd: track metadata item 0 does not parse: \"TRACK:1 TYPE:" +
                                      euros.substr(0, 80 * 3) + "??\""});
    std::vector<const char *> roster = {"good.bin"};
    // The pointers are taken only once refused is complete: another push_back could move the
    // strings and leave earlier pointers dangling.
    for (const Refused &r : refused) roster.push_back(r.disc.c_str());
    cdrom_disc_roster_set(roster.data(), static_cast<int>(roster.size()), 1);

    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i].disc);
        // Discs are numbered from 1 and the working disc is number 1, so refused[i] is disc i + 2.
        const json r = ask("{\"cmd\":\"disc_select\",\"n\":" + std::to_string(i + 2) + "}");
        EXPECT_EQ(r.value("ok", true), false);
        EXPECT_EQ(r.value("error", std::string()), refused[i].error);
        // A refusal leaves the drive without a disc; it does not go back to the one that was in
        // before.
        EXPECT_EQ(r["selected"], 0);
        EXPECT_EQ(r["has_disc"], false);
        EXPECT_EQ(r["count"], roster.size());
    }
    const std::string beyond = std::to_string(roster.size() + 1);
    EXPECT_EQ(ask("{\"cmd\":\"disc_select\",\"n\":" + beyond + "}").value("error", std::string()),
              "no disc " + beyond + " in the roster of " + std::to_string(roster.size()));
    const json chosen = ask("{\"cmd\":\"disc_select\",\"n\":1}");
    EXPECT_EQ(chosen["ok"], true);
    EXPECT_FALSE(chosen.contains("error"));
    EXPECT_EQ(chosen["selected"], 1);

    // In a roster of its own (one holds eight discs): a CHD that opens, but whose volume
    // descriptor's hunk is damaged, is refused with identification's reason.
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
    const std::filesystem::path volume = test_disc::chd_of_cooked(
        "volume", test_disc::make_iso({{"SYSTEM.CNF", test_disc::Bytes(cnf.begin(), cnf.end())}}, "SELECT"));
    // ISO 9660 puts the volume descriptor in sector 16. With 8 sectors to a hunk, that is hunk 16
    // / 8 = 2, the number the error names.
    test_disc::damage_chd_hunk(volume, 16 / 8);
    const char *second[] = {"good.bin", "volume.chd"};
    cdrom_disc_roster_set(second, 2, 1);
    const json damaged = ask("{\"cmd\":\"disc_select\",\"n\":2}");
    EXPECT_EQ(damaged.value("ok", true), false);
    const std::string error = damaged.value("error", std::string());
    // rfind with position 0 tests for a prefix. The words after the hunk number are the reader's
    // own reason and are left open.
    EXPECT_EQ(error.rfind(volume.string() + ": sector 16 cannot be read: hunk 2 ", 0), 0u) << error;
    EXPECT_EQ(damaged["selected"], 0);
    EXPECT_EQ(damaged["has_disc"], false);
    // The roster is global, and its names here belong to this test, so it is emptied at the end.
    cdrom_disc_roster_set(nullptr, 0, 0);
}

// A text cut to fit its reply ends before a character of several bytes that does not fit whole, so
// the reply stays UTF-8: the file a dump names, whose folders' names are control bytes (each
// written as a 6-byte escape), ends in 'e' with an acute accent just where the first of its two
// bytes would still fit in the reply's 2,047 bytes of the file's name.
TEST_F(CommandFamilies, ANameCutToFitEndsBeforeACharacterThatDoesNotFitWhole)
{
    // "diagnostics/" (12 bytes) and 338 control bytes in 7 folders and a file (6 slashes) come to
    // 12 + 338 * 6 + 6 = 2,046 bytes written; the accent's 2 bytes and the end would make 2,049.
    std::string name;
    // Six parts of 48 bytes and one of 50 make the 338 control bytes. The split into folders keeps
    // each name short enough for the file system, while the lengths place the cut exactly:
    // changing one moves the accent away from the limit, and the test would no longer reach the
    // case.
    for (int part = 0; part < 7; ++part) name += std::string(part < 6 ? 48 : 50, '\x01') + (part < 6 ? "/" : "");
    const std::string accent = "\xC3\xA9";
    const json r = ask("{\"cmd\":\"dirty_insn_dump_file\",\"path\":\"" + name + accent + "\"}");
    EXPECT_EQ(r.value("ok", false), true);
    EXPECT_EQ(r.value("file", std::string()), "diagnostics/" + name);
    // Just the name in the reply is cut. The file itself is created under the full name, accent
    // included.
    EXPECT_TRUE(std::filesystem::exists("diagnostics/" + name + accent));
}

} // namespace
