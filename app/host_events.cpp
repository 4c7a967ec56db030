// The host frontend's keymap (scaffold; see the header).

#include "app/host_events.h"

const HostKeyAction *host_keymap_load(const char *) { return nullptr; }
