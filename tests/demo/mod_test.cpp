// A mod package acting on the running demo, through the executable's own start-up: a guarded write
// to the demo's executable in RAM (a console line's text), a guarded patch of the demo's data file
// on the disc (the checksum the demo prints of it), and a plug-in compiled into this binary whose
// activation and VBlank callbacks run, whose entry hook sees every call of the demo's text
// formatter, whose filter keeps the demo's sound from playing and whose instruction hook fires at
// the first instruction of the demo's checksum routine. The debug server's mod commands answer the
// plug-in's counter and the read it recorded. Function-entry, filter and instruction
// hooks act where the guest's code is interpreted; the translated demo meets only the writes, the
// disc view and the VBlank.
//
// Addresses come from the demo's link map (its ELF symbols) and the string's place in DEMO.EXE;
// the expected checksum from the data file as built, patched here by hand.

#include "debug/debug_server.h"
#include "devices/spu.h"
#include "mods/mod_api.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_runtime.h"
#include "mods/resident_pack.h"
#include "tests/debug/debug_client.h"
#include "tests/debug/in_process.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = test_disc::Bytes;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// The function symbols of a 32-bit little-endian ELF file, by name.
std::map<std::string, uint32_t> elf_functions(const std::string &path)
{
    const Bytes elf = test_disc::read_file(path);
    std::map<std::string, uint32_t> out;
    const uint32_t shoff = le32(&elf[0x20]);
    const uint16_t shentsize = le16(&elf[0x2E]), shnum = le16(&elf[0x30]);
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t *sh = &elf[shoff + size_t(i) * shentsize];
        if (le32(sh + 4) != 2) continue; // SHT_SYMTAB
        const uint8_t *strsh = &elf[shoff + size_t(le32(sh + 24)) * shentsize];
        const char *strtab = reinterpret_cast<const char *>(&elf[le32(strsh + 16)]);
        for (uint32_t off = le32(sh + 16); off + 16 <= le32(sh + 16) + le32(sh + 20); off += 16) {
            const uint8_t *sym = &elf[off];
            if ((sym[12] & 0xF) == 2) out[strtab + le32(sym)] = le32(sym + 4); // STT_FUNC
        }
    }
    return out;
}

// The guest address of the first occurrence of `text` in a PS-X EXE once loaded.
uint32_t exe_address_of(const Bytes &exe, const std::string &text)
{
    const auto at = std::search(exe.begin() + 0x800, exe.end(), text.begin(), text.end());
    EXPECT_NE(at, exe.end()) << text;
    return le32(&exe[0x18]) + uint32_t(at - exe.begin() - 0x800);
}

std::string hex(const Bytes &b)
{
    std::string h;
    char x[3];
    for (uint8_t c : b) std::snprintf(x, sizeof x, "%02x", c), h += x;
    return h;
}

// What the test's plug-in saw.
struct Seen {
    int activations = 0, vblanks = 0, formats = 0, crc_insns = 0, sounds_filtered = 0;
} g_seen;
uint32_t g_format, g_sound_play, g_crc32, g_crc32_word;

void on_activation()
{
    ++g_seen.activations;
    psx_resident_record("test.read", 0, 16, 2048, 1); // a read the plug-in answered
}
void on_vblank()
{
    ++g_seen.vblanks;
    psx_mod_counter_add("test.demo-hooks.vblanks", 1);
}
void on_format(CPUState *, uint32_t) { ++g_seen.formats; }
int skip_sound(CPUState *, uint32_t)
{
    ++g_seen.sounds_filtered;
    return 1;
}
void on_crc(CPUState *, uint32_t) { ++g_seen.crc_insns; }

const int g_registered = [] {
    psx_mod_register_activation_plugin("test.demo-hooks", on_activation);
    psx_mod_register_vblank_plugin("test.demo-hooks", on_vblank);
    return 0;
}();

// The demo's data file: where its sector lies on the disc and what it holds.
struct DataFile {
    uint32_t lba = 0;
    Bytes bytes;
};

DataFile demo_data_file()
{
    DataFile f;
    f.bytes = test_disc::read_file(std::string(VANDORIEL_BINARY_DIR) + "/demo/disc_root/DATA.BIN");
    const Bytes disc = test_disc::read_file(vtest::bin_dir() + "/demo.bin");
    for (size_t lba = 0; (lba + 1) * 2352 <= disc.size(); ++lba)
        if (std::equal(f.bytes.begin(), f.bytes.begin() + 2048, disc.begin() + lba * 2352 + 24)) {
            f.lba = uint32_t(lba);
            break;
        }
    EXPECT_NE(f.lba, 0u) << "DATA.BIN not found on the demo disc";
    return f;
}

class DemoMod : public ::testing::TestWithParam<bool> {};

TEST_P(DemoMod, APackagePatchesTheDemoAndItsPlugInRuns)
{
    VTEST_IN_OWN_PROCESS();
    const bool translated = GetParam();
    (void)g_registered;
    const std::string bin = vtest::bin_dir();
    const std::map<std::string, uint32_t> fn = elf_functions(std::string(VANDORIEL_BINARY_DIR) + "/demo/demo.elf");
    g_format = fn.at("demo_format");
    g_sound_play = fn.at("sound_play");
    g_crc32 = fn.at("demo_crc32");
    const Bytes exe = test_disc::read_file(bin + "/DEMO.EXE");
    g_crc32_word = le32(&exe[0x800 + (g_crc32 - le32(&exe[0x18]))]);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("test.demo-hooks", g_format, on_format), 1);
    ASSERT_EQ(psx_mod_register_function_filter_plugin("test.demo-hooks", g_sound_play, skip_sound), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("test.demo-hooks", g_crc32, g_crc32_word, on_crc), 1);

    // The package: "ready" becomes "armed" in the executable, and the first texel byte of the data
    // file is inverted on the disc.
    const uint32_t ready = exe_address_of(exe, "demo: ready") + 6;
    DataFile data = demo_data_file();
    const uint32_t texel = le32(&data.bytes[8]);
    const uint8_t stock = data.bytes[texel];
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", ready);
    const std::string manifest =
        "format_version = 9\nid = \"demo.mod\"\nversion = \"1.0.0\"\nname = \"Demo mod\"\n\n"
        "[[target]]\ngame_id = \"VNDR-00001\"\n"
        "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
        "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::string(address) +
        "\nexpected = \"" + hex({'r', 'e', 'a', 'd', 'y'}) + "\"\nreplace = \"" + hex({'a', 'r', 'm', 'e', 'd'}) + "\"\n"
        "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
        std::to_string(uint64_t(data.lba) * 2048 + texel) + "\nexpected = \"" + hex({stock}) + "\"\nreplace = \"" +
        hex({uint8_t(~stock)}) + "\"\n"
        "[[plugin]]\nfeature = \"main\"\nid = \"test.demo-hooks\"\n";
    test_disc::write_text("mods/installed/demo.mod/1.0.0/manifest.toml", manifest);
    {
        VandorielV4::ModPackageManager m{fs::absolute("mods")};
        std::string error;
        ASSERT_TRUE(m.scan(&error)) << error;
        ASSERT_TRUE(m.warnings.empty()) << m.warnings.front();
        m.selections["demo.mod"].enabled = true;
        ASSERT_TRUE(m.save_state(&error)) << error;
    }

    vtest::use_working_dir_as_exe_dir();
    vtest::BootOptions opt;
    opt.game = vtest::write_test_profile("VNDR-00001", bin + "/DEMO.EXE", bin + "/demo.cue", bin + "/demo.seeds");
    opt.disc = bin + "/demo.cue";
    opt.stop_text = "demo: running\n";
    if (!translated) opt.env.push_back({"PSX_FORCE_INTERP", "1"});
    // The debug server's mod commands, asked on the emulation thread while the plug-in runs.
    nlohmann::json counters, reads, late_reads, status;
    int vblanks_asked = -1;
    opt.on_frame = [&](uint32_t frame, const std::string &) {
        if (frame == 1) debug_server_init(debug_client::free_port());
        if (frame != 30) return;
        vblanks_asked = g_seen.vblanks;
        counters = debug_client::ask_in_process("{\"cmd\":\"mod_counters\"}");
        reads = debug_client::ask_in_process("{\"cmd\":\"resident_events\",\"count\":8}");
        late_reads = debug_client::ask_in_process("{\"cmd\":\"resident_events\",\"frame_lo\":100000}");
        status = debug_client::ask_in_process("{\"cmd\":\"resident_status\"}");
    };
    const vtest::BootRun run = vtest::boot_disc(opt);
    debug_server_shutdown();
    ASSERT_TRUE(run.stopped_on_text) << run.tty;
    ASSERT_GT(vblanks_asked, 0);
    const auto counter = std::find_if(counters["counters"].begin(), counters["counters"].end(), [](const auto &c) {
        return c["name"] == "test.demo-hooks.vblanks";
    });
    ASSERT_NE(counter, counters["counters"].end()) << counters.dump();
    EXPECT_EQ((*counter)["count"], vblanks_asked);
    EXPECT_GT((*counter)["last_frame"].get<uint64_t>(), 0u);
    EXPECT_EQ(counters["overflow"], 0);
    ASSERT_EQ(reads["entries"].size(), 1u) << reads.dump();
    EXPECT_EQ(reads["entries"][0]["op"], "test.read");
    EXPECT_EQ(reads["entries"][0]["lba"], 16);
    EXPECT_EQ(reads["entries"][0]["bytes"], 2048);
    EXPECT_EQ(reads["entries"][0]["served"], 1);
    EXPECT_EQ(reads["total"], 1);
    EXPECT_TRUE(late_reads["entries"].empty()) << "no read at or after frame 100000";
    EXPECT_EQ(late_reads["capacity"], 8192);
    EXPECT_TRUE(status["packs"].is_array()) << status.dump();

    data.bytes[texel] = uint8_t(~stock);
    char crc_line[96];
    std::snprintf(crc_line, sizeof crc_line, "demo: DATA.BIN %zu bytes crc32 %08lX", data.bytes.size(),
                  crc32(0, data.bytes.data(), uInt(data.bytes.size())));
    const std::vector<std::string> lines = run.tty_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), crc_line), lines.end()) << run.tty;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "demo: armed"), lines.end()) << run.tty;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "demo: ready"), lines.end());

    EXPECT_EQ(g_seen.activations, 1);
    EXPECT_GE(g_seen.vblanks, 60);
    std::vector<SpuEvent> events(size_t(std::min<uint64_t>(spu_event_total(), 4096)));
    events.resize(spu_event_get(events.data(), uint32_t(events.size())));
    const bool sound = std::any_of(events.begin(), events.end(),
                                   [](const SpuEvent &e) { return e.kind == SPU_EV_KEYON && e.address == 0x1000; });
    if (translated) {
        EXPECT_EQ(g_seen.formats, 0) << "translated calls do not pass the interpreter's entry hooks";
        EXPECT_TRUE(sound);
    } else {
        EXPECT_GE(g_seen.formats, 2 * 60) << "two lines formatted every frame";
        EXPECT_EQ(g_seen.sounds_filtered, 1);
        EXPECT_FALSE(sound) << "the filter skipped sound_play";
        EXPECT_EQ(g_seen.crc_insns, 1) << "the checksum routine ran once";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DemoMod, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "Translated" : "Interpreted"); });

} // namespace
