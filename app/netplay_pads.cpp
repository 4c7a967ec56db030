// Netplay pad records and the admission wait (see netplay_pads.h).

#include "app/netplay_pads.h"

#include "app/netplay.h"

namespace {

// Sticks within 0x80 +- 23 read as centred: small drift must not make peers disagree.
uint8_t snap(uint8_t v)
{
    return v >= 0x80 - 23 && v <= 0x80 + 23 ? 0x80 : v;
}

} // namespace

extern "C" void psx_netplay_normalize_pad(PsxNetPad *pad)
{
    if (!pad) return;
    pad->valid = 1;
    if (pad->type > 3) pad->type = 0;
    switch (pad->type) {
    case 0:
        for (uint8_t &s : pad->sticks) s = 0x80;
        break;
    case 1:
    case 2:
        for (uint8_t &s : pad->sticks) s = snap(s);
        break;
    default: // NeGcon: the twist only; the other bytes are its analog buttons
        pad->sticks[0] = snap(pad->sticks[0]);
        break;
    }
}

void netplay_barrier_admit(int)
{
    // The wait loop (peer liveness, stall time-outs, local samples staged for the peers) only runs
    // while a session is active, which this build never has.
    if (!psx_netplay_active()) return;
}
