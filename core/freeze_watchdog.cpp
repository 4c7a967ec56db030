// Freeze watchdog (scaffold; see freeze_watchdog.h).

#include "core/freeze_watchdog.h"

extern "C" void freeze_heartbeat_fatal_dump(const char *) {}
extern "C" void freeze_heartbeat_start(const char *) {}

namespace {
int s_heartbeat_paused = 0;
}

extern "C" void freeze_heartbeat_set_paused(int paused) { s_heartbeat_paused = paused != 0; }
extern "C" int freeze_heartbeat_paused(void) { return s_heartbeat_paused; }
