// The host frontend's local mouse policy: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: the policy itself; nothing to clear.
#pragma once

void psx_local_mouse_clear();
