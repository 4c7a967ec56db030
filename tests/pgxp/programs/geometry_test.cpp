// Precise geometry end to end: the guest program guest/geometry.S projects four vertices with
// RTPT and RTPS, carries each screen word through registers and memory (MFC2, SWC2, LW, SW, an
// ADDU offset, a register move, and an SH that rewrites one x half from its bytes, without its precision) into two
// flat triangles, and sends them to the GPU by DMA. The test captures the sub-pixel vertices the
// GPU's triangle preparation hands to the renderer and checks them against the same projection
// computed here in double precision. The debug server's PGXP commands, answered in this process,
// report the same run: its counters, triangle and store records, shadows and word misses.
//
// The program is translated into this executable (tests.cmake) and runs both ways: translated,
// dispatched through the title image, and in the interpreter with the image set aside.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/savestate/boot_state.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/gte_enhance.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "core/pgxp_session.h"
#include "debug/debug_server.h"
#include "overlay/dirty_dispatch.h"
#include "tests/debug/debug_client.h"
#include "tests/support/guest_run.h"
#include "tests/support/machine.h"
#include "tests/support/own_process.h"
#include "translated/psx_image.h"

namespace {

// What the GPU handed to the renderer ahead of each triangle.
struct Precise {
    int valid;
    int32_t v[6]; // x0 y0 x1 y1 x2 y2, 16.16
    bool operator==(const Precise &o) const { return valid == o.valid && std::memcmp(v, o.v, sizeof v) == 0; }
};
std::vector<Precise> g_drawn;

} // namespace

extern "C" void __real_gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                               int32_t y2);
extern "C" void __wrap_gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                               int32_t y2)
{
    g_drawn.push_back(Precise{valid, {x0, y0, x1, y1, x2, y2}});
    __real_gr_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

namespace {

// The program's scene, as its data section states it.
constexpr int64_t kR[3][3] = {{3849, 0, 1401}, {240, 4033, -660}, {-1380, 702, 3792}};
constexpr int64_t kTr[3] = {13, -7, 900};
constexpr double kOfx = 160.5, kOfy = 120.25, kH = 300;
constexpr int64_t kV[4][3] = {{-100, -80, 50}, {120, -60, -40}, {30, 110, 70}, {-90, 95, -30}};
constexpr double kOffsetX = 3, kOffsetY = 5; // the ADDU offset of v1 in triangle 1

constexpr double kUnit = 1.0 / 65536; // one unit of the 16.16 positions

// A vertex as the test expects it: position in pixels and the largest distance allowed.
struct Expected {
    double x, y, tolerance;
};

// The projection of vertex n with the camera's x translation moved by dx, in double precision.
// With preserve-projection the GTE refines the position from its unshifted camera-space sums, so
// the only loss is the final truncation to 16.16: one unit. Without it the console's arithmetic
// works on whole camera-space units (IR1, IR2, SZ3) and a perspective quotient with 16 fractional
// bits that its Newton-Raphson division gets within two units of its last place while H stays
// below the depth (H = 300, depths 800-1000): the reference takes the same whole units, and the
// quotient's error, scaled by IR, bounds the distance.
Expected project(int n, bool preserve, int64_t dx = 0)
{
    int64_t cam[3];
    for (int r = 0; r < 3; ++r)
        cam[r] = (kTr[r] + (r == 0 ? dx : 0)) * 4096 + kR[r][0] * kV[n][0] + kR[r][1] * kV[n][1] + kR[r][2] * kV[n][2];
    if (preserve) {
        return {kOfx + kH * double(cam[0]) / double(cam[2]), kOfy + kH * double(cam[1]) / double(cam[2]), kUnit};
    }
    const int64_t ir1 = cam[0] >> 12, ir2 = cam[1] >> 12, sz3 = cam[2] >> 12;
    const double tolerance = 2.0 * double(std::max(std::llabs(ir1), std::llabs(ir2))) * kUnit + kUnit;
    return {kOfx + kH * double(ir1) / double(sz3), kOfy + kH * double(ir2) / double(sz3), tolerance};
}

// The depth the GTE gives vertex n (SZ: camera-space z in whole units).
uint16_t depth(int n)
{
    const int64_t z = kTr[2] * 4096 + kR[2][0] * kV[n][0] + kR[2][1] * kV[n][1] + kR[2][2] * kV[n][2];
    return uint16_t(z >> 12);
}

uint64_t stat(int counter)
{
    PgxpStats s;
    pgxp_get_stats(&s);
    return s.counter[counter];
}

class GeometryProgram : public testing::Test {
protected:
    void SetUp() override
    {
        vtest::boot_machine(&cpu);
        std::string err;
        ASSERT_TRUE(vtest::load_guest(&cpu, "pgxp", "geometry", &err)) << err;
        entry = cpu.pc;
        image = psx_title_image();
        ASSERT_NE(nullptr, image);
        uint32_t lo = image->code_ranges[0].start & 0x1FFFFFFFu, hi = lo;
        for (uint32_t i = 0; i < image->code_range_count; i++) {
            const GameCodeRange &r = image->code_ranges[i];
            lo = std::min(lo, r.start & 0x1FFFFFFFu);
            hi = std::max(hi, (r.start & 0x1FFFFFFFu) + r.length);
        }
        text.assign(memory_get_ram_ptr() + lo, memory_get_ram_ptr() + hi);
        dirty_ram_register_text_image(lo, text.data(), uint32_t(text.size()));
    }

    // The session's precision switches as start-up decides them: geometry correction and CPU mode
    // on, the position fallback off, no tolerance test.
    static void arm(bool preserve)
    {
        PgxpSessionSettings s{};
        s.geometry_correction = 1;
        s.cpu_mode = 1;
        s.position_fallback = 0;
        s.position_fallback_set = 1;
        s.preserve_projection = preserve;
        psx_pgxp_session_arm(nullptr, &s, nullptr);
    }

    // One run of the program from its entry; draw_only skips the projection (input word 0).
    void run(bool translated, bool draw_only = false, int32_t camera_dx = 0)
    {
        vtest::set_guest_input(0, draw_only ? 1 : 0);
        vtest::set_guest_input(1, uint32_t(camera_dx));
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = vtest::kGuestExit;
        g_drawn.clear();
        if (translated) {
            uint32_t pc = entry;
            for (int i = 0; i < 100000 && pc != vtest::kGuestExit; i++) {
                cpu.pc = 0;
                ASSERT_EQ(1, psx_dispatch_game_compiled(&cpu, pc)) << "no translation runs at " << std::hex << pc;
                pc = cpu.pc;
            }
            ASSERT_EQ(vtest::kGuestExit, pc);
        } else {
            psx_title_image_install(nullptr);
            cpu.pc = entry;
            uint32_t stopped = 0;
            const bool ended = vtest::run_guest(&cpu, 100000, &stopped);
            psx_title_image_install(image);
            ASSERT_TRUE(ended) << std::hex << stopped;
        }
        ASSERT_EQ(g_drawn.size(), 2u) << "two triangles";
    }

    // The guest addresses of the six vertex words (triangle 1, then triangle 2).
    static uint32_t vertex_address(int k)
    {
        const uint32_t list = vtest::guest_result(0);
        return list + (k < 3 ? 24u : 44u) + 4u * uint32_t(k % 3);
    }

    // Checks the drawn triangles against the projection.
    void expect_precise(bool preserve, int64_t camera_dx = 0)
    {
        const Expected v1 = project(1, preserve, camera_dx);
        const Expected want[6] = {project(0, preserve, camera_dx),
                                  {v1.x + kOffsetX, v1.y + kOffsetY, v1.tolerance},
                                  {},
                                  project(3, preserve, camera_dx),
                                  project(0, preserve, camera_dx),
                                  v1};
        for (int k = 0; k < 6; ++k) {
            const Precise &t = g_drawn[size_t(k / 3)];
            ASSERT_EQ(t.valid, 1) << "triangle " << k / 3;
            const double x = t.v[2 * (k % 3)] * kUnit, y = t.v[2 * (k % 3) + 1] * kUnit;
            if (k == 2) {
                // The SH dropped the precision of this word: the GPU draws its integer position.
                const uint32_t word = vtest::guest_result(3);
                EXPECT_EQ(t.v[4], int32_t(int16_t(word & 0xFFFF)) * 65536);
                EXPECT_EQ(t.v[5], int32_t(int16_t(word >> 16)) * 65536);
                continue;
            }
            EXPECT_NEAR(x, want[k].x, want[k].tolerance) << "vertex " << k;
            EXPECT_NEAR(y, want[k].y, want[k].tolerance) << "vertex " << k;
            EXPECT_NE(x, std::floor(x)) << "vertex " << k << " has a fraction";
        }
    }

    CPUState cpu{};
    uint32_t entry = 0;
    const PsxTitleImageRecord *image = nullptr;
    std::vector<uint8_t> text;
};

TEST_F(GeometryProgram, TheGpuDrawsThePreciseProjectionTranslatedAndInterpreted)
{
    for (const bool preserve : {false, true}) {
        SCOPED_TRACE(preserve ? "preserve-projection" : "console quotient");
        arm(preserve);
        std::vector<Precise> drawn[2];
        for (const bool translated : {true, false}) {
            SCOPED_TRACE(translated ? "translated" : "interpreted");
            const uint64_t shadow = stat(PGXP_STAT_FROM_SHADOW), fallback = stat(PGXP_STAT_FROM_FALLBACK),
                           none = stat(PGXP_STAT_NO_ANSWER), partial = stat(PGXP_STAT_PARTIAL_SHADOW);
            run(translated);
            if (HasFatalFailure()) return;
            expect_precise(preserve);
            EXPECT_EQ(stat(PGXP_STAT_FROM_SHADOW) - shadow, 5u);
            EXPECT_EQ(stat(PGXP_STAT_FROM_FALLBACK) - fallback, 0u);
            EXPECT_EQ(stat(PGXP_STAT_NO_ANSWER) - none, 1u);
            EXPECT_EQ(stat(PGXP_STAT_PARTIAL_SHADOW) - partial, 1u) << "the SH left the y half only";
            drawn[translated ? 0 : 1] = g_drawn;
        }
        EXPECT_TRUE(drawn[0] == drawn[1]) << "translated and interpreted runs drew different vertices";
    }
}

TEST_F(GeometryProgram, AStateLoadDropsPrecisionAndTheNextProjectionIsPreciseAgain)
{
    arm(true);
    run(true);
    if (HasFatalFailure()) return;
    expect_precise(true);

    // Without a load, drawing the same triangles again still finds their precision.
    run(true, true);
    if (HasFatalFailure()) return;
    expect_precise(true);

    uint8_t *image_bytes = nullptr;
    size_t length = 0;
    ASSERT_EQ(1, boot_state_save_buffer(&cpu, 0x1234u, entry, &image_bytes, &length));
    ASSERT_EQ(1, boot_state_load_buffer(image_bytes, length, 0x1234u, entry, &cpu));
    std::free(image_bytes);

    const uint64_t shadow = stat(PGXP_STAT_FROM_SHADOW);
    run(true, true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(stat(PGXP_STAT_FROM_SHADOW), shadow) << "no vertex is precise after the load";
    for (const Precise &t : g_drawn) EXPECT_EQ(t.valid, 0);

    run(true);
    if (HasFatalFailure()) return;
    expect_precise(true);
}

TEST_F(GeometryProgram, ACheckpointRolledBackRestoresTheShadowsOfTheTriangles)
{
    arm(false);
    run(true);
    if (HasFatalFailure()) return;
    struct Shadow {
        int current;
        uint32_t word;
        uint16_t flags, z;
        int32_t x, y;
        bool operator==(const Shadow &o) const
        {
            return current == o.current && word == o.word && flags == o.flags && z == o.z && x == o.x && y == o.y;
        }
    };
    auto shadows = [this] {
        std::vector<Shadow> out;
        for (int k = 0; k < 6; ++k) {
            Shadow s{};
            EXPECT_EQ(1, pgxp_debug_shadow(0, vertex_address(k), &s.current, &s.word, &s.flags, &s.x, &s.y, &s.z));
            out.push_back(s);
        }
        return out;
    };
    const std::vector<Shadow> before = shadows();
    for (int k : {0, 1, 3, 4, 5}) EXPECT_EQ(before[size_t(k)].current, 1) << k;

    gte_precision_checkpoint_begin();
    run(true, false, 7); // the camera moved: every word changes
    if (HasFatalFailure()) return;
    expect_precise(false, 7);
    const std::vector<Shadow> inside = shadows();
    for (int k : {0, 1, 3, 4, 5}) EXPECT_NE(inside[size_t(k)].x, before[size_t(k)].x) << k;
    gte_precision_checkpoint_rollback();

    const std::vector<Shadow> after = shadows();
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(after[size_t(k)] == before[size_t(k)]) << "vertex word " << k;
}

TEST_F(GeometryProgram, WithPgxpOffTheShadowTableIsNeverAllocatedAndTheGuestRunsAlike)
{
    VTEST_IN_OWN_PROCESS(); // the table, once allocated, is kept for the process
    run(true);
    if (HasFatalFailure()) return;
    EXPECT_EQ(pgxp_test_shadow_bytes(), 0u);
    EXPECT_EQ(pgxp_enabled(), 0);
    for (const Precise &t : g_drawn) EXPECT_EQ(t.valid, 0);
    uint32_t off[7];
    for (uint32_t i = 0; i < 7; ++i) off[i] = vtest::guest_result(i);

    arm(false);
    EXPECT_EQ(pgxp_test_shadow_bytes(), uint64_t(0x440000) * 36);
    run(true);
    if (HasFatalFailure()) return;
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(vtest::guest_result(i), off[i]) << "result word " << i;
}

// The debug server's answer to one request, run on this thread as its emulation thread runs it.
nlohmann::json ask(const std::string &request)
{
    const std::string line = std::string(debug_server_token()) + " " + request;
    size_t length = 0;
    const char *text = debug_server_answer_line(line.c_str(), 0, &length);
    return nlohmann::json::parse(std::string(text, length));
}

std::string hex(uint32_t v)
{
    char t[16];
    std::snprintf(t, sizeof t, "0x%08X", v);
    return t;
}

// A float from the signed-integer view of its bits.
double float_of(int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_F(GeometryProgram, TheDebugServerReportsThePrecisionOfTheRun)
{
    debug_server_init(debug_client::free_port());
    ASSERT_EQ(std::strlen(debug_server_token()), 32u);
    s_frame_count = 4242; // the trace frame the records take
    arm(false);

    // The switches: the session left CPU mode on, no tolerance test and the fallback off.
    nlohmann::json r = ask("{\"cmd\":\"pgxp\",\"id\":1}");
    EXPECT_EQ(r["enabled"], 1);
    EXPECT_EQ(r["cpu_mode"], 1);
    EXPECT_EQ(r["tolerance"], -1);
    EXPECT_EQ(r["position_fallback"], 0);
    EXPECT_EQ(r["active"], 1);
    EXPECT_EQ(r["suppress"], 0);
    pgxp_suppress_begin();
    r = ask("{\"cmd\":\"pgxp\",\"id\":2,\"cpu_mode\":0,\"culling\":1,\"preserve_projection\":-1}");
    pgxp_suppress_end();
    EXPECT_EQ(r["suppress"], 1);
    EXPECT_EQ(r["active"], 0);
    EXPECT_EQ(r["cpu_mode"], 0);
    EXPECT_EQ(r["culling"], 1);
    EXPECT_EQ(r["preserve_projection"], 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
    ask("{\"cmd\":\"pgxp\",\"id\":3,\"cpu_mode\":1,\"culling\":0}");

    const nlohmann::json before = ask("{\"cmd\":\"geom_correction\",\"id\":4}")["pgxp"];
    run(true);
    if (HasFatalFailure()) return;
    const nlohmann::json after = ask("{\"cmd\":\"geom_correction\",\"id\":5}")["pgxp"];
    ASSERT_EQ(after.size(), 28u) << after.dump(); // six switches, 21 counters and the word loads
    // Four projected vertices and two SWC2s; of the six drawn, five precise from their shadows with
    // their depths and the one the SH rewrote found with its y half only; triangle 1 mixed,
    // triangle 2 precise.
    const std::pair<const char *, int> deltas[] = {
        {"produced", 4}, {"swc2_stores", 2}, {"lookups", 6},     {"dataflow_hit", 5}, {"w_valid", 5},
        {"native", 1},   {"value_mismatch", 1}, {"fallback_hit", 0}, {"tri_precise", 1}, {"tri_mixed", 1},
        {"tri_native", 0}};
    for (const auto &[name, delta] : deltas)
        EXPECT_EQ(after[name].get<int64_t>() - before[name].get<int64_t>(), delta) << name;

    // The triangle ring: both triangles of this frame, oldest first.
    r = ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":6,\"frame\":4242}");
    ASSERT_EQ(r["count"], 2);
    ASSERT_EQ(r["tris"].size(), 2u);
    for (int t = 0; t < 2; ++t) {
        const nlohmann::json &tri = r["tris"][size_t(t)];
        SCOPED_TRACE(tri.dump());
        EXPECT_EQ(tri["f"], 4242);
        EXPECT_EQ(tri["op"], "0x20");
        EXPECT_EQ(tri["pass"], 0);
        EXPECT_EQ(tri["a"], hex((vertex_address(3 * t) - 4) & 0x1FFFFFFFu)) << "the command word's address";
        for (int k = 0; k < 3; ++k) {
            const nlohmann::json &v = tri["v"][size_t(k)];
            ASSERT_EQ(v.size(), 8u);
            const uint32_t word = vtest::guest_result(uint32_t(1 + 3 * t + k));
            EXPECT_EQ(v[1u], hex(word));
            EXPECT_EQ(v[2u], int16_t(word & 0xFFFF));
            EXPECT_EQ(v[3u], int16_t(word >> 16));
        }
    }
    const nlohmann::json &v0 = r["tris"][0u]["v"][0u], &v2 = r["tris"][0u]["v"][2u];
    const Expected p0 = project(0, false);
    EXPECT_EQ(v0[0u], 2); // from the shadow
    EXPECT_NEAR(float_of(v0[4u]), p0.x, p0.tolerance + 1e-4);
    EXPECT_NEAR(float_of(v0[5u]), p0.y, p0.tolerance + 1e-4);
    EXPECT_EQ(v0[6u], 0x07); // x, y and depth
    EXPECT_EQ(v0[7u], depth(0));
    EXPECT_EQ(v2[0u], 0); // the SH left no answer: the integer position
    EXPECT_EQ(float_of(v2[4u]), double(v2[2u].get<int>()));
    EXPECT_EQ(v2[6u], 0x02); // y only
    EXPECT_EQ(r["tris"][1u]["v"][0u][7u], depth(3));

    // Filters: another frame, an area no vertex lies in, checkpoint passes; y0 alone is no area.
    EXPECT_TRUE(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":7,\"frame\":4243}")["tris"].empty());
    EXPECT_TRUE(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":8,\"frame\":4242,\"x0\":600,\"x1\":700}")["tris"].empty());
    EXPECT_EQ(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":9,\"frame\":4242,\"y0\":2000}")["count"], 2);
    EXPECT_EQ(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":10,\"frame\":4242,\"count\":1}")["tris"][0u]["v"][0u][1u],
              hex(vtest::guest_result(4))) << "the newest is kept";
    EXPECT_TRUE(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":11,\"frame\":4242,\"pass\":1}")["tris"].empty());
    gte_precision_checkpoint_begin();
    run(true, true);
    gte_precision_checkpoint_rollback();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":12,\"frame\":4242,\"pass\":1}")["count"], 2);

    // The store ring: v0's word stored into triangle 1 by SW from $t2 with its precision.
    std::ostringstream q;
    q << "{\"cmd\":\"pgxp_store_ring\",\"id\":13,\"frame\":4242,\"addr_lo\":\"" << hex(vertex_address(0))
      << "\",\"addr_hi\":\"" << hex(vertex_address(0) + 4) << "\"}";
    r = ask(q.str());
    ASSERT_EQ(r["count"], 1) << r.dump();
    const nlohmann::json st = r["stores"][0u]; // a copy: r is asked again below
    EXPECT_EQ(st["f"], 4242);
    EXPECT_EQ(st["op"], "0x2B");
    EXPECT_EQ(st["reg"], 10);
    EXPECT_EQ(st["v"], hex(vtest::guest_result(1)));
    EXPECT_EQ(st["src_live"], 1);
    EXPECT_EQ(st["dst_flags"], 0x07);
    EXPECT_NEAR(st["x16"].get<int32_t>() * kUnit, p0.x, p0.tolerance);

    // Shadows: the three vertex words of triangle 1, and SXY2 holding v3 from the RTPS.
    r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":14,\"addr\":\"" + hex(vertex_address(0)) + "\",\"count\":3}");
    ASSERT_EQ(r["slots"].size(), 3u);
    EXPECT_EQ(r["slots"][0u]["key"], hex(vertex_address(0)));
    EXPECT_EQ(r["slots"][0u]["live"], 1);
    EXPECT_EQ(r["slots"][0u]["value"], hex(vtest::guest_result(1)));
    EXPECT_EQ(r["slots"][0u]["z"], depth(0));
    EXPECT_EQ(r["slots"][0u]["x16"], st["x16"]);
    EXPECT_EQ(r["slots"][2u]["key"], hex(vertex_address(2)));
    EXPECT_EQ(r["slots"][2u]["flags"], 0x02);
    r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":15,\"space\":\"gte\",\"index\":14}");
    EXPECT_EQ(r["slots"][0u]["value"], hex(vtest::guest_result(4)));
    EXPECT_EQ(r["slots"][0u]["z"], depth(3));
    EXPECT_EQ(ask("{\"cmd\":\"pgxp_shadow\",\"id\":16,\"space\":\"gte\",\"index\":40}")["slots"][0u]["live"], 0);

    // The miss ring: precise-word loads (the GPU's perspective path) of v0 under another word and
    // of the word the SH rewrote; v0's own word is no miss.
    const uint64_t misses = ask("{\"cmd\":\"pgxp_miss_ring\",\"id\":17}")["total"];
    gte_precision_load_word(vertex_address(0), vtest::guest_result(1) ^ 1, nullptr, nullptr, nullptr);
    gte_precision_load_word(vertex_address(2), vtest::guest_result(3), nullptr, nullptr, nullptr);
    gte_precision_load_word(vertex_address(0), vtest::guest_result(1), nullptr, nullptr, nullptr);
    r = ask("{\"cmd\":\"pgxp_miss_ring\",\"id\":18,\"count\":2}");
    EXPECT_EQ(r["total"], misses + 2);
    ASSERT_EQ(r["entries"].size(), 2u);
    EXPECT_EQ(r["entries"][0u]["reason"], "mismatch");
    EXPECT_EQ(r["entries"][0u]["packet"], hex(vtest::guest_result(1) ^ 1));
    EXPECT_EQ(r["entries"][0u]["shadow"], hex(vtest::guest_result(1)));
    EXPECT_EQ(r["entries"][1u]["reason"], "partial");
    EXPECT_EQ(r["entries"][1u]["addr"], hex(vertex_address(2)));
    EXPECT_EQ(r["entries"][1u]["live"], 1);
    EXPECT_EQ(ask("{\"cmd\":\"geom_correction\",\"id\":19}")["pgxp"]["word"]["hit"],
              before["word"]["hit"].get<int>() + 1);
    debug_server_shutdown();
}

} // namespace
