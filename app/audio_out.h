// The host frontend's audio output: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: the audio device and its ring; no
// device is opened.
#pragma once

bool audio_out_start(bool headless);
void audio_out_shutdown();
