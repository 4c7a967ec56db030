// Hands the debug server the frontend services its commands use (the latency, present and
// presented-image rings, the stack profile, the display aspect and window, the native-wide
// switch, the debug keys and the scanlines). Start-up calls it before it starts the server.
#pragma once

void frontend_install_debug_hooks();
