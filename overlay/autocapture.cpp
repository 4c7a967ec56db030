// Overlay autocapture and the code provider (scaffold; see autocapture.h for what is missing).

#include "overlay/autocapture.h"

extern "C" void overlay_autocapture_tick(void) {}
extern "C" const CodeProviderOps *code_provider_active(void) { return nullptr; }
