// MIPS interpreter: the home of the precise-execution flag that the idle-loop skip reads. No
// interpreter runs yet, so it stays off.
//
// Still missing (the interpreter issue completes this module in place): the interpreter.

#include "overlay/interpreter.h"

extern "C" {
int g_precise_mode = 0;
}
