/*
 * Checks the conversions from double to int against a table of edge values, and the processor
 * count with and without an override.
 */
#include <vlCore/Numeric.h>
#include <vlCore/Processors.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using namespace com::velorn;

// The two functions differ only for negative fractions: -1e-300 floors to -1 but truncates to 0.
// Values beyond the int range end at the nearest limit, and NaN gives INT_MIN in both.
TEST(Numeric, FloorRoundsTowardMinusInfinityAndSaturates)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        int floor;
        int truncate;
    } cases[] = {
        {0.0, 0, 0},          {-0.0, 0, 0},         {0.5, 0, 0},           {-0.5, -1, 0},
        {2.999999, 2, 2},     {-2.000001, -3, -2},  {-3.0, -3, -3},        {1e-300, 0, 0},
        {-1e-300, -1, 0},     {2147483647.0, INT_MAX, INT_MAX},            {2147483647.5, INT_MAX, INT_MAX},
        {-2147483648.0, INT_MIN, INT_MIN},          {-2147483648.5, INT_MIN, INT_MIN},
        {1e300, INT_MAX, INT_MAX},                  {-1e300, INT_MIN, INT_MIN},
        {inf, INT_MAX, INT_MAX},                    {-inf, INT_MIN, INT_MIN},
        {nan, INT_MIN, INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(com::velorn::floor(c.in), c.floor) << c.in;
        EXPECT_EQ(com::velorn::truncate(c.in), c.truncate) << c.in;
    }
}

TEST(Processors, CountIsNeverZeroAndCanBeOverridden)
{
    const unsigned int detected = getNumberOfProcessors();
    EXPECT_GE(detected, 1u);
    setNumberOfProcessors(3);
    EXPECT_EQ(getNumberOfProcessors(), 3u);
    // Zero drops the override, which also leaves the detected count in place for tests that run
    // later in the process.
    setNumberOfProcessors(0);
    EXPECT_EQ(getNumberOfProcessors(), detected);
}
