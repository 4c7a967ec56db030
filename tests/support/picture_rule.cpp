// The agreement rule of two renderers' pictures (see picture_rule.h).

#include "tests/support/picture_rule.h"

#include <cstdio>

namespace vtest {

namespace {

// Compares the mask bit exactly and then the three 5-bit channels at bits 0, 5 and 10 separately.
// With step 1, channel values 12 and 13 agree, while 12 and 14 do not.
bool near(uint16_t a, uint16_t b, int step)
{
    if ((a ^ b) & 0x8000) return false;
    for (int s = 0; s < 15; s += 5) {
        const int d = int((a >> s) & 31) - int((b >> s) & 31);
        if (d > step || d < -step) return false;
    }
    return true;
}

std::string describe(int x, int y, uint16_t got, uint16_t want)
{
    char line[80];
    std::snprintf(line, sizeof line, " (%d,%d)=%04x want %04x", x, y, got, want);
    return line;
}

} // namespace

// Sorts each pixel into one of three outcomes: accepted, an edge pixel without a match, or a
// mismatch that is described. Both pictures must hold at least width * height words, as the lookup
// does not check.
std::string rule_mismatches(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want, int width,
                            int height, int step)
{
    std::string out;
    int count = 0, edges = 0, unexplained = 0;
    const auto at = [width](const std::vector<uint16_t> &v, int x, int y) {
        return v[size_t(y) * size_t(width) + size_t(x)];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint16_t g = at(got, x, y), w = at(want, x, y);
            // edge looks at want alone, while neighbour compares got's pixel with the places
            // around it in want.
            bool edge = false, neighbour = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    // Places outside the picture are left out, so a corner pixel has three
                    // neighbours and the border does not count as an edge by itself.
                    if ((dx == 0 && dy == 0) || xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const uint16_t n = at(want, xx, yy);
                    edge = edge || !near(n, w, step);
                    neighbour = neighbour || near(g, n, step);
                }
            // Counted before the pixel is accepted, so the share worked out at the end is of all
            // edge pixels, matching ones included.
            edges += edge;
            if (near(g, w, step) || (edge && neighbour)) continue;
            if (edge) {
                ++unexplained; // coverage differs here: a primitive the other picture has not at all
                continue;
            }
            // Counting goes on after the twelfth description, so that the total can be given while
            // the text stays short.
            if (++count <= 12) out += describe(x, y, g, w);
        }
    if (count > 12) out += " ... " + std::to_string(count) + " in all";
    // The 2 % limit in whole numbers: of 100 edge pixels, 2 unexplained give 100, which passes,
    // and 3 give 150, which fails. Without edges both sides are 0 and nothing is reported.
    if (unexplained * 50 > edges)
        out += " edge pixels unexplained: " + std::to_string(unexplained) + " of " + std::to_string(edges);
    return out;
}

std::string exact_mismatches(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want, int width)
{
    std::string out;
    int count = 0;
    // The index is turned back into a place: at width 320, word 645 is (5,2). want must be at
    // least as long as got.
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && ++count <= 12) out += describe(int(i % size_t(width)), int(i / size_t(width)), got[i], want[i]);
    if (count > 12) out += " ... " + std::to_string(count) + " in all";
    return out;
}

} // namespace vtest
