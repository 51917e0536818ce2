#include <PickingRay.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

// The walk the jump stands for: n additions, each rounded.
double stepwise(double x, double d, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i) x += d;
    return x;
}

std::uint64_t bitsOf(double x)
{
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// At 90 degrees a ray runs on the voxel boundary x = 11.5 with a step of -7.85e-17 along x: each
// addition rounds back to 11.5, while 11.5 - 53 x 7.85e-17 in one multiply-add lies below it and
// rounds to voxel 11 instead of 12.
TEST(PickingRayJump, AStepTooSmallToMoveACoordinateLeavesItWhereItIs)
{
    EXPECT_LT(11.5 + 53.0 * -7.85e-17, 11.5);
    EXPECT_EQ(stepwise(11.5, -7.85e-17, 53), 11.5);
    EXPECT_EQ(PickingRay::afterSteps(11.5, -7.85e-17, 53.0), 11.5);
    const GxVector3D<double> p = PickingRay::afterSteps(GxVector3D<double>(11.5, -3.0, 2.0),
                                                        GxVector3D<double>(-7.85e-17, 1.0, 0.0), 53.0);
    EXPECT_EQ(p, GxVector3D<double>(11.5, 50.0, 2.0));
}

// Random walks through several binades, towards and away from zero and across it, with steps of
// every size down to those a coordinate absorbs: the jump lands on the stepwise walk's position,
// bit for bit.
TEST(PickingRayJump, LandsWhereTheStepwiseWalkDoesBitForBit)
{
    std::mt19937_64 random(20240917);
    std::uniform_real_distribution<double> start(-600.0, 600.0), unit(-1.0, 1.0), exponent(-20.0, 0.0);
    std::uniform_int_distribution<std::int64_t> steps(0, 5000);
    for (int trial = 0; trial < 4000; ++trial) {
        double x = start(random);
        if (trial % 7 == 0) x = std::floor(x) + 0.5; // on a voxel boundary
        double d = unit(random) * std::pow(10.0, exponent(random));
        if (trial % 11 == 0) d = std::ldexp(std::round(unit(random) * 64.0) + 0.5, -9); // sums that tie
        const std::int64_t n = steps(random);
        const double expected = stepwise(x, d, n);
        ASSERT_EQ(bitsOf(PickingRay::afterSteps(x, d, static_cast<double>(n))), bitsOf(expected))
            << "x " << x << " d " << d << " n " << n;
    }
}

// Within one binade each addition adds the step rounded to the binade's grid, so a billion steps
// come out exactly, without walking them.
TEST(PickingRayJump, ABillionStepsInOneBinadeAddOneRoundedStepEach)
{
    const double d = 1e-10;
    const double rounded = (1.0 + d) - 1.0;
    EXPECT_EQ(PickingRay::afterSteps(1.0, d, 1000.0), stepwise(1.0, d, 1000));
    EXPECT_EQ(PickingRay::afterSteps(1.0, d, 1.0e9), 1.0 + 1.0e9 * rounded);
    EXPECT_EQ(PickingRay::afterSteps(0.0, 0.0, 1.0e9), 0.0);
}

} // namespace
