/* The scene overlay as the demo uses it (scene.c): loaded from the disc at start and again every
 * SCENE_RELOAD frames, called every frame; at each reload the demo prints the digest of the frames
 * the overlay ran since the last one ("demo: scene pass N digest XXXXXXXX"). The digest depends on
 * nothing but the frame count, so every way of running the overlay prints the same lines. */
#ifndef DEMO_SCENE_H
#define DEMO_SCENE_H

#define SCENE_BASE 0x80100000u
#define SCENE_RELOAD 600

void scene_init(void);
void scene_frame(unsigned int frame);

#endif
