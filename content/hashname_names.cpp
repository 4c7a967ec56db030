// Hashname-layout names and keys: the file-name grammar in both directions, the validity rules
// both share, and the XXH3-64 hashes of VRAM words (seed 0, the library's default secret, words
// hashed little-endian), fed to XXH3's streaming interface at most 1,024 words at a time.

#include "content/hashname_internal.h"

// The streaming state is declared only for static use.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace hashname {

namespace {

// The hash functions below pass uint16_t memory straight to XXH3 as bytes, so the word 0x1234 is
// hashed as 34 12. A big-endian host would feed 12 34 and match none of the same names.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VRAM words are hashed low byte first");

// Whole-string unsigned parse in `base`, fitting in `max`.
bool number(const std::string &s, int base, uint64_t max, uint64_t &out)
{
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tests v * base + d <= max without computing it, so nothing wraps even when max is
        // UINT64_MAX. With max 255 and v 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while
        // digit 6 gives 24 and fails. It needs max to be at least as large as a single digit.
        if (v > (max - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    out = v;
    return true;
}

bool dimensions(const std::string &s, uint16_t &w, uint16_t &h)
{
    // Splits at the first x; a second one lands in the height text and fails there as a non-digit.
    // w and h are written together, after both halves have parsed and are nonzero.
    const size_t x = s.find('x');
    uint64_t a, b;
    if (x == std::string::npos || !number(s.substr(0, x), 10, 0xFFFF, a) || !number(s.substr(x + 1), 10, 0xFFFF, b) ||
        a == 0 || b == 0)
        return false;
    w = uint16_t(a), h = uint16_t(b);
    return true;
}

// Lower-case digits are accepted although formatting prints upper case, so names differing only in
// hash case give the same key.
bool hash_field(const std::string &s, uint64_t &out) { return s.size() == 16 && number(s, 16, UINT64_MAX, out); }

bool parse(const std::string &name, HashnameTextureKey &out)
{
    if (name.size() > 192 || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return false;
    std::string stem_text = name;
    // The last extension must be an image type, but the stem ends at the first dot, so text
    // between the two is ignored. A name without a dot is taken as a bare stem.
    if (const size_t last = name.rfind('.'); last != std::string::npos) {
        if (!image_extension(name)) return false;
        stem_text = name.substr(0, name.find('.'));
    }
    std::vector<std::string> f;
    for (size_t start = 0;;) {
        const size_t dash = stem_text.find('-', start);
        // On the last field dash is npos, making the count huge; substr clamps it to the end of
        // the text. Empty fields are kept, so a doubled dash changes the field count.
        f.push_back(stem_text.substr(start, dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    if (f.size() != 7 && f.size() != 10) return false;
    HashnameTextureKey k{};
    if (f[0] == "texupload") k.kind = 0;
    else if (f[0] == "texpage") k.kind = 1;
    else return false;
    std::string mode = f[1];
    if (mode.size() >= 3 && mode.compare(0, 2, "ST") == 0) {
        k.semitransparent = 1;
        mode = mode.substr(2);
    }
    if (mode == "P4") k.mode = 0;
    else if (mode == "P8") k.mode = 1;
    else if (mode == "C16") k.mode = 2;
    else return false;
    // C16 has no palette hash and no palette range, which makes 7 fields instead of 10. Tying the
    // mode to the count here also keeps every index used below inside f.
    if ((k.mode == 2) != (f.size() == 7)) return false;
    size_t i = 2;
    if (!hash_field(f[i++], k.texture_hash)) return false;
    if (k.mode != 2 && !hash_field(f[i++], k.palette_hash)) return false;
    uint64_t ox, oy;
    if (!dimensions(f[i++], k.source_width, k.source_height) || !number(f[i++], 10, 0xFFFF, ox) ||
        !number(f[i++], 10, 0xFFFF, oy) || !dimensions(f[i++], k.width, k.height))
        return false;
    k.offset_x = uint16_t(ox), k.offset_y = uint16_t(oy);
    if (k.mode != 2) {
        uint64_t lo, hi;
        // At this point i is 8, so the range sits in the last two fields: P0 and 15 for "-P0-15".
        if (f[i].size() < 2 || f[i][0] != 'P' || !number(f[i].substr(1), 10, 255, lo) || !number(f[i + 1], 10, 255, hi))
            return false;
        k.palette_min = uint8_t(lo), k.palette_max = uint8_t(hi);
    }
    // The caller's key is assigned only after the whole name has parsed and passed the shared
    // rules, so a failed parse leaves it untouched.
    if (!valid_key(k)) return false;
    out = k;
    return true;
}

} // namespace

bool image_extension(const std::string &name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = name.substr(dot);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool valid_key(const HashnameTextureKey &k)
{
    if (k.kind > 1 || k.mode > 2 || k.semitransparent > 1) return false;
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
    if (k.width == 0 || k.height == 0) return false;
    const int t = tpw(k.mode);
    if (k.offset_x % t || k.width % t) return false;
    // source_width is multiplied by t to bring it into the units of offset_x and width. The sums
    // are widened to 32 bits because two 16-bit values such as 65535 and 2 would otherwise be able
    // to wrap and pass.
    if (uint32_t(k.offset_x) + k.width > uint32_t(k.source_width) * uint32_t(t) ||
        uint32_t(k.offset_y) + k.height > k.source_height)
        return false;
    // A texpage source has a fixed size for its mode, and the rectangle may not run past column
    // 256 of it.
    if (k.kind == 1 && (k.source_height != 256 || k.source_width != page_halfwords(k.mode) ||
                        uint32_t(k.offset_x) + k.width > 256))
        return false;
    if (k.mode != 2) {
        if (k.palette_min > k.palette_max || (k.mode == 0 && k.palette_max >= 16)) return false;
    } else if (k.palette_hash || k.palette_min || k.palette_max) {
        // C16 names carry no palette fields, so nonzero values here would let two different keys
        // format to the same name.
        return false;
    }
    return true;
}

std::string stem(const HashnameTextureKey &k)
{
    char buf[192];
    // The longest valid name is about 90 characters, so an empty result means the key was invalid.
    return hashname_texture_format_name(&k, buf, sizeof buf) ? std::string(buf) : std::string();
}

uint64_t hash_words(const uint16_t *words, size_t count) { return hashname_texture_hash_words_le(words, count); }

} // namespace hashname

using namespace hashname;

extern "C" {

int hashname_texture_parse_name(const char *name, HashnameTextureKey *key)
{
    if (!name || !key) return 0;
    // Building the strings can throw on allocation, and no exception may cross the C interface.
    try {
        return parse(name, *key) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int hashname_texture_format_name(const HashnameTextureKey *k, char *buf, size_t size)
{
    if (!k || !buf || size == 0 || !valid_key(*k)) return 0;
    const char *kind = k->kind ? "texpage" : "texupload";
    const char *st = k->semitransparent ? "ST" : "";
    const char *mode = k->mode == 0 ? "P4" : k->mode == 1 ? "P8" : "C16";
    int n;
    // The 16-digit zero padding is what hash_field requires, so a formatted name parses back to
    // the same key.
    if (k->mode != 2)
        n = std::snprintf(buf, size, "%s-%s%s-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st, mode,
                          k->texture_hash, k->palette_hash, unsigned(k->source_width), unsigned(k->source_height),
                          unsigned(k->offset_x), unsigned(k->offset_y), unsigned(k->width), unsigned(k->height),
                          unsigned(k->palette_min), unsigned(k->palette_max));
    else
        n = std::snprintf(buf, size, "%s-%s%s-%016" PRIX64 "-%ux%u-%u-%u-%ux%u", kind, st, mode, k->texture_hash,
                          unsigned(k->source_width), unsigned(k->source_height), unsigned(k->offset_x),
                          unsigned(k->offset_y), unsigned(k->width), unsigned(k->height));
    // snprintf returns the length it needed, so n >= size means the text was cut. The buffer is
    // emptied so that a partial name cannot be used.
    if (n < 0 || size_t(n) >= size) {
        buf[0] = '\0';
        return 0;
    }
    return 1;
}

uint64_t hashname_texture_hash_words_le(const uint16_t *words, size_t count)
{
    // A null pointer is accepted with a count of zero and yields XXH3's digest of empty input,
    // which is not the 0 returned for bad arguments.
    if (count > kVramWords || (!words && count)) return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // 2,500 words go in as 1,024, 1,024 and 452; the split does not affect the digest.
    for (size_t i = 0; i < count; i += 1024) {
        const size_t n = count - i < 1024 ? count - i : 1024;
        XXH3_64bits_update(&state, words + i, n * 2);
    }
    return XXH3_64bits_digest(&state);
}

uint64_t hashname_texture_hash_rect(const uint16_t *vram, uint64_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height)
{
    // Masking to 16 bits keeps the 32-bit sums in the next check from wrapping.
    x &= 0xFFFF, y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
    if (vram_words < kVramWords || !vram || width == 0 || height == 0 || x + width > 1024 || y + height > 512) return 0;
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // Rows are fed in order with nothing between them, so the digest equals hash_words over a
    // packed copy of the rectangle. For x 64 and y 2 the first row starts at word 2 * 1024 + 64 =
    // 2112.
    for (uint32_t r = 0; r < height; ++r) XXH3_64bits_update(&state, vram + size_t(y + r) * 1024 + x, size_t(width) * 2);
    return XXH3_64bits_digest(&state);
}

} // extern "C"
