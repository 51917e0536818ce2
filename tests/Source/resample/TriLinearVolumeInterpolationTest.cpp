#include <GxImageInterpolator.h>
#include <TransformationMapper.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace com::velorn::imaging;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using Interpolation = TriLinearVolumeInterpolation<Volume16, double>;
using Vec = GxVector3D<double>;

constexpr double kOutside = -1000.0; // distinct from every voxel value
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// raw = 100 + 10 x + 20 y + 30 z, with slice z rescaled by (1 + z, 5 z): physical values that
// differ from slice to slice, so that the rescale pairs matter.
unsigned short ramp(unsigned int x, unsigned int y, unsigned int z)
{
    return static_cast<unsigned short>(100 + 10 * x + 20 * y + 30 * z);
}

double physical(unsigned int x, unsigned int y, unsigned int z)
{
    return ramp(x, y, z) * (1.0 + z) + 5.0 * z;
}

class TriLinearSampling : public testing::Test {
protected:
    void SetUp() override
    {
        testing_volumes::fill(volume, 8, 7, 6, ramp);
        volume.setSpacing(0.5, 2.0, 3.0);
        volume.setOrigin(1.0, -2.0, 4.0);
        Volume16::RescaleTable table;
        for (unsigned int z = 0; z < 6; ++z) table.emplace_back(1.0 + z, 5.0 * z);
        volume.setRescaleSlopeAndIntercept(table);
    }

    // The value at fractional voxel index (x, y, z), as the resampler asks for it.
    double at(double x, double y, double z)
    {
        TriLinearResampleProcessor processor(&volume, kOutside);
        return processor.computeScalar(Vec(x, y, z));
    }

    Volume16 volume;
};

struct IndexCase {
    const char* name;
    double x, y, z;
    double expected; // NaN: the outside value
};

class TriLinearIndexCases : public TriLinearSampling, public testing::WithParamInterface<IndexCase> {};

// Values that the 1e-10 bias moves by at most 1e-10 of a voxel step (at most 3e-6 here): the
// comparison allows 1e-5, well below the smallest step between neighbours.
TEST_P(TriLinearIndexCases, ReturnsTheEdgeRuleValue)
{
    const IndexCase& c = GetParam();
    const double v = at(c.x, c.y, c.z);
    if (std::isnan(c.expected)) {
        EXPECT_EQ(v, static_cast<float>(kOutside));
    } else {
        EXPECT_NEAR(v, c.expected, 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EdgeRules, TriLinearIndexCases,
    testing::Values(
        IndexCase{"exactVoxel", 3, 4, 5, physical(3, 4, 5)}, IndexCase{"firstVoxel", 0, 0, 0, physical(0, 0, 0)},
        IndexCase{"lastVoxel", 7, 6, 5, physical(7, 6, 5)}, IndexCase{"minusHalfOnXIsOutside", -0.5, 3, 3, kNan},
        IndexCase{"minusHalfOnYIsOutside", 3, -0.5, 3, kNan}, IndexCase{"minusHalfOnZIsOutside", 3, 3, -0.5, kNan},
        IndexCase{"lastPlusHalfOnXIsInside", 7.5, 3, 2, physical(7, 3, 2)},
        IndexCase{"lastPlusHalfOnYIsInside", 2, 6.5, 2, physical(2, 6, 2)},
        IndexCase{"lastPlusHalfOnZIsInside", 2, 3, 5.5, physical(2, 3, 5)},
        IndexCase{"beyondLastPlusHalfIsOutside", 7.51, 3, 2, kNan},
        IndexCase{"withinHalfBeforeFirstClampsToIt", -0.3, -0.49, -0.01, physical(0, 0, 0)},
        IndexCase{"withinHalfAfterLastClampsToIt", 7.2, 6.3, 5.4, physical(7, 6, 5)},
        IndexCase{"nanIsOutside", kNan, 1, 1, kNan}, IndexCase{"infinityIsOutside", 1, kInf, 1, kNan},
        IndexCase{"minusInfinityIsOutside", 1, 1, -kInf, kNan}, IndexCase{"hugeIsOutside", 1e300, 1, 1, kNan}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// Within one slice the physical values are linear in x and y, so trilinear sampling reproduces
// them up to rounding; across slices the blend is linear in z between the two slices' values.
TEST_F(TriLinearSampling, ReproducesLinearValuesBetweenVoxels)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> fx(0.0, 7.0), fy(0.0, 6.0), fz(0.0, 5.0);
    for (int i = 0; i < 300; ++i) {
        const double x = fx(random), y = fy(random), z = fz(random);
        const unsigned int k = static_cast<unsigned int>(z);
        const double wz = z - k;
        auto inSlice = [&](unsigned int slice) {
            const double slope = 1.0 + slice;
            return (100 + 10 * x + 20 * y + 30 * slice) * slope + 5.0 * slice;
        };
        const double expected = inSlice(k) + wz * (inSlice(std::min(k + 1, 5u)) - inSlice(k));
        // The result is a float of values up to about 3000: 1e-3 covers its rounding.
        EXPECT_NEAR(at(x, y, z), expected, 1e-3) << x << ", " << y << ", " << z;
    }
}

TEST_F(TriLinearSampling, InterpolateTakesPhysicalCoordinates)
{
    const Interpolation interpolation(&volume, kOutside);
    // Voxel (3, 4, 5) lies at index * spacing - origin = (0.5, 10, 11).
    EXPECT_NEAR(interpolation.interpolate(0.5, 10.0, 11.0), physical(3, 4, 5), 1e-5);
    EXPECT_EQ(interpolation.getOrigin(), Vec(1.0, -2.0, 4.0));
    EXPECT_EQ(interpolation.getOutsideValue(), kOutside);
}

TEST(TriLinearVolumeInterpolation, BlendsNeighbouringSlicesInPhysicalUnits)
{
    Volume16 volume;
    testing_volumes::fill(volume, 1, 1, 2, [](unsigned int, unsigned int, unsigned int) { return 100; });
    volume.setRescaleSlopeAndIntercept({{1.0, 0.0}, {2.0, 100.0}}); // 100 and 300
    const Interpolation interpolation(&volume, 0.0);
    // Halfway, less the bias of 1e-10 of a voxel on a step of 200.
    EXPECT_NEAR(interpolation.interpolate(0.0, 0.0, 0.5), 200.0 - 2e-8, 1e-9);
    EXPECT_LT(interpolation.interpolate(0.0, 0.0, 0.5), 200.0);
}

TEST(TriLinearVolumeInterpolation, SingleVoxelAxesTakeThatVoxelsValue)
{
    Volume16 volume;
    testing_volumes::fill(volume, 1, 3, 1, [](unsigned int, unsigned int y, unsigned int) { return 50 + 10 * y; });
    const Interpolation interpolation(&volume, -1.0);
    for (double x : {-0.49, -0.2, 0.0, 0.3, 0.5}) {
        EXPECT_NEAR(interpolation.interpolate(x, 1.5, 0.4), 65.0, 1e-6) << x;
    }
    EXPECT_EQ(interpolation.interpolate(0.51, 1.0, 0.0), -1.0);
}

TEST(TriLinearVolumeInterpolation, VolumeWithAZeroDimensionIsOutsideEverywhere)
{
    for (const GxVector3D<unsigned int>& d :
         {GxVector3D<unsigned int>(0, 4, 4), GxVector3D<unsigned int>(4, 0, 4), GxVector3D<unsigned int>(4, 4, 0)}) {
        Volume16 volume;
        volume.setDimension(d.x(), d.y(), d.z());
        volume.setUniformRescale(1.0, 0.0);
        const Interpolation interpolation(&volume, 7.0);
        for (double p : {-0.4, 0.0, 1.0, 3.0, 1e9}) EXPECT_EQ(interpolation.interpolate(p, p, p), 7.0) << p;
    }
}

TEST(TriLinearVolumeInterpolation, RefusesVolumesItCannotSample)
{
    Volume16 good;
    testing_volumes::fill(good, 2, 2, 3, ramp);
    Volume16 zeroSpacing(good), nanSpacing(good), nanOrigin(good), shortTable(good);
    zeroSpacing.setSpacing(1.0, 0.0, 1.0);
    nanSpacing.setSpacing(1.0, 1.0, kNan);
    nanOrigin.setOrigin(kInf, 0.0, 0.0);
    shortTable.setRescaleSlopeAndIntercept({{1.0, 0.0}, {1.0, 0.0}});
    struct Case {
        const char* name;
        const Volume16* volume;
        const char* message;
    };
    for (const Case& c : {Case{"null", nullptr, "no volume"}, Case{"zeroSpacing", &zeroSpacing, "spacing"},
                          Case{"nanSpacing", &nanSpacing, "spacing"}, Case{"nanOrigin", &nanOrigin, "origin"},
                          Case{"shortTable", &shortTable, "2 rescale pairs for 3 slices"}}) {
        try {
            Interpolation interpolation(c.volume, 0.0);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const com::velorn::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
    }
}

TEST(TriLinearVolumeInterpolation, SliceThatLostItsRescalePairReadsAsOutside)
{
    Volume16 volume;
    testing_volumes::fill(volume, 2, 2, 3, ramp);
    const Interpolation interpolation(&volume, -5.0);
    volume.setRescaleSlopeAndIntercept({{1.0, 0.0}}); // shrunk after the interpolation was made
    EXPECT_EQ(interpolation.interpolate(0.0, 0.0, 2.0), -5.0);
    EXPECT_NEAR(interpolation.interpolate(0.0, 0.0, -0.2), ramp(0, 0, 0), 1e-9);
}

// A calculator whose value is the point's x, to see where values land.
class XCalculator : public GxScalarCalculator<Volume16, float, std::vector<float>::iterator> {
public:
    float computeScalar(const Vec& point) override { return static_cast<float>(point.x()); }
};

TEST(GxScalarCalculator, WritesConsecutiveValuesWhateverTheIndexAndRewindsOnStart)
{
    std::vector<float> out(4, -1.0f);
    XCalculator calculator;
    calculator.outputBegin = out.begin();
    calculator.startMapping();
    calculator.processVoxel(40, Vec(1, 0, 0));
    calculator.processVoxel(7, Vec(2, 0, 0));
    calculator.processVoxel(7, Vec(3, 0, 0));
    EXPECT_EQ(out, (std::vector<float>{1, 2, 3, -1}));
    calculator.startMapping();
    calculator.processVoxel(0, Vec(9, 0, 0));
    EXPECT_EQ(out, (std::vector<float>{9, 2, 3, -1}));
    EXPECT_EQ(calculator.outputPosition, out.begin() + 1);
}

} // namespace
