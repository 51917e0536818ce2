/*
 * Reduces a window and a linear rescale to one shift and one scale, so that a stored value v lands
 * at table position (v - shift) * scale. The table is a ramp of 256 bytes inside the object, and
 * table points at it, so both copy operations must aim that pointer at their own array.
 */
#include <vlImage/WindowLevelTransform.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>

namespace com::velorn::imaging {

WindowLevelTransform::WindowLevelTransform(double width, double centre, double rescaleSlope,
                                           double rescaleIntercept)
    : scale(1.0), shift(0.0), table(levels), tableSize(256), belowValue(0), aboveValue(255)
{
    // The shift below divides by the slope; the finite test also catches NaN.
    if (!(rescaleSlope != 0.0) || !std::isfinite(rescaleSlope)) {
        throw RuntimeException("window/level rescale slope must be finite and not zero, not " +
                                   std::to_string(rescaleSlope),
                               kIllegalArgumentException);
    }
    const double smallest = smallestWidth(rescaleSlope);
    // Written as a negation so that NaN fails as well: zero, negative, NaN and infinite widths all
    // become the smallest one.
    if (!(width >= smallest) || !std::isfinite(width)) width = smallest;
    const double lower = centre - width / 2.0;
    // t = (v * slope + intercept - lower) * 256 / width, rewritten as (v - shift) * scale.
    scale = rescaleSlope * tableSize / width;
    // Width 400, centre 40, slope 1 and intercept -1024 give lower -160, scale 0.64 and shift 864;
    // 864 maps to 0 and 1264 to 256, one past the last entry.
    shift = (lower - rescaleIntercept) / rescaleSlope;
    for (unsigned int i = 0; i < tableSize; ++i) levels[i] = static_cast<unsigned char>(i);
}

double WindowLevelTransform::smallestWidth(double rescaleSlope)
{
    constexpr double kTableSize = 256.0;
    // No width gives a finite quotient for such a slope, so the loop below could not end.
    if (!std::isfinite(rescaleSlope)) return std::numeric_limits<double>::quiet_NaN();
    // The quotient's rounding may still overflow at the first guess; the next widths up do not.
    double width = std::max(std::numeric_limits<double>::denorm_min(),
                            std::fabs(rescaleSlope) * kTableSize / std::numeric_limits<double>::max());
    while (!std::isfinite(rescaleSlope * kTableSize / width)) width = std::nextafter(width, HUGE_VAL);
    return width;
}

// Taking other.table instead would leave this object reading the other's array, even after its
// destruction.
WindowLevelTransform::WindowLevelTransform(const WindowLevelTransform& other)
    : scale(other.scale), shift(other.shift), table(levels), tableSize(other.tableSize),
      belowValue(other.belowValue), aboveValue(other.aboveValue)
{
    std::memcpy(levels, other.levels, sizeof(levels));
}

WindowLevelTransform& WindowLevelTransform::operator=(const WindowLevelTransform& other)
{
    scale = other.scale;
    shift = other.shift;
    tableSize = other.tableSize;
    belowValue = other.belowValue;
    aboveValue = other.aboveValue;
    // In self-assignment source and target are the same bytes, which memmove allows and memcpy
    // does not.
    std::memmove(levels, other.levels, sizeof(levels));
    table = levels;
    return *this;
}

WindowLevelTransform::~WindowLevelTransform() = default;

} // namespace com::velorn::imaging
