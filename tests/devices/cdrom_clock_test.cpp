// The CD-ROM drive on the guest clock: a port read may leave a drive that only counts a sector read
// down behind the clock, and what the read records is what it would record had the drive been
// brought up to the read.

#include <gtest/gtest.h>

#include <initializer_list>

#include "cdrom/cdrom.h"
#include "dma_machine.h"
#include "tests/support/test_disc_builder.h"

namespace {

using namespace dmatest;

uint8_t port(uint32_t a) { return psx_read_byte(a); }

void command(uint8_t cmd, std::initializer_list<uint8_t> params)
{
    psx_write_byte(0x1F801800u, 0);
    for (uint8_t p : params) psx_write_byte(0x1F801802u, p);
    psx_write_byte(0x1F801801u, cmd);
}

// Waits for the controller's next interrupt through the guest clock, empties the response and
// acknowledges; returns the interrupt number.
uint8_t wait_irq()
{
    psx_write_byte(0x1F801800u, 1);
    for (int i = 0; i < 20000 && !(port(0x1F801803u) & 7); i++) run(1000);
    const uint8_t f = port(0x1F801803u) & 7;
    psx_write_byte(0x1F801800u, 0);
    while (port(0x1F801800u) & 0x20) port(0x1F801801u);
    psx_write_byte(0x1F801800u, 1);
    psx_write_byte(0x1F801803u, 0x1F);
    psx_write_byte(0x1F801800u, 0);
    return f;
}

const CdromTraceEntry &last_trace()
{
    const CdromTraceEntry *ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    return ring[(total - 1) % 65536];
}

TEST_F(DmaMachine, APortReadLeavingTheReadingDriveBehindTracesTheReadDelayAtTheRead)
{
    test_disc::write_file("d.bin", test_disc::wrap_mode2_form1(test_disc::Bytes(8 * 2048, 0x5A)));
    cdrom_init("d.bin");
    command(0x0E, {0x80}); // double speed
    ASSERT_EQ(wait_irq(), 3);
    command(0x02, {0x00, 0x02, 0x01}); // 00:02:01
    ASSERT_EQ(wait_irq(), 3);
    command(0x06, {}); // ReadN: the drive counts down to its first sector
    ASSERT_EQ(wait_irq(), 3);

    run(100);
    psx_devices_mmio_sync();
    ASSERT_EQ(port(0x1F801800u) & 3, 0);
    const int32_t synced_delay = last_trace().read_delay;
    ASSERT_GT(synced_delay, 20000) << "the first sector is still far off";

    // Status, response and interrupt-flag reads, each some cycles on.
    struct Case {
        uint32_t address;
        uint32_t after;
    } cases[] = {{0x1F801800u, 5000}, {0x1F801803u, 3000}, {0x1F801801u, 700}};
    int32_t elapsed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        psx_advance_cycles(c.after);
        elapsed += int32_t(c.after);
        port(c.address);
        EXPECT_LT(s_devices_synced_cycle, psx_cycle_count) << "the read left the devices behind";
        EXPECT_EQ(synced_delay - elapsed, last_trace().read_delay);
    }
    // Brought up to the clock, the drive reads the same.
    psx_devices_mmio_sync();
    port(0x1F801800u);
    EXPECT_EQ(synced_delay - elapsed, last_trace().read_delay);
}

} // namespace
