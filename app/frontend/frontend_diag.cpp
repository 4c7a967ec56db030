// Frontend diagnostic rings (scaffold; see frontend_diag.h).

#include "app/frontend/frontend_diag.h"

extern "C" int stack_profile_json(char *, size_t) { return 0; }
