/*
 * Checks how GxAffineTransformation turns rotation, translation, scale and centre into a 4 x 4
 * matrix, and how it reads the angles back from such a matrix. The expected matrices are
 * multiplied together here from single factors, so the class is not measured against itself. Two
 * seeded loops test general properties: angles survive the way through the matrix, and the index
 * matrix between two grids agrees with a point-by-point calculation. The remaining cases cover the
 * edges, namely exact zeros, gimbal lock, shear, and input that must be refused with an exception.
 */
#include <vlTransformation/GxAffineTransformation.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

using Matrix = GxMatrix<double>;
using Vec = GxVector3D<double>;
using com::velorn::RuntimeException;

constexpr double kPi = 3.14159265358979323846;

// Turns counter-clockwise about x for column vectors, taking y towards z: at 90 degrees (0, 1, 0)
// becomes (0, 0, 1). It is written out here so that expectedMatrix does not depend on the class
// being tested.
Matrix rotateX(double degrees)
{
    const double c = std::cos(degrees * kPi / 180.0), s = std::sin(degrees * kPi / 180.0);
    Matrix m = Matrix::identity(4);
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

Matrix rotateY(double degrees)
{
    const double c = std::cos(degrees * kPi / 180.0), s = std::sin(degrees * kPi / 180.0);
    Matrix m = Matrix::identity(4);
    m(0, 0) = c;
    // The sine signs are swapped compared with rotateX, because a positive turn about y takes z
    // towards x: at 90 degrees (0, 0, 1) becomes (1, 0, 0).
    m(0, 2) = s;
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

// The documented composition, built from independent factors.
Matrix expectedMatrix(const Vec& rotation, const Vec& translation, const Vec& scale, const Vec& centre)
{
    // The product below is read from right to left: the centre goes to the origin, then come scale
    // and the turns about x, y and z, and the last factor moves back to the centre and adds the
    // translation in one step.
    const Vec moved = centre + translation;
    return Matrix::translation(moved.x(), moved.y(), moved.z()) * Matrix::rotateZ(rotation.z()) *
           rotateY(rotation.y()) * rotateX(rotation.x()) * Matrix::scaling(scale.x(), scale.y(), scale.z()) *
           Matrix::translation(-centre.x(), -centre.y(), -centre.z());
}

void expectMatrixNear(const Matrix& actual, const Matrix& expected, double tolerance)
{
    // A failed ASSERT leaves only this helper, which keeps the loop from reading elements outside
    // a smaller matrix; the calling test goes on.
    ASSERT_EQ(actual.getNumberOfRows(), 4u);
    ASSERT_EQ(actual.getNumberOfColumns(), 4u);
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << r << "," << c;
}

void expectVecNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(GxAffineTransformation, DefaultIsTheIdentityAndCannotFollowAnotherComponent)
{
    const GxAffineTransformation identity;
    EXPECT_EQ(identity.getAffineMatrix(), Matrix::identity(4));
    EXPECT_EQ(identity.getRotationVector(), Vec(0, 0, 0));
    EXPECT_FALSE(identity.isMappable());
    const GxTransformation& base = identity;
    // The concrete type can be recovered from a base reference, so code that holds only a
    // GxTransformation can still find out that it is affine.
    EXPECT_NE(dynamic_cast<const GxAffineTransformation*>(&base), nullptr);
}

TEST(GxAffineTransformation, ParametersComposeScaleThenRotationsXYZAboutTheCentreThenTranslation)
{
    // Three different non-zero angles and unequal scales make the order of the factors matter;
    // with equal values a swapped order could go unnoticed.
    const Vec rotation(12, -35, 71), translation(4, -5, 6), scale(1.5, 0.8, 2.0), centre(10, 20, -30);
    const GxAffineTransformation t(rotation, translation, scale, centre);
    expectMatrixNear(t.getAffineMatrix(), expectedMatrix(rotation, translation, scale, centre), 1e-12);
    // The centre is the fixed point of the rotation and the scale.
    expectVecNear(t.transformPoint(centre), centre + translation, 1e-12);
}

TEST(GxAffineTransformation, EachAngleTurnsCounterClockwiseAboutItsAxis)
{
    // With no translation, unit scale and the centre at the origin, only the one angle set in each
    // call has an effect.
    const Vec zero(0, 0, 0), one(1, 1, 1);
    expectVecNear(GxAffineTransformation(Vec(0, 0, 90), zero, one, zero).transformPoint(Vec(1, 0, 0)), Vec(0, 1, 0),
                  1e-15);
    expectVecNear(GxAffineTransformation(Vec(90, 0, 0), zero, one, zero).transformPoint(Vec(0, 1, 0)), Vec(0, 0, 1),
                  1e-15);
    expectVecNear(GxAffineTransformation(Vec(0, 90, 0), zero, one, zero).transformPoint(Vec(0, 0, 1)), Vec(1, 0, 0),
                  1e-15);
    // Same sense as GxMatrix::rotateZ.
    expectMatrixNear(GxAffineTransformation(Vec(0, 0, 33), zero, one, zero).getAffineMatrix(), Matrix::rotateZ(33),
                     1e-15);
}

struct NoRotationCase {
    // Used as the suffix of the generated test name, where GoogleTest accepts only letters, digits
    // and underscores and needs each name to be unique.
    const char* name;
    Matrix matrix;
};

class GxAffineWithoutRotation : public testing::TestWithParam<NoRotationCase> {};

TEST_P(GxAffineWithoutRotation, RotationVectorIsExactlyZero)
{
    // Constructed from a matrix alone, so the angles have to be derived from its elements; there
    // are no input angles to hand back.
    const GxAffineTransformation t(GetParam().matrix);
    const Vec r = t.getRotationVector();
    EXPECT_EQ(r.x(), 0.0);
    EXPECT_EQ(r.y(), 0.0);
    EXPECT_EQ(r.z(), 0.0);
    // -0.0 == 0.0 holds, so the comparisons above would let a negative zero pass; the sign bit has
    // to be looked at separately.
    EXPECT_FALSE(std::signbit(r.x()) || std::signbit(r.y()) || std::signbit(r.z())) << "negative zero";
}

// The rows cover matrices that scale, shift or mirror but do not turn. In scaleAboutACentre the
// translation column is centre + translation - scale * centre, for x -7 + 1 + 14 = 8, and must not
// leak into the angles. The mirrored rows have a negative determinant, which no rotation has, so
// the reflection must be separated before angles are read.
INSTANTIATE_TEST_SUITE_P(
    Matrices, GxAffineWithoutRotation,
    testing::Values(NoRotationCase{"identity", Matrix::identity(4)},
                    NoRotationCase{"translation", Matrix::translation(-12.5, 3, 1e6)},
                    NoRotationCase{"uniformScale", Matrix::scaling(1.1, 1.1, 1.1)},
                    NoRotationCase{"anisotropicScale", Matrix::scaling(1000, 0.001, 3)},
                    NoRotationCase{"scaleAboutACentre",
                                   GxAffineTransformation(Vec(0, 0, 0), Vec(1, 2, 3), Vec(2, 3, 4), Vec(-7, 8, 9))
                                       .getAffineMatrix()},
                    NoRotationCase{"mirrorAlongX", Matrix::scaling(-1, 1, 1)},
                    NoRotationCase{"mirrorAlongXWithScale", Matrix::scaling(-2.5, 0.5, 4)}),
    [](const testing::TestParamInfo<NoRotationCase>& info) { return std::string(info.param.name); });

// Seeded property loop: angles -> matrix -> angles. The polar factor of R * S is R itself, so only
// rounding separates the angles read back from those put in; 1e-9 degrees covers it with margin.
TEST(GxAffineTransformation, RotationVectorRecoversTheAnglesWhateverTheScaleAndTranslation)
{
    std::mt19937 random(20240611);
    // The ranges keep the angles unique. Beyond a tilt of 90 degrees a second triple describes the
    // same rotation, for example (0, 100, 0) and (180, 80, 180), and at 180 degrees the sign is
    // ambiguous. Scales from 0.2 upwards stay well away from a singular matrix.
    std::uniform_real_distribution<double> angle(-179.0, 179.0), tilt(-89.0, 89.0), scale(0.2, 5.0),
        offset(-100.0, 100.0);
    for (int i = 0; i < 500; ++i) {
        const Vec rotation(angle(random), tilt(random), angle(random));
        const Vec s(scale(random), scale(random), scale(random));
        const Vec translation(offset(random), offset(random), offset(random));
        const Vec centre(offset(random), offset(random), offset(random));
        const GxAffineTransformation t(rotation, translation, s, centre);
        // Adds the iteration number to each failure message, which identifies the draw that
        // failed.
        SCOPED_TRACE(i);
        expectVecNear(t.getRotationVector(), rotation, 1e-9);
        // A mirror along x is taken out before the rotation is read.
        const GxAffineTransformation mirrored(rotation, translation, Vec(-s.x(), s.y(), s.z()), centre);
        expectVecNear(mirrored.getRotationVector(), rotation, 1e-9);
    }
}

TEST(GxAffineTransformation, RotationVectorAtGimbalLockRebuildsTheSameRotation)
{
    for (double tilt : {90.0, -90.0}) {
        // At a tilt of 90 degrees the turns about x and z share one axis and only x - z = 30 - 50
        // = -20 is determined; at -90 it is x + z = 80. The input angles therefore cannot be
        // recovered one by one.
        const Vec rotation(30, tilt, 50);
        const GxAffineTransformation t(rotation, Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));
        const Vec read = t.getRotationVector();
        // The convention at gimbal lock is that z is exactly 0 and x carries the whole remaining
        // turn, with the tilt reported as exactly 90 or -90.
        EXPECT_EQ(read.y(), tilt);
        EXPECT_EQ(read.z(), 0.0);
        const GxAffineTransformation rebuilt(read, Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));
        // Since the angles differ from those put in, the comparison is made on the matrices they
        // produce.
        expectMatrixNear(rebuilt.getAffineMatrix(), t.getAffineMatrix(), 1e-9);
    }
}

TEST(GxAffineTransformation, ShearCountsAsRotation)
{
    Matrix shear = Matrix::identity(4);
    // The nearest rotation to this shear, its polar factor, turns about z by atan(-0.5 / 2),
    // roughly -14 degrees, so the limit of 1 degree below is passed clearly.
    shear(0, 1) = 0.5;
    const Vec r = GxAffineTransformation(shear).getRotationVector();
    EXPECT_GT(std::abs(r.z()), 1.0) << "a shear is not free of rotation";
}

TEST(GxAffineTransformation, InvalidMatricesAndParametersAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Matrix withNan = Matrix::identity(4);
    withNan(1, 3) = nan;
    Matrix projective = Matrix::identity(4);
    // A non-zero element in the last row makes the homogeneous coordinate depend on the point,
    // here w = 1 + 0.25 x, which an affine map does not allow.
    projective(3, 0) = 0.25;
    Matrix singular = Matrix::scaling(1, 0, 1);
    // Singular without a zero row in the upper left block or a zero scale: its determinant is 1 *
    // 1 - 1 * 1 = 0, so a check for zeros on the diagonal would miss it.
    Matrix flat = Matrix::identity(4);
    flat(0, 1) = 1.0;
    flat(1, 1) = 1.0;
    flat(0, 0) = 1.0;
    flat(1, 0) = 1.0; // columns 0 and 1 equal
    // Pairs a matrix with a fragment that the exception text must contain, so a matrix refused for
    // the wrong reason also fails the test.
    struct Case {
        const char* name;
        Matrix matrix;
        const char* message;
    };
    const Case cases[] = {{"empty", Matrix(), "4 x 4"},        {"3x3", Matrix::identity(3), "4 x 4"},
                          {"nan", withNan, "not finite"},      {"projective", projective, "not affine"},
                          {"zeroScale", singular, "singular"}, {"parallelColumns", flat, "singular"}};
    for (const Case& c : cases) {
        try {
            GxAffineTransformation t(c.matrix);
            // Reached only when the constructor accepts the matrix. The failure is recorded and
            // the loop continues with the next case.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            // The C++ type caught is the general RuntimeException; the kind of error is carried as
            // a class name string and has to be compared as text.
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
    }
    const Vec zero(0, 0, 0), one(1, 1, 1);
    EXPECT_THROW(GxAffineTransformation(Vec(nan, 0, 0), zero, one, zero), RuntimeException);
    EXPECT_THROW(GxAffineTransformation(zero, Vec(0, inf, 0), one, zero), RuntimeException);
    EXPECT_THROW(GxAffineTransformation(zero, zero, Vec(1, 0, 1), zero), RuntimeException);
    EXPECT_THROW(GxAffineTransformation(zero, zero, one, Vec(0, 0, -inf)), RuntimeException);
    // All parameters are finite, yet scale times centre is 1e300 * 1e300, beyond the range of
    // double. Checking the parameters alone is not enough; the composed matrix has to be checked
    // too.
    EXPECT_THROW(GxAffineTransformation(zero, zero, Vec(1e300, 1e300, 1), Vec(1e300, 0, 0)), RuntimeException)
        << "a translation that overflows";
}

TEST(GxAffineTransformation, SourceToTargetMatrixOfTheIdentityOnEqualGridsIsExactlyTheIdentity)
{
    const Vec origin(-12.3, 45.6, 0.7), spacing(0.7, 0.35, 2.5);
    // Equality without a tolerance: values such as 45.6 and 0.35 are not exact in binary, so any
    // rounding left over from the origins and spacings would fail here.
    EXPECT_EQ(GxAffineTransformation().getSourceToTargetMatrix(origin, spacing, origin, spacing, 1.0, 1.0, 1.0),
              Matrix::identity(4));
}

// Seeded property loop: the matrix applied to a target index equals the point-wise definition.
// Both sides round differently in the last bits; 1e-9 voxels is far below anything visible.
TEST(GxAffineTransformation, SourceToTargetMatrixTakesTargetIndicesToSourceIndices)
{
    const GxAffineTransformation t(Vec(5, -3, 17), Vec(2, -1, 4), Vec(1.1, 1.1, 1.1), Vec(60, 70, 20));
    const Vec targetOrigin(3.5, -20, 1), targetSpacing(0.9, 1.1, 2.0);
    const Vec sourceOrigin(-4, 6, 10.25), sourceSpacing(0.5, 0.75, 1.5);
    const Matrix m = t.getSourceToTargetMatrix(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing, 1, 1, 1);
    // The last three arguments scale the target index, so one step in the coarse index covers 2, 3
    // and 4 target voxels: coarse index (1, 1, 1) must land where m takes (2, 3, 4).
    const Matrix coarse = t.getSourceToTargetMatrix(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing, 2, 3, 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> index(0.0, 200.0);
    for (int i = 0; i < 200; ++i) {
        const Vec target(index(random), index(random), index(random));
        Vec physical;
        // The origin is subtracted when going from index to position and added on the way back. On
        // x, target index 10 lies at 10 * 0.9 - 3.5 = 5.5; a position of 5.5 on the source side is
        // index (5.5 - 4) / 0.5 = 3.
        for (unsigned int k = 0; k < 3; ++k) physical[k] = target[k] * targetSpacing[k] - targetOrigin[k];
        const Vec sourcePhysical = t.transformPoint(physical);
        Vec expected;
        for (unsigned int k = 0; k < 3; ++k) expected[k] = (sourcePhysical[k] + sourceOrigin[k]) / sourceSpacing[k];
        expectVecNear(transformAsPoint(m, target), expected, 1e-9);
        expectVecNear(transformAsPoint(coarse, target),
                      transformAsPoint(m, Vec(2 * target.x(), 3 * target.y(), 4 * target.z())), 1e-9);
    }
}

TEST(GxAffineTransformation, SourceToTargetMatrixRefusesUnusableGrids)
{
    const GxAffineTransformation t;
    const Vec zero(0, 0, 0), one(1, 1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each call spoils a single argument: a zero target spacing, a NaN source spacing, a NaN
    // target origin and a zero index factor.
    EXPECT_THROW(t.getSourceToTargetMatrix(zero, Vec(1, 0, 1), zero, one, 1, 1, 1), RuntimeException);
    EXPECT_THROW(t.getSourceToTargetMatrix(zero, one, zero, Vec(nan, 1, 1), 1, 1, 1), RuntimeException);
    EXPECT_THROW(t.getSourceToTargetMatrix(Vec(0, nan, 0), one, zero, one, 1, 1, 1), RuntimeException);
    EXPECT_THROW(t.getSourceToTargetMatrix(zero, one, zero, one, 1, 0, 1), RuntimeException);
    try {
        // The message must say which of the two grids is at fault, so the text is checked as well
        // as the type.
        t.getSourceToTargetMatrix(zero, one, zero, Vec(1, 1, 0), 1, 1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("source spacing"), std::string::npos) << e.what();
    }
}

} // namespace
