/* The demo title's main loop.
 *
 * Start-up: the screen and the GTE, the data file from the disc (its CRC-32 printed), the texture
 * and palette to VRAM, the sound to sound RAM, the record from the memory card (one more boot
 * counted and saved), the VBlank event and the pads. Then every frame: wait for the VBlank, move
 * the cube with the D-pad, play the sound on X, turn the cube and draw it with lines of text and a
 * Japanese greeting. While SELECT is held a new picture is drawn only every eighth VBlank (the
 * display keeps showing the last one), as titles that run at a few frames a second do.
 * When the cube stops after a move, its position is printed and saved to the card. Every frame
 * also runs the scene overlay, code loaded from the disc at run time (scene/scene.h).
 *
 * The console lines depend only on the disc, the card and the pad, never on timing, so every way
 * of running the title prints the same ones. */
#include "demo.h"
#include "scene.h"

#define BTN_SELECT 0x0001
#define BTN_UP 0x0010
#define BTN_RIGHT 0x0020
#define BTN_DOWN 0x0040
#define BTN_LEFT 0x0080
#define BTN_CROSS 0x4000
#define STEP 4
#define LIMIT 200

static u8 g_file[16384] __attribute__((aligned(4)));
static u8 g_pad[2][34];

u32 demo_crc32(const u8 *p, u32 n)
{
    u32 crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static char *put_int(char *o, s32 v)
{
    char tmp[12];
    int n = 0;
    u32 u = v < 0 ? 0u - (u32)v : (u32)v;
    do tmp[n++] = (char)('0' + u % 10); while (u /= 10);
    if (v < 0) *o++ = '-';
    while (n) *o++ = tmp[--n];
    return o;
}

/* A tiny formatter for the screen: "%d" takes a, then b; nothing else is special. */
void demo_format(char *out, const char *fmt, s32 a, s32 b)
{
    int arg = 0;
    for (; *fmt; ++fmt) {
        if (fmt[0] == '%' && fmt[1] == 'd') {
            out = put_int(out, arg++ ? b : a);
            ++fmt;
        } else {
            *out++ = *fmt;
        }
    }
    *out = 0;
}

static u32 le32(const u8 *p)
{
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

/* Reads DATA.BIN and points `data` into it; 1 on success. */
static int load_data(DemoData *data)
{
    int fd = bios_open("cdrom:\\DATA.BIN;1", BIOS_O_RDONLY);
    if (fd < 0) {
        bios_printf("demo: DATA.BIN is missing\n");
        return 0;
    }
    int n = bios_read(fd, g_file, sizeof g_file);
    bios_close(fd);
    bios_printf("demo: DATA.BIN %d bytes crc32 %08X\n", n, demo_crc32(g_file, n > 0 ? (u32)n : 0));
    if (n < 36 || g_file[0] != 'V' || g_file[1] != 'D' || g_file[2] != 'A' || g_file[3] != 'T') return 0;
    u32 f[7];
    for (int i = 0; i < 7; ++i) f[i] = le32(g_file + 8 + 4 * i);
    if (f[0] + f[1] > (u32)n || f[2] + f[3] > (u32)n || f[4] + f[5] > (u32)n) return 0;
    data->texture = g_file + f[0];
    data->texture_size = f[1];
    data->palette = g_file + f[2];
    data->palette_size = f[3];
    data->sound = g_file + f[4];
    data->sound_size = f[5];
    data->sound_pitch = f[6];
    return 1;
}

static u32 pad_buttons(void)
{
    const u8 *p = g_pad[0];
    if (p[0] != 0) return 0;
    return ~(u32)(p[2] | p[3] << 8) & 0xFFFF;
}

void demo_draw_frame(u32 frame, const DemoRecord *rec)
{
    char line[64];
    const u32 angle = 16 * (frame + 1);
    gfx_begin_frame();
    wide_draw_back();
    geom_draw_cube(angle, angle * 3 / 2, rec->x, rec->y);
    gfx_text(8, 8, "VANDORIEL DEMO");
    demo_format(line, "BOOT %d  FRAME %d", (s32)rec->boots, (s32)frame);
    gfx_text(8, 20, line);
    demo_format(line, "CUBE %d, %d", rec->x, rec->y);
    gfx_text(8, 222, line);
    sjis_draw_greeting(16, 190);
    gfx_end_frame();
}

int main(void)
{
    bios_printf("demo: Vandoriel demo VNDR-00001\n");
    gfx_init();
    geom_init();
    wide_init();

    DemoData data;
    int have_data = load_data(&data);
    if (have_data) {
        gfx_upload(704, 0, 16, 64, data.texture);
        gfx_upload(16, 480, 16, 1, data.palette);
        sound_init(&data);
    }

    DemoRecord rec;
    if (save_load(&rec)) {
        bios_printf("demo: card record: boot %d, cube at (%d, %d)\n", rec.boots, rec.x, rec.y);
    } else {
        bios_printf("demo: no card record\n");
        rec.version = 1;
        rec.boots = 0;
        rec.x = rec.y = 0;
    }
    rec.boots++;
    bios_printf(save_store(&rec) ? "demo: card record saved (boot %d)\n" : "demo: card record not saved (boot %d)\n",
                rec.boots);

    bios_EnterCriticalSection();
    u32 vsync = bios_OpenEvent(BIOS_EV_VBLANK, BIOS_SPEC_INT, BIOS_MODE_MARK, 0);
    bios_EnableEvent(vsync);
    bios_ExitCriticalSection();
    bios_InitPAD(g_pad[0], sizeof g_pad[0], g_pad[1], sizeof g_pad[1]);
    bios_StartPAD();
    if (have_data) sound_play();
    scene_init();
    bios_printf("demo: ready\n");

    u32 frame = 0, previous = 0, vblanks = 0;
    int moving = 0;
    for (;;) {
        bios_WaitEvent(vsync);
        const u32 buttons = pad_buttons();
        if ((buttons & BTN_SELECT) && (++vblanks & 7) != 0) continue;
        const s32 dx = (buttons & BTN_RIGHT ? STEP : 0) - (buttons & BTN_LEFT ? STEP : 0);
        const s32 dy = (buttons & BTN_DOWN ? STEP : 0) - (buttons & BTN_UP ? STEP : 0);
        if (dx || dy) {
            rec.x += dx;
            rec.y += dy;
            if (rec.x > LIMIT) rec.x = LIMIT;
            if (rec.x < -LIMIT) rec.x = -LIMIT;
            if (rec.y > LIMIT) rec.y = LIMIT;
            if (rec.y < -LIMIT) rec.y = -LIMIT;
            moving = 1;
        } else if (moving) {
            moving = 0;
            bios_printf("demo: cube moved to (%d, %d)\n", rec.x, rec.y);
            bios_printf(save_store(&rec) ? "demo: card record saved (boot %d)\n" : "demo: card record not saved (boot %d)\n",
                        rec.boots);
        }
        if ((buttons & BTN_CROSS) && !(previous & BTN_CROSS) && have_data) {
            sound_play();
            bios_printf("demo: sound\n");
        }
        previous = buttons;

        demo_draw_frame(frame, &rec);
        scene_frame(frame);
        wide_draw_front();
        if (++frame == 60) {
            bios_printf("demo: wide markers %d\n", wide_markers());
            bios_printf("demo: running\n");
        }
    }
}
