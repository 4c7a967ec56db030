// Pad input resolution (scaffold; see pad_ext.h).

#include "devices/pad_ext.h"

extern "C" void mod_controller_source_reset(void) {}
extern "C" void mod_pad_transform_reset(void) {}
