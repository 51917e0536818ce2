#include <GxRendererVolumeConstrained2D.h>

#include <PlainProjection.h>
#include <ProjectionColumns.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>

using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;
using Index = GxVector3D<int>;

const Vec kNothing(-1, -1, -1);
const Vec kNoAnswer(0, 0, 0);

// Background -1024 (raw 0 with intercept -1024); bright voxels are planted per test.
class Picking : public ::testing::Test {
protected:
    void SetUp() override { setUpVolume(24, 20, 6, 1.0, 1.0, 1.5); }

    void setUpVolume(unsigned int nx, unsigned int ny, unsigned int nz, double sx, double sy, double sz)
    {
        testing_volumes::fill(volume, nx, ny, nz, [](unsigned int, unsigned int, unsigned int) { return 0; });
        volume.setUniformRescale(1.0, -1024.0);
        volume.setSpacing(sx, sy, sz);
        renderer = std::make_unique<MipProbe>();
        renderer->SetViewport(0, 0, 320, 240);
        renderer->SetVolume(&volume);
    }

    void renderAt(double angle)
    {
        renderer->SetAngularPosition(angle);
        delete renderer->Render();
    }

    Vec pickBack(const Vec& index)
    {
        const Vec screen = renderer->getScreenPointFromVolumeIndex(index);
        return renderer->getVolumeIndexFromScreenPoint(screen.x(), screen.y());
    }

    MedicalVolume<unsigned short> volume;
    std::unique_ptr<MipProbe> renderer;
};

TEST_F(Picking, WithoutAVolumeOrAProjectionThereIsNoAnswer)
{
    MipProbe empty;
    EXPECT_EQ(empty.getVolumeIndexFromScreenPoint(10, 10), kNoAnswer);
    EXPECT_EQ(empty.getScreenPointFromVolumeIndex(Vec(1, 1, 1)), kNoAnswer);
    renderer->SetAngularPosition(30); // not rendered yet: nothing cached for currentAngle 0
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(160, 120), kNoAnswer);
    EXPECT_EQ(renderer->getScreenPointFromVolumeIndex(Vec(1, 1, 1)), kNoAnswer);
}

TEST_F(Picking, AnswersForTheImageJustRendered)
{
    volume.setVoxel(20, 3, 2, 3000);
    renderAt(30);
    EXPECT_EQ(renderer->currentAngle, 30.0);
    EXPECT_EQ(pickBack(Vec(20, 3, 2)), Vec(20, 3, 2));
    const Vec at30 = renderer->getScreenPointFromVolumeIndex(Vec(20, 3, 2));
    renderAt(60);
    EXPECT_EQ(renderer->currentAngle, 60.0);
    const Vec at60 = renderer->getScreenPointFromVolumeIndex(Vec(20, 3, 2));
    EXPECT_GT(std::fabs(at60.x() - at30.x()), 1.0) << "the point follows the turn";
    EXPECT_EQ(pickBack(Vec(20, 3, 2)), Vec(20, 3, 2));
}

TEST_F(Picking, PointsOutsideTheProjectionOrNotFiniteMeetNothing)
{
    renderAt(10);
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(-500, -500), kNothing);
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(5, 230), kNothing);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(nan, 100), kNothing);
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(100, HUGE_VAL), kNothing);
    EXPECT_NE(renderer->getVolumeIndexFromScreenPoint(160, 120), kNothing) << "the middle shows the volume";
}

TEST_F(Picking, ScreenXIsMirroredWithinTheProjectedBoundsBelow180)
{
    renderAt(30);
    const Vec below = renderer->getScreenPointFromVolumeIndex(Vec(4, 7, 3));
    renderAt(210); // the same projection, key 30
    const Vec from180 = renderer->getScreenPointFromVolumeIndex(Vec(4, 7, 3));
    const double xmin = renderer->projectedBounds[0], xmax = renderer->projectedBounds[1];
    EXPECT_NEAR(below.x(), xmax - (from180.x() - xmin), 1e-9);
    EXPECT_DOUBLE_EQ(below.y(), from180.y());
    // From 180 on the point is the projection's own, without mirroring.
    const Vec p = transformAsPoint(renderer->rotationViewMatrix * renderer->getImageFromCache(210)->indexToWorldMatrix,
                                   Vec(4, 7, 3));
    EXPECT_NEAR(from180.x(), (p.x() + 1) * 320 * 0.5, 1e-9);
}

TEST_F(Picking, PanMovesScreenPointsAndPicksFollow)
{
    volume.setVoxel(9, 12, 4, 3000);
    renderAt(47);
    const Vec before = renderer->getScreenPointFromVolumeIndex(Vec(9, 12, 4));
    renderer->Pan(Vec(-10, -5, 0), 1); // offset (10, 5)
    const Vec after = renderer->getScreenPointFromVolumeIndex(Vec(9, 12, 4));
    EXPECT_DOUBLE_EQ(after.x(), before.x() + 10);
    EXPECT_DOUBLE_EQ(after.y(), before.y() + 5);
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(after.x(), after.y()), Vec(9, 12, 4));
}

TEST_F(Picking, TheFarthestOfEqualMaximaWins)
{
    // At 0 degrees the ray enters from +y and walks towards y = 0.
    volume.setVoxel(12, 7, 3, 1024 + 100);
    volume.setVoxel(12, 6, 3, 1024 + 400);
    volume.setVoxel(12, 5, 3, 1024 + 400);
    volume.setVoxel(12, 4, 3, 1024 + 200);
    renderAt(0);
    const Vec screen = renderer->getScreenPointFromVolumeIndex(Vec(12, 7, 3));
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(screen.x(), screen.y()), Vec(12, 5, 3));
}

TEST_F(Picking, VoxelsBelowMinus2000AreNeverPicked)
{
    volume.setUniformRescale(1.0, -3000.0);
    setUpVolume(24, 20, 6, 1.0, 1.0, 1.5);
    volume.setUniformRescale(1.0, -3000.0);
    renderer->SetVolume(&volume); // the sampler reads the table as it is when the volume is set
    renderAt(0);
    EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(160, 120), kNothing);
}

TEST_F(Picking, EveryPickLiesInsideTheVolume)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> raw(0, 3000);
    for (unsigned int z = 0; z < 6; ++z)
        for (unsigned int y = 0; y < 20; ++y)
            for (unsigned int x = 0; x < 24; ++x) volume.setVoxel(x, y, z, raw(random));
    std::uniform_real_distribution<double> sx(-20, 340), sy(-20, 260);
    for (double angle : {0.0, 33.0, 90.0, 181.0, 300.0}) {
        renderAt(angle);
        for (int i = 0; i < 300; ++i) {
            const Vec picked = renderer->getVolumeIndexFromScreenPoint(sx(random), sy(random));
            if (picked == kNothing) continue;
            EXPECT_TRUE(picked.x() >= 0 && picked.x() < 24 && picked.y() >= 0 && picked.y() < 20 && picked.z() >= 0 &&
                        picked.z() < 6)
                << picked.x() << ", " << picked.y() << ", " << picked.z();
        }
    }
}

TEST_F(Picking, AbsurdStepCountsEndAtTheVolume)
{
    // Depth against a spacing of 1e-9 asks for billions of steps; only a few can meet voxels.
    setUpVolume(12, 10, 4, 1.0, 1.0, 1e-9);
    volume.setVoxel(5, 2, 1, 3000);
    renderAt(20);
    EXPECT_EQ(pickBack(Vec(5, 2, 1)), Vec(5, 2, 1));
}

// The pick as its definition walks it: from the ray's entry at the near face of the projected box
// (moved with the volume, as the renderer moves it), one index unit at a time, each addition
// rounded, for as many steps as the ray count gives.
Vec stepwisePick(MipProbe& r, double x, double y)
{
    const GxRenderedImage* image = r.getImageFromCache(r.currentAngle);
    double u = x - r.panOffset[0];
    double v = y - r.panOffset[1];
    if (std::fmod(std::floor(r.currentAngle + 0.5), 360.0) < 180.0) u = r.projectedBounds[1] - u + r.projectedBounds[0];
    // Where the user transformation moved the projected box (a rounding's worth without one).
    const Vec shift = r.userShift();
    u -= shift.x();
    v -= shift.y();
    const Vec ndc(u / (r.width * 0.5) - 1.0, v / (r.height * 0.5) - 1.0, r.projectedBounds[4] - shift.z());
    const Vec world = transformAsPoint(r.inverseViewProjectionMatrix, ndc);
    const GxMatrix<double> toIndex = image->worldToIndexMatrix * r.inverseModelMatrix;
    Vec origin, dirX, dirY, dirZ, steps;
    GxVector3D<unsigned int> counts;
    r.ComputeRayIncrements(origin, dirX, dirY, dirZ, steps, counts, 0.1, toIndex);
    Vec p = transformAsPoint(toIndex, world);
    double best = -2000.0;
    Vec picked = kNothing;
    for (unsigned int i = 0; i < counts.z(); ++i) {
        p += dirZ;
        if (!r.voxelSampler->isInside(p)) continue;
        const double value = r.voxelSampler->valueAt(p);
        if (value >= best) {
            best = value;
            picked = Vec(std::floor(p.x() + 0.5), std::floor(p.y() + 0.5), std::floor(p.z() + 0.5));
        }
    }
    return picked;
}

// At 90 degrees rays run exactly on voxel boundaries, along which the turn's rounding leaves a
// step of about 1e-16 that each addition absorbs: the pick, which jumps to the volume's entry,
// must reach the voxels the stepwise walk reaches. Ten thousand points, a quarter pixel apart along
// eight rows, on random voxels that make every boundary matter.
TEST_F(Picking, RaysOnVoxelBoundariesPickWhatTheStepwiseWalkPicks)
{
    std::mt19937 random(90);
    std::uniform_int_distribution<int> value(0, 4000);
    // Long along y, so that at 90 degrees the near face lies tens of steps before the volume.
    testing_volumes::fill(volume, 10, 64, 4, [&](unsigned int, unsigned int, unsigned int) { return value(random); });
    volume.setUniformRescale(1.0, -1024.0);
    volume.setSpacing(1.0, 1.0, 1.5);
    renderer = std::make_unique<MipProbe>();
    renderer->SetViewport(0, 0, 320, 320);
    renderer->SetVolume(&volume);
    for (double angle : {90.0, 270.0, 0.0, 180.0}) {
        SCOPED_TRACE(angle);
        renderAt(angle);
        renderAt(angle);
        int differing = 0;
        for (int i = 0; i < 1250; ++i)
            for (int j = 0; j < 8; ++j) {
                const double x = 0.25 * i, y = 20.0 + 40.0 * j;
                differing += renderer->getVolumeIndexFromScreenPoint(x, y) != stepwisePick(*renderer, x, y);
            }
        EXPECT_EQ(differing, 0);
    }
}

struct RoundTripCase {
    const char* name;
    double angle;
    bool flip;
    double zoom;
    double panX, panY;
    double shiftX, shiftZ; // a translating user transformation
};

class PickingRoundTrip : public Picking, public ::testing::WithParamInterface<RoundTripCase> {};

// One bright voxel at a time, so every ray has a single brightest voxel: its screen point must
// pick it back.
TEST_P(PickingRoundTrip, ScreenPointOfAVoxelPicksThatVoxel)
{
    const RoundTripCase& c = GetParam();
    renderer->setVerticalFlipping(c.flip);
    renderer->SetUserZoom(c.zoom);
    renderer->Pan(Vec(-c.panX, -c.panY, 0), 1);
    renderer->userTransformMatrix = GxMatrix<double>::translation(c.shiftX, 0.0, c.shiftZ);
    renderAt(c.angle);
    std::mt19937 random(static_cast<unsigned int>(c.angle * 10));
    std::uniform_int_distribution<unsigned int> x(0, 23), y(0, 19), z(0, 5);
    for (int trial = 0; trial < 200; ++trial) {
        const unsigned int i = x(random), j = y(random), k = z(random);
        volume.setVoxel(i, j, k, 3000);
        ASSERT_EQ(pickBack(Vec(i, j, k)), Vec(i, j, k)) << "trial " << trial;
        volume.setVoxel(i, j, k, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PickingRoundTrip,
    ::testing::Values(RoundTripCase{"Angle30", 30, false, 1, 0, 0, 0, 0},
                      RoundTripCase{"Angle137Flipped", 137, true, 1, 0, 0, 0, 0},
                      RoundTripCase{"Angle200Zoomed", 200, false, 0.5, 0, 0, 0, 0},
                      RoundTripCase{"Angle333Panned", 333, false, 1, 17, -9, 0, 0},
                      RoundTripCase{"Angle61Translated", 61, false, 1, 0, 0, 4.5, -2},
                      RoundTripCase{"Angle244TranslatedFlippedZoomedPanned", 244, true, 2, -6, 11, -3, 1.5}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// For a square footprint the projection and the displayed rectangle agree, so the screen point of
// a voxel is where the rendered image shows it.
TEST_F(Picking, ScreenPointLandsOnTheBrightPixelOfTheRenderedImage)
{
    setUpVolume(20, 20, 8, 1.0, 1.0, 1.0);
    for (const RoundTripCase& c : {RoundTripCase{"", 25, false, 1, 0, 0, 0, 0}, RoundTripCase{"", 250, true, 1, 7, 3, 0, 0},
                                   RoundTripCase{"", 100, false, 0.5, 0, 0, 3, 1},
                                   RoundTripCase{"", 100, false, 1, 0, 0, 3, 1}, RoundTripCase{"", 100, false, 0.5, 0, 0, 0, 0},
                                   RoundTripCase{"", 10, false, 1, 0, 0, 3, 0}, RoundTripCase{"", 190, false, 1, 0, 0, 3, 0}}) {
        SCOPED_TRACE(c.angle);
        setUpVolume(20, 20, 8, 1.0, 1.0, 1.0);
        volume.setVoxel(15, 4, 5, 3000);
        renderer->setVerticalFlipping(c.flip);
        renderer->SetUserZoom(c.zoom);
        renderer->Pan(Vec(-c.panX, -c.panY, 0), 1);
        renderer->userTransformMatrix = GxMatrix<double>::translation(c.shiftX, 0.0, c.shiftZ);
        renderer->SetAngularPosition(c.angle);
        std::unique_ptr<GxRenderedImage> image(renderer->Render());
        const auto [bx, by] = brightestPixel(*image);
        const Vec screen = renderer->getScreenPointFromVolumeIndex(Vec(15, 4, 5));
        // The scale of the whole image, of which Render returns the part inside the viewport.
        const double pixelsPerVoxel = renderer->projectedRect[2] / renderer->projectedWidth;
        // Pixel (bx, by) covers [screenX + bx, screenX + bx + 1). The projection puts a voxel in
        // the nearest column (half a column) measured from the grid's middle at n / 2 rather than
        // (n - 1) / 2 (up to 0.71 of a column, depending on the angle), and the fit's resampling
        // moves the peak by up to a pixel.
        EXPECT_NEAR(screen.x(), image->screenX + bx + 0.5, 1.25 * pixelsPerVoxel + 1.0);
        EXPECT_NEAR(screen.y(), image->screenY + by + 0.5, 0.5 * pixelsPerVoxel + 1.0);
    }
}

} // namespace

namespace {

// A volume whose slices run down the world z axis (a slice axis towards the feet): the picture
// shows its slices in index order, and the screen mapping must follow the picture.
TEST_F(Picking, SlicesRunningDownAreMappedAsThePictureShowsThem)
{
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        setUpVolume(20, 20, 8, 1.0, 1.0, 1.0);
        GxMatrix<double> descending = GxMatrix<double>::scaling(1.0, 1.0, -1.0);
        descending(2, 3) = 40.0;
        volume.setIndexToPatientMatrix(descending);
        renderer->SetVolume(&volume);
        renderer->setVerticalFlipping(flip);
        volume.setVoxel(12, 6, 1, 3000);
        renderer->SetAngularPosition(35);
        std::unique_ptr<GxRenderedImage> image(renderer->Render());
        const auto [bx, by] = brightestPixel(*image);
        const Vec screen = renderer->getScreenPointFromVolumeIndex(Vec(12, 6, 1));
        const double pixelsPerSlice = renderer->projectedRect[3] / 8.0;
        EXPECT_NEAR(screen.y(), image->screenY + by + 0.5, 0.5 * pixelsPerSlice + 1.0);
        EXPECT_EQ(renderer->getVolumeIndexFromScreenPoint(screen.x(), screen.y()), Vec(12, 6, 1));
        // Slice 1 is among the picture's first rows (nearest screenY), or its last with flipping.
        EXPECT_EQ(by < image->getHeight() / 2, !flip);
    }
}

} // namespace

namespace {

// A tilted or in-plane-rotated grid, as scanners write them: the 100^3 volume with a bright
// 5^3 cube off the centre, its matrix turned about one patient axis.
struct ObliqueCase {
    const char* name;
    int axis; // 0 x, 1 y, 2 z
    double degrees;
};

// What draws the cube: the MIP renderer, or GxRendererProjection2D in a mode with a slab and a
// crop box. The slab, 3 mm thick, is centred on the cube's voxel columns at every angle, so that
// in every mode the pixels through the cube fold only voxels of the cube (the minimum too, the
// cube being bright); the crop box holds the cube, and beyond it voxels of 3000 stand in the
// cube's slices, where a pick that did not keep to the box would find them.
constexpr GxProjectionSampling kNearest = GxProjectionSampling::NearestColumn, kLinear = GxProjectionSampling::Linear;

struct Painter {
    const char* name;
    bool mip;
    GxProjectionMode mode;
    GxProjectionSampling sampling;
};

class ObliquePicking : public ::testing::TestWithParam<std::tuple<ObliqueCase, Painter>> {};

// The turn by degrees about patient axis (0 x, 1 y, 2 z), counter-clockwise seen from its end.
GxMatrix<double> turnAbout(int axis, double degrees)
{
    GxMatrix<double> turn = GxMatrix<double>::identity(4);
    const double cosine = std::cos(degrees * M_PI / 180), sine = std::sin(degrees * M_PI / 180);
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    turn(a, a) = cosine;
    turn(a, b) = -sine;
    turn(b, a) = sine;
    turn(b, b) = cosine;
    return turn;
}

constexpr unsigned int kCubeFirst[3] = {65, 30, 60};
constexpr unsigned int kCubeSide = 5;
const Index kBoxFirst(50, 20, 55), kBoxLast(90, 60, 75);

bool inCube(const Vec& index)
{
    for (int k = 0; k < 3; ++k) {
        if (!(index[k] >= kCubeFirst[k] && index[k] < kCubeFirst[k] + kCubeSide)) return false;
    }
    return true;
}

// The picture and the pick agree: at every 30 degrees of a turn, with and without flipping, the
// pick at the middle of the cube's bright spot returns a voxel of the cube, and the cube's
// centre voxel is drawn inside the spot.
TEST_P(ObliquePicking, ThePickAtTheBrightSpotIsAVoxelOfTheCube)
{
    const ObliqueCase& c = std::get<0>(GetParam());
    const Painter& painter = std::get<1>(GetParam());
    MedicalVolume<unsigned short> volume;
    testing_volumes::fill(volume, 100, 100, 100, [&](unsigned int x, unsigned int y, unsigned int z) {
        if (inCube(Vec(x, y, z))) return 1000;
        const bool beyondTheBox = x >= 20 && x < static_cast<unsigned int>(kBoxFirst.x()) && z >= kCubeFirst[2] &&
                                  z < kCubeFirst[2] + kCubeSide;
        return !painter.mip && beyondTheBox ? 3000 : 0;
    });
    volume.setIndexToPatientMatrix(turnAbout(c.axis, c.degrees) * GxMatrix<double>::translation(-50, -50, -50));
    const Vec centre(kCubeFirst[0] + 2, kCubeFirst[1] + 2, kCubeFirst[2] + 2);

    for (bool flip : {false, true}) {
        GxRendererMipProjection2D mip;
        ProjectionProbe projection;
        GxRendererVolumeConstrained2D& renderer = painter.mip ? static_cast<GxRendererVolumeConstrained2D&>(mip)
                                                              : projection;
        renderer.SetViewport(0, 0, 400, 360);
        renderer.SetVolume(&volume);
        renderer.setVerticalFlipping(flip);
        if (!painter.mip) {
            projection.SetProjectionMode(painter.mode);
            projection.SetSampling(painter.sampling);
            projection.SetCropBox(kBoxFirst, kBoxLast);
        }
        for (int angle = 0; angle < 360; angle += 30) {
            SCOPED_TRACE(std::to_string(angle) + " degrees" + (flip ? ", flipped" : ""));
            renderer.SetAngularPosition(angle);
            if (!painter.mip) {
                // The centre plane lies beyond the axis by the offset seen from the front, before
                // it from behind.
                const GxMatrix<double> indexToWorld =
                    GxMatrix<double>::rotateZ(angle % 180) * projection.volumeToWorldMatrix;
                const double depth = plain_projection::columnDepth(volume, indexToWorld, centre.x(), centre.y());
                projection.SetSlab(3.0, angle >= 180 ? depth : -depth);
            }
            const std::unique_ptr<GxRenderedImage> image(renderer.Render());
            ASSERT_NE(image, nullptr);
            // The spot: pixels above half the cube's value; its middle, a pixel of it.
            double sumX = 0, sumY = 0, count = 0;
            for (unsigned int r = 0; r < image->getHeight(); ++r)
                for (unsigned int k = 0; k < image->getWidth(); ++k)
                    if (image->pixel(k, r) > 500) {
                        sumX += k;
                        sumY += r;
                        ++count;
                    }
            ASSERT_GT(count, 0);
            const double column = std::floor(sumX / count + 0.5), row = std::floor(sumY / count + 0.5);
            ASSERT_GT(image->pixel(static_cast<unsigned int>(column), static_cast<unsigned int>(row)), 500);
            const Vec picked =
                renderer.getVolumeIndexFromScreenPoint(image->screenX + column + 0.5, image->screenY + row + 0.5);
            EXPECT_TRUE(inCube(picked)) << "picked " << toString(picked);

            const Vec screen = renderer.getScreenPointFromVolumeIndex(centre);
            const double sx = std::floor(screen.x()) - image->screenX, sy = std::floor(screen.y()) - image->screenY;
            ASSERT_TRUE(sx >= 0 && sx < image->getWidth() && sy >= 0 && sy < image->getHeight()) << toString(screen);
            EXPECT_GT(image->pixel(static_cast<unsigned int>(sx), static_cast<unsigned int>(sy)), 500)
                << "the centre voxel is drawn at " << toString(screen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Turns, ObliquePicking,
    ::testing::Combine(::testing::Values(ObliqueCase{"Aligned", 0, 0}, ObliqueCase{"X4", 0, 4},
                                         ObliqueCase{"X10", 0, 10}, ObliqueCase{"Y4", 1, 4},
                                         ObliqueCase{"Y10", 1, 10}, ObliqueCase{"Z4", 2, 4},
                                         ObliqueCase{"Z10", 2, 10}),
                       ::testing::Values(Painter{"Mip", true, GxProjectionMode::maximum, kNearest},
                                         Painter{"Maximum", false, GxProjectionMode::maximum, kNearest},
                                         Painter{"Minimum", false, GxProjectionMode::minimum, kNearest},
                                         Painter{"Average", false, GxProjectionMode::average, kNearest},
                                         Painter{"LinearMaximum", false, GxProjectionMode::maximum, kLinear},
                                         Painter{"LinearMinimum", false, GxProjectionMode::minimum, kLinear},
                                         Painter{"LinearAverage", false, GxProjectionMode::average, kLinear})),
    [](const ::testing::TestParamInfo<std::tuple<ObliqueCase, Painter>>& info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// Linear sampling follows its picture on every grid, aligned too: a voxel's screen point picks it
// back in every mode, when it is the one bright voxel (maximum) or the one dark voxel (minimum)
// of its slice, or the voxel on which the average's slab is centred.
TEST(ObliquePicking, LinearScreenPointOfAVoxelPicksThatVoxelBackInEveryMode)
{
    struct Grid {
        int axis;
        double degrees;
        double sx, sy, sz;
    };
    for (const Grid& grid : {Grid{2, 0, 1.0, 1.0, 1.0}, Grid{0, 7, 0.8, 0.8, 1.5}, Grid{2, 35, 0.5, 1.2, 1.0}}) {
        for (GxProjectionMode mode :
             {GxProjectionMode::maximum, GxProjectionMode::minimum, GxProjectionMode::average}) {
            SCOPED_TRACE("turned " + std::to_string(grid.degrees) + " about axis " + std::to_string(grid.axis) +
                         ", mode " + std::to_string(static_cast<int>(mode)));
            const unsigned short background = mode == GxProjectionMode::minimum ? 2000 : 0;
            const unsigned short marked = mode == GxProjectionMode::minimum ? 10 : 3000;
            MedicalVolume<unsigned short> volume;
            testing_volumes::fill(volume, 30, 26, 12,
                                  [&](unsigned int, unsigned int, unsigned int) { return background; });
            volume.setSpacing(grid.sx, grid.sy, grid.sz);
            volume.setIndexToPatientMatrix(turnAbout(grid.axis, grid.degrees) *
                                           GxMatrix<double>::scaling(grid.sx, grid.sy, grid.sz));
            std::mt19937 random(11);
            std::uniform_int_distribution<unsigned int> x(0, 29), y(0, 25), z(0, 11);
            for (const auto& [angle, flip] :
                 {std::pair<double, bool>(20, false), {130, true}, {250, false}, {359, true}}) {
                ProjectionProbe renderer;
                renderer.SetViewport(0, 0, 300, 200);
                renderer.SetVolume(&volume);
                renderer.SetProjectionMode(mode);
                renderer.SetSampling(GxProjectionSampling::Linear);
                renderer.setVerticalFlipping(flip);
                renderer.Pan(Vec(-7, 4, 0), 1);
                renderer.SetAngularPosition(angle);
                delete renderer.Render();
                const GxMatrix<double> indexToWorld =
                    GxMatrix<double>::rotateZ(std::fmod(angle, 180.0)) * renderer.volumeToWorldMatrix;
                for (int trial = 0; trial < 50; ++trial) {
                    const unsigned int i = x(random), j = y(random), k = z(random);
                    if (mode == GxProjectionMode::average) {
                        // The slab is centred on the voxel's column, seen from the front or behind.
                        const double depth = plain_projection::columnDepth(volume, indexToWorld, i, j);
                        renderer.SetSlab(2.0, angle >= 180 ? depth : -depth);
                        delete renderer.Render();
                    }
                    volume.setVoxel(i, j, k, marked);
                    const Vec screen = renderer.getScreenPointFromVolumeIndex(Vec(i, j, k));
                    // A voxel whose column lies beyond the projection's width is not drawn.
                    const ProjectionColumns columns(volume, indexToWorld, renderer.projectedWidth,
                                                    renderer.getImageFromCache(angle)->getWidth());
                    const double column = columns.columnPosition(i, j);
                    const bool drawn = column >= -0.5 && column < renderer.getImageFromCache(angle)->getWidth() - 0.5;
                    const Vec expected = drawn ? Vec(i, j, k) : kNothing;
                    ASSERT_EQ(renderer.getVolumeIndexFromScreenPoint(screen.x(), screen.y()), expected)
                        << "angle " << angle << ", trial " << trial << ", screen " << toString(screen);
                    volume.setVoxel(i, j, k, background);
                }
            }
        }
    }
}

// The mapping that follows the picture goes both ways: every voxel's screen point picks it back
// when it is the one bright voxel of its projection pixel.
TEST(ObliquePicking, ScreenPointOfAVoxelPicksThatVoxelBack)
{
    // A tilt about x on an isotropic grid, and an in-plane turn on a grid of unequal row and
    // column spacing, whose columns then change faster along y than along x.
    struct Grid {
        int axis;
        double degrees;
        double sx, sy, sz;
    };
    for (const Grid& grid : {Grid{0, 7, 0.8, 0.8, 1.5}, Grid{2, 35, 0.5, 1.2, 1.0}}) {
        SCOPED_TRACE("turned " + std::to_string(grid.degrees) + " about axis " + std::to_string(grid.axis));
        MedicalVolume<unsigned short> volume;
        testing_volumes::fill(volume, 30, 26, 12, [](unsigned int, unsigned int, unsigned int) { return 0; });
        volume.setSpacing(grid.sx, grid.sy, grid.sz);
        volume.setIndexToPatientMatrix(turnAbout(grid.axis, grid.degrees) *
                                       GxMatrix<double>::scaling(grid.sx, grid.sy, grid.sz));
        std::mt19937 random(11);
        std::uniform_int_distribution<unsigned int> x(0, 29), y(0, 25), z(0, 11);
        for (const auto& [angle, flip] : {std::pair<double, bool>(20, false), {130, true}, {250, false}, {359, true}}) {
            MipProbe renderer;
            renderer.SetViewport(0, 0, 300, 200);
            renderer.SetVolume(&volume);
            renderer.setVerticalFlipping(flip);
            renderer.Pan(Vec(-7, 4, 0), 1);
            renderer.SetAngularPosition(angle);
            delete renderer.Render();
            for (int trial = 0; trial < 50; ++trial) {
                const unsigned int i = x(random), j = y(random), k = z(random);
                volume.setVoxel(i, j, k, 3000);
                const Vec screen = renderer.getScreenPointFromVolumeIndex(Vec(i, j, k));
                ASSERT_EQ(renderer.getVolumeIndexFromScreenPoint(screen.x(), screen.y()), Vec(i, j, k))
                    << "angle " << angle << ", trial " << trial;
                volume.setVoxel(i, j, k, 0);
            }
        }
    }
}

} // namespace

namespace {

// What a pixel of GxRendererProjection2D's picture folds, found voxel by voxel over its slice:
// the voxels that count whose columns land in its column. The pick must be the one of them that
// the mode names: the brightest or the darkest (of equal values the farthest, of lowest depth),
// or for the average the nearest to the centre plane, when the plane passes within half a
// column's width of them.
Vec expectedPick(const MedicalVolume<unsigned short>& volume, const plain_projection::Columns& columns,
                 const GxMatrix<double>& indexToWorld, const plain_projection::Region& region, GxProjectionMode mode,
                 int column, int slice)
{
    const double plane = region.hasSlab ? (region.slabLow + region.slabHigh) * 0.5 : 0.0;
    const double reach = 0.5 * std::max(volume.getSpacing().x(), volume.getSpacing().y());
    Vec best = kNothing;
    double bestValue = 0, bestDepth = 0, lowest = HUGE_VAL, highest = -HUGE_VAL;
    for (int y = 0; y < static_cast<int>(volume.getDimensionY()); ++y) {
        for (int x = 0; x < static_cast<int>(volume.getDimensionX()); ++x) {
            if (columns.of(x, y) != column || !plain_projection::columnCounts(volume, indexToWorld, region, x, y))
                continue;
            const double depth = plain_projection::columnDepth(volume, indexToWorld, x, y);
            lowest = std::min(lowest, depth);
            highest = std::max(highest, depth);
            // The value that orders the voxels in this mode, smaller first.
            double value = std::fabs(depth - plane);
            if (mode == GxProjectionMode::maximum) value = -double(volume.getVoxel(x, y, slice));
            if (mode == GxProjectionMode::minimum) value = volume.getVoxel(x, y, slice);
            if (best == kNothing || value < bestValue || (value == bestValue && depth < bestDepth)) {
                best = Vec(x, y, slice);
                bestValue = value;
                bestDepth = depth;
            }
        }
    }
    if (mode == GxProjectionMode::average && (plane < lowest - reach || plane > highest + reach)) return kNothing;
    return best;
}

// On tilted and in-plane-rotated grids, with a slab off the axis and a crop box, the screen point
// of any voxel that counts shows its pixel, and the pick there is what that pixel folds.
TEST(ObliquePicking, EveryModePicksAmongTheVoxelsItsPixelFolds)
{
    struct Grid {
        int axis;
        double degrees;
        double sx, sy, sz;
    };
    for (const Grid& grid : {Grid{0, 7, 0.8, 0.8, 1.5}, Grid{1, 10, 1.0, 1.0, 1.0}, Grid{2, 35, 0.5, 1.2, 1.0}}) {
        SCOPED_TRACE("turned " + std::to_string(grid.degrees) + " about axis " + std::to_string(grid.axis));
        MedicalVolume<unsigned short> volume;
        std::mt19937 random(5);
        // Values from 10 on, so that the maximum's floor never hides the brightest voxel, and few
        // of them, so that pixels hold equal extremes.
        std::uniform_int_distribution<int> raw(10, 60);
        testing_volumes::fill(volume, 30, 26, 12, [&](unsigned int, unsigned int, unsigned int) {
            return static_cast<unsigned short>(raw(random));
        });
        volume.setUniformRescale(1.0, -1024.0);
        volume.setSpacing(grid.sx, grid.sy, grid.sz);
        volume.setIndexToPatientMatrix(turnAbout(grid.axis, grid.degrees) *
                                       GxMatrix<double>::scaling(grid.sx, grid.sy, grid.sz));
        std::uniform_int_distribution<int> x(0, 29), y(0, 25), z(0, 11);
        const std::pair<double, bool> views[] = {{20, false}, {130, true}, {250, false}, {359, true}};
        for (GxProjectionMode mode :
             {GxProjectionMode::maximum, GxProjectionMode::minimum, GxProjectionMode::average}) {
            for (const auto& [angle, flip] : views) {
                SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", angle " + std::to_string(angle));
                ProjectionProbe renderer;
                renderer.SetViewport(0, 0, 300, 200);
                renderer.SetVolume(&volume);
                renderer.SetProjectionMode(mode);
                renderer.SetSlab(8.0, 2.5);
                renderer.SetCropBox(Index(3, 2, 1), Index(26, 21, 10));
                renderer.setVerticalFlipping(flip);
                renderer.Pan(Vec(-7, 4, 0), 1);
                renderer.SetAngularPosition(angle);
                delete renderer.Render();
                const GxRenderedImage& projection = *renderer.getImageFromCache(angle);
                const GxMatrix<double>& indexToWorld = projection.indexToWorldMatrix;
                const plain_projection::Columns columns(volume, renderer.projectedWidth, projection.getWidth(),
                                                        indexToWorld);
                const plain_projection::Region region = plain_projection::regionOf(renderer, angle);
                for (int trial = 0, tried = 0; trial < 40 && tried < 10000; ++tried) {
                    const int i = x(random), j = y(random), k = z(random);
                    if (k < region.first[2] || k > region.last[2] ||
                        !plain_projection::columnCounts(volume, indexToWorld, region, i, j))
                        continue;
                    // Off the edges between columns, where the screen point's rounding would decide.
                    const double position = columns.position(i, j) + 0.5;
                    if (std::fabs(position - std::floor(position + 0.5)) < 1e-3) continue;
                    ++trial;
                    const Vec screen = renderer.getScreenPointFromVolumeIndex(Vec(i, j, k));
                    ASSERT_EQ(renderer.getVolumeIndexFromScreenPoint(screen.x(), screen.y()),
                              expectedPick(volume, columns, indexToWorld, region, mode, columns.of(i, j), k))
                        << "voxel " << i << ", " << j << ", " << k;
                }
            }
        }
    }
}

} // namespace
