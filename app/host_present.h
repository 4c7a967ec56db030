// The host frontend's presentation: what start-up calls of it.
//
// Scaffold: the host frontend completes this module. Missing: the present paths and their state;
// nothing to reset or tear down.
#pragma once

void present_session_reset();
