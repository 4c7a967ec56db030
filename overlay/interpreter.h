/* MIPS interpreter: the precise-execution flag. C99 and C++ alike. */
#ifndef VANDORIEL_OVERLAY_INTERPRETER_H
#define VANDORIEL_OVERLAY_INTERPRETER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int g_precise_mode; /* precise (instruction-exact) execution is on */

#ifdef __cplusplus
}
#endif

#endif
