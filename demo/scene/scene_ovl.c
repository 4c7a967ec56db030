/* The demo's scene overlay: code the demo loads from its disc into RAM at 0x80100000 while it runs
 * (scene.c) and calls every frame, as titles load the code of a scene or a menu. It is linked at
 * that address on its own (tools/guest/overlay.ld) and put on the disc as raw bytes (SCENE.OVL).
 *
 * Two entry stubs at fixed offsets from the base, then the code, with a screen-edge test the title
 * profile names as widescreen sites (scene_sites.S). It keeps no state of its own: the demo hands it
 * the state to work on, so nothing ever writes into the overlay's own pages. */

typedef unsigned int u32;
typedef int s32;

u32 scene_step(u32 *stars, u32 count, u32 frame);
u32 scene_mix(u32 h, u32 v);
u32 scene_on_screen(s32 sx);

__asm__(".section .text.start, \"ax\", @progbits\n.set push\n.set noreorder\n"
        ".globl scene_entry_step\nscene_entry_step:\n    j scene_step\n    nop\n"
        ".globl scene_entry_mix\nscene_entry_mix:\n    j scene_mix\n    nop\n"
        ".set pop\n.previous\n");

__attribute__((noinline)) u32 scene_mix(u32 h, u32 v) { return (h ^ v) * 0x01000193u + (h >> 13); }

/* Moves a field of stars one frame on: each star a 32-bit state stepped by a linear congruence,
 * projected with a division by its depth; answers a digest of where the stars are and of how many
 * of them the screen-edge test (scene_sites.S) keeps. */
u32 scene_step(u32 *stars, u32 count, u32 frame)
{
    u32 digest = frame, shown = 0;
    for (u32 i = 0; i < count; i++) {
        u32 s = stars[i] * 1103515245u + 12345u + frame;
        stars[i] = s;
        const s32 x = (s32)((s >> 8) & 0x3FF) - 512;
        const s32 y = (s32)((s >> 18) & 0x1FF) - 256;
        const s32 z = (s32)(s & 0xFF) + 16;
        const s32 sx = x * 64 / z, sy = y * 64 / z;
        shown += scene_on_screen(sx);
        digest = scene_mix(digest, (u32)(sx & 0xFFFF) | (u32)sy << 16);
    }
    return scene_mix(digest, shown);
}
