// OpenXR records of a build without OpenXR (see openxr.h).

#include "framegen/openxr.h"

#include <cstdio>
#include <cstring>

namespace {
OpenXRStatus s_status{};
OpenXRInputSnapshot s_input{};
OpenXRHands s_hands{};

void reset_hands()
{
    const uint64_t sequence = s_hands.sequence + 1;
    s_hands = OpenXRHands{};
    s_hands.size = OPENXR_HANDS_SIZE;
    s_hands.sequence = sequence;
}
} // namespace

extern "C" int psx_mod_openxr_enable(int on)
{
    // No render pass can hold the presentation in this build; an open frame refuses.
    if (s_status.frame_open) return 0;
    s_input = OpenXRInputSnapshot{};
    reset_hands();
    s_status = OpenXRStatus{};
    std::snprintf(s_status.stage, sizeof s_status.stage, "%s", "not_compiled");
    return on ? 0 : 1;
}

extern "C" void psx_mod_openxr_recenter(void)
{
    reset_hands();
}

extern "C" void psx_openxr_stats(OpenXRStatus *out)
{
    if (out != nullptr) *out = s_status;
}

extern "C" void psx_openxr_input_snapshot(OpenXRInputSnapshot *out)
{
    if (out != nullptr) *out = s_input;
}

extern "C" int psx_openxr_hands(OpenXRHands *in_out)
{
    if (in_out == nullptr || in_out->size != OPENXR_HANDS_SIZE) return 0;
    *in_out = s_hands;
    in_out->size = OPENXR_HANDS_SIZE;
    in_out->age_ms = 0xFFFFFFFFu;
    return 1;
}
