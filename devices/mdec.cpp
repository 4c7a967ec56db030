/* The motion decoder (see mdec.h).
 *
 * Owns one record, `s_mdec`, with the command being collected, the grown input and output buffers
 * and the three tables (luma and chroma quantisation, IDCT scale). Commands arrive word by word
 * from the command port or DMA channel 0 and execute when their last parameter halfword arrives;
 * a decode replaces the output, which the guest drains through the data port or DMA channel 1.
 * Called by the I/O window (ports), the DMA controller (word and bulk entry points, readiness),
 * the state-image code and the host side (decode count, recent colour decodes). Emulation thread
 * only; buffers grow by doubling and never shrink, so a steady stream allocates nothing.
 *
 * The IDCT and colour conversion have fast forms (zero-row and DC-only shortcuts, eight pixels per
 * conversion call) and plain reference forms of the same fixed-point definition; mdec_init checks
 * the fast forms against the references on a fixed set of blocks and pixels before the guest
 * starts and aborts on any difference. */
#include "devices/mdec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/clock.h"

extern "C" {
// Counts decode commands that run, monochrome and colour alike. mdec_init sets it to 0; a snapshot
// neither stores nor restores it.
uint32_t g_mdec_decode_count;
// Guest cycle at which the latest colour decode ended. MDEC_NEVER means there is none to measure
// from, and mdec_color_age_cycles then answers -1.
uint64_t mdec_last_color_decode_cycle = MDEC_NEVER;
}

namespace {

struct Mdec {
    uint32_t command;
    // Parameter count of the current command in halfwords, not words. While a command is being
    // collected, input has room for this many, which is why the collecting loops store without a
    // bounds check of their own.
    uint32_t expected;
    uint32_t received;
    uint16_t *input;
    // In halfwords, whereas output_capacity is in bytes.
    uint32_t input_capacity;
    uint8_t *output;
    uint32_t output_length;
    // Byte offset of the next unread output byte. It stays at or below output_length, and both
    // return to 0 once the output is drained.
    uint32_t read_position;
    uint32_t output_capacity;
    uint8_t luma[64];
    uint8_t chroma[64];
    int16_t scale[64]; /* stored transposed, each guest value >> 3 */
    uint8_t bit15;
    uint8_t is_signed;
    uint8_t depth; /* 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit */
    // Reported in status bits 16-18. Reset, init and each new command set it to 4; decoding does
    // not move it.
    uint8_t current_block;
    uint8_t busy;
    uint8_t spare;
    uint8_t dma_in_enable;
    uint8_t dma_out_enable;
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks_started;
    // Outcome of the last decode: 1 when the input ended on a macroblock or block boundary, 2 + b
    // when a colour macroblock ran out of input at its block b. For example, 3 means the first
    // block was there and the second was not.
    uint32_t result;
    uint32_t consumed;
    // Halfwords handed to the last decode, copied from received because execute clears that count
    // afterwards.
    uint32_t provided;
    uint32_t dma_in_words;
    uint32_t reads;
    uint32_t reads_past_end;
};

Mdec s_mdec;

/* Scan position to row-major coefficient index: the JPEG zig-zag with rows and columns exchanged. */
struct ZigZag {
    uint8_t t[64];
    constexpr ZigZag() : t()
    {
        int r = 0, c = 0;
        for (int i = 0; i < 64; i++) {
            // Column times 8 plus row, so each coefficient lands transposed. The first IDCT pass
            // sums along rows of blk and writes its result transposed, which turns the samples
            // back to row-major.
            t[i] = static_cast<uint8_t>(c * 8 + r);
            if (((r + c) & 1) == 0) {
                // Even diagonals run up and to the right, odd ones down and to the left; at an
                // edge the walk steps along it instead. From (0,0) it goes to (0,1), (1,0), (2,0),
                // giving 0, 8, 1, 2.
                if (c == 7) r++;
                else if (r == 0) c++;
                else { r--; c++; }
            } else {
                // The bottom edge has to be tested first: at row 7, column 0 both edge tests hold,
                // and another step down would leave the block.
                if (r == 7) c++;
                else if (c == 0) r++;
                else { r++; c--; }
            }
        }
    }
};
constexpr ZigZag kZigZag;
static_assert(kZigZag.t[0] == 0 && kZigZag.t[1] == 8 && kZigZag.t[2] == 1 && kZigZag.t[3] == 2 &&
                  kZigZag.t[11] == 11 && kZigZag.t[61] == 62 && kZigZag.t[62] == 55 && kZigZag.t[63] == 63,
              "zig-zag order");

inline int32_t sext24(int32_t x)
{
    // Shifting as unsigned avoids signed overflow; the arithmetic shift back then copies bit 23
    // into the top byte.
    return static_cast<int32_t>(static_cast<uint32_t>(x) << 8) >> 8;
}

inline int32_t clamp_s8(int32_t x)
{
    return x < -128 ? -128 : (x > 127 ? 127 : x);
}

inline int32_t clamp_coef(int32_t x)
{
    // Keeps a coefficient within 15 signed bits. With scale entries of 13 bits (-4096 to 4095),
    // eight products add up to at most 2^29, so the 32-bit sums in idct_fast cannot overflow.
    return x < -16384 ? -16384 : (x > 16383 ? 16383 : x);
}

inline int32_t sext10(uint32_t x)
{
    // Flipping the sign bit and subtracting it again extends 10 bits: 0x1FF gives 511, 0x200 gives
    // -512 and 0x3FF gives -1.
    return static_cast<int32_t>((x & 0x3FF) ^ 0x200) - 0x200;
}

/* The IDCT by its definition: no shortcuts, 64-bit sums. */
void idct_reference(int16_t *blk, const int16_t *s)
{
    int16_t u[64];
    for (int n = 0; n < 8; n++)
        for (int i = 0; i < 8; i++) {
            // Half of 2^15, so the shift by 15 rounds to nearest instead of down.
            int64_t sum = 16384;
            for (int m = 0; m < 8; m++) sum += static_cast<int64_t>(s[i * 8 + m]) * blk[n * 8 + m];
            // Stored with the indices exchanged, so the second pass also reads eight consecutive
            // values per sum.
            u[i * 8 + n] = static_cast<int16_t>(sum >> 15);
        }
    for (int i = 0; i < 8; i++)
        for (int k = 0; k < 8; k++) {
            int64_t sum = 16384;
            for (int n = 0; n < 8; n++) sum += static_cast<int64_t>(u[i * 8 + n]) * s[k * 8 + n];
            // The sum wraps at 24 bits before it is clamped, so a large overflow changes sign
            // instead of saturating. A sum of 2^23 would be 256 after the shift; wrapped it
            // becomes -256 and clamps to -128, not 127.
            const int32_t low24 = static_cast<int32_t>(static_cast<uint32_t>(sum) << 8) >> 8;
            blk[i * 8 + k] = static_cast<int16_t>(clamp_s8(low24 >> 15));
        }
}

/* The fast IDCT: 32-bit multiply-adds over rows of eight (the compiler vectorises them), zero
 * rows skipped, DC-only blocks in one pass. Same results as idct_reference. */
void idct_fast(int16_t *blk, const int16_t *s)
{
    bool ac = false;
    // Stops at the first nonzero coefficient after the DC, so blocks with detail pay little for
    // this test.
    for (int i = 1; i < 64 && !ac; i++) ac = blk[i] != 0;
    int16_t u[64];
    if (!ac) {
        const int32_t dc = blk[0];
        int32_t col[8];
        // With the DC alone, the first pass leaves one nonzero column, computed here with the same
        // rounding and 16-bit truncation as the general path. The remaining columns would be 16384
        // >> 15 = 0 and need no work.
        for (int i = 0; i < 8; i++) col[i] = static_cast<int16_t>((s[i * 8] * dc + 16384) >> 15);
        for (int i = 0; i < 8; i++)
            for (int k = 0; k < 8; k++)
                blk[i * 8 + k] = static_cast<int16_t>(clamp_s8(sext24(col[i] * s[k * 8] + 16384) >> 15));
        return;
    }
    for (int n = 0; n < 8; n++) {
        const int16_t *row = blk + n * 8;
        bool zero = true;
        for (int m = 0; m < 8; m++) zero = zero && row[m] == 0;
        for (int i = 0; i < 8; i++) {
            int32_t sum = 16384;
            if (!zero)
                for (int m = 0; m < 8; m++) sum += s[i * 8 + m] * row[m];
            // A zero row would give 16384 >> 15 = 0 anyway, so skipping its multiplications cannot
            // change the result.
            u[i * 8 + n] = static_cast<int16_t>(zero ? 0 : sum >> 15);
        }
    }
    for (int i = 0; i < 8; i++) {
        const int16_t *row = u + i * 8;
        bool zero = true;
        for (int n = 0; n < 8; n++) zero = zero && row[n] == 0;
        for (int k = 0; k < 8; k++) {
            int32_t sum = 16384;
            if (!zero)
                for (int n = 0; n < 8; n++) sum += row[n] * s[k * 8 + n];
            blk[i * 8 + k] = static_cast<int16_t>(clamp_s8(sext24(sum) >> 15));
        }
    }
}

inline int32_t wrap9_clamp(int32_t x)
{
    // Wraps to nine signed bits first, then clamps to -128..127. An input of 305 wraps to -207 and
    // comes out as -128; clamping first would give 127.
    return clamp_s8(static_cast<int32_t>((x & 0x1FF) ^ 0x100) - 0x100);
}

/* One pixel by the colour conversion's definition. */
void color_reference(int32_t y, int32_t cr, int32_t cb, int32_t rgb[3])
{
    rgb[0] = wrap9_clamp(y + ((359 * cr + 128) >> 8));
    // The blue-chroma product loses its low five bits before the red one is added.
    // color_row24_fast has to mask at the same place, or the self-check aborts.
    rgb[1] = wrap9_clamp(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8));
    rgb[2] = wrap9_clamp(y + ((454 * cb + 128) >> 8));
}

/* Eight pixels of a 24-bit row: y[8], the four chroma pairs they share. */
void color_row24_fast(const int16_t *y, const int16_t *cr, const int16_t *cb, bool sgn, uint8_t *out)
{
    int32_t dr[4], dg[4], db[4];
    for (int j = 0; j < 4; j++) {
        // Each chroma pair covers two neighbouring pixels, so the three offsets are computed four
        // times and reused through x >> 1.
        dr[j] = (359 * cr[j] + 128) >> 8;
        dg[j] = (((-88 * cb[j]) & ~31) + (-183 * cr[j]) + 128) >> 8;
        db[j] = (454 * cb[j] + 128) >> 8;
    }
    // Added after clamping, so unsigned output maps -128..127 onto 0..255. Signed output keeps the
    // two's-complement byte.
    const int32_t bias = sgn ? 0 : 128;
    for (int x = 0; x < 8; x++) {
        out[3 * x + 0] = static_cast<uint8_t>(wrap9_clamp(y[x] + dr[x >> 1]) + bias);
        out[3 * x + 1] = static_cast<uint8_t>(wrap9_clamp(y[x] + dg[x >> 1]) + bias);
        out[3 * x + 2] = static_cast<uint8_t>(wrap9_clamp(y[x] + db[x >> 1]) + bias);
    }
}

bool grow_output(uint32_t needed)
{
    Mdec &m = s_mdec;
    if (needed <= m.output_capacity) return true;
    // 64-bit, so doubling cannot wrap. Growth starts at 4096 bytes and stays a power of two: 5000
    // needed bytes give 8192, and a request above 2^31 reaches 2^32 and is refused below.
    uint64_t cap = m.output_capacity ? m.output_capacity : 4096;
    while (cap < needed) cap *= 2;
    if (cap > 0xFFFFFFFFu) return false;
    // realloc can move the buffer, so a pointer into m.output must be taken after this call. On
    // failure the old block stays valid, hence the separate p.
    uint8_t *p = static_cast<uint8_t *>(std::realloc(m.output, cap));
    if (!p) return false;
    m.output = p;
    m.output_capacity = static_cast<uint32_t>(cap);
    return true;
}

bool grow_input(uint32_t needed)
{
    // Counts halfwords, starting at 256; the byte size passed to realloc is twice that. Halfwords
    // already collected survive the growth.
    Mdec &m = s_mdec;
    if (needed <= m.input_capacity) return true;
    uint64_t cap = m.input_capacity ? m.input_capacity : 256;
    while (cap < needed) cap *= 2;
    uint16_t *p = static_cast<uint16_t *>(std::realloc(m.input, cap * sizeof(uint16_t)));
    if (!p) return false;
    m.input = p;
    m.input_capacity = static_cast<uint32_t>(cap);
    return true;
}

/* Decodes one block at the input position into blk (samples, row-major); false when no halfword
 * is left to start it. */
bool decode_block(uint32_t &pos, const uint8_t *table, int16_t *blk)
{
    Mdec &m = s_mdec;
    const uint32_t n = m.provided;
    const uint16_t *in = m.input;
    if (pos >= n) return false;
    m.blocks_started++;
    // Coefficients the stream does not mention stay zero, which is also what the IDCT shortcuts
    // look for.
    std::memset(blk, 0, 64 * sizeof(int16_t));
    while (in[pos] == 0xFE00 && pos + 1 < n) pos++;
    // Leading 0xFE00 halfwords were skipped as padding, but the skip stops at the last halfword so
    // this read stays inside the input. If that last one is 0xFE00 too, it is taken as a DC of
    // -512 with scale 63.
    const uint16_t dcw = in[pos++];
    const int32_t q = dcw >> 10;
    int32_t v = sext10(dcw);
    const int32_t sign_adj = v < 0 ? 8 : (v > 0 ? -8 : 0);
    // The DC uses its table entry but not q, which applies to the later coefficients. With
    // table[0] = 1, a DC of 10 gives 160 - 8 = 152; with a zero entry it gives 10 * 32 = 320.
    blk[0] = static_cast<int16_t>(clamp_coef(table[0] ? v * table[0] * 16 + sign_adj : v * 32));
    int p = 0;
    while (pos < n) {
        const uint16_t h = in[pos++];
        if (h == 0xFE00) break;
        // The top six bits give how many zero coefficients to skip. From p = 0, a run of 2 moves
        // to p = 3, which the zig-zag maps to index 2.
        p += (h >> 10) + 1;
        // A run past the last position ends the block. Its halfword is consumed and nothing is
        // stored, which also keeps kZigZag.t and table in range.
        if (p > 63) break;
        v = sext10(h);
        const int32_t f = table[p] * q;
        int32_t c;
        // Masking rounds toward minus infinity before the doubling, then 8 is moved toward zero. A
        // product of 15 becomes 8 * 2 - 8 = 8, and -15 becomes -16 * 2 + 8 = -24. A zero factor
        // bypasses quantisation.
        if (f != 0) c = ((v * f) & ~7) * 2 + (v < 0 ? 8 : (v > 0 ? -8 : 0));
        else c = v * 32;
        blk[kZigZag.t[p]] = static_cast<int16_t>(clamp_coef(c));
        // A block filled to position 63 needs no end code. If 0xFE00 still follows, the next block
        // skips it as padding.
        if (p == 63) break;
    }
    idct_fast(blk, m.scale);
    return true;
}

void convert_macroblock(const int16_t blocks[6][64], uint8_t *out)
{
    const Mdec &m = s_mdec;
    const int16_t *cr = blocks[0], *cb = blocks[1];
    const bool sgn = m.is_signed != 0;
    for (int y = 0; y < 16; y++) {
        for (int half = 0; half < 2; half++) {
            // Blocks 2 to 5 are the luma quarters: top left, top right, bottom left, bottom right.
            const int16_t *yb = blocks[2 + (y >= 8 ? 2 : 0) + half];
            const int16_t *yrow = yb + (y & 7) * 8;
            const int ci = 8 * (y / 2) + half * 4;
            if (m.depth == 2) {
                color_row24_fast(yrow, cr + ci, cb + ci, sgn, out + y * 48 + half * 24);
                continue;
            }
            for (int x = 0; x < 8; x++) {
                int32_t rgb[3];
                color_reference(yrow[x], cr[ci + (x >> 1)], cb[ci + (x >> 1)], rgb);
                uint32_t px = 0;
                for (int c = 0; c < 3; c++) {
                    // 128 removes the sign and 4 rounds to the nearest step of 8: -128 gives 0 and
                    // 0 gives 16. 127 gives 259 >> 3 = 32, which is why the next line limits to
                    // 31.
                    const int32_t v5 = (rgb[c] + 132) >> 3;
                    px |= static_cast<uint32_t>(v5 > 31 ? 31 : v5) << (5 * c);
                }
                // Flips the top bit of each 5-bit component, turning the offset form into two's
                // complement: 16, the middle value, becomes 0.
                if (sgn) px ^= 0x4210;
                if (m.bit15) px |= 0x8000;
                uint8_t *o = out + y * 32 + (half * 8 + x) * 2;
                o[0] = static_cast<uint8_t>(px);
                o[1] = static_cast<uint8_t>(px >> 8);
            }
        }
    }
}

void run_decode()
{
    Mdec &m = s_mdec;
    g_mdec_decode_count++;
    // Output the guest has not drained is dropped here. The buffer itself is kept for reuse.
    m.output_length = m.read_position = 0;
    m.macroblocks = m.blocks_started = m.result = m.consumed = 0;
    m.provided = m.received;
    m.reads = m.reads_past_end = 0;
    uint32_t pos = 0;
    if (m.depth >= 2) {
        // 16 x 16 pixels at three or two bytes each.
        const uint32_t mb_bytes = m.depth == 2 ? 768 : 512;
        // Static, so run_decode must not be re-entered. decode_block clears each block before
        // filling it.
        static int16_t blocks[6][64];
        while (pos < m.provided) {
            bool ok = true;
            for (int b = 0; b < 6 && ok; b++) {
                // The first two blocks are chroma (Cr, then Cb) and use the chroma table; the four
                // luma blocks follow.
                if (!decode_block(pos, b < 2 ? m.chroma : m.luma, blocks[b])) {
                    m.result = 2 + static_cast<uint32_t>(b);
                    ok = false;
                }
            }
            // An incomplete macroblock produces no output and is not counted; the macroblocks
            // before it stay readable.
            if (!ok) break;
            // Capacity is secured before the output pointer is formed. If growth fails, this
            // macroblock's pixels are dropped while input and counters still advance.
            if (grow_output(m.output_length + mb_bytes)) {
                convert_macroblock(blocks, m.output + m.output_length);
                m.output_length += mb_bytes;
            }
            m.macroblocks++;
        }
        if (m.result == 0 && pos >= m.provided) m.result = 1;
        // Stamped even when the last macroblock was cut short. Monochrome decodes leave it alone.
        mdec_last_color_decode_cycle = psx_get_cycle_count();
    } else {
        // Monochrome: a block's 64 samples as bytes (the sample, or the sample + 128 unsigned). At
        // 4-bit depth the console keeps each byte's high nibble and packs two pixels a byte, the
        // first in the low nibble: 32 bytes a block, eight pixels a word.
        const uint32_t block_bytes = m.depth == 0 ? 32 : 64;
        int16_t blk[64];
        while (pos < m.provided) {
            decode_block(pos, m.luma, blk);
            if (grow_output(m.output_length + block_bytes)) {
                uint8_t *o = m.output + m.output_length;
                for (int i = 0; i < 64; i++) {
                    const uint8_t b = static_cast<uint8_t>(blk[i] + (m.is_signed ? 0 : 128));
                    if (m.depth == 1) o[i] = b;
                    else if (i & 1) o[i / 2] = static_cast<uint8_t>(o[i / 2] | (b & 0xF0));
                    else o[i / 2] = static_cast<uint8_t>(b >> 4);
                }
                m.output_length += block_bytes;
            }
            m.macroblocks++;
        }
        m.result = pos >= m.provided ? 1 : 4;
    }
    m.consumed = pos;
}

void execute()
{
    Mdec &m = s_mdec;
    switch (m.command >> 29) {
    case 1:
        run_decode();
        break;
    case 2: {
        uint8_t tmp[128];
        // Each halfword carries two table bytes, low byte first. command_word asks for 64
        // halfwords when bit 0 is set and 32 otherwise, so the upper half of tmp is filled exactly
        // when the chroma copy reads it.
        for (uint32_t i = 0; i < m.received && i < 64; i++) {
            tmp[2 * i] = static_cast<uint8_t>(m.input[i]);
            tmp[2 * i + 1] = static_cast<uint8_t>(m.input[i] >> 8);
        }
        std::memcpy(m.luma, tmp, 64);
        std::memcpy(m.chroma, (m.command & 1) ? tmp + 64 : tmp, 64);
        break;
    }
    case 3:
        for (int n = 0; n < 64; n++) {
            const int r = n / 8, c = n % 8;
            // Transposed so that both IDCT passes run over consecutive entries, and reduced to 13
            // bits so that their sums fit 32 bits. Guest entry 1 (row 0, column 1) goes to index
            // 8.
            m.scale[8 * c + r] = static_cast<int16_t>(static_cast<int16_t>(m.input[n]) >> 3);
        }
        break;
    default:
        break;
    }
    // Back to idle: the next word on the port is a command again. This has to follow the decode,
    // which takes its input length from received.
    m.expected = m.received = 0;
    m.busy = 0;
}

void command_word(uint32_t w)
{
    Mdec &m = s_mdec;
    // While parameters are outstanding, a word holds two of them, low halfword first, whatever its
    // bits look like. The last one runs the command within this same write.
    if (m.busy && m.received < m.expected) {
        m.input[m.received++] = static_cast<uint16_t>(w);
        if (m.received < m.expected) m.input[m.received++] = static_cast<uint16_t>(w >> 16);
        if (m.received == m.expected) execute();
        return;
    }
    m.command = w;
    // Taken from every command word, table loads included, so the status register shows these bits
    // of the latest command even if it decodes nothing.
    m.bit15 = (w >> 25) & 1;
    m.is_signed = (w >> 26) & 1;
    m.depth = (w >> 27) & 3;
    m.current_block = 4;
    m.received = 0;
    m.busy = 1;
    switch (w >> 29) {
    // The low 16 bits count words. 0x30000020 is a 24-bit decode with 32 words, so 64 halfwords
    // are expected.
    case 1: m.expected = 2 * (w & 0xFFFF); break;
    case 2: m.expected = (w & 1) ? 64 : 32; break;
    case 3: m.expected = 64; break;
    default: m.expected = 0; break;
    }
    // A command without parameters, such as a decode of length 0, ends here without reaching
    // execute, and earlier output stays in place. A failed allocation is handled the same way.
    if (m.expected == 0 || !grow_input(m.expected)) {
        m.expected = 0;
        m.busy = 0;
    }
}

bool output_waiting()
{
    return s_mdec.read_position < s_mdec.output_length;
}

uint32_t data_word()
{
    Mdec &m = s_mdec;
    m.reads++;
    if (m.read_position >= m.output_length) {
        m.reads_past_end++;
        // Clearing both positions makes output_waiting false, which lets DMA channel 0 feed the
        // decoder again.
        m.read_position = m.output_length = 0;
        return 0;
    }
    uint32_t word = 0;
    for (int b = 0; b < 4 && m.read_position < m.output_length; b++)
        word |= static_cast<uint32_t>(m.output[m.read_position++]) << (8 * b);
    if (m.read_position >= m.output_length) m.read_position = m.output_length = 0;
    return word;
}

uint32_t status_word()
{
    Mdec &m = s_mdec;
    const bool short_of_params = m.busy && m.received < m.expected;
    const bool waiting = output_waiting();
    // The low half holds the missing words minus one: 64 missing halfwords read as 31, the last
    // two as 0. With nothing missing it reads 0xFFFF.
    uint32_t st = short_of_params ? ((((m.expected - m.received + 1) >> 1) - 1) & 0xFFFF) : 0xFFFF;
    st |= static_cast<uint32_t>(m.current_block & 7) << 16;
    st |= static_cast<uint32_t>(m.bit15 & 1) << 23;
    st |= static_cast<uint32_t>(m.is_signed & 1) << 24;
    st |= static_cast<uint32_t>(m.depth & 3) << 25;
    if (waiting && m.dma_out_enable) st |= 1u << 27;
    // The input request needs the output drained first. Apart from the enable bit this is the
    // condition of mdec_dma_write_ready, so change the two together.
    if (!waiting && (!m.busy || short_of_params) && m.dma_in_enable) st |= 1u << 28;
    if (m.busy) st |= 1u << 29;
    if (waiting || (m.busy && !short_of_params)) st |= 1u << 30;
    if (!waiting) st |= 1u << 31;
    m.last_status = st;
    return st;
}

void control_word(uint32_t v)
{
    Mdec &m = s_mdec;
    if (v & 0x80000000u) {
        // Reset clears the whole record, so what must outlive it is copied back: the buffers,
        // which would otherwise leak, and the three tables. A command in progress and unread
        // output are lost. With both DMA enables off, the status then reads 0x8604FFFF.
        Mdec keep = m;
        std::memset(&m, 0, sizeof m);
        m.input = keep.input;
        m.input_capacity = keep.input_capacity;
        m.output = keep.output;
        m.output_capacity = keep.output_capacity;
        std::memcpy(m.luma, keep.luma, sizeof m.luma);
        std::memcpy(m.chroma, keep.chroma, sizeof m.chroma);
        std::memcpy(m.scale, keep.scale, sizeof m.scale);
        m.depth = 3;
        m.current_block = 4;
    }
    // These two apply on every control write, after a reset as well, so one write can reset the
    // decoder and enable its DMA requests.
    m.dma_in_enable = (v >> 30) & 1;
    m.dma_out_enable = (v >> 29) & 1;
}

/* Fixed-seed generator of the start-up self-check. */
struct Lcg {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps, so they are dropped.
        return s >> 8;
    }
};

void self_check()
{
    Mdec &m = s_mdec;
    // Deliberately not symmetric: one step right of the diagonal holds -768, one step left holds
    // 1024. A fast form that exchanged rows and columns would give different samples.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) m.scale[r * 8 + c] = static_cast<int16_t>(256 * (((c - r) % 9 + 9) % 9) - 1024);
    Lcg rng{0x4D444543u};
    for (int t = 0; t < 512; t++) {
        int16_t a[64] = {}, b[64];
        // The first eight blocks are DC values from 0 to 700, block 0 being entirely zero; the
        // rest use the full range clamp_coef allows.
        if (t < 8) {
            a[0] = static_cast<int16_t>(100 * t);
        } else {
            for (int i = 0; i < 64; i++) a[i] = static_cast<int16_t>(static_cast<int32_t>(rng.next() % 32768) - 16384);
            if (t % 3 == 0) /* zero rows exercise the row shortcuts */
                for (int r = 0; r < 8; r++)
                    if (rng.next() & 1) std::memset(a + r * 8, 0, 16);
            if (t % 7 == 0) std::memset(a + 1, 0, 63 * sizeof(int16_t)); /* random DC only */
        }
        std::memcpy(b, a, sizeof a);
        idct_fast(a, m.scale);
        idct_reference(b, m.scale);
        if (std::memcmp(a, b, sizeof a) != 0) {
            std::fprintf(stderr, "vandoriel: MDEC self-check failed: fast IDCT differs on test block %d\n", t);
            std::abort();
        }
    }
    // The test pattern must not remain as the guest's table. With a zero scale table every sample
    // decodes to 0 until the guest loads one.
    std::memset(m.scale, 0, sizeof m.scale);
    Lcg crng{0x59555621u};
    // 256 unsigned rows, then 64 signed ones.
    for (int row = 0; row < 256 + 64; row++) {
        const bool sgn = row >= 256;
        int16_t y[8], cr[4], cb[4];
        for (int16_t &v : y) v = static_cast<int16_t>(static_cast<int32_t>(crng.next() & 0xFF) - 128);
        for (int j = 0; j < 4; j++) {
            cr[j] = static_cast<int16_t>(static_cast<int32_t>(crng.next() & 0xFF) - 128);
            cb[j] = static_cast<int16_t>(static_cast<int32_t>(crng.next() & 0xFF) - 128);
        }
        uint8_t fast[24];
        color_row24_fast(y, cr, cb, sgn, fast);
        for (int x = 0; x < 8; x++) {
            int32_t rgb[3];
            color_reference(y[x], cr[x >> 1], cb[x >> 1], rgb);
            for (int c = 0; c < 3; c++)
                if (fast[3 * x + c] != static_cast<uint8_t>(rgb[c] + (sgn ? 0 : 128))) {
                    std::fprintf(stderr, "vandoriel: MDEC self-check failed: colour conversion differs\n");
                    std::abort();
                }
        }
    }
    m.is_signed = 0;
    m.depth = 3;
}

inline void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Fixed part of the section. The input halfwords follow it, then the output bytes.
constexpr uint32_t kSnapHeader = 340;

uint64_t snapshot_size()
{
    // 100 collected halfwords and no output make 340 + 200 = 540 bytes. Output counts in full even
    // when partly read, because read_position is saved with it.
    return kSnapHeader + 2ull * s_mdec.received + s_mdec.output_length;
}

bool validate(const uint8_t *p, uint32_t size)
{
    if (!p || size < kSnapHeader) return false;
    const uint32_t version = get32(p);
    if (version != 1 && version != 2) return false;
    const uint32_t expected = get32(p + 8);
    const uint32_t read_pos = get32(p + 48);
    const uint32_t received = get32(p + 324);
    const uint32_t out_len = get32(p + 328);
    if (received > 0x400000 || out_len > 0x800000 || out_len < read_pos) return false;
    // Computed in 64 bits; the earlier size test keeps the subtraction from wrapping. Bytes beyond
    // the needed length are accepted.
    if (static_cast<uint64_t>(size) - kSnapHeader < static_cast<uint64_t>(out_len) + 2ull * received) return false;
    /* A command collects at most 2 x 0xFFFF halfwords into an input buffer sized for `expected`,
     * so a larger count cannot come from a real decoder (and would let words run past it). */
    if (expected > 0x1FFFE) return false;
    if (p[62] > 3) return false; /* depth: two bits of the command word */
    return true;
}

} // namespace

extern "C" {

void mdec_init(void)
{
    psx_clock_deadline_changed(PSX_CLOCK_DMA); // DMA channels 0 and 1 wait on the decoder
    // Freed before the memset below erases the pointers, so init can be called again; on the first
    // call they are null, which free ignores.
    std::free(s_mdec.input);
    std::free(s_mdec.output);
    std::memset(&s_mdec, 0, sizeof s_mdec);
    g_mdec_decode_count = 0;
    mdec_last_color_decode_cycle = MDEC_NEVER;
    std::memset(s_mdec.luma, 1, sizeof s_mdec.luma);
    std::memset(s_mdec.chroma, 1, sizeof s_mdec.chroma);
    s_mdec.depth = 3;
    s_mdec.current_block = 4;
    // Runs last because it uses the live scale table as scratch, and it leaves depth at 3 as set
    // above.
    self_check();
}

uint32_t mdec_read(uint32_t address)
{
    psx_clock_deadline_changed(PSX_CLOCK_DMA); // DMA channels 0 and 1 wait on the decoder
    // A data read consumes output, so reading this port twice gives successive words.
    return (address & 7) ? status_word() : data_word();
}

void mdec_write(uint32_t address, uint32_t value)
{
    psx_clock_deadline_changed(PSX_CLOCK_DMA); // DMA channels 0 and 1 wait on the decoder
    if ((address & 7) == 0) command_word(value);
    else control_word(value);
}

void mdec_dma_write_word(uint32_t word)
{
    // Makes no readiness test of its own: a word that completes a decode replaces unread output.
    // mdec_dma_write_ready gives the answer beforehand.
    command_word(word);
}

// Returns how many words were accepted, which can be fewer than count; the caller keeps the
// remainder for later. A table load leaves no output, so the loop can go straight on to the next
// command in the same run.
uint32_t mdec_dma_write_words(const uint32_t *words, uint32_t count)
{
    Mdec &m = s_mdec;
    uint32_t taken = 0;
    while (taken < count) {
        // Tested again after each completed command: once a decode has produced output, the rest
        // of the words must wait until it is drained.
        if (output_waiting()) break;
        if (m.busy && m.received >= m.expected) break;
        if (!m.busy) {
            command_word(words[taken++]);
            continue;
        }
        // Missing halfwords rounded up to words, so the loop below stops at the command's end. A
        // two-table load takes one command word, then n = (64 + 1) / 2 = 32.
        uint32_t n = (m.expected - m.received + 1) / 2;
        if (n > count - taken) n = count - taken;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t w = words[taken++];
            m.input[m.received++] = static_cast<uint16_t>(w);
            if (m.received < m.expected) m.input[m.received++] = static_cast<uint16_t>(w >> 16);
        }
        if (m.received == m.expected) execute();
    }
    return taken;
}

int mdec_dma_write_ready(void)
{
    const Mdec &m = s_mdec;
    return !output_waiting() && (!m.busy || m.received < m.expected);
}

uint32_t mdec_dma_read_word(void)
{
    return data_word();
}

uint32_t mdec_dma_read_words(uint32_t *words, uint32_t count)
{
    // Checks for output before each word, so a short transfer ends early and does not raise
    // reads_past_end.
    uint32_t n = 0;
    while (n < count && output_waiting()) words[n++] = data_word();
    return n;
}

int mdec_dma_read_ready(void)
{
    return output_waiting();
}

void mdec_debug_dma_in_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_start(uint32_t, uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

void mdec_debug_dma_in_end(uint32_t, uint32_t words)
{
    s_mdec.dma_in_words += words;
}

uint32_t mdec_get_decode_count(void)
{
    return g_mdec_decode_count;
}

int64_t mdec_color_age_cycles(void)
{
    const uint64_t now = psx_get_cycle_count();
    // A stamp later than the clock counts as no decode, which also keeps the subtraction below
    // from wrapping.
    if (mdec_last_color_decode_cycle == MDEC_NEVER || mdec_last_color_decode_cycle > now) return -1;
    return static_cast<int64_t>(now - mdec_last_color_decode_cycle);
}

int mdec_recently_active(uint32_t n)
{
    const int64_t age = mdec_color_age_cycles();
    // Widened to 64 bits because the product would pass 32 bits from n = 12,682 on. With n = 1 the
    // window is 508,032 cycles.
    return age >= 0 && static_cast<uint64_t>(age) <= static_cast<uint64_t>(n) * 338688u + 169344u;
}

// The structure is filled by position, so the value order has to follow the member order of
// MdecDebugState.
void mdec_debug_get_state(MdecDebugState *out)
{
    if (!out) return;
    const Mdec &m = s_mdec;
    *out = MdecDebugState{m.command,       m.expected,      m.received,      m.output_length, m.read_position,
                          m.depth,         m.is_signed,     m.bit15,         m.busy,          m.spare,
                          m.dma_in_enable, m.dma_out_enable, m.last_status,  m.macroblocks,   m.blocks_started,
                          m.result,        m.consumed,      m.provided,      m.dma_in_words,  m.reads,
                          m.reads_past_end};
}

uint64_t mdec_debug_get_event_total(void)
{
    return 0;
}

uint32_t mdec_debug_copy_events(uint64_t, uint64_t, void *, uint32_t)
{
    return 0;
}

void mdec_debug_clear(void) {}

uint32_t mdec_snapshot_bytes(void)
{
    const uint64_t n = snapshot_size();
    // 0 stands for a section too large for a 32-bit size; mdec_snapshot_write then writes nothing.
    return n > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(n);
}

void mdec_snapshot_write(uint8_t *buffer)
{
    if (!buffer || snapshot_size() > 0xFFFFFFFFu) return;
    const Mdec &m = s_mdec;
    uint8_t *p = buffer;
    // Also zeroes bytes 52 to 59, which no field uses, so equal states give equal images.
    std::memset(p, 0, kSnapHeader);
    put32(p + 0, 2);
    put32(p + 4, m.command);
    put32(p + 8, m.expected);
    put32(p + 12, m.last_status);
    put32(p + 16, m.macroblocks);
    put32(p + 20, m.blocks_started);
    put32(p + 24, m.result);
    put32(p + 28, m.consumed);
    put32(p + 32, m.provided);
    put32(p + 36, m.dma_in_words);
    put32(p + 40, m.reads);
    put32(p + 44, m.reads_past_end);
    put32(p + 48, m.read_position);
    // mdec_snapshot_read takes these back one by one from offsets 60 to 67, so the order is part
    // of the format.
    const uint8_t flags[8] = {m.bit15, m.is_signed, m.depth, m.current_block, m.busy, m.spare, m.dma_in_enable,
                              m.dma_out_enable};
    std::memcpy(p + 60, flags, 8);
    std::memcpy(p + 68, m.luma, 64);
    std::memcpy(p + 132, m.chroma, 64);
    for (int i = 0; i < 64; i++) {
        p[196 + 2 * i] = static_cast<uint8_t>(m.scale[i]);
        p[197 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(m.scale[i]) >> 8);
    }
    put32(p + 324, m.received);
    put32(p + 328, m.output_length);
    // Saved as an age, not as a cycle number, so it can be applied to whatever the clock reads on
    // restore. No decode is -1, stored as eight 0xFF bytes.
    const int64_t age = mdec_color_age_cycles();
    for (int i = 0; i < 8; i++) p[332 + i] = static_cast<uint8_t>(static_cast<uint64_t>(age) >> (8 * i));
    for (uint32_t i = 0; i < m.received; i++) {
        p[kSnapHeader + 2 * i] = static_cast<uint8_t>(m.input[i]);
        p[kSnapHeader + 2 * i + 1] = static_cast<uint8_t>(m.input[i] >> 8);
    }
    if (m.output_length) std::memcpy(p + kSnapHeader + 2 * m.received, m.output, m.output_length);
}

int mdec_snapshot_validate(const uint8_t *buffer, uint32_t size)
{
    return validate(buffer, size) ? 1 : 0;
}

int mdec_snapshot_read(const uint8_t *buffer, uint32_t size)
{
    psx_clock_deadline_changed(PSX_CLOCK_DMA); // DMA channels 0 and 1 wait on the decoder
    if (!validate(buffer, size)) return 0;
    const uint8_t *p = buffer;
    Mdec &m = s_mdec;
    const uint32_t received = get32(p + 324);
    const uint32_t out_len = get32(p + 328);
    const uint32_t expected = get32(p + 8);
    /* Grow the buffers before anything is restored, so a failed allocation refuses the section
     * and leaves the decoder as it was. */
    const uint32_t in_need = std::max({received, expected, 1u});
    // Room for expected, not just received, lets a half-collected command continue after the
    // restore without growing. The minimum of 1 guarantees non-null buffers.
    if (!grow_input(in_need) || !grow_output(out_len ? out_len : 1)) return 0;
    const uint32_t version = get32(p);
    m.command = get32(p + 4);
    m.expected = expected;
    m.last_status = get32(p + 12);
    m.macroblocks = get32(p + 16);
    m.blocks_started = get32(p + 20);
    m.result = get32(p + 24);
    m.consumed = get32(p + 28);
    m.provided = get32(p + 32);
    m.dma_in_words = get32(p + 36);
    m.reads = get32(p + 40);
    m.reads_past_end = get32(p + 44);
    m.read_position = get32(p + 48);
    m.bit15 = p[60];
    m.is_signed = p[61];
    m.depth = p[62];
    m.current_block = p[63];
    m.busy = p[64];
    m.spare = p[65];
    m.dma_in_enable = p[66];
    m.dma_out_enable = p[67];
    std::memcpy(m.luma, p + 68, 64);
    std::memcpy(m.chroma, p + 132, 64);
    // The cast to 16 bits brings back the sign of negative entries.
    for (int i = 0; i < 64; i++) m.scale[i] = static_cast<int16_t>(p[196 + 2 * i] | (p[197 + 2 * i] << 8));
    m.received = received;
    m.output_length = out_len;
    int64_t age = 0;
    for (int i = 0; i < 8; i++) age |= static_cast<int64_t>(static_cast<uint64_t>(p[332 + i]) << (8 * i));
    for (uint32_t i = 0; i < received; i++)
        m.input[i] = static_cast<uint16_t>(p[kSnapHeader + 2 * i] | (p[kSnapHeader + 2 * i + 1] << 8));
    if (out_len) std::memcpy(m.output, p + kSnapHeader + 2 * received, out_len);
    // The age is measured back from the clock as it stands now, so the clock must already hold its
    // restored value. Negative ages and ages beyond the clock mean no decode, as does the value
    // 1000 in version 1 sections.
    const uint64_t now = psx_get_cycle_count();
    if (age == -1 || (version == 1 && age == 1000) || age < 0 || static_cast<uint64_t>(age) > now)
        mdec_last_color_decode_cycle = MDEC_NEVER;
    else
        mdec_last_color_decode_cycle = now - static_cast<uint64_t>(age);
    return 1;
}

} // extern "C"
