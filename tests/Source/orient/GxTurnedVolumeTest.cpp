/*
 * Checks a volume resampled onto a grid that is turned about the source's centre, against a
 * separate calculation of the same turn. The helpers build the rotation, interpolate in physical
 * values and allow for the rounding of each slice's own rescale pair. The tests then compare
 * voxels, the index matrices in both directions and the nearest-voxel lookup, and go through the
 * inputs that are refused. The last one ties the smallest turn that needs such a volume to the
 * limit the renderer enforces.
 */
#include <GxRendererMipProjection2D.h>
#include <GxTurnedVolume.h>

#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using Vec = GxVector3D<double>;
using Volume = MedicalVolume<unsigned short>;

namespace {

const double kPi = 3.14159265358979323846;

// Rescale pairs belong to slices, so z selects the pair. Stored codes from different slices can
// only be compared after this step: in airAndRamp a code of 24 means 24 - 1024 = -1000.
double physical(const Volume& v, unsigned int x, unsigned int y, unsigned int z)
{
    const auto& pair = v.getRescaleSlopeAndIntercept()[z];
    return v.getVoxel(x, y, z) * pair.first + pair.second;
}

// Half a code step of the slice's own quantisation, and a few float steps of the value: slices
// are interpolated in float before they are quantised.
double quantisationTolerance(const Volume& v, unsigned int z, double value)
{
    // For a value of -1000 the second term is 1001 / 2^21, about 0.0005, or some eight float steps
    // at that size. The added 1 keeps the tolerance above zero for a value of 0 in a slice of
    // slope 0.
    return std::fabs(v.getRescaleSlopeAndIntercept()[z].first) * 0.5 + std::ldexp(std::fabs(value) + 1.0, -21);
}

// Rz(rz) Ry(ry) Rx(rx), angles in degrees, counter-clockwise seen from each axis's positive end.
GxMatrix<double> rotationByHand(const Vec& degrees)
{
    auto turn = [](int axis, double angle) {
        const double c = std::cos(angle * kPi / 180.0), s = std::sin(angle * kPi / 180.0);
        // Taking the other two axes in cyclic order gives each rotation its proper signs. For axis
        // 2 they are x and y; for axis 1 they are z and x, which puts the minus sign at (2, 0), as
        // Ry needs.
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        GxMatrix<double> m = GxMatrix<double>::identity(4);
        m(a, a) = c, m(a, b) = -s, m(b, a) = s, m(b, b) = c;
        return m;
    };
    // The rightmost factor acts first: x, then y, then z. Another order gives a different turn as
    // soon as two angles are not zero.
    return turn(2, degrees.z()) * turn(1, degrees.y()) * turn(0, degrees.x());
}

// Trilinear by hand in physical values, where all eight neighbours of f lie in the volume.
bool sampleInside(const Volume& v, const Vec& f, double& value)
{
    const GxVector3D<unsigned int> n = v.getDimensions();
    unsigned int i0[3];
    double w[3];
    for (unsigned int k = 0; k < 3; ++k) {
        // Written as a negation so that NaN is refused too. The upper bound is strict because the
        // neighbour at i0 + 1 is read as well: with 9 voxels f stays below 8, i0 is at most 7 and
        // the neighbour at most 8. A refusal leaves value untouched.
        if (!(f[k] >= 0.0 && f[k] < n[k] - 1.0)) return false;
        i0[k] = static_cast<unsigned int>(std::floor(f[k]));
        w[k] = f[k] - i0[k];
    }
    value = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        // The three bits of corner choose the lower or upper neighbour on each axis: corner 5 is
        // binary 101, so x and z take the upper one and y the lower.
        const unsigned int dx = corner & 1, dy = corner >> 1 & 1, dz = corner >> 2 & 1;
        const double weight = (dx ? w[0] : 1 - w[0]) * (dy ? w[1] : 1 - w[1]) * (dz ? w[2] : 1 - w[2]);
        // Each neighbour is converted before weighting, since the two slices involved may have
        // different rescale pairs.
        value += weight * physical(v, i0[0] + dx, i0[1] + dy, i0[2] + dz);
    }
    return true;
}

// A CT-like volume whose lowest value, -1000, is not 0: air around a ramp, a uniform first slice.
Volume airAndRamp(unsigned int nx, unsigned int ny, unsigned int nz)
{
    Volume v;
    testing_volumes::fill(v, nx, ny, nz, [&](unsigned int x, unsigned int y, unsigned int z) {
        // Air is 24 - 1024 = -1000. The ramp starts at x = 1, z = 1 with 1164 - 1024 = 140, so air
        // stays the lowest value and a point that falls outside the source can be told from the
        // ramp.
        return static_cast<unsigned short>(z == 0 || x == 0 ? 24 : 1024 + 40 * x + 15 * y + 100 * z);
    });
    v.setUniformRescale(1.0, -1024.0);
    v.setSpacing(0.9, 1.3, 2.0);
    v.setOrigin(4.0, -2.0, 10.0);
    return v;
}

TEST(GxTurnedVolume, AQuarterTurnAboutTheSliceAxisMovesEveryVoxelOntoAVoxel)
{
    const Volume source = airAndRamp(7, 5, 4);
    const GxTurnedVolume turned(source, Vec(0.0, 0.0, 90.0));
    const Volume& v = turned.getVolume();
    // The counts swap together with the spacings: the turned x takes over the source's 5 rows at
    // 1.3 and the turned y its 7 columns at 0.9. A grid that kept 0.9 along x would need more than
    // 5 steps and would fall between the source's voxels.
    ASSERT_EQ(v.getDimensions(), GxVector3D<unsigned int>(5, 7, 4)) << "one voxel of the source per step";
    for (unsigned int k = 0; k < 4; ++k)
        for (unsigned int j = 0; j < 7; ++j)
            for (unsigned int i = 0; i < 5; ++i) {
                // Rz(90) takes x to y: the turned volume's x runs against the source's y.
                ASSERT_NEAR(physical(v, i, j, k), physical(source, j, 4 - i, k),
                            quantisationTolerance(v, k, physical(source, j, 4 - i, k)))
                    << "turned voxel " << i << ", " << j << ", " << k;
                GxVector3D<unsigned int> found;
                // The lookup takes an index of the turned grid and gives one of the source: turned
                // (0, 0, k) comes from source (0, 4, k), and turned (4, 6, k) from (6, 0, k).
                ASSERT_TRUE(turned.findSourceVoxel(Vec(i, j, k), found));
                EXPECT_EQ(found, GxVector3D<unsigned int>(j, 4 - i, k));
            }
}

struct TurnCase {
    const char* name;
    Vec rotation;
    bool oblique; // the source placed by a matrix of its own
};

class GxTurnedVolumeAgainstHand : public ::testing::TestWithParam<TurnCase> {};

// Every voxel of the turned volume holds the source's trilinear value at the point the inverse
// turn about the centre takes it to, where that point lies inside the source, and the source's
// lowest value where it lies a voxel or more outside.
TEST_P(GxTurnedVolumeAgainstHand, EveryVoxelIsTheSourceSampledThroughTheInverseTurn)
{
    Volume source = airAndRamp(9, 8, 6);
    if (GetParam().oblique) {
        GxMatrix<double> m = GxMatrix<double>::identity(4);
        const double c = std::cos(0.3), s = std::sin(0.3);
        // The first two columns are the x and y axes turned by 0.3 radians, still 0.9 and 1.3
        // long. The third runs slices downwards, from z = 80 to 70 over the six slices, so the
        // grid is mirrored as well as turned.
        m(0, 0) = 0.9 * c, m(0, 1) = -1.3 * s, m(0, 3) = -30.0;
        m(1, 0) = 0.9 * s, m(1, 1) = 1.3 * c, m(1, 3) = 12.5;
        m(2, 2) = -2.0, m(2, 3) = 80.0;
        source.setIndexToPatientMatrix(m);
    }
    const GxTurnedVolume turned(source, GetParam().rotation);
    const Volume& v = turned.getVolume();

    GxMatrix<double> sourceIndexFromPatient;
    source.getIndexToPatientMatrix().getInverse(sourceIndexFromPatient);
    // The middle of 9 by 8 by 6 voxels, as an index, taken through the source's matrix. The turn
    // has to be about this point in patient space; about the patient origin, the turned volume
    // would also move away.
    const Vec centre = transformAsPoint(source.getIndexToPatientMatrix(), Vec(4.0, 3.5, 2.5));
    GxMatrix<double> inverseTurn;
    rotationByHand(GetParam().rotation).getInverse(inverseTurn);

    unsigned int inside = 0, outside = 0;
    for (unsigned int k = 0; k < v.getDimensionZ(); ++k)
        for (unsigned int j = 0; j < v.getDimensionY(); ++j)
            for (unsigned int i = 0; i < v.getDimensionX(); ++i) {
                // Goes the way the resampling has to go: from the turned index to a patient
                // position, back through the inverse turn about the centre, then into a source
                // index that is usually fractional.
                const Vec patient = transformAsPoint(v.getIndexToPatientMatrix(), Vec(i, j, k));
                const Vec from = centre + Vec(transformAsPoint(inverseTurn, patient - centre));
                const Vec f = transformAsPoint(sourceIndexFromPatient, from);
                double expected = 0.0;
                if (sampleInside(source, f, expected)) {
                    ++inside;
                } else if (f.x() < -1 || f.y() < -1 || f.z() < -1 || f.x() > 9 || f.y() > 8 || f.z() > 6) {
                    ++outside;
                    expected = -1000.0;
                } else {
                    continue; // within a voxel of the edge, where the sampler's border rule decides
                }
                ASSERT_NEAR(physical(v, i, j, k), expected, quantisationTolerance(v, k, expected))
                    << "turned voxel " << i << ", " << j << ", " << k;
                // The matrix the sampling went through is the one the turned volume reports.
                const Vec reported = transformAsPoint(turned.getSourceIndexFromTurnedIndex(), Vec(i, j, k));
                for (unsigned int a = 0; a < 3; ++a) ASSERT_NEAR(reported[a], f[a], 1e-9);
            }
    // The loop skips voxels near the border, so these counts make sure that both kinds of point
    // were really compared.
    EXPECT_GT(inside, 50u);
    EXPECT_GT(outside, 0u) << "the turned box's corners lie outside the source";

    // Read from right to left: from a turned index to the source and back. The product has to be
    // the identity, or picking and drawing would disagree.
    const GxMatrix<double> roundTrip = turned.getTurnedIndexFromSourceIndex() * turned.getSourceIndexFromTurnedIndex();
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) EXPECT_NEAR(roundTrip(r, c), r == c ? 1.0 : 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Turns, GxTurnedVolumeAgainstHand,
                         ::testing::Values(TurnCase{"AboutTheSliceAxis", Vec(0.0, 0.0, 30.0), false},
                                           TurnCase{"TiltedAboutAllThreeAxes", Vec(20.0, -15.0, 40.0), false},
                                           TurnCase{"AnObliqueSource", Vec(-25.0, 10.0, 5.0), true}),
                         [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST(GxTurnedVolume, ASliceOfOneValueGetsSlopeZero)
{
    const Volume source = airAndRamp(6, 6, 3);
    const GxTurnedVolume turned(source, Vec(0.0, 0.0, 30.0));
    // A turn about z keeps slice 0 in its own plane, so inside and outside the source it is -1000
    // throughout. With no range to spread over codes, the slope is 0 and the intercept alone
    // carries the value, whatever code is stored.
    const auto& pair = turned.getVolume().getRescaleSlopeAndIntercept()[0];
    EXPECT_EQ(pair.first, 0.0) << "slice 0 of the source is all air, and so is slice 0 turned about z";
    EXPECT_NEAR(pair.second, -1000.0, 1e-9);
}

TEST(GxTurnedVolume, FindsNoSourceVoxelMoreThanHalfAVoxelOutside)
{
    const Volume source = airAndRamp(7, 5, 4);
    const GxTurnedVolume turned(source, Vec(0.0, 0.0, 90.0));
    // An index outside the 7 by 5 by 4 source, so that a write by a refused lookup would show.
    GxVector3D<unsigned int> found(9, 9, 9);
    EXPECT_FALSE(turned.findSourceVoxel(Vec(-0.6, 0.0, 0.0), found)) << "source y 4.6";
    EXPECT_FALSE(turned.findSourceVoxel(Vec(0.0, 6.6, 0.0), found)) << "source x 6.6";
    EXPECT_FALSE(turned.findSourceVoxel(Vec(0.0, 0.0, std::numeric_limits<double>::quiet_NaN()), found));
    EXPECT_EQ(found, GxVector3D<unsigned int>(9, 9, 9)) << "left as it was";
    // With source x = j and y = 4 - i, this point is source (6.4, 4.4, 3.4). Each coordinate is
    // less than half a voxel past the last index, so it rounds to (6, 4, 3); the refused 4.6 and
    // 6.6 lie beyond that half voxel.
    ASSERT_TRUE(turned.findSourceVoxel(Vec(-0.4, 6.4, 3.4), found));
    EXPECT_EQ(found, GxVector3D<unsigned int>(6, 4, 3));
}

TEST(GxTurnedVolume, RefusesAnEmptySourceAShortRescaleTableOrARotationThatIsNotFinite)
{
    Volume empty;
    EXPECT_THROW(GxTurnedVolume(empty, Vec(0, 0, 30)), RuntimeException);
    Volume source = airAndRamp(6, 6, 3);
    EXPECT_THROW(GxTurnedVolume(source, Vec(0, std::numeric_limits<double>::infinity(), 0)), RuntimeException);
    // Two pairs for three slices: the table must be checked against the slice count before slice 2
    // looks up its pair.
    source.setRescaleSlopeAndIntercept({{1.0, -1024.0}, {1.0, -1024.0}});
    try {
        const GxTurnedVolume turned(source, Vec(0, 0, 30));
        FAIL() << "a slice without a rescale pair was read";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        EXPECT_NE(std::string(e.what()).find("2 rescale pairs"), std::string::npos) << e.what();
    }
}

TEST(GxTurnedVolume, RefusesAGridLargerThanAVolumeCanHold)
{
    Volume source;
    testing_volumes::fill(source, 4, 4, 4, [](unsigned int, unsigned int, unsigned int) { return 7; });
    // The source has only 64 voxels; the size comes from the turn. At 45 degrees the 4000 mm side
    // spans about 2828 mm along x and along y, and covering that in steps of 0.001 mm takes about
    // 2.8 million of them.
    source.setSpacing(1000.0, 0.001, 1.0); // half a turn's worth of steps of 0.001 mm across 4 m
    try {
        const GxTurnedVolume turned(source, Vec(0.0, 0.0, 45.0));
        FAIL() << "made a volume of " << turned.getVolume().getNumberOfVoxels() << " voxels";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        EXPECT_NE(std::string(e.what()).find("more than a volume can hold"), std::string::npos) << e.what();
    }
}

// The limit is the one the renderer refuses beyond (the renderer reads a turn back off the
// matrix, so it is checked clear of the limit's last digits).
TEST(GxTurnedVolume, TheRotationLimitIsTheOneTheRendererRefusesBeyond)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The limit itself is still allowed, and the sign does not matter. A NaN component does not
    // count as beyond, since comparisons with NaN are false, but it must not hide another
    // component that is: (nan, 5, 0) exceeds the limit.
    const struct {
        Vec rotation;
        bool beyond;
    } limits[] = {{Vec(0.001, 0, 0), false}, {Vec(0, -0.001, 0.001), false}, {Vec(0, 0, 0.0011), true},
                  {Vec(0, -0.0011, 0), true}, {Vec(nan, 0, 0), false}, {Vec(nan, 5, 0), true}};
    EXPECT_EQ(GxRendererMipProjection2D::kRotationLimitDegrees, 0.001);
    for (const auto& c : limits) {
        EXPECT_EQ(GxRendererMipProjection2D::exceedsRotationLimit(c.rotation), c.beyond)
            << "(" << c.rotation.x() << ", " << c.rotation.y() << ", " << c.rotation.z() << ")";
    }
    // Half and twice the limit, far enough from 0.001 that rounding in the angles read back from
    // the matrix cannot change the answer.
    for (const double degrees : {0.0005, 0.002}) {
        for (int axis = 0; axis < 3; ++axis) {
            Vec rotation(0, 0, 0);
            rotation[axis] = degrees;
            const GxAffineTransformation t(rotation, Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));
            // The angle read back must fall on the expected side first; otherwise the outcome
            // below would say nothing about the renderer.
            ASSERT_EQ(GxRendererMipProjection2D::exceedsRotationLimit(t.getRotationVector()), degrees > 0.001);
            GxRendererMipProjection2D renderer;
            // The call goes through the base class, so the refusal has to hold for callers that
            // know the renderer only as a GxRendererVolume. A new renderer for each case keeps an
            // earlier transformation out of the result.
            GxRendererVolume& base = renderer;
            if (degrees > 0.001) {
                EXPECT_THROW(base.SetUserTransformation(&t), com::velorn::Throwable) << degrees << " about " << axis;
            } else {
                EXPECT_NO_THROW(base.SetUserTransformation(&t)) << degrees << " about " << axis;
            }
        }
    }
}

} // namespace
