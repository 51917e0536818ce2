/*
 * Checks the spline that GxRbfTransformation fits to pairs of target and source landmarks, and the
 * deformation field it samples from that spline. Point queries come first: landmarks must map onto
 * their partners and an affine map must be reproduced. The field is then compared voxel by voxel
 * with getDisplacement, for one grid in detail and for several worker counts. A counter and
 * pointer comparisons show when a stored field is reused. The last tests cover bad grids, which
 * must not disturb the stored field, and landmark sets that do not determine a spline.
 */
#include <vlTransformation/GxRbfTransformation.h>

#include <vlCore/Throwable.h>
#include <vlMath/GxMatrix.h>

#include <ProcessorCount.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Vec = GxVector3D<double>;
using com::velorn::RuntimeException;

// Draws each coordinate between 0 and extent from a generator seeded by the caller, so a test sees
// the same points on every run.
std::vector<Vec> randomPoints(unsigned int count, unsigned int seed, double extent)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, extent);
    std::vector<Vec> points;
    for (unsigned int i = 0; i < count; ++i)
        points.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    return points;
}

// Returns one point for each input point in the same order, moved by at most amplitude along each
// axis. The order matters because landmarks are paired by index.
std::vector<Vec> displaced(const std::vector<Vec>& points, unsigned int seed, double amplitude)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> offset(-amplitude, amplitude);
    std::vector<Vec> result;
    for (const Vec& p : points) result.push_back(p + Vec(offset(random), offset(random), offset(random)));
    return result;
}

void expectVecNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// The spline interpolates: each target landmark lands on its source landmark. The solve is exact
// up to rounding in a system of 54 unknowns with entries of order 1; 1e-8 mm on a 250 mm volume
// leaves a wide margin.
TEST(GxRbfTransformation, MapsItsTargetLandmarksOntoItsSourceLandmarks)
{
    // The 50 landmarks give 50 radial weights, and the affine part adds 4 more terms, a constant
    // and one for each axis: the 54 unknowns mentioned above.
    const std::vector<Vec> target = randomPoints(50, 1, 250.0);
    const std::vector<Vec> source = displaced(target, 2, 8.0);
    const GxRbfTransformation t(target, source);
    EXPECT_EQ(t.getNumberOfLandmarks(), 50u);
    EXPECT_TRUE(t.isMappable());
    for (std::size_t i = 0; i < target.size(); ++i) {
        SCOPED_TRACE(i);
        expectVecNear(t.transformPoint(target[i]), source[i], 1e-8);
        // The displacement is the mapped point minus the point itself, so at a landmark it is
        // source minus target.
        expectVecNear(t.getDisplacement(target[i]), source[i] - target[i], 1e-8);
    }
}

// A thin-plate spline reproduces affine maps exactly: its radial weights vanish.
TEST(GxRbfTransformation, ReproducesAnAffineMapEverywhere)
{
    const GxMatrix<double> affine = GxMatrix<double>::translation(3, -4, 5) * GxMatrix<double>::rotateZ(12) *
                                    GxMatrix<double>::scaling(1.1, 0.9, 1.05);
    const std::vector<Vec> target = randomPoints(12, 3, 100.0);
    std::vector<Vec> source;
    for (const Vec& p : target) source.push_back(transformAsPoint(affine, p));
    const GxRbfTransformation t(target, source);
    // The sample points reach up to 150 while the landmarks stay within 100, so the map is also
    // tested outside the region they span.
    for (const Vec& p : randomPoints(100, 4, 150.0))
        expectVecNear(t.transformPoint(p), transformAsPoint(affine, p), 1e-8);
}

TEST(GxRbfTransformation, FieldHoldsTheDisplacementAtEachGridPointAndIsComputedOncePerGrid)
{
    const std::vector<Vec> target = randomPoints(20, 5, 60.0);
    GxRbfTransformation t(target, displaced(target, 6, 3.0));
    const GxVector3D<unsigned int> dims(7, 5, 4);
    const Vec spacing(10.0, 12.0, 15.0), origin(-2.5, 4.0, 1.0);
    // Construction fits the spline but computes no field; that happens on the first request.
    EXPECT_EQ(t.getNumberOfFieldComputations(), 0u);
    // The arguments are dimensions, spacing, index scale and origin. With an index scale of 1 the
    // field keeps the given spacing unchanged.
    GxRbfTransformation::Field* field = t.computeDeformationField(dims, spacing, Vec(1, 1, 1), origin);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getDimensions(), dims);
    EXPECT_EQ(field->getSpacing(), spacing);
    EXPECT_EQ(field->getOrigin(), origin);
    for (unsigned int k = 0; k < 4; ++k)
        for (unsigned int j = 0; j < 5; ++j)
            for (unsigned int i = 0; i < 7; ++i) {
                // Grid positions are index * spacing - origin. Voxel (1, 1, 1) lies at (10 + 2.5,
                // 12 - 4, 15 - 1) = (12.5, 8, 14).
                const Vec d = t.getDisplacement(
                    Vec(i * spacing.x() - origin.x(), j * spacing.y() - origin.y(), k * spacing.z() - origin.z()));
                const GxVector3D<float> expected(static_cast<float>(d.x()), static_cast<float>(d.y()),
                                                 static_cast<float>(d.z()));
                // The field stores floats, so the expected value is narrowed in the same way and
                // then compared exactly. ASSERT stops at the first wrong voxel instead of
                // reporting up to 140 of them.
                ASSERT_EQ(field->getVoxel(i, j, k), expected) << i << "," << j << "," << k;
            }
    EXPECT_EQ(t.getNumberOfFieldComputations(), 1u);

    EXPECT_EQ(t.computeDeformationField(dims, spacing, Vec(1, 1, 1), origin), field) << "same arguments, same field";
    EXPECT_EQ(t.getNumberOfFieldComputations(), 1u);

    // A change of origin alone already makes the stored field unfit for reuse, so the counter goes
    // to 2. The earlier pointer is not read again after this call.
    GxRbfTransformation::Field* moved = t.computeDeformationField(dims, spacing, Vec(1, 1, 1), Vec(0, 0, 0));
    EXPECT_EQ(moved->getOrigin(), Vec(0, 0, 0));
    EXPECT_EQ(t.getNumberOfFieldComputations(), 2u);
    // A dimension of zero is a valid request: the result is a field without voxels, not an
    // exception.
    GxRbfTransformation::Field* empty =
        t.computeDeformationField(GxVector3D<unsigned int>(0, 5, 4), spacing, Vec(1, 1, 1), origin);
    EXPECT_EQ(empty->getNumberOfVoxels(), 0u);
}

// The field's points are split over the workers (64 of them find work on this grid), each
// computed as getDisplacement computes it.
TEST(GxRbfTransformation, ParallelFieldIsTheSameForAnyNumberOfWorkers)
{
    const std::vector<Vec> target = randomPoints(70, 7, 80.0);
    const std::vector<Vec> source = displaced(target, 8, 4.0);
    // 48 * 40 * 32 = 61440 points, or 960 for each of 64 workers if they are shared evenly.
    const GxVector3D<unsigned int> dims(48, 40, 32);
    const Vec spacing(1.7, 2.1, 2.6), origin(-3.0, 5.0, 0.5);
    // Only asked for single displacements, so the expected values do not come from a field
    // computation.
    const GxRbfTransformation reference(target, source);
    for (unsigned int workers : {1u, 2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(workers);
        // A new object for each worker count is essential: a reused one would return its stored
        // field for the same grid and the other counts would never be exercised.
        GxRbfTransformation t(target, source);
        // The lambda limits the lifetime of the ProcessorCount object to this one computation; it
        // is destroyed before the comparison and the next round.
        const GxRbfTransformation::Field* field = [&] {
            const ProcessorCount processors(workers);
            return t.computeDeformationField(dims, spacing, Vec(1, 1, 1), origin);
        }();
        // One flag is collected over the whole grid and asserted once, which avoids tens of
        // thousands of failure messages for one broken worker count.
        bool same = true;
        for (unsigned int k = 0; k < dims.z(); ++k)
            for (unsigned int j = 0; j < dims.y(); ++j)
                for (unsigned int i = 0; i < dims.x(); ++i) {
                    const Vec d = reference.getDisplacement(
                        Vec(i * spacing.x() - origin.x(), j * spacing.y() - origin.y(), k * spacing.z() - origin.z()));
                    same = same && field->getVoxel(i, j, k) == GxVector3D<float>(static_cast<float>(d.x()),
                                                                                  static_cast<float>(d.y()),
                                                                                  static_cast<float>(d.z()));
                }
        EXPECT_TRUE(same);
    }
}

TEST(GxRbfTransformation, FieldWithBadGeometryThrowsAndKeepsThePreviousField)
{
    const std::vector<Vec> target = randomPoints(6, 7, 10.0);
    GxRbfTransformation t(target, displaced(target, 8, 1.0));
    const GxVector3D<unsigned int> dims(2, 2, 2);
    GxRbfTransformation::Field* field = t.computeDeformationField(dims, Vec(1, 1, 1), Vec(1, 1, 1), Vec(0, 0, 0));
    // Holds the voxel by value, so it can be compared after the failing calls even if the field's
    // contents were to change.
    const GxVector3D<float> corner = field->getVoxel(1, 1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(t.computeDeformationField(dims, Vec(1, 0, 1), Vec(1, 1, 1), Vec(0, 0, 0)), RuntimeException);
    EXPECT_THROW(t.computeDeformationField(dims, Vec(1, 1, nan), Vec(1, 1, 1), Vec(0, 0, 0)), RuntimeException);
    EXPECT_THROW(t.computeDeformationField(dims, Vec(1, 1, 1), Vec(1, 1, 1), Vec(nan, 0, 0)), RuntimeException);
    EXPECT_EQ(field->getVoxel(1, 1, 1), corner);
    // Getting the same pointer back shows that the refused requests did not replace the remembered
    // grid: valid arguments still match the stored field.
    EXPECT_EQ(t.computeDeformationField(dims, Vec(1, 1, 1), Vec(1, 1, 1), Vec(0, 0, 0)), field);
    // The spacing of the field is spacing times index scale for each axis, here (1 * 2, 1 * 3, 1 *
    // 1). This also explains why a zero index scale is refused below: it would give a zero
    // spacing.
    EXPECT_EQ(t.computeDeformationField(dims, Vec(1, 1, 1), Vec(2, 3, 1), Vec(0, 0, 0))->getSpacing(), Vec(2, 3, 1))
        << "the index scale stretches the grid";
    EXPECT_THROW(t.computeDeformationField(dims, Vec(1, 1, 1), Vec(0, 1, 1), Vec(0, 0, 0)), RuntimeException);
}

TEST(GxRbfTransformation, RefusesLandmarksThatDoNotDetermineASpline)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The smallest usable set: four points that do not lie in one plane fix the affine part of the
    // spline.
    const std::vector<Vec> four = {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)};
    // Five distinct points, enough by number, but all at z = 5. The constant and the z term of the
    // affine part cannot be told apart, so no unique spline exists.
    const std::vector<Vec> plane = {Vec(0, 0, 5), Vec(10, 0, 5), Vec(0, 10, 5), Vec(10, 10, 5), Vec(4, 7, 5)};
    struct Case {
        const char* name;
        std::vector<Vec> target, source;
        const char* message;
    };
    // Each row names the text expected for its defect. Landmarks are numbered from 0 in the
    // messages: in the coincident row the points at positions 1 and 3 are both (1, 0, 0). A set in
    // which all points are equal must get its own message, not the one about a pair.
    const Case cases[] = {
        {"mismatched", four, {Vec(0, 0, 0)}, "4 target landmarks but 1 source"},
        {"tooFew",
         {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)},
         {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)},
         "at least 4"},
        {"notFinite", four, {Vec(0, 0, 0), Vec(1, nan, 0), Vec(0, 1, 0), Vec(0, 0, 1)}, "not finite"},
        {"coincident",
         {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0), Vec(0, 0, 1)},
         {Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0), Vec(0, 0, 1)},
         "1 and 3 coincide"},
        {"allTheSame", {Vec(2, 2, 2), Vec(2, 2, 2), Vec(2, 2, 2), Vec(2, 2, 2)}, four, "all coincide"},
        {"coplanar", plane, plane, "one plane"},
    };
    for (const Case& c : cases) {
        try {
            GxRbfTransformation t(c.target, c.source);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            // Bad landmarks are reported as an illegal argument, not as a failure of the numerical
            // solve.
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
    }
}

} // namespace
