#pragma once

#include <climits>

namespace com::velorn {

// Largest integer not greater than v. Inline because hot loops round with it.
// Values beyond the int range saturate to INT_MIN or INT_MAX, and NaN gives INT_MIN, so the
// conversion is always defined.
inline int floor(double v)
{
    if (!(v >= -2147483648.0)) return INT_MIN;
    if (v >= 2147483648.0) return INT_MAX;
    const int i = static_cast<int>(v); // toward zero, in range here
    return static_cast<double>(i) > v ? i - 1 : i;
}

// Integer part of v (rounding toward zero), saturating like floor; NaN gives INT_MIN.
inline int truncate(double v)
{
    if (!(v > -2147483649.0)) return INT_MIN;
    if (!(v < 2147483648.0)) return INT_MAX;
    return static_cast<int>(v);
}

} // namespace com::velorn
