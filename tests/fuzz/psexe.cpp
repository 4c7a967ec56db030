// Fuzz target: PS-X EXE files, parsed from a file and from memory, with the title profile's
// text-size reconciliation applied to what parses.
#include "config/psexe.h"
#include "fuzz_input.h"

#include <algorithm>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string error;
    const auto path = fuzz::write_input("game.exe", data, size);
    auto from_file = Vandoriel::PS1ExeParser::parse_file(path, error);
    std::vector<uint8_t> bytes(data, data + size);
    auto from_buffer = Vandoriel::PS1ExeParser::parse_buffer(bytes, error);
    if (from_buffer) {
        const uint32_t text = from_buffer->header.text_size();
        for (uint32_t bound : {text, (text + 0xFFFu) & ~0xFFFu, text / 2, 4096u}) {
            Vandoriel::PS1Executable copy = *from_buffer;
            Vandoriel::apply_static_analysis_bound(copy, bound, error);
        }
    }
    if (size >= 2048) {
        Vandoriel::PS1ExeHeader header;
        std::copy(data, data + 2048, header.bytes.begin());
        Vandoriel::PS1ExeParser::validate_header(header, error);
        Vandoriel::decode_analysis_guard_bytes(header, header.text_size());
    }
    (void)from_file;
    return 0;
}
