// SPU and MDEC throughput: SPU render time per 2,048-frame chunk with all 24 hardware voices
// playing (reverb on) and with no voice playing (the reverb network and the mix of silent voices
// alone), and MDEC colour macroblocks decoded per second in 24-bit and 15-bit depth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "devices/mdec.h"
#include "devices/spu.h"

namespace {

// A voice's registers take 16 bytes, so voice 23 at offset 0xA is written at 0x1F801D7A.
void spu_write_voice(int v, int off, uint16_t value)
{
    spu_write(0x1F801C00 + 16 * v + off, value);
}

// Prepares both SPU benchmarks alike. With key_on false the voices are still fully programmed but
// not started, so the two runs differ in the voices' work and not in the register setup.
void setup_spu_24_voices(bool key_on = true)
{
    psx_cycle_count = 0;
    spu_init();
    spu_catch_up();
    uint8_t *ram = spu_get_ram_ptr();
    // 64 looping blocks of varied ADPCM data at 0x1000.
    for (int k = 0; k < 64; k++) {
        uint8_t *b = ram + 0x1000 + 16 * k;
        // The header's high nibble picks the ADPCM filter (0 to 4) and the low one the shift (0 to
        // 11); block 63 gets 0x33.
        b[0] = static_cast<uint8_t>(((k % 5) << 4) | (k % 12));
        // Block 0 marks the loop start and block 63 ends and repeats, so a voice keeps playing
        // however many chunks are run.
        b[1] = k == 63 ? 0x03 : (k == 0 ? 0x04 : 0x00);
        for (int i = 2; i < 16; i++) b[i] = static_cast<uint8_t>(k * 31 + i * 17);
    }
    spu_write(0x1F801DAA, 0xC080); // enabled, reverb on
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    // The reverb work area starts at this value times 8, 0x70000, well above the sample blocks,
    // which end at 0x1400.
    spu_write(0x1F801DA2, 0xE000);
    for (uint32_t a = 0x1F801DC0; a < 0x1F801E00; a += 2) spu_write(a, static_cast<uint16_t>(0x0100 + a));
    for (int v = 0; v < 24; v++) {
        spu_write_voice(v, 0x0, 0x1000);
        spu_write_voice(v, 0x2, 0x1000);
        // Each voice has its own pitch, from 0x0800 for voice 0 to 0x10B7 for voice 23, where
        // 0x1000 plays at 44,100 Hz.
        spu_write_voice(v, 0x4, static_cast<uint16_t>(0x0800 + 97 * v));
        spu_write_voice(v, 0x6, 0x1000 / 8);
        spu_write_voice(v, 0x8, 0x00FF);
        spu_write_voice(v, 0xA, 0x1FC0);
    }
    spu_write(0x1F801D98, 0xFFFF); // every voice feeds the reverb
    spu_write(0x1F801D9A, 0x00FF);
    if (key_on) {
        // Key-on comes last because a voice starts from the address and envelope already in its
        // registers. The 24 voice bits are split 16 and 8 over two registers.
        spu_write(0x1F801D88, 0xFFFF);
        spu_write(0x1F801D8A, 0x00FF);
    }
}

void BM_SpuChunk24Voices(benchmark::State &state)
{
    setup_spu_24_voices();
    for (auto _ : state) {
        // One frame is 768 CPU cycles (33,868,800 / 44,100), so this step makes exactly 2,048
        // frames due for the catch-up.
        psx_cycle_count += 2048ull * 768;
        spu_catch_up();
        spu_output_flush();
    }
    state.counters["frames_per_s"] = benchmark::Counter(2048.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel("time per 2,048-frame chunk, 24 voices keyed on");
}
BENCHMARK(BM_SpuChunk24Voices)->Unit(benchmark::kMicrosecond);

void BM_SpuChunkReverbOnly(benchmark::State &state)
{
    setup_spu_24_voices(false);
    // Sound in the work area for the network to work on.
    uint8_t *ram = spu_get_ram_ptr();
    for (uint32_t a = 0x70000; a < 0x80000; a++) ram[a] = static_cast<uint8_t>(a * 2654435761u >> 13);
    for (auto _ : state) {
        psx_cycle_count += 2048ull * 768;
        spu_catch_up();
        spu_output_flush();
    }
    state.counters["frames_per_s"] = benchmark::Counter(2048.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel("time per 2,048-frame chunk, no voice keyed on, reverb on");
}
BENCHMARK(BM_SpuChunkReverbOnly)->Unit(benchmark::kMicrosecond);

// Each block is 12 halfwords, so 64 macroblocks of 6 blocks give 4,608 halfwords, or 2,304 words.
std::vector<uint32_t> macroblock_stream(int macroblocks)
{
    std::vector<uint16_t> hw;
    for (int m = 0; m < macroblocks; m++)
        for (int b = 0; b < 6; b++) {
            hw.push_back(static_cast<uint16_t>((4 << 10) | ((m * 7 + b * 13) & 0x1FF)));
            // Levels run from -20 to 19 as 10-bit two's complement (-20 is 0x3EC). The skips add
            // up to 9, so the ten coefficients end at position 19 of 63.
            for (int k = 0; k < 10; k++) hw.push_back(static_cast<uint16_t>(((k % 3) << 10) | (((m + k * 5 + b) % 40 - 20) & 0x3FF)));
            hw.push_back(0xFE00);
        }
    if (hw.size() % 2) hw.insert(hw.end() - 1, 0);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < hw.size(); i += 2) w.push_back(hw[i] | (static_cast<uint32_t>(hw[i + 1]) << 16));
    return w;
}

void BM_MdecMacroblocks(benchmark::State &state)
{
    const int depth = static_cast<int>(state.range(0));
    mdec_init();
    // Tables: quantisation all 2, the console's IDCT matrix.
    mdec_write(0x1F801820, 0x40000000);
    for (int i = 0; i < 16; i++) mdec_write(0x1F801820, 0x02020202);
    static const int16_t row0 = 0x5A82;
    mdec_write(0x1F801820, 0x60000000);
    for (int i = 0; i < 32; i++) mdec_write(0x1F801820, static_cast<uint16_t>(row0 - i * 700) | (static_cast<uint32_t>(static_cast<uint16_t>(i * 900 - 12000)) << 16));
    constexpr int kMb = 64;
    const auto words = macroblock_stream(kMb);
    // Sized for the larger depth: 16 x 16 pixels of 3 bytes make 768 bytes, against 512 in 15-bit.
    std::vector<uint32_t> out(kMb * 768 / 4);
    for (auto _ : state) {
        // Depth 2 is 24-bit and 3 is 15-bit. The low 16 bits carry the word count, so depth 2 with
        // 2,304 words gives 0x30000900.
        mdec_write(0x1F801820, 0x20000000u | (static_cast<uint32_t>(depth) << 27) | static_cast<uint32_t>(words.size()));
        mdec_dma_write_words(words.data(), static_cast<uint32_t>(words.size()));
        benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), static_cast<uint32_t>(out.size())));
    }
    state.counters["macroblocks_per_s"] = benchmark::Counter(static_cast<double>(kMb) * state.iterations(),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecMacroblocks)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

} // namespace
