// Shared by the tests of the two resolution governors: driving a governor frame by frame until it
// closes a window of samples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

namespace govtest {

// Calls `frame(i)` (i = 0, 1, ...; it feeds the governor one sample and answers the level) until
// governor `g` has closed one more window, at most 64 times; fails the test when none closed.
// Answers the level after the last frame.
template <class Governor, class Frame> int until_window(const Governor &g, Frame frame)
{
    const uint64_t before = g.windows;
    int level = g.level;
    for (int i = 0; i < 64 && g.windows == before; ++i) level = frame(i);
    EXPECT_EQ(g.windows, before + 1) << "no window closed";
    return level;
}

} // namespace govtest
