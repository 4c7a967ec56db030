/* The demo's sound: the chirp of the data file uploaded to sound RAM through the transfer FIFO
 * and played on voice 0 at full volume with an instant attack. */
#include "demo.h"

#define SPU(off) REG16(0xBF801C00 + (off))
#define SOUND_ADDR 0x1000 /* byte address in sound RAM, after the capture buffers */

static u32 g_pitch;

void sound_init(const DemoData *data)
{
    SPU(0x1AA) = 0xC000; /* SPUCNT: on, unmuted */
    SPU(0x180) = 0x3FFF; /* main volume */
    SPU(0x182) = 0x3FFF;
    SPU(0x1A6) = SOUND_ADDR / 8;
    const u16 *p = (const u16 *)data->sound;
    for (u32 i = 0; i < data->sound_size / 2; ++i) SPU(0x1A8) = p[i];
    g_pitch = data->sound_pitch;
}

void sound_play(void)
{
    SPU(0x000) = 0x3FFF; /* voice 0: volume, pitch, start, envelope */
    SPU(0x002) = 0x3FFF;
    SPU(0x004) = (u16)g_pitch;
    SPU(0x006) = SOUND_ADDR / 8;
    SPU(0x008) = 0x00FF; /* fastest attack, no decay below full level */
    SPU(0x00A) = 0x0000;
    SPU(0x188) = 1; /* key on */
}
