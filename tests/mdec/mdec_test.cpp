// The motion decoder: commands and status, block decoding, macroblocks in every output depth
// against a floating-point IDCT and YUV conversion and against the fixed-point definition,
// DMA entry points, reset, and the state-image section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/clock.h"
#include "devices/mdec.h"

namespace {

// Drives the motion decoder through its data and control ports, its DMA calls and its state image,
// and compares the results with two models kept here. Test blocks take two paths: encode and
// to_words turn them into command words for the decoder, while dequantise followed by float_idct
// or fixed_idct predicts the samples. The fixed-point model must match exactly, and the
// floating-point one within a small tolerance as an independent check on it. The decoder is global
// state, so the fixture initialises it and loads both quantisation tables and the scale table
// before each test; a decode command must be followed by exactly the number of words it announces.
constexpr uint32_t kData = 0x1F801820, kStatus = 0x1F801824;

// The standard JPEG zig-zag as (row, column) pairs, walked diagonal by diagonal.
std::vector<std::pair<int, int>> jpeg_zigzag()
{
    std::vector<std::pair<int, int>> order;
    for (int d = 0; d < 15; d++) {
        std::vector<std::pair<int, int>> diag;
        for (int r = 0; r < 8; r++) {
            const int c = d - r;
            if (c >= 0 && c < 8) diag.push_back({r, c});
        }
        // Rows are collected top down, which is the right order for odd diagonals: d = 1 gives
        // (0,1), (1,0). Diagonal 2 is reversed to (2,0), (1,1), (0,2), so the scan turns at the
        // edge instead of jumping back.
        if (d % 2 == 0) std::reverse(diag.begin(), diag.end()); // even diagonals run upwards
        order.insert(order.end(), diag.begin(), diag.end());
    }
    return order;
}

// The console's IDCT matrix: row r, column c = 2 x the orthonormal DCT basis, in 1.15 fixed point.
int scale_entry(int r, int c)
{
    // Row 0 needs the smaller factor to keep the basis orthonormal. Its entries are 2 x 0.35355 x
    // 32768 = 23170; the largest entry elsewhere is 32138 (r = 1, c = 0), so each value fits a
    // signed halfword.
    const double a = r == 0 ? std::sqrt(1.0 / 8.0) : 0.5;
    return static_cast<int>(std::lround(2.0 * a * std::cos((2 * c + 1) * r * M_PI / 16.0) * 32768.0));
}

// One 8x8 block before run-length coding. The entries of ac must have strictly rising positions,
// because encode stores the gaps between them, and a gap below zero would spill into a wrong run
// field. The default is a block with no coefficients at all.
struct Block {
    int q = 1;
    int dc = 0;
    std::vector<std::pair<int, int>> ac; // (scan position 1..63, 10-bit value)
};

// Appends the block as halfwords: q in the top six bits with the 10-bit DC value, then one
// halfword per AC entry holding the number of skipped positions and its value, then the end code.
// Entries at positions 3 and 5 get runs 2 and 1, as p starts at the DC position 0.
void encode(const Block &b, std::vector<uint16_t> &out)
{
    out.push_back(static_cast<uint16_t>((b.q << 10) | (b.dc & 0x3FF)));
    int p = 0;
    for (auto [pos, v] : b.ac) {
        out.push_back(static_cast<uint16_t>(((pos - p - 1) << 10) | (v & 0x3FF)));
        p = pos;
    }
    out.push_back(0xFE00);
}

// Words of a stream of blocks; an odd halfword count gets a zero-valued AC entry in the last
// block (it adds nothing), so no 0xFE00 padding starts a block of its own.
std::vector<uint32_t> to_words(std::vector<uint16_t> hw)
{
    // The insertion goes before the last halfword, normally the end code, where run 0 with value 0
    // moves one position on. This needs a block whose last entry lies before position 63. An even
    // count is required below, since the loop reads hw[i + 1].
    if (hw.size() % 2) hw.insert(hw.end() - 1, 0x0000);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < hw.size(); i += 2) w.push_back(hw[i] | (static_cast<uint32_t>(hw[i + 1]) << 16));
    return w;
}

// Coefficients of a block as the decoder's definition dequantises them, in JPEG orientation.
void dequantise(const Block &b, const uint8_t *table, double F[8][8])
{
    // Both the quantisation table and the AC entries are indexed by scan position; the zig-zag is
    // needed just to place the result at its row and column.
    static const auto zz = jpeg_zigzag();
    for (int i = 0; i < 64; i++) F[i / 8][i % 8] = 0;
    const int v = b.dc;
    const int bias = v < 0 ? 8 : (v > 0 ? -8 : 0);
    // The DC term ignores q, and the bias moves a nonzero value 8 towards zero: 10 with a table
    // entry of 2 gives 320 - 8 = 312. A zero stays exactly zero, which the tests with empty chroma
    // blocks rely on.
    F[0][0] = std::clamp(table[0] ? v * table[0] * 16 + bias : v * 32, -16384, 16383);
    for (auto [pos, val] : b.ac) {
        const int f = table[pos] * b.q;
        // The mask rounds down, not towards zero, so the signs are not symmetric. With f = 6, a
        // value of 5 gives 30 -> 24 -> 48 - 8 = 40, while -5 gives -30 -> -32 -> -64 + 8 = -56.
        // When f is 0 the value is scaled by 32 without bias.
        int c = f ? ((val * f) & ~7) * 2 + (val < 0 ? 8 : (val > 0 ? -8 : 0)) : val * 32;
        c = std::clamp(c, -16384, 16383);
        F[zz[pos].first][zz[pos].second] = c;
    }
}

// Floating-point IDCT of the dequantised block: the orthonormal 2-D IDCT, scaled by 1/16 (two
// passes of the matrix at twice the basis, each taking 1/8 through its stored >> 3).
void float_idct(const double F[8][8], double out[8][8])
{
    // C(u, x) is the basis value of frequency u at sample x. For a DC-only block the product is
    // 1/8, and with the division by 16 below each sample is F[0][0] / 128: 312 gives 2.4375.
    auto C = [](int u, int x) { return (u == 0 ? std::sqrt(1.0 / 8.0) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16.0); };
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            double s = 0;
            for (int u = 0; u < 8; u++)
                for (int v = 0; v < 8; v++) s += C(u, y) * C(v, x) * F[u][v];
            out[y][x] = std::clamp(s / 16.0, -128.0, 127.0);
        }
}

// The fixed-point IDCT exactly as defined, on the coefficient grid the decoder uses (B[n][m] holds
// JPEG coefficient (m, n)), with the stored table S[i][m] = guest(m, i) >> 3.
void fixed_idct(const double F[8][8], const int S[8][8], int out[8][8])
{
    // The first pass sums over the vertical frequency m and the second over the horizontal
    // frequency n, so out[i][k] is row i, column k, as in float_idct. B is transposed on the way
    // in to match that order.
    int64_t B[8][8], U[8][8];
    for (int n = 0; n < 8; n++)
        for (int m = 0; m < 8; m++) B[n][m] = static_cast<int64_t>(F[m][n]);
    for (int n = 0; n < 8; n++)
        for (int i = 0; i < 8; i++) {
            // 16384 is half of 1 << 15 and makes the shift round to nearest. The result is then
            // cut to 16 bits, so the rounding error of this pass carries into the next: for DC 312
            // the exact 27.6 becomes 28.
            int64_t s = 16384;
            for (int m = 0; m < 8; m++) s += S[i][m] * B[n][m];
            U[i][n] = static_cast<int16_t>(s >> 15);
        }
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 8; k++) {
            int64_t s = 16384;
            for (int n = 0; n < 8; n++) s += U[i][n] * S[k][n];
            // The sum is reduced to 24 bits and sign-extended before the shift, which leaves a
            // 9-bit sample that is clamped last; a sum outside 24 bits therefore wraps instead of
            // saturating. For DC 312 the step is (28 * 2896 + 16384) >> 15 = 2.
            int64_t low = s & 0xFFFFFF;
            if (low & 0x800000) low -= 0x1000000;
            out[i][k] = static_cast<int>(std::clamp<int64_t>(low >> 15, -128, 127));
        }
}

// Reduces a colour sum to nine signed bits and then clamps it. Sums from -256 to 255 simply
// saturate, so 200 gives 127, but beyond that the wrap comes first: 300 becomes -212 and ends as
// -128.
int wrap_clamp(int x)
{
    int v = x & 0x1FF;
    if (v & 0x100) v -= 0x200;
    return std::clamp(v, -128, 127);
}

// Holds the tables the decoder was given, so that the models can use the same ones. A test that
// loads other tables must not pass luma, chroma or S to the models as if they were still loaded.
class Mdec : public ::testing::Test {
protected:
    uint8_t luma[64], chroma[64];
    int S[8][8];

    void SetUp() override
    {
        // The colour age tests compare against this clock value: an age of 6000000 has to be
        // larger than it, and 1000 smaller. It is set before mdec_init so that the decoder starts
        // from a known time.
        psx_cycle_count = 5000000;
        mdec_init();
        // The two tables differ at each position up to 15 and change along the scan, so using the
        // wrong table or indexing by row and column instead of scan position alters the decoded
        // samples.
        for (int i = 0; i < 64; i++) {
            luma[i] = static_cast<uint8_t>(2 + i / 8);
            chroma[i] = static_cast<uint8_t>(3 + i / 16);
        }
        load_tables(luma, chroma);
        load_scale();
    }

    static void cmd(uint32_t w) { mdec_write(kData, w); }
    static uint32_t status() { return mdec_read(kStatus); }

    static void send(const std::vector<uint32_t> &words)
    {
        for (uint32_t w : words) cmd(w);
    }

    // Bit 0 of the command announces the chroma table as well, so 128 bytes follow, luma first,
    // packed lowest byte first into 32 words. Fewer words would leave the decoder waiting and make
    // it take the next command as table data.
    void load_tables(const uint8_t *l, const uint8_t *c)
    {
        std::vector<uint8_t> bytes(l, l + 64);
        bytes.insert(bytes.end(), c, c + 64);
        cmd(0x40000001);
        for (size_t i = 0; i < 128; i += 4)
            cmd(bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (static_cast<uint32_t>(bytes[i + 3]) << 24));
    }

    // Sends the matrix row by row, two entries per word with the first in the low half. S then
    // receives the form fixed_idct needs, transposed and shifted right by 3: entry 23170 is kept
    // as 2896.
    void load_scale()
    {
        std::vector<uint16_t> hw;
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) hw.push_back(static_cast<uint16_t>(scale_entry(r, c)));
        cmd(0x60000000);
        for (size_t i = 0; i < 64; i += 2) cmd(hw[i] | (static_cast<uint32_t>(hw[i + 1]) << 16));
        for (int i = 0; i < 8; i++)
            for (int m = 0; m < 8; m++) S[i][m] = scale_entry(m, i) >> 3;
    }

    // Reads whole words and splits them lowest byte first. A size that is not a multiple of four
    // is rounded up, so callers should ask for multiples of four when they go on to check that the
    // output is empty.
    static std::vector<uint8_t> read_output(size_t bytes)
    {
        std::vector<uint8_t> out;
        while (out.size() < bytes) {
            const uint32_t w = mdec_read(kData);
            for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
        }
        return out;
    }

    // Positions rise by 1 to 6 for five entries and so end at 30 or below, leaving room for the
    // padding entry of to_words. With the fixture's tables the small values keep luma within about
    // 43 and chroma within about 37, so colour sums stay inside -128..127, where the wrapping of
    // wrap_clamp and the plain clamp of the floating-point model agree.
    static Block random_block(std::mt19937 &rng, bool chroma_block)
    {
        std::uniform_int_distribution<int> dc(-60, 60), ac(-12, 12), pos(1, 20);
        Block b;
        b.q = chroma_block ? 2 : 3;
        b.dc = dc(rng);
        int p = 0;
        for (int k = 0; k < 5; k++) {
            p += pos(rng) % 6 + 1;
            if (p > 63) break;
            b.ac.push_back({p, ac(rng)});
        }
        return b;
    }

    // Builds command 1 with the depth in bits 27-28, signed output in bit 26, the mask bit in bit
    // 25 and the parameter count at the bottom. The count is not masked, so a value above 0xFFFF
    // would corrupt the upper fields.
    static uint32_t decode_cmd(int depth, bool sgn, bool bit15, size_t words)
    {
        return 0x20000000u | (static_cast<uint32_t>(depth) << 27) | (sgn ? 1u << 26 : 0) | (bit15 ? 1u << 25 : 0) |
               static_cast<uint32_t>(words);
    }
};

} // namespace

TEST_F(Mdec, StatusAfterInitShowsAnIdleEmptyDecoder)
{
    mdec_init();
    EXPECT_EQ(status(), 0x80000000u | (3u << 25) | (4u << 16) | 0xFFFFu);
}

// The low half of the status is the number of missing words minus one: a three-word decode shows
// 2, 1, 0 and then wraps to 0xFFFF when it has run. Bit 29 is set while words are awaited.
TEST_F(Mdec, StatusCountsDownTheMissingParameterWords)
{
    cmd(decode_cmd(2, false, false, 3));
    EXPECT_EQ(status() & 0xFFFF, 2u);
    EXPECT_EQ(status() & (1u << 29), 1u << 29);
    cmd(0xFE00FE00);
    EXPECT_EQ(status() & 0xFFFF, 1u);
    cmd(decode_cmd(2, false, false, 0) & 0); // a parameter word, even if it looks like a command
    EXPECT_EQ(status() & 0xFFFF, 0u);
    cmd(0xFE00FE00);
    EXPECT_EQ(status() & 0xFFFF, 0xFFFFu); // executed: idle again
    // A decode of length 0 goes idle at once.
    cmd(decode_cmd(3, false, false, 0));
    EXPECT_EQ(status() & (0xFFFFu | 1u << 29), 0xFFFFu);
    // Two decode commands have been sent by now, yet the count is expected to be 1.
    EXPECT_EQ(mdec_get_decode_count(), 1u);
}

TEST_F(Mdec, MacroblocksMatchFloatingPointIdctAndYuvInColourDepths)
{
    std::mt19937 rng(99);
    for (int depth : {2, 3})
        for (bool sgn : {false, true})
            for (bool bit15 : {false, true}) {
                if (depth == 2 && bit15) continue;
                Block blocks[2][6];
                std::vector<uint16_t> hw;
                for (auto &mb : blocks)
                    for (int b = 0; b < 6; b++) {
                        // A macroblock is sent as Cr, Cb and then four luma blocks, so indexes 0
                        // and 1 are chroma here and in the model below.
                        mb[b] = random_block(rng, b < 2);
                        encode(mb[b], hw);
                    }
                const auto words = to_words(hw);
                cmd(decode_cmd(depth, sgn, bit15, words.size()));
                send(words);
                MdecDebugState st;
                mdec_debug_get_state(&st);
                EXPECT_EQ(st.result, 1u);
                EXPECT_EQ(st.macroblocks, 2u);
                // 16 x 16 pixels at three bytes each are 768 bytes, and at two bytes each 512.
                // Reading both macroblocks must leave the output empty, which catches extra data
                // as well as missing data.
                const size_t mb_bytes = depth == 2 ? 768 : 512;
                const auto out = read_output(2 * mb_bytes);
                EXPECT_EQ(mdec_dma_read_ready(), 0);
                for (int m = 0; m < 2; m++) {
                    double fl[6][8][8];
                    int fx[6][8][8];
                    for (int b = 0; b < 6; b++) {
                        double F[8][8];
                        dequantise(blocks[m][b], b < 2 ? chroma : luma, F);
                        float_idct(F, fl[b]);
                        fixed_idct(F, S, fx[b]);
                    }
                    for (int y = 0; y < 16; y++)
                        for (int x = 0; x < 16; x++) {
                            // Luma blocks 2 to 5 cover the four quadrants, and one chroma sample
                            // covers 2 x 2 pixels. Pixel y = 9, x = 3 uses block 4 and chroma
                            // index 8 * 4 + 1 = 33, that is row 4, column 1.
                            const int yb = 2 + (y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0);
                            const int ci = 8 * (y / 2) + x / 2;
                            // Floating-point YUV on the floating-point IDCT.
                            const double Y = fl[yb][y % 8][x % 8], Cr = fl[0][ci / 8][ci % 8], Cb = fl[1][ci / 8][ci % 8];
                            const double frgb[3] = {std::clamp(Y + 1.402 * Cr, -128.0, 127.0),
                                                    std::clamp(Y - 0.34414 * Cb - 0.71414 * Cr, -128.0, 127.0),
                                                    std::clamp(Y + 1.772 * Cb, -128.0, 127.0)};
                            // The fixed-point definition, exactly.
                            const int iy = fx[yb][y % 8][x % 8], icr = fx[0][ci / 8][ci % 8], icb = fx[1][ci / 8][ci % 8];
                            // The factors are the floating-point ones times 256, with 128 added
                            // for rounding. In the green sum the Cb product loses its low five
                            // bits before the Cr product is added, so Cb = 10 contributes -896
                            // rather than -880; dropping that mask would break the exact
                            // comparison.
                            const int irgb[3] = {wrap_clamp(iy + ((359 * icr + 128) >> 8)),
                                                 wrap_clamp(iy + ((((-88 * icb) & ~31) + (-183 * icr) + 128) >> 8)),
                                                 wrap_clamp(iy + ((454 * icb + 128) >> 8))};
                            if (depth == 2) {
                                const uint8_t *px = &out[m * 768 + y * 48 + x * 3];
                                for (int c = 0; c < 3; c++) {
                                    // Unsigned output is the signed sample plus 128, so both forms
                                    // are brought back to the signed range of the models.
                                    const int got = sgn ? static_cast<int8_t>(px[c]) : px[c] - 128;
                                    ASSERT_NEAR(got, frgb[c], 3.0) << "depth 2 mb " << m << " y" << y << " x" << x;
                                    ASSERT_EQ(got, irgb[c]) << "depth 2 mb " << m << " y" << y << " x" << x;
                                }
                            } else {
                                const uint8_t *p = &out[m * 512 + y * 32 + x * 2];
                                uint32_t px = p[0] | (p[1] << 8);
                                EXPECT_EQ((px >> 15) & 1, bit15 ? 1u : 0u);
                                // Signed output differs in the top bit of each five-bit field, and
                                // 0x4210 flips exactly those three bits. Bit 15 is not part of it
                                // and has been checked already.
                                if (sgn) px ^= 0x4210;
                                for (int c = 0; c < 3; c++) {
                                    const int got5 = (px >> (5 * c)) & 31;
                                    const double want5 = std::min(31.0, std::floor((frgb[c] + 132) / 8));
                                    ASSERT_NEAR(got5, want5, 1.0) << "depth 3 y" << y << " x" << x;
                                    // 132 is the offset of 128 plus 4 to round to the nearest step
                                    // of 8. The limit is needed at the top end: (127 + 132) >> 3
                                    // is 32, which does not fit five bits.
                                    ASSERT_EQ(got5, std::min(31, (irgb[c] + 132) >> 3)) << "depth 3 y" << y << " x" << x;
                                }
                            }
                        }
                }
            }
}

// Depth 1 gives a byte per pixel; depth 0 the high nibble of that byte, two pixels a byte with
// the first in the low nibble (32 bytes a block).
TEST_F(Mdec, MonochromeBlocksMatchTheIdctAndDepthZeroPacksTheHighNibbles)
{
    std::mt19937 rng(5);
    Block blocks[3];
    std::vector<uint16_t> hw;
    for (auto &b : blocks) {
        b = random_block(rng, false);
        encode(b, hw);
    }
    const auto words = to_words(hw);
    std::vector<uint8_t> outs[2][2];
    for (int depth : {0, 1})
        for (bool sgn : {false, true}) {
            // The same words are decoded in all four modes, so the outputs can be compared byte
            // for byte: the bytes 0x7C and 0x9A at depth 1 must become 0x97 at depth 0.
            cmd(decode_cmd(depth, sgn, false, words.size()));
            send(words);
            outs[depth][sgn] = read_output(depth == 0 ? 3 * 32 : 3 * 64);
            EXPECT_FALSE(mdec_dma_read_ready()) << "depth " << depth << ": the output holds no more";
        }
    for (bool sgn : {false, true})
        for (size_t i = 0; i < 3 * 32; i++) {
            const uint8_t first = outs[1][sgn][2 * i], second = outs[1][sgn][2 * i + 1];
            ASSERT_EQ(outs[0][sgn][i], (first >> 4) | (second & 0xF0)) << "signed " << sgn << " byte " << i;
        }
    for (int k = 0; k < 3; k++) {
        double F[8][8], fl[8][8];
        int fx[8][8];
        dequantise(blocks[k], luma, F);
        float_idct(F, fl);
        fixed_idct(F, S, fx);
        for (int i = 0; i < 64; i++) {
            const int u = outs[1][0][k * 64 + i] - 128, s = static_cast<int8_t>(outs[1][1][k * 64 + i]);
            EXPECT_NEAR(u, fl[i / 8][i % 8], 2.0) << k << " " << i;
            EXPECT_EQ(u, fx[i / 8][i % 8]) << k << " " << i;
            EXPECT_EQ(s, u);
        }
    }
}

TEST_F(Mdec, BlackFifteenBitPixelsCarryTheSignAndMaskBits)
{
    struct Case {
        bool sgn, bit15;
        uint16_t want;
    };
    // Black is -128, and (-128 + 132) >> 3 is 0 in each colour, so what remains in the pixel is
    // the pattern of the sign and mask bits. The zero chroma blocks add nothing to the luma.
    const Case cases[] = {{false, false, 0x0000}, {true, false, 0x4210}, {false, true, 0x8000}, {true, true, 0xC210}};
    uint8_t big[64];
    std::memset(big, 255, sizeof big);
    load_tables(big, chroma);
    for (const Case &c : cases) {
        std::vector<uint16_t> hw;
        Block zero;
        encode(zero, hw); // Cr
        encode(zero, hw); // Cb
        Block black;
        black.dc = -512; // clamps to -16384: every sample -128
        for (int b = 0; b < 4; b++) encode(black, hw);
        const auto words = to_words(hw);
        cmd(decode_cmd(3, c.sgn, c.bit15, words.size()));
        send(words);
        const auto out = read_output(512);
        for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | (out[i + 1] << 8), c.want) << i;
    }
}

TEST_F(Mdec, QuantTableWithoutChromaCopiesLumaAndScaleTableIsStoredTransposed)
{
    uint8_t l[64];
    for (int i = 0; i < 64; i++) l[i] = static_cast<uint8_t>(i + 1);
    // With bit 0 clear the command takes 64 bytes, and the image must show them in both tables, at
    // offsets 68 and 132.
    cmd(0x40000000);
    for (int i = 0; i < 64; i += 4) cmd(l[i] | (l[i + 1] << 8) | (l[i + 2] << 16) | (static_cast<uint32_t>(l[i + 3]) << 24));
    // Scale table entries n: value 8n - 100 (so >> 3 gives n - 13, rounding down for negatives).
    cmd(0x60000000);
    for (int n = 0; n < 64; n += 2)
        cmd(static_cast<uint16_t>(8 * n - 100) | (static_cast<uint32_t>(static_cast<uint16_t>(8 * (n + 1) - 100)) << 16));
    std::vector<uint8_t> snap(mdec_snapshot_bytes());
    mdec_snapshot_write(snap.data());
    EXPECT_EQ(std::memcmp(snap.data() + 68, l, 64), 0);
    EXPECT_EQ(std::memcmp(snap.data() + 132, l, 64), 0);
    for (int n = 0; n < 64; n++) {
        const int r = n / 8, c = n % 8;
        // Entry (r, c) was sent at 8r + c and is expected at 8c + r, as a little-endian halfword
        // in the table that starts at offset 196.
        const int16_t stored = static_cast<int16_t>(snap[196 + 2 * (8 * c + r)] | (snap[197 + 2 * (8 * c + r)] << 8));
        EXPECT_EQ(stored, n - 13) << n; // (8n - 100) >> 3, rounding down
    }
}

TEST_F(Mdec, BlockEdgesRunsPastTheEndAndPaddingDcWords)
{
    // An AC run past position 63 ends the block (consuming the word); the next block follows.
    // Then a lone 0xFE00 left at the end is a DC word: q 63, value -512.
    std::vector<uint16_t> hw = {static_cast<uint16_t>((1 << 10) | 10), static_cast<uint16_t>((63 << 10) | 5), 0xFE00, 0xFE00};
    const auto words = to_words(hw); // even already
    cmd(decode_cmd(1, true, false, words.size()));
    send(words);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.macroblocks, 2u);
    EXPECT_EQ(st.blocks_started, 2u);
    EXPECT_EQ(st.result, 1u);
    const auto out = read_output(128);
    // Block 1 is DC-only 10 * 2 * 16 - 8 = 312: every sample 312 / 128 -> 2 (rounded by the IDCT).
    double F[8][8] = {}, fl[8][8];
    int fx[8][8];
    F[0][0] = 312;
    float_idct(F, fl);
    fixed_idct(F, S, fx);
    EXPECT_EQ(static_cast<int8_t>(out[0]), fx[0][0]);
    EXPECT_NEAR(static_cast<int8_t>(out[0]), fl[0][0], 1.0);
    // Block 2: -512 * luma[0] (2) * 16 + 8 = -16376.
    F[0][0] = -16376;
    fixed_idct(F, S, fx);
    EXPECT_EQ(static_cast<int8_t>(out[64]), fx[0][0]);
    EXPECT_EQ(static_cast<int8_t>(out[64]), -128);
}

TEST_F(Mdec, InputRunningOutInsideAMacroblockReportsTheBlock)
{
    std::vector<uint16_t> hw;
    Block b;
    b.dc = 5;
    for (int k = 0; k < 3; k++) encode(b, hw); // Cr, Cb, Y1 only
    hw.push_back(0x0405);                      // Y2 starts, its input ends inside it: Y3 cannot start
    // The seven halfwords are odd in number, so to_words puts 0x0000 before 0x0405. The zero
    // becomes the DC word of Y2 and 0x0405 an AC entry with run 1 and value 5, after which the
    // input ends.
    const auto words = to_words(hw);
    cmd(decode_cmd(2, false, false, words.size()));
    send(words);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.result, 6u); // Y3
    EXPECT_EQ(st.macroblocks, 0u);
    EXPECT_EQ(st.output_length, 0u);
    EXPECT_EQ(mdec_recently_active(0), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 0);
    // This advances the clock by 3.5 times 338688 cycles. An argument of 3 still reports activity
    // and 2 does not, so the half is dropped rather than rounded up.
    psx_cycle_count += 3 * 338688 + 169344;
    EXPECT_EQ(mdec_recently_active(3), 1);
    EXPECT_EQ(mdec_recently_active(2), 0);
}

TEST_F(Mdec, DataReadsPastTheEndReturnZeroAndAreCounted)
{
    EXPECT_EQ(mdec_read(kData), 0u);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.reads, 1u);
    EXPECT_EQ(st.reads_past_end, 1u);
    // DMA reads from an empty decoder deliver nothing and, unlike the port read above, leave the
    // read counter alone.
    EXPECT_EQ(mdec_dma_read_words(nullptr, 0), 0u);
    uint32_t w[4];
    EXPECT_EQ(mdec_dma_read_words(w, 4), 0u);
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.reads, 1u);
}

TEST_F(Mdec, DmaInputStopsWhileOutputWaitsAndANewDecodeDiscardsIt)
{
    std::vector<uint16_t> hw;
    Block b;
    b.dc = 20;
    encode(b, hw);
    const auto words = to_words(hw); // one monochrome block
    std::vector<uint32_t> stream = {decode_cmd(1, false, false, words.size())};
    stream.insert(stream.end(), words.begin(), words.end());
    stream.insert(stream.end(), stream.begin(), stream.end()); // the same command twice
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // Four words are offered but the call stops after the first command and its one parameter
    // word, because that decode has filled the output. The return value tells the caller where to
    // resume.
    EXPECT_EQ(mdec_dma_write_words(stream.data(), static_cast<uint32_t>(stream.size())), 1 + words.size());
    EXPECT_EQ(mdec_dma_write_ready(), 0);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    EXPECT_EQ(status() & (1u << 31), 0u);
    uint32_t out[20];
    EXPECT_EQ(mdec_dma_read_words(out, 20), 16u); // 64 bytes
    EXPECT_EQ(mdec_dma_write_ready(), 1);
    // Bulk input stops again as soon as the next decode has produced output.
    EXPECT_EQ(mdec_dma_write_words(stream.data(), 3), 2u);
    // The command port still takes words while output waits, and a decode replaces the output.
    EXPECT_EQ(mdec_dma_read_word(), out[0]);
    send(std::vector<uint32_t>(stream.begin(), stream.begin() + 1 + static_cast<long>(words.size())));
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.read_position, 0u);
    EXPECT_EQ(st.output_length, 64u);
    mdec_debug_dma_in_end(0, 7);
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_in_words, 7u);
}

TEST_F(Mdec, ControlResetKeepsTablesAndSetsDmaEnables)
{
    cmd(decode_cmd(2, true, true, 10)); // busy, collecting
    // The reset drops the unfinished ten-word decode; otherwise the next command would be taken as
    // one of its parameters. Bit 30 of the same write appears as status bit 28, and the later
    // write without it clears that bit again.
    mdec_write(kStatus, 0x80000000u | (1u << 30));
    const uint32_t st = status();
    EXPECT_EQ(st, 0x80000000u | (1u << 28) | (3u << 25) | (4u << 16) | 0xFFFFu);
    mdec_write(kStatus, 1u << 29);
    EXPECT_EQ(status() & (1u << 28), 0u);
    // The tables survived: a monochrome block decodes as before the reset.
    std::vector<uint16_t> hw;
    Block b;
    b.dc = 7;
    encode(b, hw);
    const auto words = to_words(hw);
    cmd(decode_cmd(1, false, false, words.size()));
    send(words);
    double F[8][8] = {};
    // 7 * 2 * 16 - 8 = 216, which the fixed-point model turns into 2, so the first unsigned byte
    // is 130.
    F[0][0] = 7 * luma[0] * 16 - 8;
    int fx[8][8];
    fixed_idct(F, S, fx);
    EXPECT_EQ(read_output(4)[0], fx[0][0] + 128);
}

TEST_F(Mdec, SnapshotRoundTripsAndRefusesDamageWithoutChangingState)
{
    std::vector<uint16_t> hw;
    Block b;
    b.dc = 9;
    encode(b, hw);
    const auto words = to_words(hw);
    cmd(decode_cmd(1, false, false, words.size()));
    send(words);
    (void)mdec_read(kData);              // one word read of 64 bytes
    cmd(decode_cmd(2, false, false, 4)); // and a decode of 4 words collecting them
    cmd(0x12345678);
    std::vector<uint8_t> a(mdec_snapshot_bytes());
    // The fixed part takes 340 bytes, the one parameter word received so far is two halfwords, and
    // the output is stored in full with its 64 bytes although four have been read.
    ASSERT_EQ(a.size(), 340u + 2 * 2 + 64);
    mdec_snapshot_write(a.data());
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
    std::vector<uint8_t> b2(mdec_snapshot_bytes());
    mdec_snapshot_write(b2.data());
    EXPECT_EQ(a, b2);
    // Damaged sections: each is refused and the decoder is left as it was.
    auto put32 = [](std::vector<uint8_t> &v, size_t o, uint32_t x) {
        for (int i = 0; i < 4; i++) v[o + i] = static_cast<uint8_t>(x >> (8 * i));
    };
    struct Damage {
        const char *what;
        size_t offset;
        uint32_t value;
    };
    // Each entry overwrites one little-endian field of a good image. The last declares 100 output
    // bytes where 64 follow, so the declared counts must be checked against the size of the
    // section too.
    const Damage damages[] = {
        {"version", 0, 3},
        {"received beyond the limit", 324, 0x400001},
        {"output beyond the limit", 328, 0x800001},
        {"read position past the output", 48, 65},
        {"expected more than a command can ask", 8, 0x20000},
        {"data shorter than the counts", 328, 100},
    };
    for (const Damage &d : damages) {
        auto bad = a;
        put32(bad, d.offset, d.value);
        EXPECT_EQ(mdec_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0) << d.what;
        EXPECT_EQ(mdec_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0) << d.what;
        // A fresh image equal to a shows that the refused read changed nothing, and it lets the
        // next case start from the same state.
        std::vector<uint8_t> now(mdec_snapshot_bytes());
        mdec_snapshot_write(now.data());
        EXPECT_EQ(now, a) << d.what;
    }
    auto bad_depth = a;
    bad_depth[62] = 4;
    EXPECT_EQ(mdec_snapshot_read(bad_depth.data(), static_cast<uint32_t>(bad_depth.size())), 0);
    EXPECT_EQ(mdec_snapshot_read(a.data(), 339), 0);
    EXPECT_EQ(mdec_snapshot_read(nullptr, 400), 0);
    // Continuing after the restore: the decode still misses three words (status 2), and the
    // 60 bytes of output left are still readable.
    EXPECT_EQ(status() & 0xFFFF, 2u);
    EXPECT_EQ(read_output(60).size(), 60u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
}

TEST_F(Mdec, ColourAgeRestoresByVersionAndSentinel)
{
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    // Patches the version at offset 0 and the 64-bit age at offset 332 in a copy, so the cases do
    // not build on each other's images.
    auto with_age = [&](uint32_t version, int64_t age) {
        auto v = s;
        for (int i = 0; i < 4; i++) v[i] = static_cast<uint8_t>(version >> (8 * i));
        for (int i = 0; i < 8; i++) v[332 + i] = static_cast<uint8_t>(static_cast<uint64_t>(age) >> (8 * i));
        EXPECT_EQ(mdec_snapshot_read(v.data(), static_cast<uint32_t>(v.size())), 1);
        return mdec_color_age_cycles();
    };
    // In version 1 an age of 1000 stands for no known age, while 999 is a real one; in version 2
    // that role belongs to -1 and 1000 is an ordinary age.
    EXPECT_EQ(with_age(1, 1000), -1);
    EXPECT_EQ(with_age(2, 1000), 1000);
    EXPECT_EQ(with_age(2, -1), -1);
    EXPECT_EQ(with_age(2, 6000000), -1); // older than the clock itself
    EXPECT_EQ(with_age(1, 999), 999);
}

TEST_F(Mdec, PartialLastWordReturnsTheRemainingBytesAndEmptiesTheBuffer)
{
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    // The decodes in these tests yield multiples of four bytes, so a six-byte output is set up
    // through the image: six bytes after the fixed part and the matching length at offset 328. The
    // second read then returns two bytes padded with zeros and does not count as past the end.
    s.insert(s.end(), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    for (int i = 0; i < 4; i++) s[328 + i] = static_cast<uint8_t>(6 >> (8 * i));
    ASSERT_EQ(mdec_snapshot_read(s.data(), static_cast<uint32_t>(s.size())), 1);
    EXPECT_EQ(mdec_read(kData), 0x44332211u);
    EXPECT_EQ(mdec_read(kData), 0x00006655u);
    EXPECT_EQ(mdec_dma_read_ready(), 0);
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.output_length, 0u);
    EXPECT_EQ(st.reads_past_end, 0u);
}
