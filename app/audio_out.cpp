// The host frontend's audio output (scaffold; see the header).

#include "app/audio_out.h"

bool audio_out_start(bool) { return false; }
void audio_out_shutdown() {}
