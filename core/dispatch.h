/* Guest dispatch: the state the idle-loop skip reads (the key of the function being run,
 * g_debug_current_func_addr, is kept with the debug event ring). C99 and C++ alike. */
#ifndef VANDORIEL_CORE_DISPATCH_H
#define VANDORIEL_CORE_DISPATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_call_bail;            /* a guest call bail is in progress */

#ifdef __cplusplus
}
#endif

#endif
