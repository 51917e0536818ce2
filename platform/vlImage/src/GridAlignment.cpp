#include <vlImage/GridAlignment.h>

#include <vlMath/GxVector3D.h>

#include <algorithm>
#include <cmath>

namespace com::velorn::imaging {

bool GridAlignment::isAligned() const
{
    const bool distinct =
        nearestAxis[0] != nearestAxis[1] && nearestAxis[0] != nearestAxis[2] && nearestAxis[1] != nearestAxis[2];
    return distinct && degreesOff <= kAlignedAxisDegrees;
}

GridAlignment getGridAlignment(const GxMatrix<double>& frameFromIndex)
{
    constexpr double kDegreesPerRadian = 57.29577951308232;
    GridAlignment alignment;
    for (unsigned int column = 0; column < 3; ++column) {
        const GxVector3D<double> d(frameFromIndex(0, column), frameFromIndex(1, column), frameFromIndex(2, column));
        unsigned int nearest = 0;
        for (unsigned int r = 1; r < 3; ++r) {
            if (std::abs(d[r]) > std::abs(d[nearest])) nearest = r;
        }
        alignment.nearestAxis[column] = nearest;
        alignment.sign[column] = d[nearest] < 0.0 ? -1 : +1;
        // Also NaN for an axis of zero length, which max below passes over: such a grid is
        // singular, and the callers refuse it before they ask.
        const double cosine = std::min(1.0, std::abs(d[nearest]) / d.normL2());
        alignment.degreesOff = std::max(alignment.degreesOff, std::acos(cosine) * kDegreesPerRadian);
    }
    return alignment;
}

} // namespace com::velorn::imaging
