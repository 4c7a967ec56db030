// Hunk decompressors of CHD images (see chd_codecs.h), over zlib, liblzma, libzstd and libFLAC.
#include "cdrom/chd_codecs.h"

#include "cdrom/chd.h"
#include "cdrom/chd_huffman.h"
#include "cdrom/sector_ecc.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace PS1 {

namespace {

// Turns the stored bytes of one hunk back into its plain bytes, through a codec object that
// chd_make_codec picks by tag. Thin wrappers over zlib, liblzma, libzstd and libFLAC share one
// contract: run succeeds only when exactly the wanted output was produced, and otherwise puts a
// reason in `why`. The plain codecs pass a hunk to one decoder, while the CD codecs decode sector
// data and sub-channel data into a scratch buffer and then interleave them into frames. Decoders
// and scratch buffers are kept between hunks, so a codec object can serve one call at a time. The
// constant below is the sync pattern CdCodec restores.
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// ---- base stream decoders ------------------------------------------------------------------------

// Raw deflate (no zlib header), as the format stores it.
class Inflater {
public:
    Inflater()
    {
        std::memset(&z_, 0, sizeof z_);
        // Negative window bits tell zlib to expect raw deflate, with no header or checksum. A
        // failed init is only remembered here, and run reports it, since the constructor has no
        // way to return a reason.
        ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~Inflater()
    {
        if (ready_) inflateEnd(&z_);
    }
    // Copying is off because a copy would share zlib's internal state and both destructors would
    // free it.
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    bool run(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why)
    {
        // The reset clears total_out and the window, so each hunk decodes independently of the one
        // before, even after a failure. The length check below relies on total_out starting at
        // zero.
        if (!ready_ || inflateReset(&z_) != Z_OK) {
            why = "the deflate decoder could not start";
            return false;
        }
        // zlib declares its input pointer without const, but inflate only reads through it.
        z_.next_in = const_cast<Bytef *>(src);
        z_.avail_in = n;
        z_.next_out = dst;
        z_.avail_out = m;
        // All input and all output space are given at once, so a single call has to finish the
        // job. When the output fills before the end marker is read, zlib returns Z_BUF_ERROR or
        // Z_OK, which is why those codes pass below as long as total_out equals m.
        const int rc = inflate(&z_, Z_FINISH);
        // A stream that fills the hunk exactly is complete even when its end marker lies beyond.
        if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || z_.total_out != m) {
            why = "deflate data is damaged or ends early";
            return false;
        }
        return true;
    }

private:
    z_stream z_;
    bool ready_ = false;
};

// Raw LZMA1 as the format's writer makes it: properties lc=3, lp=0, pb=2, no end marker, the
// dictionary sized for the hunk (any dictionary at least as large as the output decodes the same).
class LzmaDecoder {
public:
    explicit LzmaDecoder(uint32_t max_bytes)
    {
        // The writer sizes its dictionary from the hunk: the first 2·2^i or 3·2^i (i >= 11) that
        // holds a hunk.
        dict_ = 1u << 26;
        // The sizes are tried in rising order: 4096, 6144, 8192, 12288, 16384, 24576 and so on.
        // For eight CD sectors, 8 * 2352 = 18816 bytes, 16384 is too small and the result is 24576
        // (3 << 13).
        for (int i = 11; i <= 30; ++i) {
            if (max_bytes <= (2u << i)) { dict_ = 2u << i; break; }
            if (max_bytes <= (3u << i)) { dict_ = 3u << i; break; }
        }
    }
    // LZMA_STREAM_INIT makes this valid even when run was never called.
    ~LzmaDecoder() { lzma_end(&strm_); }
    LzmaDecoder(const LzmaDecoder &) = delete;
    LzmaDecoder &operator=(const LzmaDecoder &) = delete;

    bool run(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why)
    {
        lzma_options_lzma opt;
        // The preset fills every field of the options; the ones that matter for decoding are then
        // overwritten. The stream carries no properties of its own, so lc, lp and pb must match
        // the encoder's exactly or the output is wrong.
        lzma_lzma_preset(&opt, 0);
        opt.dict_size = dict_;
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        // With no end marker to rely on, the decoder is told the output size (m, in the two
        // ext_size halves) and stops there. The flag lets a stream that does carry an end marker
        // decode too.
        opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        opt.ext_size_low = m;
        opt.ext_size_high = 0;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        // Initialising again on the same lzma_stream starts a fresh decode and zeroes total_out,
        // while liblzma can reuse memory it already holds. There is no separate reset step as in
        // Inflater.
        if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) {
            why = "the LZMA decoder could not start";
            return false;
        }
        strm_.next_in = src;
        strm_.avail_in = n;
        strm_.next_out = dst;
        strm_.avail_out = m;
        const lzma_ret rc = lzma_code(&strm_, LZMA_FINISH);
        // LZMA_OK is accepted because the output can be full before the decoder reports the end;
        // the byte count is what decides.
        if ((rc != LZMA_STREAM_END && rc != LZMA_OK) || strm_.total_out != m) {
            why = "LZMA data is damaged or ends early";
            return false;
        }
        return true;
    }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
    uint32_t dict_;
};

class ZstdDecoder {
public:
    // A failed allocation leaves ctx_ null, which run checks and ZSTD_freeDCtx accepts.
    ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
    ~ZstdDecoder() { ZSTD_freeDCtx(ctx_); }
    ZstdDecoder(const ZstdDecoder &) = delete;
    ZstdDecoder &operator=(const ZstdDecoder &) = delete;

    bool run(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why)
    {
        if (!ctx_) {
            why = "the zstd decoder could not start";
            return false;
        }
        // The context is reused, but each call decodes from a clean start. n must cover exactly
        // the compressed frames, since zstd treats trailing bytes that are no frame as an error. A
        // result shorter than m is refused as well.
        const size_t got = ZSTD_decompressDCtx(ctx_, dst, m, src, n);
        if (ZSTD_isError(got) || got != m) {
            why = "zstd data is damaged or ends early";
            return false;
        }
        return true;
    }

private:
    ZSTD_DCtx *ctx_;
};

// FLAC frames without a stream header: the format stores only the frames, so the decoder is fed a
// made-up STREAMINFO block (44.1 kHz, 2 channels, 16 bits, the block size the writer used) first.
class FlacReader {
public:
    FlacReader() : dec_(FLAC__stream_decoder_new()) {}
    ~FlacReader()
    {
        if (dec_) FLAC__stream_decoder_delete(dec_);
    }
    FlacReader(const FlacReader &) = delete;
    FlacReader &operator=(const FlacReader &) = delete;

    // Decodes `samples` stereo samples into `out` (4 bytes each, each 16-bit value big- or
    // little-endian). `consumed` receives the bytes of `src` the frames took.
    bool run(const uint8_t *src, uint32_t n, uint32_t block_size, uint8_t *out, uint32_t samples,
             bool big_endian, uint32_t &consumed, std::string &why)
    {
        if (!dec_) {
            why = "the FLAC decoder could not start";
            return false;
        }
        // All per-run state is set before init because libFLAC reaches it through the callbacks,
        // which receive `this` as client data. The src and out pointers are borrowed, and no
        // callback runs after run returns.
        make_header(block_size);
        src_ = src;
        src_bytes_ = n;
        pos_ = 0;
        out_ = out;
        want_ = samples;
        got_ = 0;
        big_endian_ = big_endian;
        failed_ = false;

        // The two null callbacks after read and tell are seek and length, which sequential
        // decoding does not need. The tell callback is required: without it the decode position
        // asked for below would not be available.
        bool ok = FLAC__stream_decoder_init_stream(dec_, &read_cb, nullptr, &tell_cb, nullptr, &eof_cb,
                                                   &write_cb, nullptr, &error_cb,
                                                   this) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
        // Consumes the made-up header, so that each process_single call in the loop deals with
        // audio frames.
        ok = ok && FLAC__stream_decoder_process_until_end_of_metadata(dec_);
        // Every decoded frame yields samples and every call consumes input, so the loop ends; the
        // bound only guards against a decoder that stalls on damaged input.
        for (uint32_t calls = 0; ok && got_ < want_; ++calls) {
            const uint32_t before = got_;
            if (calls > want_ + 64) ok = false;
            ok = ok && FLAC__stream_decoder_process_single(dec_) && !failed_;
            const auto state = FLAC__stream_decoder_get_state(dec_);
            // Reaching the end is a failure only if samples are still lacking; the last frame may
            // end exactly where the input does.
            if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                ok = ok && got_ >= want_;
            // pos_ counts the made-up header as well as src. Once all of that has been handed
            // over, a call that adds no samples means none are to be expected.
            if (got_ == before && pos_ >= sizeof header_ + src_bytes_ && got_ < want_) ok = false;
        }
        // This has to be read before finish, which resets the decoder. libFLAC subtracts the bytes
        // it has buffered but not used from what tell_cb reports, so the position is the end of
        // the last decoded frame even though read_cb may have handed over far more.
        FLAC__uint64 position = 0;
        if (ok && !FLAC__stream_decoder_get_decode_position(dec_, &position)) ok = false;
        // Runs on failure too, because the decoder must be back in its uninitialised state before
        // the next hunk can call init_stream.
        FLAC__stream_decoder_finish(dec_);
        // The position includes the 42 header bytes. Rejecting anything outside header plus n
        // keeps `consumed` within 0..n, which CdFlacCodec needs when it subtracts it from n.
        if (!ok || failed_ || position < sizeof header_ || position - sizeof header_ > n) {
            why = "FLAC data is damaged or ends early";
            return false;
        }
        consumed = static_cast<uint32_t>(position - sizeof header_);
        return true;
    }

private:
    void make_header(uint32_t block_size)
    {
        static const uint8_t kTemplate[42] = {
            'f', 'L', 'a', 'C',
            0x80, 0x00, 0x00, 0x22,          // last metadata block: STREAMINFO, 34 bytes
            0x00, 0x00, 0x00, 0x00,          // minimum and maximum block size (set below)
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // frame sizes unknown
            0x0A, 0xC4, 0x42, 0xF0,          // 44100 Hz, 2 channels, 16 bits
            0x00, 0x00, 0x00, 0x00,          // total samples unknown
            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // no MD5
        };
        std::memcpy(header_, kTemplate, sizeof header_);
        // Minimum and maximum block size are both set to the same 16-bit big-endian value: 2352
        // becomes 0x09 0x30. Larger values than 65535 would be cut, but flac_block_size keeps its
        // callers at 2352 or below.
        header_[8] = header_[10] = static_cast<uint8_t>(block_size >> 8);
        header_[9] = header_[11] = static_cast<uint8_t>(block_size);
    }

    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder *, FLAC__byte buffer[],
                                                 size_t *bytes, void *self_)
    {
        auto *self = static_cast<FlacReader *>(self_);
        const size_t total = sizeof self->header_ + self->src_bytes_;
        size_t n = 0;
        // Presents header_ and src_ as one continuous stream without copying them together:
        // positions 0 to 41 come from the header, and position 42 is src_[0]. A request may
        // straddle the two.
        while (n < *bytes && self->pos_ < total) {
            buffer[n++] = self->pos_ < sizeof self->header_
                              ? self->header_[self->pos_]
                              : self->src_[self->pos_ - sizeof self->header_];
            ++self->pos_;
        }
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder *, FLAC__uint64 *offset,
                                                 void *self_)
    {
        *offset = static_cast<FlacReader *>(self_)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__bool eof_cb(const FLAC__StreamDecoder *, void *self_)
    {
        auto *self = static_cast<FlacReader *>(self_);
        return self->pos_ >= sizeof self->header_ + self->src_bytes_;
    }

    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                   const FLAC__int32 *const buffer[], void *self_)
    {
        auto *self = static_cast<FlacReader *>(self_);
        // Each FLAC frame states its own format, whatever the made-up header says, so this is
        // checked per frame. The loop below reads buffer[0] and buffer[1], and a mono frame has no
        // second channel.
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
            self->failed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // The want_ limit drops samples past the requested count, so a final block longer than the
        // remaining output cannot write beyond it.
        for (uint32_t i = 0; i < frame->header.blocksize && self->got_ < self->want_; ++i) {
            uint8_t *o = self->out_ + static_cast<size_t>(self->got_++) * 4;
            for (int ch = 0; ch < 2; ++ch) {
                // The decoder delivers 32-bit signed samples; the cast keeps the low 16 bits, so
                // -2 becomes 0xFFFE.
                const uint16_t v = static_cast<uint16_t>(buffer[ch][i]);
                // Each stereo sample takes four bytes, left then right. A left value of 0x1234 is
                // written as 12 34 when big-endian and as 34 12 when little-endian.
                o[2 * ch + (self->big_endian_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
                o[2 * ch + (self->big_endian_ ? 1 : 0)] = static_cast<uint8_t>(v);
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void error_cb(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *self_)
    {
        // libFLAC can report an error such as lost sync and carry on decoding. The flag makes run
        // refuse the hunk anyway, since samples after a gap would land in the wrong place.
        static_cast<FlacReader *>(self_)->failed_ = true;
    }

    FLAC__StreamDecoder *dec_;
    // Its size serves as the offset between stream positions and src_ positions throughout the
    // class.
    uint8_t header_[42];
    const uint8_t *src_ = nullptr;
    size_t src_bytes_ = 0;
    size_t pos_ = 0;
    uint8_t *out_ = nullptr;
    uint32_t want_ = 0, got_ = 0;
    bool big_endian_ = false;
    bool failed_ = false;
};

// The block size the writer gave its FLAC encoder: a quarter of the bytes (one stereo sample is
// four bytes), halved until it is at most `limit`.
uint32_t flac_block_size(uint32_t bytes, uint32_t limit)
{
    // For 19584 bytes and a limit of 2048: 4896, then 2448, then 1224. For 18816 bytes and a limit
    // of 2352: 4704, then 2352, which is allowed because the limit itself passes.
    uint32_t b = bytes / 4;
    while (b > limit) b /= 2;
    return b;
}

// ---- plain codecs --------------------------------------------------------------------------------

// zlib, lzma and zstd hunks are one stream each.
template <typename Decoder>
class StreamCodec final : public ChdCodec {
public:
    // The arguments go straight to the decoder's constructor, which builds it in place as the
    // decoders cannot be copied. Only LzmaDecoder takes one, the hunk size.
    template <typename... Args>
    explicit StreamCodec(Args... args) : d_(args...)
    {
    }
    bool decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why) override
    {
        return d_.run(src, n, dst, m, why);
    }

private:
    Decoder d_;
};

class HuffCodec final : public ChdCodec {
public:
    bool decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why) override
    {
        // The tree and the coded bytes share one bit reader, so decoding goes on at the very bit
        // where the tree ended.
        ChdBitReader in(src, n);
        if (!tree_.import_huffman(in)) {
            why = "its Huffman tree is damaged";
            return false;
        }
        // Symbols are not checked one by one. Errors are gathered and tested after the loop, so
        // dst has been written in full even when this returns false.
        for (uint32_t i = 0; i < m; ++i) dst[i] = static_cast<uint8_t>(tree_.decode(in));
        if (tree_.bad() || in.overrun()) {
            why = "Huffman data is damaged or ends early";
            return false;
        }
        return true;
    }

private:
    ChdHuffman tree_{256, 16};
};

class FlacCodec final : public ChdCodec {
public:
    bool decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why) override
    {
        // The first byte, 'L' or 'B', gives the byte order the samples are to be written in; the
        // FLAC frames start at the second. The length test comes first so that an empty hunk is
        // not read.
        if (n < 1 || (src[0] != 'L' && src[0] != 'B')) {
            why = "FLAC data does not say its byte order";
            return false;
        }
        uint32_t used = 0;
        // `used` is ignored because nothing follows the frames here. m / 4 loses no bytes, as
        // chd_make_codec refuses this codec for hunk sizes not divisible by four.
        return f_.run(src + 1, n - 1, flac_block_size(m, 2048), dst, m / 4, src[0] == 'B', used, why);
    }

private:
    FlacReader f_;
};

// ---- CD codecs -----------------------------------------------------------------------------------

// Interleaves the sector data and sub-channel data of `frames` frames back into 2448-byte frames.
void assemble_frames(uint8_t *dst, const uint8_t *sectors, const uint8_t *subcode, uint32_t frames)
{
    for (uint32_t f = 0; f < frames; ++f) {
        // Both inputs are packed without gaps, so frame 3 takes its sector from byte 7056 and its
        // sub-channel data from byte 288, and goes to byte 7344 of dst. dst must not overlap
        // either input.
        uint8_t *frame = dst + static_cast<size_t>(f) * CHD_CD_FRAME_BYTES;
        std::memcpy(frame, sectors + static_cast<size_t>(f) * CHD_CD_SECTOR_BYTES, CHD_CD_SECTOR_BYTES);
        std::memcpy(frame + CHD_CD_SECTOR_BYTES, subcode + static_cast<size_t>(f) * CHD_CD_SUBCODE_BYTES,
                    CHD_CD_SUBCODE_BYTES);
    }
}

// The general-purpose compressors a CD hunk can use for its two parts; cdfl has a class of its
// own.
enum class Stream { Deflate, Lzma, Zstd };

// Decodes a hunk made of a bitmap of sectors to repair, the length of the sector stream, the
// sector stream, and the sub-channel stream, which takes the rest. The two streams may use
// different compressors.
class CdCodec final : public ChdCodec {
public:
    // lzma_ and buffer_ are sized from frames_max_, so that member must stay declared before them:
    // members are initialised in declaration order. The LZMA dictionary is sized for sector data
    // alone, as that is all it decodes.
    CdCodec(Stream base, Stream sub, uint32_t hunk_bytes)
        : base_kind_(base), sub_kind_(sub),
          frames_max_(hunk_bytes / CHD_CD_FRAME_BYTES),
          lzma_(frames_max_ * CHD_CD_SECTOR_BYTES),
          buffer_(static_cast<size_t>(frames_max_) * CHD_CD_FRAME_BYTES)
    {
    }

    bool decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why) override
    {
        const uint32_t frames = m / CHD_CD_FRAME_BYTES;
        // Hunks of 65536 bytes or more need a third length byte. Eight frames (19584 bytes) give
        // one bitmap byte and two length bytes, so head is 3; 27 frames (66096 bytes) give four
        // and three, so head is 7.
        const uint32_t len_bytes = m < 65536 ? 2 : 3;
        const uint32_t ecc_bytes = (frames + 7) / 8;
        const uint32_t head = ecc_bytes + len_bytes;
        // Must come before any read of src: it guarantees that the bitmap and length bytes exist
        // and that n - head does not wrap. The frame limit keeps both streams inside buffer_.
        if (frames > frames_max_ || n < head) {
            why = "CD hunk is shorter than its header";
            return false;
        }
        // The length is big-endian.
        uint32_t base_len = (uint32_t(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
        if (len_bytes > 2) base_len = (base_len << 8) | src[ecc_bytes + 2];
        // After this check the sub-channel length, n - head - base_len, cannot wrap either.
        if (base_len > n - head) {
            why = "CD hunk gives its sector data a length past its end";
            return false;
        }
        uint8_t *sectors = buffer_.data();
        // Sub-channel data starts right behind the sectors of this hunk, so the two parts together
        // fill frames * 2448 bytes of buffer_.
        uint8_t *subcode = sectors + static_cast<size_t>(frames) * CHD_CD_SECTOR_BYTES;
        if (!run(base_kind_, src + head, base_len, sectors, frames * CHD_CD_SECTOR_BYTES, why)) return false;
        if (!run(sub_kind_, src + head + base_len, n - head - base_len, subcode,
                 frames * CHD_CD_SUBCODE_BYTES, why))
            return false;
        assemble_frames(dst, sectors, subcode, frames);
        // The writer cleared sync and parity of sectors whose parity verified; put them back.
        for (uint32_t f = 0; f < frames; ++f) {
            // One bit per frame, lowest bit first: frame 10 is bit 2 of src[1]. A frame whose bit
            // is clear keeps its bytes as decompressed.
            if (!(src[f / 8] & (1u << (f % 8)))) continue;
            uint8_t *frame = dst + static_cast<size_t>(f) * CHD_CD_FRAME_BYTES;
            // Done in dst after assembly, because parity is computed from the sector's other
            // bytes, which have to be in place by then.
            std::memcpy(frame, kSync, sizeof kSync);
            sector_ecc_generate(frame);
        }
        return true;
    }

private:
    // One decoder object can serve both streams of a hunk, as with cdzl and cdzs, because each
    // decoder starts afresh on every run.
    bool run(Stream kind, const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why)
    {
        switch (kind) {
        case Stream::Deflate: return inflater_.run(src, n, dst, m, why);
        case Stream::Lzma: return lzma_.run(src, n, dst, m, why);
        case Stream::Zstd: return zstd_.run(src, n, dst, m, why);
        }
        return false;
    }

    Stream base_kind_, sub_kind_;
    uint32_t frames_max_;
    Inflater inflater_;
    LzmaDecoder lzma_;
    ZstdDecoder zstd_;
    std::vector<uint8_t> buffer_;
};

// cdfl: sector data as FLAC (big-endian samples, the order the format keeps CD audio in), then the
// deflated sub-channel data right after the last FLAC frame. No sync or parity is dropped.
class CdFlacCodec final : public ChdCodec {
public:
    explicit CdFlacCodec(uint32_t hunk_bytes)
        : frames_max_(hunk_bytes / CHD_CD_FRAME_BYTES),
          buffer_(static_cast<size_t>(frames_max_) * CHD_CD_FRAME_BYTES)
    {
    }

    bool decompress(const uint8_t *src, uint32_t n, uint8_t *dst, uint32_t m, std::string &why) override
    {
        const uint32_t frames = m / CHD_CD_FRAME_BYTES;
        // buffer_ holds frames_max_ frames, so a larger request would overrun it.
        if (frames > frames_max_) {
            why = "CD hunk is larger than the image's hunks";
            return false;
        }
        const uint32_t sector_bytes = frames * CHD_CD_SECTOR_BYTES;
        uint8_t *sectors = buffer_.data();
        uint8_t *subcode = sectors + sector_bytes;
        uint32_t used = 0;
        // The whole hunk is offered to the FLAC decoder because no length is stored for the sector
        // data; where the frames end is known only from `used`. Each sector is 588 stereo samples,
        // so eight frames ask for 4704.
        if (!flac_.run(src, n, flac_block_size(sector_bytes, CHD_CD_SECTOR_BYTES), sectors, sector_bytes / 4,
                       true, used, why))
            return false;
        // n - used cannot wrap, since a successful FLAC run never reports more bytes than it was
        // given.
        if (!inflater_.run(src + used, n - used, subcode, frames * CHD_CD_SUBCODE_BYTES, why)) return false;
        assemble_frames(dst, sectors, subcode, frames);
        return true;
    }

private:
    uint32_t frames_max_;
    FlacReader flac_;
    Inflater inflater_;
    std::vector<uint8_t> buffer_;
};

} // namespace

// Gives a codec tag as its four characters, highest byte first, for use in messages. A single byte
// outside printable ASCII turns the whole result into hex, so a tag of 0 reads "0x00000000".
std::string chd_tag_text(uint32_t tag)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((tag >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", tag);
            return hex;
        }
        s += c;
    }
    return s;
}

// Returns a new codec owned by the caller, or null with the reason in `why`. hunk_bytes fixes the
// scratch buffers and the LZMA dictionary, so the codec should be used for hunks of that size.
std::unique_ptr<ChdCodec> chd_make_codec(uint32_t tag, uint32_t hunk_bytes, std::string &why)
{
    const bool cd = tag == CHD_CODEC_CD_ZLIB || tag == CHD_CODEC_CD_LZMA || tag == CHD_CODEC_CD_ZSTD ||
                    tag == CHD_CODEC_CD_FLAC;
    // The CD codecs derive their frame count by integer division, so a partial frame at the end
    // would otherwise be left out of the output without an error.
    if (cd && hunk_bytes % CHD_CD_FRAME_BYTES != 0) {
        why = "codec '" + chd_tag_text(tag) + "' needs hunks of whole 2448-byte CD frames";
        return nullptr;
    }
    switch (tag) {
    case CHD_CODEC_ZLIB: return std::make_unique<StreamCodec<Inflater>>();
    case CHD_CODEC_LZMA: return std::make_unique<StreamCodec<LzmaDecoder>>(hunk_bytes);
    case CHD_CODEC_ZSTD: return std::make_unique<StreamCodec<ZstdDecoder>>();
    case CHD_CODEC_HUFFMAN: return std::make_unique<HuffCodec>();
    case CHD_CODEC_FLAC:
        if (hunk_bytes % 4 != 0) {
            why = "codec 'flac' needs hunks of whole 4-byte stereo samples";
            return nullptr;
        }
        return std::make_unique<FlacCodec>();
    case CHD_CODEC_CD_ZLIB: return std::make_unique<CdCodec>(Stream::Deflate, Stream::Deflate, hunk_bytes);
    // cdlz uses LZMA for the sector data only and deflate for the sub-channel data, whereas cdzl
    // and cdzs use one method for both.
    case CHD_CODEC_CD_LZMA: return std::make_unique<CdCodec>(Stream::Lzma, Stream::Deflate, hunk_bytes);
    case CHD_CODEC_CD_ZSTD: return std::make_unique<CdCodec>(Stream::Zstd, Stream::Zstd, hunk_bytes);
    case CHD_CODEC_CD_FLAC: return std::make_unique<CdFlacCodec>(hunk_bytes);
    default: break;
    }
    why = "unknown codec '" + chd_tag_text(tag) + "'";
    return nullptr;
}

} // namespace PS1
