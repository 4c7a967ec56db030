/* Loading and running the scene overlay (scene.h, scene_ovl.c). */
#include "scene.h"

#include "bios_api.h"

/* Keeps the star states and the running digest on the demo's side and calls the overlay through
   entry points at fixed addresses. scene_init must come first, since scene_frame does nothing
   until a load has succeeded. */
typedef unsigned int u32;

#define STARS 48

typedef u32 (*SceneStep)(u32 *stars, u32 count, u32 frame);
typedef u32 (*SceneMix)(u32 h, u32 v);

static u32 g_stars[STARS];
static u32 g_digest, g_pass;
static int g_loaded;

/* Reads SCENE.OVL from the disc into RAM at the overlay's base. */
static int scene_load(void)
{
    int fd = bios_open("cdrom:\\SCENE.OVL;1", BIOS_O_RDONLY);
    if (fd < 0) return 0;
    int n = bios_read(fd, (void *)SCENE_BASE, 0x2000);
    bios_close(fd);
    /* The read wrote code as data, so the instruction cache could still hold the previous contents
       of these addresses. */
    bios_FlushCache();
    return n > 0;
}

static void scene_reset(void)
{
    for (u32 i = 0; i < STARS; i++) g_stars[i] = i * 0x9E3779B9u;
    g_digest = 0;
}

void scene_init(void)
{
    g_loaded = scene_load();
    if (!g_loaded) bios_printf("demo: SCENE.OVL is missing\n");
    scene_reset();
}

void scene_frame(u32 frame)
{
    if (!g_loaded) return;
    const SceneStep step = (SceneStep)SCENE_BASE;
    /* The first stub is a jump and a nop, 8 bytes, so the second starts here. */
    const SceneMix mix = (SceneMix)(SCENE_BASE + 8);
    g_digest = mix(g_digest, step(g_stars, STARS, frame));
    g_digest = mix(g_digest, frame);
    if (frame % SCENE_RELOAD == SCENE_RELOAD - 1) {
        bios_printf("demo: scene pass %d digest %08X\n", g_pass++, g_digest);
        /* If this load fails, g_loaded stays 0 and no later frame tries again. */
        g_loaded = scene_load();
        scene_reset();
    }
}
