// Widescreen runtime, state and modes: the configuration, the cull margin every widened test
// starts from, the game-mode judgement, the per-frame decision to present at 4:3, the GTE
// projection count and the overhang evidence that feed it, and the debug record.

#include "gpu/ws_internal.h"
#include "core/guest_marks.h"
#include "gpu/ws_cull_math.h"
#include "gpu/ws_sites.h"

#include "core/gte_enhance.h"
#include "core/memory.h"
#include "core/pgxp.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
// Holds the generation, the frame, the margin, the activation margin and the keep flag, in that
// order. The keep flag starts at 0 and margin_memo sets it.
WsKeptMargin g_ws_kept_margin = {0, 0, 0, 0, 0};
uint32_t g_ws_margin_inputs_gen = 0;
int ws_mode = 0;
int ws_cfg_num = 4, ws_cfg_den = 3;
// Horizontal scale of ratio mode as a reduced fraction, 4:3 divided by the configured ratio: 16:9
// gives 3/4. It is 1/1 in the other modes, which the margin code reads as no ratio.
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
}

namespace wsrt {

// A negative override means none is set, while 0 is a real override that forces a zero margin.
int ws_margin_override = -1, ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
bool ws_full_2d = false, ws_gte_game_mode_cfg = false, ws_precise_nclip_cfg = false, ws_clear_reveal = false,
     ws_auto_ui_squash = false, ws_auto_ui_in_place = false, ws_auto_ui_proportional = false;
bool ws_local_view_only = false, ws_local_view_scope = false;
GpuWsScenePredicate world_scene = nullptr;
uint32_t ws_last_tag_stamp = (uint32_t)-1000, ws_last_3d_stamp = (uint32_t)-1000;

namespace {

// A non-zero answer from native_scene forces 4:3. The answers of retained_scene (1, 2 or other)
// are told apart in native43_decision.
GpuWsScenePredicate native_scene = nullptr, retained_scene = nullptr;
uint32_t ws_gameplay_state_addr = 0;
uint32_t ws_gameplay_state_values[16];
int ws_gameplay_state_value_count = 0;

// Per-frame evidence; every stamp starts 1000 frames back so no test holds before evidence.
constexpr uint32_t kStampBack = 1000;
// The frame value 0xFFFFFFFF stands for no frame counted yet. At frame 0 it equals f - 1, but the
// count beside it is still 0, so the previous count comes out as 0 either way.
uint32_t ws_gte_frame = 0xFFFFFFFFu, ws_gte_count = 0, ws_gte_prev_verts = 0;
// A "last" stamp is the latest frame whose count reached its threshold. A "sust" stamp moves only
// when the frame just before reached it as well.
uint32_t ws_last_gte_stamp = -kStampBack, ws_last_world3d_stamp = -kStampBack, ws_sust_world3d_stamp = -kStampBack;
uint32_t ws_ovh_frame = 0xFFFFFFFFu, ws_ovh_count = 0, ws_ovh_prev = 0, ws_last_ovh_stamp = -kStampBack,
         ws_sust_ovh_stamp = -kStampBack;

// The widescreen hold of the 3D-evidence latch: last evaluated frame, hold start, evaluated
// before, holding.
struct SceneLatch {
    // Four 32-bit fields leave no padding, which gpu_ws_present_native_43 relies on when it
    // compares two latches with memcmp.
    int32_t last_frame, hold_start, evaluated, hold;
} ws_scene_latch{};

// The retained-scene cache: valid, cached decision, armed, display-area key.
struct SceneHold {
    // The cached decision counts only while valid is set, so the starting value of 1 is never
    // returned.
    int valid, value, armed;
    uint32_t key;
} s_ws_scene_hold{0, 1, 0, 0};

uint32_t s_ws_fmv_frame_cache = 0xFFFFFFFFu;
int s_ws_fmv_cached = 0;

// The evidence a render pass's checkpoint holds.
struct Evidence {
    // There is one slot, so a second save overwrites the first. The field order must match the
    // positional initialiser in evidence_checkpoint_save.
    uint32_t gte_frame, gte_count, gte_prev_verts, last_gte, last_world3d, sust_world3d;
    uint32_t ovh_frame, ovh_count, ovh_prev, last_ovh, sust_ovh, last_tag, last_3d;
    SceneLatch latch;
    SceneHold hold;
    uint32_t fmv_frame;
    int fmv_cached;
} s_pass_evidence{};
// The title counts as 2D: PSX_WS_FORCE_2D beginning with 1 (read once per run), or ws_full_2d.
bool ws_full_2d_mode()
{
    static int env = -1;
    if (env < 0) {
        const char *v = std::getenv("PSX_WS_FORCE_2D");
        env = v && v[0] == '1' ? 1 : 0;
    }
    return env == 1 || ws_full_2d;
}

// gate_matches answers true for a gate that is not set, so ws_game_mode asks this first; otherwise
// a title without a gate would count as in game at all times.
bool gameplay_gate_set() { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count > 0; }

// The local-viewport case of the game-mode rule: configured native, recent split, gate open.
bool local_viewport_case()
{
    if (!(ws_local_viewport_cfg && ws_local_viewport_native) || !split_ages_recent()) return false;
    return gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_values,
                        ws_local_viewport_state_value_count);
}

bool world_scene_now() { return ws_mode == 2 && world_scene && world_scene() != 0; }

// The 3D-evidence latch (the last step of the scene result).
int evidence_latch()
{
    // Returns 1 for 4:3 and 0 for wide. Only sustained overhang can start the wide hold; world 3D
    // evidence can merely prolong one already running.
    const uint32_t f = frame();
    SceneLatch &l = ws_scene_latch;
    // A frame number below the last evaluated one means the count went back, so a hold dated by
    // the later numbers is dropped.
    if (l.evaluated && (int32_t)f < l.last_frame) l.hold = 0;
    l.evaluated = 1;
    l.last_frame = (int32_t)f;
    // Sustained overhang aged 0 to 6 frames renews the hold. With the stamp at frame 100 and no
    // other evidence, frame 106 renews it last, frames 107 to 112 stay wide, and frame 113 returns
    // to 4:3.
    if (f - ws_sust_ovh_stamp <= 6) {
        l.hold = 1;
        l.hold_start = (int32_t)f;
        return 0;
    }
    if (l.hold && f - ws_last_world3d_stamp < 3) {
        l.hold_start = (int32_t)f;
        return 0;
    }
    if (!l.hold) return 1;
    if (f - (uint32_t)l.hold_start < 7) return 0;
    l.hold = 0;
    return 1;
}

int scene_result()
{
    // Returns 1 for 4:3 and 0 for wide, like the latch. Outside the game the hold is cleared too,
    // so it can't carry over into the next stretch of play.
    if (!ws_game_mode()) {
        ws_scene_latch.hold = 0;
        return 1;
    }
    if (world_scene_now()) return 0;
    if (local_viewport_case()) return 0;
    // For these titles the game-mode answer alone is enough for wide; neither the backdrop
    // extension nor the overhang evidence is consulted.
    if (ws_full_2d_mode() || ws_gte_game_mode_cfg) return 0;
    if (bdx_forces_43()) {
        ws_scene_latch.hold = 0;
        return 1;
    }
    return evidence_latch();
}

int fmv_now()
{
    const uint32_t f = frame();
    // The first ask in a frame settles the answer for that whole frame, even if the display mode
    // changes later in it.
    if (s_ws_fmv_frame_cache == f) return s_ws_fmv_cached;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s_ws_fmv_frame_cache = f;
    s_ws_fmv_cached = (d.depth24 || mdec_recently_active(30)) ? 1 : 0;
    return s_ws_fmv_cached;
}

} // namespace

// Stamps are compared by unsigned subtraction, so ages stay right when the number wraps, and a
// stamp ahead of the current frame looks very old instead of recent.
uint32_t frame() { return (uint32_t)s_frame_count; }

void evidence_checkpoint_save()
{
    // The values are positional: keep this list in the order of the Evidence fields, since
    // neighbours of the same type would swap without an error.
    s_pass_evidence = Evidence{ws_gte_frame,         ws_gte_count,       ws_gte_prev_verts, ws_last_gte_stamp,
                               ws_last_world3d_stamp, ws_sust_world3d_stamp, ws_ovh_frame, ws_ovh_count,
                               ws_ovh_prev,          ws_last_ovh_stamp,  ws_sust_ovh_stamp, ws_last_tag_stamp,
                               ws_last_3d_stamp,     ws_scene_latch,     s_ws_scene_hold,   s_ws_fmv_frame_cache,
                               s_ws_fmv_cached};
}

void evidence_checkpoint_restore()
{
    const Evidence &e = s_pass_evidence;
    ws_gte_frame = e.gte_frame, ws_gte_count = e.gte_count, ws_gte_prev_verts = e.gte_prev_verts;
    ws_last_gte_stamp = e.last_gte, ws_last_world3d_stamp = e.last_world3d, ws_sust_world3d_stamp = e.sust_world3d;
    ws_ovh_frame = e.ovh_frame, ws_ovh_count = e.ovh_count, ws_ovh_prev = e.ovh_prev;
    ws_last_ovh_stamp = e.last_ovh, ws_sust_ovh_stamp = e.sust_ovh;
    ws_last_tag_stamp = e.last_tag, ws_last_3d_stamp = e.last_3d;
    ws_scene_latch = e.latch;
    s_ws_scene_hold = e.hold;
    s_ws_fmv_frame_cache = e.fmv_frame, s_ws_fmv_cached = e.fmv_cached;
    // The generation is moved on, not restored. Putting back an older number could make a margin
    // worked out from the replaced evidence look current.
    margin_inputs_changed();
}

// Cross-multiplied test for strictly wider than 4:3: 16:9 gives 48 > 36 and passes, 4:3 gives 12 >
// 12 and does not.
bool nw_wide_configured() { return ws_mode == 2 && 3 * ws_cfg_num > 4 * ws_cfg_den; }

bool local_view_allows() { return !ws_local_view_only || ws_local_view_scope; }

namespace {

// The margin the configured ratio gives (the half of a 320-pixel picture the ratio adds, rounded,
// plus the cull guard), worked out again only when the ratio or the guard changes: the culling
// sites ask for it at every hit.
struct RatioMargin {
    // The defaults agree with each other: a 1/1 ratio with no guard gives margin 0, so no first
    // calculation is needed.
    int xnum = 1, xden = 1, guard = 0, margin = 0;
};
RatioMargin s_ratio_margin;

int ratio_margin()
{
    RatioMargin &m = s_ratio_margin;
    // Adding half of xnum before the division rounds to the nearest pixel. For 16:9 (3/4) this is
    // (1 * 160 + 1) / 3 = 53, and a guard of 8 makes it 61.
    if (m.xnum != ws_xnum || m.xden != ws_xden || m.guard != ws_cull_guard_pixels)
        m = RatioMargin{ws_xnum, ws_xden, ws_cull_guard_pixels,
                        ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels};
    return m.margin;
}

} // namespace

// Whatever changes a setting or stamp behind the margin must call this, or margin_memo may go on
// returning the old value within the frame.
void margin_inputs_changed() { ++g_ws_margin_inputs_gen; }

int margin_unscoped()
{
    // The override comes before everything else: it holds in each mode and during 4:3 scenes, and
    // the cull guard is not added to it.
    if (ws_margin_override >= 0) return ws_margin_override;
    // This branch does not ask for the 4:3 decision. A configured view anchor doubles the offset
    // before the guard is added.
    if (nw_wide_configured())
        return ws_nw_configured_offset() * (ws_view_anchor_configured() ? 2 : 1) + ws_cull_guard_pixels;
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    return ratio_margin();
}

bool ratio_active() { return ws_xnum != ws_xden && !gpu_ws_present_native_43(); }

int display_width_raw()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.width > 0 ? d.width : 320;
}

int visible_height_or_240()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.visible_height != 0 ? d.visible_height : 240;
}

bool gate_matches(uint32_t address, const uint32_t *values, int count)
{
    // An unset gate is open and the guest's memory is not read.
    if (address == 0 || count <= 0) return true;
    const uint32_t v = psx_read_word(address);
    for (int i = 0; i < count; ++i)
        if (values[i] == v) return true;
    return false;
}

bool split_ages_recent()
{
    // The ages start at 255, so a side that gets no age counts as old. Both sides must be at most
    // 8; the active flag plays no part.
    int active = 0, left = 255, right = 255;
    gpu_vertical_split_debug(&active, &left, &right);
    return left <= 8 && right <= 8;
}

} // namespace wsrt

using namespace wsrt;

extern "C" {

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode)
{
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode;
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    if (mode == 1) {
        // Euclid's algorithm reduces the fraction. For 16:9, a = 36 and b = 48 end with a = 12,
        // giving 3/4. The fallbacks above keep both terms positive, so a is never 0 at the
        // divisions.
        int a = 4 * den, b = 3 * num;
        while (b != 0) {
            const int t = a % b;
            a = b;
            b = t;
        }
        ws_xnum = 4 * den / a;
        ws_xden = 3 * num / a;
    } else {
        ws_xnum = ws_xden = 1;
    }
    margin_inputs_changed();
    // Comes last because the mode and ratio must be stored before the wide target is brought in
    // line with them.
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int flag)
{
    ws_full_2d = flag != 0;
    margin_inputs_changed();
}
void gpu_ws_set_gte_game_mode(int flag)
{
    ws_gte_game_mode_cfg = flag != 0;
    margin_inputs_changed();
}
void gpu_ws_set_clear_reveal(int flag) { ws_clear_reveal = flag != 0; }
void gpu_ws_set_auto_ui_in_place(int flag) { ws_auto_ui_in_place = flag != 0; }
void gpu_ws_set_auto_ui_proportional(int flag) { ws_auto_ui_proportional = flag != 0; }

void gpu_ws_set_auto_ui_squash(int flag)
{
    ws_auto_ui_squash = flag != 0;
    // Groups formed under the previous setting are not carried into the new one.
    prepass_reset_grouping();
}

void gpu_ws_set_precise_nclip(int flag)
{
    ws_precise_nclip_cfg = flag != 0;
    // Clearing this flag need not switch PGXP off, since other features may still want it, so the
    // enable is worked out again from all of them.
    gpu_pgxp_rederive_enable();
}

int gpu_pgxp_rederive_enable(void)
{
    // PGXP runs while at least one of these four users wants it. Call this again whenever one of
    // them changes.
    const bool on = gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg ||
                    s_native_wide_projection_correction;
    return pgxp_set_enabled(on ? 1 : 0);
}

void gpu_ws_set_margin_override(int pixels)
{
    // Every negative value is stored as -1, so the getter reports one single form of "no
    // override".
    ws_margin_override = pixels < 0 ? -1 : pixels;
    margin_inputs_changed();
}
int gpu_ws_margin_override(void) { return ws_margin_override; }

void gpu_ws_set_cull_guard_pixels(int n)
{
    ws_cull_guard_pixels = n < 0 ? 0 : n > 256 ? 256 : n;
    margin_inputs_changed();
}
void gpu_ws_set_activation_guard_pixels(int n)
{
    ws_activation_guard_pixels = n < 0 ? 0 : n > 256 ? 256 : n;
    margin_inputs_changed();
}

void gpu_ws_set_gameplay_state_gate(uint32_t address, const uint32_t *values, int count)
{
    ws_gameplay_state_addr = address;
    // A null list gives a count of 0, which leaves the gate unset whatever the address. Entries
    // past the sixteenth are dropped, and the rest are copied, so the caller's array need not
    // outlive the call.
    ws_gameplay_state_value_count = values ? (count < 0 ? 0 : count > 16 ? 16 : count) : 0;
    for (int i = 0; i < ws_gameplay_state_value_count; ++i) ws_gameplay_state_values[i] = values[i];
    margin_inputs_changed();
}

void gpu_ws_set_local_view_only(int flag)
{
    ws_local_view_only = flag != 0;
    margin_inputs_changed();
}
void gpu_ws_set_local_view_scope(int flag)
{
    ws_local_view_scope = flag != 0;
    margin_inputs_changed();
}
int gpu_ws_local_view_only(void) { return ws_local_view_only ? 1 : 0; }

void psx_mod_set_world_scene_predicate(GpuWsScenePredicate predicate)
{
    // The predicate's answer can change without moving the generation. That is harmless to the
    // kept margin because the answer counts only in mode 2, where margin_memo keeps nothing.
    world_scene = predicate;
    margin_inputs_changed();
}
void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate predicate)
{
    native_scene = predicate;
    margin_inputs_changed();
}

void psx_mod_set_retained_scene_predicate(GpuWsScenePredicate predicate)
{
    retained_scene = predicate;
    // A decision cached under the previous predicate must not be returned for the new one.
    s_ws_scene_hold = SceneHold{0, 1, 0, 0};
    margin_inputs_changed();
}

namespace {

// The culling margin the sites ask for at every hit, kept while nothing it is worked out from
// changes: in ratio mode or with widescreen off (native-wide the margin follows the display and the
// local viewport), with no native-scene predicate, no native local viewport and no gameplay gate
// (whose RAM word the 4:3 decision reads through the bus, where the lock-step verifier and the debug
// server's read watch see it). There the margin follows the settings, the frame, the evidence
// stamps, the backdrop-extension latch and the 4:3 decision's own latches: every change of those
// but the frame moves g_ws_margin_inputs_gen. A second ask with the same inputs and latches would find
// the same answer and leave the latches as they are, so the kept one stands in for it.
const WsKeptMargin &margin_memo()
{
    WsKeptMargin &m = g_ws_kept_margin;
    if (ws_kept_margin_stands(frame())) return m;
    int x = 0;
    // A margin below 0, as a ratio narrower than 4:3 gives, becomes 0. When the local-view rule
    // disallows widening, margin_unscoped is not called at all.
    if (local_view_allows()) x = std::max(margin_unscoped(), 0);
    const bool keep = ws_mode != 2 && !native_scene && !(ws_local_viewport_cfg && ws_local_viewport_native) &&
                      !gameplay_gate_set();
    // The generation is read here, after margin_unscoped, because the 4:3 decision inside it may
    // move the number. One read beforehand would mark the new entry as out of date at once.
    m = WsKeptMargin{g_ws_margin_inputs_gen, frame(), x, ws_cull_activation_margin_m(x, ws_activation_guard_pixels),
                     keep ? 1 : 0};
    return m;
}

} // namespace

int psx_ws_x_margin(void) { return margin_memo().margin; }

int psx_ws_activation_margin(void) { return margin_memo().activation; }

int gpu_ws_precise_nclip_enabled(void)
{
    if (!ws_precise_nclip_cfg || !local_view_allows()) return 0;
    return margin_unscoped() > 0 ? 1 : 0;
}

int ws_game_mode(void)
{
    // The tests run from explicit signals to inferred ones, and the first that decides ends the
    // search.
    if (world_scene_now()) return 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && split_ages_recent()) {
        if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count <= 0) return 1;
        if (gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_values,
                         ws_local_viewport_state_value_count))
            return 1;
    }
    // A gate that is set gives the final answer: if its word does not match, the 2D setting and
    // the recent evidence below are not looked at.
    if (gameplay_gate_set())
        return gate_matches(ws_gameplay_state_addr, ws_gameplay_state_values, ws_gameplay_state_value_count) ? 1 : 0;
    if (ws_full_2d_mode()) return 1;
    // GTE evidence holds for ages 0 to 45 frames, the tag evidence below only for ages 0 to 2.
    if (ws_gte_game_mode_cfg && frame() - ws_last_gte_stamp < 46) return 1;
    return frame() - ws_last_tag_stamp < 3 ? 1 : 0;
}

} // extern "C"

namespace {

int native43_decision()
{
    // With widescreen off the answer is 0, not 1, so 0 alone does not mean that a wide picture is
    // shown.
    if (ws_mode == 0) return 0;
    if (native_scene && native_scene() != 0) return 1;
    // Runs before the film test so that the evidence latch is also brought up to date in frames
    // that show a film.
    const int r = scene_result();
    // True when no retained-scene rule applies; 4:3 then follows from either the scene result or a
    // film.
    const bool p = !retained_scene || ws_mode != 2;
    if (r == 1 && p) return 1;
    const int fmv = fmv_now();
    if (p) return fmv;
    const int pred = retained_scene();
    // A film caches 4:3 and disarms the hold. If the predicate answers 1 right afterwards, that
    // cached 4:3 is what gets held; an answer of 2 falls through to the fresh scene result.
    if (fmv) {
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.value = 1;
        s_ws_scene_hold.armed = 0;
        return 1;
    }
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Packs the display origin into one number, with 1024 as the width of a VRAM row: x = 320, y =
    // 240 gives 246080.
    const uint32_t key = (uint32_t)d.y * 1024u + (uint32_t)d.x;
    // An answer of 1 arms the hold and records the display origin. An answer of 2 only continues
    // an armed hold while the origin stays the same.
    if (pred == 1 || (pred == 2 && s_ws_scene_hold.armed && s_ws_scene_hold.key == key)) {
        if (pred == 1) s_ws_scene_hold.key = key;
        s_ws_scene_hold.armed = 1;
        // The held decision wins over the fresh one: if the last ordinary frame was wide (0), a
        // retained frame stays wide even when r is 1.
        if (s_ws_scene_hold.valid) return s_ws_scene_hold.value;
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.value = r;
        return r;
    }
    // An ordinary frame follows the scene result and stores it, ready for a later retained frame
    // to hold.
    s_ws_scene_hold.armed = 0;
    s_ws_scene_hold.valid = 1;
    s_ws_scene_hold.value = r;
    return r;
}

} // namespace

extern "C" {

int gpu_ws_present_native_43(void)
{
    // A decision that moves its own latches (a new frame, a hold taken or dropped) changes what
    // the kept culling margin was worked out from.
    const SceneLatch latch = ws_scene_latch;
    const uint32_t fmv_frame = s_ws_fmv_frame_cache;
    const int fmv_cached = s_ws_fmv_cached;
    const int r = native43_decision();
    // The retained-scene hold needs no comparison: it moves only in mode 2, where no margin is
    // kept.
    if (std::memcmp(&latch, &ws_scene_latch, sizeof latch) != 0 || fmv_frame != s_ws_fmv_frame_cache ||
        fmv_cached != s_ws_fmv_cached)
        margin_inputs_changed();
    return r;
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

void psx_ws_note_gte_project(int n)
{
    const uint32_t f = frame();
    if (f != ws_gte_frame) {
        // The old count passes on only from the frame directly before; after a gap the previous
        // count is 0.
        ws_gte_prev_verts = ws_gte_frame == f - 1 ? ws_gte_count : 0;
        ws_gte_frame = f;
        ws_gte_count = 0;
    }
    const uint32_t before = ws_gte_count;
    ws_gte_count += (uint32_t)n;
    // The stamp moves once per frame, so further projections in that frame do not discard the kept
    // margin.
    if (ws_gte_game_mode_cfg && ws_gte_count > 2 && ws_last_gte_stamp != f) {
        ws_last_gte_stamp = f;
        margin_inputs_changed();
    }
    // Comparing the counts before and after catches the one call that crosses 48, even when it
    // jumps past, as from 47 to 50.
    if (ws_gte_count >= 48 && before < 48) {
        // Must come before the next line: it needs the stamp of the earlier crossing. Crossings in
        // frames 99 and 100 set the sustained stamp to 100.
        if (ws_last_world3d_stamp == f - 1) ws_sust_world3d_stamp = f;
        ws_last_world3d_stamp = f;
        margin_inputs_changed();
    }
}

void ws_note_overhang(void)
{
    const uint32_t f = frame();
    if (f != ws_ovh_frame) {
        ws_ovh_prev = ws_ovh_frame == f - 1 ? ws_ovh_count : 0;
        ws_ovh_frame = f;
        ws_ovh_count = 0;
    }
    // The count goes on rising after the fourth overhang, so the stamp test limits this to once
    // per frame.
    if (++ws_ovh_count >= 4 && ws_last_ovh_stamp != f) {
        if (ws_last_ovh_stamp == f - 1) ws_sust_ovh_stamp = f;
        ws_last_ovh_stamp = f;
        margin_inputs_changed();
    }
}

void gpu_ws_reset_frame_trackers(void)
{
    // Dated back from the current frame, because a plain 0 would pass for fresh evidence when the
    // frame number is small.
    const uint32_t back = frame() - kStampBack;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = back;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = back;
    ws_last_tag_stamp = ws_last_3d_stamp = back;
    ws_gte_frame = ws_ovh_frame = 0xFFFFFFFFu;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_ovh_count = ws_ovh_prev = 0;
    ws_scene_latch = SceneLatch{};
    s_ws_scene_hold = SceneHold{0, 1, 0, 0};
    s_ws_fmv_frame_cache = 0xFFFFFFFFu;
    s_ws_fmv_cached = 0;
    bdx_reset(); // marks the margin's inputs changed
}

void gpu_ws_pass_checkpoint_save(void)
{
    evidence_checkpoint_save();
    tags_checkpoint_save();
    prepass_checkpoint_save();
    bdx_checkpoint_save();
}

void gpu_ws_pass_checkpoint_restore(int tables)
{
    // The evidence and backdrop-extension state is restored whatever the argument; tables is
    // passed only to the tag and prepass parts.
    evidence_checkpoint_restore();
    tags_checkpoint_restore(tables != 0);
    prepass_checkpoint_restore(tables != 0);
    bdx_checkpoint_restore();
}

void gpu_ws_get_debug(WidescreenDebugInfo *out)
{
    if (!out) return;
    *out = WidescreenDebugInfo{};
    // This evaluates the real decision and can move its latches, so it runs before the stamps are
    // copied, and both fields that need it share one result.
    const int native43 = gpu_ws_present_native_43();
    out->ratio_configured = ws_xnum != ws_xden;
    out->ratio_active = ws_xnum != ws_xden && !native43;
    out->game_mode = ws_game_mode();
    out->native43 = native43;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->view_anchor_active = ws_view_anchor_configured();
    WsView v{};
    ws_view_current(&v);
    out->view[0] = v.left;
    out->view[1] = v.right;
    out->view[2] = v.shift;
    out->view[3] = v.pad_left;
    out->view[4] = v.pad_right;
    out->host_frame = s_frame_count;
    out->bg2d_generation = bg2d_generation();
    out->last_tag_stamp = ws_last_tag_stamp;
    out->last_3d_stamp = ws_last_3d_stamp;
    out->gte_prev_verts = ws_gte_prev_verts;
    out->sust_world3d_stamp = ws_sust_world3d_stamp;
    out->ovh_prev = ws_ovh_prev;
    out->sust_ovh_stamp = ws_sust_ovh_stamp;
    out->auto_ui_squash = ws_auto_ui_squash;
    out->auto_ui_in_place = ws_auto_ui_in_place;
    out->hud_dense = prepass_dense();
    out->prepass_rank = prepass_rank();
    out->hud_candidates = hud_candidates;
    out->hud_transforms = hud_transforms;
    sites_debug(out);
    bdx_debug(out);
}

} // extern "C"
