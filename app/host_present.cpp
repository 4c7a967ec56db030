// The host frontend's presentation (scaffold; see the header).

#include "app/host_present.h"

void present_session_reset() {}

#include "app/shutdown.h"

void frontend_teardown_presentation() {}
