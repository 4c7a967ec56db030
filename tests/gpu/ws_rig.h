// What the widescreen tests share: a booted machine with a 320-pixel display at frame 5000 whose
// guest counts as showing gameplay, commands run through GP0 from guest addresses, and split-screen
// frames.
#pragma once

#include "app/startup/widescreen_tables.h"
#include "config/game_config.h"
#include "debug/debug_server.h" // the presenter's frame counter, s_frame_count
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_config.h"
#include "gpu/ws_sites.h"
#include "core/memory.h"
#include "tests/gpu/gpu_fixture.h"
#include "tests/support/machine.h"

#include <cstdint>
#include <vector>

namespace vtest {

// A display of the given GP1 08 mode word (0x01 320, 0x00 256, 0x02 512, 0x03 640 pixels).
inline void display(uint32_t mode = 0x01) { gpu_write_gp1(0x08000000u | mode); }

// Runs a command from a guest address (its words there, the header word before them), or from no
// address at all (source key 0xFFFFFFFF) when at is 0.
inline void run_command(uint32_t at, const std::vector<uint32_t> &words)
{
    if (at) {
        psx_write_word(at - 4, uint32_t(words.size()) << 24 | 0xFFFFFFu);
        for (size_t i = 0; i < words.size(); ++i) psx_write_word(at + 4 * uint32_t(i), words[i]);
    }
    for (size_t i = 0; i < words.size(); ++i) {
        gpu_set_gp0_source(at ? at + 4 * uint32_t(i) : 0xFFFFFFFFu);
        gpu_write_gp0(words[i]);
    }
}

// One frame of a split screen: the left half and the right half of the 320-pixel display drawn,
// then a VBlank.
inline void split_frame()
{
    gputest::draw_area(0, 0, 159, 239);
    gputest::draw_area(160, 0, 319, 239);
    gpu_vblank_tick();
}

// The widescreen runtime as start-up leaves it for a title profile without widescreen tables, with
// widescreen off and nothing set by the frontend or a mod: what a test sets stays with the test.
inline void widescreen_as_started()
{
    apply_widescreen_tables(VandorielV4::GameConfig{});
    psx_ws_set_backdrop_sites(nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_view_bounds_override(0, 0, 0);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    gpu_ws_census_set(0);
    gpu_ws_reset_tag_tables();
}

class Widescreen : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        gpu_init();
        widescreen_as_started();
        s_frame_count = 5000;
        gpu_ws_reset_frame_trackers();
        display();
        gpu_ws_set_full_2d(1); // gameplay, so culling mode widens
    }
};

} // namespace vtest
