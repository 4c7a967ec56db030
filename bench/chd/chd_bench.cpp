// Sectors per second read from a CHD image against the same disc read from its bin.
//
// The disc: 3000 Mode 2 Form 1 sectors (a third noise, the rest text-like runs that compress the
// way game data roughly does) and 1500 frames of audio, turned into CHD images by chdman with its
// default codecs (cdlz, cdzl, cdfl) and with one codec each. Every benchmark reads every sector in
// order, raw (2352 bytes), as the CD-ROM controller does while streaming; items/s is sectors/s.
// Run by hand: build/bench/bench_chd (needs chdman, from scripts/setup.sh).
#include "cdrom/chd.h"
#include "cdrom/disc_image.h"
#include "cdrom/sector_ecc.h"
#include "chd_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Builds one synthetic disc per process, as a CHD image for each codec setting and as a single
// bin, then times in-order reads of it. images() makes the fixture on its first call, and both
// benchmarks check its ok flag before they open an image. The CHD side reads through the ISO
// reader and the bin side through pread. One pass of a timed loop covers a whole image, so the
// counters multiply passes by sectors.
constexpr uint32_t kDataSectors = 3000;
constexpr uint32_t kAudioFrames = 1500;
// The benchmark argument indexes this table, and each entry also names its .chd file.
// DenseRange(0, 4) below has to match its length: a sixth entry would need (0, 5).
const char *const kCodecs[] = {"default", "cdlz", "cdzl", "cdfl", "none"};

struct Images {
    fs::path dir;
    uint32_t sectors = kDataSectors + kAudioFrames;
    // Set only at the end of the constructor, so every early return leaves it false.
    bool ok = false;

    Images()
    {
        char templ[] = "/tmp/vandoriel-bench-chd-XXXXXX";
        if (!mkdtemp(templ)) return;
        dir = templ;
        std::vector<uint8_t> data, audio;
        // One 2048-byte block for each third data sector, 1000 blocks in all.
        const auto noise = chdtest::noise(2048 * (kDataSectors / 3), 99);
        for (uint32_t lba = 0; lba < kDataSectors; ++lba) {
            uint8_t user[2048];
            // Sectors 0, 3, 6 and so on take noise blocks 0, 1, 2. The others repeat a
            // 20-character text, shifted by lba and changed every 64 bytes by the XOR: at lba 1, i
            // = 64 picks index 5, 'N', and XOR 1 makes it 'O'.
            for (int i = 0; i < 2048; ++i)
                user[i] = lba % 3 == 0 ? noise[(lba / 3) * 2048 + i]
                                       : static_cast<uint8_t>("LOADING  STAGE DATA "[(i + lba) % 20] ^ (i / 64));
            uint8_t s[2352];
            const uint8_t sub[4] = {1, 0, 0x08, 0};
            sector_build(s, lba, SECTOR_MODE2_FORM1, sub, user);
            data.insert(data.end(), s, s + 2352);
        }
        // 588 stereo samples of four bytes fill one 2352-byte frame. The left peak is at most 9000
        // + 3000 = 12000, so the cast to int16_t cannot overflow.
        for (uint32_t f = 0; f < kAudioFrames * 588; ++f) {
            const auto l = static_cast<int16_t>(9000 * std::sin(f * 0.031) + 3000 * std::sin(f * 0.17));
            const auto r = static_cast<int16_t>(8000 * std::sin(f * 0.027 + 1));
            for (int16_t v : {l, r}) {
                // Low byte first, left sample before right.
                audio.push_back(static_cast<uint8_t>(v));
                audio.push_back(static_cast<uint8_t>(v >> 8));
            }
        }
        chdtest::write_file(dir / "track1.bin", data);
        chdtest::write_file(dir / "track2.bin", audio);
        std::ofstream(dir / "disc.cue") << "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                           "    INDEX 01 00:00:00\nFILE \"track2.bin\" BINARY\n"
                                           "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        // One bin holding the whole disc, for the bin side.
        data.insert(data.end(), audio.begin(), audio.end());
        // data gets the audio only after track1.bin is written; appending it earlier would put the
        // audio into the data track as well.
        chdtest::write_file(dir / "disc.bin", data);
        for (const char *codec : kCodecs) {
            const std::string err = chdtest::make_chd(dir / "disc.cue", dir / (std::string(codec) + ".chd"),
                                                      std::string(codec) == "default" ? "" : codec);
            if (!err.empty()) {
                std::fprintf(stderr, "bench_chd: %s\n", err.c_str());
                return;
            }
        }
        ok = true;
    }
    ~Images()
    {
        std::error_code ec;
        // dir is empty if mkdtemp failed, and then there is nothing to remove. The error_code
        // overload reports a failed removal without throwing out of the destructor.
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Images &images()
{
    static Images im;
    return im;
}

void BM_ChdReadRaw(benchmark::State &state)
{
    Images &im = images();
    const char *codec = kCodecs[state.range(0)];
    if (!im.ok) return state.SkipWithError("fixture images could not be made");
    PS1::ISOReader chd;
    if (!chd.Open((im.dir / (std::string(codec) + ".chd")).string())) return state.SkipWithError(chd.GetLastError().c_str());
    // The count comes from the opened image and is used for the loop and the counters alike, so
    // the rates match what was read.
    const uint32_t sectors = chd.GetSectorCount();
    uint8_t raw[2352];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < sectors; ++lba) {
            if (!chd.ReadRawSector(lba, raw)) return state.SkipWithError(chd_last_error());
            benchmark::DoNotOptimize(raw);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * sectors);
    state.SetBytesProcessed(int64_t(state.iterations()) * sectors * 2352);
    state.SetLabel(std::string(codec) + ", " + std::to_string(fs::file_size(im.dir / (std::string(codec) + ".chd"))) +
                   " bytes");
}
BENCHMARK(BM_ChdReadRaw)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_BinReadRaw(benchmark::State &state)
{
    Images &im = images();
    if (!im.ok) return state.SkipWithError("fixture images could not be made");
    const int fd = ::open((im.dir / "disc.bin").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("cannot open the bin");
    uint8_t raw[2352];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < im.sectors; ++lba) {
            // The offset is widened to off_t before it is multiplied. A short count and the -1 of
            // a failed read both take the error path, which closes fd before it returns.
            if (::pread(fd, raw, sizeof raw, off_t(lba) * 2352) != static_cast<ssize_t>(sizeof raw)) {
                ::close(fd);
                return state.SkipWithError("short read from the bin");
            }
            benchmark::DoNotOptimize(raw);
        }
    }
    ::close(fd);
    state.SetItemsProcessed(int64_t(state.iterations()) * im.sectors);
    // Widened first because the product grows fast: 4500 sectors are 10,584,000 bytes a pass,
    // which exceeds a signed 32-bit integer after 203 passes.
    state.SetBytesProcessed(int64_t(state.iterations()) * im.sectors * 2352);
    state.SetLabel("bin, " + std::to_string(fs::file_size(im.dir / "disc.bin")) + " bytes");
}
BENCHMARK(BM_BinReadRaw)->Unit(benchmark::kMillisecond);

} // namespace
