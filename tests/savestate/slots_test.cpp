// Save-state slots: file names and the per-BIOS folders, requests and their refusals, the poll's
// safe resume point and deferral, loads with their rollback copy, thumbnails, whole-file
// replacement of every file of a slot, and the status record.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "app/frontend/host_osd.h"
#include "app/savestate/savestate.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/frame_records.h"
#include "gpu/gpu.h"
#include "tests/savestate/ss_machine.h"
#include "tests/support/descriptors.h"
#include "tests/support/own_process.h"

namespace fs = std::filesystem;
using namespace sstest;

namespace {

// Exercises the slot calls in two steps: a request only marks work as pending, and savestate_poll
// carries it out, defers it or fails it. The fixture's hooks collect on-screen messages in g_osd
// and resumed addresses in g_resumed, and g_now drives the clock that deferral is measured with.
// Most tests call configure() first, then compare machine records, slot file bytes and stderr text
// from before and after a poll. Several rewrite a slot's files on disk between the save and the
// load to provoke a particular refusal.
constexpr uint32_t kBios = 0x00C0FFEEu;
constexpr uint32_t kEntry = 0x80010000u;
// Differs from kEntry, so a resume at the entry point can't pass for a resume at the saved
// address.
constexpr uint32_t kResume = 0x80010100u;

// The hooks are lambdas without captures, so what they record has to live at namespace scope.
// SetUp empties both lists for each test.
std::vector<std::string> g_osd;
std::vector<uint32_t> g_resumed;
// Milliseconds, as the two-second deferral test shows. Tests only ever add to it, and SetUp
// doesn't reset it.
double g_now = 1000.0;

// Gives each test a booted machine whose pc is already a usable resume point, with the message,
// resume and clock hooks installed. Configuration is left to the test, because some check the
// calls before it and others must put files in place first.
class SlotsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        boot_full_machine(&cpu);
        g_osd.clear();
        g_resumed.clear();
        host_osd_set_push_hook([](const char *text, int) { g_osd.emplace_back(text); });
        savestate_set_resume_hook([](uint32_t pc) { g_resumed.push_back(pc); });
        savestate_set_clock([] { return g_now; });
        cpu.pc = kResume;
    }
    void configure() { savestate_configure("states", kBios, kEntry, "scph1001", 0); }
    // Builds the name of a slot's image or of a companion file by replacing the last three
    // characters, "pst", with `ext`. path(4, "thumb") thus names the thumbnail beside slot 4's
    // image. It needs a configured directory and a slot from 0 to 11.
    std::string path(int slot, const char *ext = "pst")
    {
        char p[600];
        EXPECT_EQ(savestate_slot_path(slot, p, sizeof p), 1);
        std::string s = p;
        return s.substr(0, s.size() - 3) + ext;
    }
    // Asks for a save and polls once at the safe resume point.
    bool save_slot(int slot)
    {
        if (!savestate_request_save(slot)) return false;
        savestate_poll(&cpu, kResume);
        // True only when this single poll finished the save. A deferred request is still pending
        // and counts as false, so callers need a usable resume point.
        return !savestate_pending() && !savestate_take_save_failed();
    }
    CPUState cpu{};
};

// Returns the ids found in an image file. A parse failure is recorded as a test failure, and a
// repeated id appears once.
std::set<uint32_t> section_ids(const std::string &file)
{
    Image img;
    EXPECT_TRUE(parse_image(read_file(file), &img)) << file;
    std::set<uint32_t> ids;
    for (const Section &s : img.sections) ids.insert(s.id);
    return ids;
}

// Builds a well-formed thumbnail file: three header words, then 128 x 96 pixels that all hold
// `fill`. That makes 12291 words, or 49164 bytes.
std::vector<uint8_t> thumb_file(uint32_t fill)
{
    std::vector<uint32_t> words(3 + 128 * 96, fill);
    words[0] = 0x48545350u;
    words[1] = 128;
    words[2] = 96;
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Builds a 64-byte stub with just enough header for the move into BIOS folders: the BIOS value
// sits in the third word, at byte 8, and the rest is zero.
std::vector<uint8_t> legacy_header(uint32_t bios)
{
    std::vector<uint8_t> b(64, 0);
    const uint32_t head[3] = {0x50535842u, 9u, bios};
    std::memcpy(b.data(), head, sizeof head);
    return b;
}

} // namespace

TEST_F(SlotsTest, SlotFilesAreNamedByEntryPointDiscAndSlot)
{
    char p[600];
    EXPECT_EQ(savestate_slot_path(3, p, sizeof p), 0) << "nothing before configuration";
    savestate_set_disc_scope(2);
    // The doubled slash at the end of the directory doesn't reach the file name.
    savestate_configure("states//", kBios, kEntry, "openbios", 0x1234);
    ASSERT_EQ(savestate_slot_path(3, p, sizeof p), 1);
    EXPECT_STREQ(p, "states/openbios/state_80010000_disc2_slot03.pst");
    EXPECT_TRUE(fs::is_directory("states/openbios"));
    // Takes effect on the next path without configuring again: the disc token disappears from the
    // name.
    savestate_set_disc_scope(0);
    ASSERT_EQ(savestate_slot_path(11, p, sizeof p), 1);
    EXPECT_STREQ(p, "states/openbios/state_80010000_slot11.pst");
    EXPECT_EQ(savestate_slot_path(12, p, sizeof p), 0);
    EXPECT_EQ(savestate_slot_path(-1, p, sizeof p), 0);
    EXPECT_EQ(savestate_slot_path(0, p, 10), 0) << "a buffer too small for the name";

    savestate_configure("flat", kBios, 0x80020000u, "", 0);
    ASSERT_EQ(savestate_slot_path(0, p, sizeof p), 1);
    EXPECT_STREQ(p, "flat/state_80020000_slot00.pst");
    savestate_configure("", kBios, 0x8001ABCDu, "openbios", 0);
    ASSERT_EQ(savestate_slot_path(5, p, sizeof p), 1);
    EXPECT_STREQ(p, "state_8001ABCD_slot05.pst");
}

TEST_F(SlotsTest, EveryOneOfTheTwelveSlotsSavesAndLoadsTheWholeMachine)
{
    configure();
    std::vector<MachineRecord> saved;
    for (int slot = 0; slot < 12; ++slot) {
        // Each slot gets its own fill, 100 to 111, so loading the wrong slot shows up as a
        // difference in the records.
        fill_machine(&cpu, 100 + uint32_t(slot));
        // Set after the fill and before the record, so the recorded pc is also the address the
        // save resumes at.
        cpu.pc = kResume;
        saved.push_back(record_machine(cpu));
        ASSERT_TRUE(save_slot(slot)) << "slot " << slot;
        EXPECT_EQ(savestate_last_save_pc(), kResume);
        EXPECT_TRUE(savestate_slot_exists(slot));
        EXPECT_TRUE(fs::exists(path(slot, "thumb")));
        const std::set<uint32_t> ids = section_ids(path(slot));
        // The sections every slot image must contain. 17 and 19 are not demanded here.
        for (uint32_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 21})
            EXPECT_TRUE(ids.count(id)) << "slot " << slot << " lacks section " << id;
    }
    for (int slot = 11; slot >= 0; --slot) {
        // Overwrites the machine before each load, pc included, so a load that restored nothing
        // couldn't match the record.
        fill_machine(&cpu, 7);
        cpu.pc = 0x80012340u;
        ASSERT_EQ(savestate_request_load(slot), 1);
        EXPECT_EQ(savestate_pending(), 1);
        savestate_poll(&cpu, 0x80012340u);
        // Loads run from slot 11 down, so the count is 1 after slot 11 and 12 after slot 0.
        ASSERT_EQ(g_resumed.size(), size_t(12 - slot)) << "slot " << slot << " resumed the guest";
        EXPECT_EQ(g_resumed.back(), kResume);
        EXPECT_EQ(savestate_take_load_completed(), 1);
        EXPECT_EQ(record_diff(record_machine(cpu), saved[size_t(slot)]), "") << "slot " << slot;
    }
    char json[256];
    savestate_status_json(json, sizeof json);
    // The generation counts finished operations: twelve saves and twelve loads make 24. The last
    // one was the load of slot 0.
    EXPECT_STREQ(json, "\"generation\":24,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":0");
}

TEST_F(SlotsTest, ALoadRestartsAnArmedFrameFingerprint)
{
    configure();
    ASSERT_TRUE(save_slot(0));
    ASSERT_EQ(frame_records_history_start(), 1);
    debug_server_set_cpu(&cpu);
    debug_server_record_frame();
    ASSERT_EQ(frame_records_fp_total(), 1u);
    // Armed after the save, so the load below is the only slot operation that can trigger the
    // reset. One frame has been counted by now, and the total must fall from 1 to 0.
    frame_records_fp_arm_reset_on_load();
    ASSERT_EQ(savestate_request_load(0), 1);
    savestate_poll(&cpu, kResume);
    ASSERT_EQ(g_resumed.size(), 1u);
    EXPECT_EQ(frame_records_fp_total(), 0u);
}

TEST_F(SlotsTest, ASaveWaitsForASafeResumePointAndGivesUpAfterTwoSeconds)
{
    configure();
    cpu.pc = 0; // the CPU offers nothing usable; only the return address is an address
    cpu.gpr[31] = 0x80010200u;
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    // The first poll starts the deferral. At 1999 ms the request is still waiting, and the 1 ms
    // added below reaches the 2000 ms limit and fails it.
    g_now += 1999;
    savestate_poll(&cpu, 0);
    EXPECT_EQ(savestate_pending(), 1) << "a return address alone is no resume point without a hint";
    g_now += 1;
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: deferring slot 4 \xE2\x80\x94 no safe resume PC (hint=0x00000000 cpu=0x00000000"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: SAVE FAILED slot 4 \xE2\x80\x94 no safe resume PC"), std::string::npos) << err;
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_FALSE(savestate_slot_exists(4));
    // Messages for the player count slots from 1, while the calls and the log count from 0: slot 4
    // is shown as slot 5.
    EXPECT_EQ(g_osd.back(), "Save failed slot 5");

    // The CPU's own pc is enough without a hint.
    cpu.pc = 0x80010300u;
    // The hint is still 0, but the CPU's own pc is usable now, so the first poll saves at once and
    // reports that address as the resume point.
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, 0);
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_NE(err2.find("savestate: slot 4 resume_pc was 0 \xE2\x80\x94 using fallback pc=0x80010300"), std::string::npos)
        << err2;
    EXPECT_TRUE(savestate_slot_exists(4));
    EXPECT_EQ(savestate_last_save_pc(), 0x80010300u);
}

TEST_F(SlotsTest, ExceptionVectorsAreNeverResumePoints)
{
    configure();
    // Clears the return address so that the bad address is the only one on offer.
    cpu.gpr[31] = 0;
    // The last value, 0x80010102, is no vector: it is not a multiple of four, so no MIPS
    // instruction can start there.
    for (uint32_t bad : {0xBFC00180u, 0x80000080u, 0x80000000u, 0x80000048u, 0x80010102u}) {
        cpu.pc = bad;
        ASSERT_EQ(savestate_request_save(1), 1);
        // The same address is given as the hint and as the CPU's pc, so neither source can rescue
        // the save.
        savestate_poll(&cpu, bad);
        EXPECT_EQ(savestate_pending(), 1) << std::hex << bad;
        savestate_set_title_blocked(1); // cancels the deferred save
        savestate_set_title_blocked(0);
        // A cancelled save is reported as failed, just like one that timed out.
        EXPECT_EQ(savestate_take_save_failed(), 1);
    }
    EXPECT_FALSE(savestate_slot_exists(1));
}

TEST_F(SlotsTest, BlockingSaveStatesCancelsWhatIsPending)
{
    configure();
    cpu.pc = 0;
    ASSERT_EQ(savestate_request_save(2), 1);
    // Neither the hint nor the pc is usable, which keeps the request pending so that there is
    // something to cancel.
    savestate_poll(&cpu, 0); // deferred
    ASSERT_EQ(savestate_pending(), 1);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    // This poll has a good resume point, so a request that had survived the block could be written
    // here.
    savestate_poll(&cpu, kResume);
    EXPECT_FALSE(savestate_slot_exists(2));
}

TEST_F(SlotsTest, RequestsAreRefusedWithTheirReasons)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    configure();
    // Slot numbers run from 0 to 11, so 12 and -1 are the nearest values outside on either side.
    EXPECT_EQ(savestate_request_load(12), 0);
    EXPECT_EQ(savestate_request_save(-1), 0);
    savestate_set_title_blocked(1);
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_EQ(savestate_request_save_protocol(0), 0);
    savestate_set_title_blocked(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: not configured\n"), std::string::npos) << err;
    EXPECT_NE(err.find("savestate: Save states are unavailable in this game mode\n"), std::string::npos) << err;
    const std::vector<std::string> osd = {"Save states are not available yet",
                                          "Save states are unavailable in this game mode",
                                          "Save states are unavailable in this game mode"};
    // Five requests were refused but only three messages appear: the two bad slot numbers put
    // nothing on screen.
    EXPECT_EQ(g_osd, osd);
    EXPECT_EQ(savestate_pending(), 0);
}

TEST_F(SlotsTest, ALoadWithTheLegacyThreadSchedulerIsRefused)
{
    VTEST_IN_OWN_PROCESS();
    // Must be in the environment before the load is requested, since it is the request itself that
    // refuses and not a later poll.
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    configure();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_load(0), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PSX_HLE_SCHEDULER=0 run cannot load states"), std::string::npos) << err;
    EXPECT_EQ(g_osd, std::vector<std::string>{"Cannot load: this run uses the legacy thread scheduler"});
    EXPECT_EQ(savestate_request_save(0), 1) << "saving needs no scheduler mode";
}

TEST_F(SlotsTest, AStagedImageWithAnUnusableResumePcIsRolledBack)
{
    configure();
    fill_machine(&cpu, 21);
    // Clearing pc after the fill gives a complete image whose only defect is a null resume
    // address.
    cpu.pc = 0;
    uint8_t *image = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &image, &len), 1);
    // The live machine gets other contents than the image, so a missing rollback would leave the
    // values of fill 21 behind.
    fill_machine(&cpu, 22);
    cpu.pc = kResume;
    const MachineRecord before = record_machine(cpu);
    ASSERT_EQ(savestate_request_load_blob_protocol(image, len), 1);
    // Released before the poll performs the load, so the pending request can't rely on the
    // caller's buffer.
    std::free(image);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, kResume);
    const std::string err = testing::internal::GetCapturedStderr();
    // An image handed in as bytes belongs to no slot: the message says slot 0 and adds [blob].
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 0 \xE2\x80\x94 resume pc=0x00000000 (null/undispatchable) [blob]"),
              std::string::npos)
        << err;
    EXPECT_TRUE(g_resumed.empty());
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(record_diff(record_machine(cpu), before), "");
}

TEST_F(SlotsTest, ASlotImageWithAValueOutOfRangeIsRefusedNamingTheFileAndTheSection)
{
    configure();
    fill_machine(&cpu, 31);
    ASSERT_TRUE(save_slot(6));
    Image img;
    ASSERT_TRUE(parse_image(read_file(path(6)), &img));
    // Root counter 0's mode word with bits above 12: refused before RAM, scratchpad and interrupts
    // (which come first in the image) are applied.
    Section &timers = *find_section(img, 5);
    const uint32_t mode = 0xFFFFFFFFu;
    // The mode word of counter 0 starts six bytes into the section's payload. Setting all 32 bits
    // is certain to set some above bit 12.
    std::memcpy(timers.payload.data() + 6, &mode, 4);
    // The parsed image is rebuilt around the one changed value, so the refusal has to come from
    // checking that value.
    write_file(path(6), build_image(img));

    // A different fill from the saved one, so any section applied before the refusal would show in
    // the comparison below.
    fill_machine(&cpu, 32);
    const MachineRecord before = record_machine(cpu);
    ASSERT_EQ(savestate_request_load(6), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, kResume);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 " + path(6) +
                       ": section 5 (id 5, root counters) holds values out of range; nothing was restored\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("rollback"), std::string::npos) << "nothing was applied, so nothing is rolled back";
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 6 " + path(6)), std::string::npos) << err;
    EXPECT_TRUE(g_resumed.empty());
    EXPECT_EQ(savestate_take_load_failed(), 1);
    EXPECT_EQ(record_diff(record_machine(cpu), before), "");
    EXPECT_EQ(g_osd.back(), "Load failed slot 7");
}

TEST_F(SlotsTest, ASlotOfAnotherBuildIsRefusedBeforeAnythingChanges)
{
    configure();
    ASSERT_TRUE(save_slot(2));
    std::vector<uint8_t> bytes = read_file(path(2));
    // Byte 16 is the low byte of the little-endian hash word. Flipping bit 4 turns 0x95 into 0x85,
    // so 0BEA7895 reads as 0BEA7885.
    bytes[16] ^= 0x10; // another build's code-generation hash
    write_file(path(2), bytes);
    char reasons[128];
    EXPECT_EQ(savestate_slot_compatible(2, reasons, sizeof reasons), 0);
    // The file's value comes first and the running build's value follows in brackets.
    EXPECT_STREQ(reasons, "codegen_hash=0BEA7885(want 0BEA7895)");

    fill_machine(&cpu, 41);
    const MachineRecord before = record_machine(cpu);
    // The request is accepted although the slot is incompatible; the file is only judged when the
    // poll loads it.
    ASSERT_EQ(savestate_request_load(2), 1);
    testing::internal::CaptureStderr();
    savestate_poll(&cpu, kResume);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 " + path(2) + ": codegen_hash=0BEA7885(want 0BEA7895)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 2"), std::string::npos) << err;
    EXPECT_EQ(err.find("rollback"), std::string::npos) << "nothing was applied, so nothing is rolled back";
    EXPECT_EQ(record_diff(record_machine(cpu), before), "");
    char json[256];
    savestate_status_json(json, sizeof json);
    // A failed load advances the generation too: the save made it 1 and the refused load 2.
    EXPECT_STREQ(json, "\"generation\":2,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":2");
}

TEST_F(SlotsTest, SlotBytesAreReadWrittenAndCheckedWhole)
{
    char reasons[64];
    // Without a configuration there is no path to look at, so this reason takes the place of
    // "missing".
    EXPECT_EQ(savestate_slot_compatible(0, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "not_configured");
    configure();
    EXPECT_EQ(savestate_slot_compatible(0, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "missing");
    uint8_t *image = nullptr;
    size_t len = 0;
    ASSERT_EQ(boot_state_save_buffer(&cpu, kBios, kEntry, &image, &len), 1);
    ASSERT_EQ(savestate_write_slot(9, image, len), 1);
    EXPECT_EQ(savestate_slot_compatible(9, reasons, sizeof reasons), 1);
    uint8_t *back = nullptr;
    size_t back_len = 0;
    // On success the caller receives a buffer of its own, which it must free.
    ASSERT_EQ(savestate_read_slot(9, &back, &back_len), 1);
    EXPECT_EQ(back_len, len);
    EXPECT_EQ(std::memcmp(back, image, len), 0);
    std::free(back);
    std::free(image);
    // A slot file that is a FIFO is refused without waiting for a writer.
    fs::remove(path(9));
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would
    // hang the test here.
    ASSERT_EQ(mkfifo(path(9).c_str(), 0600), 0);
    EXPECT_EQ(savestate_read_slot(9, &back, &back_len), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(path(9).c_str(), kBios, kEntry, &cpu), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "boot_state: reject \xE2\x80\x94 " + path(9) + " is not a regular file (a FIFO, device or socket)\n");
    testing::internal::CaptureStderr();
    // The directory is configured by now, so it is the slot number alone that is refused.
    EXPECT_EQ(savestate_write_slot(12, reinterpret_cast<const uint8_t *>("x"), 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=12 failed (not configured / bad slot)"),
              std::string::npos);
}

TEST_F(SlotsTest, TheThumbnailSamplesTheDisplayedPicture)
{
    configure();
    // A 320 x 240 display at VRAM (0, 0) with a distinct 15-bit colour per pixel.
    uint16_t *vram = gpu_get_vram();
    // The low five bits follow x and the next five follow y, so the corners hold 0x4000 and
    // 0x43FF. The constant 0x4000 keeps even pixel (0, 0) from being black, unlike the picture
    // with the display off.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = uint16_t((x * 31 / 319) | ((y * 31 / 239) << 5) | 0x4000);
    gpu_write_gp1(0x03000000u); // display on
    ASSERT_EQ(savestate_capture_thumb(0), 1);
    std::vector<uint32_t> pixels(128 * 96);
    ASSERT_EQ(savestate_read_thumb(0, pixels.data(), 128, 96), 1);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A size reported as zero falls back to 320 x 240, so the expected positions below stay inside
    // a real picture.
    const int w = info.width ? info.width : 320, h = info.visible_height ? info.visible_height : 240;
    // Samples both edges and points between them. With a 320 x 240 display, thumbnail pixel (64,
    // 47) comes from (160, 117), since 47 * 240 / 96 is rounded down.
    for (int y : {0, 1, 47, 95})
        for (int x : {0, 5, 64, 127})
            EXPECT_EQ(pixels[size_t(y) * 128 + size_t(x)],
                      gpu_display_pixel_argb(&info, (x * w) / 128, (h * y) / 96) | 0xFF000000u)
                << x << "," << y;
    // The stored file is valid, so only the requested size causes the refusal.
    EXPECT_EQ(savestate_read_thumb(0, pixels.data(), 160, 120), 0) << "only 128 x 96";

    gpu_write_gp1(0x03000001u); // display off: black
    ASSERT_EQ(savestate_capture_thumb(0), 1);
    ASSERT_EQ(savestate_read_thumb(0, pixels.data(), 128, 96), 1);
    EXPECT_EQ(pixels[0], 0xFF000000u);
    EXPECT_EQ(pixels[128 * 96 - 1], 0xFF000000u);

    std::vector<uint8_t> bad = thumb_file(1);
    // Byte 4 is the low byte of the width word, which turns 128 into 127 and leaves the file
    // length right.
    bad[4] = 127; // width 127
    write_file(path(0, "thumb"), bad);
    EXPECT_EQ(savestate_read_thumb(0, pixels.data(), 128, 96), 0);
    std::vector<uint8_t> short_file = thumb_file(1);
    // Drops exactly one pixel, leaving the header intact.
    short_file.resize(short_file.size() - 4);
    write_file(path(0, "thumb"), short_file);
    EXPECT_EQ(savestate_read_thumb(0, pixels.data(), 128, 96), 0) << "a short file";
}

namespace {

// In a child whose files may not grow past `limit` bytes: a save of slot 3 through the poll.
void save_under_limit(CPUState *cpu, rlim_t limit)
{
    // The soft and hard limits are equal. A write past them raises SIGXFSZ, whose default action
    // kills the process in the middle of writing.
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    savestate_request_save(3);
    savestate_poll(cpu, kResume);
    // Reached only if no write hit the limit. The normal exit then fails the caller's expectation
    // of a death by signal.
    std::_Exit(0);
}

} // namespace

TEST_F(SlotsTest, AKilledSaveLeavesThePreviousSlotFilesWhole)
{
    configure();
    ASSERT_TRUE(save_slot(3));
    const size_t image_size = read_file(path(3)).size();
    const std::vector<uint8_t> old_thumb = thumb_file(0xFF112233u);
    // A thumbnail file is 49164 bytes, so a limit 8192 bytes above the image size lets the image
    // through and stops the thumbnail.
    ASSERT_LT(image_size + 8192, old_thumb.size()) << "the image must fit where the thumbnail does not";
    write_file(path(3, "thumb"), old_thumb);
    const std::vector<uint8_t> old_image = read_file(path(3));

    // Killed while writing the image: the old image stays.
    fill_machine(&cpu, 51);
    // The save runs in the child process that EXPECT_EXIT starts, so neither the limit nor the
    // death touches this one. The files on disk are shared, which is what the checks below rely
    // on.
    EXPECT_EXIT(save_under_limit(&cpu, 2048), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(read_file(path(3)), old_image);
    EXPECT_EQ(read_file(path(3, "thumb")), old_thumb);

    // Killed while writing the thumbnail, after the image went in whole: the old thumbnail stays.
    boot_full_machine(&cpu);
    // The limit below rests on the image size of a freshly booted machine, so the machine is
    // booted again and not left with fill 51.
    cpu.pc = kResume;
    configure();
    EXPECT_EXIT(save_under_limit(&cpu, image_size + 8192), testing::KilledBySignal(SIGXFSZ), "");
    EXPECT_EQ(read_file(path(3, "thumb")), old_thumb);
    const std::vector<uint8_t> image = read_file(path(3));
    // The image on disk must pass the full check, which shows that it was already in place as a
    // whole when the thumbnail's write was killed.
    EXPECT_EQ(boot_state_check_buffer(image.data(), image.size(), kBios, kEntry, nullptr, 0), 1);

    // The killed writers' temporary files go with the slot's next save.
    const fs::path dir = fs::path(path(3)).parent_path();
    // Counts the files in the slot's folder that carry the temporary marker in their name.
    const auto temporaries = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir)) n += e.path().filename().string().find(".tmp-") != std::string::npos;
        return n;
    };
    // Makes sure the killed saves did leave something behind; otherwise the zero after the next
    // save would prove nothing.
    EXPECT_GT(temporaries(), 0);
    boot_full_machine(&cpu);
    cpu.pc = kResume;
    configure();
    ASSERT_TRUE(save_slot(3));
    EXPECT_EQ(temporaries(), 0);
}

// A run out of descriptors (its loaded libraries took them all) can open no slot file: the save
// fails saying the process ran out of file descriptors and leaves the slot as it was, and the load
// says the slot cannot be opened for that reason, not that it is missing.
TEST_F(SlotsTest, ASlotThatCannotBeOpenedForLackOfDescriptorsSaysSo)
{
    configure();
    ASSERT_TRUE(save_slot(2));
    const std::vector<uint8_t> before = read_file(path(2));
    // Changes the machine after the first save, so a save that got through would alter the file's
    // bytes.
    fill_machine(&cpu, 53);
    cpu.pc = kResume;
    // Both start at the value that would fail the test, so the block has to set them.
    bool saved = true, load_failed = false;
    testing::internal::CaptureStderr();
    {
        // Holds the descriptors until the closing brace. Reading the captured text and the slot
        // file needs descriptors again, so that happens after the block.
        vtest::DescriptorsTaken taken;
        saved = save_slot(2);
        ASSERT_EQ(savestate_request_load(2), 1);
        savestate_poll(&cpu, kResume);
        load_failed = savestate_take_load_failed();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The part shared by the save's and the load's message, cut off before the wording that
    // follows it.
    const std::string lack = "the process ran out of file descriptors (it may have ";
    EXPECT_FALSE(saved);
    EXPECT_NE(err.find("boot_state: " + path(2) + " could not be written: " + lack), std::string::npos) << err;
    EXPECT_EQ(read_file(path(2)), before);
    EXPECT_TRUE(load_failed);
    EXPECT_NE(err.find("boot_state: reject \xE2\x80\x94 " + path(2) + " cannot be opened: " + lack), std::string::npos)
        << err;
    EXPECT_EQ(err.find("missing"), std::string::npos) << err;
}

TEST_F(SlotsTest, ASaveWithoutHdTexturesRemovesAnOldResidencyRecord)
{
    configure();
    // A leftover record beside the slot. Were it to survive the save, it would describe a
    // different state from the one just written.
    write_file(path(1, "hdres"), {1, 2, 3});
    ASSERT_TRUE(save_slot(1));
    EXPECT_FALSE(fs::exists(path(1, "hdres")));

    // Three bytes are no usable record, so reading it must report that nothing was restored.
    write_file(path(1, "hdres"), {1, 2, 3});
    testing::internal::CaptureStderr();
    savestate_read_hd_residency(1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "savestate: slot 1 HD texture residency not restored (different pack or VRAM)"),
              std::string::npos);
    fs::remove(path(1, "hdres"));
    testing::internal::CaptureStderr();
    savestate_read_hd_residency(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing record is silent";
}

TEST_F(SlotsTest, OlderSlotFilesMoveOnceIntoTheirBiosFolder)
{
    fs::create_directories("states");
    // The BIOS value equals the last argument of the configure call below, which sends this file
    // to the openbios folder. The value 0x11111111 on the next line doesn't match, and that file
    // goes to scph1001.
    write_file("states/state_80010000_slot01.pst", legacy_header(0xABCD0123u)); // the built-in BIOS
    write_file("states/state_80010000_slot02.pst", legacy_header(0x11111111u)); // a console BIOS
    write_file("states/state_1_slot03.pst", {1, 2});                            // unreadable header
    write_file("states/state_80010000_disc2_slot04.pst", legacy_header(0xABCD0123u));
    // A directory whose name looks like a slot file: it has to stay where it is.
    fs::create_directories("states/state_2_slot05.pst");
    fs::create_directories("states/scph1001");
    write_file("states/scph1001/state_1_slot03.pst", {9}); // already there: skipped

    testing::internal::CaptureStdout();
    savestate_configure("states", kBios, kEntry, "openbios", 0xABCD0123u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists("states/openbios/state_80010000_slot01.pst"));
    EXPECT_TRUE(fs::exists("states/scph1001/state_80010000_slot02.pst"));
    EXPECT_TRUE(fs::exists("states/state_1_slot03.pst"));
    // The single byte 9 shows that the file already in the folder was not overwritten by the older
    // one.
    EXPECT_EQ(read_file("states/scph1001/state_1_slot03.pst"), std::vector<uint8_t>{9});
    EXPECT_TRUE(fs::exists("states/state_80010000_disc2_slot04.pst")) << "names with a disc token stay";
    EXPECT_TRUE(fs::is_directory("states/state_2_slot05.pst"));
    const std::vector<uint8_t> marker = read_file("states/.pst_bios_isolated");
    // Slots 1 and 2 are the two moved, and slot 3 with its name already taken is the one skipped.
    // The disc-named file and the directory count as neither.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), "vandoriel-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
    EXPECT_NE(out.find("vandoriel: savestate BIOS isolate \xE2\x80\x94 migrated 2 legacy .pst (skipped 1) under states"),
              std::string::npos)
        << out;

    // With the marker present nothing moves again.
    write_file("states/state_80010000_slot06.pst", legacy_header(0xABCD0123u));
    // The same call as before, and slot 6 has the header that moved slot 1, so only the marker can
    // hold it back.
    savestate_configure("states", kBios, kEntry, "openbios", 0xABCD0123u);
    EXPECT_TRUE(fs::exists("states/state_80010000_slot06.pst"));
}

TEST_F(SlotsTest, ADiscScopedRunNamesTheSlotsThatPredateDiscTokens)
{
    fs::create_directories("states/scph1001");
    // The marker only has to exist; empty contents are enough to keep the move from running here.
    write_file("states/.pst_bios_isolated", {});
    write_file("states/scph1001/state_80010000_slot00.pst", legacy_header(kBios));
    // Set before configuring, because the notice about older names is printed during
    // configuration.
    savestate_set_disc_scope(1);
    testing::internal::CaptureStdout();
    configure();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vandoriel: 1 savestate(s) in states/scph1001 predate per-disc naming"), std::string::npos) << out;
    // The lookup uses the name with the disc token, so the file written above under the plain name
    // isn't found.
    EXPECT_FALSE(savestate_slot_exists(0)) << "the disc-scoped slot 0 is another file";
}
