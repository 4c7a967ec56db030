// The controller protocol, driven through the serial port's registers: polls of each pad type,
// configuration mode and its commands, type requests and the mode lock, rumble mapping, the
// JogCon and NeGcon replies, absent pads and the older configuration behaviour.

#include <gtest/gtest.h>

#include <vector>

#include "devices/pad.h"
#include "devices/sio.h"
#include "tests/devices/sio_rig.h"

using namespace siorig;

namespace {

constexpr uint16_t kButtons = 0xFE7F; // Left and L2 pressed: low byte 0x7F, high byte 0xFE
constexpr uint8_t kLx = 0x11, kLy = 0x22, kRx = 0x33, kRy = 0x44;

void plug(int port, int type)
{
    sio_set_pad_connected(port, 1);
    sio_set_pad_type(port, type, kLx, kLy, kRx, kRy);
    sio_set_pad_state_slot(port, kButtons);
}

const std::vector<uint8_t> kPoll = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kEnterConfig = {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kLeaveConfig = {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Bytes after the end of a reply meet an idle pad: 0xFF without acknowledge.
std::vector<Reply> with_idle_tail(std::vector<Reply> r, size_t total)
{
    while (r.size() < total) r.push_back({0xFF, false});
    return r;
}

} // namespace

TEST_F(SioTest, PadPollAnswersIdStatusButtonsThenSticksByType)
{
    struct Case {
        int type;
        std::vector<uint8_t> answers;
    };
    const Case cases[] = {
        {0, {0xFF, 0x41, 0x5A, 0x7F, 0xFE}},
        {1, {0xFF, 0x73, 0x5A, 0x7F, 0xFE, kRx, kRy, kLx, kLy}},
    };
    for (const Case &c : cases) {
        plug(0, c.type);
        EXPECT_EQ(exchange(0, kPoll), with_idle_tail(replies_acked_but_last(c.answers), kPoll.size()))
            << "type " << c.type;
    }
}

TEST_F(SioTest, PadByteAfterTheLastReplyByteIsUnansweredUnless0x01StartsANewExchange)
{
    plug(0, 0);
    EXPECT_EQ(exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x42}).back(), (Reply{0xFF, false}));
    const auto r = exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0x01, 0x42});
    EXPECT_EQ(r[5], (Reply{0xFF, true}));
    EXPECT_EQ(r[6], (Reply{0x41, true}));
}

TEST_F(SioTest, PadDigitalPadEntersConfigModeAndLeavesIt)
{
    plug(0, 0);
    EXPECT_EQ(exchange(0, {0x01, 0x43, 0x00, 0x01, 0x00}),
              replies_acked_but_last({0xFF, 0x41, 0x5A, 0x7F, 0xFE}));
    // In configuration mode even a digital pad answers F3 and returns its stick bytes.
    EXPECT_EQ(exchange(0, kPoll), replies_acked_but_last({0xFF, 0xF3, 0x5A, 0x7F, 0xFE, kRx, kRy, kLx, kLy}));
    EXPECT_EQ(exchange(0, kLeaveConfig),
              replies_acked_but_last({0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(exchange(0, kPoll)[1], (Reply{0x41, true}));
}

TEST_F(SioTest, PadSetModeTurnsAnalogOnAndTheLockHoldsRequestsBackExceptTheNegcon)
{
    plug(0, 0);
    exchange(0, kEnterConfig);
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    exchange(0, kLeaveConfig);

    sio_request_pad_type(0, 0);
    EXPECT_EQ(exchange(0, kPoll)[1].byte, 0x73);
    EXPECT_EQ(exchange(0, kPoll)[1].byte, 0x73);
    EXPECT_EQ(sio_get_pad_type_request(0), 0); // still pending

    sio_request_pad_type(0, 3);
    EXPECT_EQ(exchange(0, kPoll)[1].byte, 0x23);
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
}

TEST_F(SioTest, PadRumbleMapRoutesPollParametersToTheMotors)
{
    plug(0, 0);
    exchange(0, kEnterConfig);
    // The reply carries the map as it was: nothing mapped.
    EXPECT_EQ(answers_of(exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF})),
              (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    exchange(0, kLeaveConfig);
    exchange(0, {0x01, 0x42, 0x00, 0x40, 0x80});
    uint8_t small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x40);
    EXPECT_EQ(small, 0x40);
    EXPECT_EQ(large, 0x80);
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
    EXPECT_EQ(large, 0);
}

TEST_F(SioTest, PadNegconAnswersOnlyThePoll)
{
    plug(0, 3);
    sio_set_pad_negcon(0, 0xA1, 0xA2, 0xA3);
    EXPECT_EQ(exchange(0, {0x01, 0x43, 0x00}), (std::vector<Reply>{{0xFF, true}, {0x23, false}, {0xFF, false}}));
    EXPECT_EQ(exchange(0, kPoll), replies_acked_but_last({0xFF, 0x23, 0x5A, 0x7F, 0xFE, kLx, 0xA1, 0xA2, 0xA3}));
}

TEST_F(SioTest, PadJogconReportsSteeringAndItsDirection)
{
    plug(0, 2);
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    exchange(0, kPoll);
    sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80);
    EXPECT_EQ(answers_of(exchange(0, kPoll)), (std::vector<uint8_t>{0xFF, 0xE3, 0x5A, 0x7F, 0xFE, 0x10, 0x00, 0x01, 0x00}));
    sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
    EXPECT_EQ(answers_of(exchange(0, kPoll)), (std::vector<uint8_t>{0xFF, 0xE3, 0x5A, 0x7F, 0xFE, 0x00, 0x00, 0x02, 0x00}));
    sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80); // left of centre: -16, sign byte 0xFF
    EXPECT_EQ(answers_of(exchange(0, kPoll)), (std::vector<uint8_t>{0xFF, 0xE3, 0x5A, 0x7F, 0xFE, 0xF0, 0xFF, 0x02, 0x00}));
}

TEST_F(SioTest, PadConfigModeCommandsAnswerByPadType)
{
    struct Case {
        int type;
        uint8_t cmd, param;
        std::vector<uint8_t> reply; // the eight reply bytes
    };
    const Case cases[] = {
        {0, 0x45, 0, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
        {1, 0x45, 0, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}},
        {2, 0x45, 0, {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00}},
        {0, 0x46, 1, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {2, 0x46, 1, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
        {2, 0x46, 0, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
        {1, 0x47, 0, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
        {2, 0x47, 1, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {1, 0x4C, 0, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {2, 0x4C, 1, {0xF3, 0x5A, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}},
        {2, 0x4C, 0, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
        {0, 0x4F, 0, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        plug(0, c.type);
        exchange(0, kEnterConfig);
        std::vector<uint8_t> expect = {0xFF};
        expect.insert(expect.end(), c.reply.begin(), c.reply.end());
        EXPECT_EQ(exchange(0, {0x01, c.cmd, 0x00, c.param, 0x00, 0x00, 0x00, 0x00, 0x00}), replies_acked_but_last(expect))
            << "type " << c.type << " command 0x" << std::hex << int(c.cmd);
        exchange(0, kLeaveConfig);
    }
    // A command the pad does not know ends the exchange, in configuration mode or not.
    plug(0, 0);
    exchange(0, kEnterConfig);
    EXPECT_EQ(exchange(0, {0x01, 0x40, 0x00}), (std::vector<Reply>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
    exchange(0, kLeaveConfig);
    EXPECT_EQ(exchange(0, {0x01, 0x45, 0x00}), (std::vector<Reply>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
}

TEST_F(SioTest, PadAbsentOrNotConfigurablePadsLeaveExchangesUnanswered)
{
    plug(1, 0);
    EXPECT_EQ(exchange(0, {0x01, 0x42}), (std::vector<Reply>{{0xFF, false}, {0xFF, false}}));
    EXPECT_EQ(exchange(1, {0x01, 0x42})[1], (Reply{0x41, true})); // port 2 answers on CTRL bit 13
    sio_set_pad_config_capable(1, 0);
    EXPECT_EQ(exchange(1, {0x01, 0x43, 0x00}), (std::vector<Reply>{{0xFF, true}, {0xFF, false}, {0xFF, false}}));
}

TEST_F(SioTest, PadOlderConfigBehaviourAnswersFixedRepliesOutsideConfigMode)
{
    sio_set_legacy_cfg(1);
    plug(0, 0);
    EXPECT_EQ(answers_of(exchange(0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0})),
              (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    EXPECT_EQ(answers_of(exchange(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0})),
              (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(exchange(0, kPoll)[1].byte, 0x41); // 0x43 did not enter configuration mode
}

TEST_F(SioTest, PadTypeChangesThroughTheNegconResetWhatTheGuestConfigured)
{
    plug(0, 1);
    exchange(0, kEnterConfig);
    exchange(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    exchange(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    exchange(0, kLeaveConfig);
    exchange(0, {0x01, 0x42, 0x00, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00});
    ASSERT_EQ(sio_get_pad_rumble(0, nullptr, nullptr), 0x20);

    sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80); // digital: the map and lock stay
    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
    sio_set_pad_type(0, 3, 0x80, 0x80, 0x80, 0x80); // NeGcon: everything configured goes
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    EXPECT_EQ(sio_get_pad_rumble(0, nullptr, nullptr), 0);
    sio_set_pad_type(0, 1, 0x80, 0x80, 0x80, 0x80);
    exchange(0, {0x01, 0x42, 0x00, 0x20, 0x30, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(sio_get_pad_rumble(0, nullptr, nullptr), 0); // the map was reset to "no motor"

    sio_set_pad_type(0, 9, 0, 0, 0, 0); // out of range counts as digital
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioTest, PadCanonicalSessionPadsAreConnectedDigitalAndIdle)
{
    plug(0, 2);
    sio_set_pad_config_capable(1, 0);
    sio_request_pad_type(1, 1);
    EXPECT_EQ(sio_netplay_canonicalize_session_pads(0), 3);
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(sio_get_pad_connected(p), 1);
        EXPECT_EQ(sio_get_pad_analog(p), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
        EXPECT_EQ(sio_get_pad_config_capable(p), 1);
        EXPECT_EQ(sio_get_pad_type_request(p), -1);
    }
    EXPECT_EQ(answers_of(exchange(1, {0x01, 0x42, 0x00, 0x00, 0x00})),
              (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST(PadGetters, PortsAboveOneAnswerNeutralValues)
{
    uint8_t sticks[4] = {1, 2, 3, 4};
    sio_get_pad_sticks(2, sticks);
    EXPECT_EQ(sticks[0], 0x80);
    EXPECT_EQ(sticks[3], 0x80);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFFFF);
    EXPECT_EQ(sio_get_pad_connected(-1), 0);
    NegconState n{0x1234, 9};
    sio_get_pad_negcon(5, &n);
    EXPECT_EQ(n.i_ii, 0);
    EXPECT_EQ(n.l, 0);
    sio_set_pad_negcon(0, 0x12, 0x34, 0x56);
    sio_get_pad_negcon(0, &n);
    EXPECT_EQ(n.i_ii, 0x3412);
    EXPECT_EQ(n.l, 0x56);
}
