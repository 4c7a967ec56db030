// Widescreen culling sites: the site tables start-up stores from the title profile, their
// lookups, the value hooks that widen each kind of screen-edge test, the widened angles, the
// aspect cone with its visibility table, the precise NCLIP re-sign and the two word-window tests
// of the interpreter's automatic recognition. See ws_sites.h.

#include "gpu/ws_internal.h"
#include "gpu/ws_cull_math.h"
#include "gpu/ws_recognise.h"
#include "gpu/ws_sites.h"

#include "core/coherence.h"
#include "core/gte_enhance.h"
#include "core/memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Dropping the top three bits makes the mirrored forms of an address equal: 0x80010000, 0xA0010000
// and 0x00010000 all become 0x00010000. Stores and lookups both apply it, so a caller may pass
// whichever form it has.
constexpr uint32_t kMask29 = 0x1FFFFFFFu;

// A set of masked addresses. has() is a binary search, so a[0..n) must be sorted ascending; a
// setter that fills the array directly has to sort it before the next lookup.
struct PlainList {
    uint32_t a[WS_SITE_LIST_CAP];
    int n = 0;
    bool has(uint32_t address) const
    {
        const uint32_t k = address & kMask29;
        const uint32_t *p = std::lower_bound(a, a + n, k);
        return p != a + n && *p == k;
    }
};

PlainList s_bias, s_slti, s_range, s_bias_lower, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip,
    s_bltz, s_bgez, s_branch_keep, s_clip_edge;
// psx_ws_is_interp_site and refresh_interp_live walk this table. A plain list left out of it would
// neither be reported as a site nor help to raise g_ws_interp_sites_live.
const PlainList *const kPlainLists[] = {&s_bias,    &s_slti,    &s_range, &s_bias_lower, &s_slti_lower,
                                        &s_negsub,  &s_vxrange, &s_depth, &s_plane_nx,   &s_xclip,
                                        &s_bltz,    &s_bgez,    &s_branch_keep, &s_clip_edge};
int ws_clip_edge_width = 320;

bool ws_explicit_cmp_u32(uint32_t a, uint32_t b) { return a < b; }

// The common store of the plain lists: cut to the cap (with a message), masked, sorted, distinct.
int ws_explicit_store(PlainList &list, const uint32_t *values, int count, const char *key)
{
    // A null array or a negative count empties the list, so a setter called with nothing clears
    // earlier sites.
    if (!values || count < 0) count = 0;
    if (count > WS_SITE_LIST_CAP) {
        std::fprintf(stderr,
                     "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                     "interpreted code\n",
                     key, count, WS_SITE_LIST_CAP);
        count = WS_SITE_LIST_CAP;
    }
    // Masking comes before sorting and removing duplicates, because both must judge the masked
    // values: 0x80010000 and 0x00010000 are one site here.
    for (int i = 0; i < count; ++i) list.a[i] = values[i] & kMask29;
    std::sort(list.a, list.a + count, ws_explicit_cmp_u32);
    // The size, which is also the result, is the number of distinct addresses and can be below the
    // count passed in.
    list.n = int(std::unique(list.a, list.a + count) - list.a);
    wsrt::refresh_interp_live();
    return list.n;
}

// A site tied to an address and to the instruction word expected there. If other code sits at that
// address, the word differs and lookups by word do not match. Tables that need no value or half
// store 0 in them.
struct KeyedSite {
    uint32_t address, word, value; // masked reject: mask; cull keep: result; scale: operand
    int32_t half;                  // scale: half extent
};
KeyedSite s_masked[256], s_keep[256], s_scale[256], s_angle[256], s_signed[64], s_nclip[256];
// Runs parallel to s_nclip by index: nonzero selects the previous-sign query in
// psx_ws_nclip_branch.
uint8_t s_nclip_previous[256];
int s_masked_n = 0, s_keep_n = 0, s_scale_n = 0, s_angle_n = 0, s_signed_n = 0;
uint64_t ws_nclip_rescues = 0;

// A linear search in stored order, so the first of two equal entries wins. The result points into
// the table, which lets the NCLIP code turn it back into an index by subtraction.
const KeyedSite *keyed_find(const KeyedSite *table, int n, uint32_t address, uint32_t word)
{
    const uint32_t k = address & kMask29;
    for (int i = 0; i < n; ++i)
        if (table[i].address == k && table[i].word == word) return &table[i];
    return nullptr;
}

int clamp_count(int count, int cap) { return count < 0 ? 0 : count > cap ? cap : count; }

// Angle statistics.
uint64_t s_angle_calls = 0, s_angle_identities = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

// Aspect cone.
enum { kCalls, kIdentities, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutsideReject, kQueueReject };
// One cone test: the compare instruction, the numbers of the registers that hold the object and
// its three coordinates, and its own outcome counters, indexed by the enum above.
struct ConeSite {
    uint32_t address, word, cosine;
    uint8_t reg_object, reg_x, reg_y, reg_z;
    uint8_t queue_check;
    uint64_t counters[8];
};
ConeSite s_cone[256];
int s_cone_n = 0;
uint32_t s_cone_forward = 0, s_cone_type_offset = 0;
int32_t s_cone_hysteresis = 0, s_cone_reserve = 0;
uint32_t s_queue_count_addr[3], s_queue_capacity[3], s_queue_mask[3], s_queue_high[3];
uint64_t s_cone_counters[8];
// What the last cone test decided for one object at one site. An object of 0 marks a free slot,
// which is how the table looks after being zeroed.
struct ConeVisibility {
    uint32_t site, object, frame;
    uint8_t visible, pad[3];
};
ConeVisibility s_visibility[512];
// Set once a cone test runs with a margin, so that the first test after the margin goes away
// clears the visibility table once instead of at each call.
uint8_t s_wide_latched = 0;

// Automatic recognition.
uint32_t ws_cull_w_imms[WS_RECOGNISE_MAX_IMMS] = {WS_RECOGNISE_DEFAULT_W_IMMS},
         ws_cull_h_imms[WS_RECOGNISE_MAX_IMMS] = {WS_RECOGNISE_DEFAULT_H_IMMS};
int ws_cull_w_count = WS_RECOGNISE_DEFAULT_IMM_COUNT, ws_cull_h_count = WS_RECOGNISE_DEFAULT_IMM_COUNT;
bool ws_auto_cull_on_cfg = false;

int margin() { return psx_ws_x_margin(); }

// Rounds to nearest with halves away from zero, and needs a positive den. For 7/2, (14 + 2) / 4
// gives 4, and -7/2 gives -4.
int64_t div_round(int64_t num, int64_t den)
{
    const int64_t q = (std::llabs(num) * 2 + den) / (2 * den);
    return num < 0 ? -q : q;
}

// Saturates instead of wrapping, so a widened bound that outgrows 32 bits keeps its sign.
int32_t clamp32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

} // namespace

extern "C" {

// Recomputed by refresh_interp_live; it is nonzero while some site is stored or one of the
// automatic recognitions is on.
int g_ws_interp_sites_live = 0;
int g_ws_nclip_site_count = 0;

// ---- Setters ----

int gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_count, const uint32_t *slti, int slti_count,
                                   const uint32_t *range, int range_count)
{
    ws_explicit_store(s_bias, bias, bias_count, "bias_sites");
    ws_explicit_store(s_slti, slti, slti_count, "slti_sites");
    // Only the size of the range list is returned; the sizes of the other two are not reported.
    const int n = ws_explicit_store(s_range, range, range_count, "range_sites");
    wsrt::refresh_interp_live();
    return n;
}

int gpu_ws_set_bias_lower_cull_sites(const uint32_t *sites, int count)
{
    count = sites ? clamp_count(count, WS_SITE_LIST_CAP) : 0;
    for (int i = 0; i < count; ++i) s_bias_lower.a[i] = sites[i] & kMask29;
    // This list is sorted but not reduced to distinct addresses. Duplicates do not disturb the
    // binary search, but they do count in the returned size.
    std::sort(s_bias_lower.a, s_bias_lower.a + count);
    s_bias_lower.n = count;
    wsrt::refresh_interp_live();
    return count;
}

int gpu_ws_set_slti_lower_cull_sites(const uint32_t *s, int n) { return ws_explicit_store(s_slti_lower, s, n, "slti_lower_sites"); }
int gpu_ws_set_negsub_cull_sites(const uint32_t *s, int n) { return ws_explicit_store(s_negsub, s, n, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t *s, int n) { return ws_explicit_store(s_vxrange, s, n, "vxrange_sites"); }
int gpu_ws_set_depth_cull_sites(const uint32_t *s, int n) { return ws_explicit_store(s_depth, s, n, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const uint32_t *s, int n) { return ws_explicit_store(s_plane_nx, s, n, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const uint32_t *s, int n) { return ws_explicit_store(s_xclip, s, n, "xclip_load_sites"); }

int gpu_ws_set_branch_cull_sites(const uint32_t *bltz, int bltz_count, const uint32_t *bgez, int bgez_count,
                                 const uint32_t *keep, int keep_count)
{
    ws_explicit_store(s_bltz, bltz, bltz_count, "bltz_sites");
    ws_explicit_store(s_bgez, bgez, bgez_count, "bgez_sites");
    const int n = ws_explicit_store(s_branch_keep, keep, keep_count, "branch_keep_sites");
    wsrt::refresh_interp_live();
    return n;
}

int gpu_ws_set_clip_edge_x_load_sites(const uint32_t *sites, int count, int width)
{
    ws_explicit_store(s_clip_edge, sites, count, "clip_edge_x_load_sites");
    // A width of 0 selects 320. The result is the width now in force, not a number of sites.
    ws_clip_edge_width = width == 0 ? 320 : width;
    return ws_clip_edge_width;
}

void gpu_ws_set_masked_reject_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *masks,
                                    int count)
{
    if (count > 256) {
        // The profile reader refuses such a list before it gets here.
        std::fprintf(stderr, "vandoriel: invalid masked reject site count %d\n", count);
        std::abort();
    }
    // A missing array empties the table, because an entry is only usable with all of its parts.
    s_masked_n = (addresses && words && masks) ? clamp_count(count, 256) : 0;
    for (int i = 0; i < s_masked_n; ++i) s_masked[i] = KeyedSite{addresses[i] & kMask29, words[i], masks[i], 0};
    wsrt::refresh_interp_live();
}

void gpu_ws_set_cull_keep_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *results, int count)
{
    s_keep_n = (addresses && words && results) ? clamp_count(count, 256) : 0;
    // Results are reduced to 0 or 1 here, so 5 is stored as 1.
    for (int i = 0; i < s_keep_n; ++i)
        s_keep[i] = KeyedSite{addresses[i] & kMask29, words[i], results[i] != 0 ? 1u : 0u, 0};
    wsrt::refresh_interp_live();
}

void gpu_ws_set_cull_scale_sites(const uint32_t *addresses, const uint32_t *words, const uint32_t *operands,
                                 const int32_t *half_extents, int count)
{
    // An operand of 0 scales the rs side of the compare, and a nonzero one the rt side;
    // psx_ws_cull_scale_site reads the choice back from value.
    s_scale_n = (addresses && words && operands && half_extents) ? clamp_count(count, 256) : 0;
    for (int i = 0; i < s_scale_n; ++i)
        s_scale[i] = KeyedSite{addresses[i] & kMask29, words[i], operands[i] != 0 ? 1u : 0u, half_extents[i]};
    wsrt::refresh_interp_live();
}

void gpu_ws_set_angle_sites(const uint32_t *addresses, const uint32_t *words, int count)
{
    s_angle_n = (addresses && words) ? clamp_count(count, 256) : 0;
    for (int i = 0; i < s_angle_n; ++i) s_angle[i] = KeyedSite{addresses[i] & kMask29, words[i], 0, 0};
    // The statistics describe the current table, so they restart with it.
    s_angle_calls = s_angle_identities = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
    wsrt::refresh_interp_live();
}

void gpu_ws_set_signed_x_bound_sites(const uint32_t *addresses, const uint32_t *words, int count)
{
    s_signed_n = (addresses && words) ? clamp_count(count, 64) : 0;
    for (int i = 0; i < s_signed_n; ++i) s_signed[i] = KeyedSite{addresses[i] & kMask29, words[i], 0, 0};
    wsrt::refresh_interp_live();
}

void gpu_ws_set_aspect_cone(const uint32_t *addresses, const uint32_t *words, const uint32_t *cosines,
                            const uint32_t *object_regs, const uint32_t *x_regs, const uint32_t *y_regs,
                            const uint32_t *z_regs, const uint8_t *queue_flags, int count, uint32_t forward_addr,
                            uint32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const uint32_t *queue_capacities,
                            const uint32_t *queue_type_masks)
{
    // Clearing the whole table also resets the counters of each site, which the loop below does
    // not set.
    std::memset(s_cone, 0, sizeof s_cone);
    s_cone_n = (addresses && words) ? clamp_count(count, 256) : 0;
    for (int i = 0; i < s_cone_n; ++i) {
        ConeSite &c = s_cone[i];
        c.address = addresses[i] & kMask29;
        c.word = words[i];
        // The arrays besides addresses and words are optional. A cosine of 0 fails
        // psx_ws_aspect_cone_contains, so with a margin such a site keeps only what the game
        // itself keeps.
        c.cosine = cosines ? cosines[i] : 0;
        c.reg_object = uint8_t(object_regs ? object_regs[i] & 31u : 0);
        c.reg_x = uint8_t(x_regs ? x_regs[i] & 31u : 0);
        c.reg_y = uint8_t(y_regs ? y_regs[i] & 31u : 0);
        c.reg_z = uint8_t(z_regs ? z_regs[i] & 31u : 0);
        // Without a flag array the queue check is on for every site.
        c.queue_check = queue_flags ? (queue_flags[i] != 0) : 1;
    }
    s_cone_forward = forward_addr;
    s_cone_type_offset = object_type_offset;
    s_cone_hysteresis = hysteresis_pixels;
    s_cone_reserve = queue_reserve;
    // A count address of 0 switches a queue off: neither its high-water mark nor its fullness is
    // then looked at.
    for (int q = 0; q < 3; ++q) {
        s_queue_count_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
        s_queue_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
        s_queue_high[q] = 0;
    }
    // The remembered verdicts belong to the sites just replaced, so they must not carry over as
    // hysteresis for the new ones.
    std::memset(s_visibility, 0, sizeof s_visibility);
    s_wide_latched = 0;
    std::memset(s_cone_counters, 0, sizeof s_cone_counters);
    wsrt::refresh_interp_live();
}

void gpu_ws_set_cull_imms(const uint32_t *width_imms, int width_count, const uint32_t *height_imms, int height_count)
{
    g_code_hooks_gen++; // the recognisers' verdicts follow the immediates
    // A null or empty list leaves the immediates in force as they are, and width and height can be
    // replaced separately. Entries past WS_RECOGNISE_MAX_IMMS are dropped. The live flag does not
    // depend on the immediates, so bumping the generation is enough.
    if (width_imms && width_count > 0) {
        ws_cull_w_count = std::min<int>(width_count, WS_RECOGNISE_MAX_IMMS);
        for (int i = 0; i < ws_cull_w_count; ++i) ws_cull_w_imms[i] = width_imms[i];
    }
    if (height_imms && height_count > 0) {
        ws_cull_h_count = std::min<int>(height_count, WS_RECOGNISE_MAX_IMMS);
        for (int i = 0; i < ws_cull_h_count; ++i) ws_cull_h_imms[i] = height_imms[i];
    }
}


// Takes the whole list or nothing: all words are checked before the first entry is written, so a
// rejected call leaves the previous sites, their marks and the rescue count untouched. Returns 1
// when accepted; a count of 0 is accepted and clears the list.
int psx_mod_set_native_wide_nclip_sites(const uint32_t *addresses, const uint32_t *words, int count)
{
    if (count < 0 || count > 256 || (count > 0 && (!addresses || !words))) {
        std::fprintf(stderr, "vandoriel: mod rejected native-wide NCLIP site list of %d sites (at most 256)\n", count);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t w = words[i], op = w >> 26, rt = (w >> 16) & 31u;
        // These are the branches that compare one register with zero. For opcode 1, rt 0 is BLTZ
        // and rt 1 is BGEZ; the linking forms have larger rt values and are refused, since
        // psx_ws_nclip_branch decodes only these four.
        const bool regimm = op == 1 && rt <= 1, blez_bgtz = (op == 6 || op == 7) && rt == 0;
        if (!regimm && !blez_bgtz) {
            std::fprintf(stderr,
                         "vandoriel: mod rejected native-wide NCLIP site 0x%08X: word 0x%08X is no BLTZ, BGEZ, BLEZ or "
                         "BGTZ\n",
                         addresses[i], w);
            return 0;
        }
    }
    g_ws_nclip_site_count = count;
    for (int i = 0; i < count; ++i) s_nclip[i] = KeyedSite{addresses[i] & kMask29, words[i], 0, 0};
    // The marks go by index, so those of the old list would land on unrelated sites of the new
    // one.
    std::memset(s_nclip_previous, 0, sizeof s_nclip_previous);
    ws_nclip_rescues = 0;
    wsrt::refresh_interp_live();
    return 1;
}

// Must be called after psx_mod_set_native_wide_nclip_sites, and again after each new list, because
// storing a list clears the marks. Address and word must both match a stored site.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word)
{
    const KeyedSite *s = keyed_find(s_nclip, g_ws_nclip_site_count, address, word);
    if (!s) {
        std::fprintf(stderr, "vandoriel: mod rejected native-wide NCLIP previous site 0x%08X (word 0x%08X): no such site\n",
                     address, word);
        return 0;
    }
    s_nclip_previous[s - s_nclip] = 1;
    return 1;
}

// Counts the branches whose outcome psx_ws_nclip_branch changed since the site list was last
// stored.
uint64_t gpu_ws_native_wide_nclip_rescues(void) { return ws_nclip_rescues; }

// ---- Lookups ----

int psx_ws_is_cull_bias_site(uint32_t a) { return s_bias.has(a); }
int psx_ws_is_cull_slti_site(uint32_t a) { return s_slti.has(a); }
int psx_ws_is_cull_range_site(uint32_t a) { return s_range.has(a); }
int psx_ws_is_cull_bias_lower_site(uint32_t a) { return s_bias_lower.has(a); }
int psx_ws_is_cull_slti_lower_site(uint32_t a) { return s_slti_lower.has(a); }
int psx_ws_is_cull_negsub_site(uint32_t a) { return s_negsub.has(a); }
int psx_ws_is_cull_vxrange_site(uint32_t a) { return s_vxrange.has(a); }
int psx_ws_is_cull_depth_site(uint32_t a) { return s_depth.has(a); }
int psx_ws_is_cull_plane_nx_site(uint32_t a) { return s_plane_nx.has(a); }
int psx_ws_is_cull_xclip_load_site(uint32_t a) { return s_xclip.has(a); }
int psx_ws_is_cull_bltz_site(uint32_t a) { return s_bltz.has(a); }
int psx_ws_is_cull_bgez_site(uint32_t a) { return s_bgez.has(a); }
int psx_ws_is_cull_branch_keep_site(uint32_t a) { return s_branch_keep.has(a); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t a) { return s_clip_edge.has(a); }
int psx_ws_clip_edge_width(void) { return ws_clip_edge_width; }

// Hands back the game's own result when the instruction is no site, so a caller can use the return
// value directly.
int psx_ws_masked_reject_site(uint32_t address, uint32_t word, uint32_t flags, int vanilla)
{
    const KeyedSite *s = keyed_find(s_masked, s_masked_n, address, word);
    return s ? psx_ws_masked_reject(flags, s->value) : vanilla;
}

// The return value says whether the instruction is a site, and the outcome goes to out. With a
// null out it is a pure membership test.
int psx_ws_cull_keep_site(uint32_t address, uint32_t word, int vanilla, int *out)
{
    const KeyedSite *s = keyed_find(s_keep, s_keep_n, address, word);
    if (!s) return 0;
    if (out) *out = psx_ws_cull_keep_result(vanilla, int(s->value));
    return 1;
}

int psx_ws_cull_scale_site(uint32_t address, uint32_t word, uint32_t rs_value, uint32_t rt_value, int *out)
{
    const KeyedSite *s = keyed_find(s_scale, s_scale_n, address, word);
    if (!s) return 0;
    if (out) {
        // Only local copies are scaled, so the guest registers keep their values. The compare is
        // then redone as the instruction would do it: signed for function 0x2A (SLT), unsigned
        // otherwise (SLTU).
        uint32_t rs = rs_value, rt = rt_value;
        if (s->value == 0) rs = (uint32_t)psx_ws_cull_scale((int32_t)rs, s->half);
        else rt = (uint32_t)psx_ws_cull_scale((int32_t)rt, s->half);
        *out = (word & 63u) == 0x2A ? ((int32_t)rs < (int32_t)rt) : (rs < rt);
    }
    return 1;
}

int psx_ws_angle_site(uint32_t address, uint32_t word, int32_t *out)
{
    if (!keyed_find(s_angle, s_angle_n, address, word)) return 0;
    // The angle is the immediate in the instruction's low half, not a register value. The angle
    // statistics move only when a result is asked for.
    if (out) *out = psx_ws_angle_widen(ws_cull_sext16(word));
    return 1;
}

int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t word)
{
    return keyed_find(s_signed, s_signed_n, address, word) != nullptr;
}

namespace {

// The aspect-cone site at address for an instruction word (0: any word), or null.
const ConeSite *cone_find(uint32_t address, uint32_t word)
{
    const uint32_t k = address & kMask29;
    for (int i = 0; i < s_cone_n; ++i)
        if (s_cone[i].address == k && (word == 0 || s_cone[i].word == word)) return &s_cone[i];
    return nullptr;
}

} // namespace

int psx_ws_aspect_cone_site(const uint32_t *registers, uint32_t address, uint32_t word, int vanilla, int *out)
{
    const ConeSite *c = cone_find(address, word);
    if (!c) return 0;
    // The coordinates are taken from the low 16 bits of their registers as signed values, whatever
    // the upper halves hold; the object register is passed whole.
    if (out)
        *out = psx_ws_aspect_cone_result(address, vanilla, registers[c->reg_object], ws_cull_sext16(registers[c->reg_x]),
                                         ws_cull_sext16(registers[c->reg_y]), ws_cull_sext16(registers[c->reg_z]));
    return 1;
}

int psx_ws_is_cull_w_imm(uint32_t imm) { return ws_recognise_imm_listed(ws_cull_w_imms, ws_cull_w_count, imm); }
int psx_ws_auto_cull_on(void) { return ws_auto_cull_on_cfg ? 1 : 0; }

// A broad question by address alone: a keyed site is reported even when the word now at its
// address differs. Whether it applies is settled later by the lookups that compare the word.
int psx_ws_is_interp_site(uint32_t address)
{
    const uint32_t k = address & kMask29;
    for (const PlainList *l : kPlainLists)
        if (l->has(k)) return 1;
    const struct {
        const KeyedSite *table;
        int n;
    } keyed[] = {{s_masked, s_masked_n}, {s_keep, s_keep_n},     {s_scale, s_scale_n},
                 {s_angle, s_angle_n},   {s_signed, s_signed_n}, {s_nclip, g_ws_nclip_site_count}};
    for (const auto &t : keyed)
        for (int i = 0; i < t.n; ++i)
            if (t.table[i].address == k) return 1;
    for (int i = 0; i < s_cone_n; ++i)
        if (s_cone[i].address == k) return 1;
    // Backdrop and local viewport width sites are kept outside these tables, so they are asked for
    // separately.
    return psx_ws_is_backdrop_site(k) || psx_ws_is_local_viewport_width_site(k);
}

namespace {

bool keyed_has(const KeyedSite *table, int n, uint32_t address, uint32_t word)
{
    return keyed_find(table, n, address, word) != nullptr;
}

// The aspect cone's lookup as psx_ws_aspect_cone_site makes it for an instruction word.
bool cone_has(uint32_t address, uint32_t word) { return cone_find(address, word) != nullptr; }

} // namespace

// The interpreter's site questions about one instruction, asked of each table through its
// lookup, once per decoded instruction rather than at every run of it.
uint32_t psx_ws_site_plan(uint32_t address, uint32_t word)
{
    // The plan mirrors the tables and switches as they stand at this call, so one that is kept
    // goes stale when they change. g_code_hooks_gen is bumped by refresh_interp_live and
    // gpu_ws_set_cull_imms for such changes.
    const uint32_t op = word >> 26, rs = (word >> 21) & 31u, rt = (word >> 16) & 31u;
    uint32_t p = 0;
    auto bit = [&p](bool on, uint32_t b) { p |= on ? b : 0u; };
    const bool auto_cull = ws_auto_cull_on_cfg, auto_backdrop = wsrt::auto_backdrop_on();
    switch (op) {
    case 0x00:
        switch (word & 63u) {
        case 0x21: case 0x25: bit(auto_backdrop, WS_PLAN_AUTO_BACKDROP); break;
        // SUB or SUBU from register 0 is a negation, the only form a negsub site applies to.
        case 0x22: case 0x23: bit(rs == 0 && psx_ws_is_cull_negsub_site(address), WS_PLAN_NEGSUB); break;
        case 0x2A: case 0x2B:
            bit(keyed_has(s_scale, s_scale_n, address, word), WS_PLAN_SCALE);
            // The cone replaces signed compares only, so SLTU never gets this bit; the same holds
            // for SLTIU below.
            bit((word & 63u) == 0x2A && cone_has(address, word), WS_PLAN_CONE);
            bit(keyed_has(s_keep, s_keep_n, address, word), WS_PLAN_KEEP);
            break;
        default: break;
        }
        break;
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07:
        // BLTZ. With automatic recognition on, every BLTZ is flagged, because whether it guards a
        // width compare depends on the words around it, which are not available here.
        if (op == 1 && rt == 0) {
            bit(psx_ws_is_cull_bltz_site(address), WS_PLAN_BLTZ);
            bit(auto_cull, WS_PLAN_AUTO_CULL);
        }
        bit(op == 1 && rt == 1 && psx_ws_is_cull_bgez_site(address), WS_PLAN_BGEZ);
        // A branch-keep site may be any of the five branch opcodes, including the linking forms of
        // opcode 1.
        bit(psx_ws_is_cull_branch_keep_site(address), WS_PLAN_BRANCH_KEEP);
        bit((op == 1 || op == 6 || op == 7) && keyed_has(s_nclip, g_ws_nclip_site_count, address, word), WS_PLAN_NCLIP);
        bit(op == 5 && keyed_has(s_masked, s_masked_n, address, word), WS_PLAN_MASKED);
        break;
    case 0x08: case 0x09:
        bit(auto_backdrop, WS_PLAN_AUTO_BACKDROP);
        bit(keyed_has(s_angle, s_angle_n, address, word), WS_PLAN_ANGLE);
        // ADDIU from register 0 loads a constant, which is what a signed bound is here. A target
        // of register 0 is left out because writes to it are discarded. ORI is treated alike
        // below.
        bit(op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(address, word), WS_PLAN_SIGNED_X);
        bit(psx_ws_is_cull_bias_lower_site(address), WS_PLAN_BIAS_LOWER);
        bit(psx_ws_is_cull_bias_site(address), WS_PLAN_BIAS);
        break;
    case 0x0A: case 0x0B:
        bit(op == 0x0A && cone_has(address, word), WS_PLAN_CONE);
        bit(keyed_has(s_keep, s_keep_n, address, word), WS_PLAN_KEEP);
        bit(psx_ws_is_cull_depth_site(address), WS_PLAN_DEPTH);
        bit(op == 0x0A && psx_ws_is_cull_slti_lower_site(address), WS_PLAN_SLTI_LOWER);
        bit(op == 0x0A && psx_ws_is_cull_slti_site(address), WS_PLAN_SLTI);
        bit(op == 0x0B && psx_ws_is_cull_vxrange_site(address), WS_PLAN_VXRANGE);
        bit(op == 0x0B && psx_ws_is_cull_range_site(address), WS_PLAN_RANGE);
        // Only a compare against a width immediate is a candidate for automatic widening; a height
        // immediate merely serves as evidence in psx_ws_func_has_screen_cull.
        bit(auto_cull && psx_ws_is_cull_w_imm(word & 0xFFFFu), WS_PLAN_AUTO_CULL);
        break;
    case 0x0D:
        bit(rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(address, word), WS_PLAN_SIGNED_X);
        break;
    case 0x0F: bit(psx_ws_is_signed_x_bound_site(address, word), WS_PLAN_SIGNED_X); break;
    case 0x21: case 0x23: case 0x25:
        if (op == 0x23) {
            bit(psx_ws_is_local_viewport_width_site(address), WS_PLAN_VIEWPORT_WIDTH);
            bit(psx_ws_is_cull_plane_nx_site(address), WS_PLAN_PLANE_NX);
            bit(psx_ws_is_cull_xclip_load_site(address), WS_PLAN_XCLIP);
        }
        // Clip-edge loads may be LH, LW or LHU, whereas the three kinds above are LW only.
        bit(psx_ws_is_cull_clip_edge_x_load_site(address), WS_PLAN_CLIP_EDGE);
        break;
    case 0x29: bit(psx_ws_is_backdrop_site(address), WS_PLAN_BACKDROP_X); break;
    default: break;
    }
    return p;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, uint32_t *out)
{
    const uint32_t k = address & kMask29;
    for (int i = 0; i < s_cone_n; ++i) {
        if (s_cone[i].address != k) continue;
        // A non-null out needs room for 18 words: the address in its 0x80000000 form, a zero, then
        // eight 64-bit counters copied as 16 words.
        if (out) {
            out[0] = k | 0x80000000u;
            out[1] = 0;
            std::memcpy(out + 2, s_cone[i].counters, sizeof s_cone[i].counters);
        }
        return 1;
    }
    return 0;
}

// ---- Value hooks ----

int psx_ws_cull_slti(int32_t v, int32_t imm) { return ws_cull_slti_m(v, imm, margin()); }
// Like the hooks around it, this reads the margin at each call, so a change of aspect takes effect
// without storing the sites again.
int psx_ws_cull_slti_lower(int32_t v, uint32_t word) { return ws_cull_slti_lower_m(v, word, margin()); }
int psx_ws_cull_sltiu(uint32_t v, int32_t imm) { return ws_cull_sltiu_m(v, imm, margin()); }
int psx_ws_cull_vxrange(uint32_t v, uint32_t word) { return ws_cull_vxrange_m(v, word, margin()); }
int psx_ws_cull_bltz(int32_t v) { return ws_cull_bltz_m(v, margin()); }
int psx_ws_cull_bgez(int32_t v) { return ws_cull_bgez_m(v, margin()); }

int32_t psx_ws_screen_x_bound(int32_t v)
{
    const int32_t m = margin();
    // Moves a bound away from zero by the margin: with a margin of 53, 160 becomes 213 and -160
    // becomes -213. Zero has no side to move to and stays.
    return v < 0 ? v - m : v > 0 ? v + m : 0;
}

int32_t psx_ws_player_x_bound(int32_t v)
{
    const int32_t m = margin();
    if (m <= 0) return v;
    // Scales in proportion to the full widened width, truncating toward zero. With a margin of 53,
    // 100 becomes 100 * 426 / 320 = 133. The product is 64 bits wide so that it cannot overflow.
    return (int32_t)((int64_t)v * (320 + 2 * m) / 320);
}

int32_t psx_ws_clip_edge_x(int32_t v, int32_t width) { return ws_cull_clip_edge_x_m(v, width, margin()); }

// With a margin the bound becomes the largest signed 32-bit value, which no signed value exceeds;
// without one it is passed through.
int32_t psx_ws_xclip_bound(int32_t v) { return margin() > 0 ? 0x7FFFFFFF : v; }

int32_t psx_ws_depth_bound(int32_t v)
{
    if (margin() <= 0 || ws_cfg_den <= 0) return v;
    // Multiplies by the configured aspect relative to 4:3. At 16:9, 1000 becomes 48000 / 36,
    // rounded to 1333.
    return clamp32(div_round((int64_t)v * 3 * ws_cfg_num, 4LL * ws_cfg_den));
}

int32_t psx_ws_plane_nx(int32_t v)
{
    if (margin() <= 0) return v;
    int base = 0, width = 0;
    int64_t num, den;
    // With a local viewport layout the ratio is its base over its width; otherwise it is 4:3 over
    // the configured aspect, the inverse of the factor in psx_ws_depth_bound. At 16:9 that is 36 /
    // 48, so 4096 becomes 3072.
    if (ws_local_viewport_layout(nullptr, &base, &width, nullptr)) {
        num = base;
        den = width;
    } else {
        num = 4LL * ws_cfg_den;
        den = 3LL * ws_cfg_num;
    }
    if (den <= 0) return v;
    return clamp32(div_round((int64_t)v * num, den));
}

// With a margin only the flags under the mask still reject; without one any flag does. Flags 2
// with mask 1 therefore reject only when there is no margin.
int psx_ws_masked_reject(uint32_t flags, uint32_t mask) { return margin() > 0 ? (flags & mask) != 0 : flags != 0; }
int psx_ws_cull_keep_result(int vanilla, int forced) { return margin() > 0 ? forced != 0 : vanilla; }
int psx_ws_branch_keep(int taken) { return ws_cull_branch_keep_m(taken, margin()); }

int32_t psx_ws_cull_scale(int32_t v, int32_t half)
{
    const int32_t m = margin();
    // A half extent of 0 or less cannot serve as a divisor, so the value passes unchanged.
    // Otherwise, with half 160 and a margin of 53, 200 becomes 200 * 213 / 160 = 266.
    if (m <= 0 || half <= 0) return v;
    return clamp32((int64_t)v * (half + m) / half);
}

int32_t psx_ws_cull_lui_hi(int32_t imm16)
{
    const int32_t m = margin();
    int32_t v = imm16;
    // Widens the immediate before it moves to the upper half: with a margin of 53, 160 becomes 213
    // and the result is 0x00D50000. The shift is done unsigned because v can be negative.
    if (m > 0) v = imm16 > 0 ? imm16 + m : imm16 < 0 ? imm16 - m : 0;
    return (int32_t)((uint32_t)v << 16);
}

// The BLTZ test for values carrying the coordinate in their upper half, so the margin is scaled by
// 65536. With a margin of 53 the branch is taken below -3473408; with 0 it is a plain sign test.
int psx_ws_cull_bltz_hi(int32_t v) { return (int64_t)v < -((int64_t)margin() * 65536); }

// Widens a half angle, with 4096 units to a full turn, by scaling its tangent with (m + 160) /
// 160. For 512, which is 45 degrees, and a margin of 53, the tangent goes from 1 to 1.33125 and
// the angle to 604.
int32_t psx_ws_widen_angle_q12(int32_t a, int32_t m)
{
    if (m <= 0) return a;
    if (a == 0) return 0;
    // 1024 is a quarter turn, where the tangent has no finite value, so angles stop at 1023. The
    // unsigned cast sends negative angles here too.
    if ((uint32_t)a > 1023u) return 1023;
    const double k = 2.0 * M_PI / 4096.0;
    const long r = std::lround(std::atan(std::tan(a * k) * (m + 160) / 160.0) / k);
    return (int32_t)std::clamp<long>(r, 1, 1023);
}

int32_t psx_ws_angle_widen(int32_t a)
{
    ++s_angle_calls;
    const int32_t m = margin();
    if (m <= 0) {
        ++s_angle_identities;
        return a;
    }
    const int32_t w = psx_ws_widen_angle_q12(a, m);
    s_angle_max_vanilla = std::max(s_angle_max_vanilla, (uint32_t)a);
    s_angle_max_widened = std::max(s_angle_max_widened, (uint32_t)w);
    return w;
}

// Tests a point against a cone around the forward vector, whose components use 4096 as one; cosine
// uses 1024 as one. Only the horizontal limit grows with m. For forward (4096, 0, 0), cosine 512
// and x 1000, the limit is about 1732: z may reach that, while y may reach about 2305 with m 53.
int psx_ws_aspect_cone_contains(int32_t x, int32_t y, int32_t z, int32_t fx, int32_t fy, int32_t fz, int32_t cosine,
                                int32_t m)
{
    if (cosine < 1 || cosine > 1023 || m < 0) return 0;
    const double L = std::hypot((double)fx, (double)fy);
    // A forward vector with no x or y part defines no horizontal axis, and L is a divisor below.
    if (L < 1) return 0;
    const double d = ((double)x * fx + (double)y * fy + (double)z * fz) / 4096.0;
    // Points behind the viewer or level with it are outside, however wide the cone is.
    if (d <= 0) return 0;
    const double c = cosine / 1024.0;
    // The distance along the axis times the tangent of the half angle, derived from its cosine.
    const double e = d * std::sqrt((1 - c * c) / (c * c));
    // The offset is split into a part along the view's up direction and a part along its
    // horizontal side direction, so that widening the picture does not also relax the vertical
    // limit.
    const double vertical = std::fabs(((double)fz * fy * y + (double)fx * fz * x - L * L * z) / (4096.0 * L));
    if (vertical > e) return 0;
    const double horizontal = std::fabs(((double)x * fy - (double)y * fx) / L);
    return horizontal <= (m + 160) / 160.0 * e;
}

// Returns 0 to keep the object and nonzero to reject it. The game's own keep is final; its reject
// is overturned if the object lies in the widened cone, or was visible and lies just outside it,
// and, near or past the edge, if the draw queue has room.
int psx_ws_aspect_cone_result(uint32_t address, int vanilla, uint32_t object, int32_t x, int32_t y, int32_t z)
{
    const uint32_t k = address & kMask29;
    ConeSite *site = nullptr;
    for (int i = 0; i < s_cone_n && !site; ++i)
        if (s_cone[i].address == k) site = &s_cone[i];
    if (!site) return vanilla;
    auto count = [&](int which) {
        ++s_cone_counters[which];
        ++site->counters[which];
    };
    count(kCalls);
    const int32_t m = margin();
    if (m <= 0) {
        count(kIdentities);
        if (s_wide_latched) {
            std::memset(s_visibility, 0, sizeof s_visibility);
            s_wide_latched = 0;
        }
        return vanilla;
    }
    s_wide_latched = 1;
    // High-water marks are sampled at each cone test with a margin, before any verdict, so they
    // also cover objects that are kept at once.
    for (int q = 0; q < 3; ++q)
        if (s_queue_count_addr[q]) s_queue_high[q] = std::max<uint32_t>(s_queue_high[q], psx_read_half(s_queue_count_addr[q]));

    // The visibility entry of (site, object).
    const uint32_t f = wsrt::frame();
    // The visibility table is open-addressed: site and object hash to a start, and at most eight
    // slots from there, wrapping at 512, are searched.
    const uint32_t h = (((k >> 2) * 119u) ^ ((object >> 2) * 433u)) % 512u;
    ConeVisibility *entry = nullptr, *oldest = nullptr;
    for (uint32_t p = 0; p < 8 && !entry; ++p) {
        ConeVisibility &e = s_visibility[(h + p) % 512u];
        if (e.site == k && e.object == object && e.object != 0) {
            entry = &e;
            // Clearing the mark denies hysteresis to an object not tested for more than 120
            // frames. The unsigned difference stays right when the frame counter wraps.
            if (f - e.frame > 120) e.visible = 0; // unseen too long: taken anew
            e.frame = f;
        }
    }
    if (!entry) {
        // Takes the first free or expired slot of the eight, or else the least recently used. When
        // none is free, the loop has set oldest in each case, so the fallback is not null. The
        // signed difference orders frames across a wrap.
        for (uint32_t p = 0; p < 8 && !entry; ++p) {
            ConeVisibility &e = s_visibility[(h + p) % 512u];
            if (e.object == 0 || f - e.frame > 120) entry = &e;
            else if (!oldest || (int32_t)(e.frame - oldest->frame) < 0) oldest = &e;
        }
        if (!entry) entry = oldest;
        *entry = ConeVisibility{k, object, f, 0, {0, 0, 0}};
    }
    if (vanilla == 0) {
        entry->visible = 1;
        count(kVanillaKeep);
        return 0;
    }
    // The forward vector is read from guest memory as three consecutive signed halfwords, and only
    // once the game wants to reject.
    const int32_t fx = (int16_t)psx_read_half(s_cone_forward), fy = (int16_t)psx_read_half(s_cone_forward + 2),
                  fz = (int16_t)psx_read_half(s_cone_forward + 4);
    const int32_t cos_t = (int32_t)site->cosine;
    // Clearly inside: the cone is narrowed by the guard pixels, but never below the original
    // width. These objects are kept without the queue check.
    if (psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, cos_t, std::max(m - wsrt::ws_cull_guard_pixels, 0))) {
        entry->visible = 1;
        count(kVisibleKeep);
        return 0;
    }
    const bool guard = psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, cos_t, m) != 0;
    // Hysteresis: an object already visible survives up to m plus the extra pixels, while a new
    // one must lie within m. This keeps objects at the edge from flickering in and out.
    if (!guard && (!entry->visible || !psx_ws_aspect_cone_contains(x, y, z, fx, fy, fz, cos_t, m + s_cone_hysteresis))) {
        entry->visible = 0;
        count(kOutsideReject);
        return 1;
    }
    if (site->queue_check) {
        // Object 0 has no type to read, so a site with the queue check rejects it.
        bool reject = object == 0;
        if (!reject) {
            const uint32_t type = psx_read_byte(object + s_cone_type_offset);
            // A type above 31 has no mask bit and belongs to no queue, so it is not rejected; the
            // limit also keeps the shift below defined. The first queue whose mask holds the type
            // decides alone.
            for (int q = 0; q < 3 && type <= 31; ++q) {
                if (!(s_queue_mask[q] & (1u << type))) continue;
                if (s_queue_capacity[q] && s_queue_count_addr[q]) {
                    // The count from which objects are turned away: a capacity of 64 with a
                    // reserve of 8 rejects from 56 on, leaving room for what the game draws
                    // itself. A reserve above the capacity gives 0, which rejects all.
                    const uint32_t reserve =
                        (uint32_t)s_cone_reserve > s_queue_capacity[q] ? 0 : s_queue_capacity[q] - (uint32_t)s_cone_reserve;
                    reject = psx_read_half(s_queue_count_addr[q]) >= reserve;
                }
                break;
            }
        }
        if (reject) {
            // Forgetting visibility means the object must come back within the margin itself, not
            // just within the hysteresis band.
            entry->visible = 0;
            count(kQueueReject);
            return 1;
        }
    }
    entry->visible = 1;
    count(guard ? kGuardKeep : kHysteresisKeep);
    return 0;
}

int psx_ws_nclip_branch(uint32_t address, uint32_t word, uint32_t value, int taken)
{
    // The table first: code that is no site costs no margin computation.
    const KeyedSite *s = keyed_find(s_nclip, g_ws_nclip_site_count, address, word);
    if (!s || !gpu_ws_precise_nclip_enabled()) return taken; // (enabled only with a margin)
    int sign = 0;
    const int valid = s_nclip_previous[s - s_nclip] ? gte_nclip_native_wide_previous_sign((int32_t)value, &sign)
                                                    : gte_nclip_native_wide_sign((int32_t)value, &sign);
    // Without a valid native-wide sign for this value, the game's own decision stands.
    if (!valid) return taken;
    const uint32_t op = word >> 26;
    int outcome;
    // Replays the branch on the new sign: opcode 7 is BGTZ and 6 is BLEZ, and for opcode 1 bit 16
    // tells BGEZ from BLTZ. A sign of 0 thus takes BLEZ and BGEZ but not the other two.
    if (op == 7) outcome = sign > 0;
    else if (op == 6) outcome = sign <= 0;
    else outcome = (word & 0x10000u) ? sign >= 0 : sign < 0;
    // taken may be any nonzero value, so it is reduced to a truth value before the comparison.
    if (outcome != (taken != 0)) ++ws_nclip_rescues;
    return outcome;
}

int psx_ws_func_has_screen_cull(const uint32_t *words, int count)
{
    return ws_recognise_screen_cull(words, count, ws_cull_w_imms, ws_cull_w_count, ws_cull_h_imms, ws_cull_h_count);
}

int psx_ws_cull_bltz_at(const uint32_t *words, int count, int index)
{
    return ws_recognise_bltz_guard(words, count, index, ws_cull_w_imms, ws_cull_w_count);
}

} // extern "C"

namespace wsrt {

// Must run after every change to a site table or to the automatic switches, or
// g_ws_interp_sites_live would describe the old state.
void refresh_interp_live()
{
    // Bumped even when the totals stay equal, because a new list of the same length can name other
    // addresses.
    g_code_hooks_gen++;
    int any = s_masked_n + s_keep_n + s_scale_n + s_angle_n + s_signed_n + g_ws_nclip_site_count + s_cone_n;
    for (const PlainList *l : kPlainLists) any += l->n;
    any += gpu_ws_local_viewport_width_site_count() + backdrop_site_count();
    g_ws_interp_sites_live = any > 0 || ws_auto_cull_on_cfg || auto_backdrop_on();
}

void sites_debug(WidescreenDebugInfo *out)
{
    // The size comes from the source array, so out->cone must hold eight 64-bit counters in the
    // order of the outcome enum.
    std::memcpy(out->cone, s_cone_counters, sizeof s_cone_counters);
    for (int q = 0; q < 3; ++q) out->queue_high_water[q] = s_queue_high[q];
    out->angle_calls = s_angle_calls;
    out->angle_identities = s_angle_identities;
    out->angle_max_vanilla = s_angle_max_vanilla;
    out->angle_max_widened = s_angle_max_widened;
}

void set_auto_cull(bool on)
{
    // Stored before the refresh, which reads it to work out the live flag.
    ws_auto_cull_on_cfg = on;
    refresh_interp_live();
}

} // namespace wsrt
