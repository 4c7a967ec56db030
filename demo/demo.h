/* The demo title: a spinning, lit, textured cube drawn through the GTE, 2D text, a sound on the
 * SPU, pad input that moves the cube, a record saved to and loaded from the memory card, and a
 * data file read from the disc whose checksum it prints. Everything goes through the BIOS calls
 * (bios_api.h) and the hardware registers; the console output lines are the demo's log. */
#ifndef DEMO_H
#define DEMO_H

#include "bios_api.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef short s16;
typedef int s32;

#define REG16(a) (*(volatile u16 *)(a))
#define REG32(a) (*(volatile u32 *)(a))
#define I_MASK REG32(0xBF801074)

/* The data file, as loaded from the disc. */
typedef struct DemoData {
    const u8 *texture; /* 64x64 texels, 4 bits each */
    const u8 *palette; /* 16 colours */
    const u8 *sound;   /* SPU ADPCM */
    u32 texture_size, palette_size, sound_size, sound_pitch;
} DemoData;

/* gfx.c: the screen, double buffered, and the ordering table of the frame being built. */
#define OT_LEN 1024
void gfx_init(void);
void gfx_upload(u32 x, u32 y, u32 w, u32 h, const void *data); /* w in halfwords */
void gfx_begin_frame(void);
void gfx_add(u32 z, const u32 *words, u32 count);
void gfx_end_frame(void);
void gfx_text(int x, int y, const char *s);

/* geom.c: the cube through the GTE. */
void geom_init(void);
void geom_draw_cube(u32 angle_x, u32 angle_y, s32 x, s32 y);

/* sound.c */
void sound_init(const DemoData *data);
void sound_play(void);

/* save.c: the record on the memory card in the first port. */
typedef struct DemoRecord {
    char magic[4];
    u32 version, boots;
    s32 x, y;
    u32 check;
} DemoRecord;
int save_load(DemoRecord *rec);
int save_store(const DemoRecord *rec);

/* sjis.c: Shift-JIS text (the title's double-byte codes and control pairs) in a three-line box
 * from (x, y), and the demo's greeting through it. */
void sjis_print(const u8 *text, int x, int y);
void sjis_draw_greeting(int x, int y);

/* wide.c: the backdrop sent before the cube, the markers and HUD after it (both as GPU DMA linked
 * lists), and how many markers the last frame drew. */
void wide_init(void);
void wide_draw_back(void);
void wide_draw_front(void);
u32 wide_markers(void);

/* main.c */
u32 demo_crc32(const u8 *p, u32 n);
void demo_format(char *out, const char *fmt, s32 a, s32 b);
/* One frame of the scene into the next buffer: the cube of the frame's angle at the record's
 * position, the console text and the greeting; then the buffer is shown. */
void demo_draw_frame(u32 frame, const DemoRecord *rec);

#endif
