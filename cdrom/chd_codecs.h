// Hunk decompressors of CHD images, one per codec tag the header may name. Internal to the CHD
// reader (cdrom/chd.cpp), which owns one decoder per codec slot of an open image.
//
// Plain codecs take a whole hunk: zlib (raw deflate), lzma (raw LZMA1 without end marker, the
// properties fixed by the format), huff (bytes coded by a Huffman tree stored in the hunk), flac
// (the hunk as 16-bit stereo samples; the first byte says 'L'ittle or 'B'ig endian) and zstd.
// CD codecs split a hunk of 2448-byte frames into sector data and sub-channel data compressed
// apart: cdzl (deflate/deflate), cdlz (LZMA/deflate), cdzs (zstd/zstd) lead with a bitmap of the
// frames whose sync and parity the writer dropped and a length of the sector data stream; cdfl
// codes the sector data as big-endian 16-bit stereo FLAC followed by the deflated sub-channel data.
//
// Decoders check every length against the buffers they are given and fail with a reason instead of
// writing or reading past them; the caller checks the hunk's CRC afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace PS1 {

class ChdCodec {
public:
    virtual ~ChdCodec() = default;
    // Decompresses `src` into exactly `dst_bytes` bytes of `dst`. False with `why` set on failure.
    virtual bool decompress(const uint8_t *src, uint32_t src_bytes, uint8_t *dst, uint32_t dst_bytes,
                            std::string &why) = 0;
};

// A decoder for `tag` serving hunks of `hunk_bytes`; null with `why` set for an unknown tag, or a
// hunk size the codec cannot take (CD codecs need whole frames, flac whole stereo samples).
std::unique_ptr<ChdCodec> chd_make_codec(uint32_t tag, uint32_t hunk_bytes, std::string &why);

// The tag as its four letters when they are printable ("cdlz"), else in hex.
std::string chd_tag_text(uint32_t tag);

} // namespace PS1
