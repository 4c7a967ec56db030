// The recompiler's emitter identity (see emit.h). The build makes the header from the recompiler's
// other object files, so this file, the one that includes it, is not among them.

#include "emit.h"

#include "recompiler_identity.h"

namespace recomp {

uint32_t emitter_identity() { return VANDORIEL_EMITTER_IDENTITY; }

} // namespace recomp
