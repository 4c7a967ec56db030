// The orderly end of the run.
//
// shutdown_runtime is what start-up runs when the guest returns, and what the host frontend's
// quit paths (window close, quit event) and the netplay front's soft exit run before they end the
// process themselves with exit code 0. In order: the local mouse policy, the netplay and rewind
// shutdowns, the memory-card flush, the overlay autocompile job and capture writers (stopped,
// waited for, the capture file written), the audio device and its ring, the gamepads, the debug
// server, and the HD texture session (its pending texture dumps written). The exit handlers registered at machine bring-up save the game options and flush the
// memory cards once more at process exit. Main thread only.
#pragma once

void shutdown_runtime();

// After the guest returned and the runtime shut down: the OpenGL renderer, the SDL present
// texture, renderer and windows, and SDL itself (the host frontend's part).
void frontend_teardown_presentation();
