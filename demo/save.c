/* The demo's record on the memory card in the first port: one 8 KiB block named after the title's
 * serial. Sector 0 is the title frame a card manager shows ("SC", one block, the title), sector 1
 * the icon (left blank), sector 2 the record with a checksum over its words. */
#include "demo.h"

#define SAVE_NAME "bu00:BAVNDR-00001DEMO"

static u8 g_sectors[3][128] __attribute__((aligned(4)));

static u32 record_check(const DemoRecord *r)
{
    return 0x5A5A0000u ^ r->version ^ (r->boots * 31u) ^ ((u32)r->x * 7u) ^ ((u32)r->y * 13u);
}

/* 1 when a valid record was read, 0 when there is none (or it is damaged). */
int save_load(DemoRecord *rec)
{
    int fd = bios_open(SAVE_NAME, BIOS_O_RDONLY);
    if (fd < 0) return 0;
    int n = bios_read(fd, g_sectors, sizeof g_sectors);
    bios_close(fd);
    if (n != (int)sizeof g_sectors) return 0;
    const DemoRecord *r = (const DemoRecord *)g_sectors[2];
    if (r->magic[0] != 'V' || r->magic[1] != 'D' || r->magic[2] != 'S' || r->magic[3] != 'V' ||
        r->check != record_check(r))
        return 0;
    *rec = *r;
    return 1;
}

/* Writes the record, making the file first when the card has none; 1 on success. */
int save_store(const DemoRecord *rec)
{
    int fd = bios_open(SAVE_NAME, BIOS_O_WRONLY);
    if (fd < 0) fd = bios_open(SAVE_NAME, BIOS_O_CREAT | BIOS_O_BLOCKS(1));
    if (fd < 0) return 0;
    for (u32 s = 0; s < 3; ++s)
        for (u32 i = 0; i < 128; ++i) g_sectors[s][i] = 0;
    static const char title[] = "VANDORIEL DEMO";
    g_sectors[0][0] = 'S';
    g_sectors[0][1] = 'C';
    g_sectors[0][2] = 0x11; /* one static icon */
    g_sectors[0][3] = 1;    /* blocks */
    for (u32 i = 0; title[i]; ++i) g_sectors[0][4 + i] = (u8)title[i];
    DemoRecord *r = (DemoRecord *)g_sectors[2];
    *r = *rec;
    r->magic[0] = 'V', r->magic[1] = 'D', r->magic[2] = 'S', r->magic[3] = 'V';
    r->check = record_check(r);
    int n = bios_write(fd, g_sectors, sizeof g_sectors);
    bios_close(fd);
    return n == (int)sizeof g_sectors;
}
