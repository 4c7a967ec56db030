// Player pads into the pad ports: keyboard binds and a virtual gamepad reach the serial port's
// pad state, with the mapping, dead zones, claimed buttons, device assignment and overrides.

#include "app/frontend/frontend_api.h"
#include "app/frontend/gamepad_map.h"
#include "app/frontend/keybinds.h"
#include "app/frontend/player_pads.h"
#include "app/startup/port_config.h"
#include "devices/pad_input.h"
#include "debug/frame_records.h"
#include "devices/sio.h"
#include "tests/devices/sio_rig.h"
#include "tests/frontend/frontend_fixture.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Active-low pad bits.
constexpr uint16_t kUp = 0x10, kRight = 0x20, kLeft = 0x80, kCross = 0x4000, kCircle = 0x2000, kStart = 0x8;
// SDL gamepad buttons and axes.
constexpr int kA = 0, kB = 1, kStartBtn = 6, kDpadUp = 11, kAxisLX = 0, kAxisLY = 1, kAxisRX = 2;

uint16_t pressed(uint16_t bits) { return uint16_t(0xFFFF & ~bits); }

class PlayerPads : public ::testing::Test {
protected:
    uint8_t keys[512] = {};
    void SetUp() override
    {
        fe_test::reset_frontend_state();
        sio_init();
        for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
        sdl3::SetKeyboardStateOverride(keys);
        load_input_config_file("input.ini", ""); // the default mapping, written here
    }
    void TearDown() override
    {
        close_controller();
        fe_test::reset_frontend_state();
    }
    void sample()
    {
        sample_pad_into_sio(0);
    }
    std::array<uint8_t, 4> sticks(int port)
    {
        std::array<uint8_t, 4> s{};
        sio_get_pad_sticks(port, s.data());
        return s;
    }
};

TEST_F(PlayerPads, KeyboardBindsReachTheirPortInDigitalAndAnalogMode)
{
    g_players[0].kind = 1;
    g_players[0].mode = 2;
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 0); // nothing drives port 2
    keys[27] = 1;                           // X -> cross
    keys[80] = 1;                           // Left arrow -> Left (and the left stick)
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kCross | kLeft));
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80})); // digital: sticks centred
    EXPECT_EQ(sio_get_pad_analog(0), 0);

    g_players[0].mode = 1;
    refresh_player_devices();
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kCross | kLeft));
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{0x00, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    keys[27] = keys[80] = 0;
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
}

TEST_F(PlayerPads, VirtualGamepadButtonsAndSticksReachThePort)
{
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    ASSERT_TRUE(sdl.ok());
    fe_test::VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    g_players[0].kind = 2;
    g_players[0].mode = 1;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(std::string(g_players[0].guid), pad.guid());

    pad.button(kA, true);
    pad.button(kDpadUp, true);
    pad.axis(kAxisLX, 16384);
    pad.axis(kAxisRX, -32768);
    sample();
    // Analog: the stick presses no direction; its bytes are shaped (dead zone 3277).
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kCross | kUp));
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{184, 0x80, 0x00, 0x80}));
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    // Digital: a deflected left stick presses the direction, the sticks read centred.
    g_players[0].mode = 2;
    refresh_player_devices();
    pad.button(kA, false);
    pad.button(kDpadUp, false);
    pad.axis(kAxisLX, -20000);
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kLeft));
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sio_get_pad_analog(0), 0);

    // The player's keyboard binds count on a gamepad port too.
    keys[40] = 1; // Return -> Start
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kLeft | kStart));
}

TEST_F(PlayerPads, RemappedStickDirectionsDriveTheStickToItsEdges)
{
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad pad;
    ASSERT_TRUE(pad.ok());
    apply_sources_to_map(controller_map, "ls_right", "b");
    g_players[0].kind = 2;
    refresh_player_devices();
    pad.button(kB, true);
    pad.axis(kAxisLY, -30000); // up is still the axis
    sample();
    EXPECT_EQ(sticks(0)[0], 255);
    EXPECT_EQ(sticks(0)[1], 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kCircle)); // b is also circle's source
}

TEST_F(PlayerPads, ClaimedButtonsAreTakenFromPlayerOneOnly)
{
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad first("Pad One");
    fe_test::VirtualPad second("Pad Two");
    g_players[0].kind = 2;
    g_players[1].kind = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    ASSERT_NE(g_players[1].gamepad, nullptr);
    EXPECT_NE(g_players[0].instance_id, g_players[1].instance_id);
    first.button(kA, true);
    second.button(kA, true);
    g_p1_claimed_buttons = 1u << kA;
    sample();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), pressed(kCross));
}

TEST_F(PlayerPads, TwoGamepadPortsShareNoDeviceAndAWheelPresentsAJogCon)
{
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad wheel("Logitech G29 Driving Force Racing Wheel");
    g_players[0].kind = 2;
    g_players[1].kind = 2;
    g_players[1].mode = 2;
    refresh_player_devices();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].gamepad, nullptr); // the only device is open on port 0
    EXPECT_EQ(g_players[0].wheel, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 2);
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1); // a gamepad port shows a pad even without a device
    EXPECT_EQ(sio_get_pad_config_capable(1), 0);
}

TEST(WheelNames, RecognisedByAnyOfTheMarksInAnyCase)
{
    struct Case {
        const char *name;
        int wheel;
    } cases[] = {{"Logitech G29", 1},        {"FANATEC CSL", 1}, {"Thrustmaster T300RS", 1}, {"Xbox Controller", 0},
                 {"PS4 Controller", 0},      {"", 0},            {nullptr, 0},               {"MOZA R5 Base", 1},
                 {"Generic Steering Wheel", 1}};
    for (const Case &c : cases) EXPECT_EQ(psx_controller_name_is_wheel(c.name), c.wheel) << (c.name ? c.name : "null");
}

TEST_F(PlayerPads, PortSettingsKeysChooseDevicesModesDeadZonesAndPerDeviceMappings)
{
    fe_test::SdlSession sdl(SDL_INIT_GAMECONTROLLER);
    fe_test::VirtualPad pad;
    corvane_port.values.clear();
    corvane_port.set("player0.kind", "2");
    corvane_port.set("player0.mode", "2");
    corvane_port.set("player0.deadzone", "99999"); // out of range: keeps the previous value
    corvane_port.set("player1.kind", "1");
    corvane_port.set("player1.deadzone", "6553");
    corvane_port.set("map." + pad.guid() + ".cross", "b");
    corvane_port.set("map." + pad.guid() + ".Circle", "a"); // slot names are matched exactly
    corvane_apply_players();
    EXPECT_EQ(g_players[0].kind, 2);
    EXPECT_EQ(g_players[0].mode, 2);
    EXPECT_EQ(g_players[0].deadzone, 3277);
    EXPECT_EQ(g_players[1].kind, 1);
    EXPECT_EQ(g_players[1].deadzone, 6553);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    pad.button(kB, true);
    sample();
    // Through the device's own mapping b presses cross, and still circle (unchanged slot).
    EXPECT_EQ(sio_get_pad_buttons_slot(0), pressed(kCross | kCircle));
    corvane_port.values.clear();
}

TEST_F(PlayerPads, OverrideWordMovesTheLeftStickWithTheDirectionsInAnalogMode)
{
    g_players[0].kind = 1;
    g_players[0].mode = 1;
    apply_input_override_to_sio(0xFF5F); // Right and Left pressed: Right wins
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFF5F);
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{0xFF, 0x80, 0x80, 0x80}));
    EXPECT_EQ(sio_get_pad_type_request(0), 1);
    apply_input_override_to_sio(pressed(kUp));
    EXPECT_EQ(sticks(0)[1], 0x00);
    g_players[0].mode = 2;
    apply_input_override_to_sio(pressed(kRight));
    EXPECT_EQ(sticks(0), (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
}

// The debug server's pad-type override reaches the pad: its next poll answers with the type's ID
// (0x41 digital, 0x73 analog).
class DebugPadType : public siorig::SioTest {};

TEST_F(DebugPadType, TheOverridesTypeIsThePadsAtItsNextExchange)
{
    const std::vector<uint8_t> poll = {0x01, 0x42, 0x00, 0x00, 0x00};
    sio_set_pad_connected(0, 1);
    sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(siorig::exchange(0, poll)[1].byte, 0x41);
    FrameInputOverrides &in = frame_records_input();
    struct Step {
        int32_t type;
        uint8_t id;
    } const steps[] = {{1, 0x73}, {-1, 0x73}, {0, 0x41}}; // -1: automatic, the pad keeps its type
    for (const Step &s : steps) {
        in.pad_type_override = s.type;
        debug_pad_overrides_apply();
        EXPECT_EQ(siorig::exchange(0, poll)[1].byte, s.id) << "override " << s.type;
    }
    in.pad_type_override = -1;
}

int policy_answer = 0;
int policy_calls = 0;
ControllerPolicyQuery policy_seen{};
int policy(const ControllerPolicyQuery *q)
{
    ++policy_calls;
    policy_seen = *q;
    return policy_answer;
}

TEST_F(PlayerPads, PresentationPolicyChoosesTheModeAndInvalidAnswersAreReported)
{
    g_players[0].kind = 1;
    g_players[0].mode = 1;
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 2, 1), 1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(0), 0); // the policy's initial mode (digital)
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);

    keys[82] = 1; // Up: a direction is held
    policy_answer = 2;
    sample();
    EXPECT_GT(policy_calls, 0);
    EXPECT_EQ(policy_seen.struct_size, 48u);
    EXPECT_EQ(policy_seen.player, 1u);
    EXPECT_EQ(policy_seen.mode, 1u);
    EXPECT_EQ(policy_seen.dpad_active, 1u);
    EXPECT_EQ(sio_get_pad_type_request(0), -1); // digital, as the port already is

    policy_answer = 3;
    testing::internal::CaptureStderr();
    sample();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vandoriel: mod controller policy returned invalid mode 3 (player 1)"), std::string::npos);
    EXPECT_EQ(sio_get_pad_type_request(0), 1); // the configured (analog) mode stands
    g_mod_controller_policy[0] = ModControllerPolicy{};
}

TEST(PlayerPadsEnv, HeldPadsFromTheEnvironmentReplaceTheSample)
{
    VTEST_IN_OWN_PROCESS();
    // The variable is read once per process: a fresh child of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("PSX_HOLD_PADS", "FFFF,BFFF", 1);
            sio_init();
            env_pad_hold_apply();
            const bool ok = sio_get_pad_buttons_slot(0) == 0xFFFF && sio_get_pad_buttons_slot(1) == 0xBFFF &&
                            sio_get_pad_connected(1) == 1;
            std::exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            ::setenv("PSX_HOLD_PADS", "FFF7", 1);
            sio_init();
            env_pad_hold_apply();
            std::exit(sio_get_pad_buttons_slot(0) == 0xFFF7 && sio_get_pad_connected(1) == 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlayerPadsEnv, DeveloperSwitchAcceptsYesWithSpacesButNotTwo)
{
    VTEST_IN_OWN_PROCESS();
    struct Case {
        const char *value;
        int on;
    } cases[] = {{" Yes ", 1}, {"2", 0}, {"on", 1}, {"TRUE", 1}, {"", 0}};
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the switch is read once per process
    for (const Case &c : cases)
        EXPECT_EXIT(
            {
                ::setenv("PSX_DEV_INPUT", c.value, 1);
                std::exit(dev_any_input_enabled() == (c.on == 1) ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << "'" << c.value << "'";
}

} // namespace
