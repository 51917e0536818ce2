#include <vlImage/WindowLevelTransform.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <cstring>
#include <string>

namespace com::velorn::imaging {

WindowLevelTransform::WindowLevelTransform(double width, double centre, double rescaleSlope,
                                           double rescaleIntercept)
    : scale(1.0), shift(0.0), table(levels), tableSize(256), belowValue(0), aboveValue(255)
{
    if (!(rescaleSlope != 0.0) || !std::isfinite(rescaleSlope)) {
        throw RuntimeException("window/level rescale slope must be finite and not zero, not " +
                                   std::to_string(rescaleSlope),
                               kIllegalArgumentException);
    }
    if (!(width >= 1.0) || !std::isfinite(width)) width = 1.0;
    const double lower = centre - width / 2.0;
    // t = (v * slope + intercept - lower) * 256 / width, rewritten as (v - shift) * scale.
    scale = rescaleSlope * tableSize / width;
    shift = (lower - rescaleIntercept) / rescaleSlope;
    for (unsigned int i = 0; i < tableSize; ++i) levels[i] = static_cast<unsigned char>(i);
}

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
    std::memmove(levels, other.levels, sizeof(levels));
    table = levels;
    return *this;
}

WindowLevelTransform::~WindowLevelTransform() = default;

} // namespace com::velorn::imaging
