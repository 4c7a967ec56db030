// PS-X EXE header reader (see psexe.h).
//
// Main RAM is the 8 MiB window of KUSEG, KSEG0 or KSEG1 (physical address below 0x800000); the
// console has 2 MiB there, mirrored, and development units 8 MiB, so an image may use the whole
// window. An image is linked for one segment, so its entry point must lie in the same segment as
// its load address.

#include "config/psexe.h"

#include "core/host_file.h"

#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace Vandoriel {
namespace {

// Turns a PS-X EXE file or buffer into a checked header plus payload, and can later shorten that
// result to a smaller text size. A file passes a size check and a bounded read, then parse_buffer
// copies and validates the header, demands the exact total length and checks the assembled
// executable. Failures come back as nullopt or false with a message in the caller's string.
// Shortening updates header, payload and guard count together so that they keep agreeing.
constexpr size_t kHeaderSize = 2048;
constexpr uint32_t kRamWindow = 0x800000;
// The largest file that can hold a valid image; anything longer is refused before it is read.
constexpr uint64_t kMaxFileSize = kHeaderSize + kRamWindow;

// The top three address bits select the segment, so 0x80010000 gives 4, KSEG0. Null marks an
// address in none of the three accepted segments, and in_main_ram relies on that.
const char *segment_name(uint32_t addr)
{
    switch (addr >> 29) {
    case 0: return "KUSEG";
    case 4: return "KSEG0";
    case 5: return "KSEG1";
    default: return nullptr;
    }
}

bool in_main_ram(uint32_t addr)
{
    // The mask covers bits 23 to 28, which must be clear for a physical address below 0x800000.
    // 0x80010000 passes, while 0x1F800000 counts as KUSEG but fails the mask.
    return segment_name(addr) != nullptr && (addr & 0x1F800000u) == 0;
}

} // namespace

// Later checks build on earlier ones, so their order matters. Success does not clear error;
// callers must judge by the return value.
bool PS1ExeParser::validate_header(const PS1ExeHeader &header, std::string &error)
{
    if (std::memcmp(header.bytes.data(), "PS-X EXE", 8) != 0) {
        // The first eight bytes, up to an embedded zero, as a C string of at most eight characters.
        const char *raw = reinterpret_cast<const char *>(header.bytes.data());
        error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                            std::string(raw, strnlen(raw, 8)));
        return false;
    }
    const uint32_t load = header.load_address();
    const uint32_t size = header.text_size();
    const uint32_t entry = header.entry_pc();
    if (!in_main_ram(load)) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > kRamWindow) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    // Both terms are at most 0x800000 by now, so the 32-bit sum cannot wrap. An image may end
    // exactly at the window's end: offset 0x700000 with size 0x100000 passes, one byte more fails.
    if ((load & 0x7FFFFFu) + size > kRamWindow) {
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load + size,
                            (load & 0xE0000000u) + kRamWindow);
        return false;
    }
    if (!in_main_ram(entry)) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    // Both addresses have passed in_main_ram, so neither segment_name call below can hand a null
    // pointer to the formatter.
    if ((entry >> 29) != (load >> 29)) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; "
                            "an image has one link segment",
                            entry, segment_name(entry), load, segment_name(load));
        return false;
    }
    if (!(entry >= load && entry < load + size))
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
                            "indicate overlay-based loading.",
                            entry, load, load + size);
    return true;
}

bool PS1Executable::validate(std::string &error) const
{
    if (!PS1ExeParser::validate_header(header, error)) return false;
    const uint32_t size = header.text_size();
    if (payload.size() != size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, payload.size());
        return false;
    }
    const uint32_t bss = header.bss_address(), bss_size = header.bss_size();
    if (bss_size == 0) return true;
    const uint32_t load = header.load_address();
    // Dropping the segment bits compares physical addresses, so a KSEG1 BSS can be set against a
    // KSEG0 image. Load 0x80010000 with size 0x8000 gives t = 0x10000 and e = 0x18000; a BSS at
    // 0x80018000 then passes because it starts at the image's end.
    const uint32_t b = bss & 0x1FFFFFFFu, t = load & 0x1FFFFFFFu, e = (load + size) & 0x1FFFFFFFu;
    if (b >= e) return true;
    if (b >= t) {
        // A BSS that starts inside the image is fine as long as it covers only zero bytes there.
        for (size_t i = b - t; i < payload.size(); ++i)
            if (payload[i] != 0) {
                error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                    bss, bss + bss_size, load, load + size);
                return false;
            }
        return true;
    }
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                        bss + bss_size, load, load + size);
    return false;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &error)
{
    // A folder opens and reports a size no read can fill, and a FIFO blocks: regular files only.
    std::string why;
    std::error_code ec;
    // An existing path that is not a regular file is refused here with the reason. The error_code
    // overload of exists reports a failed lookup without throwing, and a path that is not there
    // goes on to the open below.
    if (!VandorielV4::host_is_regular_file(path, &why) && std::filesystem::exists(path, ec)) {
        error = fmt::format("Failed to open file: {}: {}", path.string(), why);
        return std::nullopt;
    }
    // Read within the bound through the one reader of outside files (no FIFO blocks it, no size
    // lies to it); the sizes the messages name come from the file itself.
    uint64_t size = 0;
    // Opened just to learn the size; the later read goes by path again, so parse_buffer measures
    // the bytes actually read and does not rely on this figure.
    const int fd = VandorielV4::host_open_regular(path, &size, &why);
    if (fd < 0) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    ::close(fd);
    if (size <= 2051) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", size);
        return std::nullopt;
    }
    if (size > kMaxFileSize) {
        error = fmt::format("File too large: {} bytes (maximum {} bytes: the header and an 8 MiB main-RAM image)", size,
                            kMaxFileSize);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    if (!VandorielV4::host_read_file(path, kMaxFileSize, bytes, &why)) {
        error = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(bytes, error);
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t> &bytes, std::string &error)
{
    if (bytes.size() <= 2051) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", bytes.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(exe.header.bytes.data(), bytes.data(), kHeaderSize);
    if (!validate_header(exe.header, error)) return std::nullopt;
    const uint64_t size = exe.header.text_size();
    // The length must match exactly, so trailing padding is refused as well as a short file. A
    // text size of 0x800 needs 2048 + 2048 = 4096 bytes.
    if (bytes.size() != kHeaderSize + size) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            kHeaderSize + size, size, bytes.size());
        return std::nullopt;
    }
    exe.payload.assign(bytes.begin() + kHeaderSize, bytes.end());
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, static_cast<uint32_t>(size));
    if (!exe.validate(error)) return std::nullopt;
    return exe;
}

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t text_size)
{
    if (std::memcmp(header.bytes.data() + 0x7E0, "KVRNGRD1", 8) != 0) return 0;
    const uint32_t g = header.word(0x7E8);
    // A count outside 4..4096 or not a multiple of four is treated as absent and does not fail the
    // parse.
    if (g < 1 || g > 4096 || g % 4 != 0) return 0;
    // At least one 4-byte word must remain before the guard: a count of 8 needs a text of 12 bytes
    // or more.
    if (static_cast<uint64_t>(text_size) < static_cast<uint64_t>(g) + 4) return 0;
    return g;
}

// The executable is changed in the last steps, after the checks have passed, so a refused size
// leaves it as it was.
bool apply_static_analysis_bound(PS1Executable &executable, uint32_t game_text_size, std::string &error)
{
    PS1ExeHeader &h = executable.header;
    const uint32_t header_size = h.text_size();
    const uint32_t load = h.load_address(), entry = h.entry_pc();
    if (game_text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (game_text_size % 4 != 0) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", game_text_size);
        return false;
    }
    if (static_cast<uint64_t>(load & 0x1FFFFFFFu) + game_text_size > kRamWindow) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", game_text_size);
        return false;
    }
    // The entry point must lie in the part both sizes cover, hence the smaller one. An image that
    // parsed with the entry-point warning is therefore refused here.
    const uint64_t covered = static_cast<uint64_t>(load) + std::min(game_text_size, header_size);
    if (entry < load || entry >= covered) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", game_text_size, entry);
        return false;
    }
    if (game_text_size > header_size) {
        // Adding 0xFFF and clearing the low 12 bits rounds up to 4 KiB: 0x12800 becomes 0x13000.
        // That size is accepted without touching the executable, whose payload keeps the header's
        // size.
        const uint64_t page_rounded = (static_cast<uint64_t>(header_size) + 0xFFF) & ~0xFFFull;
        if (game_text_size == page_rounded) return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            game_text_size, header_size);
        return false;
    }
    if (game_text_size == header_size) return true;
    if (game_text_size % 4096 != 0) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", game_text_size);
        return false;
    }
    if (executable.payload.size() != header_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                            executable.payload.size(), header_size);
        return false;
    }
    // Header and payload must shrink together, since validate compares them. The guard count
    // described the end of the old text, which is cut off here, so it becomes zero.
    h.set_word(0x1C, game_text_size);
    executable.payload.resize(game_text_size);
    executable.analysis_guard_bytes = 0;
    return true;
}

} // namespace Vandoriel
