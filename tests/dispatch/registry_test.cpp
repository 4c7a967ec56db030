// BIOS backend registry, activation and the dispatch entry points; how compiled-in images link in.

#include <gtest/gtest.h>

#include <cstring>

#include "core/bios_backend.h"
#include "core/bios_shortcuts.h"
#include "core/dispatch.h"
#include "core/psx_inline.h"
#include "tests/dispatch/dispatch_machine.h"

namespace {

// Zeroing the struct first leaves both anchors at 0 until a test sets them. With built_in at 0 the
// image counts as selectable: registering one turns psx_bios_has_selectable from 0 to 1.
BiosImage module_image(const char *name)
{
    BiosImage img{};
    img.kernel_ram_start = 0x500;
    img.kernel_ram_end = 0x600;
    img.name = name;
    img.built_in = 0;
    return img;
}

// Nothing here resets this counter, so the activation test's expected 1 holds only while no other
// test in the same process dispatches through count_dispatch.
int g_module_dispatches = 0;
void count_dispatch(CPUState *, uint32_t) { g_module_dispatches++; }

} // namespace

TEST(BiosRegistry, CompiledInImagesRegisterThemselvesFromTheirStaticInitialisers)
{
    // The fixture images are linked straight into this binary; nothing registered them by hand.
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
    // Comparing addresses shows that the registry hands back the fixture's own object, not a copy
    // of it.
    EXPECT_EQ(psx_bios_bundled(), &Fixture_psx_bios_backend);
    EXPECT_EQ(psx_bios_find("FIXTURE"), &Fixture_psx_bios_backend);
    EXPECT_EQ(psx_title_image(), &fx_title_record);
    EXPECT_EQ(g_psx_cps_mode, 1);
    // The registry holds one entry, yet nothing is selectable, because the built-in image is not
    // counted.
    EXPECT_EQ(psx_bios_has_selectable(), 0);
}

TEST(BiosRegistry, RegisteringTwiceKeepsOneEntry)
{
    // Both objects are static because the registry keeps the backend's address and the backend
    // points at the image; locals would dangle once the test body returned.
    static const BiosImage img = module_image("MODULE_A");
    static const BiosBackend b{&img, count_dispatch, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_register(&b), 1);
    // A return of 1 means the backend is in the registry, not that it was added: the count goes
    // from 1 to 2 on the first call and stays there.
    EXPECT_EQ(psx_bios_register(&b), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 2u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("MODULE_A"), &b);
    EXPECT_EQ(psx_bios_find("module_a"), nullptr); // names match exactly
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
}

TEST(BiosRegistry, TheNinthBackendIsRejectedButKnownOnesStillRegister)
{
    static BiosImage imgs[8];
    static BiosBackend backs[8];
    static const char *names[8] = {"M0", "M1", "M2", "M3", "M4", "M5", "M6", "M7"};
    for (int i = 0; i < 8; i++) {
        imgs[i] = module_image(names[i]);
        // The null dispatch pointer is no obstacle, since registration needs just a backend with
        // an image.
        backs[i] = BiosBackend{&imgs[i], nullptr, nullptr, nullptr, 0, nullptr, 0};
    }
    // The built-in fixture backend is entry one; seven more fill the registry.
    for (int i = 0; i < 7; i++) EXPECT_EQ(psx_bios_register(&backs[i]), 1) << i;
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_register(&backs[7]), 0);
    EXPECT_EQ(psx_bios_find("M7"), nullptr);
    // A full registry must still recognise its own entries, so the search for a duplicate has to
    // win over the capacity limit.
    EXPECT_EQ(psx_bios_register(&backs[3]), 1);
    EXPECT_EQ(psx_bios_register(&Fixture_psx_bios_backend), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
}

TEST(BiosRegistry, BackendsWithoutAnImageAreRejectedEverywhere)
{
    // The dispatch function is present, so the missing image is the one reason left for a refusal.
    static const BiosBackend no_image{nullptr, count_dispatch, nullptr, nullptr, 0, nullptr, 0};
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, nullptr);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 1u);
}

TEST(BiosRegistry, DispatchWithNothingActiveLeavesTheContextUntouched)
{
    CPUState cpu;
    vtest::boot_machine(&cpu);
    ASSERT_EQ(psx_bios_active, nullptr);
    // A recognisable pc makes a stray write visible; the byte comparison below also covers the
    // registers, including ra, which the call form could have set to 0x80001234.
    cpu.pc = 0x12345678u;
    const CPUState before = cpu;
    psx_dispatch(&cpu, 0xBFC01000u);
    psx_dispatch_call(&cpu, 0xBFC01000u, 0x80001234u);
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
}

TEST(BiosRegistry, ActivationCopiesTheImageAndSwitchesTheShortcutsOff)
{
    static BiosImage img = module_image("MODULE_HLE");
    img.deliver_event_anchor = 0x80000600u;
    img.shell_entry_anchor = 0x30000u;
    static const BiosKernelBody bodies[2] = {{0x500, 0x500, 0x520}, {0x520, 0x520, 0x540}};
    static const BiosPatchRange patches[1] = {{0x510, 0x514}};
    static const BiosBackend b{&img, count_dispatch, nullptr, bodies, 2, patches, 1};
    ASSERT_EQ(psx_bios_activate(&b), 1); // activation does not need registration
    EXPECT_EQ(psx_bios_image.deliver_event_anchor, 0x80000600u);
    EXPECT_STREQ(psx_bios_image.name, "MODULE_HLE");
    // Unlike the image, the two tables are shared by address, so they must outlive the activation.
    EXPECT_EQ(psx_bios_kernel_bodies, bodies);
    EXPECT_EQ(psx_bios_kernel_body_count, 2u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges, patches);
    EXPECT_EQ(psx_bios_kernel_patch_range_count, 1u);

    // Both shortcuts are switched on first, so that the zeros after the second activation prove
    // that activating cleared them.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    ASSERT_EQ(psx_bios_activate(&b), 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);

    CPUState cpu{};
    psx_dispatch(&cpu, 0x80001000u);
    psx_dispatch_call(&cpu, 0x80001000u, 4); // this backend has no call entry: nothing happens
    EXPECT_EQ(g_module_dispatches, 1);
}
