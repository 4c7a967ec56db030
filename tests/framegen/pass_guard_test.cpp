// The memory bus's pass guard table: the render passes fill it before main, and an empty table
// lets every store through and every device read proceed.

#include "core/pass_guard.h"
#include "framegen/render_pass.h"

#include <gtest/gtest.h>

namespace {

TEST(PassGuard, TheRenderPassesFillTheTableAndAnEmptyTableGuardsNothing)
{
    EXPECT_EQ(reinterpret_cast<const void *>(g_psx_pass_guard_hooks.store_to),
              reinterpret_cast<const void *>(render_pass_store_to));
    EXPECT_EQ(reinterpret_cast<const void *>(g_psx_pass_guard_hooks.mmio_read_allowed),
              reinterpret_cast<const void *>(render_pass_mmio_read_allowed));
    EXPECT_EQ(reinterpret_cast<const void *>(g_psx_pass_guard_hooks.committed_ram),
              reinterpret_cast<const void *>(render_pass_committed_ram));
    EXPECT_EQ(reinterpret_cast<const void *>(g_psx_pass_guard_hooks.halted),
              reinterpret_cast<const void *>(render_pass_halted));

    const PsxPassGuardHooks saved = g_psx_pass_guard_hooks;
    g_psx_pass_guard_hooks = PsxPassGuardHooks{};
    RenderPassStoreTarget t{};
    const int stored = psx_pass_store_to(&t, 0x1F801810u, 0, 4);
    const int allowed = psx_pass_mmio_read_allowed(0x1F801814u, 4);
    uint32_t bytes = 7;
    const uint8_t *committed = psx_pass_committed_ram(&bytes);
    psx_pass_halted(); // ends no pass
    g_psx_pass_guard_hooks = saved;
    EXPECT_EQ(stored, -1) << "passed through";
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(committed, nullptr) << "RAM itself is committed";
    EXPECT_EQ(bytes, 7u);
}

} // namespace
