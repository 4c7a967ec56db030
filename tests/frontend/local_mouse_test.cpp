// Stick shaping and the local mouse policy (capture, staleness, holds, samples, suppression).

#include "app/frontend/keybinds.h"
#include "app/frontend/local_mouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The expected bytes fit one curve: the length past the dead zone is stretched over the full
// range, and 256 raw units make one step from centre 128. For x 6000 and dead zone 3277, 2723 of
// 29490 units is 9.2 percent, about 3026 raw, so 11 whole steps and 139. A full diagonal is held
// to the circle: 32767 / 1.414 is 23170, 90 steps, so 218.
TEST(StickToDualShock, RadialDeadZoneAntiDeadZoneAndCircularGate)
{
    // The edge rows: a stick exactly on the dead zone still reads centred, a dead zone of 32767
    // leaves no live range, and -5 acts as 0 (20000 / 256 is 78, so 206). An anti dead zone of
    // 8000 is where output starts: 8000 plus 9.2 percent of 24767 is 10287, 40 steps, so 168.
    struct Case {
        int x, y, dz, anti;
        uint8_t ox, oy;
    } cases[] = {
        {0, 0, 3277, 0, 0x80, 0x80},      {3277, 0, 3277, 0, 0x80, 0x80}, {6000, 0, 3277, 0, 139, 0x80},
        {16384, 0, 3277, 0, 184, 0x80},   {32767, 0, 3277, 0, 0xFF, 0x80}, {-32768, 0, 3277, 0, 0x00, 0x80},
        {32767, 32767, 3277, 0, 218, 218}, {6000, 0, 3277, 8000, 168, 0x80}, {32767, 0, 32767, 0, 0x80, 0x80},
        {0, -32768, 0, 0, 0x80, 0x00},    {20000, 0, -5, 0, 206, 0x80},
    };
    for (const Case &c : cases) {
        // Starting at 0 instead of the centre makes an output that was left unwritten fail on the
        // rows that expect 0x80.
        uint8_t ox = 0, oy = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
    }
}

// A mod's policy that records what it is sent and answers what the test sets.
struct ModSide {
    std::vector<PSXModMouseEvent> events;
    int allow = 1;
    // The last two values are the right stick bytes. They differ from the centre and from each
    // other, so a missing or swapped axis would show.
    PSXModMouseSample answer{16, 1, 200, 60};
} g_mod;

int mod_allow(uint32_t) { return g_mod.allow; }
// Stores a copy, so a test can still read the event after the callback has returned.
void mod_event(const PSXModMouseEvent *e) { g_mod.events.push_back(*e); }
void mod_sample(uint64_t, PSXModMouseSample *s) { *s = g_mod.answer; }

// The frontend side: whether capture succeeds, and what was suppressed or noticed.
struct HostSide {
    bool capture_ok = true;
    std::vector<bool> captures;
    std::vector<int> suppressed;
    std::vector<std::string> notices;
} g_host;

// The request is logged before it is answered, so refused captures are recorded too. Letting go
// succeeds whatever capture_ok says.
bool host_capture(void *, bool on)
{
    g_host.captures.push_back(on);
    return on ? g_host.capture_ok : true;
}
void host_suppress(void *, int c) { g_host.suppressed.push_back(c); }
void host_notice(void *, const char *t) { g_host.notices.push_back(t); }

// Event stamps and now are in nanoseconds; the tests write their offsets in milliseconds through
// this factor.
constexpr uint64_t kMs = 1000000;

// The hooks and mod callbacks are plain functions that ignore their context, so what they record
// lives in g_mod and g_host. googletest builds the policy anew for each test, but the globals
// outlive it and must be reset in SetUp, or one test's events would be counted in the next.
class LocalMouse : public ::testing::Test {
protected:
    psx::LocalMousePolicy policy{psx::LocalMousePolicy::Hooks{nullptr, host_capture, host_suppress, host_notice}};
    psx::LocalMouseHost host;
    // Ten seconds in, so subtracting even 300 ms from this unsigned time cannot wrap.
    uint64_t now = 10000 * kMs;
    void SetUp() override
    {
        g_mod = ModSide{};
        g_host = HostSide{};
        host.buttons = 0xFFFF;
        // The baseline in which a click captures, with no pad button down (the bits are
        // active-low). The refusal test breaks one condition of it at a time.
        host.live = host.focused = host.pad_valid = host.pad_analog = 1;
    }
    void install(uint32_t version = 1)
    {
        const PSXModMousePolicy p{32, version, mod_allow, mod_event, mod_sample};
        ASSERT_TRUE(policy.install(&p));
        // Installing sends a released event of its own; dropping it leaves tests with just what
        // their own steps cause.
        g_mod.events.clear();
    }
    // t is when the press happened and now is when it is handled, so the gap is the event's age.
    // The result says whether the click was consumed, which can be true even when the capture
    // failed.
    bool click(uint64_t t) { return policy.control(t, now, psx::MOUSE_LEFT, true, false); }
};

TEST_F(LocalMouse, InstallRefusesBadRecordsAndASecondPolicy)
{
    PSXModMousePolicy p{32, 1, mod_allow, mod_event, mod_sample};
    PSXModMousePolicy bad_size = p, bad_version = p, no_sample = p;
    bad_size.struct_size = 24;
    bad_version.version = 3;
    no_sample.sample = nullptr;
    EXPECT_FALSE(policy.install(nullptr));
    EXPECT_FALSE(policy.install(&bad_size));
    EXPECT_FALSE(policy.install(&bad_version));
    EXPECT_FALSE(policy.install(&no_sample));
    EXPECT_TRUE(policy.install(&p));
    // Four refused installs came before the good one, so a count of one also shows that a refusal
    // sends the mod nothing.
    ASSERT_EQ(g_mod.events.size(), 1u);
    EXPECT_EQ(g_mod.events[0].kind, 0u); // the new policy starts released
    // Even the same record is refused while a policy is installed; clear() has to come first.
    EXPECT_FALSE(policy.install(&p));
    policy.clear();
    EXPECT_FALSE(policy.installed());
    EXPECT_TRUE(policy.install(&p));
}

TEST_F(LocalMouse, AClickWhileAllowedCapturesAndIsConsumed)
{
    install();
    policy.update(now, host);
    EXPECT_TRUE(click(now - 5 * kMs));
    EXPECT_TRUE(policy.captured());
    EXPECT_EQ(g_host.suppressed, std::vector<int>{psx::MOUSE_LEFT});
    ASSERT_FALSE(g_mod.events.empty());
    EXPECT_EQ(g_mod.events.back().kind, 1u);
    // The capture event carries the stamp of the press, not the time it was handled.
    EXPECT_EQ(g_mod.events.back().time_ns, now - 5 * kMs);

    // Motion goes to the mod; the sample sets the right stick.
    policy.motion(now - 4 * kMs, now, 3.5, -2.0);
    EXPECT_EQ(g_mod.events.back().kind, 2u);
    EXPECT_EQ(g_mod.events.back().dx, 3.5);
    uint8_t rx = 0x80, ry = 0x80;
    policy.sample(now, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 60);

    // Releasing the button releases the capture and was consumed too.
    EXPECT_TRUE(policy.control(now - 3 * kMs, now, psx::MOUSE_LEFT, false, false));
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(g_host.captures.back(), false);
}

TEST_F(LocalMouse, NoCaptureWhenTheFrameIsNotAllowed)
{
    struct Case {
        const char *why;
        void (*change)(psx::LocalMouseHost &);
    } cases[] = {
        {"start held", [](psx::LocalMouseHost &h) { h.start_held = 1; }},
        {"right stick deflected", [](psx::LocalMouseHost &h) { h.stick_moved = 1; }},
        {"digital pad", [](psx::LocalMouseHost &h) { h.pad_analog = 0; }},
        {"input not live (menu, guard)", [](psx::LocalMouseHost &h) { h.live = 0; }},
        {"window without focus", [](psx::LocalMouseHost &h) { h.focused = 0; }},
    };
    install();
    for (const Case &c : cases) {
        // A fresh copy per case, so each refusal comes from a single changed condition.
        psx::LocalMouseHost h = host;
        c.change(h);
        policy.update(now, h);
        EXPECT_FALSE(click(now - kMs)) << c.why;
        EXPECT_FALSE(policy.captured()) << c.why;
        // Lets the button go so that the next case starts with a new press.
        policy.control(now, now, psx::MOUSE_LEFT, false, false);
    }
    g_mod.allow = 0; // the mod itself refuses
    policy.update(now, host);
    EXPECT_FALSE(click(now - kMs));
}

TEST_F(LocalMouse, StaleEventsReleaseInsteadOfReachingTheMod)
{
    install();
    policy.update(now, host);
    ASSERT_TRUE(click(now - kMs));
    const size_t before = g_mod.events.size();
    policy.motion(now - 300 * kMs, now, 1, 1); // 300 ms old
    EXPECT_FALSE(policy.captured());
    // One more event, and it is the release: the old motion itself was not passed on.
    ASSERT_EQ(g_mod.events.size(), before + 1);
    EXPECT_EQ(g_mod.events.back().kind, 0u);

    // A press stamped before the release epoch is stale too.
    policy.control(now, now, psx::MOUSE_LEFT, false, false);
    policy.update(now, host);
    // An age of 2 ms is not the problem, as a 5 ms old click captures elsewhere. This press is
    // refused because it predates the release that happened at now.
    EXPECT_FALSE(click(now - 2 * kMs));
    EXPECT_FALSE(policy.captured());
}

TEST_F(LocalMouse, EscapeReleasesAndASampleOutOfRangeReleases)
{
    install();
    policy.update(now, host);
    ASSERT_TRUE(click(now - kMs));
    EXPECT_TRUE(policy.control(now, now, psx::MOUSE_KEY_ESCAPE, true, false));
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(g_host.suppressed.back(), psx::MOUSE_KEY_ESCAPE);

    policy.control(now + kMs, now + kMs, psx::MOUSE_LEFT, false, false);
    // The Escape release happened at the old now. Moving on 10 ms puts the next click 9 ms after
    // it, so that click is not stale.
    now += 10 * kMs;
    policy.update(now, host);
    ASSERT_TRUE(click(now - kMs));
    // 300 does not fit a stick byte, which makes the whole answer invalid although 60 is in range.
    g_mod.answer = {16, 1, 300, 60};
    // ry starts off centre so that an untouched value can be told from one reset to 0x80.
    uint8_t rx = 0x80, ry = 0x90;
    policy.sample(now, &rx, &ry);
    EXPECT_FALSE(policy.captured());
    EXPECT_EQ(rx, 0x80); // the pad keeps its own stick
    EXPECT_EQ(ry, 0x90);
}

TEST_F(LocalMouse, HoldStartsAndEndsWhileCapturedUnlessBoundToPlayerOne)
{
    install(2); // hold control: left Alt
    policy.update(now, host);
    ASSERT_TRUE(click(now - kMs));
    policy.control(now, now, psx::MOUSE_KEY_LALT, true, false);
    EXPECT_EQ(g_mod.events.back().kind, 3u);
    policy.control(now, now, psx::MOUSE_KEY_LALT, false, false);
    EXPECT_EQ(g_mod.events.back().kind, 4u);
    EXPECT_EQ(g_mod.events.back().time_ns, 0u);

    psx::LocalMouseHost bound = host;
    bound.hold_bound = 1;
    policy.update(now, bound);
    const size_t before = g_mod.events.size();
    policy.control(now, now, psx::MOUSE_KEY_LALT, true, false);
    // The key would have added a start event here, as it did before the control was bound.
    EXPECT_EQ(g_mod.events.size(), before); // no hold
    ASSERT_EQ(g_host.notices.size(), 1u);
    EXPECT_EQ(g_host.notices[0], "Mouse hold disabled: control is bound to P1");
}

TEST_F(LocalMouse, RefusedCaptureNoticesOnceAndLeavesNativeControls)
{
    install();
    g_host.capture_ok = false;
    policy.update(now, host);
    // The click is consumed although the capture was refused, so the return value alone does not
    // prove a capture.
    EXPECT_TRUE(click(now - kMs));
    EXPECT_FALSE(policy.captured());
    policy.control(now, now, psx::MOUSE_LEFT, false, false);
    now += 2 * kMs;
    policy.update(now, host);
    // Half a millisecond old, thus 1.5 ms after the button release above: a second real attempt,
    // yet the notice count stays at one.
    EXPECT_TRUE(click(now - kMs / 2));
    ASSERT_EQ(g_host.notices.size(), 1u);
    EXPECT_EQ(g_host.notices[0], "Mouse capture failed; native controls remain active");
}

TEST(LocalMouseFrontend, RejectionIsReportedAndASuppressedKeyFinishesAfterThePolicyIsGone)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("struct_size 0 expected 32"), std::string::npos);

    // Marks the key as suppressed without any policy installed; the matching key-up must still be
    // swallowed once.
    psx_keybinds_suppress_control(1, 41);
    sdl3::Event up;
    up.type = sdl3::EVENT_KEY_UP;
    up.scancode = 41;
    EXPECT_TRUE(psx_local_mouse_event(up)); // the release of a consumed Escape is consumed
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 41), 0);
    // The first key-up cleared the mark, so a second one passes through.
    EXPECT_FALSE(psx_local_mouse_event(up));
}

} // namespace
