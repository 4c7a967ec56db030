// The emitter identity of this build (see emitter_identity.h), from the header the recompiler's
// build makes (tools/recompiler/CMakeLists.txt).

#include "core/emitter_identity.h"

#include "recompiler_identity.h"

extern "C" uint32_t psx_emitter_identity(void) { return VANDORIEL_EMITTER_IDENTITY; }
