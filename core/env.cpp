// Cached PSX_ switches (see env.h). Runs on whichever thread first asks; every switch is read
// during start-up or on the emulation thread, before other threads look at it.

#include "core/env.h"

#include <cstdlib>

extern "C" int psx_env_switch_read(const char *name, PsxEnvRule rule)
{
    const char *v = name ? std::getenv(name) : nullptr;
    const bool set = v && v[0] != '\0';
    switch (rule) {
    case PSX_ENV_DEFAULT_OFF:
        return set && v[0] != '0';
    case PSX_ENV_DEFAULT_ON:
        return !(set && v[0] == '0');
    case PSX_ENV_ONLY_ONE:
        return set && v[0] == '1';
    case PSX_ENV_OFF_ONLY_ZERO:
        return !(set && v[0] == '0' && v[1] == '\0');
    }
    return 0;
}

extern "C" int psx_env_switch(int *cache, const char *name, PsxEnvRule rule)
{
    if (*cache < 0) *cache = psx_env_switch_read(name, rule);
    return *cache;
}

extern "C" int psx_env_int_read(const char *name)
{
    const char *v = name ? std::getenv(name) : nullptr;
    return (v && *v) ? std::atoi(v) : 0;
}
