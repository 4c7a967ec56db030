// The netplay front.
//
// Scaffold: the "is a match running" query only (always no). The rest of the front comes with
// start-up.

#include "app/netplay.h"

extern "C" int psx_netplay_active(void) { return 0; }
