// The host frontend's local mouse policy (scaffold; see the header).

#include "app/local_mouse.h"

void psx_local_mouse_clear() {}
