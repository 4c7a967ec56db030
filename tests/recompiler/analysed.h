// What the recompiler's analysis found in a test image, in the forms the assertions compare.
#pragma once

#include <cstdint>
#include <set>

#include "tools/recompiler/analysis.h"

// The entry addresses of the functions the analysis made.
inline std::set<uint32_t> entries(const recomp::Program &p)
{
    std::set<uint32_t> s;
    for (auto &[e, f] : p.funcs) s.insert(e);
    return s;
}
