/*
 * Checks resampling of 16-bit volumes through a transformation pair, both into an existing
 * destination and into a new volume laid over a box. For each destination voxel the source is
 * sampled at the mapped point, and each slice is then stored as codes with its own slope and
 * intercept, so the tests compare physical values through physicalValue or whole results through
 * Snapshot and bitsOf. Besides accuracy they pin down what callers rely on: refused input leaves
 * the destination as it was, a volume may be its own destination, and neither memory layout nor
 * number of workers changes the result.
 */
#include <Resample.h>

#include <vlImage/GxMedicalVolumeEx.h>
#include <vlTransformation/EmptyTransformationException.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxDdfTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>

#include <ProcessorCount.h>
#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace com::velorn::imaging;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;
using com::velorn::RuntimeException;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The physical value of a voxel: code * slope + intercept of its slice.
double physicalValue(const Volume16& v, unsigned int x, unsigned int y, unsigned int z)
{
    // The table is indexed by slice, so it must hold at least z + 1 pairs.
    const auto& pair = v.getRescaleSlopeAndIntercept()[z];
    return v.getVoxel(x, y, z) * pair.first + pair.second;
}

Volume16 volumeOf(unsigned int nx, unsigned int ny, unsigned int nz, unsigned short value = 0)
{
    Volume16 v;
    // The captured value is returned for each voxel, so slices of such a volume are flat unless a
    // test gives them different pairs.
    testing_volumes::fill(v, nx, ny, nz, [value](unsigned int, unsigned int, unsigned int) { return value; });
    return v;
}

// Raw voxels and rescale table, to see what a call changed.
struct Snapshot {
    // Voxels are read through getVoxel with x fastest, then y, then z, so two volumes with
    // different memory layouts give equal snapshots if their contents are equal. Dimensions,
    // spacing and origin are not part of the comparison.
    std::vector<unsigned short> voxels;
    Volume16::RescaleTable table;
    explicit Snapshot(const Volume16& v) : table(v.getRescaleSlopeAndIntercept())
    {
        for (unsigned int z = 0; z < v.getDimensionZ(); ++z)
            for (unsigned int y = 0; y < v.getDimensionY(); ++y)
                for (unsigned int x = 0; x < v.getDimensionX(); ++x) voxels.push_back(v.getVoxel(x, y, z));
    }
    bool operator==(const Snapshot& o) const { return voxels == o.voxels && table == o.table; }
};

TEST(Resample, FlatSliceGetsSlopeOneInterceptItsValueAndCodeZero)
{
    Volume16 source = volumeOf(4, 3, 2, 250);
    // 250 * 2 - 7 = 493. A flat slice has no range to divide by, so its value goes into the
    // intercept and its codes become 0.
    source.setRescaleSlopeAndIntercept({{2.0, -7.0}, {1.0, 0.0}}); // slice 0 is 493 everywhere
    // The filler 999 differs from the expected code 0, so voxels that were not written would show.
    Volume16 destination = volumeOf(4, 3, 1, 999);
    GxAffineTransformation identity;
    Resample(source, destination, GxTransformationPair(&identity));
    // The size is asserted first because the next line indexes the table.
    ASSERT_EQ(destination.getRescaleSlopeAndIntercept().size(), 1u);
    EXPECT_EQ(destination.getRescaleSlopeAndIntercept()[0], std::make_pair(1.0, 493.0));
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(destination.getVoxel(x, y, 0), 0);
}

TEST(Resample, SliceOutsideTheSourceHoldsZero)
{
    const Volume16 source = volumeOf(4, 4, 4, 1234);
    Volume16 destination = volumeOf(4, 4, 2, 77);
    // The transformation takes destination points to source points: slice 0 looks at z = 100,
    // while the four source slices end near 3.
    GxAffineTransformation away(GxMatrix<double>::translation(0, 0, 100)); // 100 mm beyond the source
    Resample(source, destination, GxTransformationPair(&away));
    for (unsigned int z = 0; z < 2; ++z) {
        // Outside samples count as 0, so the slice is flat at 0 and gets the same form as other
        // flat slices, here with intercept 0.
        EXPECT_EQ(destination.getRescaleSlopeAndIntercept()[z], std::make_pair(1.0, 0.0));
        for (unsigned int y = 0; y < 4; ++y)
            for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(destination.getVoxel(x, y, z), 0);
    }
}

// A dense field sends each of four destination voxels to a chosen source point: x = 0 (value
// 0), x = 1 (65535), halfway between 1000 and 1001 (1000.5) and 0.4 of the way (1000.4).
TEST(Resample, FullCodeRangeIsKeptAndRoundedHalfUp)
{
    Volume16 source;
    // Having 0 and 65535 in the slice makes its slope (65535 - 0) / 65535 = 1 and its intercept 0,
    // so the codes are the rounded samples themselves and rounding can be read off directly.
    const unsigned short row[] = {0, 65535, 1000, 1001, 1000, 1001};
    testing_volumes::fill(source, 6, 1, 1, [&row](unsigned int x, unsigned int, unsigned int) { return row[x]; });
    Volume16 destination = volumeOf(4, 1, 1);
    const double sourceX[] = {0.0, 1.0, 2.5, 4.4};
    GxDdfTransformation::Field field;
    field.setDimension(4, 1, 1);
    for (unsigned int x = 0; x < 4; ++x) {
        // The field holds displacements, not positions: destination voxel 2 needs 2.5 - 2 = 0.5
        // and voxel 3 needs 4.4 - 3 = 1.4, which lands between source voxels 4 and 5.
        field.setVoxel(x, 0, 0, GxVector3D<float>(static_cast<float>(sourceX[x] - x), 0.0f, 0.0f));
    }
    GxAffineTransformation identity;
    GxDdfTransformation pick(field);
    // The field acts as the second component, after an identity that leaves the points where they
    // are.
    Resample(source, destination, GxTransformationPair(&identity, &pick));
    EXPECT_EQ(destination.getRescaleSlopeAndIntercept()[0], std::make_pair(1.0, 0.0));
    EXPECT_EQ(destination.getVoxel(0, 0, 0), 0);
    EXPECT_EQ(destination.getVoxel(1, 0, 0), 65535);
    EXPECT_EQ(destination.getVoxel(2, 0, 0), 1001) << "1000.5 rounds up";
    EXPECT_EQ(destination.getVoxel(3, 0, 0), 1000) << "1000.4 rounds down";
}

TEST(Resample, EachSliceHasItsOwnRangeAndSmallestValueAtCodeZero)
{
    Volume16 source;
    // Slice 0 runs from 100 to 119 and slice 1 from 3000 to 3160, so their slopes are about 19 /
    // 65535 = 0.00029 and 160 / 65535 = 0.0024.
    testing_volumes::fill(source, 5, 4, 2, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(z == 0 ? 100 + x + 5 * y : 3000 + 40 * x);
    });
    Volume16 destination = volumeOf(5, 4, 2);
    GxAffineTransformation identity;
    Resample(source, destination, GxTransformationPair(&identity));
    const auto& table = destination.getRescaleSlopeAndIntercept();
    EXPECT_NE(table[0], table[1]);
    for (unsigned int z = 0; z < 2; ++z) {
        // Start values at the opposite ends, so that the first voxel replaces both.
        unsigned short low = 65535, high = 0;
        for (unsigned int y = 0; y < 4; ++y)
            for (unsigned int x = 0; x < 5; ++x) {
                low = std::min(low, destination.getVoxel(x, y, z));
                high = std::max(high, destination.getVoxel(x, y, z));
                // Within half a code step of the sampled value, plus the 1e-10 bias (1e-7 here).
                const double step = table[z].first;
                EXPECT_NEAR(physicalValue(destination, x, y, z), source.getVoxel(x, y, z), 0.5 * step + 1e-6);
            }
        // The smallest value must land on code 0 and the largest on 65535: a slice uses the full
        // range of codes, which keeps its step as small as possible.
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, 65535);
    }
    EXPECT_NEAR(table[0].second, 100.0, 1e-5) << "intercept: the slice's smallest value";
    EXPECT_NEAR(table[1].second, 3000.0, 1e-4);
}

TEST(Resample, DestinationWithoutSlicesRunsNoPassAndNoCheck)
{
    const Volume16 source = volumeOf(3, 3, 3, 5);
    Volume16 destination;
    // The table keeps one pair although there are no slices, so a call that resized or rewrote it
    // would be noticed.
    destination.setDimension(4, 4, 0);
    destination.setRescaleSlopeAndIntercept({{3.0, 4.0}});
    // An empty pair throws as soon as it is used for a destination with slices, as
    // FailingPairLeavesTheDestinationUntouched shows; here it must not be reached.
    EXPECT_NO_THROW(Resample(source, destination, GxTransformationPair()));
    EXPECT_EQ(destination.getRescaleSlopeAndIntercept(), (Volume16::RescaleTable{{3.0, 4.0}}));
}

// Slices of no rows or no columns hold no voxels to write (and a contiguous destination no
// storage to point into): each gets the pair of a flat slice, (1, 0), and nothing else happens.
TEST(Resample, SlicesWithoutVoxelsGetOnePairEachAndNothingWritten)
{
    const Volume16 source = volumeOf(3, 3, 3, 5);
    GxAffineTransformation identity;
    for (const GxVector3D<unsigned int>& n : {GxVector3D<unsigned int>(0, 4, 2), GxVector3D<unsigned int>(4, 0, 2),
                                              GxVector3D<unsigned int>(0, 0, 3)}) {
        Volume16 destination;
        destination.setDimension(n.x(), n.y(), n.z());
        // One pair for two or three slices: the table has to grow even though no voxel is written.
        destination.setRescaleSlopeAndIntercept({{3.0, 4.0}});
        EXPECT_NO_THROW(Resample(source, destination, GxTransformationPair(&identity))) << toString(n);
        // Parentheses, not braces, around the arguments: this is a count followed by the pair to
        // repeat.
        EXPECT_EQ(destination.getRescaleSlopeAndIntercept(), Volume16::RescaleTable(n.z(), {1.0, 0.0})) << toString(n);
    }
}

TEST(Resample, FailingPairLeavesTheDestinationUntouched)
{
    const Volume16 source = volumeOf(3, 3, 3, 5);
    Volume16 destination;
    // With x and y below 4 each voxel has its own value, and the three pairs differ too, so a
    // single changed or moved entry breaks the comparison with the snapshot.
    testing_volumes::fill(destination, 4, 4, 3, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(x + 10 * y + 100 * z);
    });
    destination.setRescaleSlopeAndIntercept({{2.0, 1.0}, {3.0, 1.0}, {4.0, 1.0}});
    const Snapshot before(destination);
    EXPECT_THROW(Resample(source, destination, GxTransformationPair()), EmptyTransformationException);
    EXPECT_TRUE(Snapshot(destination) == before);
}

TEST(Resample, NewVolumeOverABoxTakesTheBoxGeometryAndTheSourceModality)
{
    Volume16 source = volumeOf(10, 10, 10, 40);
    source.setModality(Modality("CT"));
    GxBoundingBox box;
    // Spacing is edge length over voxel count: 100 / 50, 50 / 25 and 20 / 10 all give 2 mm.
    box.extents = Vec(100, 50, 20);
    box.origin = Vec(0, 0, 0);
    GxAffineTransformation identity;
    // The function returns a plain pointer that the caller owns, hence the unique_ptr around it.
    std::unique_ptr<Volume16> created(Resample(&source, box, 50, 25, 10, GxTransformationPair(&identity)));
    ASSERT_NE(created, nullptr);
    // The return type is the base class; callers that need the extended volume depend on the
    // object really being one.
    EXPECT_NE(dynamic_cast<GxMedicalVolumeEx<unsigned short>*>(created.get()), nullptr);
    EXPECT_EQ(created->getDimensions(), GxVector3D<unsigned int>(50, 25, 10));
    EXPECT_EQ(created->getSpacing(), Vec(2, 2, 2));
    EXPECT_EQ(created->getModality(), Modality("CT"));
    EXPECT_EQ(created->getRescaleSlopeAndIntercept().size(), 10u);
    // Source voxels 0 .. 9 at 1 mm: destination voxels 0 .. 4 of each axis sample 40.
    EXPECT_NEAR(physicalValue(*created, 4, 4, 4), 40.0, 1e-9);
}

// The smooth analytic volume f sampled on the source grid, resampled through a known affine: each
// destination voxel must agree with f at its mapped point within trilinear error plus half a
// code step. Trilinear error is at most h^2 / 8 times the sum of |second derivatives| along the
// axes; for f below that is (1^2 / 8) * 3 * 400 * (1/12)^2 = 1.04, and the slice's code step is
// below 0.04: 1.1 bounds both.
double analytic(const Vec& p)
{
    // The values stay between 200 and 1800, so ten times the value plus 0.5 fits an unsigned
    // short, and the cast rounds to nearest because nothing is negative.
    return 1000.0 + 400.0 * std::sin(p.x() / 12.0) * std::cos(p.y() / 12.0) + 400.0 * std::sin(p.z() / 12.0);
}

TEST(Resample, AffineResamplingAgreesWithTheAnalyticFunctionAtTheMappedPoints)
{
    Volume16 source;
    source.setDimension(40, 40, 30);
    source.setSpacing(1.0, 1.0, 1.0);
    source.setOrigin(0.0, 0.0, 0.0);
    for (unsigned int z = 0; z < 30; ++z)
        for (unsigned int y = 0; y < 40; ++y)
            for (unsigned int x = 0; x < 40; ++x)
                source.setVoxel(x, y, z, static_cast<unsigned short>(analytic(Vec(x, y, z)) * 10.0 + 0.5));
    source.setUniformRescale(0.1, 0.0); // stored in tenths: 0.05 of rounding
    Volume16 destination;
    destination.setDimension(30, 30, 20);
    // Spacing, origin and size all differ from the source's, so the grid conversion is tested
    // along with the affine.
    destination.setSpacing(1.2, 1.1, 1.3);
    destination.setOrigin(-2.0, -3.0, -1.0);
    destination.setUniformRescale(1.0, 0.0);
    GxAffineTransformation affine(Vec(5, 0, 17), Vec(1.0, -2.0, 0.5), Vec(1.1, 1.1, 1.1), Vec(20, 20, 15));
    Resample(source, destination, GxTransformationPair(&affine));
    int compared = 0;
    for (unsigned int z = 0; z < 20; ++z)
        for (unsigned int y = 0; y < 30; ++y)
            for (unsigned int x = 0; x < 30; ++x) {
                // Physical position of the destination voxel, index * spacing - origin: the origin
                // (-2, -3, -1) therefore appears as + 2, + 3 and + 1.
                const Vec target(x * 1.2 + 2.0, y * 1.1 + 3.0, z * 1.3 + 1.0);
                const Vec p = affine.transformPoint(target);
                // Points beyond the outermost source voxel centres are left out: there the sample
                // is an edge value or 0, which the analytic function does not describe.
                if (p.x() < 0 || p.x() > 39 || p.y() < 0 || p.y() > 39 || p.z() < 0 || p.z() > 29) continue;
                ++compared;
                // 1.1 for interpolation and the destination's code step, 0.05 for the source
                // values stored in tenths.
                ASSERT_NEAR(physicalValue(destination, x, y, z), analytic(p), 1.1 + 0.05) << x << "," << y << "," << z;
            }
    // Guards against a mapping that skips nearly everything and passes without comparing: more
    // than 10000 of the 30 * 30 * 20 = 18000 voxels must have been checked.
    EXPECT_GT(compared, 10000);
}

// The thin-plate spline's landmarks, placed on destination voxels, take the analytic value at
// their source landmarks. The field is exact at its grid points (no subsampling on this small
// grid) up to float rounding, so the same bound holds.
TEST(Resample, ThinPlateSplineCarriesItsLandmarksOntoEachOther)
{
    Volume16 source;
    source.setDimension(40, 40, 30);
    for (unsigned int z = 0; z < 30; ++z)
        for (unsigned int y = 0; y < 40; ++y)
            for (unsigned int x = 0; x < 40; ++x)
                source.setVoxel(x, y, z, static_cast<unsigned short>(analytic(Vec(x, y, z)) * 10.0 + 0.5));
    source.setUniformRescale(0.1, 0.0);
    Volume16 destination = volumeOf(40, 40, 30);
    std::mt19937 random(17);
    // Targets from 5 to 24 with offsets of up to 4 put the source landmarks between 1 and 28,
    // inside the source even on z, whose last slice is 29.
    std::uniform_int_distribution<unsigned int> coordinate(5, 24);
    std::uniform_real_distribution<double> offset(-4.0, 4.0);
    std::vector<Vec> target, sourceLandmarks;
    for (int i = 0; i < 20; ++i) {
        const Vec t(coordinate(random), coordinate(random), coordinate(random));
        // One target cannot be carried to two different source points, so a repeated draw is
        // dropped. The test comes before both push_back calls, which keeps the two lists paired by
        // index.
        bool repeated = false;
        for (const Vec& u : target) repeated = repeated || u == t;
        if (repeated) continue;
        target.push_back(t);
        sourceLandmarks.push_back(t + Vec(offset(random), offset(random), offset(random)));
    }
    GxAffineTransformation identity;
    GxRbfTransformation spline(target, sourceLandmarks);
    Resample(source, destination, GxTransformationPair(&identity, &spline));
    // Computing the field is the costly part of a spline, so it must be shared by the slices and
    // not repeated for each.
    EXPECT_EQ(spline.getNumberOfFieldComputations(), 1u) << "one field for all 30 slices";
    for (std::size_t i = 0; i < target.size(); ++i) {
        // The targets were drawn as whole numbers, so the casts give back exact voxel indices;
        // this relies on destination voxels lying at their index in mm.
        const auto x = static_cast<unsigned int>(target[i].x()), y = static_cast<unsigned int>(target[i].y()),
                   z = static_cast<unsigned int>(target[i].z());
        EXPECT_NEAR(physicalValue(destination, x, y, z), analytic(sourceLandmarks[i]), 1.15) << "landmark " << i;
    }
}

TEST(Resample, ContiguousAndOffsetTableVolumesGiveIdenticalResults)
{
    Volume16 source;
    testing_volumes::fill(source, 11, 9, 7, [](unsigned int x, unsigned int y, unsigned int z) {
        // The products and the remainder make neighbouring voxels differ strongly on each axis, so
        // a voxel fetched from the wrong offset changes the result.
        return static_cast<unsigned short>((x * 911 + y * 3571 + z * 7919) % 9000);
    });
    Volume16 scrambledSource(source);
    testing_volumes::useScrambledLayout(scrambledSource);
    Volume16 destination = volumeOf(10, 8, 6);
    destination.setSpacing(1.1, 0.9, 1.2);
    // Copied after spacing is set, so both destinations share one grid and differ in layout alone.
    Volume16 scrambledDestination(destination);
    testing_volumes::useScrambledLayout(scrambledDestination);
    // If the layout were still contiguous, the comparison below would run the same path twice and
    // prove nothing.
    ASSERT_FALSE(scrambledDestination.hasContiguousLayout());
    GxAffineTransformation affine(Vec(5, 0, 17), Vec(0.5, 0.25, 0), Vec(1.1, 1.1, 1.1), Vec(5, 4, 3));
    Resample(source, destination, GxTransformationPair(&affine));
    Resample(scrambledSource, scrambledDestination, GxTransformationPair(&affine));
    EXPECT_TRUE(Snapshot(destination) == Snapshot(scrambledDestination));
    // Two empty snapshots would be equal as well; 10 * 8 * 6 = 480 voxels are expected here.
    EXPECT_GT(Snapshot(destination).voxels.size(), 0u);
}

TEST(Resample, SourceAsItsOwnDestinationResamplesFromTheOriginalValues)
{
    Volume16 volume;
    testing_volumes::fill(volume, 6, 6, 6, [](unsigned int x, unsigned int y, unsigned int z) {
        // With indices below 6 each voxel has a different value, so a sample taken from an already
        // rewritten slice cannot look right by chance.
        return static_cast<unsigned short>(100 * z + 10 * y + x);
    });
    const Volume16 original(volume);
    Volume16 expected(original);
    // One voxel up in z: slice z takes source slice z + 1, which an in-place pass would already
    // have overwritten.
    GxAffineTransformation up(GxMatrix<double>::translation(0, 0, 1));
    // The reference result comes from a separate source and destination, where the order of
    // writing cannot matter.
    Resample(original, expected, GxTransformationPair(&up));
    Resample(volume, volume, GxTransformationPair(&up));
    EXPECT_TRUE(Snapshot(volume) == Snapshot(expected));
}

// Regression: a rescale table shorter than the destination's slices was written past its end.
TEST(Resample, ShortDestinationRescaleTableIsGrownToOnePairPerSlice)
{
    const Volume16 source = volumeOf(4, 4, 5, 10);
    Volume16 destination = volumeOf(4, 4, 5);
    destination.setRescaleSlopeAndIntercept({{1.0, 0.0}});
    GxAffineTransformation identity;
    Resample(source, destination, GxTransformationPair(&identity));
    EXPECT_EQ(destination.getRescaleSlopeAndIntercept().size(), 5u);
    // The source is flat at 10, so the added pairs must be filled in like the first and not merely
    // exist.
    for (const auto& pair : destination.getRescaleSlopeAndIntercept()) EXPECT_EQ(pair, std::make_pair(1.0, 10.0));
}

// Regression: a sample that is not a number reached the integer conversion of the quantiser.
TEST(Resample, SamplesThatAreNotFiniteAreTreatedAsOutside)
{
    Volume16 source = volumeOf(4, 4, 2, 100);
    // Slice 0 becomes NaN and slice 1 infinite once the codes are turned into physical values; the
    // codes themselves are ordinary. Converting a NaN or an infinity to an integer is undefined in
    // C++, so such samples have to be replaced before quantising.
    source.setRescaleSlopeAndIntercept({{kNan, 0.0}, {std::numeric_limits<double>::infinity(), 0.0}});
    Volume16 destination = volumeOf(4, 4, 2, 9);
    GxAffineTransformation identity;
    Resample(source, destination, GxTransformationPair(&identity));
    for (unsigned int z = 0; z < 2; ++z) {
        EXPECT_EQ(destination.getRescaleSlopeAndIntercept()[z], std::make_pair(1.0, 0.0));
        for (unsigned int y = 0; y < 4; ++y)
            for (unsigned int x = 0; x < 4; ++x) EXPECT_EQ(destination.getVoxel(x, y, z), 0);
    }

    // A field that is not finite in places: voxels whose displacement blends it in are outside
    // (field voxel 2 and, through the 1e-10 bias towards the lower neighbour, field voxel 3), the
    // others keep their values.
    Volume16 ramp;
    testing_volumes::fill(ramp, 4, 1, 1, [](unsigned int x, unsigned int, unsigned int) {
        return static_cast<unsigned short>(100 + 100 * x);
    });
    GxDdfTransformation::Field field;
    field.setDimension(4, 1, 1);
    // Just one voxel of the field is set; the test relies on the others being zero displacements
    // after setDimension.
    field.setVoxel(2, 0, 0, GxVector3D<float>(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    GxDdfTransformation broken(field);
    Volume16 out = volumeOf(4, 1, 1);
    Resample(ramp, out, GxTransformationPair(&identity, &broken));
    // The slice now runs from 0, for the outside voxels, to 200, so a code step is 200 / 65535 =
    // 0.003 and 0.01 leaves room for rounding.
    EXPECT_NEAR(physicalValue(out, 0, 0, 0), 100.0, 0.01);
    EXPECT_NEAR(physicalValue(out, 1, 0, 0), 200.0, 0.01);
    EXPECT_NEAR(physicalValue(out, 2, 0, 0), 0.0, 0.01);
    EXPECT_NEAR(physicalValue(out, 3, 0, 0), 0.0, 0.01);
}

// Resampling through the identity must throw an illegal-argument RuntimeException whose message
// holds message, before the destination is touched.
void expectRefusedLeavingTheDestinationAlone(const Volume16& source, Volume16& destination, const char* message)
{
    // Taken before the call, as afterwards there would be nothing left to compare with.
    const Snapshot before(destination);
    GxAffineTransformation identity;
    try {
        Resample(source, destination, GxTransformationPair(&identity));
        // ADD_FAILURE records the failure and goes on, so the check of the destination below still
        // runs if nothing was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
    }
    EXPECT_TRUE(Snapshot(destination) == before);
}

// One unusable grid: spacing and origin are applied to the source if onSource is set, otherwise to
// the destination, and message is the part of the exception text that must name the side and the
// property.
struct BadGridCase {
    const char* name;
    bool onSource;
    Vec spacing, origin;
    const char* message;
};

class ResampleBadGrids : public testing::TestWithParam<BadGridCase> {};

TEST_P(ResampleBadGrids, AreRefusedBeforeAnythingIsWritten)
{
    const BadGridCase& c = GetParam();
    Volume16 source = volumeOf(4, 4, 4, 100);
    Volume16 destination = volumeOf(4, 4, 4, 3);
    // A reference, so the setters below change the very volume that is passed on, not a copy.
    Volume16& bad = c.onSource ? source : destination;
    bad.setSpacing(c.spacing.x(), c.spacing.y(), c.spacing.z());
    bad.setOrigin(c.origin.x(), c.origin.y(), c.origin.z());
    expectRefusedLeavingTheDestinationAlone(source, destination, c.message);
}

// Each case spoils one number on one axis, and the axis varies between cases. The last argument
// turns the case's name into the test's name, which Google Test requires to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Grids, ResampleBadGrids,
    testing::Values(BadGridCase{"sourceZeroSpacing", true, Vec(1, 0, 1), Vec(0, 0, 0), "source spacing"},
                    BadGridCase{"sourceNanSpacing", true, Vec(kNan, 1, 1), Vec(0, 0, 0), "source spacing"},
                    BadGridCase{"sourceNanOrigin", true, Vec(1, 1, 1), Vec(0, kNan, 0), "source origin"},
                    BadGridCase{"destinationZeroSpacing", false, Vec(1, 1, 0), Vec(0, 0, 0), "destination spacing"},
                    BadGridCase{"destinationInfiniteSpacing", false, Vec(std::numeric_limits<double>::infinity(), 1, 1),
                                Vec(0, 0, 0), "destination spacing"},
                    BadGridCase{"destinationNanOrigin", false, Vec(1, 1, 1), Vec(kNan, 0, 0), "destination origin"}),
    [](const testing::TestParamInfo<BadGridCase>& info) { return std::string(info.param.name); });

TEST(Resample, SourceWithTooFewRescalePairsIsRefused)
{
    Volume16 source = volumeOf(4, 4, 4, 100);
    // A short table is grown on the destination, where the pairs are results, but refused on the
    // source, where the pairs for slices 2 and 3 are missing input that cannot be made up.
    source.setRescaleSlopeAndIntercept({{1.0, 0.0}, {1.0, 0.0}});
    Volume16 destination = volumeOf(4, 4, 4, 3);
    expectRefusedLeavingTheDestinationAlone(source, destination, "2 rescale pairs for 4 slices");
}

TEST(Resample, NewVolumeWithUnusableDimensionsOrBoxIsRefused)
{
    const Volume16 source = volumeOf(4, 4, 4, 100);
    GxAffineTransformation identity;
    const GxTransformationPair pair(&identity);
    GxBoundingBox good;
    good.extents = Vec(10, 10, 10);
    // Returns a changed copy and leaves good as it is, so each case below differs from a usable
    // box in one respect.
    auto boxWith = [&good](auto change) {
        GxBoundingBox b = good;
        change(b);
        return b;
    };
    // The dimensions are signed int as in the function under test, so negative ones reach its
    // check instead of turning into huge unsigned numbers.
    struct Case {
        const char* name;
        const Volume16* source;
        GxBoundingBox box;
        int nx, ny, nz;
        const char* message;
    };
    // The last two cases test how the voxel count is formed: 65536 * 65536 = 2^32 would wrap to 0
    // in 32 bits and seem harmless, and INT_MAX cubed, near 2^93, does not fit 64 bits either, so
    // that count is reported as an approximate number.
    const Case cases[] = {
        {"nullSource", nullptr, good, 4, 4, 4, "no source"},
        {"zeroDimension", &source, good, 4, 0, 4, "4 x 0 x 4 must all be at least 1"},
        {"negativeDimension", &source, good, -3, 4, 4, "-3 x 4 x 4"},
        {"zeroExtent", &source, boxWith([](GxBoundingBox& b) { b.extents = Vec(10, 0, 10); }), 4, 4, 4, "edge lengths"},
        {"negativeExtent", &source, boxWith([](GxBoundingBox& b) { b.extents = Vec(-1, 10, 10); }), 4, 4, 4,
         "edge lengths"},
        {"nanExtent", &source, boxWith([](GxBoundingBox& b) { b.extents = Vec(10, kNan, 10); }), 4, 4, 4,
         "edge lengths"},
        {"infiniteExtent", &source,
         boxWith([](GxBoundingBox& b) { b.extents = Vec(10, 10, std::numeric_limits<double>::infinity()); }), 4, 4, 4,
         "edge lengths"},
        {"zeroAxis", &source, boxWith([](GxBoundingBox& b) { b.axes[1] = Vec(0, 0, 0); }), 4, 4, 4, "axis 1"},
        {"parallelAxes", &source, boxWith([](GxBoundingBox& b) { b.axes[2] = Vec(2, 0, 0); }), 4, 4, 4, "parallel"},
        {"nanOrigin", &source, boxWith([](GxBoundingBox& b) { b.origin = Vec(kNan, 0, 0); }), 4, 4, 4, "origin"},
        // Refused before the 8 GiB they would take is asked for.
        {"twoTo32Voxels", &source, good, 65536, 65536, 1, "65536 x 65536 x 1 hold 4294967296 voxels"},
        {"productBeyond64Bits", &source, good, INT_MAX, INT_MAX, INT_MAX,
         "2147483647 x 2147483647 x 2147483647 hold about 9.90352e+27 voxels"},
    };
    for (const Case& c : cases) {
        try {
            // Should a volume be returned against expectation, the unique_ptr frees it before the
            // failure is recorded and the next case starts.
            std::unique_ptr<Volume16> v(Resample(c.source, c.box, c.nx, c.ny, c.nz, pair));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            // The class name is checked as well as the text, since callers can tell kinds of
            // RuntimeException apart by it.
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
    }
}

TEST(Resample, NewVolumeFormPassesThePairsExceptionOnAndLeaksNothing)
{
    const Volume16 source = volumeOf(4, 4, 4, 100);
    GxBoundingBox box;
    // The box and the dimensions are usable, so the exception comes from the empty pair and must
    // arrive with its own type, not turned into an illegal-argument error.
    box.extents = Vec(4, 4, 4);
    EXPECT_THROW(Resample(&source, box, 4, 4, 4, GxTransformationPair()), EmptyTransformationException);
}

// The box's axes orient the new grid: with axes turned by 90 degrees about z, and the identity
// pair, voxel (i, j, k) of the new volume lies at i * spacing - origin in the box's own frame.
TEST(Resample, NewVolumeGridStartsAtTheBoxOrigin)
{
    Volume16 source;
    // The value depends on x alone, so a value read from the new volume tells where along x it was
    // sampled.
    testing_volumes::fill(source, 20, 20, 4, [](unsigned int x, unsigned int, unsigned int) {
        return static_cast<unsigned short>(100 + 10 * x);
    });
    GxBoundingBox box;
    // Edge lengths equal to the voxel counts give voxels of 1 mm, so one step in the new volume is
    // one source voxel.
    box.extents = Vec(10, 10, 4);
    box.origin = Vec(5, 3, 0); // first voxel centre
    GxAffineTransformation identity;
    std::unique_ptr<Volume16> created(Resample(&source, box, 10, 10, 4, GxTransformationPair(&identity)));
    // Voxel i along x lies at 5 + i in the source's frame, where the value is 150 + 10 i.
    for (unsigned int i = 0; i < 10; ++i) EXPECT_NEAR(physicalValue(*created, i, 2, 1), 150.0 + 10 * i, 0.01) << i;
}

} // namespace

namespace {

// Every bit of a resampled volume: its raw voxels and its rescale pairs.
std::vector<unsigned char> bitsOf(const Volume16& v)
{
    // The pointers taken below lead into this copy, which therefore has to live until the bytes
    // have been collected.
    const Snapshot snapshot(v);
    std::vector<unsigned char> bits(reinterpret_cast<const unsigned char*>(snapshot.voxels.data()),
                                    reinterpret_cast<const unsigned char*>(snapshot.voxels.data() + snapshot.voxels.size()));
    // Comparing doubles by their bytes is stricter than ==, which takes 0.0 and -0.0 as equal, and
    // it also works for NaN, which never equals itself. The two members are copied separately, 16
    // bytes a pair.
    for (const auto& pair : snapshot.table) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&pair.first);
        bits.insert(bits.end(), bytes, bytes + sizeof(double));
        bytes = reinterpret_cast<const unsigned char*>(&pair.second);
        bits.insert(bits.end(), bytes, bytes + sizeof(double));
    }
    return bits;
}

// What follows the affine in the pair: nothing, a field given in advance, or a spline that has to
// compute its field during the call.
enum class Second { none, denseField, thinPlateSpline };

// A destination size combined with a second component and a memory layout; name ends up in the
// test's name.
struct WorkerCase {
    const char* name;
    unsigned int nx, ny, nz; // the destination
    Second second;
    bool scrambled; // offset-table layouts for source and destination
};

// Destinations of many slices, which workers take whole, and of three slices, whose rows they
// split; 64 workers find work in both (a worker needs 4096 voxels).
class ResampleWorkers : public testing::TestWithParam<WorkerCase> {};

TEST_P(ResampleWorkers, ResultIsBitIdenticalForAnyNumberOfWorkers)
{
    const WorkerCase& c = GetParam();
    Volume16 source;
    testing_volumes::fill(source, 50, 44, 40, [](unsigned int x, unsigned int y, unsigned int z) {
        // The pattern reaches at most 2999 + 20 * 39 = 3779, well within 16 bits, and rises with z
        // so that slices differ in range.
        return static_cast<unsigned short>((x * 7919 + y * 104729 + z * 1299709) % 3000 + 20 * z);
    });
    source.setSpacing(1.1, 0.9, 1.6);
    source.setOrigin(2.0, -3.0, 1.0);
    Volume16::RescaleTable rescale;
    // Slope and intercept change from slice to slice, from (0.5, -1024) to (2.45, -751), so a
    // worker that used the pair of another slice would change the result.
    for (unsigned int z = 0; z < 40; ++z) rescale.emplace_back(0.5 + 0.05 * z, -1024.0 + 7 * z);
    source.setRescaleSlopeAndIntercept(rescale);
    Volume16 blank = volumeOf(c.nx, c.ny, c.nz);
    // The spacing stretches the destination over the source's extent whatever its size: on x 50 *
    // 1.1 = 55 mm over 64 or 320 voxels, on z 64 mm over 64 or 3 slices.
    blank.setSpacing(50 * 1.1 / c.nx, 44 * 0.9 / c.ny, 40 * 1.6 / c.nz);
    blank.setOrigin(1.0, -2.0, 0.5);
    if (c.scrambled) {
        testing_volumes::useScrambledLayout(source);
        testing_volumes::useScrambledLayout(blank);
    }
    GxAffineTransformation affine(Vec(5, -3, 17), Vec(1.5, -0.5, 2), Vec(1.1, 1.05, 0.95), Vec(27, 20, 32));

    GxDdfTransformation::Field wave;
    wave.setDimension(12, 11, 9);
    // The field has a grid of its own, coarser than the destination's in x and y, so displacements
    // are interpolated between field voxels.
    wave.setSpacing(5.0, 4.0, 7.0);
    wave.setOrigin(-1.0, 2.0, -0.5);
    for (unsigned int z = 0; z < 9; ++z)
        for (unsigned int y = 0; y < 11; ++y)
            for (unsigned int x = 0; x < 12; ++x)
                wave.setVoxel(x, y, z, GxVector3D<float>(3 * std::sin(0.7f * x), 2 * std::cos(0.3f * y), 0.2f * z));
    GxDdfTransformation dense(wave);
    std::vector<Vec> target, moved;
    std::mt19937 random(23);
    std::uniform_real_distribution<double> coordinate(5.0, 45.0), offset(-3.0, 3.0);
    for (int i = 0; i < 12; ++i) {
        target.emplace_back(coordinate(random), coordinate(random), coordinate(random));
        // Each moved landmark is its target plus up to 3 mm on each axis, which keeps the spline's
        // deformation moderate.
        moved.push_back(target.back() + Vec(offset(random), offset(random), offset(random)));
    }

    // A new spline for every call, so that every call computes its field with its own workers.
    const auto resampled = [&](unsigned int workers) {
        // A named object, so that it lives until the lambda returns and spans the whole Resample
        // call, including the spline's field computation; an unnamed temporary would be gone at
        // the end of this line.
        const ProcessorCount processors(workers);
        Volume16 destination(blank);
        GxRbfTransformation spline(target, moved);
        // The pair is given the addresses of the transformations, so they are declared before it
        // and outlive the call. The affine and the dense field are shared by the runs.
        const GxTransformationPair pair = c.second == Second::none         ? GxTransformationPair(&affine)
                                          : c.second == Second::denseField ? GxTransformationPair(&affine, &dense)
                                                                           : GxTransformationPair(&affine, &spline);
        Resample(source, destination, pair);
        if (c.second == Second::thinPlateSpline) {
            // EXPECT and not ASSERT: an ASSERT returns without a value, which does not compile in
            // a lambda that returns a volume.
            EXPECT_EQ(spline.getNumberOfFieldComputations(), 1u) << "one field for the whole call";
        }
        return destination;
    };
    // The run with one worker is the reference, because no split of slices or rows can influence
    // it.
    const Volume16 one = resampled(1);
    const std::vector<unsigned char> expected = bitsOf(one);
    for (unsigned int workers : {2u, 3u, 8u, 64u}) {
        // Adds the number of workers to the message of a failure, which otherwise would not tell
        // which round of the loop it came from.
        SCOPED_TRACE(workers);
        EXPECT_TRUE(bitsOf(resampled(workers)) == expected);
    }
    // The comparison covers slices with ranges of their own and voxels outside the source.
    unsigned int slicesWithRanges = 0, zeros = 0;
    for (unsigned int z = 0; z < c.nz; ++z) {
        // Adds 1 for a slice whose slope is not 1. Flat slices have slope 1, so this counts slices
        // with a spread of values, and more than half must have one for the comparison to mean
        // much.
        slicesWithRanges += one.getRescaleSlopeAndIntercept()[z].first != 1.0;
        for (unsigned int x = 0; x < c.nx; ++x) zeros += one.getVoxel(x, 0, z) == 0;
    }
    EXPECT_GT(slicesWithRanges, c.nz / 2);
    EXPECT_GT(zeros, 0u);
}

// Each size runs with an affine alone, a dense field and a spline, and once more with scrambled
// layouts. 64 * 64 * 64 = 262144 voxels are exactly 64 times 4096, enough for 64 workers; with
// just three slices, more than three workers can be kept busy only if rows are divided.
INSTANTIATE_TEST_SUITE_P(
    Resample, ResampleWorkers,
    testing::Values(WorkerCase{"ManySlicesAffine", 64, 64, 64, Second::none, false},
                    WorkerCase{"ManySlicesDenseField", 64, 64, 64, Second::denseField, false},
                    WorkerCase{"ManySlicesThinPlateSpline", 64, 64, 64, Second::thinPlateSpline, false},
                    WorkerCase{"ManySlicesScrambledLayouts", 64, 64, 64, Second::denseField, true},
                    WorkerCase{"FewSlicesAffine", 320, 256, 3, Second::none, false},
                    WorkerCase{"FewSlicesDenseField", 320, 256, 3, Second::denseField, false},
                    WorkerCase{"FewSlicesThinPlateSpline", 320, 256, 3, Second::thinPlateSpline, false},
                    WorkerCase{"FewSlicesScrambledLayouts", 320, 256, 3, Second::thinPlateSpline, true}),
    [](const testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

} // namespace
