/*
 * Checks the arithmetic, element access, finiteness test and text form of GxVector3D, its use as a
 * GxVector, and the bounds that GxBoundingBox derives from axes, centre and extents. Most inputs
 * are small numbers that binary floating point holds exactly, so equality can be asked for;
 * tolerances appear where a square root or a division rounds.
 */
#include <vlMath/GxBoundingBox.h>
#include <vlMath/GxVector3D.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vec = GxVector3D<double>;

TEST(GxVector3D, ArithmeticAndProducts)
{
    const Vec a(1, 2, 3), b(-4, 5, 0.5);
    EXPECT_EQ(a + b, Vec(-3, 7, 3.5));
    EXPECT_EQ(a - b, Vec(5, -3, 2.5));
    EXPECT_EQ(-a, Vec(-1, -2, -3));
    EXPECT_EQ(2.0 * a, Vec(2, 4, 6));
    EXPECT_EQ(a * 2.0, Vec(2, 4, 6));
    EXPECT_EQ(a.dotProduct(b), -4 + 10 + 1.5);
    EXPECT_EQ(Vec(1, 0, 0).crossProduct(Vec(0, 1, 0)), Vec(0, 0, 1)) << "right-handed";
    EXPECT_EQ(Vec(0, 1, 0).crossProduct(Vec(1, 0, 0)), Vec(0, 0, -1));
    EXPECT_EQ(Vec(), Vec(0, 0, 0));
    EXPECT_EQ(GxVector3D<unsigned int>(), GxVector3D<unsigned int>(0, 0, 0));
}

TEST(GxVector3D, ElementsAreReadAndWrittenInPlace)
{
    Vec v(1, 2, 3);
    // Index and named access reach the same elements: what is written through v[1] and z() is read
    // back through y() and v[2].
    v[1] = 9;
    v.z() = -1;
    EXPECT_EQ(v.y(), 9.0);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_EQ(v.size(), 3u);
}

TEST(GxVector3D, FinitenessAndTextCoverEveryElementType)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 1e300 is finite although its square overflows, so a test by way of the squared length would
    // give the wrong answer here.
    EXPECT_TRUE(isFinite(GxVector3D<double>(1.0, -2.0, 1e300)));
    EXPECT_FALSE(isFinite(GxVector3D<double>(1.0, std::nan(""), 0.0)));
    EXPECT_FALSE(isFinite(GxVector3D<double>(0.0, 0.0, -inf)));
    EXPECT_FALSE(isFinite(GxVector3D<float>(0.0f, std::numeric_limits<float>::infinity(), 0.0f)));
    EXPECT_TRUE(isFinite(GxVector3D<int>(-1, 0, 1)));

    // Small values keep their digits instead of printing as 0.000000.
    EXPECT_EQ(toString(GxVector3D<double>(1.5, -2.0, 1e-9)), "(1.5, -2, 1e-09)");
    EXPECT_EQ(toString(GxVector3D<unsigned int>(4u, 3u, 2u)), "(4, 3, 2)");
    EXPECT_EQ(toString(GxVector3D<double>(std::nan(""), inf, -inf)), "(nan, inf, -inf)");
}

TEST(GxVector, NormalizeAndLength)
{
    Vec v(3, 0, 4);
    EXPECT_EQ(v.normL2(), 5.0);
    v.normalize();
    EXPECT_DOUBLE_EQ(v.x(), 0.6);
    EXPECT_DOUBLE_EQ(v.z(), 0.8);
    Vec zero;
    // Dividing by the length would be 0 / 0 and fill the vector with NaN; normalize has to leave
    // it as it is.
    zero.normalize();
    EXPECT_EQ(zero, Vec(0, 0, 0)) << "a zero vector has no direction to scale to";

    const GxVector<double>& base = v; // a GxVector3D is a GxVector
    const Vec back(base - GxVector<double>{0.6, 0.0, 0.8});
    EXPECT_NEAR(back.normL2(), 0.0, 1e-15);
    EXPECT_THROW(GxVector<double>(5u), com::velorn::RuntimeException);
}

TEST(GxBoundingBox, BoundsOfAxisAlignedAndTurnedBoxes)
{
    const Vec axes[3] = {Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)};
    // Extents are full edge lengths around the centre (1, 1, 1): along y, 1 - 4/2 = -1 and 1 + 4/2
    // = 3. The bounds are stored as a minimum and maximum pair per axis.
    const double extents[3] = {2, 4, 6};
    GxBoundingBox box(axes, Vec(1, 1, 1), extents);
    double b[6];
    box.ComputeBounds(b);
    const double expected[6] = {0, 2, -1, 3, -2, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], expected[i]);
    // The origin member is the minimum corner, not the centre passed to the constructor.
    EXPECT_EQ(box.origin, Vec(0, -1, -2));
    EXPECT_EQ(box.extents, Vec(2, 4, 6));

    const double s = std::sqrt(0.5);
    // The box axes turned by 45 degrees about z. Along x, each of the two half edges of length 1
    // contributes s, giving 2 * 0.7071 = 1.4142.
    const Vec turned[3] = {Vec(s, s, 0), Vec(-s, s, 0), Vec(0, 0, 1)};
    const double unit[3] = {2, 2, 2};
    GxBoundingBox diamond(turned, Vec(0, 0, 0), unit);
    diamond.ComputeBounds(b);
    EXPECT_NEAR(b[0], -std::sqrt(2.0), 1e-15); // half the diagonal of a 2 x 2 square
    EXPECT_NEAR(b[1], std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(b[3], std::sqrt(2.0), 1e-15);
    EXPECT_EQ(b[4], -1.0);
}

} // namespace
