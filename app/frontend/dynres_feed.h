// The host frame's dynamic-resolution feed: once per frame, while dynamic resolution is on and the
// OpenGL renderer is active, it measures the frame (wall time, minus the pacer's waits and the
// renderer's swaps, blended presents, render passes and level changes, is the time the host was
// busy), holds the governor through transients that must not move the level (boot, game entry,
// movies or a blank display, fast-forward, overlay compiles, window resizes, state loads, the
// render thread starting or stopping), hands the frame to the governor of the thread the renderer
// runs on (the render-thread cost governor, fed the render thread's frame costs and the waits for
// its command ring, while the render thread runs), writes the trace file and applies the level the
// governor returns. Main thread only.
#pragma once

void dynres_feed_frame();
