/*
 * Checks how a voxel grid is thinned to fit a limit on its points. getNumberOfPoints gives the
 * points left on one axis for a factor, and get picks the three factors. Fixed cases pin exact
 * counts and edge inputs, then a random loop checks the general rules. The points helper recounts
 * the grid from the factors that get returns, so both methods are held to one counting rule.
 */
#include <vlImage/GxSubsampleFactors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>

using com::velorn::imaging::GxSubsampleFactors;

namespace {

std::uint64_t points(unsigned int nx, unsigned int ny, unsigned int nz, unsigned int fx, unsigned int fy,
                     unsigned int fz)
{
    // Widening the first count makes the whole product 64-bit; 2048 points on three axes, 2^33,
    // would wrap in 32 bits.
    return std::uint64_t(GxSubsampleFactors::getNumberOfPoints(nx, fx)) *
           GxSubsampleFactors::getNumberOfPoints(ny, fy) * GxSubsampleFactors::getNumberOfPoints(nz, fz);
}

TEST(GxSubsampleFactors, PointsSpanTheWholeAxis)
{
    struct Case {
        unsigned int n, f, points;
    };
    // For n > 0 the count is ceil((n - 1) / f) + 1: 11 voxels have 10 steps, at factor 3 rounded
    // up to 4, so 5 points.
    for (const Case& c : {Case{0, 1, 0}, Case{0, 9, 0}, Case{1, 1, 1}, Case{1, 5, 1}, Case{2, 1, 2}, Case{2, 7, 2},
                          Case{10, 3, 4}, Case{11, 3, 5}, Case{256, 1, 256}, Case{256, 4, 65}, Case{256, 5, 52},
                          Case{UINT_MAX, 1, UINT_MAX}, Case{UINT_MAX, 2, 2147483648u}}) {
        EXPECT_EQ(GxSubsampleFactors::getNumberOfPoints(c.n, c.f), c.points) << c.n << " / " << c.f;
        // The last point lies at or beyond the last voxel.
        if (c.n > 0) {
            EXPECT_GE(std::uint64_t(c.points - 1) * c.f, std::uint64_t(c.n - 1));
        }
    }
}

TEST(GxSubsampleFactors, GridsWithinTheLimitAreNotSubsampled)
{
    unsigned int fx = 0, fy = 0, fz = 0;
    // 64^3 is exactly 262144, so a grid equal to the limit still fits.
    GxSubsampleFactors().get(64, 64, 64, 262144, fx, fy, fz);
    EXPECT_EQ(fx, 1u);
    EXPECT_EQ(fy, 1u);
    EXPECT_EQ(fz, 1u);
}

TEST(GxSubsampleFactors, CubeOf256IsSplitAsEvenlyAsTheLimitAllows)
{
    unsigned int f[3];
    GxSubsampleFactors().get(256, 256, 256, 262144, f[0], f[1], f[2]);
    // 4 on every axis gives 65^3 = 274625 points, too many; 5 on every axis would waste most of the budget.
    EXPECT_EQ(*std::min_element(f, f + 3), 4u);
    EXPECT_EQ(*std::max_element(f, f + 3), 5u);
    EXPECT_LE(points(256, 256, 256, f[0], f[1], f[2]), 262144u);
}

TEST(GxSubsampleFactors, DegenerateInputGivesUsableFactors)
{
    unsigned int fx = 0, fy = 0, fz = 0;
    GxSubsampleFactors().get(0, 0, 0, 0, fx, fy, fz);
    EXPECT_EQ(fx * fy * fz, 1u) << "no points at all fit any limit";
    // Even the cap n - 1 = 99 keeps two points per axis, so this limit cannot be met and the caps
    // are returned.
    GxSubsampleFactors().get(100, 100, 100, 3, fx, fy, fz); // below the 8 points of the coarsest grid
    EXPECT_EQ(fx, 99u);
    EXPECT_EQ(fy, 99u);
    EXPECT_EQ(fz, 99u);
    GxSubsampleFactors().get(UINT_MAX, UINT_MAX, UINT_MAX, 262144, fx, fy, fz);
    EXPECT_LE(points(UINT_MAX, UINT_MAX, UINT_MAX, fx, fy, fz), 262144u);
    // The z axis alone must give way: 999999 steps at factor 1001 become 999, hence 1000 points.
    GxSubsampleFactors().get(1, 1, 1000000, 1000, fx, fy, fz);
    EXPECT_EQ(fx, 1u) << "a single-voxel axis is never subsampled";
    EXPECT_EQ(fy, 1u);
    EXPECT_LE(points(1, 1, 1000000, fx, fy, fz), 1000u);
}

// Seeded property loop over shapes and limits: at least 1, within the limit, capped at n - 1, at
// most one apart on axes below their cap, and not coarser than needed (one less everywhere fails).
TEST(GxSubsampleFactors, FactorsFitTheLimitAndAreAsEvenAsPossible)
{
    std::mt19937 random(99);
    std::uniform_int_distribution<unsigned int> dimension(1, 700), limit(8, 300000);
    for (int i = 0; i < 2000; ++i) {
        const unsigned int n[3] = {dimension(random), dimension(random) / (i % 3 + 1) + 1, dimension(random)};
        const unsigned int l = limit(random);
        unsigned int f[3];
        GxSubsampleFactors().get(n[0], n[1], n[2], l, f[0], f[1], f[2]);
        SCOPED_TRACE(testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " limit " << l);
        ASSERT_LE(points(n[0], n[1], n[2], f[0], f[1], f[2]), l);
        // These starting values leave low above high when all three axes sit at their caps, which
        // skips the evenness check.
        unsigned int low = UINT_MAX, high = 0;
        for (int k = 0; k < 3; ++k) {
            ASSERT_GE(f[k], 1u);
            ASSERT_LE(f[k], std::max(n[k] - 1, 1u));
            if (f[k] < std::max(n[k] - 1, 1u)) {
                low = std::min(low, f[k]);
                high = std::max(high, f[k]);
            }
        }
        if (low <= high) {
            ASSERT_LE(high - low, 1u);
        }
        const unsigned int top = std::max({f[0], f[1], f[2]});
        if (top > 1) {
            unsigned int finer[3];
            // Axes at the top factor move down and the others stay: for 256^3 factors 4, 4, 5
            // become 4, 4, 4, whose 274625 points exceed a limit of 262144.
            for (int k = 0; k < 3; ++k) finer[k] = std::min(f[k], top - 1);
            ASSERT_GT(points(n[0], n[1], n[2], finer[0], finer[1], finer[2]), l);
        }
    }
}

} // namespace
