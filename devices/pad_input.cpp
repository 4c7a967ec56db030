// Pad input resolution and the mod pad hooks (see pad_input.h).
//
// pad_ext_resolve is the per-frame pipeline the frontend runs for each player: the guard, the mod
// controller source (or the player's host input), the mod pad transform, and for player 0 the
// local mouse. The callbacks are the frontend's; this module owns the order they run in and the
// two hooks mods install. A mod's record is never trusted: an invalid controller state or pad
// output is replaced by the neutral one, counted per player, and reported on stderr at the first
// occurrence and every 600th after it (once every ten seconds at 60 frames, so a broken mod is
// visible without flooding the log). Emulation thread only.

#include "devices/pad_input.h"

#include <algorithm>
#include <cstdio>

#include "devices/sio.h"

namespace {

// Each mod record is made up of 32-bit fields, so 28, 44 and 40 bytes are seven, eleven and ten
// fields. The 24 of the description is three fields, four bytes of padding and an 8-byte pointer.
// Adding a field to a struct means changing its constant here too, or the size check refuses every
// record.
constexpr uint32_t kStateSize = 28;
constexpr uint32_t kFrameSize = 44;
constexpr uint32_t kOutputSize = 40;
constexpr uint32_t kDescSize = 24;
constexpr uint32_t kReportEvery = 600;
constexpr uint8_t kNegcon = 3;

constexpr PSXModControllerState kNeutralState = {kStateSize, 0xFFFF, 128, 128, 128, 128, 1};

// Keeps the caller's pad type, so a neutral answer releases buttons and centres sticks without
// switching the kind of pad.
PSXModPadOutput neutral_output(uint32_t type)
{
    return PSXModPadOutput{kOutputSize, 0xFFFF, type, 128, 128, 128, 128, 0, 0, 0};
}

// One player's controller source. A removal outlives the pointer: release_pending stays set until
// the next uncached sample reports it, and cache with cache_released repeats that frame's answer
// to later callers.
struct SourceHook {
    int (*source)(PSXModControllerState *);
    bool release_pending;
    bool cached;
    PSXModControllerState cache;
    int cache_released;
    uint32_t invalid_count;
};

// One player's transform. While active is false desc is zeroed, so its callback may be called only
// after testing active.
struct TransformHook {
    PadTransformDesc desc;
    bool active;
    bool release_pending;
    uint32_t invalid_count;
};

SourceHook s_source[2];
TransformHook s_transform[2];

uint8_t clamp_byte(uint32_t v) { return uint8_t(std::min<uint32_t>(v, 255)); }

bool state_valid(const PSXModControllerState &s)
{
    return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
           s.ry <= 255 && s.analog <= 1;
}

// The type <= 3 test must come before the shift, which keeps the shift count small. With
// allowed_types 0x9 (types 0 and 3), type 3 gives 9 >> 3 = 1 and passes, while type 1 gives 9 >> 1
// = 4, whose low bit is clear, and fails.
bool output_valid(const PSXModPadOutput &o, uint32_t allowed_types)
{
    return o.struct_size == kOutputSize && o.buttons <= 0xFFFF && o.type <= 3 && ((allowed_types >> o.type) & 1u) &&
           o.lx <= 255 && o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.extra0 <= 255 && o.extra1 <= 255 &&
           o.extra2 <= 255;
}

// The transform's answer becomes the pad: a digital pad has no sticks, a NeGcon keeps its analog
// values in stick bytes 1-3 (L, I, II) as psx_pad_apply_to_sio reads them.
void take_output(PsxNetPad *pad, const PSXModPadOutput &o)
{
    pad->buttons = uint16_t(o.buttons);
    pad->type = uint8_t(o.type);
    if (o.type == 0) {
        std::fill(pad->sticks, pad->sticks + 4, uint8_t(0x80));
    } else if (o.type == kNegcon) {
        pad->sticks[0] = clamp_byte(o.lx);
        pad->sticks[1] = clamp_byte(o.extra2);
        pad->sticks[2] = clamp_byte(o.extra0);
        pad->sticks[3] = clamp_byte(o.extra1);
    } else {
        pad->sticks[0] = clamp_byte(o.lx);
        pad->sticks[1] = clamp_byte(o.ly);
        pad->sticks[2] = clamp_byte(o.rx);
        pad->sticks[3] = clamp_byte(o.ry);
    }
}

// Shows the transform two views: frame is what it may read, base is the pad as resolved so far.
// They differ only in the extras and, for a digital pad, in the buttons and sticks taken from the
// real controller.
void run_transform(const PadExtOps *ops, int player, PsxNetPad *pad, bool from_source, int blocked)
{
    PSXModPadFrame frame{kFrameSize, uint32_t(player), pad->buttons, pad->sticks[0], pad->sticks[1],
                         pad->sticks[2], pad->sticks[3], pad->type, 0, 0, 0};
    if (ops->host_extras && !blocked) ops->host_extras(ops->user, player, &frame.extra0, &frame.extra1, &frame.extra2);
    if (!from_source && !blocked && pad->type == 0 && ops->host_pad) {
        // A digital pad carries no sticks, but a transform may want the real controller's.
        uint16_t buttons = 0xFFFF;
        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        if (ops->host_pad(ops->user, player, &buttons, sticks)) {
            frame.buttons = buttons;
            frame.lx = sticks[0];
            frame.ly = sticks[1];
            frame.rx = sticks[2];
            frame.ry = sticks[3];
        }
    }
    const PSXModPadOutput base{kOutputSize, pad->buttons, pad->type, pad->sticks[0], pad->sticks[1],
                               pad->sticks[2], pad->sticks[3], 0, 0, 0};
    // Starting from base means that a field the callback leaves alone keeps the pad's present
    // value.
    PSXModPadOutput out = base;
    // A zero answer leaves the pad exactly as it was resolved.
    if (!ops->pad_transform(ops->user, player, &frame, &base, &out)) return;
    // The transform still runs while input is blocked, so its choice of type is kept, but whatever
    // it pressed or moved is overwritten with neutral values.
    if (blocked) {
        out.buttons = 0xFFFF;
        out.lx = out.ly = out.rx = out.ry = 128;
        out.extra0 = out.extra1 = out.extra2 = 0;
    }
    take_output(pad, out);
}

} // namespace

// Runs guard, source or capture, transform and mouse in that order. The pad is filled in place by
// each step, so a later step sees the earlier one's result. A missing capture callback ends the
// call at once, before the guard or the mouse callbacks are reached.
extern "C" int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *pad)
{
    if (!ops || !ops->capture || !pad) return 0;
    const int blocked = ops->guard ? ops->guard(ops->user) : 0;
    int result = 0;
    bool from_source = false, produced = false, released = false;

    if (ops->source_sample) {
        PSXModControllerState state = kNeutralState;
        int rel = 0;
        if (ops->source_sample(ops->user, player, &state, &rel)) {
            // On the release frame the pad comes from source_release alone: released stops the
            // fallback to capture below, and produced stays false, so the transform is skipped for
            // this frame.
            if (rel) {
                if (ops->source_release) ops->source_release(ops->user, player, pad);
                result = 1;
                released = true;
            } else {
                // The host is sampled into a separate record because only its buttons are merged.
                // For example, state 0xFFFE and host 0xFFFD give 0xFFFC, both buttons pressed; a
                // failed capture counts as 0xFFFF and changes nothing.
                PsxNetPad host{};
                const int captured = ops->capture(ops->user, player, &host, blocked);
                // A button pressed on either side is pressed (active low: AND).
                pad->buttons = uint16_t(state.buttons & (captured ? host.buttons : 0xFFFFu));
                if (ops->source_resolve) ops->source_resolve(ops->user, player, &state, blocked, pad);
                from_source = produced = true;
            }
        }
    }
    // Also reached when a source callback exists but had nothing to deliver, so the player falls
    // back to host input.
    if (!released && !from_source) produced = ops->capture(ops->user, player, pad, blocked) != 0;
    if (produced) {
        if (ops->pad_transform) run_transform(ops, player, pad, from_source, blocked);
        result = 1;
    }

    if (player == 0) {
        // The mouse is folded in last, on top of the transform's sticks. A NeGcon is left out
        // because its stick bytes 2 and 3 hold analog button values, not a right stick; that case,
        // a blocked frame and a frame without a pad reset the mouse instead.
        if (result && !blocked && pad->type != kNegcon) {
            if (ops->mouse_fold) ops->mouse_fold(ops->user, pad->valid, pad->type, pad->buttons, &pad->sticks[2], &pad->sticks[3]);
        } else if (ops->mouse_reset) {
            ops->mouse_reset(ops->user);
        }
    }
    return result;
}

extern "C" int pad_ext_live(const PadInputGuards *guards)
{
    if (!guards) return 0;
    for (int32_t f : guards->flags)
        if (f) return 0;
    return 1;
}

// The order of calls is buttons, sticks, NeGcon values, then the type request, which is made on
// every call, even if the type has not changed.
extern "C" void psx_pad_apply_to_sio(int port, const PsxNetPad *pad)
{
    if ((port != 0 && port != 1) || !pad) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    sio_set_pad_state_slot(port, pad->buttons);
    const uint8_t *s = pad->sticks;
    if (pad->type == kNegcon) {
        sio_set_pad_sticks(port, s[0], 0x80, 0x80, 0x80);
        // Undoes the byte order of take_output: extra0, extra1 and extra2 were stored in bytes 2,
        // 3 and 1, so they arrive here as values 0, 1 and 2 again.
        sio_set_pad_negcon(port, s[2], s[3], s[1]);
    } else {
        sio_set_pad_sticks(port, s[0], s[1], s[2], s[3]);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
    // A type outside 0-3 is requested as digital.
    sio_request_pad_type(port, pad->type > 3 ? 0 : pad->type);
}

// ---- Controller sources ----------------------------------------------------------------------

extern "C" int psx_mod_set_controller_source(uint32_t player, int (*source)(PSXModControllerState *))
{
    if (player > 1) return 0;
    SourceHook &h = s_source[player];
    // Only a removal leaves a release pending; replacing one source directly with another does
    // not. A source installed while a release is still pending is first asked after that release
    // has been delivered.
    if (!source && h.source) h.release_pending = true;
    h.source = source;
    // Dropping the cache lets the change show in the next sample, even within the same frame.
    h.cached = false;
    return 1;
}

extern "C" void mod_controller_source_reset(void)
{
    for (SourceHook &h : s_source) {
        if (h.source) h.release_pending = true;
        h.source = nullptr;
        h.cached = false;
        h.invalid_count = 0;
    }
}

extern "C" void mod_controller_source_begin_frame(void)
{
    for (SourceHook &h : s_source) h.cached = false;
}

extern "C" int mod_controller_source_present(uint32_t player)
{
    return player <= 1 && s_source[player].source ? 1 : 0;
}

extern "C" int mod_controller_source_sample(uint32_t player, PSXModControllerState *state, int *released)
{
    if (released) *released = 0;
    if (player > 1 || !state) return 0;
    SourceHook &h = s_source[player];
    // The cached test matters after a release: by then neither a source nor a pending release may
    // be left, yet a second call in that frame must get the same answer. Past the cache and
    // release branches, the source is therefore known to be non-null.
    if (!h.source && !h.release_pending && !h.cached) return 0;
    if (h.cached) {
        *state = h.cache;
        if (released) *released = h.cache_released;
        return 1;
    }
    PSXModControllerState s = kNeutralState;
    int rel = 0;
    if (h.release_pending) {
        h.release_pending = false;
        rel = 1;
    } else if (h.source(&s)) {
        if (!state_valid(s)) {
            // The count is tested before it is incremented, so reports come at the 1st, 601st and
            // 1201st invalid state, and the printed total already includes the current one.
            if (h.invalid_count++ % kReportEvery == 0)
                std::fprintf(stderr,
                             "vandoriel: mod controller source (player %u) returned an invalid state (struct_size "
                             "%u, expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral "
                             "(%u so far)\n",
                             player, s.struct_size, kStateSize, s.buttons, s.lx, s.ly, s.rx, s.ry, s.analog,
                             h.invalid_count);
            s = kNeutralState;
        } else if (!s.analog) {
            // A state that declares itself digital cannot move the sticks, whatever values it
            // carried.
            s.lx = s.ly = s.rx = s.ry = 128;
        }
    } else {
        // Anything the source wrote before answering zero is discarded. The player still gets this
        // neutral state, and the call still returns 1.
        s = kNeutralState;
    }
    h.cache = s;
    h.cache_released = rel;
    h.cached = true;
    *state = s;
    if (released) *released = rel;
    return 1;
}

// ---- Pad transforms --------------------------------------------------------------------------

extern "C" int psx_mod_set_pad_transform(uint32_t player, const PadTransformDesc *desc)
{
    if (player > 1) return 0;
    TransformHook &h = s_transform[player];
    if (!desc) {
        if (h.active) h.release_pending = true;
        h.active = false;
        h.desc = PadTransformDesc{};
        return 1;
    }
    const bool ok = desc->struct_size == kDescSize && desc->transform && desc->allowed_types >= 1 &&
                    desc->allowed_types <= 15 && desc->initial_type <= 3 &&
                    ((desc->allowed_types >> desc->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "vandoriel: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, desc->struct_size, kDescSize, desc->transform ? "set" : "NULL", desc->allowed_types,
                     desc->initial_type);
        return 0;
    }
    // The description is copied, so the caller's record need not outlive the call. Unlike a new
    // controller source, an accepted transform cancels a pending release.
    h.desc = *desc;
    h.active = true;
    h.release_pending = false;
    h.invalid_count = 0;
    return 1;
}

extern "C" void mod_pad_transform_reset(void)
{
    for (TransformHook &h : s_transform) {
        if (h.active) h.release_pending = true;
        h.active = false;
        h.desc = PadTransformDesc{};
        h.invalid_count = 0;
    }
}

extern "C" uint32_t mod_pad_transform_initial_type(uint32_t player)
{
    return player <= 1 && s_transform[player].active ? s_transform[player].desc.initial_type : 0xFFFFFFFFu;
}

extern "C" int mod_pad_transform_run(uint32_t player, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                                     PSXModPadOutput *out)
{
    if (player > 1 || !frame || !out) return 0;
    TransformHook &h = s_transform[player];
    if (!h.active && !h.release_pending) return 0;
    // No transform is left but a release is owed: one neutral output is delivered, and the next
    // call answers 0.
    if (!h.active) {
        h.release_pending = false;
        *out = neutral_output(frame->type);
        return 1;
    }
    const PSXModPadOutput prepared =
        base ? *base
             : PSXModPadOutput{kOutputSize, frame->buttons, frame->type, frame->lx, frame->ly, frame->rx, frame->ry, 0, 0, 0};
    // The callback works on a copy, so if it declines after partly writing its output, the
    // untouched prepared record is delivered.
    PSXModPadOutput o = prepared;
    if (!h.desc.transform(frame, &o)) {
        *out = prepared;
        return 1;
    }
    // Checked against the types this transform declared when installed. On failure the neutral
    // output takes the frame's type, not the rejected one.
    if (output_valid(o, h.desc.allowed_types)) {
        *out = o;
        return 1;
    }
    if (h.invalid_count++ % kReportEvery == 0)
        std::fprintf(stderr,
                     "vandoriel: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     player, o.struct_size, o.type, o.buttons, h.invalid_count);
    *out = neutral_output(frame->type);
    return 1;
}
