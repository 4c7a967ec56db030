// The netplay interfaces of a build without a transport, and the netplay front that is real.

#include "app/netplay/netplay.h"
#include "app/netplay/netplay_front.h"
#include "app/netplay/netplay_lobby.h"
#include "app/netplay/netplay_rewind.h"
#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Pins down what callers get when no match can run, then tests the parts that work without a
// transport: configuration, failure sentences, BIOS agreement, transport choice, seat mapping,
// disc fingerprints and the Start button diagnostics. Most of these are plain functions driven by
// tables of cases, with the failing row printed. Tests that change environment variables, or
// switches that are read once and cached, run in a process of their own so that the state does not
// reach other tests.
TEST(NetplayInert, EveryQueryAnswersThatNoMatchRuns)
{
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_resimulating(), 0);
    // Admission answers 1 even though no match is active, unlike the activity queries around it.
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_EQ(psx_netplay_local_port(), -1);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_EQ(np_sched_wire_for_sim(1234), 1234u);
    const char *reason = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &reason), 1);
    EXPECT_STREQ(reason, "stub");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "");

    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    // The call reports 0 but still writes the output. Button bits are active low, so 0xFFFF means
    // nothing is pressed, and a caller that ignores the result sees an idle pad.
    EXPECT_EQ(buttons, 0xFFFF);
    char buf[8] = "xxxxxxx";
    int32_t tick = 5, lead = 6;
    // A size of 1 has room only for the terminator, so the text is empty, yet both counters are
    // still reset. The next call has room for "off" and accepts null counters.
    psx_netplay_admit_wait_info(buf, 1, &tick, &lead);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(tick, 0);
    EXPECT_EQ(lead, 0);
    psx_netplay_admit_wait_info(buf, sizeof buf, nullptr, nullptr);
    EXPECT_STREQ(buf, "off");

    CPUState src{}, dst{};
    src.pc = 0x80010000;
    src.gpr[4] = 77;
    psx_netplay_rb_cpu_for_present_digest(&dst, &src);
    // dst starts zeroed, so the two checks show that the general registers are carried over and
    // the program counter of src is not.
    EXPECT_EQ(dst.gpr[4], 77u);
    EXPECT_EQ(dst.pc, 0u);
}

TEST(NetplayInert, LobbyAndRewindAnswerOff)
{
    VTEST_IN_OWN_PROCESS();
    for (int seat : {0, 7}) EXPECT_TRUE(psx_lobby_seat_valid(seat)) << seat;
    for (int seat : {8, -1}) EXPECT_FALSE(psx_lobby_seat_valid(seat)) << seat;
    char token[16] = "unchanged";
    uint32_t crc = 5;
    // "openbios" needs 8 characters and a terminator. A size of 8 is refused with the token
    // untouched, and 9 is just enough.
    EXPECT_EQ(psx_lobby_settle_session_bios(token, 8, &crc, nullptr, 0), -1);
    EXPECT_STREQ(token, "unchanged");
    EXPECT_EQ(psx_lobby_settle_session_bios(token, 9, &crc, nullptr, 0), 0);
    EXPECT_STREQ(token, "openbios");
    EXPECT_EQ(crc, 0u);
    char err[64];
    EXPECT_EQ(psx_lobby_replay_room(0, err, sizeof err), -1);
    EXPECT_STREQ(err, "this build has no lobby client");
    EXPECT_EQ(psx_lobby_match_caps()->valid, 0u);
    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    EXPECT_STREQ(psx_lobby_game_version(), "0.0.0");
    setenv("PSX_NET_LOBBY_URL", "ws://example.test:1", 1);
    EXPECT_STREQ(psx_lobby_default_url(), "ws://example.test:1");
    unsetenv("PSX_NET_LOBBY_URL");
    // rfind with position 0 can match only at the start, so this is a prefix test; the default
    // address itself is left open.
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u);

    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    // The setter returns the state now in force, reduced to 0 or 1, so 5 comes back as 1.
    EXPECT_EQ(psx_rewind_set_title_blocked(5), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_rewind_set_title_blocked(0), 0);
}

TEST(NetplayConfig, DefaultsAndEnvironment)
{
    VTEST_IN_OWN_PROCESS();
    PsxNetplayConfig c;
    // Filling the structure with a pattern first exposes a checked field that the defaults fail to
    // write; zeroed memory would hide it.
    std::memset(&c, 0x5A, sizeof c);
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");

    setenv("PSX_NETPLAY", "yes", 1);
    setenv("PSX_NET_SLOT", "1", 1);
    setenv("PSX_NET_DELAY", "abc", 1);
    setenv("PSX_NET_SESSION_ID", "77", 1);
    setenv("PSX_NET_PEER", "10.0.0.2:7777", 1);
    setenv("PSX_NET_TRANSPORT", "LAN", 1);
    setenv("PSX_NET_MODE", "rb", 1);
    setenv("PSX_NET_HOST_SPECTATES", "0", 1);
    setenv("PSX_NET_GUEST_MEMCARD", "2", 1);
    // Variables override the defaults set above. Transport names are accepted in capitals, and
    // "yes" counts as on.
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.slot, 1);
    // Text that is not a number replaces the default delay of 2 with 0; it does not leave the
    // default in place.
    EXPECT_EQ(c.delay, 0); // strtol of text
    EXPECT_EQ(c.session_id, 77u);
    EXPECT_STREQ(c.peer, "10.0.0.2:7777");
    EXPECT_EQ(c.transport, 2);
    EXPECT_EQ(c.mode, 1); // no title profile forbids rollback
    EXPECT_EQ(c.host_spectates, 0);
    // This setting is a switch, so "2" is stored as 1.
    EXPECT_EQ(c.guest_memcard, 1);

    // Starts again from the defaults, because the first pass left its values in c. The other
    // variables are still set, so only the two changed here are checked.
    psx_netplay_config_defaults(&c);
    setenv("PSX_NETPLAY", "0", 1);
    setenv("PSX_NET_TRANSPORT", "udp", 1);
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.transport, 0);
}

TEST(NetplayStart, FailureLineCarriesTheNoLibrarySentence)
{
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.slot = 1;
    psx_netplay_copy_address(c.peer, "10.0.0.2:7777");
    testing::internal::CaptureStderr();
    // -1 is also what psx_netplay_start returns in this build.
    netplay_start_failure(-1, &c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vandoriel: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
              "netplay library. (slot=1 bind=0.0.0.0:7777 peer=10.0.0.2:7777)\n");
}

TEST(NetplayStart, SentencesWithALibraryByCodeStageAndSystemError)
{
    // For code -3 the stage picks the sentence, and at stage 1 the system error picks the advice:
    // 98, 13 and 99 each have their own, while 5 has none. An empty host, as in ":7777", is shown
    // as 0.0.0.0. The system's own text is added only when it is fit to print: "I/O error" is, but
    // the one holding a tab is dropped and just the number remains.
    const struct {
        int code, stage, error;
        const char *bind, *system_text, *expected;
    } cases[] = {
        {-3, 1, 98, "0.0.0.0:7777", "", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system holds that port. Choose another port and start again."},
        {-3, 1, 13, ":7777", "", "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 13). The operating system does not allow this port. Choose another port and start again."},
        {-3, 1, 99, "10.1.1.1:5", "", "Netplay could not listen on 10.1.1.1 (system error 99). That address is not one of this computer's addresses. Check the listen address and start again."},
        {-3, 1, 5, "nocolon", "I/O error", "Netplay could not open UDP port  on  (system error 5: I/O error)."},
        {-3, 1, 5, "h:1", "bad\ttext", "Netplay could not open UDP port 1 on h (system error 5)."},
        {-3, 3, 24, "h:1", "", "Netplay could not open a network socket (system error 24)."},
        {-3, 2, 0, "garbage", "", "Netplay could not start: \"garbage\" is not an address and a port to listen on."},
        {-3, 7, 0, "h:1", "", "Netplay could not start its connection on h:1."},
        {-4, 0, 0, "h:1", "", "Netplay could not start the online connection."},
        {-9, 0, 0, "h:1", "", "Netplay could not start (code -9)."},
    };
    for (const auto &c : cases) {
        char out[256];
        netplay_start_failure_text(c.code, 1, c.bind, "peer", c.stage, c.error, c.system_text, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.code << "/" << c.stage << "/" << c.error;
    }
    char out[256];
    // Stage 4 concerns the other player's address, so the sentence quotes the peer "p:2" and not
    // the listen address.
    netplay_start_failure_text(-3, 1, "h:1", "p:2", 4, 0, "", out, sizeof out);
    EXPECT_STREQ(out, "Netplay could not start: the other player's address \"p:2\" could not be used.");
    // These are the Windows socket codes for an address in use, access denied and an address not
    // available. An error outside the known ones gives 0.
    EXPECT_EQ(bind_error_kind(10048), 1);
    EXPECT_EQ(bind_error_kind(10013), 2);
    EXPECT_EQ(bind_error_kind(10049), 3);
    EXPECT_EQ(bind_error_kind(1), 0);
}

TEST(NetplayFront, MatchEndTextsAndTheBootMismatchHold)
{
    EXPECT_STREQ(netplay_exit_reason_text("netplay_link_stall"),
                 "The match ended: could not connect to the other player in time.");
    // Closing the window needs no explanation, so there is no text; callers must be ready for a
    // null pointer.
    EXPECT_EQ(netplay_exit_reason_text("sdl_window_close"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
    // A start time of 0 means that no mismatch has been seen. Taken as a real time, 5000 - 0 would
    // already be past the limit of 3000.
    EXPECT_FALSE(netplay_boot_mismatch_final(0, 5000, 3000));
    // The limit is inclusive: 2999 ms is not yet final, 3000 ms is.
    EXPECT_FALSE(netplay_boot_mismatch_final(1000, 3999, 3000));
    EXPECT_TRUE(netplay_boot_mismatch_final(1000, 4000, 3000));
    // Unsigned subtraction carries across the wrap: 256 ms up to zero plus 3000 after it makes
    // 3256, which is past 2000.
    EXPECT_TRUE(netplay_boot_mismatch_final(0xFFFFFF00u, 3000, 2000)); // across the 32-bit wrap
}

// Builds one player's report. Having a dump follows from a nonzero crc, so report(0, 0) is a
// player with neither a dump nor OpenBIOS.
NetplayBiosReport report(int has_openbios, uint32_t crc, int wants_openbios = 0, int wants_dump = 0)
{
    return {1, has_openbios, crc != 0, wants_openbios, crc, wants_dump};
}

TEST(NetplayBios, PlayersAgreeOnADumpOrOpenBiosOrAreRefused)
{
    // A verdict is kind, crc and the two players at odds. Kind 1 is a dump shared by everyone, 0
    // is OpenBIOS and 2 is a refusal. A shared dump wins by default, but gives way to OpenBIOS
    // when a player asks for that, everyone has it and nobody asks for the dump. Indices are -1
    // where there is no player to name.
    const struct {
        std::vector<NetplayBiosReport> reports;
        NetplayBiosVerdict expected;
    } cases[] = {
        {{report(1, 0x37157331), report(0, 0x37157331)}, {1, 0x37157331, -1, -1}},
        {{report(1, 0x37157331, 1), report(1, 0x37157331)}, {0, 0, -1, -1}},  // nobody wants the dump
        {{report(1, 0x37157331, 1), report(1, 0x37157331, 0, 1)}, {1, 0x37157331, -1, -1}}, // one wants it
        {{report(1, 0x37157331), report(0, 0xFF3EEB8C)}, {2, 0, 0, 1}},
        {{report(1, 0x37157331), report(1, 0xFF3EEB8C)}, {0, 0, -1, -1}},     // different, all have OpenBIOS
        {{report(0, 0), report(1, 0x37157331)}, {2, 0, 0, -1}},               // a player without a dump
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        NetplayBiosVerdict v{};
        netplay_bios_settle(&v, cases[i].reports.data(), static_cast<int>(cases[i].reports.size()));
        EXPECT_EQ(v.kind, cases[i].expected.kind) << i;
        EXPECT_EQ(v.crc, cases[i].expected.crc) << i;
        EXPECT_EQ(v.first, cases[i].expected.first) << i;
        EXPECT_EQ(v.second, cases[i].expected.second) << i;
    }
    // One known and one unknown crc: the refusal gives the first its model name and prints the
    // second as hex digits.
    const NetplayBiosReport two[] = {report(1, 0x37157331), report(0, 0x12345678)};
    NetplayBiosVerdict v{};
    netplay_bios_settle(&v, two, 2);
    char text[256] = "";
    netplay_bios_describe_refusal(&v, two, 2, text, sizeof text);
    EXPECT_STREQ(text, "Players use different BIOS images (SCPH-1001 and BIOS 12345678), and not everyone has OpenBIOS. "
                       "Use the same BIOS dump.");
    // Without a second player there is no pair of images to compare, so the text changes to a
    // player without a usable dump.
    v.second = -1;
    netplay_bios_describe_refusal(&v, two, 2, text, sizeof text);
    EXPECT_STREQ(text, "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

TEST(NetplayBios, CrcTextsAndTokens)
{
    // Spaces, tabs and line ends around the value are ignored, but what is left must be exactly
    // eight hex digits in either case. 0 is the failure result, so it cannot also stand for a real
    // checksum.
    EXPECT_EQ(netplay_bios_parse_crc("  37157331"), 0x37157331u);
    EXPECT_EQ(netplay_bios_parse_crc("\tFf3eEb8C\r\n"), 0xFF3EEB8Cu);
    EXPECT_EQ(netplay_bios_parse_crc("371573311"), 0u);
    EXPECT_EQ(netplay_bios_parse_crc("3715733"), 0u);
    EXPECT_EQ(netplay_bios_parse_crc("3715733g"), 0u);
    EXPECT_EQ(netplay_bios_parse_crc("37157331 x"), 0u);
    char buf[16];
    netplay_bios_format_crc(0xAB, buf, sizeof buf);
    EXPECT_STREQ(buf, "000000ab");
    // Zero is formatted as empty text, not as "00000000", in line with its meaning of no checksum.
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    // Tokens follow the verdict kinds above; a refusal, kind 2, has none.
    EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayFront, TransportDecisionOrder)
{
    // The first and third rows differ only in ice: a relay gives 2 with it and -1 without. The
    // second row shows that request 2 rejects a relay even when ice is there. For request 1,
    // direct wins over ice with 0; with neither relay nor direct, ice gives 1, and without ice the
    // result falls back to 0.
    const struct {
        int requested, relay, direct, a, b, c, ice, expected;
    } cases[] = {{0, 1, 0, 0, 0, 0, 1, 2}, {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1},
                 {2, 0, 0, 0, 0, 0, 1, 0}, {1, 0, 1, 0, 0, 0, 1, 0},  {0, 0, 0, 1, 0, 1, 1, 0},
                 {0, 0, 0, 0, 1, 0, 1, -1}, {1, 0, 0, 0, 0, 0, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(psx_transport_decide(c.requested, c.relay, c.direct, c.a, c.b, c.c, c.ice), c.expected)
            << c.requested << c.relay << c.direct << c.a << c.b << c.c << c.ice;
}

TEST(NetplayFront, SeatMapping)
{
    int slots[8] = {}, error = -1;
    const int seats[] = {0, 1};
    // No ids are given, and the 1 as fourth argument moves each seat up by one: seats 0 and 1
    // become slots 1 and 2.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, seats, 2, slots, &error), 0);
    EXPECT_EQ(slots[0], 1);
    EXPECT_EQ(slots[1], 2);
    const int one[] = {0};
    // Seat 0 fills slot 1, which leaves slot 2 of the three without a connection.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 1, one, 1, slots, &error), -1);
    EXPECT_EQ(error, 4);
    const int dup[] = {1, 1};
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, dup, 2, slots, &error), -1);
    EXPECT_EQ(error, 3);
    const int neg[] = {-1};
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 0, neg, 1, slots, &error), -1);
    EXPECT_EQ(error, 2);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 1, 0, one, 1, slots, &error), -1);
    EXPECT_EQ(error, 1);
    const uint32_t ids[] = {100, 200, 300};
    const int by_id[] = {300, 200};
    // With ids, each entry is looked up by value: 300 is at index 2 and 200 at index 1. The output
    // keeps the order of the connections, not that of the ids.
    EXPECT_EQ(psx_ice_hub_map_seats(ids, 1, 3, 0, by_id, 2, slots, &error), 0);
    EXPECT_EQ(slots[0], 2);
    EXPECT_EQ(slots[1], 1);
    EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
    EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

TEST(NetplayFront, DiscExpectationTakesTheDiscsOwnFingerprint)
{
    g_netplay_disc_expect.toc_sha256 = "title";
    g_netplay_disc_expect.track_count = 2;
    EXPECT_EQ(netplay_expect_for_disc("/x/Game (Disc 1).cue").toc_sha256, "title");
    // The key is the file name in capitals without folder or extension, so "/y/game (disc 2).bin"
    // finds it.
    g_disc_netplay_fps["GAME (DISC 2)"] = "disc2";
    EXPECT_EQ(netplay_expect_for_disc("/y/game (disc 2).bin").toc_sha256, "disc2");
    // Only the fingerprint is replaced; the track count still comes from the title's expectation.
    EXPECT_EQ(netplay_expect_for_disc("/y/game (disc 2).bin").track_count, 2);
    // The disc's value goes into the result alone, so the title's own expectation is intact for
    // the next disc.
    EXPECT_EQ(netplay_expect_for_disc("/x/Game (Disc 1).cue").toc_sha256, "title");
}

TEST(StartDiagnostics, SwitchesAreOnOnlyForExactlyOne)
{
    VTEST_IN_OWN_PROCESS();
    // "11" begins with 1 but is not exactly "1", so the switch stays off.
    setenv("PSX_START_BISECT", "11", 1);
    EXPECT_EQ(psx_start_bisect_enabled(), 0);
    setenv("PSX_START_BISECT", "1", 1);
    EXPECT_EQ(psx_start_bisect_enabled(), 0); // read once and cached
    // The consumer switch is not set here, and while it is off the frame counter does not advance.
    EXPECT_EQ(psx_start_consumer_offline_frame(), 0);
}

TEST(StartDiagnostics, ConsumerNotesPrintEdgesOfTheStartButton)
{
    VTEST_IN_OWN_PROCESS();
    setenv("PSX_START_CONSUMER", "1", 1);
    // Capturing starts before the switch is first queried, so that the announcement is among the
    // lines counted below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_enabled(), 1);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2);
    psx_start_consumer_note(0, 1, 0xFFFF); // first note: edge "-"
    psx_start_consumer_note(0, 1, 0xFFFF); // same sim, same state: nothing
    // 0xFFF7 differs from 0xFFFF in bit 3, the Start bit, and a clear bit means pressed. A note is
    // printed when the sim number or the state changes, so four of the six calls here print.
    psx_start_consumer_note(0, 2, 0xFFF7); // Start pressed
    psx_start_consumer_note(0, 3, 0xFFF7); // new sim, unchanged: "-"
    psx_start_consumer_note(0, 3, 0xFFFF); // released
    psx_start_consumer_note(3, 3, 0xFFFF); // slot out of range
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    // Takes only text that ends in a newline, so an unfinished last line would not be counted.
    for (size_t pos = 0, nl; (nl = err.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(err.substr(pos, nl - pos));
    ASSERT_EQ(lines.size(), 5u) << err; // the announcement and four notes
    EXPECT_NE(lines[0].find("start-consumer ON"), std::string::npos);
    const char *expect[] = {"sim=1 slot=0 start=0 edge=- buttons=ffff", "sim=2 slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7",
                            "sim=3 slot=0 start=1 edge=- buttons=fff7", "sim=3 slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i + 1].find(expect[i]), std::string::npos) << lines[i + 1];
        EXPECT_NE(lines[i + 1].find("mode=offline"), std::string::npos);
        EXPECT_NE(lines[i + 1].find(std::string("n=") + std::to_string(i + 1) + " "), std::string::npos);
    }
}

} // namespace
