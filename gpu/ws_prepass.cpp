// Linked-list prepass, census and draw-batch hints. Before a GPU DMA linked list is sent, the
// prepass walks it, collects the small axis-aligned elements of its topmost ordering-table layer
// (the HUD), groups neighbours and gives every group its anchors; during the transfer each header
// and node is checked against the walk, and the GP0 path squeezes the elements it finds here. The
// census is a ring of every drawn primitive for the debug server, allocated when switched on.

#include "gpu/ws_internal.h"

#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu_core.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace gpucore;

namespace {

// Fixed table sizes. Reaching the node limit throws the whole walk away, while a full item table
// just turns down further candidates and counts them.
constexpr int kMaxNodes = 8192, kMaxItems = 2048;
// Marks "no rank yet". A rank grows by at most one per walked node and the walk stops at 8192
// nodes, so a real rank cannot reach 0xFFFF.
constexpr uint16_t kNoRank = 0xFFFF;

// What the walk saw of one list node: the key of its address, the raw header word, the payload
// length in words and a hash of the payload. The transfer is compared with these four values.
struct Node {
    uint32_t key, header, count;
    uint64_t hash;
};
// One HUD candidate. x is relative to the viewport's left edge while y stays as the command gave
// it; anchor_x is absolute again, because group_items adds the viewport x back. key and hash
// identify the single command, not the node that carries it.
struct Item {
    uint32_t family;
    int32_t x, w, y, h;
    int32_t anchor_x;
    uint32_t root, key;
    uint16_t rank;
    int32_t y_copy, h_copy;
    uint8_t op, full_area, shared, not_axis;
    int32_t anchor_y;
    uint32_t word_count;
    uint64_t hash;
};

Node ws_ui_prepass_nodes[kMaxNodes];
int ws_ui_prepass_node_count = 0;
uint16_t ws_ui_prepass_order[kMaxNodes];
// Generation and node count for which the order table was last sorted. The starting pair cannot
// match a real state, as a count is never -1, so the first lookup sorts.
uint32_t s_order_gen = 0xFFFFFFFFu;
int s_order_count = -1;
Item ws_ui_prepass[kMaxItems];
int ws_ui_prepass_count = 0;
wsrt::WsUiGroupItem s_group_scratch[kMaxItems]; // the kept items as the grouping takes them
uint16_t ws_ui_prepass_rank = kNoRank;
// Bumped whenever the node table is emptied or replaced. Code that changes the nodes must bump it
// as well, or find_node searches an outdated order.
uint32_t ws_ui_prepass_gen = 0;
bool ws_auto_ui_dense = false;

// What a render pass's checkpoint holds of the prepass: the list and its nodes (the used part).
struct PrepassCheckpoint {
    Node nodes[kMaxNodes];
    Item items[kMaxItems];
    int node_count, item_count;
    uint16_t rank;
    bool dense;
};
PrepassCheckpoint s_pass_prepass;
// Indexes into s_rejected, so a new entry also needs a larger array. The last two count items that
// were kept after all: backing panels or neighbours from the layer below, and enclosed parts that
// are not axis-aligned.
enum { kRejOpcode, kRejNotAxis, kRejDegenerate, kRejTooBig, kRejCap, kRejRank, kRejStale, kBacking, kEnclosed };
uint32_t s_rejected[9];
// Stale counts by reason: 1 reported through prepass_declare_stale, 2 node not in the walk, 3
// header changed, 4 word count changed, 5 payload hash changed. Unlike s_rejected they are not
// cleared by a new prepass.
uint32_t s_stale_why[5];
uint32_t s_stale_key = 0;
struct Drop {
    uint8_t op;
    uint16_t rank;
    int32_t x, w, y, h;
};
// The first eight items dropped by the rank selection of the latest prepass, kept for the JSON
// report.
Drop s_drops[8];
int s_drop_count = 0;

// Census.
bool ws_census_on = false;
struct CensusRecord {
    uint32_t frame, source;
    int16_t cam_x, cam_y, x, y, x_min, x_max, base_x;
    uint8_t op, tagged;
};
static_assert(sizeof(CensusRecord) == 28 || sizeof(CensusRecord) == 24, "census record layout");
// Two million records of 24 bytes come to 48 MiB, which is why the ring is allocated by the first
// noted primitive and not reserved statically.
constexpr uint32_t kCensusRing = 2097152u;
CensusRecord *ws_census = nullptr;
// Total number of records ever written, not a position. The slot is this value modulo the ring
// size, so it also tells how many old records were overwritten.
uint64_t ws_census_seq = 0;

// Draw-batch hints.
uint32_t s_hint_last = 0, s_hint_code = 0, s_hint_glow = 0, s_hint_box = 0, s_hint_sibling = 0;

// Empties the tables and makes the sorted order invalid. The counters in s_rejected stay, so the
// report can still tell why the list was given up.
void clear_prepass()
{
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = false;
    ++ws_ui_prepass_gen;
}

// Vertex coordinates are 11-bit signed values: 0x7FF becomes -1 and 0x400 becomes -1024.
int32_t sx11(uint32_t w) { return sign_extend(w, 11); }

// The walk and the later node check both read through this address resolution, so their hashes
// cover words fetched in the same way.
uint32_t read_word(uint32_t a) { return psx_read_word(psx_mod_gpu_dma_resolve_address(a)); }

// The viewport x and width the HUD rules measure against.
int vx() { return ws_disp_x(); }
int vw() { return ws_disp_w(); }

bool overlap_x(const Item &a, const Item &b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
// Vertical distance between two boxes: negative when they overlap, 0 when they touch. A box at y
// 10 with height 8 and one at y 20 give 20 - 18 = 2.
int gap_y(const Item &a, const Item &b) { return std::max(a.y, b.y) - std::min(a.y + a.h, b.y + b.h); }
bool encloses(const Item &o, const Item &i)
{
    return o.x <= i.x && o.y <= i.y && o.x + o.w >= i.x + i.w && o.y + o.h >= i.y + i.h;
}

// One command of a node as an item candidate.
void consider_item(const uint32_t *cmd, uint16_t rank, uint32_t cmd_address, uint32_t count, bool full_area)
{
    const uint32_t w0 = cmd[0];
    const uint8_t op = (uint8_t)(w0 >> 24);
    // The signed compare rejects both ends at once: opcodes below 0x20 are too small, and those
    // from 0x80 up are negative. What remains is 0x20 to 0x7F.
    if ((int32_t)w0 <= 0x1FFFFFFF) return; // not a drawing command
    if (ws_ui_prepass_count >= kMaxItems) {
        ++s_rejected[kRejCap];
        return;
    }
    Item it{};
    it.op = op;
    const int W = vw(), H = wsrt::visible_height_or_240();
    bool polygon = false;
    uint32_t family = 0;
    if ((w0 & 0xE8000000u) == 0x28000000u || (w0 & 0xE8000000u) == 0x20000000u) {
        polygon = true;
        const bool quad = (w0 & 0x08000000u) != 0, textured = (w0 & 0x04000000u) != 0,
                   gouraud = (w0 & 0x10000000u) != 0;
        // Each vertex takes one word, plus one for texture coordinates and one for its own colour.
        // A textured gouraud quad has stride 3, so its positions lie in words 1, 4, 7 and 10.
        const int n = quad ? 4 : 3, stride = 1 + textured + gouraud;
        int32_t xs[4], ys[4];
        for (int k = 0; k < n; ++k) {
            xs[k] = sx11(cmd[1 + k * stride]);
            ys[k] = sx11(cmd[1 + k * stride] >> 16);
        }
        const int32_t x0 = *std::min_element(xs, xs + n), x1 = *std::max_element(xs, xs + n);
        const int32_t y0 = *std::min_element(ys, ys + n), y1 = *std::max_element(ys, ys + n);
        it.x = x0;
        it.w = x1 - x0;
        it.y = y0;
        it.h = y1 - y0;
        // Triangles and slanted quads are not discarded here. They stay as marked candidates,
        // because select_rank may keep them when kept items surround them. Only the quads are
        // counted as not axis-aligned.
        if (!quad || !ws_axis_aligned_quad(xs, ys)) {
            if (quad) ++s_rejected[kRejNotAxis];
            it.not_axis = 1;
        }
        // Family starts from the palette id in the first texture word and the texture page bits in
        // the second, so pieces drawn from the same page and palette tend to share it.
        if (textured) {
            family = (cmd[2] >> 16) * 0x9E3779B1u;
            family ^= ((cmd[2 + stride] >> 16) & 0x1FFu) << 11;
        }
    } else if (op >= 0x60) {
        it.x = sx11(cmd[1]);
        it.y = sx11(cmd[1] >> 16);
        // Bits 3 and 4 of a rectangle opcode select its size: 0 reads a size word, 1 is 1x1, 2 is
        // 8x8, 3 is 16x16. The size word follows the texture word when there is one, hence index 3
        // or 2.
        const int size = (op >> 3) & 3;
        if (size == 0) {
            const uint32_t sz = cmd[(op & 4) ? 3 : 2];
            it.w = (int32_t)std::min<uint32_t>(sz & 0xFFFFu, 1023);
            it.h = (int32_t)std::min<uint32_t>(sz >> 16, 511);
        } else {
            it.w = it.h = size == 1 ? 1 : size == 2 ? 8 : 16;
        }
        if (it.w == 0 || it.h == 0) {
            ++s_rejected[kRejDegenerate];
            return;
        }
        family = (cmd[2] >> 16) * 0x9E3779B1u;
    } else {
        ++s_rejected[kRejOpcode];
        return;
    }
    const int x_rel = it.x - vx();
    // Rejects backgrounds and large panels. With a 320x240 view, an element is too big if it
    // starts at 5 or less and ends at 315 or more, or if it is wider than 160 and also taller than
    // 60.
    if ((x_rel <= W / 64 && x_rel + it.w >= W - W / 64) || (it.w > W / 2 && it.h > H / 4)) {
        ++s_rejected[kRejTooBig];
        return;
    }
    const int32_t centre = it.y + it.h / 2;
    // Mixes a 24-line band into the family. The multiply and shift divide by 3, and the mask drops
    // the low three bits: centre 100 gives 33, then 32, which is band 4 times 8. Equal art in
    // distant rows thus gets different families. The low bits are left for the polygon or
    // rectangle mark below.
    if (centre >= 0) family ^= (uint32_t)(((int64_t)centre * 43691) >> 17) & 0xF8u;
    family ^= polygon ? 1u : 2u;
    it.family = family ? family : 1u;
    it.x = x_rel;
    it.root = (uint32_t)ws_ui_prepass_count;
    // The key is made from the address of the command itself, so several commands packed into one
    // node can be looked up separately.
    it.key = psx_gpu_packet_key(cmd_address);
    it.rank = rank;
    it.y_copy = it.y;
    it.h_copy = it.h;
    it.full_area = full_area;
    it.word_count = count;
    it.hash = wsrt::packet_guard(cmd, count).hash;
    ws_ui_prepass[ws_ui_prepass_count++] = it;
}

// Reduces the candidates to the HUD layer. c is the highest rank holding any drawing command, even
// one rejected as too big, so a top layer with nothing but a full-screen cover leaves no items at
// all. Keeps are decided in three steps: the layer itself, its backing from the next layer down,
// then enclosed parts. The table is compacted last.
void select_rank(uint16_t c)
{
    if (ws_ui_prepass_count == 0) return;
    if (c == kNoRank) {
        s_rejected[kRejRank] += (uint32_t)ws_ui_prepass_count;
        ws_ui_prepass_count = 0;
        return;
    }
    ws_ui_prepass_rank = c;
    std::vector<uint8_t> keep((size_t)ws_ui_prepass_count, 0);
    // The nearest lower rank that has an axis-aligned candidate; empty ranks between are skipped.
    // Nothing from further down can be promoted.
    int h = -1;
    for (int i = 0; i < ws_ui_prepass_count; ++i) {
        const Item &it = ws_ui_prepass[i];
        if (it.rank == c && !it.not_axis) keep[(size_t)i] = 1;
        if (!it.not_axis && it.rank < c) h = std::max<int>(h, it.rank);
    }
    const int W = vw(), H = wsrt::visible_height_or_240();
    if (h >= 0) {
        // Repeats until a pass adds nothing, since a promoted item can in turn promote its own
        // neighbours. Each repeated pass has kept at least one more item, so the loop ends.
        for (bool changed = true; changed;) {
            changed = false;
            for (int i = 0; i < ws_ui_prepass_count; ++i) {
                const Item &it = ws_ui_prepass[i];
                if (keep[(size_t)i] || it.not_axis || it.rank != h) continue;
                // Untextured quads, flat or gouraud, and untextured rectangles of free size. Such
                // a panel is promoted when it encloses a kept item, while other items must be
                // small and within 4 lines of one.
                const bool panel_kind = (it.op >= 0x28 && it.op <= 0x2B) || (it.op >= 0x38 && it.op <= 0x3B) ||
                                        (it.op >= 0x60 && it.op <= 0x63);
                const bool small = it.w <= W / 4 && it.h <= H / 4;
                bool promote = false;
                for (int k = 0; k < ws_ui_prepass_count && !promote; ++k) {
                    if (!keep[(size_t)k]) continue;
                    const Item &kept = ws_ui_prepass[k];
                    if (panel_kind && encloses(it, kept)) promote = true;
                    else if (small && overlap_x(it, kept) && gap_y(it, kept) < 5) promote = true;
                }
                if (promote) {
                    keep[(size_t)i] = 1;
                    ++s_rejected[kBacking];
                    changed = true;
                }
            }
        }
    }
    for (int i = 0; i < ws_ui_prepass_count; ++i) {
        const Item &it = ws_ui_prepass[i];
        if (keep[(size_t)i] || !it.not_axis || it.rank != c) continue;
        // Builds the union of the kept boxes that overlap this part and keeps the part if the
        // union covers it. With no overlapping box the inverted start values fail the test below,
        // so an isolated triangle is dropped.
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
        for (int k = 0; k < ws_ui_prepass_count; ++k) {
            const Item &o = ws_ui_prepass[k];
            if (!keep[(size_t)k] || k == i || !(overlap_x(o, it) && gap_y(o, it) < 0)) continue;
            x0 = std::min(x0, o.x), y0 = std::min(y0, o.y);
            x1 = std::max(x1, o.x + o.w), y1 = std::max(y1, o.y + o.h);
        }
        if (x0 <= it.x && y0 <= it.y && x1 >= it.x + it.w && y1 >= it.y + it.h) {
            keep[(size_t)i] = 1;
            ++s_rejected[kEnclosed];
        }
    }
    int n = 0;
    for (int i = 0; i < ws_ui_prepass_count; ++i) {
        if (keep[(size_t)i]) {
            // Compacting in place is possible because n never runs ahead of i. The root is
            // renumbered, as the old index no longer points at this item.
            ws_ui_prepass[n] = ws_ui_prepass[i];
            ws_ui_prepass[n].root = (uint32_t)n;
            ++n;
        } else {
            if (s_drop_count < 8) {
                const Item &it = ws_ui_prepass[i];
                s_drops[s_drop_count++] = Drop{it.op, it.rank, it.x, it.w, it.y, it.h};
            }
            ++s_rejected[kRejRank];
        }
    }
    ws_ui_prepass_count = n;
}

// Finds the group representative, an entry that is its own parent. On the way each visited entry
// is pointed at its grandparent, which shortens later searches.
uint32_t find_root(std::vector<uint32_t> &parent, uint32_t i)
{
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Grouping of the kept items, then their vertical anchors and the shared split-screen items.
void group_items()
{
    const int n = ws_ui_prepass_count;
    if (n == 0) return;
    const int W = vw(), H = wsrt::visible_height_or_240();
    const int x0 = vx();
    wsrt::WsUiGroupItem *const compact = s_group_scratch;
    for (int i = 0; i < n; ++i) {
        const Item &it = ws_ui_prepass[i];
        // The index is passed as the initial root, and the order is kept, so result i belongs to
        // item i. The order also matters to the grouping, which joins consecutive items more
        // readily.
        compact[i] = wsrt::WsUiGroupItem{it.family, it.x, it.w, it.y, it.h, 0, (uint32_t)i};
    }
    wsrt::ws_ui_group_assign(compact, n, W, ws_auto_ui_dense, wsrt::ws_auto_ui_in_place);
    for (int i = 0; i < n; ++i) {
        ws_ui_prepass[i].anchor_x = compact[i].anchor + x0;
        ws_ui_prepass[i].root = compact[i].root;
    }
    // Vertical anchors: the group's top above the middle of the screen, else its bottom.
    const int half = H > 0 ? H / 2 : 120;
    for (int i = 0; i < n; ++i) {
        int32_t top = INT32_MAX, bottom = INT32_MIN;
        for (int k = 0; k < n; ++k)
            if (ws_ui_prepass[k].root == ws_ui_prepass[i].root)
                top = std::min(top, ws_ui_prepass[k].y),
                bottom = std::max(bottom, ws_ui_prepass[k].y + ws_ui_prepass[k].h);
        // With a height of 240, a group from 10 to 30 has its centre at 20 and is anchored at 10;
        // one from 200 to 220 is anchored at 220.
        ws_ui_prepass[i].anchor_y = (top + bottom) / 2 < half ? top : bottom;
    }
    // Shared split-screen items (a local viewport outside native-wide, the split view showing).
    if (wsrt::ws_local_viewport_cfg && ws_mode != 2 && ws_vertical_split_active()) {
        for (int i = 0; i < n; ++i) {
            const uint32_t r = ws_ui_prepass[i].root;
            int32_t left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN;
            uint32_t low = 0xFF;
            for (int k = 0; k < n; ++k) {
                const Item &o = ws_ui_prepass[k];
                if (o.root != r) continue;
                left = std::min(left, o.x), right = std::max(right, o.x + o.w);
                top = std::min(top, o.y), bottom = std::max(bottom, o.y + o.h);
                low &= o.family & 0xFFu;
            }
            const int32_t mid = W / 2;
            // A group qualifies if it straddles the middle, is at most half the view wide and a
            // quarter high, and its families have a low-byte bit in common. At width 320, a group
            // from 140 to 180 passes. Every item of the group gets the same verdict, and the
            // centre replaces the anchor chosen by the grouping.
            if (left < mid && right > mid && right - left <= W / 2 && bottom - top <= H / 4 && low != 0) {
                ws_ui_prepass[i].shared = 1;
                ws_ui_prepass[i].anchor_x = x0 + W / 2;
            }
        }
    }
}

// Sorts node indexes by key, and does so lazily: the walk only appends, and the first lookup
// afterwards pays for the sort. Both generation and count must match for the old order to be
// reused.
void rebuild_order()
{
    if (s_order_gen == ws_ui_prepass_gen && s_order_count == ws_ui_prepass_node_count) return;
    for (int i = 0; i < ws_ui_prepass_node_count; ++i) ws_ui_prepass_order[i] = (uint16_t)i;
    std::sort(ws_ui_prepass_order, ws_ui_prepass_order + ws_ui_prepass_node_count,
              [](uint16_t a, uint16_t b) { return wsrt::ws_ui_prepass_order_cmp(a, b) < 0; });
    s_order_gen = ws_ui_prepass_gen;
    s_order_count = ws_ui_prepass_node_count;
}

// Binary search by key. If a key occurs twice, the node walked first is returned, because the
// comparison breaks ties by index.
const Node *find_node(uint32_t key)
{
    rebuild_order();
    const uint16_t *p = std::lower_bound(ws_ui_prepass_order, ws_ui_prepass_order + ws_ui_prepass_node_count, key,
                                         [](uint16_t i, uint32_t k) { return ws_ui_prepass_nodes[i].key < k; });
    if (p == ws_ui_prepass_order + ws_ui_prepass_node_count || ws_ui_prepass_nodes[*p].key != key) return nullptr;
    return &ws_ui_prepass_nodes[*p];
}

// Gives up the whole prepass on the first mismatch. With the item count at 0 the remaining checks
// of the transfer return at once, so a changed list is counted once here, and prepass_find no
// longer matches anything.
void declare_stale(int reason, uint32_t key)
{
    ++s_stale_why[reason - 1];
    s_stale_key = key;
    clear_prepass();
    ++s_rejected[kRejStale];
}

} // namespace

namespace wsrt {

// Joins neighbouring items with a union-find and gives each group one anchor from its horizontal
// extent. Extents are measured from the viewport's left edge, so the anchors are 0, W / 2 or W
// unless they are taken in place. In dense mode nothing is joined and every item is anchored at
// the centre.
void ws_ui_group_assign(WsUiGroupItem *items, int count, int W, int dense, int in_place)
{
    // The anchor of an extent [left, right): its centre in place, else the screen third holding it.
    auto anchor_of = [&](int32_t left, int32_t right) {
        if (in_place) return left + (right - left) / 2;
        // Compares the centre with W / 3 and 2W / 3 without dividing. For W 320 the limits are 640
        // and 1280: extent 10 to 60 gives 210 and anchor 0, 150 to 170 gives 960 and anchor 160,
        // 280 to 310 gives 1770 and anchor 320.
        const int64_t s = 3LL * (left + right);
        return s < 2LL * W ? 0 : s > 4LL * W ? W : W / 2;
    };
    if (dense) {
        for (int i = 0; i < count; ++i) {
            items[i].anchor = W / 2;
            items[i].root = (uint32_t)i;
        }
        return;
    }
    std::vector<uint32_t> parent;
    try {
        parent.resize((size_t)count);
    } catch (const std::bad_alloc &) {
        // Without scratch memory every item is its own group.
        for (int i = 0; i < count; ++i) {
            items[i].root = (uint32_t)i;
            items[i].anchor = anchor_of(items[i].x, items[i].x + items[i].w);
        }
        return;
    }
    for (int i = 0; i < count; ++i) parent[(size_t)i] = (uint32_t)i;
    auto gap = [](int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return std::max(a0, b0) - std::min(a1, b1); };
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j) {
            const WsUiGroupItem &a = items[i], &b = items[j];
            const int gx = gap(a.x, a.x + a.w, b.x, b.x + b.w), gy = gap(a.y, a.y + a.h, b.y, b.y + b.h);
            // Three ways to join: overlapping columns at most 4 lines apart, the same family at
            // most 24 pixels apart, or consecutive items close in both directions. The family rule
            // needs no vertical test of its own because the family carries the 24-line band.
            const bool join = (gx < 0 && gy <= 4) || (a.family == b.family && gx <= 24) ||
                              (j == i + 1 && gx <= 24 && gy <= 4);
            if (!join) continue;
            // The later item's root goes under the earlier item's root.
            const uint32_t ri = find_root(parent, (uint32_t)i), rj = find_root(parent, (uint32_t)j);
            // The root need not be the lowest index of its group. If 0 joins 2 and then 1 joins 2,
            // entry 0 ends up under 1, so use roots for comparing membership and not for ordering.
            if (ri != rj) parent[rj] = ri;
        }
    for (int i = 0; i < count; ++i) items[i].root = find_root(parent, (uint32_t)i);
    for (int i = 0; i < count; ++i) {
        int32_t left = INT32_MAX, right = INT32_MIN;
        for (int k = 0; k < count; ++k)
            if (items[k].root == items[i].root)
                left = std::min(left, items[k].x), right = std::max(right, items[k].x + items[k].w);
        items[i].anchor = anchor_of(left, right);
    }
}

// Orders by key, then by index. The tie-break makes the order total, which keeps equal keys in
// walk order under an unstable sort.
int ws_ui_prepass_order_cmp(uint16_t a, uint16_t b)
{
    const uint32_t ka = ws_ui_prepass_nodes[a].key, kb = ws_ui_prepass_nodes[b].key;
    if (ka != kb) return ka < kb ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Looks up a command's kept item by its key. False means the command is not part of the HUD, or
// that the prepass was cleared; out is then left untouched.
bool prepass_find(uint32_t key, PrepassItemView *out)
{
    for (int i = 0; i < ws_ui_prepass_count; ++i) {
        const Item &it = ws_ui_prepass[i];
        if (it.key != key) continue;
        *out = PrepassItemView{it.key, it.anchor_x, it.anchor_y, it.word_count, it.hash, it.shared != 0};
        return true;
    }
    return false;
}

void prepass_declare_stale(uint32_t key) { declare_stale(1, key); }

void prepass_reset_grouping()
{
    ws_ui_prepass_count = 0;
    ws_ui_prepass_node_count = 0;
    ++ws_ui_prepass_gen;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = false;
    hud_candidates = hud_transforms = 0;
}

// There is one checkpoint slot, so a second save replaces the first. Only the used part of each
// table is copied.
void prepass_checkpoint_save()
{
    PrepassCheckpoint &c = s_pass_prepass;
    c.node_count = ws_ui_prepass_node_count, c.item_count = ws_ui_prepass_count;
    std::memcpy(c.nodes, ws_ui_prepass_nodes, sizeof(Node) * size_t(c.node_count));
    std::memcpy(c.items, ws_ui_prepass, sizeof(Item) * size_t(c.item_count));
    c.rank = ws_ui_prepass_rank, c.dense = ws_auto_ui_dense;
}

// Without tables, just the rank and the dense flag return and the current nodes and items stay.
// With tables the generation moves forward instead of back, since a restored table may have the
// same count as the one it replaces.
void prepass_checkpoint_restore(bool tables)
{
    const PrepassCheckpoint &c = s_pass_prepass;
    if (tables) {
        ws_ui_prepass_node_count = c.node_count, ws_ui_prepass_count = c.item_count;
        std::memcpy(ws_ui_prepass_nodes, c.nodes, sizeof(Node) * size_t(c.node_count));
        std::memcpy(ws_ui_prepass, c.items, sizeof(Item) * size_t(c.item_count));
        ++ws_ui_prepass_gen; // the node order is sorted again
    }
    ws_ui_prepass_rank = c.rank, ws_auto_ui_dense = c.dense;
}

bool prepass_dense() { return ws_auto_ui_dense; }
int prepass_rank() { return ws_ui_prepass_rank == kNoRank ? -1 : ws_ui_prepass_rank; }

} // namespace wsrt

extern "C" {

// Runs before the list is sent, because the header and node checks compare against its tables.
// Empty nodes raise the rank, so later and therefore topmost packets have higher ranks. When the
// squeeze is off or not needed, it returns with empty tables and the checks do nothing.
void gpu_ws_prepass_linked_list(uint32_t start_address)
{
    ++ws_ui_prepass_gen;
    ws_ui_prepass_count = ws_ui_prepass_node_count = 0;
    ws_ui_prepass_rank = kNoRank;
    ws_auto_ui_dense = false;
    std::memset(s_rejected, 0, sizeof s_rejected);
    s_drop_count = 0;
    if (!wsrt::ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43()) return;

    uint16_t r = kNoRank, c = kNoRank;
    uint32_t area_left = draw_area_left, area_right = draw_area_right;
    const int W = vw();
    uint32_t a = start_address & 0xFFFFFFu;
    for (int guard = 0; guard < 0x100000; ++guard) {
        const uint32_t header = read_word(a);
        // A list that loops back on itself also ends here. The partial result is discarded, as an
        // incomplete walk does not show which layer is topmost.
        if (ws_ui_prepass_node_count >= kMaxNodes) {
            ++s_rejected[kRejCap];
            clear_prepass();
            return;
        }
        const uint32_t n = header >> 24;
        uint32_t words[256];
        // The length is the top byte of the header, so at most 255 words are read and the buffer
        // suffices.
        for (uint32_t i = 0; i < n; ++i) words[i] = read_word(a + 4 + 4 * i);
        ws_ui_prepass_nodes[ws_ui_prepass_node_count++] =
            Node{psx_gpu_packet_key(a), header, n, wsrt::packet_guard(words, n).hash};
        if (n == 0) {
            // Packets before the first empty node have no rank and are not considered. After two
            // empty nodes the rank is 1.
            r = (uint16_t)(r == kNoRank ? 0 : r + 1);
        } else {
            for (uint32_t i = 0; i < n;) {
                uint32_t cmd[16] = {};
                const int count = gpu_gp0_command_word_count((uint8_t)(words[i] >> 24));
                // Stops reading this node at an unknown length, at an image upload (opcodes 0xA0
                // to 0xBF), whose pixel data would be mistaken for commands, or at a command that
                // runs past the node's end. The node's hash still covers all its words.
                if (count < 1 || (words[i] >> 29) == 5u || i + (uint32_t)count > n) break;
                for (int k = 0; k < count && k < 16; ++k) cmd[k] = words[i + (uint32_t)k];
                const uint8_t op = (uint8_t)(cmd[0] >> 24);
                if ((int32_t)cmd[0] > 0x1FFFFFFF && r != kNoRank) c = c == kNoRank ? r : std::max(c, r);
                if (op == 0xE3) area_left = cmd[0] & 0x3FF;
                if (op == 0xE4) area_right = cmd[0] & 0x3FF;
                if (r != kNoRank)
                    consider_item(cmd, r, a + 4 + 4 * i, (uint32_t)count, (int)(area_right - area_left + 1) >= W);
                i += (uint32_t)count;
            }
        }
        const uint32_t next = header & 0xFFFFFFu;
        if (next == 0xFFFFFFu) break;
        a = next;
    }
    select_rank(c);
    // The dense flag.
    if (ws_ui_prepass_count >= 32 && !wsrt::ws_gte_game_mode_cfg) {
        if (wsrt::ws_local_viewport_cfg && wsrt::ws_local_viewport_native && wsrt::split_ages_recent())
            ws_auto_ui_dense = wsrt::ws_local_viewport_state_addr != 0 &&
                               wsrt::ws_local_viewport_state_value_count > 0 &&
                      !ws_local_viewport_gate_matches();
        else
            ws_auto_ui_dense = true;
    }
    group_items();
}

// Checks a node's header, including its link to the next node, against the walk. The payload is
// checked separately by the node function.
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header)
{
    if (ws_ui_prepass_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(node_address);
    const Node *node = find_node(key);
    if (!node) declare_stale(2, key);
    else if (node->header != header) declare_stale(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count)
{
    if (ws_ui_prepass_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(node_address);
    const Node *node = find_node(key);
    if (!node) {
        declare_stale(2, key);
        return;
    }
    // Tested before the hash, so the reason is exact, and it also bounds the reads below: a
    // recorded count is at most 255.
    if (node->count != word_count) {
        declare_stale(4, key);
        return;
    }
    uint32_t words[256];
    for (uint32_t i = 0; i < word_count && i < 256; ++i) words[i] = read_word(node_address + 4 + 4 * i);
    if (wsrt::packet_guard(words, word_count).hash != node->hash) declare_stale(5, key);
}

// ---- Census ----

int gpu_ws_census_set(int flag)
{
    ws_census_on = flag != 0;
    return ws_census_on ? 1 : 0;
}

int gpu_ws_census_on(void) { return ws_census_on ? 1 : 0; }
uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

void ws_census_note(uint8_t opcode, int tagged)
{
    if (!ws_census_on) return;
    if (!ws_census) {
        ws_census = static_cast<CensusRecord *>(std::calloc(kCensusRing, sizeof(CensusRecord)));
        // If the ring cannot be allocated, the census switches itself off, so the allocation is
        // not tried again for every primitive.
        if (!ws_census) {
            ws_census_on = false;
            return;
        }
    }
    int32_t x, y, lo, hi;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    prim_sx_extent(opcode, &lo, &hi);
    CensusRecord &rec = ws_census[ws_census_seq % kCensusRing];
    rec = CensusRecord{wsrt::frame(),
                       gp0_cmd_source_addr,
                       (int16_t)psx_read_half(0x1F800176u),
                       (int16_t)psx_read_half(0x1F800186u),
                       (int16_t)x,
                       (int16_t)y,
                       (int16_t)lo,
                       (int16_t)hi,
                       (int16_t)draw_area_left,
                       opcode,
                       (uint8_t)(tagged != 0)};
    ++ws_census_seq;
}

// Writes the records of the given frames, both ends included, as CSV from oldest to newest.
// Returns the number of rows, 0 without a ring, or -1 if the file cannot be opened.
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *path)
{
    if (!ws_census) return 0;
    FILE *f = std::fopen(path, "w");
    if (!f) return -1;
    std::fprintf(f, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
    const uint64_t n = std::min<uint64_t>(ws_census_seq, kCensusRing);
    int rows = 0;
    // Starts at the oldest record still held. After 2097162 records the first ten are overwritten,
    // so the loop begins at 10.
    for (uint64_t i = ws_census_seq - n; i < ws_census_seq; ++i) {
        const CensusRecord &r = ws_census[i % kCensusRing];
        if (r.frame < first_frame || r.frame > last_frame) continue;
        std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.source, r.cam_x, r.cam_y, r.x, r.y,
                     r.x_min, r.x_max, r.base_x, r.op, r.tagged);
        ++rows;
    }
    std::fclose(f);
    return rows;
}

// ---- JSON ----

int psx_ws_ui_groups_json(char *buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    int len = 0;
    auto add = [&](const char *fmt, auto... args) {
        if (len >= size) return;
        const int n = std::snprintf(buffer + len, (size_t)(size - len), fmt, args...);
        // snprintf returns the length it wanted, not what it wrote. The clamp keeps len on the
        // terminator after a cut, so the next call cannot start outside the buffer.
        if (n > 0) len = std::min(size - 1, len + n);
    };
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The join gap is fixed text here and has to be changed together with the 24 in
    // ws_ui_group_assign.
    add("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,",
        wsrt::ratio_active() ? 1 : 0, wsrt::ws_auto_ui_squash ? 1 : 0, ws_auto_ui_dense ? 1 : 0, wsrt::prepass_rank(),
        vx(),
        vw());
    add("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},",
        s_rejected[kRejOpcode], s_rejected[kRejNotAxis], s_rejected[kRejDegenerate], s_rejected[kRejTooBig],
        s_rejected[kRejCap], s_rejected[kRejRank], s_rejected[kRejStale]);
    add("\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,\"enclosed_parts\":%u,\"n\":%u,",
        s_stale_why[0], s_stale_why[1], s_stale_why[2], s_stale_why[3], s_stale_why[4], s_stale_key,
        s_rejected[kBacking], s_rejected[kEnclosed], (unsigned)ws_ui_prepass_count);
    add("\"rank_dropped\":[");
    for (int i = 0; i < s_drop_count && size - len >= 120; ++i) {
        const Drop &dr = s_drops[i];
        add("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", dr.op, dr.rank, dr.x,
            dr.w, dr.y, dr.h);
    }
    add("],\"items\":[");
    // Stops while there is still room for a whole entry, so the list may be shorter than "n",
    // which gives the full count.
    for (int i = 0; i < ws_ui_prepass_count && size - len >= 220; ++i) {
        const Item &it = ws_ui_prepass[i];
        const int32_t centre = it.y + it.h / 2;
        // The labels differ from the fields: "key" prints the family value, "family" is 1 for
        // polygons and 2 for rectangles, and "src" is the command's key. The band is recomputed
        // from the centre, so 100 prints as 4.
        add("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%u,"
            "\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", (unsigned)i, it.op, it.family, it.root, it.x, it.w, it.y, it.h,
            centre < 0 ? 0u : (unsigned)(centre / 24 % 32), it.op < 0x60 ? 1u : 2u, it.anchor_x, it.key);
    }
    // The closing bracket is always written.
    if (len >= size - 1) len = size - 2;
    buffer[len++] = ']';
    buffer[len] = 0;
    return len;
}

// ---- Draw-batch hints ----

uint32_t psx_ostrel_note_wood_batch_ot(uint32_t address)
{
    // Clearing bits 2 to 14 and comparing accepts the word-aligned addresses from 0x800F0000 to
    // 0x800F7FFC. The return value is the cleared address whether or not it was accepted:
    // 0x800F1234 gives 0x800F0000.
    if ((address & ~0x7FFCu) == 0x800F0000u) s_hint_last = address;
    return address & ~0x7FFCu;
}

uint32_t psx_ostrel_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag)
{
    const uint32_t r = psx_ostrel_note_wood_batch_ot(address);
    if ((address & ~0x7FFCu) != 0x800F0000u) return r;
    // The tags are four ASCII characters read as a little-endian word. An address with another tag
    // is still remembered as the last one by the call above.
    if (tag == 0x45444F43u) s_hint_code = address;      // "CODE"
    else if (tag == 0x574F4C47u) s_hint_glow = address; // "GLOW"
    else if (tag == 0x5F584F42u) s_hint_box = address;  // "BOX_"
    return r;
}

uint32_t psx_ostrel_wood_batch_ot(void)
{
    // A tagged hint wins over the untagged one however old it is, in the order code, glow, box.
    // Zero means never noted, and nothing here resets a hint.
    return s_hint_code ? s_hint_code : s_hint_glow ? s_hint_glow : s_hint_box ? s_hint_box : s_hint_last;
}

uint32_t psx_ostrel_note_sibling_ot_hint(uint32_t address)
{
    if ((address & ~0x7FFCu) == 0x800F0000u) s_hint_sibling = address;
    return address & ~0x7FFCu;
}

uint32_t psx_ostrel_sibling_ot_hint(void) { return s_hint_sibling; }

} // extern "C"
