// A small driver for the CD-ROM controller tests: it steps the guest clock the way the device
// scheduler does (to the controller's next event), writes commands through the ports and reads
// answers back.
#pragma once

#include "cdrom/cdrom.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/cd_audio.h"
#include "devices/video_timing.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cd {

inline void advance(uint64_t cycles)
{
    while (cycles > 0) {
        uint64_t step = cdrom_cycles_to_irq(255);
        if (step == 0) step = 64; // a raised interrupt keeps answering 0 until acknowledged
        step = std::min<uint64_t>(step, cycles);
        psx_cycle_count += step;
        cdrom_advance(uint32_t(step));
        cycles -= step;
    }
}

// Resets the controller with `image` mounted; null leaves the drive empty (a path that does not
// open unmounts whatever an earlier test of the process mounted).
inline void reset(const char *image)
{
    psx_cycle_count = 1000;
    i_stat = 0;
    cdrom_init(image ? image : "no-disc-mounted");
}

inline void command(uint8_t cmd, const std::vector<uint8_t> &params = {})
{
    cdrom_write(0x1F801800, 0);
    for (uint8_t p : params) cdrom_write(0x1F801802, p);
    cdrom_write(0x1F801801, cmd);
}

inline uint8_t irq_flag()
{
    cdrom_write(0x1F801800, 1);
    const uint8_t f = cdrom_read(0x1F801803) & 7;
    cdrom_write(0x1F801800, 0);
    return f;
}

inline std::vector<uint8_t> response()
{
    std::vector<uint8_t> r;
    while (cdrom_read(0x1F801800) & 0x20) r.push_back(cdrom_read(0x1F801801));
    return r;
}

inline void ack()
{
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
}

// Reads the response and acknowledges; returns {interrupt, bytes...}.
inline std::vector<uint8_t> take()
{
    std::vector<uint8_t> r{irq_flag()};
    for (uint8_t b : response()) r.push_back(b);
    ack();
    return r;
}

// Advances until an interrupt is shown (at most `limit` cycles); returns the cycles it took.
inline uint64_t until_irq(uint64_t limit = 100000000)
{
    uint64_t spent = 0;
    while (irq_flag() == 0 && spent < limit) {
        uint64_t step = cdrom_cycles_to_irq(255);
        if (step == 0) step = 1;
        step = std::min<uint64_t>(step, limit - spent);
        psx_cycle_count += step;
        cdrom_advance(uint32_t(step));
        spent += step;
    }
    return spent;
}

inline uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

inline void setloc(int lba)
{
    const int t = lba + 150;
    command(0x02, {bcd(t / 4500), bcd(t / 75 % 60), bcd(t % 75)});
}

} // namespace cd
