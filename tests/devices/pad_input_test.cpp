// Pad input resolution and the mod pad hooks: the per-frame pipeline over the frontend's
// callbacks, controller sources and pad transforms with their checks and releases, the input
// guard record, and applying a sampled pad to a pad port.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/pad_input.h"
#include "devices/sio.h"

namespace {

// A frontend stand-in: a fixed host pad per player, an optional guard, and a log of the mouse
// callbacks. The mod-facing slots forward to the real hooks, as the frontend's do.
struct Host {
    // Buttons are active low, so 0xFFFF means none held, and 0x80 is a centred stick. Both players
    // start with an idle, valid digital pad.
    PsxNetPad pads[2] = {{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}};
    bool capture_ok = true;
    int guard = 0;
    int released_calls = 0;
    std::vector<std::string> mouse;
    uint32_t extras[3] = {0, 0, 0};
};

PadExtOps ops_for(Host &h, bool with_transform = true)
{
    // Zero initialisation leaves every slot null that is not set below, which is how a host
    // without a transform is made. The Host must outlive the returned table, because the callbacks
    // reach it through the user pointer.
    PadExtOps ops{};
    ops.user = &h;
    ops.guard = [](void *u) { return static_cast<Host *>(u)->guard; };
    ops.capture = [](void *u, int player, PsxNetPad *out, int) {
        Host *h = static_cast<Host *>(u);
        // A failed capture returns before it touches the output, so the caller gets no pad to work
        // with.
        if (!h->capture_ok) return 0;
        *out = h->pads[player];
        return 1;
    };
    ops.source_sample = [](void *, int player, PSXModControllerState *s, int *released) {
        return mod_controller_source_sample(uint32_t(player), s, released);
    };
    // The call is counted and the player's pad put back to idle, so a test can see both that a
    // release was handed on and what it delivered.
    ops.source_release = [](void *u, int, PsxNetPad *pad) {
        static_cast<Host *>(u)->released_calls++;
        *pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    };
    // Only sticks, type and validity are taken from the source's state. The buttons are left
    // alone, so the combined value that the tests expect has to come from pad_ext_resolve itself.
    ops.source_resolve = [](void *, int, const PSXModControllerState *s, int, PsxNetPad *pad) {
        pad->sticks[0] = uint8_t(s->lx);
        pad->sticks[1] = uint8_t(s->ly);
        pad->sticks[2] = uint8_t(s->rx);
        pad->sticks[3] = uint8_t(s->ry);
        pad->type = uint8_t(s->analog);
        pad->valid = 1;
    };
    // The mouse callbacks only log their names; the order of the entries shows which path a frame
    // took, and the sticks stay as they were.
    ops.mouse_reset = [](void *u) { static_cast<Host *>(u)->mouse.push_back("reset"); };
    ops.mouse_fold = [](void *u, int, int, uint16_t, uint8_t *, uint8_t *) {
        static_cast<Host *>(u)->mouse.push_back("fold");
    };
    ops.host_extras = [](void *u, int, uint32_t *a, uint32_t *b, uint32_t *c) {
        Host *h = static_cast<Host *>(u);
        *a = h->extras[0];
        *b = h->extras[1];
        *c = h->extras[2];
    };
    if (with_transform)
        ops.pad_transform = [](void *, int player, const PSXModPadFrame *f, const PSXModPadOutput *base,
                               PSXModPadOutput *out) { return mod_pad_transform_run(uint32_t(player), f, base, out); };
    return ops;
}

// The registered callbacks take no user pointer, so what they answer and what they saw has to live
// in globals. Tests set the answer before sampling, and values stay from one test to the next.
int g_source_calls = 0;
PSXModControllerState g_source_answer{};

int source(PSXModControllerState *s)
{
    g_source_calls++;
    *s = g_source_answer;
    return 1;
}

PSXModPadOutput g_transform_answer{};
PSXModPadFrame g_transform_saw{};

int transform(const PSXModPadFrame *f, PSXModPadOutput *out)
{
    // The input frame is copied because the pointer is only known to be good during the call; the
    // test looks at it afterwards.
    g_transform_saw = *f;
    *out = g_transform_answer;
    return 1;
}

// Registrations live in the hooks and outlast a test, so each test starts by clearing them.
// Clearing alone is not enough, since a removed hook still owes one neutral result per player.
struct HookTest : ::testing::Test {
    void SetUp() override
    {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_controller_source_begin_frame();
        PSXModControllerState st{};
        PSXModPadFrame fr{44, 0, 0xFFFF, 128, 128, 128, 128, 0, 0, 0, 0};
        PSXModPadOutput out{};
        for (uint32_t p = 0; p < 2; ++p) { // deliver the releases the resets leave pending
            mod_controller_source_sample(p, &st, nullptr);
            mod_pad_transform_run(p, &fr, nullptr, &out);
        }
        // A sampled state is kept until the next frame begins. Without this second call a test's
        // first sample would return the release that was just fetched.
        mod_controller_source_begin_frame();
    }
};

} // namespace

TEST_F(HookTest, InvalidSourceStatesBecomeNeutralAndAreReportedEvery600th)
{
    // The size is wrong on purpose: the state is seven 32-bit fields, 28 bytes, and not 32.
    g_source_answer = {32, 0x1234, 1, 2, 3, 4, 1};
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    testing::internal::CaptureStderr();
    PSXModControllerState s{};
    for (int frame = 0; frame < 1201; ++frame) {
        // Each pass has to begin a frame, because repeated samples within one frame ask the source
        // only once and the count of invalid answers would stay at 1.
        mod_controller_source_begin_frame();
        ASSERT_EQ(mod_controller_source_sample(0, &s, nullptr), 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.struct_size, 28u);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    EXPECT_EQ(s.lx, 128u);
    EXPECT_EQ(s.analog, 1u);
    size_t lines = 0;
    for (size_t at = err.find("returned an invalid state"); at != std::string::npos;
         at = err.find("returned an invalid state", at + 1))
        lines++;
    // Reports come with invalid answers 1, 601 and 1201, so 1201 frames are the fewest that give
    // three lines.
    EXPECT_EQ(lines, 3u) << err;
    EXPECT_NE(err.find("(struct_size 32, expected 28; buttons 0x1234 lx 1 ly 2 rx 3 ry 4 analog 1); delivering neutral (1 so far)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(601 so far)"), std::string::npos);
    EXPECT_NE(err.find("(1201 so far)"), std::string::npos);
}

TEST_F(HookTest, SourceIsAskedOncePerFrameAndADigitalStateHasCentredSticks)
{
    g_source_calls = 0;
    // The last field marks the state as digital while all four sticks are off centre, so the 128s
    // below can only come from the hook and not from the source.
    g_source_answer = {28, 0xFFBF, 0, 255, 10, 20, 0};
    psx_mod_set_controller_source(1, source);
    EXPECT_EQ(mod_controller_source_present(1), 1);
    EXPECT_EQ(mod_controller_source_present(0), 0);
    PSXModControllerState s{};
    ASSERT_EQ(mod_controller_source_sample(1, &s, nullptr), 1);
    ASSERT_EQ(mod_controller_source_sample(1, &s, nullptr), 1);
    // Two samples within one frame must share a single answer, or two readers in the same frame
    // could see different input.
    EXPECT_EQ(g_source_calls, 1);
    EXPECT_EQ(s.buttons, 0xFFBFu);
    EXPECT_EQ(s.lx, 128u);
    EXPECT_EQ(s.ly, 128u);
    EXPECT_EQ(s.rx, 128u);
    EXPECT_EQ(s.ry, 128u);
    EXPECT_EQ(psx_mod_set_controller_source(2, source), 0);
    EXPECT_EQ(mod_controller_source_sample(2, &s, nullptr), 0);
}

TEST_F(HookTest, SourceButtonsCombineWithTheHostsAndRemovalHandsBackToTheHost)
{
    Host host;
    host.pads[0].buttons = 0xFFF7; // Start held on the real pad
    g_source_answer = {28, 0xBFFF, 200, 100, 50, 25, 1}; // the mod holds Cross
    psx_mod_set_controller_source(0, source);
    const PadExtOps ops = ops_for(host, false);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    // With active-low buttons, holding either source's button means ANDing the two words: 0xFFF7 &
    // 0xBFFF = 0xBFF7, with both Start and Cross down.
    EXPECT_EQ(pad.buttons, 0xBFF7);
    EXPECT_EQ(pad.sticks[0], 200);
    EXPECT_EQ(pad.type, 1);

    psx_mod_set_controller_source(0, nullptr);
    mod_controller_source_begin_frame();
    PSXModControllerState s{};
    int released = 0;
    // Removing a source does not go straight back to the host. For one frame the hook still
    // answers 1, with nothing held and the released mark set, so that a button the mod was holding
    // is let go.
    ASSERT_EQ(mod_controller_source_sample(0, &s, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1) << "the cached release, same frame";
    EXPECT_EQ(host.released_calls, 1);

    // The release lasts until a new frame begins; from then on the source counts as absent and the
    // real pad's Start shows through again.
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &s, &released), 0);
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFF7) << "the host's own input again";
}

TEST_F(HookTest, TransformRegistrationIsChecked)
{
    testing::internal::CaptureStderr();
    // allowed_types has one bit per pad type. 0x3 allows types 0 and 1, so an initial type of 2 is
    // refused, while 0x4 below is bit 2 and fits.
    PadTransformDesc d{24, 0x3, 2, transform};
    EXPECT_EQ(psx_mod_set_pad_transform(0, &d), 0);
    PadTransformDesc no_cb{24, 0x4, 2, nullptr};
    EXPECT_EQ(psx_mod_set_pad_transform(0, &no_cb), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vandoriel: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
                       "allowed_types 0x3, initial_type 2"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("callback NULL"), std::string::npos);
    // All bits set means that no transform is registered for the player.
    EXPECT_EQ(mod_pad_transform_initial_type(0), 0xFFFFFFFFu);

    d.allowed_types = 0x4;
    EXPECT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 2u);
    EXPECT_EQ(psx_mod_set_pad_transform(0, &no_cb), 0);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 2u) << "a refused one leaves the previous in place";
    // Each of these breaks one rule: a wrong size, no allowed type at all, and a type 4 whose bit
    // is set but which lies beyond the types 0 to 3.
    for (const PadTransformDesc bad : {PadTransformDesc{20, 0x4, 2, transform}, PadTransformDesc{24, 0, 0, transform},
                                       PadTransformDesc{24, 0x10, 4, transform}})
        EXPECT_EQ(psx_mod_set_pad_transform(1, &bad), 0);
    // The description is the one accepted above, so only the player number can be the reason for
    // the refusal.
    EXPECT_EQ(psx_mod_set_pad_transform(2, &d), 0);
}

TEST_F(HookTest, TransformOutputBecomesThePadNegconValuesIncluded)
{
    Host host;
    host.pads[1] = PsxNetPad{0xFFFE, {0x10, 0x20, 0x30, 0x40}, 1, 1};
    host.extras[0] = 7;
    PadTransformDesc d{24, 0xF, 1, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &d), 1);
    // The last three values, 10, 20 and 30, are the NeGcon's own inputs, given apart from the four
    // stick fields.
    g_transform_answer = {40, 0x7FFF, 3, 200, 0, 0, 0, 10, 20, 30};
    const PadExtOps ops = ops_for(host);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    EXPECT_EQ(g_transform_saw.buttons, 0xFFFEu);
    EXPECT_EQ(g_transform_saw.rx, 0x30u);
    EXPECT_EQ(g_transform_saw.extra0, 7u);
    EXPECT_EQ(pad.type, 3);
    EXPECT_EQ(pad.buttons, 0x7FFF);
    EXPECT_EQ(pad.sticks[0], 200);
    // The pad has only four analog bytes, so for type 3 the stick fields after the first give way
    // to the extra values: 200 stays first, then come 30, 10 and 20.
    EXPECT_EQ(pad.sticks[1], 30);
    EXPECT_EQ(pad.sticks[2], 10);
    EXPECT_EQ(pad.sticks[3], 20);

    // On the port the NeGcon's values come out in its reply order.
    sio_init();
    psx_pad_apply_to_sio(1, &pad);
    NegconState n{};
    sio_get_pad_negcon(1, &n);
    // The first value sits in the low byte and the second in the high byte: 10 + 20 * 256 = 5130.
    EXPECT_EQ(n.i_ii, 10 | 20 << 8);
    EXPECT_EQ(n.l, 30);
    uint8_t sticks[4] = {};
    sio_get_pad_sticks(1, sticks);
    EXPECT_EQ(sticks[0], 200);
    // Only the first value also reaches the port as a stick. The others travel in the NeGcon
    // state, and this stick byte reads as centred.
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sio_get_pad_type_request(1), 3);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x7FFF);
}

TEST_F(HookTest, InvalidTransformOutputAndRemovalDeliverNeutral)
{
    PadTransformDesc d{24, 0x3, 0, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    // The frame has type 1 and buttons held, so the neutral result can be told from a plain copy:
    // the type is taken over, the buttons and sticks are not.
    const PSXModPadFrame f{44, 0, 0xFFF0, 1, 2, 3, 4, 1, 0, 0, 0};
    PSXModPadOutput out{};
    testing::internal::CaptureStderr();
    g_transform_answer = {40, 0xFFFF, 2, 128, 128, 128, 128, 0, 0, 0}; // type 2 not allowed
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    // 0x10000 needs a seventeenth bit, one more than a pad's button word has. This second fault is
    // counted but not printed.
    g_transform_answer = {40, 0x10000, 1, 128, 128, 128, 128, 0, 0, 0}; // buttons out of range
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vandoriel: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 2, "
                       "buttons 0xffff); delivering neutral (1 so far)"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("(2 so far)"), std::string::npos) << "only the first and every 600th are told";
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u) << "the frame's type";
    EXPECT_EQ(out.lx, 128u);

    // A valid answer with a button held comes just before the removal, so the neutral output
    // afterwards is a real change and not a repeat.
    g_transform_answer = {40, 0xFFFD, 1, 0, 255, 9, 9, 0, 0, 0};
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFDu);

    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    ASSERT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 1) << "one neutral output after removal";
    EXPECT_EQ(out.buttons, 0xFFFFu);
    // The neutral output after removal is used up by a single call; the next one reports that
    // there is no transform, with no new frame needed in between.
    EXPECT_EQ(mod_pad_transform_run(0, &f, nullptr, &out), 0);
}

TEST_F(HookTest, GuardedInputDeliversTheTransformsTypeWithNeutralButtonsAndSticks)
{
    Host host;
    host.guard = 1;
    // The host holds every button and the transform answers with some held as well, so all buttons
    // up in the result shows that neither gets past the guard. The type must still come through,
    // or the port would change controller while input is blocked.
    host.pads[0] = PsxNetPad{0x0000, {0, 0, 0, 0}, 1, 1};
    PadTransformDesc d{24, 0x2, 1, transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    g_transform_answer = {40, 0x0F0F, 1, 1, 2, 3, 4, 0, 0, 0};
    const PadExtOps ops = ops_for(host);
    PsxNetPad pad{};
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.sticks[0], 128);
    EXPECT_EQ(pad.sticks[3], 128);
    EXPECT_EQ(host.mouse, std::vector<std::string>{"reset"}) << "a blocked frame forgets the mouse";
}

TEST_F(HookTest, PlayerZeroFoldsTheMouseOnlyWhenItHasLiveInput)
{
    Host host;
    const PadExtOps ops = ops_for(host, false);
    PsxNetPad pad{};
    EXPECT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    host.capture_ok = false;
    EXPECT_EQ(pad_ext_resolve(&ops, 0, &pad), 0);
    // Three calls leave two entries: player 0 with a pad folds the mouse, player 1 adds nothing,
    // and player 0 without a pad resets it.
    EXPECT_EQ(host.mouse, (std::vector<std::string>{"fold", "reset"}));
}

TEST(PadExtLive, AllTenGuardsMustBeClear)
{
    EXPECT_EQ(pad_ext_live(nullptr), 0);
    PadInputGuards g{};
    EXPECT_EQ(pad_ext_live(&g), 1);
    // The flags are set one at a time, so a guard that is skipped in the check is named by its
    // index.
    for (int i = 0; i < 10; ++i) {
        PadInputGuards one{};
        one.flags[i] = 1;
        EXPECT_EQ(pad_ext_live(&one), 0) << i;
    }
}

TEST(PadApply, SticksButtonsAndTypeRequestReachThePort)
{
    sio_init();
    const PsxNetPad analog{0xFFEF, {1, 2, 3, 4}, 1, 1};
    psx_pad_apply_to_sio(0, &analog);
    uint8_t s[4] = {};
    sio_get_pad_sticks(0, s);
    EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFEF);
    EXPECT_EQ(sio_get_pad_type_request(0), 1);
    // 7 is outside the known types 0 to 3.
    const PsxNetPad odd{0xFFFF, {9, 9, 9, 9}, 7, 1}; // an unknown type counts as digital
    psx_pad_apply_to_sio(0, &odd);
    EXPECT_EQ(sio_get_pad_type_request(0), -1) << "digital is what the port already is";
    // Neither a port that does not exist nor a null pad may change anything, so port 1 still has
    // no button held afterwards.
    psx_pad_apply_to_sio(2, &analog);
    psx_pad_apply_to_sio(1, nullptr);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
}
