// Draw composition (see hd_compose.h). Runs on the thread that acquires draw images.

#include "content/hd_compose.h"

#include <algorithm>
#include <cmath>

namespace hdcompose {

namespace {

// This limit bounds a single image and also the sum of all kept images. Since one image over it is
// refused first, the eviction loop in compose can always make room, at worst by emptying the list.
constexpr uint64_t kMaxBytes = 67108864;

bool same(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b) { return a == b; }

// The clock rises before it is stored, so the touched composition gets the highest last_use and is
// the furthest from eviction.
void hit(Store &s, Composition &c)
{
    ++s.hits;
    c.last_use = ++s.clock;
}

struct Px {
    uint8_t r, g, b, a;
};

// Alpha class of a part pixel: -1 none (transparent), else 0 or 1.
int alpha_class(const Px &p, bool semi)
{
    // Opaque parts have a plain cut at 128 and so never give class 0.
    if (!semi) return p.a >= 128 ? 1 : -1;
    if (p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0) return -1;
    // Class 0 is the semitransparent one. A pixel with alpha 0 but some colour also lands here,
    // because the test above rejects only four zeros. From 243 up, pure black counts as
    // transparent and anything else as solid.
    if (p.a < 243) return 0;
    return (p.r || p.g || p.b) ? 1 : -1;
}

} // namespace

DecodedParts::~DecodedParts()
{
    for (HashnameTexturePixels &p : parts) hashname_texture_pixels_release(&p);
}

// Besides returning the signature, this fills clut, which compose needs for the same query. The
// signature leaves out which parts are decoded; that is the separate mask.
std::vector<uint64_t> composition_signature(const HdTextureDrawQuery &q, const HashnameTextureMatch *parts, size_t count,
                                            int linear, uint16_t clut[256])
{
    // The shift turns texels into VRAM halfwords: 2 at depth 0 (four texels a word), 1 at depth 1,
    // 0 at depth 2.
    const int shift = 2 - q.depth;
    const size_t words = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    const uint16_t *row = q.vram + size_t(q.clut_y & 0x1FF) * 1024;
    // The CLUT wraps within its own row: 16 entries from x 1020 read 1020 to 1023, then 0 to 11.
    for (size_t i = 0; i < words; ++i) clut[i] = row[(q.clut_x + i) & 0x3FF];
    const uint32_t x = q.page_x + (q.u_min >> shift), y = q.page_y + q.v_min;
    // Both ends are shifted before subtracting, so partly used words count whole. At depth 0, u 6
    // to 17 covers words 1 to 4, hence a width of 4.
    const uint32_t w = uint32_t((q.u_max >> shift) - (q.u_min >> shift) + 1), h = uint32_t(q.v_max - q.v_min + 1);
    std::vector<uint64_t> sig;
    sig.reserve(5 + 10 * count);
    sig.push_back(uint64_t(q.depth) << 32 | q.page_x | uint64_t(q.page_y) << 16);
    sig.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
    sig.push_back(hashname_texture_hash_rect(q.vram, q.vram_words, x, y, w, h));
    sig.push_back(hashname_texture_hash_words_le(clut, words));
    sig.push_back(linear ? 1 : 0);
    for (size_t i = 0; i < count; ++i) {
        const HashnameTextureMatch &m = parts[i];
        for (uint64_t v : {m.id, uint64_t(uint32_t(m.x)), uint64_t(uint32_t(m.y)), uint64_t(m.width), uint64_t(m.height),
                           uint64_t(uint32_t(m.clip_x)), uint64_t(uint32_t(m.clip_y)), uint64_t(m.clip_width),
                           uint64_t(m.clip_height), uint64_t(m.key.semitransparent)})
            sig.push_back(v);
    }
    return sig;
}

// One signature may be stored under several masks, as more parts of the same draw become decoded,
// so both must agree.
std::shared_ptr<Composition> find_composition(Store &store, const std::vector<uint64_t> &signature, uint64_t mask)
{
    for (const auto &c : store.list)
        if (c->part_mask == mask && same(c->signature, signature)) {
            hit(store, *c);
            return c;
        }
    return nullptr;
}

// Parts without pixels are skipped and leave the guest texture showing. The result owns its
// pixels, so the decoded parts may be released afterwards. Null means the texel range leaves VRAM
// or the image would be too large.
std::shared_ptr<Composition> compose(Store &store, const HdTextureDrawQuery &q, const HashnameTextureMatch *parts,
                                     const DecodedParts &decoded, size_t count, std::vector<uint64_t> signature,
                                     const uint16_t clut[256], int linear, uint64_t &serial)
{
    const int shift = 2 - q.depth;
    // The background loop reads rows without wrapping, so the range must end inside VRAM. With
    // page_x 960 and u_max 255, depth 0 ends at word 1023 and passes, while depth 2 would reach
    // 1215.
    if (q.page_x + (q.u_max >> shift) > 1023 || q.page_y + q.v_max > 511) return nullptr;
    uint64_t mask = 0;
    double sx = 1.0, sy = 1.0;
    for (size_t k = 0; k < count; ++k) {
        const HashnameTexturePixels &d = decoded.parts[k];
        if (!d.pixels) continue;
        // Bit k stands for part k, which limits count to the 64 slots of DecodedParts.
        mask |= uint64_t(1) << k;
        sx = std::max(sx, double(d.width) / parts[k].width);
        sy = std::max(sy, double(d.height) / parts[k].height);
    }
    for (const auto &c : store.list)
        if (c->part_mask == mask && same(c->signature, signature)) {
            hit(store, *c);
            return c;
        }
    const int W = q.u_max - q.u_min + 1, H = q.v_max - q.v_min + 1;
    // Sizes stay in double until the side limit is checked, so the conversion to int cannot
    // overflow. Rounding up keeps the finest scale: 2.5 times 33 texels gives 83 pixels.
    const double fw = std::ceil(sx * W), fh = std::ceil(sy * H);
    if (fw > 8192 || fh > 8192) return nullptr;
    const int IW = int(fw), IH = int(fh);
    const uint64_t bytes = uint64_t(IW) * uint64_t(IH) * 4;
    if (bytes > kMaxBytes) return nullptr;
    while (!store.list.empty() && (store.list.size() >= 256 || store.composed_bytes + bytes > kMaxBytes)) {
        auto victim = store.list.begin();
        for (auto it = store.list.begin(); it != store.list.end(); ++it)
            if ((*it)->last_use < (*victim)->last_use) victim = it;
        store.composed_bytes -= (*victim)->pixels.size();
        store.list.erase(victim);
    }
    auto c = std::make_shared<Composition>();
    c->signature = std::move(signature);
    c->width = IW, c->height = IH;
    c->part_mask = mask;
    c->pixels.resize(size_t(bytes));
    ++store.builds;
    store.pixels += uint64_t(IW) * uint64_t(IH);

    // Background: the guest texture, nearest texel at each output pixel's centre.
    uint8_t *out = c->pixels.data();
    for (int y = 0; y < IH; ++y) {
        // This is (y + 0.5) * H / IH in whole numbers. With H 3 and IH 6, rows 0 to 5 give 0, 0,
        // 1, 1, 2, 2, so r stays below H.
        const int r = ((2 * y + 1) * H) / (2 * IH);
        const uint16_t *row = q.vram + size_t(q.page_y + q.v_min + r) * 1024;
        for (int x = 0; x < IW; ++x) {
            const int u = q.u_min + ((2 * x + 1) * W) / (2 * IW);
            uint16_t word = row[q.page_x + (u >> shift)];
            if (q.depth == 0) word = clut[(word >> ((u & 3) * 4)) & 0xF];
            else if (q.depth == 1) word = clut[(word >> ((u & 1) * 8)) & 0xFF];
            uint8_t *p = out + (size_t(y) * IW + x) * 4;
            // Adding 15 before dividing rounds to nearest: 16 becomes 4095 / 31 = 132.
            p[0] = uint8_t(((word & 31) * 255 + 15) / 31);
            p[1] = uint8_t((((word >> 5) & 31) * 255 + 15) / 31);
            p[2] = uint8_t((((word >> 10) & 31) * 255 + 15) / 31);
            p[3] = word == 0 ? 0 : (word & 0x8000) ? 128 : 255;
        }
    }

    // Parts, in order, over the texels each supplies.
    auto clampi = [](double v, int hi) { return int(std::min<double>(std::max<double>(v, 0), hi)); };
    for (size_t k = 0; k < count; ++k) {
        const HashnameTexturePixels &d = decoded.parts[k];
        if (!d.pixels) continue;
        const HashnameTextureMatch &m = parts[k];
        const bool semi = m.key.semitransparent != 0;
        const double cu = m.clip_x, cv = m.clip_y, cw = m.clip_width, ch = m.clip_height;
        // Floor and ceil give a slightly generous box, empty if the clip lies outside the draw.
        // The half-open tests in the loops decide per pixel centre, so abutting parts never both
        // claim one.
        const int x0 = clampi(std::floor((cu - q.u_min) * IW / W), IW), x1 = clampi(std::ceil((cu - q.u_min + cw) * IW / W), IW);
        const int y0 = clampi(std::floor((cv - q.v_min) * IH / H), IH), y1 = clampi(std::ceil((cv - q.v_min + ch) * IH / H), IH);
        auto at = [&](int px, int py) {
            px = std::min(std::max(px, 0), d.width - 1), py = std::min(std::max(py, 0), d.height - 1);
            const uint8_t *s = d.pixels + size_t(py) * size_t(d.stride) + size_t(px) * 4;
            return Px{s[0], s[1], s[2], s[3]};
        };
        for (int y = y0; y < y1; ++y) {
            const double tv = q.v_min + (y + 0.5) * H / IH;
            if (!(cv <= tv && tv < cv + ch)) continue;
            for (int x = x0; x < x1; ++x) {
                const double tu = q.u_min + (x + 0.5) * W / IW;
                if (!(cu <= tu && tu < cu + cw)) continue;
                // The position is taken from the replacement's own corner, not the clip's, so a
                // clipped part keeps its place. A 64-pixel image over 32 texels at m.x 8 maps tu
                // 10.25 to 4.5.
                const double px = d.width * (tu - m.x) / m.width, py = d.height * (tv - m.y) / m.height;
                const Px n = at(int(std::floor(px)), int(std::floor(py)));
                uint8_t *o = out + (size_t(y) * IW + x) * 4;
                const int cls = alpha_class(n, semi);
                if (cls < 0) {
                    // A transparent part pixel erases what lies below, guest background included,
                    // rather than letting it show through.
                    o[0] = o[1] = o[2] = o[3] = 0;
                    continue;
                }
                const uint8_t alpha = semi ? (cls == 0 ? 128 : 255) : 255;
                Px colour = n;
                if (linear) {
                    const double bx = px - 0.5, by = py - 0.5;
                    const int ix = int(std::floor(bx)), iy = int(std::floor(by));
                    const double fx = bx - ix, fy = by - iy;
                    double sum[3] = {0, 0, 0}, total = 0;
                    const int dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1};
                    const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    for (int i = 0; i < 4; ++i) {
                        const Px s = at(ix + dx[i], iy + dy[i]);
                        // Neighbours of another class are left out, so colours hidden under
                        // transparent pixels do not bleed into edges. Dividing by total makes up
                        // for their missing weight.
                        if (alpha_class(s, semi) != cls) continue;
                        sum[0] += s.r * wt[i], sum[1] += s.g * wt[i], sum[2] += s.b * wt[i];
                        total += wt[i];
                    }
                    if (total > 0) {
                        auto ch8 = [&](double v) { return uint8_t(std::min(std::max(v / total + 0.5, 0.0), 255.0)); };
                        colour = Px{ch8(sum[0]), ch8(sum[1]), ch8(sum[2]), 0};
                    }
                }
                o[0] = colour.r, o[1] = colour.g, o[2] = colour.b, o[3] = alpha;
            }
        }
    }
    // The top bit keeps composed keys apart from catalog ids, which are small positions plus one.
    c->key = (++serial) | (uint64_t(1) << 63);
    c->last_use = ++store.clock;
    store.list.push_back(c);
    store.composed_bytes += bytes;
    return c;
}

} // namespace hdcompose
