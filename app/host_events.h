// The host frontend's events and keymap: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: events, hotkeys and the keymap file;
// the default keymap stands.
#pragma once

struct HostKeyAction;
const HostKeyAction *host_keymap_load(const char *path);
