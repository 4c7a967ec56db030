// The save-state menu's pause loop (keys pushed into SDL's queue on the dummy video driver), its
// submit with the refusals it posts, the input guard, and the host OSD's overlay drawing on a
// software renderer.

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/frontend/host_events.h"
#include "app/frontend/host_osd.h"
#include "app/frontend/input_guard.h"
#include "app/frontend/pause_loops.h"
#include "app/frontend/player_pads.h"
#include "app/savestate/savestate.h"
#include "app/frontend/sdl_adapter.h"
#include "core/crash.h"
#include "tests/savestate/ss_machine.h"

using namespace sstest;

namespace {

// SDL key codes and scancodes.
constexpr int kLeft = 0x40000050, kRight = 0x4000004F, kUp = 0x40000052, kDown = 0x40000051, kEscape = 0x1B,
              kBackspace = 0x08, kReturn = 0x0D, kSpace = 0x20, kF7 = 0x40000040, kMinus = 0x2D, kEquals = 0x3D;
constexpr int kScF7 = 64, kScReturn = 40, kScEscape = 41;
constexpr uint16_t kShift = 0x0001;

std::vector<std::string> g_osd;

class PauseLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        boot_full_machine(&cpu);
        host_keymap_load(nullptr);
        g_osd.clear();
        host_osd_set_push_hook([](const char *text, int) { g_osd.emplace_back(text); });
        savestate_configure("states", 1, 0x80010000u, "openbios", 0);
        g_savestate_input_guard_max_until = g_savestate_input_guard_min_until = 0;
    }
    void TearDown() override
    {
        savestate_menu_open = false;
        SDL_Quit();
    }
    static void key(int code, int scancode = 0, uint16_t mod = 0, bool down = true, bool repeat = false)
    {
        sdl3::Event e;
        e.type = down ? sdl3::EVENT_KEY_DOWN : sdl3::EVENT_KEY_UP;
        e.key = code;
        e.scancode = scancode;
        e.mod = mod;
        e.repeat = repeat;
        ASSERT_TRUE(sdl3::PushEvent(e));
    }
    // Opens the menu on `slot` and runs the loop over the queued keys; Escape is queued last, so
    // the loop always ends. What is left in the queue afterwards is dropped.
    static void run_menu(int slot, int open_key = 0)
    {
        savestate_menu_open = true;
        savestate_menu_slot = slot;
        savestate_menu_open_key = open_key;
        savestate_menu_ignore_toggle_release = true;
        psx_savestate_menu_set_state(1, slot);
        key(kEscape, kScEscape);
        savestate_menu_host_pause_loop();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    CPUState cpu{};
};

} // namespace

TEST_F(PauseLoopTest, KeysMoveTheSelectionWrapAroundAndPickSlots)
{
    struct Case {
        int from, key, to;
    } cases[] = {{0, kLeft, 11}, {0, kUp, 11}, {11, kRight, 0}, {11, kDown, 0}, {4, kRight, 5},
                 {0, '1', 0},    {0, '9', 8},  {3, '0', 9},     {3, kMinus, 10}, {3, kEquals, 11}};
    for (const Case &c : cases) {
        key(c.key);
        run_menu(c.from);
        EXPECT_EQ(savestate_menu_slot, c.to) << c.from << " key " << c.key;
        EXPECT_FALSE(savestate_menu_open);
    }
    EXPECT_EQ(g_osd.back(), "Save states closed");
    EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "the end of the loop arms the input guard";
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(PauseLoopTest, TheKeyThatOpenedTheMenuClosesItOnlyAfterItIsReleased)
{
    key(kF7, kScF7);              // still held from opening: ignored
    key(kRight);                  // so this key is still read: slot 2 -> 3
    key(kF7, kScF7, 0, false);    // released
    key(kF7, kScF7);              // pressed again: closes
    key(kRight);                  // never read
    savestate_menu_open = true;
    savestate_menu_slot = 2;
    savestate_menu_open_key = kF7;
    savestate_menu_host_pause_loop();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_slot, 3);
    EXPECT_EQ(savestate_menu_open_key, 0);

    key(kBackspace);
    run_menu(6);
    EXPECT_EQ(g_osd.back(), "Save states closed");
}

TEST_F(PauseLoopTest, ReturnLoadsShiftReturnSavesAndAnEmptySlotKeepsTheMenuOpen)
{
    key(kReturn, kScReturn); // slot 3 (index 2) is empty: a notice, the menu stays
    key(kReturn, kScReturn, kShift);
    run_menu(2);
    ASSERT_GE(g_osd.size(), 1u);
    EXPECT_EQ(g_osd.front(), "Slot 3 is empty");
    EXPECT_EQ(savestate_pending(), 1) << "the save was asked for";
    EXPECT_EQ(g_osd.back(), "Slot 3 is empty") << "an accepted request closes the menu without the closing notice";
    cpu.pc = 0x80010100u;
    savestate_poll(&cpu, cpu.pc);
    ASSERT_TRUE(savestate_slot_exists(2));

    g_savestate_input_guard_max_until = 0;
    key(kSpace);
    run_menu(2);
    EXPECT_EQ(savestate_pending(), 1) << "the load was asked for";
    EXPECT_NE(g_savestate_input_guard_max_until, 0u);

    savestate_set_title_blocked(1); // cancels the load, and every submit is refused
    key('s');
    key('l');
    run_menu(2);
    EXPECT_EQ(g_osd.back(), "Save states closed");
    EXPECT_EQ(g_osd[g_osd.size() - 2], "Save states are unavailable in this game mode");
    EXPECT_EQ(g_osd[g_osd.size() - 3], "Save states are unavailable in this game mode");
    EXPECT_EQ(savestate_pending(), 0);
}

// A termination request while the menu holds the run paused (no interrupt check runs): a round of
// the loop ends the run, on this thread, through the exit handlers and their report.
TEST_F(PauseLoopTest, ATerminationRequestWhileTheMenuIsOpenEndsTheRunFromTheLoop)
{
    EXPECT_EXIT(
        {
            psx_crash_trace_install_handlers();
            std::atexit([] {
                if (gettid() != getpid()) std::_Exit(7); // run beside the paused emulation thread
            });
            std::raise(SIGTERM);
            savestate_menu_open = true;
            savestate_menu_slot = 0;
            savestate_menu_host_pause_loop(); // nothing queued closes the menu
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    const std::vector<uint8_t> report = read_file("psx_last_run_report.json");
    EXPECT_NE(std::string(report.begin(), report.end()).find("\"exit_origin\": \"signal_sigterm\""), std::string::npos);
}

TEST_F(PauseLoopTest, TheInputGuardHoldsInputBackForAtLeast90Milliseconds)
{
    EXPECT_FALSE(savestate_input_guard_active()) << "no guard";
    const uint32_t now = uint32_t(sdl3::GetTicks());
    savestate_input_guard_arm(now);
    EXPECT_EQ(g_savestate_input_guard_min_until, now + 90);
    EXPECT_EQ(g_savestate_input_guard_max_until, now + 700);
    EXPECT_TRUE(savestate_input_guard_active());
    // Nothing is held on the dummy keyboard and no gamepad is connected: once the minimum has
    // passed the guard ends at the next question.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_FALSE(savestate_input_guard_active());
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
    // Past the maximum it ends whatever is held.
    savestate_input_guard_arm(now - 1000);
    EXPECT_FALSE(savestate_input_guard_active());
    EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
}

TEST_F(PauseLoopTest, OsdMessagesShowNothingAndTheMenuOverlayIsDrawnStretched)
{
    const uint32_t *pixels = reinterpret_cast<const uint32_t *>(8);
    int w = 1, h = 1;
    EXPECT_EQ(host_osd_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(host_osd_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);

    // A 1280 x 960 software target: the 640 x 480 menu covers it at twice its size.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 960, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    psx_savestate_menu_set_state(1, 0);
    EXPECT_EQ(host_osd_needs_present(), 1);
    const uint32_t *menu = nullptr;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&menu, &w, &h), 1);
    for (int pass = 0; pass < 2; ++pass) { // the second draw reuses the texture
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        host_osd_draw_sdl(renderer);
        SDL_RenderPresent(renderer);
        const auto *out = static_cast<const uint32_t *>(surface->pixels);
        const int pitch = surface->pitch / 4;
        for (int y : {0, 100, 433, 479})
            for (int x : {0, 40, 337, 639})
                EXPECT_EQ(out[(2 * y + 1) * pitch + 2 * x + 1] | 0xFF000000u, menu[y * 640 + x])
                    << "pass " << pass << " at " << x << "," << y;
    }
    psx_savestate_menu_set_state(0, 0);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

namespace {

// A gamepad of SDL's standard layout on SDL's virtual joystick driver.
struct VirtualPad {
    SDL_Joystick *joystick = nullptr;
    VirtualPad()
    {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 21;
        d.name = "Save-state test pad";
        const int index = SDL_JoystickAttachVirtualEx(&d);
        if (index >= 0) joystick = SDL_JoystickOpen(index);
    }
    ~VirtualPad()
    {
        if (joystick) SDL_JoystickClose(joystick);
    }
    void button(int b, bool down)
    {
        SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
        SDL_JoystickUpdate();
        SDL_GameControllerUpdate();
    }
};

} // namespace

TEST_F(PauseLoopTest, ThePadsSouthButtonLoadsAndItsEastButtonCancels)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    VirtualPad pad;
    ASSERT_NE(pad.joystick, nullptr) << SDL_GetError();
    g_players[0].kind = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);

    cpu.pc = 0x80010100u;
    ASSERT_EQ(savestate_request_save(7), 1);
    savestate_poll(&cpu, cpu.pc);
    ASSERT_TRUE(savestate_slot_exists(7));

    pad.button(1, true); // east: cancel, on its rising edge
    savestate_menu_open = true;
    savestate_menu_slot = 7;
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(g_osd.back(), "Save states closed");
    pad.button(1, false);

    pad.button(0, true); // south: load the selected slot
    savestate_menu_open = true;
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_pending(), 1) << "the load of slot 8 was asked for";
    pad.button(0, false);
    g_players[0] = PlayerInput{};
}
