// Throughput of the digests and of sector reads from a bin image.
//
// Run by hand: build/bench/bench_cdrom. CRC-32 and SHA-256 report bytes per second; the reader
// benchmarks report sectors per second (items) over a 2,000-sector raw image written to /tmp.

#include "cdrom/disc_image.h"
#include "core/digest.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

// Times two digests and two kinds of sector read over generated data, so no input file has to be
// supplied. pattern() makes the bytes for the digests and for the one sector that bench_image()
// repeats. The image is written on the first request and its path is reused afterwards. Each
// benchmark prepares its input before its timed loop, which keeps that work out of the result.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    // The product is formed before the shift, and the cast keeps the low eight bits of the shifted
    // value: i = 0 gives 0, i = 1 gives 324027, stored as 187.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 2654435761u >> 13);
    return v;
}

void BM_Crc32(benchmark::State &state)
{
    const auto data = pattern(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(2352)->Arg(1 << 20);

void BM_Sha256(benchmark::State &state)
{
    const auto data = pattern(size_t(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        psx_sha256_compute(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(2352)->Arg(1 << 20);

constexpr uint32_t kSectors = 2000;

std::string bench_image()
{
    static const std::string path = [] {
        // The process id in the name keeps two runs at the same time from writing to one file.
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("vandoriel-bench-" + std::to_string(getpid()) + ".bin")).string();
        std::vector<uint8_t> sector = pattern(2352);
        const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
        // Only the 12 sync bytes are set as in a raw sector; the other 2340 stay pattern bytes,
        // the same in every sector.
        std::copy(sync, sync + 12, sector.begin());
        std::ofstream out(p, std::ios::binary);
        for (uint32_t i = 0; i < kSectors; ++i) out.write(reinterpret_cast<const char *>(sector.data()), 2352);
        std::atexit([] { std::remove(path.c_str()); });
        return p;
    }();
    return path;
}

void BM_ReadSectorFromBin(benchmark::State &state)
{
    PS1::ISOReader reader;
    if (!reader.Open(bench_image())) {
        state.SkipWithError("cannot open the bench image");
        return;
    }
    const bool raw = state.range(0) != 0;
    uint8_t buf[2352];
    uint32_t lba = 0;
    for (auto _ : state) {
        const bool ok = raw ? reader.ReadRawSector(lba, buf) : reader.ReadSector(lba, buf);
        benchmark::DoNotOptimize(ok);
        // Wraps within the image: after sector 1999 comes 0.
        lba = lba + 1 == kSectors ? 0 : lba + 1;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(raw ? "raw 2352-byte sectors/s" : "2048-byte user sectors/s");
}
BENCHMARK(BM_ReadSectorFromBin)->Arg(0)->Arg(1);

} // namespace
