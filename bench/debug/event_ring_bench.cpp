// Cost of one debug event ring record (on the interrupt, DMA and scheduler paths) and of writing
// a 320x240 PNG picture.

#include "debug/event_ring.h"
#include "debug/png_writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

void BM_EventRingRecordAux(benchmark::State &state)
{
    uint32_t aux = 0;
    for (auto _ : state) {
        event_ring_record_aux(9, 0x11, aux++);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventRingRecordAux);

void BM_PngWrite320x240(benchmark::State &state)
{
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    FILE *f = std::tmpfile();
    if (f == nullptr) {
        state.SkipWithError("no temporary file");
        return;
    }
    for (auto _ : state) {
        std::rewind(f);
        benchmark::DoNotOptimize(png_write_rgb(f, rgb.data(), 320, 240));
    }
    std::fclose(f);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rgb.size()));
}
BENCHMARK(BM_PngWrite320x240);

} // namespace
