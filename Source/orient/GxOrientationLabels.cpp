/*
 * Ranks a direction's components by size and spells the largest one or two as letters, doing so
 * for each screen gradient and its negation so that opposite edges get opposite letters.
 */
#include <GxOrientationLabels.h>

#include <algorithm>
#include <cmath>

namespace {

// tan(22.5 degrees): the second component names the direction from this share of the first on.
constexpr double kDiagonalShare = 0.41421356237309503;

char letterFor(int axis, double component)
{
    static const char positive[3] = {'L', 'P', 'H'}; // LPS: +x left, +y posterior, +z head
    static const char negative[3] = {'R', 'A', 'F'};
    return component > 0.0 ? positive[axis] : negative[axis];
}

} // namespace

std::string GxOrientationLabels::lettersFor(const GxVector3D<double>& direction)
{
    const double components[3] = {direction.x(), direction.y(), direction.z()};
    int order[3] = {0, 1, 2};
    // Equal sizes keep the order x, y, z, so (1, 1, 0) gives "LP" and its negation "RA".
    std::stable_sort(order, order + 3,
                     [&](int a, int b) { return std::fabs(components[a]) > std::fabs(components[b]); });
    const double largest = std::fabs(components[order[0]]);
    if (!(largest > 0.0) || !std::isfinite(largest)) return "";
    std::string letters(1, letterFor(order[0], components[order[0]]));
    // (1, 0.5, 0) gives "LP", (1, 0.4, 0) only "L"; a zero component never passes, so letterFor is
    // not asked for its sign.
    if (std::fabs(components[order[1]]) > kDiagonalShare * largest) {
        letters += letterFor(order[1], components[order[1]]);
    }
    return letters;
}

GxOrientationLabels GxOrientationLabels::fromScreenGradients(const GxVector3D<double>& screenXFromPatient,
                                                             const GxVector3D<double>& screenYFromPatient)
{
    GxOrientationLabels labels;
    labels.right = lettersFor(screenXFromPatient);
    labels.left = lettersFor(-1.0 * screenXFromPatient);
    // Rows grow downwards, so this gradient points at the bottom edge.
    labels.bottom = lettersFor(screenYFromPatient);
    labels.top = lettersFor(-1.0 * screenYFromPatient);
    return labels;
}

