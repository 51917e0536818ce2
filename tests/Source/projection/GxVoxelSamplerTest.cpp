/*
 * Checks how a sampler turns a position in index coordinates into a rescaled voxel value. It looks
 * at the volume's table of slope and intercept pairs, one per slice, to tell whether one pair fits
 * all slices, and otherwise reads the pair of the slice hit. valueAt() is called here for
 * positions within the bounds alone.
 */
#include <GxRendererVolumeConstrained2D.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;
using Table = std::vector<std::pair<double, double>>;

// Each raw value spells its own position, x + 10y + 100z, so a wrong index shows in the result:
// (1, 2, 3) holds 321.
MedicalVolume<unsigned short> cube(const Table& table)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 10, 10, 10, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(x + 10 * y + 100 * z);
    });
    v.setRescaleSlopeAndIntercept(table);
    return v;
}

TEST(GxVoxelSampler, OneDistinctPairIsUniform)
{
    const MedicalVolume<unsigned short> v = cube(Table(10, {1.0, -1024.0}));
    const GxVoxelSampler s(&v);
    EXPECT_TRUE(s.uniformRescale);
    EXPECT_EQ(s.rescaleSlope, 1.0);
    EXPECT_EQ(s.rescaleIntercept, -1024.0);
    EXPECT_EQ(s.valueAt(Vec(1, 2, 3)), 321.0 - 1024.0);
}

TEST(GxVoxelSampler, SeveralPairsKeepTheSmallestAndReadEachSlicesOwn)
{
    Table table(10, {2.0, 0.0});
    // Pairs order by slope, then intercept, so {1, 5} counts as smaller than {2, -100}.
    table[1] = {1.0, 5.0};
    table[4] = {2.0, -100.0};
    const MedicalVolume<unsigned short> v = cube(table);
    const GxVoxelSampler s(&v);
    EXPECT_FALSE(s.uniformRescale);
    EXPECT_EQ(s.rescaleSlope, 1.0);
    EXPECT_EQ(s.rescaleIntercept, 5.0);
    EXPECT_EQ(s.valueAt(Vec(3, 0, 1)), 103.0 + 5.0);
    // Slice 0 has the pair {2, 0}; with the smallest pair the result would be 5.
    EXPECT_EQ(s.valueAt(Vec(0, 0, 0)), 0.0);
    EXPECT_EQ(v.getRescaleSlopeAndIntercept()[1], std::make_pair(1.0, 5.0)) << "the volume's table is untouched";

    Table equalSlopes(10, {1.0, 5.0});
    equalSlopes[7] = {1.0, 3.0};
    const MedicalVolume<unsigned short> w = cube(equalSlopes);
    EXPECT_EQ(GxVoxelSampler(&w).rescaleIntercept, 3.0) << "equal slopes order by intercept";
}

TEST(GxVoxelSampler, SliceRescaleAppliesToTheRawValue)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 3, 3, 6, [](unsigned int, unsigned int, unsigned int) { return 0; });
    v.setVoxel(1, 1, 4, 300);
    Table table(6, {1.0, 0.0});
    table[4] = {2.0, -100.0};
    v.setRescaleSlopeAndIntercept(table);
    // 300 x 2 - 100 = 500, with the pair of slice 4.
    EXPECT_EQ(GxVoxelSampler(&v).valueAt(Vec(1, 1, 4)), 500.0);
}

TEST(GxVoxelSampler, InsideTestAndRoundingStayWithinTheVolume)
{
    const MedicalVolume<unsigned short> v = cube(Table(10, {1.0, 0.0}));
    const GxVoxelSampler s(&v);
    EXPECT_EQ(s.getLowerBound(), Vec(-0.49999, -0.49999, -0.49999));
    EXPECT_EQ(s.getUpperBound(), Vec(9.49999, 9.49999, 9.49999));
    // With y and z at 0 and slope 1, the value read equals the x index. The lower bound itself is
    // inside, the upper one is not; 2.5 rounds up to 3, and NaN fails the test. readsIndex has no
    // meaning where inside is false.
    struct Case {
        double x;
        bool inside;
        double readsIndex;
    } cases[] = {{-0.49999, true, 0}, {-0.5, false, 0}, {9.49999, false, 0}, {9.4999, true, 9},
                 {2.5, true, 3},      {-0.4, true, 0},  {std::nan(""), false, 0}};
    for (const Case& c : cases) {
        const Vec p(c.x, 0, 0);
        EXPECT_EQ(s.isInside(p), c.inside) << c.x;
        if (c.inside) {
            EXPECT_EQ(s.valueAt(p), c.readsIndex) << c.x;
        }
    }
    EXPECT_FALSE(s.isInside(Vec(0, 0, 10)));
    EXPECT_FALSE(s.isInside(Vec(0, std::nan(""), 0)));
}

} // namespace
