// The demo's disc booted through the translated OpenBIOS, as the executable boots it: the same
// console lines whether the title runs translated or interpreted and whether the BIOS call
// shortcuts and the boot skip are on or off; pad input moving the cube; the card record.

#include "core/bios_shortcuts.h"
#include "core/coherence.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug/trace_rings.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "overlay/dirty_dispatch.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"
#include "translated/psx_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using test_disc::Bytes;

// The reflected CRC-32 bit by bit (the demo computes the same in guest code).
uint32_t crc32_bitwise(const Bytes &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The demo's profile written into the test's folder (absolute paths to the installed files), with
// the BIOS boot settings under test.
std::string demo_profile(bool fast_boot, bool kernel_shortcuts, bool keep_intro)
{
    const std::string bin = vtest::bin_dir();
    std::string runtime = "[runtime]\nopenbios = true\n";
    runtime += std::string("fast_boot = ") + (fast_boot ? "true" : "false") + "\n";
    runtime += std::string("bios_hle = ") + (kernel_shortcuts ? "true" : "false") + "\n";
    runtime += std::string("bios_hle_keep_intro = ") + (keep_intro ? "true" : "false") + "\n";
    runtime += "\n[controller]\np1_device = \"keyboard\"\ndefault_mode = \"analog\"\n";
    return vtest::write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds", runtime);
}

// What the demo prints on a fresh memory card, worked out from its data file.
std::vector<std::string> expected_fresh_lines()
{
    const Bytes data = test_disc::read_file(std::string(VANDORIEL_BINARY_DIR) + "/demo/disc_root/DATA.BIN");
    char crc_line[96];
    std::snprintf(crc_line, sizeof crc_line, "demo: DATA.BIN %zu bytes crc32 %08X", data.size(), crc32_bitwise(data));
    return {"BIOS: booting cdrom:\\VNDR_000.01;1",
            "demo: Vandoriel demo VNDR-00001",
            crc_line,
            "demo: no card record",
            "demo: card record saved (boot 1)",
            "demo: ready",
            "demo: wide markers 3", // at 4:3, without the installed profile's draw-distance clamp
            "demo: running"};
}

// What the displayed frame shows: pixels of the cube around the centre (not the background fill,
// 15-bit 0x1841), how many colours its lit texture takes there, and the white of the title text.
struct Picture {
    int cube_pixels = 0, cube_colours = 0, text_pixels = 0;
    uint16_t beside_cube = 0; // a pixel well right of the cube: the background
};

Picture displayed_picture()
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint16_t *vram = gpu_get_vram();
    const auto px = [&](int x, int y) { return uint16_t(vram[(info.y + y) * GPU_VRAM_WIDTH + info.x + x] & 0x7FFF); };
    Picture p;
    p.beside_cube = px(300, 120);
    std::vector<uint16_t> colours;
    for (int y = 70; y < 170; ++y)
        for (int x = 110; x < 210; ++x) {
            const uint16_t c = px(x, y);
            if (c == 0x1841) continue;
            ++p.cube_pixels;
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
        }
    p.cube_colours = int(colours.size());
    for (int y = 8; y < 16; ++y)
        for (int x = 8; x < 100; ++x) p.text_pixels += px(x, y) == 0x7FFF;
    return p;
}

// (translated title, boot skip, kernel-call shortcuts)
class DemoBootModes : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

TEST_P(DemoBootModes, PrintsTheSameConsoleLines)
{
    VTEST_IN_OWN_PROCESS();
    const auto [translated, boot_skip, shortcuts] = GetParam();
    vtest::BootOptions opt;
    // The kernel-call shortcuts imply the boot skip unless the intro is kept.
    opt.game = demo_profile(boot_skip, shortcuts, shortcuts && !boot_skip);
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: running\n";
    if (!translated) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << "after " << run.frames << " frames:\n" << run.tty;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.tty_lines(), expected_fresh_lines());
    EXPECT_NE(psx_title_image(), nullptr) << "the demo's own disc keeps the demo's title image";

    // The BIOS always runs translated, and never from code that changed after it was translated.
    EXPECT_GT(g_dispatch_static_hits, 0u);
    KernelBlessStats bless{};
    psx_kernel_bless_stats(&bless);
    EXPECT_GT(bless.blessed, 0u);
    EXPECT_EQ(bless.mismatched, 0u);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 0u) << "a dispatch found no code";
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    if (translated) {
        // Of the title only the scene overlay it loads from the disc at run time is interpreted
        // (page 0x100, at 0x80100000): no page of its own code ever ran in the interpreter.
        for (uint32_t page = 0; page < 2048; page++)
            EXPECT_TRUE(page == 0x100 || !((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1))
                << "a title instruction of page 0x" << std::hex << page << " was interpreted";
    } else
        EXPECT_GT(g_dirty_ram_insns_run, 100000u) << "the title should have been interpreted";

    // Low RAM as the kernel leaves it: the first 16 bytes and the exception sentinel's word free,
    // the vectors in their decoded shapes (lui/addiu/jr/nop through k0 at 0x80 and t0 at 0xA0,
    // 0xB0, 0xC0), the thread and event tables published at 0x108-0x124.
    const uint8_t *ram = memory_get_ram_ptr();
    EXPECT_EQ(std::count(ram, ram + 16, 0), 16);
    EXPECT_EQ(le32(ram + 0x48), 0u);
    for (uint32_t at : {0x80u, 0xA0u, 0xB0u, 0xC0u}) {
        const uint32_t reg = at == 0x80 ? 26 : 8;
        EXPECT_EQ(le32(ram + at) >> 16, 0x3C00u | reg) << std::hex << at;
        EXPECT_EQ(le32(ram + at + 4) >> 16, 0x2400u | reg << 5 | reg) << std::hex << at;
        EXPECT_EQ(le32(ram + at + 8), reg << 21 | 8u) << std::hex << at;
        EXPECT_EQ(le32(ram + at + 12), 0u) << std::hex << at;
    }
    EXPECT_EQ(le32(ram + 0x114), 4u * 192u) << "TCB = 4 from SYSTEM.CNF";
    EXPECT_EQ(le32(ram + 0x124), 16u * 28u) << "EVENT = 10 (hexadecimal) from SYSTEM.CNF";

    // The cube and the text on screen.
    const Picture pic = displayed_picture();
    EXPECT_EQ(pic.beside_cube, 0x1841);
    EXPECT_GT(pic.cube_pixels, 3000);
    EXPECT_GT(pic.cube_colours, 6) << "a lit, textured cube shows several colours";
    EXPECT_GT(pic.text_pixels, 100);

    // The demo's sound: voice 0 keyed on at the start of its data in sound RAM (byte 0x1000).
    std::vector<SpuEvent> events(size_t(std::min<uint64_t>(spu_event_total(), 4096)));
    events.resize(spu_event_get(events.data(), uint32_t(events.size())));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const SpuEvent &e) {
        return e.kind == SPU_EV_KEYON && e.voice == 0 && e.address == 0x1000;
    }));

    // The shortcuts really answered (event calls) or stepped aside (the shell), as configured.
    int answered = 0, shell_skipped = 0;
    for (uint64_t seq = 0; seq < psx_hle_ring_seq(); ++seq) {
        HleCallRecord r{};
        if (!psx_hle_ring_entry(seq, &r)) continue;
        answered += r.outcome == 1 && r.vector == 0xB0;
        shell_skipped += r.outcome == 2;
    }
    EXPECT_EQ(answered > 0, shortcuts);
    EXPECT_EQ(shell_skipped, boot_skip ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, DemoBootModes,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) ? "Translated" : "Interpreted") +
                                    (std::get<1>(info.param) ? "BootSkip" : "Intro") +
                                    (std::get<2>(info.param) ? "Shortcuts" : "NoShortcuts");
                         });

// Holding right on the pad moves the cube; when it stops, the demo prints where it is and saves
// it with its record to the card in the first port, which the test then reads from the card file:
// the directory entry of the demo's file, its first block, the record in the block's third sector.
TEST(DemoPad, RightOnThePadMovesTheCubeAndTheCardKeepsWhereItStopped)
{
    VTEST_IN_OWN_PROCESS();
    constexpr uint16_t kRight = 0x0020;
    constexpr uint32_t kHeld = 20;
    vtest::BootOptions opt;
    opt.game = demo_profile(true, true, false);
    opt.disc = vtest::bin_dir() + "/demo.cue";
    uint32_t press_from = 0;
    opt.on_frame = [&](uint32_t frame, const std::string &tty) {
        if (!press_from && tty.find("demo: running\n") != std::string::npos) press_from = frame + 1;
        if (press_from && frame >= press_from && frame < press_from + kHeld)
            sio_set_pad_state_slot(0, uint16_t(~kRight));
    };
    opt.stop_when = [](const std::string &tty) { return tty.find("demo: cube moved to") != std::string::npos; };
    opt.frames_after_stop = 10;
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << run.tty;

    int x = -1, y = -1;
    const size_t at = run.tty.find("demo: cube moved to");
    ASSERT_EQ(std::sscanf(run.tty.c_str() + at, "demo: cube moved to (%d, %d)", &x, &y), 2);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(x % 4, 0) << "four units a frame";
    EXPECT_GE(x, int(4 * (kHeld - 2)));
    EXPECT_LE(x, int(4 * (kHeld + 1)));
    EXPECT_NE(run.tty.find("demo: card record saved (boot 1)\n", at), std::string::npos);

    const Bytes card = test_disc::read_file("card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    int block = -1;
    for (int f = 1; f < 16; ++f) {
        const uint8_t *e = card.data() + 128 * f;
        if (e[0] == 0x51 && std::string(reinterpret_cast<const char *>(e + 10)) == "BAVNDR-00001DEMO") block = f;
    }
    ASSERT_GT(block, 0) << "no directory entry of the demo's file";
    const uint8_t *entry = card.data() + 128 * block;
    EXPECT_EQ(le32(entry + 4), 8192u);
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum ^= entry[i];
    EXPECT_EQ(entry[127], sum) << "directory entry checksum";
    const uint8_t *file = card.data() + 8192 * block;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file), 2), "SC");
    const uint8_t *rec = file + 256;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec), 4), "VDSV");
    const uint32_t version = le32(rec + 4), boots = le32(rec + 8), rx = le32(rec + 12), ry = le32(rec + 16);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(boots, 1u);
    EXPECT_EQ(int32_t(rx), x);
    EXPECT_EQ(int32_t(ry), 0);
    EXPECT_EQ(le32(rec + 20), 0x5A5A0000u ^ version ^ (boots * 31u) ^ (rx * 7u) ^ (ry * 13u));
}

// A card that already holds the demo's record (made here by the card's file-system layout): the
// demo loads it, counts one more boot and saves that.
TEST(DemoCard, LoadsTheRecordACardAlreadyHolds)
{
    VTEST_IN_OWN_PROCESS();
    Bytes card(131072, 0);
    const auto seal = [&](size_t frame) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= card[frame * 128 + size_t(i)];
        card[frame * 128 + 127] = x;
    };
    card[0] = 'M', card[1] = 'C';
    seal(0);
    for (size_t f = 1; f < 16; ++f) {
        card[f * 128] = 0xA0;
        card[f * 128 + 8] = card[f * 128 + 9] = 0xFF;
        seal(f);
    }
    // block 3 holds the file: entry 3 in use (first and only block), 8 KiB, no next block
    uint8_t *e = card.data() + 3 * 128;
    e[0] = 0x51;
    e[5] = 0x20; // size 0x2000
    const std::string name = "BAVNDR-00001DEMO";
    std::copy(name.begin(), name.end(), e + 10);
    seal(3);
    uint8_t *file = card.data() + 3 * 8192;
    file[0] = 'S', file[1] = 'C';
    uint8_t *rec = file + 256;
    const uint32_t words[6] = {0x56534456u /* "VDSV" */, 1, 7, uint32_t(-12), 40, 0};
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) rec[4 * i + k] = uint8_t(words[i] >> (8 * k));
    const uint32_t check = 0x5A5A0000u ^ 1u ^ (7u * 31u) ^ (uint32_t(-12) * 7u) ^ (40u * 13u);
    for (int k = 0; k < 4; ++k) rec[20 + k] = uint8_t(check >> (8 * k));
    std::memcpy(card.data() + 63 * 128, card.data(), 128);
    test_disc::write_file("card1.mcd", card);

    vtest::BootOptions opt;
    opt.game = demo_profile(true, true, false);
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: ready\n";
    const vtest::BootRun run = vtest::boot_disc(opt);
    EXPECT_NE(run.tty.find("demo: card record: boot 7, cube at (-12, 40)\ndemo: card record saved (boot 8)\n"),
              std::string::npos)
        << run.tty;
    const Bytes after = test_disc::read_file("card1.mcd");
    ASSERT_EQ(after.size(), card.size());
    EXPECT_EQ(le32(after.data() + 3 * 8192 + 256 + 8), 8u);
}

// The CPU context the guest starts from holds the GTE's derived registers as the console reports
// them (LZCR of a zero LZCS is 32), so the first state image equals every later image of the same
// machine instead of differing in one register the guest never wrote.
TEST(DemoStart, TheCpuContextStartsWithTheGtesDerivedRegisters)
{
    VTEST_IN_OWN_PROCESS();
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.max_frames = 1;
    uint32_t lzcr = 0;
    opt.before_guest = [&](const CPUState &cpu) { lzcr = cpu.gte_data[31]; };
    vtest::boot_disc(opt);
    EXPECT_EQ(lzcr, 32u);
}

} // namespace
