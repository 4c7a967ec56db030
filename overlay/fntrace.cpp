// Function-entry hub: the home of the game-started mark. Nothing is dispatched yet, so the title
// has not started.
//
// Still missing (the interpreter issue completes this module in place): fntrace_record and the
// mark itself.

#include "overlay/fntrace.h"

extern "C" int fntrace_is_game_started(void) { return 0; }
