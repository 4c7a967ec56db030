// The guest toolchain: PS-X EXE layout and the MIPS I check.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, not an error, so callers check the size or
// content before indexing.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Does no bounds check: off + 3 must lie inside b. Bytes 00 00 01 80 give 0x80010000 on a host of
// any byte order.
uint32_t le32(const std::vector<uint8_t> &b, size_t off)
{
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

TEST(GuestToolchain, ExeHeaderDescribesTheImage)
{
    const auto exe = read_file(std::string(VANDORIEL_GUEST_DIR) + "/toolchain_sum.exe");
    // ASSERT ends the test here, which keeps the header reads below within the buffer.
    ASSERT_GT(exe.size(), 2048u);
    EXPECT_EQ(0, std::memcmp(exe.data(), "PS-X EXE", 8));
    const uint32_t pc = le32(exe, 0x10), load = le32(exe, 0x18), text = le32(exe, 0x1C);
    EXPECT_EQ(0x80010000u, load);
    EXPECT_EQ(0u, text % 2048);
    EXPECT_EQ(exe.size(), 2048u + text);
    // _start is placed first in the image.
    EXPECT_EQ(load, pc);
    const uint32_t bss = le32(exe, 0x28), bss_size = le32(exe, 0x2C);
    EXPECT_GE(bss, load);
    // At least 96 bytes: sum.c's zeroed (16 words, 64 bytes) and results (4 quotients, 32 bytes),
    // neither of which has an initialiser.
    EXPECT_GE(bss_size, 16u * 4u + 4u * 8u);
}

TEST(GuestToolchain, CheckRefusesInstructionsOutsideMips1)
{
    const std::string tool = std::string(VANDORIEL_BINARY_DIR) + "/tools/elf2psexe --check-only ";
    const std::string good = std::string(VANDORIEL_GUEST_DIR) + "/toolchain_sum.elf";
    // The untouched program has to pass first; otherwise a tool that failed to run would also
    // satisfy the non-zero check at the end.
    EXPECT_EQ(0, std::system((tool + good).c_str()));

    // The same program with its first instruction (addiu sp,sp,-16) replaced by MIPS32's MUL.
    auto elf = read_file(good);
    const uint8_t first[4] = {0xF0, 0xFF, 0xBD, 0x27};
    auto it = std::search(elf.begin(), elf.end(), std::begin(first), std::end(first));
    ASSERT_NE(it, elf.end());
    const uint8_t mul[4] = {0x02, 0x10, 0x85, 0x70};
    std::copy(std::begin(mul), std::end(mul), it);
    {
        // The inner scope closes the stream, so the bytes are flushed before the tool opens the
        // file.
        std::ofstream out("bad.elf", std::ios::binary);
        out.write(reinterpret_cast<const char *>(elf.data()), std::streamsize(elf.size()));
    }
    EXPECT_NE(0, std::system((tool + "bad.elf 2>/dev/null").c_str()));
}

} // namespace
