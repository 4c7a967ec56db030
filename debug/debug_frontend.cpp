// The installed frontend table (see debug_frontend.h). Written once at start-up, before the
// server starts; read by the commands on the emulation thread.

#include "debug/debug_frontend.h"

namespace {
DebugFrontendHooks s_hooks{};
} // namespace

void debug_frontend_install(const DebugFrontendHooks *hooks)
{
    s_hooks = hooks != nullptr ? *hooks : DebugFrontendHooks{};
}

const DebugFrontendHooks *debug_frontend(void)
{
    return &s_hooks;
}
