// The lockstep modes (see lockstep_mode.h).

#include "core/lockstep_mode.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int32_t g_ls_suppress_record = 0;
}
