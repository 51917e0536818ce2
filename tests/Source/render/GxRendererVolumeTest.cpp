/*
 * Checks how a renderer takes in a volume: the bounding box computed from its grid and
 * index-to-patient matrix, the centring and camera placement that follow, who deletes the volume,
 * and which volumes are refused. The tests build small volumes through makeVolume or
 * makeOffsetVolume, hand them to SetVolume and read the resulting state from a renderer probe.
 * Ownership is observed through a destroyed counter that each CountedVolume is given by pointer,
 * so the counter has to be declared before the volumes and renderers that use it. The refusal
 * cases spoil one property of a valid volume and expect the renderer to keep what it had. The
 * bound test near the end renders real projections from the largest values accepted.
 */
#include <GxRendererVolume.h>

#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>

using com::velorn::RuntimeException;
using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;

void expectNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// Both arrays hold a lower and an upper bound per axis, in the order x, y, z. The array reference
// makes the compiler insist on six expected values, while actual is a bare pointer and must point
// to at least six.
void expectBounds(const double* actual, const double (&expected)[6], double tolerance)
{
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "bound " << i;
}

// Every voxel is 0 because the callers look at geometry or at acceptance, not at pixel values.
// Spacing and matrix are left to the caller.
void makeVolume(MedicalVolume<unsigned short>& v, unsigned int nx, unsigned int ny, unsigned int nz)
{
    testing_volumes::fill(v, nx, ny, nz, [](unsigned int, unsigned int, unsigned int) { return 0; });
}

// The only voxel has index (0, 0, 0), so its centre is the matrix translation, and centre and
// origin coincide. The bounds lie half an extent to each side: 5 ± 1, 5 ± 1.5 and 5 ± 2. These
// numbers are exact in binary, hence the zero tolerance.
TEST(ComputeBoundingBox, SingleVoxelWithSpacingAndOffset)
{
    MedicalVolume<unsigned short> v;
    makeVolume(v, 1, 1, 1);
    v.setSpacing(2, 3, 4);
    GxMatrix<double> m = GxMatrix<double>::scaling(2, 3, 4);
    m(0, 3) = m(1, 3) = m(2, 3) = 5;
    v.setIndexToPatientMatrix(m);
    const GxBoundingBox box = GxRendererVolume::ComputeBoundingBox<unsigned short>(&v);
    EXPECT_EQ(box.centre, Vec(5, 5, 5));
    EXPECT_EQ(box.origin, Vec(5, 5, 5));
    EXPECT_EQ(box.extents, Vec(2, 3, 4));
    EXPECT_EQ(box.axes[0], Vec(1, 0, 0));
    EXPECT_EQ(box.axes[2], Vec(0, 0, 1));
    double b[6];
    box.ComputeBounds(b);
    expectBounds(b, {4, 6, 3.5, 6.5, 3, 7}, 0.0);
}

// The centre is the mean of the first and last voxel centres, (10 - 1) / 2 = 4.5 in x, while the
// extent counts whole voxels, 10. The bounds are therefore 4.5 ± 5, that is -0.5 to 9.5. The
// origin stays at the centre of voxel (0, 0, 0), not at the corner of the box.
TEST(ComputeBoundingBox, GridWithIdentityMatrixReachesHalfAVoxelBeyondTheCentres)
{
    MedicalVolume<unsigned short> v;
    makeVolume(v, 10, 20, 30);
    v.setIndexToPatientMatrix(GxMatrix<double>::identity(4));
    const GxBoundingBox box = GxRendererVolume::ComputeBoundingBox<unsigned short>(&v);
    EXPECT_EQ(box.centre, Vec(4.5, 9.5, 14.5));
    EXPECT_EQ(box.extents, Vec(10, 20, 30));
    EXPECT_EQ(box.origin, Vec(0, 0, 0));
    double b[6];
    box.ComputeBounds(b);
    expectBounds(b, {-0.5, 9.5, -0.5, 19.5, -0.5, 29.5}, 0.0);
}

// The matrix columns carry the spacing as well as the direction, so the axes have to be
// normalised: the first column has length 2 but the axis has length 1. The spacing shows up in the
// extents instead, 4 voxels times 2 = 8.
TEST(ComputeBoundingBox, ObliqueVolumeHasUnitAxesAlongTheIndexDirections)
{
    MedicalVolume<unsigned short> v;
    makeVolume(v, 4, 4, 4);
    v.setSpacing(2, 2, 1);
    v.setIndexToPatientMatrix(GxMatrix<double>::rotateZ(30) * GxMatrix<double>::scaling(2, 2, 1));
    const GxBoundingBox box = GxRendererVolume::ComputeBoundingBox<unsigned short>(&v);
    expectNear(box.axes[0], Vec(std::cos(M_PI / 6), std::sin(M_PI / 6), 0), 1e-15);
    EXPECT_EQ(box.extents, Vec(8, 8, 4));
}

// The box is given values that the 10 x 10 x 10 grid would not produce, including swapped x and y
// axes, so a box recomputed from the grid would fail here. The call goes through the same function
// as for a plain volume.
TEST(ComputeBoundingBox, ExtendedVolumeBringsItsOwnBox)
{
    GxMedicalVolumeEx<unsigned short> v;
    makeVolume(v, 10, 10, 10);
    const Vec axes[3] = {Vec(0, 1, 0), Vec(1, 0, 0), Vec(0, 0, 1)};
    const double extents[3] = {1, 2, 3};
    GxBoundingBox own(axes, Vec(7, 8, 9), extents);
    own.origin = Vec(-1, -2, -3);
    v.setBoundingBox(own);
    const GxBoundingBox box = GxRendererVolume::ComputeBoundingBox<unsigned short>(&v);
    EXPECT_EQ(box.centre, Vec(7, 8, 9));
    EXPECT_EQ(box.origin, Vec(-1, -2, -3));
    EXPECT_EQ(box.axes[0], Vec(0, 1, 0));
}

// A volume whose box spans x in [10, 30], y in [-5, 5], z in [0, 4].
void makeOffsetVolume(MedicalVolume<unsigned short>& v)
{
    // The translation places the centre of the first voxel, half a voxel inside the box: x starts
    // at 10.5 - 0.5 = 10 and ends 20 voxels later at 30.
    makeVolume(v, 20, 10, 4);
    v.setSpacing(1, 1, 1);
    v.setIndexToPatientMatrix(GxMatrix<double>::translation(10.5, -4.5, 0.5));
}

TEST(GxRendererVolume, SetVolumeCentresTheBoxAndPlacesTheCamera)
{
    MedicalVolume<unsigned short> v;
    makeOffsetVolume(v);
    CountingVolumeRenderer r;
    r.SetVolume(&v);
    // The box centre (20, 0, 2) is moved to the world origin, leaving half the extents 20, 10 and
    // 4 on each side.
    expectBounds(r.volumeBounds, {-10, 10, -5, 5, -2, 2}, 1e-12);
    // The volume's own translation shifted by -(20, 0, 2).
    EXPECT_NEAR(r.volumeToWorldMatrix(0, 3), 10.5 - 20, 1e-12);
    EXPECT_NEAR(r.volumeToWorldMatrix(1, 3), -4.5, 1e-12);
    EXPECT_NEAR(r.volumeToWorldMatrix(2, 3), 0.5 - 2, 1e-12);
    EXPECT_EQ(r.parallelScale, 10.0);
    EXPECT_EQ(r.GetCameraFocus(), Vec(0, 0, 0));
    expectNear(r.GetCameraPosition(), Vec(0, 71.2820323027551, 0), 1e-12);
    EXPECT_EQ(r.GetCameraUp(), Vec(0, 0, 1));

    double world[6];
    r.getWorldBounds(world);
    expectBounds(world, {-10, 10, -5, 5, -2, 2}, 1e-12);
    EXPECT_EQ(GxRendererVolume::Distance2BetweenPoints(Vec(0, 0, 0), Vec(1, 2, 2)), 9.0);
}

// Render returns null from this probe even when it has done its work, so the generated counter is
// what tells the cases apart. It stays 0 without a volume and reaches 1 once there is one.
TEST(GxRendererVolume, RenderComputesMatricesOnlyWithAVolumeAndAViewport)
{
    MedicalVolume<unsigned short> v;
    makeOffsetVolume(v);
    CountingVolumeRenderer r;
    EXPECT_EQ(r.Render(), nullptr);
    EXPECT_EQ(r.generated, 0);
    r.SetVolume(&v);
    EXPECT_EQ(r.Render(), nullptr);
    EXPECT_EQ(r.generated, 1);
    // Zero width, zero height and a negative width are tried in turn, with the valid volume still
    // set, so only the viewport can be what stops the work.
    for (const auto& size : {std::pair<int, int>(0, 100), std::pair<int, int>(100, 0), std::pair<int, int>(-5, 100)}) {
        r.SetViewport(0, 0, size.first, size.second);
        EXPECT_EQ(r.Render(), nullptr);
    }
    EXPECT_EQ(r.generated, 1) << "a viewport without area generates nothing";
}

TEST(GxRendererVolume, OwnedVolumesAreDeletedExactlyOnce)
{
    int destroyed = 0;
    {
        CountingVolumeRenderer r;
        r.setDeleteVolumeOnDestruction(true);
        auto* first = new CountedVolume(&destroyed);
        makeOffsetVolume(*first);
        auto* second = new CountedVolume(&destroyed);
        makeOffsetVolume(*second);
        r.SetVolume(first);
        // Deleting the old volume before comparing it with the new one would leave the renderer
        // holding a dangling pointer.
        r.SetVolume(first); // the same volume again: it must stay alive
        EXPECT_EQ(destroyed, 0);
        r.SetVolume(second);
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 2) << "the renderer deletes the volume it owns when it is destroyed";

    destroyed = 0;
    // This volume lives on the stack and outlives the renderer below, so a delete by the renderer
    // would be an error, not just a wrong count.
    CountedVolume callers(&destroyed);
    makeOffsetVolume(callers);
    {
        CountingVolumeRenderer r;
        r.SetVolume(&callers);
        r.SetVolume(nullptr);
    }
    EXPECT_EQ(destroyed, 0) << "without the flag the volume stays the caller's";
}

TEST(GxRendererVolume, CopiesShareButNeverOwnTheVolume)
{
    int destroyed = 0;
    {
        CountingVolumeRenderer owner;
        owner.setDeleteVolumeOnDestruction(true);
        auto* shared = new CountedVolume(&destroyed);
        makeOffsetVolume(*shared);
        owner.SetVolume(shared);
        {
            CountingVolumeRenderer copy(owner);
            EXPECT_EQ(copy.GetVolume(), shared);
            EXPECT_FALSE(copy.deleteVolumeOnDestruction);
            CountingVolumeRenderer assigned;
            assigned.setDeleteVolumeOnDestruction(true);
            auto* previous = new CountedVolume(&destroyed);
            makeOffsetVolume(*previous);
            assigned.SetVolume(previous);
            // The target has the deletion flag set and the source's volume is shared. The target
            // must delete its previous volume now, yet not carry its ownership over to the shared
            // one, or the end of the inner scope would raise the count to 2.
            assigned = owner; // releases the volume it owned
            EXPECT_EQ(destroyed, 1);
            EXPECT_EQ(assigned.GetVolume(), shared);
        }
        EXPECT_EQ(destroyed, 1) << "copies do not delete the shared volume";
    }
    EXPECT_EQ(destroyed, 2);
}

// Source and target hold the same pointer, so releasing the target's old volume would destroy the
// one being assigned. After the assignment the target no longer owns it, which is why the test
// deletes it itself at the end.
TEST(GxRendererVolume, AssigningTheVolumeTheTargetOwnsKeepsItAlive)
{
    int destroyed = 0;
    auto* shared = new CountedVolume(&destroyed);
    makeOffsetVolume(*shared);
    CountingVolumeRenderer target;
    target.setDeleteVolumeOnDestruction(true);
    target.SetVolume(shared);
    {
        CountingVolumeRenderer source;
        source.SetVolume(shared);
        target = source;
    }
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(target.GetVolume(), shared);
    delete shared;
}

struct BadVolumeCase {
    const char* name;
    // Applied to a volume that is otherwise valid, so a refusal can be put down to this one
    // change. A plain function pointer suffices because the lambdas below capture nothing.
    void (*spoil)(MedicalVolume<unsigned short>&);
};

class SetVolumeRefuses : public ::testing::TestWithParam<BadVolumeCase> {};

TEST_P(SetVolumeRefuses, WithAClearErrorAndKeepsThePreviousVolume)
{
    int destroyed = 0;
    auto* good = new CountedVolume(&destroyed);
    makeOffsetVolume(*good);
    CountingVolumeRenderer r;
    r.setDeleteVolumeOnDestruction(true);
    r.SetVolume(good);
    // Taken before the refused call, to show that the camera is not moved for a volume that is
    // then rejected.
    const Vec eye = r.GetCameraPosition();

    MedicalVolume<unsigned short> bad;
    makeOffsetVolume(bad);
    GetParam().spoil(bad);
    try {
        r.SetVolume(&bad);
        FAIL() << "accepted";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), "java/lang/IllegalArgumentException");
        EXPECT_NE(std::string(e.what()).find("cannot render"), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.GetVolume(), good);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(r.GetCameraPosition(), eye);
}

// At namespace scope, so that the captureless lambdas below can use it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Changes a copy of the table and sets it back whole, leaving the other slices' pairs as they
// were. The index is not checked, so z must be below the number of slices.
void spoilSlice(MedicalVolume<unsigned short>& v, unsigned int z, std::pair<double, double> pair)
{
    MedicalVolume<unsigned short>::RescaleTable table = v.getRescaleSlopeAndIntercept();
    table[z] = pair;
    v.setRescaleSlopeAndIntercept(table);
}

// Some cases lie just past a limit. EdgeBeyondTheBound gives 4 slices of 0.3e100, an edge of
// 1.2e100. LargestCodeBeyondTheBound maps code 0 to a harmless -1e33 but code 65535 to -1e38 -
// 1e33, so checking the intercept alone would miss it. ShortRescaleTable has two pairs for four
// slices.
INSTANTIATE_TEST_SUITE_P(
    BadVolumes, SetVolumeRefuses,
    ::testing::Values(
        BadVolumeCase{"ZeroDimension", [](MedicalVolume<unsigned short>& v) { v.setDimension(20, 0, 4); }},
        BadVolumeCase{"ZeroSpacing", [](MedicalVolume<unsigned short>& v) { v.setSpacing(1, 0, 1); }},
        BadVolumeCase{"NegativeSpacing", [](MedicalVolume<unsigned short>& v) { v.setSpacing(-1, 1, 1); }},
        BadVolumeCase{"NaNSpacing", [](MedicalVolume<unsigned short>& v) { v.setSpacing(1, 1, kNaN); }},
        BadVolumeCase{"InfiniteSpacing", [](MedicalVolume<unsigned short>& v) { v.setSpacing(HUGE_VAL, 1, 1); }},
        // Finite spacings whose edges overflow, or lie beyond the 1e100 mm accepted.
        BadVolumeCase{"LargestSpacing", [](MedicalVolume<unsigned short>& v) { v.setSpacing(1, 1.7e308, 1); }},
        BadVolumeCase{"EdgeBeyondTheBound", [](MedicalVolume<unsigned short>& v) { v.setSpacing(1, 1, 0.3e100); }},
        BadVolumeCase{"ShortRescaleTable",
                      [](MedicalVolume<unsigned short>& v) { v.setRescaleSlopeAndIntercept({{1, 0}, {1, 0}}); }},
        // One slice's pair spoilt among good ones; 1e38 is the largest rescaled value accepted.
        BadVolumeCase{"NaNSlope", [](MedicalVolume<unsigned short>& v) { spoilSlice(v, 1, {kNaN, 0}); }},
        BadVolumeCase{"InfiniteIntercept", [](MedicalVolume<unsigned short>& v) { spoilSlice(v, 3, {1, -HUGE_VAL}); }},
        BadVolumeCase{"HugeSlope", [](MedicalVolume<unsigned short>& v) { spoilSlice(v, 0, {1e300, 0}); }},
        BadVolumeCase{"LargestCodeBeyondTheBound",
                      [](MedicalVolume<unsigned short>& v) { spoilSlice(v, 2, {-1e38 / 65535, -1e33}); }},
        BadVolumeCase{"InterceptBeyondTheBound", [](MedicalVolume<unsigned short>& v) { spoilSlice(v, 2, {0, 2e38}); }},
        BadVolumeCase{"SingularMatrix",
                      [](MedicalVolume<unsigned short>& v) {
                          // A zero scale in y flattens the volume onto a plane, so the matrix has
                          // no inverse.
                          v.setIndexToPatientMatrix(GxMatrix<double>::scaling(1, 0, 1));
                      }},
        BadVolumeCase{"NaNMatrix",
                      [](MedicalVolume<unsigned short>& v) {
                          v.setIndexToPatientMatrix(GxMatrix<double>::translation(kNaN, 0, 0));
                      }}),
    [](const ::testing::TestParamInfo<BadVolumeCase>& info) { return std::string(info.param.name); });

TEST(GxRendererVolume, RefusedRescalePairIsQuotedWithItsSlice)
{
    MedicalVolume<unsigned short> v;
    makeOffsetVolume(v);
    spoilSlice(v, 2, {1e300, -1024});
    CountingVolumeRenderer r;
    try {
        r.SetVolume(&v);
        FAIL() << "accepted";
    } catch (const RuntimeException& e) {
        // The slice is quoted by its zero-based index, with both numbers of the pair, so the text
        // depends on how the message formats doubles.
        EXPECT_NE(std::string(e.what()).find("slice 2 has the rescale pair (slope 1e+300, intercept -1024)"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(r.GetVolume(), nullptr);
}

// Neighbouring voxels at -1e38 and +1e38, the extremes accepted: the pixels between them, which
// interpolation takes from their difference, stay finite at every angle, zoom and mode.
TEST(GxRendererVolume, RescaledValuesAtTheBoundRenderFinitePixels)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 9, 7, 4, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>((x + y + z) % 2 == 0 ? 0 : 65535);
    });
    // Code 0 maps to -1e38 and code 65535 to just under +1e38; the factor 1 - 1e-12 keeps rounding
    // from pushing it over the bound. The difference of neighbours, about 2e38, still fits a
    // float, whose largest value is about 3.4e38.
    v.setUniformRescale(2e38 / 65535 * (1 - 1e-12), -1e38);
    GxRendererMipProjection2D mip;
    GxRendererProjection2D minimum, average;
    minimum.SetProjectionMode(GxProjectionMode::minimum);
    average.SetProjectionMode(GxProjectionMode::average);
    // The casts give the list a single element type, which the initializer list needs to be
    // deduced.
    for (GxRendererVolumeConstrained2D* r : {static_cast<GxRendererVolumeConstrained2D*>(&mip),
                                             static_cast<GxRendererVolumeConstrained2D*>(&minimum),
                                             static_cast<GxRendererVolumeConstrained2D*>(&average)}) {
        r->SetViewport(0, 0, 64, 48);
        r->SetVolume(&v);
        r->SetUserZoom(0.25); // magnified: most pixels lie between voxels
        for (double angle : {0.0, 33.0, 200.0}) {
            r->SetAngularPosition(angle);
            // The caller owns the image that Render returns, so it is released after each angle.
            const std::unique_ptr<GxRenderedImage> image(r->Render());
            ASSERT_NE(image, nullptr);
            const float* pixels = image->getData();
            for (std::size_t i = 0; i < std::size_t(image->getWidth()) * image->getHeight(); ++i)
                ASSERT_TRUE(std::isfinite(pixels[i])) << "pixel " << i << " at " << angle;
        }
    }
}

TEST(GxRendererVolume, NullUserTransformationIsRefused)
{
    CountingVolumeRenderer r;
    EXPECT_THROW(r.SetUserTransformation(nullptr), RuntimeException);
    // The refusal must come before the matrix is touched, so it still holds the identity.
    EXPECT_EQ(r.userTransformMatrix, GxMatrix<double>::identity(4));
}

} // namespace
