// Primitive tagging and HUD transforms: the per-frame tag tables keyed by the guest address of a
// packet, in which code that knows the roles of packets (translated code through the sprite tag,
// mods) marks them; the lookups the GP0 path makes for every drawn command; the backdrop
// classification the rasteriser asks for; and the transforms that squeeze HUD elements back to
// their shape in culling mode, where the whole picture is stretched on presentation.

#include "gpu/ws_internal.h"
#include "gpu/ws_sites.h"

#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace gpucore;

namespace wsrt {

// hud_candidates rises on each guard-checked match in ws_auto_ui_item, so a command that both
// ws_shared_ui_copies and a transform ask about counts twice. hud_transforms counts only moves
// placed by a prepass item, not those placed by an explicit anchor or a tag.
uint64_t hud_candidates = 0, hud_transforms = 0;

namespace {

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull, kFnvPrime = 0x100000001B3ull;

// Key 0 marks an empty slot here and in RoleTag, so the taggers turn away a key of 0. A key has
// one entry whatever its kind: a sprite tag and a screen tag on the same packet key replace each
// other, and the later one wins.
struct ScreenTag {
    uint32_t key, frame;
    int32_t anchor_x, value, third;
    uint32_t kind; // 0 sprite tag, 1 screen tag
    uint32_t guard_count;
    uint64_t guard_hash;
    // Set for stretched primitives only. Left at zero, left < right is false and
    // ws_screen_transform_quad scales about anchor_x instead.
    int32_t left, right, left_anchor, right_anchor;
};
struct RoleTag {
    uint32_t key, frame;
    // Sign of the HUD side: -1 left, 0 centre or no side, 1 right. It shares the entry with world,
    // so each of the two taggers has to carry the other's field over.
    int8_t side;
    uint8_t world;
};
struct AnchorTag {
    uint32_t key, frame;
    int32_t side; // repeat rectangles: the period
    // Tells a used slot from a zeroed one, so in these tables the key alone does not decide
    // whether an entry exists.
    uint8_t occupied;
    uint32_t guard_count;
    uint64_t guard_hash;
    float scale; // radial masks
};

// ws_tags and ws_primitive_roles are keyed by the header address of a packet, while the
// anchor-shaped tables are keyed by the first command word, four bytes on. A lookup in the wrong
// form finds nothing.
ScreenTag ws_tags[4096];
RoleTag ws_primitive_roles[4096];
AnchorTag ws_hud_anchor_tags[4096], ws_background_tags[4096], ws_reveal_clear_tags[4096], ws_screen_mask_tags[4096];
// The four anchor-shaped tables by WS_TABLE_ number.
AnchorTag *const kAnchorTables[4] = {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags};
AnchorTag ws_repeat_rect_tags[256], ws_radial_screen_mask_tags[256];
// Stays set once a background tag has been made, until tags_reset or a checkpoint restore changes
// it. Whether the tags are still fresh is judged from ws_background_tag_frame.
bool ws_background_tags_used = false;
uint32_t ws_background_tag_frame = 0;
GpuWsTagStats s_stats[2]; // HUD, background
// True once a command with opcode 30 to 3F has been noted in frame s_bg_phase_frame. It means
// nothing for another frame, so compare the frame before reading it.
bool s_bg_phase_over = false;
uint32_t s_bg_phase_frame = 0xFFFFFFFFu;

// What a render pass's checkpoint holds of the tags.
struct TagCheckpoint {
    ScreenTag tags[4096];
    RoleTag roles[4096];
    AnchorTag anchors[4][4096];
    AnchorTag repeat_rects[256], radial_masks[256];
    bool background_used, bg_phase_over;
    uint32_t background_frame, bg_phase_frame;
    int shared_ui_copy;
};
// There is one checkpoint, so a second save overwrites the first and passes cannot nest. A restore
// needs an earlier save: the zeroed state would set ws_shared_ui_copy to 0, which selects a copy,
// rather than to -1.
TagCheckpoint s_pass_tags;

// A tag lives in the frame it was made and the two after it. The subtraction is unsigned, so a tag
// stamped ahead of the current frame wraps to a huge age and counts as dead.
bool live(uint32_t tag_frame) { return frame() - tag_frame <= 2; }
uint32_t command_count();

// Picks the slot for a key by linear probing and leaves it to the caller to overwrite the whole
// entry. The slot may still hold another key's data, so compare e->key before keeping any field of
// it.
template <class T, class Empty>
T *insert_slot(T *table, uint32_t size, int probes, uint32_t key, Empty empty)
{
    // The two low bits are dropped because packet addresses are word-aligned. Key 0x1000 gives
    // 0x400, so home is slot 1024 of a 4096-entry table and slot 0 of a 256-entry one.
    const uint32_t home = (key >> 2) % size;
    T *replace = nullptr;
    for (int p = 0; p < probes; ++p) {
        T &e = table[(home + (uint32_t)p) % size];
        if (empty(e) || e.key == key) return &e;
        // A dead slot is only remembered, not taken at once, because the same key may sit further
        // along; taking it early would leave two entries for one key.
        if (!live(e.frame)) replace = &e;
    }
    // When all the probed slots hold live tags of other keys, the home slot is overwritten and its
    // tag is lost.
    return replace ? replace : &table[home];
}

// The general insert for the four anchor-shaped tables: key, frame, side sign, occupied, guard.
void ws_hud_anchor_insert(AnchorTag *table, uint32_t key, int side, const WsPacketGuard &guard, uint32_t f)
{
    // The slot is overwritten whole, so tagging a packet again refreshes its frame, side and guard
    // together.
    AnchorTag *e = insert_slot(table, 4096, 8, key, [](const AnchorTag &t) { return !t.occupied; });
    *e = AnchorTag{key, f, (side > 0) - (side < 0), 1, guard.count, guard.hash, 0};
}

void ws_repeat_rect_tag_insert(uint32_t key, uint32_t period, const WsPacketGuard &guard, uint32_t f)
{
    AnchorTag *e = insert_slot(ws_repeat_rect_tags, 256, 8, key, [](const AnchorTag &t) { return !t.occupied; });
    *e = AnchorTag{key, f, (int32_t)period, 1, guard.count, guard.hash, 0};
}

// The number of probes must match the one used on insertion, or entries pushed away from home are
// missed. Empty slots do not end the search, and an entry that has the key but fails the test is
// passed over.
template <class T, class Pred>
T *find_slot(T *table, uint32_t size, int probes, uint32_t key, Pred usable)
{
    const uint32_t home = (key >> 2) % size;
    for (int p = 0; p < probes; ++p) {
        T &e = table[(home + (uint32_t)p) % size];
        if (e.key == key && usable(e)) return &e;
    }
    return nullptr;
}

bool nw_wide_or_ratio() { return nw_wide_configured() || ws_xnum != ws_xden; }

// The guard of the current command.
void current_guard(uint32_t *count, uint64_t *hash)
{
    uint32_t n = 0;
    const uint32_t *w = command_words(&n);
    *count = n;
    *hash = packet_guard(w, n).hash;
}

// A live sprite or screen tag for the current command (header key first, then the source key).
const ScreenTag *current_tag()
{
    // Mode 0 ignores the tags altogether. Otherwise the header key is tried first, and if its
    // entry is not accepted the source key still gets its turn.
    if (ws_mode == 0) return nullptr;
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return nullptr;
    // The source address is that of the first command word, so the header lies four bytes before
    // it.
    const uint32_t header = psx_gpu_packet_key(src - 4);
    const uint32_t keys[2] = {header, psx_gpu_packet_key(src)};
    for (int k = 0; k < 2; ++k) {
        // Key 0 would match untouched slots, whose frame 0 still counts as live during the first
        // frames.
        if (keys[k] == 0) continue;
        const ScreenTag *t = find_slot(ws_tags, 4096, 8, keys[k], [](const ScreenTag &e) { return live(e.frame); });
        if (!t) continue;
        // A sprite tag carries no guard and is accepted on address and age alone. A screen tag
        // must be found by the header in mode 1, with the command's words unchanged since tagging.
        if (t->kind == 0) return t;
        if (ws_mode == 1 && k == 0) {
            uint32_t n;
            uint64_t h;
            current_guard(&n, &h);
            if (t->guard_count == n && t->guard_hash == h) return t;
        }
    }
    return nullptr;
}

// The guard is taken from memory here, so a packet must be fully written before it is tagged; a
// word changed afterwards makes the lookup report a mismatch.
int tag_anchor_table(int table, uint32_t address, int side, GpuWsTagStats *stats)
{
    uint32_t words[16], n = 0;
    // An address at the very top would wrap to 0 when the four bytes of the header are added.
    if ((address & 3u) || address >= 0xFFFFFFFCu || !ws_hud_command_words(address + 4, words, &n)) {
        if (stats) ++stats->refused;
        return 0;
    }
    ws_hud_anchor_insert(kAnchorTables[table], psx_gpu_packet_key(address + 4), side, packet_guard(words, n), frame());
    if (stats) {
        ++stats->calls;
        stats->last_tag_frame = frame();
    }
    return 1;
}

// The opcode of the command after a header address, or -1 when it cannot be read.
int tagged_opcode(uint32_t address, uint32_t *words, uint32_t *n)
{
    if ((address & 3u) || address >= 0xFFFFFFFCu || !ws_hud_command_words(address + 4, words, n)) return -1;
    return (int)(words[0] >> 24);
}

// Returns 1 for a hit, 0 for no entry, -1 for an entry of the wrong age and -2 for a guard that
// differs. out is written on a hit only, and the callers keep separate counts of the two negative
// results.
int lookup(const AnchorTag *table, uint32_t size, uint32_t key, uint32_t count, uint32_t f, int *out)
{
    const AnchorTag *e = find_slot(table, size, 8, key, [](const AnchorTag &t) { return t.occupied != 0; });
    if (!e) return 0;
    if (f - e->frame > 2 || (int32_t)(e->frame - f) > 0) return -1;
    uint32_t n = 0;
    const uint32_t *w = command_words(&n);
    // The guard is recomputed from the command being executed, so a packet address reused for
    // other contents within the three live frames does not inherit the old tag.
    if (e->guard_count != count || count > n || e->guard_hash != packet_guard(w, count).hash) return -2;
    if (out) *out = e->side;
    return 1;
}

// The command is a word-aligned packet in RAM (or the mod arena) of 1 to 12 words.
bool taggable_source(uint32_t src)
{
    if (src == GPU_NO_SOURCE || (src & 3u)) return false;
    // The segment bits are masked off first, so the cached and uncached views of one RAM address
    // are treated alike.
    const bool ram = (src & 0x1FFFFFFFu) < 0x800000u && (src & 0x1FFFFFFFu) < g_psx_ram_size;
    return (ram || psx_mod_gpu_dma_memory_contains(src, 4)) && command_count() >= 1 && command_count() <= 12;
}

uint32_t command_count()
{
    uint32_t n = 0;
    command_words(&n);
    return n;
}

// Rounds to the nearest integer with halves away from zero, for a positive den. For -7 / 2 it
// computes (14 + 2) / 4 = 4 and returns -4, the mirror of 7 / 2, so both sides of an anchor scale
// symmetrically.
int32_t div_round(int64_t num, int64_t den)
{
    const int64_t q = (std::llabs(num) * 2 + den) / (2 * den);
    return (int32_t)(num < 0 ? -q : q);
}

int view_x() { return ws_disp_x(); }

// W for the HUD rules: the local viewport's base width, else the display width.
int view_w() { return ws_disp_w(); }

// Turns the side of an explicit anchor tag into a screen x: with vx 0 and W 320 that is 0, 160 or
// 320. Without an active ratio the tag is not even looked up, so no hit or miss is counted.
bool ws_projection_hud_anchor(int32_t *out)
{
    if (!ratio_active()) return false;
    int side = 0;
    if (!ws_explicit_hud_anchor(&side)) return false;
    const int vx = view_x(), W = view_w();
    if (out) *out = side < 0 ? vx : side == 0 ? vx + W / 2 : vx + W;
    return true;
}

// Gives the extra uniform shrink for automatic HUD items. With ws_xnum 9 and ws_xden 16, x is 9 *
// 4 / 3 / 16 = 0.75 and the result is about 0.866; ratios of 3/4 and above give 1, meaning that
// only the width is squeezed.
double ws_auto_ui_size()
{
    if (!ws_auto_ui_proportional || ws_mode == 2 || ws_xden <= 0) return 1.0;
    const double x = (double)ws_xnum * 4.0 / 3.0 / ws_xden;
    return x < 1 ? std::sqrt(x) : 1.0;
}

// The factor and the ratio are multiplied before the single rounding, so the error stays within
// half a pixel. Dividing by ws_xden holds because ws_auto_ui_size returns less than 1 only when it
// is positive.
int32_t ws_ui_x(int32_t x, int32_t a, double f)
{
    if (f >= 1) return ws_scale_about(x, a);
    return a + (int32_t)std::lround(f * ws_xnum * (x - a) / ws_xden);
}

// Finds what the prepass recorded for this command and accepts it only if the words still match.
// On a mismatch the record is reported as stale and the command is left unscaled.
bool ws_auto_ui_item(PrepassItemView *item)
{
    if (!ws_auto_ui_squash || !ratio_active()) return false;
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return false;
    const uint32_t key = psx_gpu_packet_key(src);
    if (!prepass_find(key, item)) return false;
    uint32_t n;
    uint64_t h;
    current_guard(&n, &h);
    if (item->word_count == n && item->guard == h) {
        ++hud_candidates;
        return true;
    }
    prepass_declare_stale(key);
    return false;
}

// A tagged primitive gets its position from its tag, so the prepass item must not place it as
// well.
bool excluded_by_anchor_or_tag()
{
    int side = 0;
    return (ws_mode == 2 && ws_explicit_hud_anchor(&side)) || psx_ws_prim_is_tagged();
}

// Keeps backgrounds and large panels out of the HUD squeeze. With a 320 by 240 view, anything over
// 160 wide and over 60 high is left alone, while a 300 by 20 bar still counts as HUD.
bool big_or_fullscreen(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const int vx = view_x(), W = view_w(), H = visible_height_or_240();
    if (x0 <= vx && x1 >= vx + W && y0 <= 0 && y1 >= H) return true;
    return x1 - x0 > W / 2 && y1 - y0 > H / 4;
}

} // namespace

// Hashes the words byte by byte, lowest byte first, so the result does not depend on the host's
// byte order. The count is folded in last and also stored, so a comparison of guards covers length
// as well as contents.
void ws_prepass_packet_guard(WsPacketGuard *guard, const uint32_t *words, uint32_t count)
{
    uint64_t h = kFnvBasis;
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= kFnvPrime;
        }
    guard->count = count;
    guard->hash = ((uint64_t)count ^ h) * kFnvPrime;
}

// Copies a packet's command into words, which needs room for 12 entries, and returns 0 with both
// outputs untouched if it is unreadable. The address is that of the command, not of the header.
int ws_hud_command_words(uint32_t address, uint32_t *words, uint32_t *count)
{
    if (address & 3u) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    const bool ram = phys < g_psx_ram_size;
    if (!ram && !psx_mod_gpu_dma_memory_contains(address, 4)) return 0;
    const uint32_t first = psx_read_word(address);
    // The signed comparison rejects two ranges at once: opcodes below 20, and those of 80 and
    // above, whose top bit makes the word negative. What passes is 20 to 7F, the drawing commands.
    if ((int32_t)first <= 0x1FFFFFFF) return 0;
    const int n = gpu_gp0_command_word_count((uint8_t)(first >> 24));
    if (n < 1 || n > 12) return 0;
    // The first word was in range, but the rest of the packet may run past the end of RAM or the
    // arena.
    if (ram ? phys + 4u * (uint32_t)n > g_psx_ram_size : !psx_mod_gpu_dma_memory_contains(address, 4u * (uint32_t)n))
        return 0;
    for (int i = 0; i < n; ++i) words[i] = psx_read_word(address + 4u * (uint32_t)i);
    *count = (uint32_t)n;
    return 1;
}

uint32_t source_key() { return gp0_cmd_source_addr; }

// Returns the command buffer itself, not a copy, so use the words while the command is being
// executed.
const uint32_t *command_words(uint32_t *count)
{
    // The command being executed: the opcode's word count (the port does not record one for
    // single-word commands).
    const int n = gpu_gp0_command_word_count((uint8_t)(gp0_cmd_buf[0] >> 24));
    *count = n < 1 ? 0 : n > 12 ? 12 : (uint32_t)n;
    return gp0_cmd_buf;
}

// Looks up the HUD anchor table for the current command. Each query updates the statistics, so
// they count lookups rather than primitives; side is written on a hit only.
bool ws_explicit_hud_anchor(int *side)
{
    const uint32_t src = source_key();
    if (!taggable_source(src)) return false;
    GpuWsTagStats &st = s_stats[0];
    const int r = lookup(ws_hud_anchor_tags, 4096, psx_gpu_packet_key(src), command_count(),
                         frame(), side);
    if (r == 1) {
        ++st.hits;
        st.last_hit_frame = frame();
        return true;
    }
    if (r == -1) ++st.stale;
    if (r == -2) ++st.mismatches;
    return false;
}

// Returns 0 for a centred primitive and for an untagged one alike.
int primitive_role_side(uint32_t header_key)
{
    if (header_key == 0) return 0;
    const RoleTag *e =
        find_slot(ws_primitive_roles, 4096, 4, header_key, [](const RoleTag &t) { return live(t.frame); });
    return e ? e->side : 0;
}

// The entry is fetched for its scale, which lookup does not return, and lookup then checks its age
// and guard.
bool radial_mask_scale(uint32_t key, float *scale)
{
    int dummy = 0;
    uint32_t n = 0;
    command_words(&n);
    const AnchorTag *e =
        find_slot(ws_radial_screen_mask_tags, 256, 8, key, [](const AnchorTag &t) { return t.occupied != 0; });
    if (!e || lookup(ws_radial_screen_mask_tags, 256, key, n, frame(), &dummy) != 1) return false;
    *scale = e->scale;
    return true;
}

// Statistics and the backdrop phase are kept; the phase resets itself when ws_bg_phase_note sees a
// new frame.
void tags_reset()
{
    std::memset(ws_tags, 0, sizeof ws_tags);
    std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    for (AnchorTag *t : kAnchorTables) std::memset(t, 0, sizeof(AnchorTag) * 4096);
    std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
    std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
    ws_background_tags_used = false;
    ws_background_tag_frame = 0;
}

void tags_checkpoint_save()
{
    TagCheckpoint &c = s_pass_tags;
    std::memcpy(c.tags, ws_tags, sizeof ws_tags);
    std::memcpy(c.roles, ws_primitive_roles, sizeof ws_primitive_roles);
    // The size comes from the checkpoint's array, because kAnchorTables[i] is a pointer and its
    // sizeof would copy just a few bytes.
    for (int i = 0; i < 4; ++i) std::memcpy(c.anchors[i], kAnchorTables[i], sizeof c.anchors[i]);
    std::memcpy(c.repeat_rects, ws_repeat_rect_tags, sizeof ws_repeat_rect_tags);
    std::memcpy(c.radial_masks, ws_radial_screen_mask_tags, sizeof ws_radial_screen_mask_tags);
    c.background_used = ws_background_tags_used, c.background_frame = ws_background_tag_frame;
    c.bg_phase_over = s_bg_phase_over, c.bg_phase_frame = s_bg_phase_frame;
    c.shared_ui_copy = ws_shared_ui_copy;
}

// With tables false the tag tables keep what was added since the save, and only the background,
// phase and shared-copy state goes back.
void tags_checkpoint_restore(bool tables)
{
    const TagCheckpoint &c = s_pass_tags;
    if (tables) {
        std::memcpy(ws_tags, c.tags, sizeof ws_tags);
        std::memcpy(ws_primitive_roles, c.roles, sizeof ws_primitive_roles);
        for (int i = 0; i < 4; ++i) std::memcpy(kAnchorTables[i], c.anchors[i], sizeof c.anchors[i]);
        std::memcpy(ws_repeat_rect_tags, c.repeat_rects, sizeof ws_repeat_rect_tags);
        std::memcpy(ws_radial_screen_mask_tags, c.radial_masks, sizeof ws_radial_screen_mask_tags);
    }
    ws_background_tags_used = c.background_used, ws_background_tag_frame = c.background_frame;
    s_bg_phase_over = c.bg_phase_over, s_bg_phase_frame = c.bg_phase_frame;
    ws_shared_ui_copy = c.shared_ui_copy;
}

} // namespace wsrt

using namespace wsrt;

extern "C" {

// Which copy of a shared HUD item is being drawn: negative for none, 0 for the left half, any
// other value for the right.
int ws_shared_ui_copy = -1;

// ---- Tagging ----

int gpu_ws_tag_hud_primitive(uint32_t address, int side)
{
    const uint32_t key = psx_gpu_packet_key(address);
    if (key == 0) return 0;
    RoleTag *e = insert_slot(ws_primitive_roles, 4096, 4, key, [](const RoleTag &t) { return t.key == 0; });
    // The world flag survives only if this packet was already tagged in this frame; an older flag
    // may belong to earlier contents of the address.
    const bool keep = e->key == key && e->frame == frame();
    *e = RoleTag{key, frame(), (int8_t)((side > 0) - (side < 0)), (uint8_t)(keep ? e->world : 0)};
    return 1;
}

int gpu_ws_tag_world_primitive(uint32_t address, int flag)
{
    const uint32_t key = psx_gpu_packet_key(address);
    if (key == 0) return 0;
    RoleTag *e = insert_slot(ws_primitive_roles, 4096, 4, key, [](const RoleTag &t) { return t.key == 0; });
    const bool keep = e->key == key && e->frame == frame();
    *e = RoleTag{key, frame(), (int8_t)(keep ? e->side : 0), (uint8_t)(flag != 0)};
    return 1;
}

int gpu_ws_tag_hud_prim(uint32_t address, int side)
{
    if (!nw_wide_or_ratio()) {
        ++s_stats[0].refused;
        return 0;
    }
    return tag_anchor_table(WS_TABLE_HUD, address, side, &s_stats[0]);
}

int gpu_ws_tag_background_prim(uint32_t address)
{
    uint32_t words[16], n = 0;
    const int op = nw_wide_configured() ? tagged_opcode(address, words, &n) : -1;
    // Accepts polygons without the semi-transparency bit. The opcode test has to come first, since
    // words is not filled in when op is -1.
    if (op < 0x20 || op > 0x3F || (words[0] & 0x02000000u)) {
        ++s_stats[1].refused;
        return 0;
    }
    if (!tag_anchor_table(WS_TABLE_BACKGROUND, address, 0, &s_stats[1])) return 0;
    ws_background_tags_used = true;
    ws_background_tag_frame = frame();
    return 1;
}

int gpu_ws_tag_black_reveal_rect(uint32_t address)
{
    uint32_t words[16], n = 0;
    const int op = nw_wide_configured() ? tagged_opcode(address, words, &n) : -1;
    if (op != 0x64 && op != 0x65) return 0;
    return tag_anchor_table(WS_TABLE_REVEAL_CLEAR, address, 0, nullptr);
}

int gpu_ws_tag_repeat_rect(uint32_t address, uint32_t period)
{
    uint32_t words[16], n = 0;
    const int op = nw_wide_configured() ? tagged_opcode(address, words, &n) : -1;
    if ((op != 0x64 && op != 0x65) || period < 1 || period > 4096) return 0;
    // Word 3 of a textured rectangle holds its size and the low byte of word 2 its u coordinate.
    // The last test below keeps the texels inside one 256-wide page: u 200 with width 56 passes,
    // width 57 is refused.
    const uint32_t w = words[3] & 0x3FF, h = (words[3] >> 16) & 0x1FF, u = words[2] & 0xFF;
    if (w < 1 || w > 256 || h < 1 || h > 511 || u + w > 256) return 0;
    ws_repeat_rect_tag_insert(psx_gpu_packet_key(address + 4), period, packet_guard(words, n), frame());
    return 1;
}

int gpu_ws_tag_screen_mask_quad(uint32_t address)
{
    uint32_t words[16], n = 0;
    const int op = nw_wide_configured() ? tagged_opcode(address, words, &n) : -1;
    // Opcodes 28 and 2A are flat four-point polygons: one colour word and four vertices make five
    // words.
    if ((op != 0x28 && op != 0x2A) || n != 5) return 0;
    return tag_anchor_table(WS_TABLE_SCREEN_MASK, address, 0, nullptr);
}

int gpu_ws_tag_radial_screen_mask_quad(uint32_t address, float scale)
{
    uint32_t words[16], n = 0;
    const int op = nw_wide_configured() ? tagged_opcode(address, words, &n) : -1;
    const bool flat = (op == 0x28 || op == 0x2A) && n == 5, gouraud = (op == 0x38 || op == 0x3A) && n == 8;
    // The finite test is needed because a NaN would pass both range comparisons.
    if ((!flat && !gouraud) || !std::isfinite(scale) || scale < 1 || scale > 64) return 0;
    const uint32_t key = psx_gpu_packet_key(address + 4);
    AnchorTag *e = insert_slot(ws_radial_screen_mask_tags, 256, 8, key, [](const AnchorTag &t) { return !t.occupied; });
    *e = AnchorTag{key, frame(), 0, 1, n, packet_guard(words, n).hash, scale};
    return 1;
}

// A kind-1 screen tag with the command's guard; the entry or null.
static ScreenTag *ws_tag_screen_packet(uint32_t address, int32_t anchor_x, int32_t value, int32_t third)
{
    uint32_t words[16], n = 0;
    if (ws_mode == 0 || tagged_opcode(address, words, &n) < 0) return nullptr;
    const uint32_t key = psx_gpu_packet_key(address);
    if (key == 0) return nullptr;
    ScreenTag *e = insert_slot(ws_tags, 4096, 8, key, [](const ScreenTag &t) { return t.key == 0; });
    *e = ScreenTag{key, frame(), anchor_x, value, third, 1, n, packet_guard(words, n).hash, 0, 0, 0, 0};
    return e;
}

int gpu_ws_tag_screen_prim(uint32_t address, int32_t anchor_x)
{
    return ws_tag_screen_packet(address, anchor_x, 0, 0) != nullptr;
}

// The width is stored as value and the period as third, which is how ws_screen_tag hands them out.
int gpu_ws_tag_tiled_strip(uint32_t address, int32_t anchor_x, int32_t width, int32_t period)
{
    if (period < 1 || period > 256 || width > 4096 || width < period) return 0;
    return ws_tag_screen_packet(address, anchor_x, width, period) != nullptr;
}

int gpu_ws_tag_stretched_prim(uint32_t address, int32_t left_x, int32_t right_x, int32_t anchor_x,
                              int32_t right_anchor)
{
    // ws_screen_transform_quad later divides by right minus left, so an empty or reversed span
    // must not be stored.
    if (left_x >= right_x) return 0;
    ScreenTag *e = ws_tag_screen_packet(address, anchor_x, 0, 0);
    if (!e) return 0;
    e->left = left_x;
    e->right = right_x;
    e->left_anchor = anchor_x;
    e->right_anchor = right_anchor;
    return 1;
}

// The packet address comes from register 4, the first argument in the MIPS calling convention, and
// the anchor is read from guest memory as a signed halfword.
void psx_ws_sprite_tag(CPUState *cpu)
{
    if (ws_mode == 0 || ws_anchor_addr == 0 || !cpu) return;
    const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    const int32_t anchor = (int16_t)cpu->read_half(ws_anchor_addr);
    ScreenTag *e = insert_slot(ws_tags, 4096, 8, key, [](const ScreenTag &t) { return t.key == 0; });
    *e = ScreenTag{key, frame(), anchor, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The margin code is notified at the first sprite tag of a frame only.
    if (ws_last_tag_stamp != frame()) {
        ws_last_tag_stamp = frame();
        margin_inputs_changed();
    }
}

void gpu_ws_get_tag_stats(GpuWsTagStats *hud, GpuWsTagStats *background)
{
    if (hud) *hud = s_stats[0];
    if (background) *background = s_stats[1];
}

// Active only while the last background tag is at most two frames old, whereas
// gpu_ws_background_requires_full_composite ignores age.
int gpu_ws_background_stretch_active(void)
{
    return ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() &&
           frame() - ws_background_tag_frame <= 2;
}

int gpu_ws_background_requires_full_composite(void) { return ws_background_tags_used && nw_wide_configured(); }

// ---- Lookups ----

int psx_ws_prim_is_tagged(void) { return current_tag() != nullptr; }

// An explicit anchor tag takes precedence over a sprite or screen tag, so this reports nothing
// when one is found.
int ws_tagged_anchor(int32_t *anchor)
{
    int side = 0;
    if (!ratio_active() || source_key() == GPU_NO_SOURCE || ws_explicit_hud_anchor(&side)) return 0;
    const ScreenTag *t = current_tag();
    if (!t) return 0;
    if (anchor) *anchor = t->anchor_x;
    return 1;
}

// Unlike current_tag, this filters by kind during the search and never returns a sprite tag.
int ws_screen_tag(WsScreenTag *out)
{
    if (ws_mode != 1 || !ratio_active()) return 0;
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return 0;
    const uint32_t key = psx_gpu_packet_key(src - 4);
    const ScreenTag *t =
        find_slot(ws_tags, 4096, 8, key, [](const ScreenTag &e) { return e.kind == 1 && live(e.frame); });
    if (!t) return 0;
    uint32_t n;
    uint64_t h;
    current_guard(&n, &h);
    if (t->guard_count != n || t->guard_hash != h) return 0;
    if (out) *out = WsScreenTag{t->anchor_x, t->value, t->third, t->left, t->right, t->left_anchor, t->right_anchor};
    return 1;
}

int ws_tagged_world_primitive(void)
{
    const uint32_t src = source_key();
    if (src == GPU_NO_SOURCE) return 0;
    const uint32_t key = psx_gpu_packet_key(src - 4);
    if (key == 0) return 0;
    const RoleTag *e = find_slot(ws_primitive_roles, 4096, 4, key, [](const RoleTag &t) { return live(t.frame); });
    return e && e->world ? 1 : 0;
}

int ws_hud_anchor_lookup_result(int table, uint32_t key, uint32_t count, uint32_t f, int *out)
{
    if (table < 0 || table > 3) return 0;
    return lookup(kAnchorTables[table], 4096, key, count, f, out);
}

uint32_t ws_repeat_rect_period(uint32_t key)
{
    int period = 0;
    uint32_t n = 0;
    command_words(&n);
    return lookup(ws_repeat_rect_tags, 256, key, n, frame(), &period) == 1 && period > 0 ? (uint32_t)period : 0;
}

// The first command noted in a frame reopens the backdrop phase, and the first Gouraud polygon,
// opcodes 30 to 3F, closes it for the rest of that frame.
void ws_bg_phase_note(uint8_t opcode)
{
    if (frame() != s_bg_phase_frame) {
        s_bg_phase_over = false;
        s_bg_phase_frame = frame();
    }
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = true;
        ws_last_3d_stamp = frame();
    }
}

// ---- The debug selection gate ----

int g_dbg_mode = 0;
// Modes 1 and 2 compare the physical address with this range, where lo is included and hi is not.
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
static uint32_t s_dbg_frame_match = 0, s_dbg_frame_tagged = 0;

// The debug gate's verdict for the command being executed (modes 1 to 8).
static int ws_dbg_gate(int mode)
{
    const uint32_t src = source_key(), w0 = gp0_cmd_buf[0];
    const uint32_t kind = w0 >> 29;                        // 1 polygons (20-3F), 3 rectangles (60-7F)
    const bool polygon = kind == 1u;
    const bool textured = (kind == 1u || kind == 3u) && (w0 & 0x04000000u) != 0; // both carry the CLUT in word 2
    const uint32_t clut = gp0_cmd_buf[2] >> 16;
    const bool in_range = (src & 0x1FFFFFFFu) >= g_dbg_lo && (src & 0x1FFFFFFFu) < g_dbg_hi;
    switch (mode) {
    // Mode 2 is not the plain opposite of mode 1: a command without a source address matches
    // neither. Modes 3 and 4 likewise both leave out untextured commands.
    case 1: return src != GPU_NO_SOURCE && in_range;
    case 2: return src != GPU_NO_SOURCE && !in_range;
    case 3: return textured && clut == g_dbg_clut;
    case 4: return textured && clut != g_dbg_clut;
    case 5: return psx_ws_prim_is_tagged();
    case 6: return !psx_ws_prim_is_tagged();
    case 7: return polygon && textured;
    default: return polygon && !textured;
    }
}

// Publishes the counts and starts again from zero, so a second call in the same frame would
// publish only what came since the first.
void psx_ws_dbg_gate_frame_snapshot(void)
{
    g_dbg_match_n = s_dbg_frame_match;
    g_dbg_match_tagged = s_dbg_frame_tagged;
    s_dbg_frame_match = s_dbg_frame_tagged = 0;
}

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon under
// ws_nw_textured_edges. The order sets the precedence: debug gate, background tag, world tag,
// textured edges, then the phase of the frame.
int psx_ws_prim_in_backdrop(void)
{
    if (g_dbg_mode >= 1 && g_dbg_mode <= 8) {
        if (!ws_dbg_gate(g_dbg_mode)) return 0;
        ++s_dbg_frame_match;
        if (psx_ws_prim_is_tagged()) ++s_dbg_frame_tagged;
        return 1;
    }
    const uint32_t f = frame();
    const uint32_t src = source_key();
    if (ws_background_tags_used && ws_mode == 2 && !gpu_ws_present_native_43() && f - ws_background_tag_frame <= 2 &&
        (int32_t)(ws_background_tag_frame - f) <= 0) {
        if (command_count() >= 1 && command_count() <= 12 && src != GPU_NO_SOURCE && !(src & 3u) &&
            (src & 0x1FFFFFFFu) < 0x200000u) {
            GpuWsTagStats &st = s_stats[1];
            const int r = lookup(ws_background_tags, 4096, psx_gpu_packet_key(src),
                                 command_count(), f, nullptr);
            if (r == 1) {
                ++st.hits;
                st.last_hit_frame = f;
                return 1;
            }
            if (r == -1) ++st.stale;
            if (r == -2) ++st.mismatches;
        }
    }
    if (ws_tagged_world_primitive()) return 0;
    // The mask keeps the command class and the texture bit: opcode 2C gives 24000000 and matches,
    // while 28 is untextured and 64 is a rectangle.
    if (ws_nw_textured_edges && (gp0_cmd_buf[0] & 0xE4000000u) == 0x24000000u) return 2;
    // Nothing has been noted in this frame yet, so the phase flag is left over from another one
    // and the backdrop phase counts as open.
    if (f != s_bg_phase_frame) return ws_nw_phase_backdrop ? 1 : psx_ws_prim_is_tagged();
    if (s_bg_phase_over) return 0;
    return ws_nw_phase_backdrop ? 1 : psx_ws_prim_is_tagged();
}

// ---- HUD transforms ----

int32_t ws_scale_about(int32_t x, int32_t anchor)
{
    if (ws_xden == 0) return x;
    return anchor + div_round((int64_t)(x - anchor) * ws_xnum, ws_xden);
}

int32_t ws_scale_width(int32_t width)
{
    if (ws_xden == 0) return width;
    // Rounded to nearest but never below 1, so thin elements do not vanish.
    // ws_sprt_fixed_transform also relies on this, as its result 0 means untouched.
    return std::max<int32_t>(1, (int32_t)(((int64_t)width * ws_xnum + ws_xden / 2) / ws_xden));
}

int ws_shared_ui_delta(void)
{
    if (ws_shared_ui_copy < 0) return 0;
    const int W = view_w();
    // Moves the middle of the view to the middle of one half: with W 320 the shift is -80 for copy
    // 0 and 80 otherwise.
    return ws_shared_ui_copy == 0 ? W / 4 - W / 2 : 3 * W / 4 - W / 2;
}

int ws_shared_ui_copies(void)
{
    if (!ws_local_viewport_cfg || ws_mode == 2 || !split_ages_recent() || !ws_local_viewport_gate_matches()) return 0;
    if (psx_ws_prim_is_tagged()) return 0;
    PrepassItemView item{};
    return ws_auto_ui_item(&item) && item.shared ? 1 : 0;
}

int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t width, int32_t W)
{
    // Six times the span's centre against the thirds of the viewport.
    const int64_t c6 = 6 * int64_t(x) + 3 * int64_t(width);
    // With W 320 the limits are 640 and 1280. A span at x 10 of width 40 gives 180 and takes the
    // left edge, x 140 gives 960 and takes the centre, x 270 gives 1740 and takes the right edge.
    // x must be relative to the viewport.
    if (c6 < 2 * int64_t(W)) return 0;
    if (c6 > 4 * int64_t(W)) return W;
    return W / 2;
}

int ws_axis_aligned_quad(const int32_t *xs, const int32_t *ys)
{
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    bool seen[4] = {false, false, false, false};
    for (int i = 0; i < 4; ++i) {
        if ((xs[i] != x0 && xs[i] != x1) || (ys[i] != y0 && ys[i] != y1)) return 0;
        // Each corner has its own index, so the vertices may come in any order. A quad with no
        // width or height cannot fill all four and is rejected.
        seen[(xs[i] == x1 ? 1 : 0) + (ys[i] == y1 ? 2 : 0)] = true;
    }
    return seen[0] && seen[1] && seen[2] && seen[3];
}

static void transform_vertices(int32_t *xs, int32_t *ys, int n, const PrepassItemView &item)
{
    const double f = ws_auto_ui_size();
    const int delta = ws_shared_ui_delta();
    for (int i = 0; i < n; ++i) {
        xs[i] = ws_ui_x(xs[i], item.anchor_x, f) + delta;
        // The height changes only together with the extra shrink; otherwise the ratio applies to x
        // alone.
        if (f < 1) ys[i] = item.anchor_y + (int32_t)std::lround((ys[i] - item.anchor_y) * f);
    }
    ++hud_transforms;
}

// Has no size or shape test, so large parts are transformed too. An explicit anchor scales x only
// and adds no shared-copy shift.
int ws_auto_ui_transform_part(int32_t *xs, int32_t *ys, int count)
{
    int32_t a = 0;
    if (ws_projection_hud_anchor(&a)) {
        for (int i = 0; i < count; ++i) xs[i] = ws_scale_about(xs[i], a);
        return 1;
    }
    if (excluded_by_anchor_or_tag()) return 0;
    PrepassItemView item{};
    if (!ws_auto_ui_item(&item)) return 0;
    transform_vertices(xs, ys, count, item);
    return 1;
}

void ws_auto_ui_transform_quad(int32_t *xs, int32_t *ys)
{
    int32_t a = 0;
    if (ws_projection_hud_anchor(&a)) {
        for (int i = 0; i < 4; ++i) xs[i] = ws_scale_about(xs[i], a);
        return;
    }
    if (excluded_by_anchor_or_tag()) return;
    if (!ws_axis_aligned_quad(xs, ys)) {
        ws_auto_ui_transform_part(xs, ys, 4);
        return;
    }
    // Only axis-aligned quads are measured, because for a slanted one the bounding box would
    // overstate its size.
    if (big_or_fullscreen(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                          *std::max_element(ys, ys + 4)))
        return;
    PrepassItemView item{};
    if (!ws_auto_ui_item(&item)) return;
    transform_vertices(xs, ys, 4, item);
}

int ws_auto_ui_transform_rect(int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    if (*width <= 0) return 0;
    int32_t a = 0;
    if (ws_projection_hud_anchor(&a)) {
        *x = ws_scale_about(*x, a);
        *width = ws_scale_width(*width);
        return 1;
    }
    if (excluded_by_anchor_or_tag()) return 0;
    if (big_or_fullscreen(*x, *y, *x + *width, *y + *height)) return 0;
    PrepassItemView item{};
    if (!ws_auto_ui_item(&item)) return 0;
    const double f = ws_auto_ui_size();
    const int delta = ws_shared_ui_delta();
    if (f >= 1) {
        *x = ws_scale_about(*x, item.anchor_x) + delta;
        *width = ws_scale_width(*width);
    } else {
        // Both edges are scaled and the size is their difference, so neighbours with a common edge
        // and anchor still meet after rounding, unless the minimum of 1 steps in.
        const int32_t left = ws_ui_x(*x, item.anchor_x, f), right = ws_ui_x(*x + *width, item.anchor_x, f);
        const int32_t top = item.anchor_y + (int32_t)std::lround((*y - item.anchor_y) * f);
        const int32_t bottom = item.anchor_y + (int32_t)std::lround((*y + *height - item.anchor_y) * f);
        *width = std::max(1, right - left);
        *height = std::max(1, bottom - top);
        *x = left + delta;
        *y = top;
    }
    ++hud_transforms;
    return 1;
}

// Returns the new width, or 0 if the sprite is left as it was. A tag comes first, then an explicit
// anchor or prepass item, and last, if ws_hud_sprt is set, a guess from the position on screen.
int ws_sprt_fixed_transform(int32_t *x, int32_t *y, int32_t width, int32_t *height)
{
    if (!ratio_active()) return 0;
    int32_t anchor = 0;
    if (ws_tagged_anchor(&anchor)) {
        *x = ws_scale_about(*x, anchor);
        return ws_scale_width(width);
    }
    int32_t w = width;
    if (ws_auto_ui_transform_rect(x, y, &w, height)) return w;
    if (!ws_hud_sprt) return 0;
    const int vx = view_x(), W = view_w();
    // The same thirds rule as in ws_ui_anchor_for_bounds, measured from the viewport's left edge.
    const int c = 6 * *x + 3 * width - 6 * vx;
    anchor = c < 2 * W ? vx : c > 4 * W ? vx + W : vx + W / 2;
    *x = ws_scale_about(*x, anchor);
    return ws_scale_width(width);
}

void ws_screen_transform_quad(int32_t *xs)
{
    WsScreenTag t{};
    if (!ws_screen_tag(&t)) return;
    if (t.left < t.right) {
        // Each end is scaled about its own anchor and the vertices are spread between them. At
        // 3/4, a span of 0 to 100 with anchors 0 and 320 gives L 0 and R 320 - 165 = 155, so x 50
        // lands on 78.
        const int32_t L = ws_scale_about(t.left, t.left_anchor), R = ws_scale_about(t.right, t.right_anchor);
        const int32_t N = R - L;
        for (int i = 0; i < 4; ++i) xs[i] = L + div_round((int64_t)(xs[i] - t.left) * N, t.right - t.left);
        return;
    }
    for (int i = 0; i < 4; ++i) xs[i] = ws_scale_about(xs[i], t.anchor_x);
}

void gpu_ws_reset_tag_tables(void)
{
    tags_reset();
    prepass_reset_grouping();
}

} // extern "C"
