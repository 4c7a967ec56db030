// The rule by which two renderers' pictures of the same drawing agree, on 15-bit pictures (bit 15
// the mask bit) of width x height words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

// Every pixel of `got` must lie within `step` 5-bit steps per channel of `want` at the same place,
// with the same mask bit. A pixel on an edge of `want` (one whose 8 neighbours are not all within
// the step of it: the edge of a shape or of texture detail, where the two renderers round
// positions differently and coverage may differ) may instead match a neighbour of its place by the
// same measure; edge pixels that match no neighbour (a sliver one renderer covers and the other
// does not) are allowed up to 2 % of the edge pixels. Answers a description of the pixels that
// break the rule, empty when none does.
std::string rule_mismatches(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want, int width,
                            int height, int step = 1);
// Pixels that differ at all, described; empty when the pictures are equal.
std::string exact_mismatches(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want, int width);

} // namespace vtest
