// Fuzz target: translation tables. The input is one table file in a translations folder, loaded
// in a language that reads every kind of record and in one that keeps the title's text. The input
// also lies in guest RAM, where the function-entry hook scans strings at offsets the input's first
// bytes give and the fixed-address passes look for their text; the report is written from what
// loaded, into a small buffer and a large one.
#include "content/text_xlate.h"
#include "core/memory.h"
#include "fuzz_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kBase = 0x80100000;

const std::filesystem::path &setup()
{
    static const std::filesystem::path root = [] {
        const std::vector<uint8_t> bios(PSX_BIOS_ROM_BYTES, 0);
        memory_init(fuzz::write_input("bios.bin", bios.data(), bios.size()).c_str());
        std::filesystem::create_directories(fuzz::scratch_dir() / "translations");
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        return fuzz::scratch_dir();
    }();
    return root;
}

void run_hook(const uint8_t *data, size_t size)
{
    uint8_t *ram = memory_get_ram_ptr();
    const size_t n = std::min<size_t>(size, 0x10000);
    std::memset(ram + (kBase & 0x1FFFFF), 0, 0x10000 + 1);
    std::memcpy(ram + (kBase & 0x1FFFFF), data, n);
    CPUState ctx{};
    for (int r = 0; r < 4; ++r) ctx.gpr[4 + r] = kBase + (size > size_t(r) ? data[r] : 0u);
    ctx.gpr[29] = 0x801FFF00;
    text_xlate_on_dispatch(&ctx, 0x80010000);
    // 512 calls an input, so the fixed-address passes (every 512th call) run at every first one.
    CPUState idle{};
    for (int i = 1; i < 512; ++i) text_xlate_on_dispatch(&idle, 0x80010000);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::filesystem::path &root = setup();
    fuzz::write_input("translations/t.toml", data, size);
    static char small[300], large[1 << 16];
    for (const char *language : {"en", "jp"}) {
        text_xlate_init(root.c_str(), language);
        text_xlate_set_language(language);
        run_hook(data, size);
        for (const char *sub : {"stats", "glyph", "vpatch", "todo"}) {
            text_xlate_debug_json(sub, small, sizeof small);
            text_xlate_debug_json(sub, large, sizeof large);
        }
    }
    return 0;
}
