// The mod function interface on the running demo: a guest call made from a VBlank, as a plug-in
// makes it, leaves the CPU state as it found it; the demo disc's files read as the guest sees them;
// a resident pack of them with derived blobs; the digest check of guest memory. Disc files of a
// disc of the test's own: sector arithmetic, the lookup rules and the sector read's failures.

#include "mods/mod_api.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_runtime_launch.h"
#include "mods/resident_pack.h"

#include "cdrom/disc_image.h"
#include "core/clock.h"
#include "core/digest.h"
#include "tests/support/boot_run.h"
#include "tests/support/own_process.h"
#include "tests/support/test_disc_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Lowercase matters here: the digest check below refuses the same digest in upper case. The byte
// 0x0b gives "0b", and b[3] holds the two digits and the terminator.
std::string hex(const uint8_t *d, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

// Also called with a null pointer and length 0, which gives the digest of no bytes at all.
std::string sha256_hex(const uint8_t *bytes, size_t n)
{
    uint8_t d[32];
    psx_sha256_compute(bytes, n, d);
    return hex(d, 32);
}

// Reads through a disc reader of its own, not through the mod interface, so that the result can
// serve as the expected value for what the interface returned. The buffer is 1 MiB and is then cut
// to the count that ReadFile reports; a disc that does not open gives an empty vector, which the
// test checks for SYSTEM.CNF before using it.
Bytes demo_file(const std::string &name)
{
    PS1::ISOReader reader;
    if (!reader.Open(vtest::bin_dir() + "/demo.cue")) return {};
    Bytes buf(1 << 20);
    buf.resize(size_t(reader.ReadFile(name, buf.data(), buf.size())));
    return buf;
}

// A guest function: v0 = a0 + a1 + a2 + a3, stored at 0x801D0000; it clobbers t0, t1, s0, hi and lo.
constexpr uint32_t kFunc = 0x801C0000, kReturn = 0x801C0100, kStore = 0x801D0000;
// With the arguments 1, 2, 3, 4 the value in v0 goes 3, 6, 10, and mult leaves 2 in lo. lui alone
// forms the full store address because the low half of kStore is zero. The nop fills the delay
// slot of jr. The ten words take 40 bytes, which is where the digest ranges below end.
const uint32_t kCode[] = {
    0x00851021, // addu v0, a0, a1
    0x00461021, // addu v0, v0, a2
    0x00471021, // addu v0, v0, a3
    0x34081234, // ori  t0, zero, 0x1234
    0x34105678, // ori  s0, zero, 0x5678
    0x00850018, // mult a0, a1
    0x3C09801D, // lui  t1, 0x801D
    0xAD220000, // sw   v0, 0(t1)
    0x03E00008, // jr   ra
    0x00000000, // nop
};

// act_as_plugin fills this in while the title runs, and the test checks it after the run has
// ended. The starting values -1, 9 and 99 differ from the expected results, so a call that never
// wrote its output is told apart from one that wrote 0.
struct DemoResults {
    bool ran = false, state_pack_ok = false;
    uint32_t v0 = 0, stored = 0;
    bool state_kept = false;
    uint32_t counted_v0 = 0;
    int charged = -1;
    uint64_t cycles = 0;
    int nested_charged = -1;
    uint64_t nested_cycles = 99;
    int ranges_match = -1, ranges_upper = -1, ranges_empty = -1, ranges_reversed = -1;
    Bytes system_cnf;
    uint32_t size_query = 0;
    int suffix = -1, below_file = -1, directory = -1, small_buffer = -1;
    uint32_t extent_lba = 0, extent_size = 0;
    std::string status;
    bool pack_ok = false;
    Bytes pack_file0, derived0;
    uint32_t pack_stock0 = 9, pack_stock1 = 9, derived_file = 9, derived_kind = 0;
    std::string other_file_status, stock_status, verified_status, cache_path;
    Bytes verified_file0;
};

DemoResults g_results;
// Set before the guest starts and null until then; the frame callback tests it before acting.
const CPUState *g_cpu = nullptr;

// The kind depends on the caller's user value: 0x51 + 1 gives the 0x52 checked later. It takes 16
// bytes without looking at the file's length, so the files in the request must have at least that
// many. The result of the emit is passed on, so a refused blob fails the preparation.
int derive_first_bytes(PSXResidentSink *sink, uint32_t file, const uint8_t *bytes, uint32_t, uint32_t, void *user)
{
    // The three letters are followed by 13 zero bytes, since the rest of a partly initialised
    // array is zero.
    const uint8_t tag[16] = {'t', 'a', 'g'};
    return psx_resident_emit(sink, file, 0x51 + *static_cast<uint32_t *>(user), tag, bytes, 16);
}

// Names file + 1 as the owner of the blob and reports success whatever the emit returned. The
// preparation must therefore notice the wrong owner by itself, not through this return value.
int derive_for_next_file(PSXResidentSink *sink, uint32_t file, const uint8_t *bytes, uint32_t, uint32_t, void *)
{
    psx_resident_emit(sink, file + 1, 1, nullptr, bytes, 4);
    return 1;
}

// Runs inside the frame callback, in the middle of the guest's run. It asserts nothing and just
// records, leaving the checks to the test once the boot has returned. Setting ran first keeps the
// following frames from repeating the work.
void act_as_plugin(CPUState *cpu)
{
    DemoResults &r = g_results;
    r.ran = true;
    // The function has to be in guest memory before the first call and before the digest checks,
    // which read the same 40 bytes.
    for (uint32_t i = 0; i < std::size(kCode); ++i) psx_mod_write_code_word(kFunc + 4 * i, kCode[i]);

    // A guest call from the VBlank: registers, pc, hi and lo come back; memory shows the store.
    CPUState before = *cpu;
    // 1 + 2 + 3 + 4 = 10 arrives as the return value; since the registers are put back, the caller
    // cannot read it from v0 in cpu. The store to kStore is not undone and must show the same 10.
    r.v0 = psx_mod_call_guest(cpu, kFunc, kReturn, 1, 2, 3, 4);
    r.stored = psx_mod_read_word(kStore);
    // The whole register array is compared, so v0, t0, t1 and s0, which the function overwrites,
    // must have been restored along with hi and lo, which mult changes.
    r.state_kept = std::memcmp(before.gpr, cpu->gpr, sizeof before.gpr) == 0 && before.pc == cpu->pc &&
                   before.hi == cpu->hi && before.lo == cpu->lo;
    // 10 + 20 + 30 + 40 = 100. The test expects charged to become 0 and the cycle count to be
    // above zero, so the time is measured although it is not charged.
    r.counted_v0 = psx_mod_call_guest_uncharged_counted(cpu, kFunc, kReturn, 10, 20, 30, 40, 100000, &r.charged,
                                                        &r.cycles);
    // Inside another uncharged scope the call runs charged and reports nothing.
    CycleFreezeSnapshot outer;
    // The end call belongs to a begin that succeeded. If the begin is refused, nested_charged
    // stays at -1 and the check for 0 fails.
    if (psx_cycle_uncharged_begin(&outer, 100000)) {
        psx_mod_call_guest_uncharged_counted(cpu, kFunc, kReturn, 0, 0, 0, 0, 100000, &r.nested_charged,
                                             &r.nested_cycles);
        psx_cycle_uncharged_end(&outer);
    }

    // The code's digest as guest memory holds it.
    const std::string code_digest = sha256_hex(reinterpret_cast<const uint8_t *>(kCode), sizeof kCode);
    // The same digest as a different text. The plain one is taken from the host's copy of kCode,
    // whose bytes equal the guest's on a little-endian host.
    std::string upper = code_digest;
    for (char &c : upper) c = char(std::toupper(c));
    // The end of a range is exclusive: 16 + 0 + 24 bytes make up the 40 bytes of kCode. The empty
    // range in the middle must add nothing and must not cause a refusal, and the split must not
    // change the digest.
    const PSXResidentRange whole[] = {{kFunc, kFunc + 16}, {kFunc + 16, kFunc + 16}, {kFunc + 16, kFunc + 40}};
    r.ranges_match = psx_resident_guest_ranges_match(whole, 3, code_digest.c_str());
    r.ranges_upper = psx_resident_guest_ranges_match(whole, 3, upper.c_str());
    // No ranges at all is a refusal, even though the digest text itself is well formed.
    r.ranges_empty = psx_resident_guest_ranges_match(whole, 0, code_digest.c_str());
    // End before start. The digest offered is that of no bytes, so an implementation that took the
    // reversed range for an empty one would report a match; the expected result is 0.
    const PSXResidentRange reversed[] = {{kFunc + 8, kFunc}};
    r.ranges_reversed = psx_resident_guest_ranges_match(reversed, 1, sha256_hex(nullptr, 0).c_str());

    // The demo disc's files.
    uint32_t len = 0;
    // A null buffer with length 0 asks for the size alone. The lower-case name also shows that the
    // lookup ignores case.
    psx_mod_read_disc_file("system.cnf", nullptr, 0, &r.size_query);
    r.system_cnf.resize(r.size_query);
    // A failed read empties the buffer, so that the later comparison fails instead of looking at
    // leftover zeros.
    if (!psx_mod_read_disc_file("SYSTEM.CNF", r.system_cnf.data(), uint32_t(r.system_cnf.size()), &len)) r.system_cnf.clear();
    // One byte less than the file needs, which must be refused rather than filled with a shortened
    // file.
    Bytes small(r.size_query - 1);
    r.small_buffer = psx_mod_read_disc_file("SYSTEM.CNF", small.data(), uint32_t(small.size()), &len);
    r.suffix = psx_mod_read_disc_file("SYSTEM.CNF;1", nullptr, 0, &len);
    r.below_file = psx_mod_read_disc_file("SYSTEM.CNF/X", nullptr, 0, &len);
    r.directory = psx_mod_read_disc_file("/", nullptr, 0, &len);
    // The leading backslash counts as a separator. The return value is not kept, because a failure
    // would leave both outputs at 0 and the checks on them would then fail.
    psx_mod_disc_file_extent("\\DATA.BIN", &r.extent_lba, &r.extent_size);

    // A resident pack of two files with one derived blob each (no plan: built in memory).
    const Bytes data = demo_file("DATA.BIN");
    // Rounds up to whole 2048-byte sectors: 2048 bytes stay 2048, while 2049 become 4096.
    const uint32_t padded = (uint32_t(data.size()) + 2047) / 2048 * 2048;
    Bytes data_sectors(padded, 0);
    std::memcpy(data_sectors.data(), data.data(), data.size());
    // The digest covers whole sectors; the tail of the last sector is zero on this disc.
    const std::string data_digest = sha256_hex(data_sectors.data(), data_sectors.size());
    // The first entry states the expected size and digest, so DATA.BIN can be recognised as stock.
    // The second states neither, and SYSTEM.CNF is then reported as not stock. The entry holds a
    // plain pointer into data_digest, which must outlive the preparations that use it.
    PSXResidentFileSpec files[] = {{"DATA.BIN", uint32_t(data.size()), data_digest.c_str()},
                                   {"SYSTEM.CNF", 0, nullptr}};
    uint32_t user = 1;
    PSXResidentSpec spec{};
    spec.size = sizeof spec;
    spec.title = "DEMO";
    spec.format = "test-v1";
    spec.files = files;
    spec.file_count = 2;
    spec.derive = derive_first_bytes;
    spec.user = &user;
    // This calls derive_first_bytes for both files, which gives the two derived blobs counted in
    // the status.
    const PSXResidentPack *pack = psx_resident_prepare(&spec);
    r.pack_ok = pack != nullptr;
    if (pack) {
        uint32_t size = 0, psize = 0;
        const uint8_t *f0 = psx_resident_file(pack, 0, &size, &psize);
        // The contents are copied out here, so the checks after the run do not depend on pointers
        // into the pack.
        r.pack_file0.assign(f0, f0 + size);
        r.pack_stock0 = psx_resident_file_stock(pack, 0);
        r.pack_stock1 = psx_resident_file_stock(pack, 1);
        uint8_t tag[16];
        // Blob 1 is the one derived from file 1, SYSTEM.CNF.
        const uint8_t *d0 = psx_resident_derived(pack, 1, &r.derived_file, &r.derived_kind, tag, &size);
        r.derived0.assign(d0, d0 + size);
    }
    char status[2048];
    if (psx_resident_status_json(status, sizeof status)) r.status = status;
    // The key with its quotes and colon is 8 characters long, so at is the first character of the
    // path, and the next quote ends it.
    const size_t at = r.status.find("\"path\":\"") + 8;
    r.cache_path = r.status.substr(at, r.status.find('"', at) - at);
    // The request is unchanged, so this one must be answered from the cache file that the first
    // one wrote. A change to spec in between would make it a different request.
    const PSXResidentPack *again = psx_resident_prepare(&spec);
    if (again) {
        uint32_t size = 0;
        const uint8_t *f0 = psx_resident_file(again, 0, &size, nullptr);
        r.verified_file0.assign(f0, f0 + size);
    }
    if (psx_resident_status_json(status, sizeof status)) r.verified_status = status;

    // Without an override the cache is the player's writable-state directory, made private.
    unsetenv("PSX_RESIDENT_CACHE");
    setenv("XDG_DATA_HOME", std::filesystem::absolute("state").c_str(), 1);
    // A new format name makes this a request of its own, and the file name starts with it, which
    // is how the test finds the pack in the state directory.
    spec.format = "state-v1";
    r.state_pack_ok = psx_resident_prepare(&spec) != nullptr;
    // The override is put back so that the two requests below do not go to the state directory.
    setenv("PSX_RESIDENT_CACHE", std::filesystem::absolute("cache").c_str(), 1);

    spec.format = "other";
    spec.derive = derive_for_next_file;
    psx_resident_prepare(&spec);
    spec.format = "stock";
    spec.derive = nullptr;
    spec.require_stock = 1;
    // Well formed, 64 digits, but not the digest of DATA.BIN. With require_stock set, that
    // difference fails the preparation; in the first request a file that was not stock was merely
    // counted as modified. With no derive function, the failure cannot come from a blob.
    const std::string wrong(64, '0');
    files[0].sha256 = wrong.c_str();
    psx_resident_prepare(&spec);
    // One status text covers both failed requests. Each cut runs from its format key to the end of
    // the text, so it can contain later entries too; the two error messages differ, so they cannot
    // be mistaken for each other.
    if (psx_resident_status_json(status, sizeof status)) {
        const std::string all = status;
        r.other_file_status = all.substr(all.find("\"format\":\"other\""));
        r.stock_status = all.substr(all.find("\"format\":\"stock\""));
    }
}

// It needs a process of its own because it changes environment variables and hands its results
// over in globals. The callbacks run inside boot_disc, and the assertions come after it.
TEST(ModDemo, APluginsGuestCallsDiscFilesAndResidentPackOnTheRunningTitle)
{
    VTEST_IN_OWN_PROCESS();
    vtest::BootOptions opt;
    opt.disc = vtest::bin_dir() + "/demo.cue";
    opt.stop_text = "demo: ready";
    // The run goes on for some frames after the text, which gives the callback a frame to act in
    // and the title time to show that it still works.
    opt.frames_after_stop = 4;
    opt.env = {{"PSX_RESIDENT_CACHE", std::filesystem::absolute("cache").string()}};
    opt.before_guest = [](const CPUState &cpu) { g_cpu = &cpu; };
    // The first frame on which the text has appeared does all the work. The const is cast away
    // because the guest calls need a CPU state they can write.
    opt.on_frame = [](uint32_t, const std::string &tty) {
        if (!g_results.ran && tty.find("demo: ready") != std::string::npos && g_cpu)
            act_as_plugin(const_cast<CPUState *>(g_cpu));
    };
    const vtest::BootRun run = vtest::boot_disc(opt);
    ASSERT_TRUE(run.stopped_on_text) << run.tty;
    const DemoResults &r = g_results;
    ASSERT_TRUE(r.ran);

    EXPECT_EQ(r.v0, 10u);
    EXPECT_EQ(r.stored, 10u);
    EXPECT_TRUE(r.state_kept);
    EXPECT_EQ(r.counted_v0, 100u);
    EXPECT_EQ(r.charged, 0);
    EXPECT_GT(r.cycles, 0u);
    EXPECT_EQ(r.nested_charged, 0);
    EXPECT_EQ(r.nested_cycles, 0u);
    // First and last occurrence are the same, so the text was printed once. A title that had
    // restarted after the guest calls would have printed it again.
    EXPECT_EQ(run.tty.find("demo: ready"), run.tty.rfind("demo: ready")) << "the title went on as before";

    EXPECT_EQ(r.ranges_match, 1);
    EXPECT_EQ(r.ranges_upper, 0);
    EXPECT_EQ(r.ranges_empty, 0);
    EXPECT_EQ(r.ranges_reversed, 0);

    const Bytes cnf = demo_file("SYSTEM.CNF");
    ASSERT_FALSE(cnf.empty());
    EXPECT_EQ(r.size_query, cnf.size());
    EXPECT_EQ(r.system_cnf, cnf);
    EXPECT_EQ(r.small_buffer, 0);
    EXPECT_EQ(r.suffix, 0) << "only record names lose their version suffix";
    EXPECT_EQ(r.below_file, 0);
    EXPECT_EQ(r.directory, 0);
    const Bytes data = demo_file("DATA.BIN");
    EXPECT_EQ(r.extent_size, data.size());
    // On an ISO 9660 disc the volume descriptors begin at sector 16, so file data lies further on.
    EXPECT_GT(r.extent_lba, 16u);

    ASSERT_TRUE(r.pack_ok) << r.status;
    EXPECT_EQ(r.pack_file0, data);
    EXPECT_EQ(r.pack_stock0, 1u);
    EXPECT_EQ(r.pack_stock1, 0u);
    EXPECT_EQ(r.derived_file, 1u);
    EXPECT_EQ(r.derived_kind, 0x52u);
    EXPECT_EQ(r.derived0, Bytes(cnf.begin(), cnf.begin() + 16));
    // The committed plan (nothing selected) has a fingerprint: the pack went to the cache, and the
    // second preparation of the same request verified it from there.
    EXPECT_NE(r.status.find("\"state\":\"prepared\",\"error\":\"\",\"path\":\""), std::string::npos) << r.status;
    // Two files plus two derived blobs make four. The one modified file is SYSTEM.CNF, for which
    // the request gave no digest.
    EXPECT_NE(r.status.find("\"files\":2,\"modified\":1,\"derived\":2,\"blobs\":4"), std::string::npos) << r.status;
    EXPECT_NE(r.verified_status.find("\"state\":\"verified\""), std::string::npos) << r.verified_status;
    EXPECT_EQ(r.verified_file0, data);
    // rfind with position 0 tests for a prefix. The path is built from the cache directory, the
    // title, and the format followed by a dash.
    EXPECT_TRUE(r.cache_path.rfind(std::filesystem::absolute("cache/DEMO/test-v1-").string(), 0) == 0) << r.cache_path;
    // The format name test-v1 has a dash of its own, so the last dash is the one to measure from:
    // 1 + 32 + 5 = 38 characters.
    EXPECT_EQ(r.cache_path.size() - r.cache_path.rfind('-'), 1 + 32 + 5u) << "32 hex digits and .pack";
    EXPECT_TRUE(std::filesystem::is_regular_file(r.cache_path));
    EXPECT_TRUE(r.state_pack_ok);
    size_t state_packs = 0;
    // With an error code the iterator does not throw on a missing directory. The loop then runs
    // zero times and the message appears with the failed count.
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("state/DEMO/seamless", ec))
        state_packs += e.path().filename().string().rfind("state-v1-", 0) == 0 && e.path().extension() == ".pack";
    EXPECT_EQ(state_packs, 1u) << ec.message();
    struct stat st{};
    ASSERT_EQ(::stat("state/DEMO/seamless", &st), 0);
    // The mask drops the file type bits. 0700 leaves group and others without access, and the
    // parent directory must have the same mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat("state/DEMO", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // File 0 is DATA.BIN and its blob named file 1. The message gives the file being derived, not
    // the one wrongly named.
    EXPECT_NE(r.other_file_status.find("\"state\":\"failed\",\"error\":\"DATA.BIN: derived blob names another file\""),
              std::string::npos)
        << r.other_file_status;
    EXPECT_NE(r.stock_status.find("\"state\":\"failed\",\"error\":\"DATA.BIN: differs from the original disc\""),
              std::string::npos)
        << r.stock_status;
}

// The first check expects that nothing in this process has mounted a disc yet, so it has to come
// before the commit.
TEST(ModDiscFiles, SectorsOfAFileAndTheFailuresOfTheLookup)
{
    // 5000 bytes are two full sectors and 904 bytes of a third, so both the whole-sector copy and
    // the cut tail are exercised.
    Bytes big(5000), small(100, 0x42);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 + 1);
    const std::string cue = vtest::write_test_disc("files", {{"BIG.DAT", big}, {"SUB/SMALL.TXT", small}});
    std::string error;
    Bytes sectors;
    uint32_t lba = 0, size = 0;
    EXPECT_FALSE(VandorielV4::mod_runtime_read_disc_file_sectors("BIG.DAT", 0, sectors, lba, size, &error));
    EXPECT_EQ(error, "BIG.DAT: no disc mounted");
    // A session without mods mounts the disc all the same.
    ASSERT_TRUE(VandorielV4::mod_runtime_initialize("mods", "TEST-00001", 0x80010000, "", &error)) << error;
    ASSERT_TRUE(VandorielV4::mod_runtime_commit(cue, &error, false)) << error;

    Bytes buf(5000);
    uint32_t len = 0;
    ASSERT_EQ(psx_mod_read_disc_file("big.dat", buf.data(), 5000, &len), 1);
    EXPECT_EQ(len, 5000u);
    EXPECT_EQ(buf, big) << "2048 + 2048 + 904 bytes";
    // One byte too few is a refusal, and len is set to 0 rather than to the size needed.
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", buf.data(), 4999, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 10, &len), 0) << "no buffer but a length";
    EXPECT_EQ(psx_mod_read_disc_file("", nullptr, 0, &len), 0);
    EXPECT_EQ(psx_mod_read_disc_file("BIG.DAT", nullptr, 0, nullptr), 0);
    // After C++ escaping the path is two slashes, sub, two backslashes, small.txt and a slash.
    // Runs of either separator count as one.
    ASSERT_EQ(psx_mod_read_disc_file("//sub\\\\small.txt/", nullptr, 0, &len), 1) << "doubled and trailing separators";
    EXPECT_EQ(len, 100u);

    // A limit of 0 means no limit here. The sectors come back whole, 3 * 2048 = 6144 bytes, while
    // size stays 5000; a caller needs size to leave out the padding.
    ASSERT_TRUE(VandorielV4::mod_runtime_read_disc_file_sectors("BIG.DAT", 0, sectors, lba, size, &error)) << error;
    EXPECT_EQ(size, 5000u);
    ASSERT_EQ(sectors.size(), 3u * 2048);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), sectors.begin()));
    uint32_t extent_lba = 0, extent_size = 0;
    ASSERT_EQ(psx_mod_disc_file_extent("BIG.DAT", &extent_lba, &extent_size), 1);
    EXPECT_EQ(extent_lba, lba);
    EXPECT_EQ(extent_size, 5000u);

    // A null error marks a case that must succeed. The limit is inclusive: 5000 bytes pass a limit
    // of 5000 and fail one of 4096. A directory gives the same message as a missing name.
    struct Case {
        const char *path;
        uint32_t limit;
        const char *error;
    } cases[] = {
        {"BIG.DAT", 4096, "BIG.DAT: unsupported size 5000"},
        {"BIG.DAT", 5000, nullptr},
        {"MISSING.DAT", 0, "MISSING.DAT: not found on the disc"},
        {"SUB", 0, "SUB: not found on the disc"},
        {"BIG.DAT/MORE", 0, "BIG.DAT/MORE: not found on the disc"},
        {"BIG.DAT;1", 0, "BIG.DAT;1: not found on the disc"},
    };
    // sectors and size still hold the result of an earlier successful read when a failing case
    // begins, so the checks for empty and 0 show that a failure clears them.
    for (const Case &c : cases) {
        error.clear();
        const bool ok = VandorielV4::mod_runtime_read_disc_file_sectors(c.path, c.limit, sectors, lba, size, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.path;
        if (c.error) {
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(sectors.empty());
            EXPECT_EQ(size, 0u);
        }
    }

    // A disc that no longer opens (damaged, or of another version) is named with the disc reader's
    // reason.
    for (const test_disc::DamagedChd &c : test_disc::kDamagedChds) {
        test_disc::write_file(c.name, test_disc::damaged_chd(c));
        // The commit succeeds with a damaged image; the damage shows at the first read, which has
        // to open the disc.
        ASSERT_TRUE(VandorielV4::mod_runtime_commit(c.name, &error, false)) << error;
        EXPECT_FALSE(VandorielV4::mod_runtime_read_disc_file_sectors("BIG.DAT", 0, sectors, lba, size, &error));
        EXPECT_EQ(error, std::string("BIG.DAT: cannot open disc: ") + c.name + ": " + c.reason);
    }

    // The directory lookup itself: the root for an empty path, directories flagged.
    PS1::ISOReader reader;
    // This reader opens the good disc directly, so the damaged one committed last has no effect on
    // the lookups below.
    ASSERT_TRUE(reader.Open(cue));
    bool directory = false;
    ASSERT_TRUE(VandorielV4::find_effective_file(reader, "", lba, size, directory));
    EXPECT_TRUE(directory);
    ASSERT_TRUE(VandorielV4::find_effective_file(reader, "sub", lba, size, directory));
    EXPECT_TRUE(directory);
    uint8_t sector[2048];
    ASSERT_TRUE(VandorielV4::read_effective_user_sector(reader, 16, sector));
    // Byte 0 of a volume descriptor is its type; the standard identifier CD001 follows in bytes 1
    // to 5.
    EXPECT_EQ(std::memcmp(sector + 1, "CD001", 5), 0);
}

} // namespace
