/*
 * Checks how a mapper walks the voxels of a target region, hands each one's source point to a
 * processor, and refuses pairs of transformations it cannot map. One group of tests records index
 * and point per voxel and compares them with an identity, a matrix product or a pass without a
 * field. A second group lets a resampling processor write floats, and compares the batched path
 * and passes split into bands of rows with simpler passes, bit for bit. Small helpers build the
 * mappers, fields and passes. Mappers, pairs and processors are joined only at the call that runs
 * a pass, so a test can change region, spacing or rescale table beforehand.
 */
#include <TransformationMapper.h>

#include <vlCore/ParallelRows.h>
#include <vlImage/GxSubsampleFactors.h>
#include <vlTransformation/EmptyTransformationException.h>
#include <vlTransformation/FirstComponentNotAffineTransformationException.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxDdfTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>
#include <vlTransformation/NonMappableTransformationException.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace com::velorn::imaging;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;
using UVec = GxVector3D<unsigned int>;
using Processor = GxTransformationMappingProcessor<Volume16>;

// One call of processVoxel, kept in call order so that tests can check the order of the walk as
// well as its points.
struct Visit {
    unsigned int index;
    Vec point;
};

// Records what a pass hands its processor.
class RecordingProcessor : public Processor {
public:
    // Counted rather than flagged, so that a second start within one pass shows, and so that zero
    // proves a refused pass never reached the processor.
    void startMapping() override { ++starts; }
    // The point is copied into the record: the reference need only hold for the duration of the
    // call, and a walk may go on changing the same vector.
    void processVoxel(const unsigned int& index, const Vec& point) override { visits.push_back({index, point}); }
    int starts = 0;
    std::vector<Visit> visits;
};

// Transformations of other kinds, for the pair checks.
class OtherMappable : public GxTransformation {
public:
    // Says it is mappable but is neither affine nor a field, so it passes the check on a second
    // component and fails the one on a first.
    bool isMappable() const override { return true; }
};
class OtherNotMappable : public GxTransformation {
public:
    bool isMappable() const override { return false; }
};

// A 6 x 5 x 4 target on a grid equal to the source's.
TransformationMapper sameGridMapper()
{
    // Origin and spacing serve both grids, so under an identity transformation target index and
    // source index are the same numbers.
    const Vec origin(2.0, -3.0, 1.5), spacing(0.8, 1.25, 2.0);
    TransformationMapper mapper(origin, spacing, origin, spacing);
    // The region's end has to be set along with the dimensions. Its start is left as constructed,
    // and the tests that visit the full grid rely on that being index zero.
    mapper.targetDimensions = UVec(6, 5, 4);
    mapper.regionEnd = UVec(6, 5, 4);
    return mapper;
}

// One identity pass of sameGridMapper over the region [start, end).
RecordingProcessor identityOver(const UVec& start, const UVec& end)
{
    // Start and end are indices into the 6 x 5 x 4 grid, the end exclusive. The recording is
    // returned by value and holds no reference to the local mapper or transformation.
    TransformationMapper mapper = sameGridMapper();
    mapper.regionStart = start;
    mapper.regionEnd = end;
    GxAffineTransformation identity;
    RecordingProcessor processor;
    mapper.map(GxTransformationPair(&identity), processor);
    return processor;
}

// Equality is exact here because steps of one from whole numbers have no rounding in a double. The
// last voxel (5, 4, 3) has index 5 + 24 + 90 = 119, the end of 120 visits.
TEST(TransformationMapper, IdentityWithoutFieldHandsOverExactlyTheTargetIndex)
{
    const TransformationMapper mapper = sameGridMapper();
    GxAffineTransformation identity;
    RecordingProcessor processor;
    mapper.map(GxTransformationPair(&identity), processor);
    EXPECT_EQ(processor.starts, 1);
    // Stops the test on a wrong count, since the loops below index the visits without a check of
    // their own.
    ASSERT_EQ(processor.visits.size(), 6u * 5u * 4u);
    std::size_t n = 0;
    for (unsigned int z = 0; z < 4; ++z)
        for (unsigned int y = 0; y < 5; ++y)
            for (unsigned int x = 0; x < 6; ++x, ++n) {
                EXPECT_EQ(processor.visits[n].point, Vec(x, y, z)) << x << "," << y << "," << z;
                EXPECT_EQ(processor.visits[n].index, x + 6 * y + 30 * z);
            }
}

TEST(TransformationMapper, SliceRegionVisitsItsVoxelsXFastestWithIndicesFromZero)
{
    // Only slice 2 is mapped. The index starts again at 0 while the point keeps z = 2, so visit 17
    // has index 17 and point (17 % 6, 17 / 6, 2) = (5, 2, 2).
    const RecordingProcessor processor = identityOver(UVec(0, 0, 2), UVec(6, 5, 3));
    EXPECT_EQ(processor.starts, 1);
    ASSERT_EQ(processor.visits.size(), 30u);
    for (unsigned int i = 0; i < 30; ++i) {
        EXPECT_EQ(processor.visits[i].index, i);
        EXPECT_EQ(processor.visits[i].point, Vec(i % 6, i / 6, 2));
    }
}

TEST(TransformationMapper, PartialRegionKeepsTheIndexOfTheFullGrid)
{
    // Within a slice the index keeps the full grid's row length and offsets; only slices count
    // from the region's start. The first voxel (2, 1, 1) has index 2 + 6 = 8, not 0, and the last,
    // (3, 2, 2), has 3 + 12 + 30 = 45.
    const RecordingProcessor processor = identityOver(UVec(2, 1, 1), UVec(4, 3, 3));
    ASSERT_EQ(processor.visits.size(), 8u);
    std::size_t n = 0;
    for (unsigned int z = 1; z < 3; ++z)
        for (unsigned int y = 1; y < 3; ++y)
            for (unsigned int x = 2; x < 4; ++x, ++n) {
                EXPECT_EQ(processor.visits[n].index, x + 6 * y + 30 * (z - 1));
                EXPECT_EQ(processor.visits[n].point, Vec(x, y, z));
            }
}

TEST(TransformationMapper, EmptyRegionOnlyStartsTheMapping)
{
    // Four ways to be empty: equal ends in x, an end before the start in y, a start at the grid's
    // end in z, and nothing at all. In the second, the unsigned difference 2 - 4 would wrap to a
    // huge count, so a walk must compare before it subtracts.
    for (const auto& [start, end] :
         {std::pair{UVec(3, 0, 0), UVec(3, 5, 4)}, std::pair{UVec(0, 4, 0), UVec(6, 2, 4)},
          std::pair{UVec(0, 0, 4), UVec(6, 5, 4)}, std::pair{UVec(0, 0, 0), UVec(0, 0, 0)}}) {
        const RecordingProcessor processor = identityOver(start, end);
        EXPECT_EQ(processor.starts, 1);
        EXPECT_TRUE(processor.visits.empty());
    }
}

// Seeded comparison: three additions per voxel accumulate rounding along the walk; over a
// 6 x 5 x 4 region of indices below 20 the drift from M (x, y, z) stays far below 1e-11.
TEST(TransformationMapper, IncrementalWalkFollowsTheMatrix)
{
    // Origins and spacings differ from axis to axis, so that a swapped axis or a swapped source
    // and target changes the points.
    const Vec targetOrigin(10, -4, 3), targetSpacing(0.7, 0.9, 1.3), sourceOrigin(-2, 5, 0), sourceSpacing(0.5, 1, 1.5);
    TransformationMapper mapper(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing);
    mapper.targetDimensions = UVec(10, 10, 10);
    mapper.regionStart = UVec(3, 2, 1);
    mapper.regionEnd = UVec(9, 7, 5);
    GxAffineTransformation affine(Vec(5, -7, 17), Vec(1, 2, -3), Vec(1.1, 0.9, 1.2), Vec(4, 5, 6));
    RecordingProcessor processor;
    mapper.map(GxTransformationPair(&affine), processor);
    // The reference multiplies each index by the matrix afresh, so it carries no error from one
    // voxel to the next, unlike the walk it is compared with.
    const GxMatrix<double> m =
        affine.getSourceToTargetMatrix(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing, 1, 1, 1);
    std::size_t n = 0;
    for (unsigned int z = 1; z < 5; ++z)
        for (unsigned int y = 2; y < 7; ++y)
            for (unsigned int x = 3; x < 9; ++x, ++n) {
                const Vec expected = transformAsPoint(m, Vec(x, y, z));
                for (unsigned int k = 0; k < 3; ++k) EXPECT_NEAR(processor.visits[n].point[k], expected[k], 1e-11);
            }
    // The loops count 6 x 5 x 4 = 120 voxels; visits beyond those compared would show here.
    EXPECT_EQ(n, processor.visits.size());
}

// The numbers are positions in the arrays of the test below, so a new kind needs an entry there as
// well as a number here. Note that 3 means a dense field as first component but a non-mappable one
// as second.
struct PairCheckCase {
    const char* name;
    int first;    // 0 null, 1 affine, 2 other mappable, 3 dense field
    int second;   // 0 none, 1 affine, 2 other mappable, 3 other not mappable
    int expected; // 0 passes, 1 empty, 2 not mappable, 3 first not affine
};

class TransformationMapperPairChecks : public testing::TestWithParam<PairCheckCase> {};

// Builds the pair a case describes, maps it, and checks both which exception comes out and that a
// refused pair leaves the processor without a start or a visit.
TEST_P(TransformationMapperPairChecks, RunInOrderBeforeTheProcessorIsTouched)
{
    GxAffineTransformation affine;
    OtherMappable mappable;
    OtherNotMappable notMappable;
    GxDdfTransformation::Field field;
    // One voxel without a value set is enough: the field appears only as a first component, which
    // is refused before any displacement is looked up.
    field.setDimension(1, 1, 1);
    GxDdfTransformation dense(field);
    GxTransformation* firsts[] = {nullptr, &affine, &mappable, &dense};
    GxTransformation* seconds[] = {nullptr, &affine, &mappable, &notMappable};
    const PairCheckCase& c = GetParam();
    const GxTransformationPair pair(firsts[c.first], seconds[c.second]);
    const TransformationMapper mapper = sameGridMapper();
    RecordingProcessor processor;
    // Indexed by the expected outcome; entry 0 belongs to the passing case and is never compared.
    const char* messages[] = {"", "Transformation pair must have at least one component.",
                              "This transformation cannot be used with the TransformationMapper.",
                              "The first component of a transformation pair must be affine."};
    // Each handler compares its own number with the expected one, so a wrong kind of refusal fails
    // as clearly as none. The passing case returns inside the block, because the checks after it
    // hold only for refused pairs.
    try {
        mapper.map(pair, processor);
        EXPECT_EQ(c.expected, 0) << "no exception";
        EXPECT_EQ(processor.starts, 1);
        return;
    } catch (const EmptyTransformationException& e) {
        EXPECT_EQ(c.expected, 1);
        EXPECT_EQ(e.getMessage(), messages[1]);
    } catch (const NonMappableTransformationException& e) {
        EXPECT_EQ(c.expected, 2);
        EXPECT_EQ(e.getMessage(), messages[2]);
    } catch (const FirstComponentNotAffineTransformationException& e) {
        EXPECT_EQ(c.expected, 3);
        EXPECT_EQ(e.getMessage(), messages[3]);
    }
    EXPECT_EQ(processor.starts, 0);
    EXPECT_TRUE(processor.visits.empty());
}

// The mixed cases fix the order of the checks. With both components wrong (2, 3) the answer is 2,
// so the second is judged before the first. A missing first with a mappable second (0, 2) gives 3
// and not 1: a pair is empty only if both are missing. The last argument turns each case's name
// into the test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TransformationMapperPairChecks,
    testing::Values(PairCheckCase{"empty", 0, 0, 1}, PairCheckCase{"affineAlone", 1, 0, 0},
                    PairCheckCase{"affineThenOtherMappable", 1, 2, 0}, PairCheckCase{"affineThenNotMappable", 1, 3, 2},
                    PairCheckCase{"notMappableSecondComesBeforeNonAffineFirst", 2, 3, 2},
                    PairCheckCase{"notMappableSecondWithoutFirst", 0, 3, 2},
                    PairCheckCase{"affineCannotFollowAffine", 1, 1, 2}, PairCheckCase{"firstNotAffine", 2, 0, 3},
                    PairCheckCase{"denseFieldFirst", 3, 0, 3}, PairCheckCase{"secondWithoutFirst", 0, 2, 3}),
    [](const testing::TestParamInfo<PairCheckCase>& info) { return std::string(info.param.name); });

// A zero spacing cannot be divided by, and not-a-number slips through a plain test for zero or for
// a negative value, hence both. The check must come before startMapping, as the count of starts
// shows.
TEST(TransformationMapper, UnusableGeometryThrowsBeforeTheProcessorIsTouched)
{
    GxAffineTransformation identity;
    for (const Vec& spacing : {Vec(1, 0, 1), Vec(std::numeric_limits<double>::quiet_NaN(), 1, 1)}) {
        TransformationMapper mapper = sameGridMapper();
        mapper.sourceSpacing = spacing;
        RecordingProcessor processor;
        EXPECT_THROW(mapper.map(GxTransformationPair(&identity), processor), com::velorn::RuntimeException);
        EXPECT_EQ(processor.starts, 0);
    }
}

std::vector<Visit> mapThrough(const TransformationMapper& mapper, const GxTransformationPair& pair)
{
    RecordingProcessor processor;
    mapper.map(pair, processor);
    return processor.visits;
}

// Compares without tolerance, so it fits only passes that must do the same arithmetic. A failed
// size check leaves this function but not the calling test.
void expectSamePoints(const std::vector<Visit>& a, const std::vector<Visit>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].index, b[i].index);
        EXPECT_EQ(a[i].point, b[i].point) << "voxel " << i;
    }
}

// A 7 x 6 x 5 target whose origin and spacing differ from the source's on each axis. The rotation
// itself comes from the affine transformation a test puts in the pair.
TransformationMapper rotatedMapper()
{
    TransformationMapper mapper(Vec(1, 2, 3), Vec(0.9, 1.1, 1.4), Vec(-1, 0, 2), Vec(0.6, 0.8, 1.0));
    mapper.targetDimensions = UVec(7, 6, 5);
    mapper.regionEnd = UVec(7, 6, 5);
    return mapper;
}

// A second component that is mappable but not a known field adds nothing: it is accepted and the
// points stay exactly those of the affine one.
TEST(TransformationMapper, MappableSecondComponentOfAnotherKindMapsAsTheAffineAlone)
{
    const TransformationMapper mapper = rotatedMapper();
    GxAffineTransformation affine(Vec(3, 4, 5), Vec(1, 1, 1), Vec(1, 1, 1), Vec(0, 0, 0));
    OtherMappable other;
    expectSamePoints(mapThrough(mapper, GxTransformationPair(&affine, &other)),
                     mapThrough(mapper, GxTransformationPair(&affine)));
}

// A field over the first nx columns of the target grid of rotatedMapper, every vector set to d.
GxDdfTransformation::Field uniformField(const GxVector3D<float>& d, unsigned int nx = 7)
{
    GxDdfTransformation::Field field;
    field.setDimension(nx, 6, 5);
    // Spacing and origin repeat the target grid of rotatedMapper and must change with it. Field
    // points then lie on target voxels, which the tests with a partial field count on.
    field.setSpacing(0.9, 1.1, 1.4);
    field.setOrigin(1, 2, 3);
    for (unsigned int z = 0; z < 5; ++z)
        for (unsigned int y = 0; y < 6; ++y)
            for (unsigned int x = 0; x < nx; ++x) field.setVoxel(x, y, z, d);
    return field;
}

TEST(TransformationMapper, ZeroDenseFieldEqualsNoField)
{
    const TransformationMapper mapper = rotatedMapper();
    GxAffineTransformation affine(Vec(3, 4, 5), Vec(1, 1, 1), Vec(1, 1, 1), Vec(0, 0, 0));
    GxDdfTransformation zero(uniformField(GxVector3D<float>(0, 0, 0)));
    expectSamePoints(mapThrough(mapper, GxTransformationPair(&affine, &zero)),
                     mapThrough(mapper, GxTransformationPair(&affine)));
}

// The displacement is applied in source space, after the affine transformation. Although that one
// rotates, a vector along x moves the source's x alone, and y and z stay equal to the last bit.
TEST(TransformationMapper, DisplacementOfOneSourceSpacingMovesOneSourceVoxel)
{
    const TransformationMapper mapper = rotatedMapper();
    GxAffineTransformation affine(Vec(3, 4, 5), Vec(1, 1, 1), Vec(1, 1, 1), Vec(0, 0, 0));
    // 0.6 as a float is not 0.6; the shift is then 0.6f / 0.6, one voxel to 4e-8.
    GxDdfTransformation shift(uniformField(GxVector3D<float>(0.6f, 0.0f, 0.0f)));
    const std::vector<Visit> moved = mapThrough(mapper, GxTransformationPair(&affine, &shift));
    const std::vector<Visit> plain = mapThrough(mapper, GxTransformationPair(&affine));
    ASSERT_EQ(moved.size(), plain.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
        EXPECT_NEAR(moved[i].point.x(), plain[i].point.x() + 1.0, 1e-7);
        EXPECT_EQ(moved[i].point.y(), plain[i].point.y());
        EXPECT_EQ(moved[i].point.z(), plain[i].point.z());
    }
}

TEST(TransformationMapper, TargetVoxelsBeyondHalfAFieldVoxelGetNoDisplacement)
{
    TransformationMapper mapper = rotatedMapper();
    GxAffineTransformation identity;
    // A field covering target voxels 0 .. 2 along x only.
    GxDdfTransformation partial(uniformField(GxVector3D<float>(0.0f, 0.0f, 1.0f), 3));
    const std::vector<Visit> moved = mapThrough(mapper, GxTransformationPair(&identity, &partial));
    const std::vector<Visit> plain = mapThrough(mapper, GxTransformationPair(&identity));
    for (std::size_t i = 0; i < moved.size(); ++i) {
        // Indices run x + 7 y + 42 z over the full grid, so the remainder by 7 is the target
        // column.
        const unsigned int x = moved[i].index % 7;
        // Comparing two truths checks both directions at once: columns 0 to 2 must move and the
        // others must not. Column 3 lies a whole field voxel beyond the last field point, well
        // past the half voxel still covered.
        EXPECT_EQ(moved[i].point.z() != plain[i].point.z(), x <= 2) << "target x " << x;
    }
}

// The radial-basis field: landmarks all shifted by one vector make a spline that is that shift
// everywhere, so every source point is the affine one plus shift / source spacing (to the float
// rounding of the field, 1e-5 voxels).
TEST(TransformationMapper, RadialBasisFieldIsComputedOncePerGridOverTheWholeTarget)
{
    // 1100 x 300 target voxels in one slice: more than the field's point limit, so it is subsampled.
    const Vec targetOrigin(-5, 7, 2), targetSpacing(0.5, 0.4, 3), sourceOrigin(1, 1, 1), sourceSpacing(0.25, 0.5, 2);
    TransformationMapper mapper(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing);
    mapper.targetDimensions = UVec(1100, 300, 2);
    mapper.fieldGridSpacing = targetSpacing;
    const Vec shift(1.5, -0.75, 0.5);
    // The five points do not lie in one plane. In source voxels the common shift is 1.5 / 0.25 = 6
    // along x, -0.75 / 0.5 = -1.5 along y and 0.5 / 2 = 0.25 along z.
    const std::vector<Vec> target = {Vec(0, 0, 0), Vec(600, 0, 0), Vec(0, 150, 0), Vec(0, 0, 9), Vec(300, 70, 4)};
    std::vector<Vec> source;
    for (const Vec& p : target) source.push_back(p + shift);
    GxRbfTransformation rbf(target, source);
    GxAffineTransformation affine(Vec(0, 0, 10), Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));

    // Each pass covers one slice, while the field has to span the whole target; a field cut to the
    // region would be computed again for the second slice.
    for (unsigned int z = 0; z < 2; ++z) {
        mapper.regionStart = UVec(0, 0, z);
        mapper.regionEnd = UVec(1100, 300, z + 1);
        const std::vector<Visit> moved = mapThrough(mapper, GxTransformationPair(&affine, &rbf));
        const std::vector<Visit> plain = mapThrough(mapper, GxTransformationPair(&affine));
        ASSERT_EQ(moved.size(), 330000u);
        // Every seventh voxel keeps the test quick. As 1100 is not a multiple of 7, the columns
        // looked at change from row to row. The last one reached is 329994, so the final voxel,
        // 329999, has its own check below.
        for (std::size_t i = 0; i < moved.size(); i += 7) {
            for (unsigned int k = 0; k < 3; ++k) {
                ASSERT_NEAR(moved[i].point[k], plain[i].point[k] + shift[k] / sourceSpacing[k], 1e-5)
                    << "voxel " << i << " axis " << k;
            }
        }
        // The far corner too: the field reaches the last target voxel.
        for (unsigned int k = 0; k < 3; ++k) {
            EXPECT_NEAR(moved.back().point[k], plain.back().point[k] + shift[k] / sourceSpacing[k], 1e-5);
        }
    }
    EXPECT_EQ(rbf.getNumberOfFieldComputations(), 1u) << "one field for both passes";

    unsigned int f[3];
    GxSubsampleFactors().get(1100, 300, 2, TransformationMapper::kFieldPointLimit, f[0], f[1], f[2]);
    // Asks the transformation directly for the grid the mapper should have used: fewer points,
    // each spacing multiplied by its factor, the same origin. The count stays at 1 only if the
    // request matches the field already held.
    GxRbfTransformation::Field* field = rbf.computeDeformationField(
        UVec(GxSubsampleFactors::getNumberOfPoints(1100, f[0]), GxSubsampleFactors::getNumberOfPoints(300, f[1]),
             GxSubsampleFactors::getNumberOfPoints(2, f[2])),
        Vec(0.5 * f[0], 0.4 * f[1], 3.0 * f[2]), Vec(1, 1, 1), targetOrigin);
    EXPECT_EQ(rbf.getNumberOfFieldComputations(), 1u) << "the mapper asked for exactly this grid";
    // Without a factor above 1 the field would have full resolution, and the test would say
    // nothing about subsampling.
    EXPECT_GT(f[0], 1u);
    EXPECT_LE(field->getNumberOfVoxels(), TransformationMapper::kFieldPointLimit);
}

// mapTriLinear runs the library's own processor through a loop without virtual calls; map takes
// the plain path through processVoxel and computeScalar. Both must agree bit for bit, for the
// contiguous and the offset-table voxel reads, with and without a field.
enum class Path { plain, batched };

// Runs one pass into a fresh buffer and returns exactly count values. The processor's outputBegin
// must be set before the pass, and it points into a local buffer, so it has to be set anew for
// each pass.
std::vector<float> sample(TriLinearResampleProcessor& processor, const TransformationMapper& mapper,
                          const GxTransformationPair& pair, std::size_t count, Path path = Path::batched)
{
    // One element more than the pass should fill, and a fill value other than the -3 that the
    // callers use for points outside, so that a write too many shows.
    std::vector<float> out(count + 1, -7.0f);
    processor.outputBegin = out.begin();
    if (path == Path::plain) {
        mapper.map(pair, processor);
    } else {
        mapper.mapTriLinear(pair, processor);
    }
    // Catches a pass that writes too few values, which the extra element at the end cannot show.
    EXPECT_EQ(processor.outputPosition, out.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(out.back(), -7.0f) << "nothing written past the region";
    out.pop_back();
    return out;
}

TEST(TransformationMapper, FastTriLinearPathMatchesThePlainPathBitForBit)
{
    Volume16 contiguous;
    testing_volumes::fill(contiguous, 9, 8, 7, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>((x * 7919 + y * 104729 + z * 1299709) % 4000);
    });
    contiguous.setSpacing(0.6, 0.8, 1.0);
    contiguous.setOrigin(-1, 0, 2);
    Volume16::RescaleTable table;
    // Each slice gets a pair of its own, such as slope 1 and intercept -94 for slice 2, so that
    // interpolating with a neighbour's pair changes the result.
    for (unsigned int z = 0; z < 7; ++z) table.emplace_back(0.5 + 0.25 * z, -100.0 + 3 * z);
    contiguous.setRescaleSlopeAndIntercept(table);
    // Copied once spacing, origin and table are set, so that the two volumes differ in memory
    // layout alone and must give equal samples.
    Volume16 scrambled(contiguous);
    testing_volumes::useScrambledLayout(scrambled);
    ASSERT_FALSE(scrambled.hasContiguousLayout());

    // The mapper does not take the source's geometry from the volume, so it has to be set to
    // match.
    TransformationMapper mapper = rotatedMapper();
    mapper.sourceOrigin = contiguous.getOrigin();
    mapper.sourceSpacing = contiguous.getSpacing();
    GxAffineTransformation affine(Vec(8, -6, 17), Vec(0.3, -0.2, 0.1), Vec(1.1, 1.1, 1.1), Vec(3, 3, 3));
    // The uniform field supplies the grid; its vectors are then replaced by ones that vary along
    // each axis, so that a displacement taken from the wrong field voxel shows.
    GxDdfTransformation::Field wave = uniformField(GxVector3D<float>(0, 0, 0));
    for (unsigned int z = 0; z < 5; ++z)
        for (unsigned int y = 0; y < 6; ++y)
            for (unsigned int x = 0; x < 7; ++x)
                wave.setVoxel(x, y, z,
                              GxVector3D<float>(std::sin(0.7f * x), 0.5f * std::cos(0.3f * y), 0.2f * (z % 2)));
    GxDdfTransformation field(wave);
    const std::size_t count = 7 * 6 * 5;

    for (const GxTransformationPair& pair : {GxTransformationPair(&affine), GxTransformationPair(&affine, &field)}) {
        TriLinearResampleProcessor plain(&contiguous, -3.0);
        TriLinearResampleProcessor fast(&contiguous, -3.0);
        TriLinearResampleProcessor fastScrambled(&scrambled, -3.0);
        const std::vector<float> expected = sample(plain, mapper, pair, count, Path::plain);
        EXPECT_EQ(sample(fast, mapper, pair, count), expected);
        EXPECT_EQ(sample(fastScrambled, mapper, pair, count), expected);
        int outside = 0, inside = 0;
        // Values equal to the outside value count as outside; -3 is exact in a float. Both counts
        // must be above zero, or equal results could come from a pass that never interpolated or
        // never left the source.
        for (float v : expected) (v == -3.0f ? outside : inside)++;
        EXPECT_GT(outside, 0) << "the comparison covers points outside the source";
        EXPECT_GT(inside, 0);
    }
}

// Regression guard for the batched path, which trusts the check its processor made at
// construction: a rescale table shortened since then must not be read past its end; those slices
// read as outside, as on the plain path. An empty pair is refused on both paths alike.
TEST(TransformationMapper, BatchedPathMapsAVolumeThatLostRescalePairsAsThePlainPath)
{
    Volume16 volume;
    testing_volumes::fill(volume, 7, 6, 5, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(100 * x + 10 * y + z);
    });
    TransformationMapper mapper = rotatedMapper();
    mapper.sourceOrigin = volume.getOrigin();
    mapper.sourceSpacing = volume.getSpacing();
    GxAffineTransformation identity;
    const GxTransformationPair pair(&identity);
    // Both processors must exist before the table is cut below: at construction the volume is
    // still whole, and the state under test is a table that shrank afterwards.
    TriLinearResampleProcessor plain(&volume, -3.0);
    TriLinearResampleProcessor batched(&volume, -3.0);
    // Two pairs for five slices: slices 2 to 4 no longer have one.
    volume.setRescaleSlopeAndIntercept({{1.0, 0.0}, {2.0, 0.0}});
    const std::size_t count = 7 * 6 * 5;
    const std::vector<float> expected = sample(plain, mapper, pair, count, Path::plain);
    EXPECT_EQ(sample(batched, mapper, pair, count), expected);
    EXPECT_EQ(expected.back(), -3.0f) << "the last slice has no pair";

    EXPECT_THROW(mapper.mapTriLinear(GxTransformationPair(), batched), EmptyTransformationException);
}

} // namespace

namespace {

// A slice pass maps any band of a slice's rows as the whole slice's pass does, bit for bit: a band
// further down reaches its first row by the walk's own additions. Several threads share one pass
// (and with it the field), each taking bands of its own.
TEST(TransformationMapper, SlicePassMapsAnyBandOfRowsAsTheSlicesOwnPassThreaded)
{
    Volume16 contiguous;
    testing_volumes::fill(contiguous, 23, 19, 13, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>((x * 7919 + y * 104729 + z * 1299709) % 4000);
    });
    contiguous.setSpacing(0.6, 0.8, 1.0);
    Volume16 scrambled(contiguous);
    testing_volumes::useScrambledLayout(scrambled);
    // Long rows over many rows, for rounding to build up along the walk.
    TransformationMapper mapper(Vec(1, 2, 3), Vec(0.037, 0.051, 2.1), Vec(0, 0, 0), contiguous.getSpacing());
    const UVec n(400, 300, 4);
    mapper.targetDimensions = n;
    // The spline's field is built on a grid derived from this spacing, so it has to be set before
    // the first pass and left alone for the field to be reused.
    mapper.fieldGridSpacing = mapper.targetSpacing;
    GxAffineTransformation affine(Vec(8, -6, 17), Vec(0.3, -0.2, 0.1), Vec(1.1, 0.97, 1.1), Vec(7, 6, 5));
    // Nine columns 0.9 apart reach from 1 to 8.2, while the target's rows run on to about 15.8.
    // Each row that meets the field therefore also leaves it, and bands must agree on both sides
    // of that edge.
    GxDdfTransformation field(uniformField(GxVector3D<float>(0.3f, -0.2f, 0.1f), 9));
    const std::vector<Vec> target = {Vec(0, 0, 0), Vec(15, 0, 0), Vec(0, 15, 0), Vec(0, 0, 4), Vec(9, 7, 2)};
    // The landmarks move by different vectors, so the spline bends and its displacement changes
    // from row to row.
    const std::vector<Vec> source = {Vec(0.5, 0, 0), Vec(15, 1, 0), Vec(0, 15, -1), Vec(1, 0, 4), Vec(9, 6, 2.5)};
    GxRbfTransformation spline(target, source);

    for (const Volume16* volume : {&contiguous, &scrambled}) {
        for (const GxTransformationPair& pair : {GxTransformationPair(&affine), GxTransformationPair(&affine, &field),
                                                 GxTransformationPair(&affine, &spline)}) {
            TriLinearResampleProcessor processor(volume, -3.0);
            const std::size_t sliceSize = std::size_t(n.x()) * n.y();
            std::vector<float> expected;
            // The reference: one pass per slice, joined in slice order, so that slice z starts at
            // z * sliceSize.
            for (unsigned int z = 0; z < n.z(); ++z) {
                mapper.regionStart = UVec(0, 0, z);
                mapper.regionEnd = UVec(n.x(), n.y(), z + 1);
                const std::vector<float> slice = sample(processor, mapper, pair, sliceSize);
                expected.insert(expected.end(), slice.begin(), slice.end());
            }
            // The mapper's region is still that of the last slice here, yet the pass must serve
            // all four: the slice and rows come from the arguments of mapRows.
            const TransformationMapper::SlicePass pass(mapper, pair, processor);
            // Bands of 1, 2, ... rows, so that they start at many rows; one thread per slice.
            std::vector<float> banded(expected.size(), -7.0f);
            // Threads share the constant pass but write to separate stretches of the result,
            // sliceSize values for each z, so they need no lock.
            com::velorn::parallelFor(n.z(), [&](unsigned int z) {
                float* out = banded.data() + sliceSize * z;
                // The step adds the current height and then raises it by one, so bands begin at
                // rows 0, 1, 3, 6, 10 and so on. With 300 rows the last begins at 276 and has 24;
                // the minimum matters for heights the bands do not fill evenly.
                for (unsigned int begin = 0, rows = 1; begin < n.y(); begin += rows++) {
                    const unsigned int end = std::min(n.y(), begin + rows);
                    pass.mapRows(z, begin, end, out + std::size_t(begin) * n.x());
                }
            });
            // A row that no band wrote would still hold -7 and differ from the reference.
            EXPECT_EQ(banded, expected);
        }
    }
    // One computation serves both volumes, the passes per slice and the shared pass, since the
    // target grid stays the same and only the region moves.
    EXPECT_EQ(spline.getNumberOfFieldComputations(), 1u);
}

// The constructor itself must throw, so that a bad pair is refused before rows are handed to
// threads.
TEST(TransformationMapper, SlicePassChecksThePairAsAPassDoes)
{
    Volume16 volume = [] {
        Volume16 v;
        testing_volumes::fill(v, 4, 4, 4, [](unsigned int, unsigned int, unsigned int) { return 1; });
        return v;
    }();
    const TransformationMapper mapper = rotatedMapper();
    const TriLinearResampleProcessor processor(&volume, 0.0);
    GxAffineTransformation affine;
    OtherNotMappable notMappable;
    EXPECT_THROW(TransformationMapper::SlicePass(mapper, GxTransformationPair(), processor),
                 EmptyTransformationException);
    // Both components are unfit, and the second is the one reported. The same object alone as
    // first component, below, is refused for not being affine instead.
    EXPECT_THROW(TransformationMapper::SlicePass(mapper, GxTransformationPair(&notMappable, &notMappable), processor),
                 NonMappableTransformationException);
    EXPECT_THROW(TransformationMapper::SlicePass(mapper, GxTransformationPair(&notMappable), processor),
                 FirstComponentNotAffineTransformationException);
}

} // namespace
