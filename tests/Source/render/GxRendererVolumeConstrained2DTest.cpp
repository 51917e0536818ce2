/*
 * Checks a renderer that turns a volume about the z axis, caches one projection per rounded and
 * folded angle, and fits that projection to the viewport. Most tests go through the public path:
 * set the viewport, attach a volume, set an angle, call Render, then read derived state such as
 * the cache count, the rectangle or the current angle. Others write that state by hand and call
 * one stage directly, so that its arithmetic can be followed with small numbers. Expected values
 * come either from worked figures or from a second renderer or image built independently of the
 * one under test.
 */
#include <GxRendererVolumeConstrained2D.h>

#include <PickingRay.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Throwable.h>
#include <vlImage/BiLinearSliceInterpolation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute and applies to each element separately. A NaN in either vector fails
// too, because EXPECT_NEAR needs the difference to compare as within the tolerance.
void expectNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

// Gives a value that rises along each axis at a different rate. Voxels may still share a value:
// (3, 0, 0) and (0, 1, 0) both hold 103. In the 16 x 12 x 6 volume of the fixture the values run
// from 100 to 183.
unsigned short ramp(unsigned int x, unsigned int y, unsigned int z)
{
    return static_cast<unsigned short>(100 + x + 3 * y + 7 * z);
}

// The volume is declared before the renderer, so it is destroyed after it. The renderer is given
// only the address of the volume, and this order keeps that address valid for the renderer's whole
// life.
class ConstrainedRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_volumes::fill(volume, 16, 12, 6, ramp);
        // The spacing has to be set before the volume is attached, since SetVolume derives sizes
        // such as the projected width from it.
        volume.setSpacing(1.0, 1.0, 2.0);
        renderer.SetViewport(0, 0, 200, 150);
        renderer.SetVolume(&volume);
    }

    MedicalVolume<unsigned short> volume;
    MipProbe renderer;
};

TEST_F(ConstrainedRenderer, AngularPositionRoundsHalfUpAndFoldsItsTurnBelow180)
{
    // The rounded angle is kept as given; the folded angle comes from it reduced to [0, 360).
    const double cases[][3] = {{179.4, 179, 179}, {179.5, 180, 0},     {359.6, 360, 0},   {-0.5, 0, 0},
                               {-0.6, -1, 179},    {400, 400, 40},      {30, 30, 30},      {210.2, 210, 30},
                               {450, 450, 90},     {-90, -90, 90},      {-180, -180, 0},   {-360, -360, 0},
                               {719.5, 720, 0},    {-1e9, -1e9, 80},    {1e20, 1e20, 100}};
    for (const auto& c : cases) {
        renderer.SetAngularPosition(c[0]);
        EXPECT_EQ(renderer.angularPosition, c[1]) << c[0];
        EXPECT_EQ(renderer.foldedAngle, c[2]) << c[0];
        // Whatever came before, the camera is the initial one turned by the folded angle.
        const Vec expected = transformAsPoint(GxMatrix<double>::rotateZ(c[2]), renderer.initialCameraPosition);
        expectNear(renderer.GetCameraPosition(), expected, 1e-12);
    }
}

TEST_F(ConstrainedRenderer, ModelMatrixTurnsByTheFoldedAngle)
{
    // 250 less 180 is 70. The comparison is exact, so the matrix must come from the folded angle
    // itself and not from a rotation by 250 degrees.
    renderer.SetAngularPosition(250);
    EXPECT_EQ(renderer.ComputeModelMatrix(), GxMatrix<double>::rotateZ(70));
}

// The angle, zoom and pan are first moved off their defaults, so that a setter which stored part
// of its input before throwing would be noticed at the end.
TEST_F(ConstrainedRenderer, NonFiniteInputsAreRefusedAndChangeNothing)
{
    renderer.SetAngularPosition(40);
    renderer.SetUserZoom(2);
    renderer.Pan(Vec(-5, 6, 0), 1);
    const Vec eye = renderer.GetCameraPosition();
    for (double bad : {kNaN, HUGE_VAL, -HUGE_VAL}) {
        try {
            renderer.SetAngularPosition(bad);
            FAIL() << "angle accepted";
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.getClassName(), "java/lang/IllegalArgumentException");
            EXPECT_NE(std::string(e.what()).find("angular position"), std::string::npos);
        }
        // An infinite zoom is refused like NaN and not clamped to the upper limit, unlike a finite
        // value that is too large.
        EXPECT_THROW(renderer.SetUserZoom(bad), RuntimeException);
        EXPECT_THROW(renderer.Pan(Vec(bad, 0, 0), 1), RuntimeException);
        EXPECT_THROW(renderer.Pan(Vec(0, bad, 0), 1), RuntimeException);
    }
    // The pan offset is kept in whole pixels, so a finite distance can be refused as well. The two
    // calls put the excess in x and in y, and on opposite sides of zero.
    EXPECT_THROW(renderer.Pan(Vec(-3e9, 0, 0), 1), RuntimeException) << "beyond the int range";
    EXPECT_THROW(renderer.Pan(Vec(0, 2147483647.0 + 10, 0), 1), RuntimeException);
    EXPECT_EQ(renderer.angularPosition, 40.0);
    EXPECT_EQ(renderer.GetUserZoom(), 2.0);
    EXPECT_EQ(renderer.panOffset[0], 5);
    EXPECT_EQ(renderer.panOffset[1], -6);
    EXPECT_EQ(renderer.GetCameraPosition(), eye);
    // Cache lookups treat a non-finite angle as a miss and do not throw, in contrast to the
    // setters above.
    EXPECT_FALSE(renderer.isImageInCache(kNaN));
    EXPECT_EQ(renderer.getImageFromCache(HUGE_VAL), nullptr);
}

// The zoom is limited to 0.25 to 4 and multiplies a base scale that stays fixed. Because of this,
// successive zooms do not compound: after 10 (clamped to 4), asking for 0.1 gives 0.25 times the
// base, not 0.25 times the previous scale. A smaller value shows less of the world and so draws
// the volume larger.
TEST_F(ConstrainedRenderer, ZoomIsClampedAndScalesTheBaseParallelScale)
{
    const double base = renderer.baseParallelScale;
    const double cases[][2] = {{10, 4}, {0.1, 0.25}, {4, 4}, {0.25, 0.25}, {1.5, 1.5}};
    for (const auto& c : cases) {
        renderer.SetUserZoom(c[0]);
        EXPECT_EQ(renderer.GetUserZoom(), c[1]);
        EXPECT_EQ(renderer.parallelScale, base * c[1]);
    }
    EXPECT_EQ(renderer.baseParallelScale, base);
}

// Fractions are cut towards zero in each call: 3.7 moves the offset by -3 and -2.9 moves it by 2.
// They are not carried over either, so the second call, with 0.9 in both directions, changes
// nothing. The z component and the second argument leave no trace in the offset.
TEST_F(ConstrainedRenderer, PanMovesTheOffsetByMinusTheIntegerParts)
{
    renderer.Pan(Vec(3.7, -2.9, 5), 100);
    EXPECT_EQ(renderer.panOffset[0], -3);
    EXPECT_EQ(renderer.panOffset[1], 2);
    const Vec eye = renderer.GetCameraPosition();
    renderer.Pan(Vec(-0.9, 0.9, 0), 1);
    EXPECT_EQ(renderer.panOffset[0], -3);
    EXPECT_EQ(renderer.GetCameraPosition(), eye) << "pan never moves the camera";
}

// Both footprints measure 256 x 256 in world units, the second as 512 voxels of 0.5 by 256 of 1.
// Seen at 45 degrees the width is (256 + 256) / sqrt(2), about 362.04, so equal extents must give
// equal widths whatever the voxel counts.
TEST(GxRendererVolumeConstrained2D, ProjectedWidthIsTheFootprintSeenAt45Degrees)
{
    MedicalVolume<unsigned short> square, wide;
    testing_volumes::fill(square, 256, 256, 100, [](unsigned int, unsigned int, unsigned int) { return 0; });
    square.setSpacing(1, 1, 2);
    testing_volumes::fill(wide, 512, 256, 3, [](unsigned int, unsigned int, unsigned int) { return 0; });
    wide.setSpacing(0.5, 1.0, 1);
    for (MedicalVolume<unsigned short>* v : {&square, &wide}) {
        MipProbe r;
        r.SetVolume(v);
        EXPECT_NEAR(r.projectedWidth, 362.0386719675123, 1e-12);
    }
    MipProbe r;
    r.SetVolume(&square);
    // The height counts slices: it is 100 although the slices lie 2 apart and span 200 in world
    // units.
    EXPECT_EQ(r.projectedHeight, 100.0);
}

// A turn about z sweeps the footprint's corners round a circle of radius sqrt(100 * 100 + 50 *
// 50), about 111.8, which bounds both x and y. The z range keeps its half height of 20 because the
// turn leaves it alone.
TEST(GxRendererVolumeConstrained2D, RotationBoundsHoldTheVolumeAtEveryAngle)
{
    MedicalVolume<unsigned short> v; // box (-100, 100, -50, 50, -20, 20) once centred
    testing_volumes::fill(v, 200, 100, 40, [](unsigned int, unsigned int, unsigned int) { return 0; });
    MipProbe r;
    r.SetVolume(&v);
    const double expected[6] = {-111.80339887498948, 111.80339887498948, -111.80339887498948,
                                111.80339887498948,  -20,                20};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.rotationBounds[i], expected[i], 1e-12) << i;
}

TEST_F(ConstrainedRenderer, DetachingTheVolumeKeepsTheDerivedState)
{
    renderer.SetAngularPosition(20);
    // Render hands its image over to the caller, who must delete it. Pointers from
    // getImageFromCache stay with the renderer and must not be deleted.
    delete renderer.Render();
    const GxVoxelSampler* sampler = renderer.voxelSampler;
    const double width = renderer.projectedWidth;
    boost::mutex* mutex = renderer.getRenderingMutex();
    // Detaching leaves the sampler, sizes, cache, angle and mutex as they were. Only the volume
    // pointer goes, and with it the ability to render, so Render answers null even though the
    // cache still holds a projection.
    renderer.SetVolume(nullptr);
    EXPECT_EQ(renderer.GetVolume(), nullptr);
    EXPECT_EQ(renderer.voxelSampler, sampler);
    EXPECT_EQ(renderer.projectedWidth, width);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 1);
    EXPECT_EQ(renderer.angularPosition, 20.0);
    EXPECT_EQ(renderer.getRenderingMutex(), mutex);
    EXPECT_EQ(renderer.Render(), nullptr);
}

// Lookups round and fold their argument just as SetAngularPosition does. 190.2 becomes 190 and
// finds key 10, 539.4 becomes 539 and finds 179, while 10.5 rounds up to 11 and -1.6 becomes 358
// and then 178, neither of which was rendered.
TEST_F(ConstrainedRenderer, CacheKeysFoldAndRoundTheAngle)
{
    for (double angle : {10.0, 0.0, 360.0, -1.0}) {
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
    }
    ASSERT_EQ(renderer.getNumberOfImagesInCache(), 3); // keys 10, 0 (also for 360) and 179 (for -1)
    struct Case {
        double angle;
        bool cached;
    } cases[] = {{10.4, true},  {10.5, false}, {190.2, true}, {180, true}, {360, true},   {179.7, true},
                 {-0.6, true},  {-1.6, false}, {9.6, true},   {370, true}, {-350, true}, {539.4, true}};
    for (const Case& c : cases) EXPECT_EQ(renderer.isImageInCache(c.angle), c.cached) << c.angle;

    EXPECT_NE(renderer.getImageFromCache(190.2), nullptr);
    EXPECT_EQ(renderer.currentAngle, 190.2) << "a hit records the argument as passed";
    EXPECT_EQ(renderer.getImageFromCache(10.5), nullptr);
    EXPECT_EQ(renderer.currentAngle, 190.2) << "a miss leaves it";
    // Opposite angles return the very same stored object, not two equal copies.
    EXPECT_EQ(renderer.getImageFromCache(190.2), renderer.getImageFromCache(10));
}

// The current angle must follow both a newly made projection and a cache hit. The last step
// renders 210 from key 30: the cache does not grow, yet the angle becomes 210, which keeps the
// mirrored side distinguishable from the front one.
TEST_F(ConstrainedRenderer, RenderingANewAngleMakesItTheCurrentOne)
{
    renderer.SetAngularPosition(30);
    delete renderer.Render();
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 1);
    EXPECT_EQ(renderer.currentAngle, 30.0) << "picking answers for the image just rendered";
    renderer.SetAngularPosition(60);
    delete renderer.Render();
    EXPECT_EQ(renderer.currentAngle, 60.0);
    renderer.SetAngularPosition(210);
    delete renderer.Render(); // a hit on key 30
    EXPECT_EQ(renderer.currentAngle, 210.0);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 2);
}

// The view from behind is made by reversing the columns of the cached projection, so column x at
// 30 degrees must equal column w - 1 - x at 210 exactly. The counter proves that no second
// projection was computed.
TEST_F(ConstrainedRenderer, OppositeAnglesShareOneProjectionShownMirrored)
{
    renderer.SetAngularPosition(30);
    std::unique_ptr<GxRenderedImage> front(renderer.Render());
    renderer.SetAngularPosition(210);
    std::unique_ptr<GxRenderedImage> back(renderer.Render());
    EXPECT_EQ(renderer.projections, 1);
    ASSERT_EQ(front->getWidth(), back->getWidth());
    ASSERT_EQ(front->getHeight(), back->getHeight());
    const unsigned int w = front->getWidth();
    for (unsigned int y = 0; y < front->getHeight(); ++y)
        for (unsigned int x = 0; x < w; ++x) ASSERT_EQ(front->pixel(x, y), back->pixel(w - 1 - x, y)) << x << "," << y;

    // This rounds to 179 and makes the second projection, after the one for key 30.
    renderer.SetAngularPosition(179.4);
    delete renderer.Render();
    renderer.SetAngularPosition(179.6); // rounds to 180, folds to 0: another projection
    delete renderer.Render();
    EXPECT_EQ(renderer.projections, 3);
}

// Each renderer kind the turn rule serves: the maximum-intensity projection, and the projection
// renderer with an offset slab (whose views from behind have projections of their own) and in
// the average mode (which picks where the ray crosses the slab's plane).
struct TurnCase {
    const char* name;
    // Returns a new, fully configured renderer on each call, still without a viewport or volume.
    std::function<std::unique_ptr<GxRendererVolumeConstrained2D>()> make;
    // Runs a batch of angles and returns how many projections it had to make. It takes the base
    // class, so the tests need not know the concrete renderer.
    std::function<int(GxRendererVolumeConstrained2D&, const std::vector<double>&)> projectAngles;
    // Distinct projections needed for whole degrees over one turn: 180 where opposite views can
    // share one by mirroring, 360 where they cannot.
    int projectionsPerTurn;
};

// GoogleTest finds this overload through the parameter's namespace and prints the name when it
// describes a case, in place of the raw bytes of the struct.
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class AnglesBeyondATurn : public ::testing::TestWithParam<TurnCase> {
protected:
    void SetUp() override { testing_volumes::fillRandom(volume, 15, 11, 7, 0.8, 1.1); }

    // Builds a separate renderer each time, with an empty cache of its own. Renderers compared in
    // one test share only the volume, so agreement between them cannot come from a shared
    // projection.
    std::unique_ptr<GxRendererVolumeConstrained2D> renderer()
    {
        std::unique_ptr<GxRendererVolumeConstrained2D> r = GetParam().make();
        r->SetViewport(0, 0, 90, 70);
        r->SetVolume(&volume);
        return r;
    }

    MedicalVolume<unsigned short> volume;
};

// The second angle of a pair is the first one rounded and reduced to a turn: 810.4 becomes 810 and
// then 90, -269.6 becomes -270 and then 90. Picture, picking in both directions and batch
// projection must all treat the two as the same angle.
TEST_P(AnglesBeyondATurn, ShowThePictureOfTheirTurnAndPickAsIt)
{
    const double pairs[][2] = {{450, 90},  {-90, 270}, {-180, 180},   {720, 0},
                               {-1, 359},  {810.4, 90}, {-269.6, 90}, {1e20, 280}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0]);
        std::unique_ptr<GxRendererVolumeConstrained2D> beyond = renderer(), within = renderer();
        beyond->SetAngularPosition(pair[0]);
        within->SetAngularPosition(pair[1]);
        // Both renderers must render before the picks below, because picking answers for the image
        // rendered last.
        const std::unique_ptr<GxRenderedImage> shown(beyond->Render()), expected(within->Render());
        ASSERT_NE(shown, nullptr);
        expectSameImage(*shown, *expected);
        for (double y = 0.5; y < 70; y += 3)
            for (double x = 0.5; x < 90; x += 4)
                ASSERT_EQ(beyond->getVolumeIndexFromScreenPoint(x, y), within->getVolumeIndexFromScreenPoint(x, y))
                    << x << ", " << y;
        for (const Vec& index : {Vec(0, 0, 0), Vec(14, 10, 6), Vec(3, 8, 2)})
            EXPECT_EQ(beyond->getScreenPointFromVolumeIndex(index), within->getScreenPointFromVolumeIndex(index));

        // A batch at the angle beyond makes the projection that rendering within finds.
        std::unique_ptr<GxRendererVolumeConstrained2D> batched = renderer();
        // The batch makes one projection. The cache count after the later Render must still be 1,
        // which shows that the batch stored its result under the key that rendering looks up.
        EXPECT_EQ(GetParam().projectAngles(*batched, {pair[0]}), 1);
        batched->SetAngularPosition(pair[1]);
        const std::unique_ptr<GxRenderedImage> fromBatch(batched->Render());
        EXPECT_EQ(batched->getNumberOfImagesInCache(), 1);
        expectSameImage(*fromBatch, *expected);
    }
}

// The loop covers six full turns in whole degrees, so a key that depended on the turn would
// multiply the cache size by up to six.
TEST_P(AnglesBeyondATurn, ManyTurnsNeedNoMoreProjectionsThanOne)
{
    std::unique_ptr<GxRendererVolumeConstrained2D> r = renderer();
    for (int angle = -1080; angle < 1080; angle += 1) {
        r->SetAngularPosition(angle);
        delete r->Render();
    }
    EXPECT_EQ(r->getNumberOfImagesInCache(), GetParam().projectionsPerTurn);

    std::vector<double> turns;
    // 7 shares no factor with 360, so the 1029 angles in steps of 7 reach every whole degree of a
    // turn. The added 0.3 is rounded away, and the batch has to drop the repeats by itself.
    for (int angle = -3600; angle < 3600; angle += 7) turns.push_back(angle + 0.3);
    std::unique_ptr<GxRendererVolumeConstrained2D> batched = renderer();
    EXPECT_EQ(GetParam().projectAngles(*batched, turns), GetParam().projectionsPerTurn);
}

// The static_cast is valid only if the renderer really is of type Renderer. Each TurnCase must
// therefore name the same class here as the one its make function creates.
template <class Renderer>
int projectAnglesOf(GxRendererVolumeConstrained2D& r, const std::vector<double>& angles)
{
    return static_cast<Renderer&>(r).ProjectAngles(angles);
}

// An offset slab lies on the other side of the centre after half a turn, so its views from behind
// are not mirror images and the case expects 360 projections. The names end up in the test names,
// where GoogleTest accepts only letters, digits and underscores and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Renderers, AnglesBeyondATurn,
    ::testing::Values(
        TurnCase{"Mip", [] { return std::unique_ptr<GxRendererVolumeConstrained2D>(new GxRendererMipProjection2D); },
                 projectAnglesOf<GxRendererMipProjection2D>, 180},
        TurnCase{"OffsetSlab",
                 [] {
                     auto r = std::make_unique<GxRendererProjection2D>();
                     r->SetSlab(4.0, 1.5);
                     return std::unique_ptr<GxRendererVolumeConstrained2D>(std::move(r));
                 },
                 projectAnglesOf<GxRendererProjection2D>, 360},
        TurnCase{"AverageCentredSlab",
                 [] {
                     auto r = std::make_unique<GxRendererProjection2D>();
                     r->SetProjectionMode(GxProjectionMode::average);
                     r->SetSlab(6.0);
                     return std::unique_ptr<GxRendererVolumeConstrained2D>(std::move(r));
                 },
                 projectAnglesOf<GxRendererProjection2D>, 180}),
    [](const ::testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// The near face of the projected box lies before the volume, for a volume of very unequal
// spacings by billions of index units, which a pick once walked one by one (20 s a pick). The
// walk covers the volume's part of the ray: at most its index diagonal, and one step more at
// either end for the rounding.
TEST(GxRendererVolumeConstrained2D, PickingWalksOnlyThePartOfTheRayInsideTheVolume)
{
    // The spacings go from equal to wildly unequal, while the index dimensions stay at 7 x 9 x 5.
    // The limit on the steps is therefore the same for each of them.
    const double spacings[][3] = {{1, 1, 1}, {0.8, 1.1, 2.5}, {0.3, 0.3, 1e15}, {1, 2, 1e38}, {1e-6, 1e6, 1}};
    for (const auto& s : spacings) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << " x " << s[2]);
        MedicalVolume<unsigned short> v;
        testing_volumes::fill(v, 7, 9, 5, ramp);
        v.setSpacing(s[0], s[1], s[2]);
        MipProbe r;
        r.SetViewport(0, 0, 120, 90);
        r.SetVolume(&v);
        // The length is in index units: sqrt(155), about 12.45. With the two extra steps the limit
        // is about 14.45, whatever the spacing.
        const double diagonal = std::sqrt(7.0 * 7.0 + 9.0 * 9.0 + 5.0 * 5.0);
        for (double angle : {0.0, 30.0, 90.0, 200.0}) {
            r.SetAngularPosition(angle);
            delete r.Render();
            const GxRenderedImage* projection = r.getImageFromCache(angle);
            ASSERT_NE(projection, nullptr);
            for (double y = 0.5; y < 90; y += 7)
                for (double x = 0.5; x < 120; x += 9) {
                    PickingRay ray;
                    ASSERT_TRUE(r.pickingRayAt(x, y, *projection, ray));
                    ASSERT_LE(ray.steps, diagonal + 2.0) << "at " << angle << ", pixel " << x << ", " << y;
                }
        }
    }
}

// Zoom, pan, flipping and viewport size only affect how a cached projection is fitted to the
// screen. Were any of them part of the cache key, or did they clear the cache, the count would
// rise to 2.
TEST_F(ConstrainedRenderer, CacheSurvivesCameraChanges)
{
    renderer.SetAngularPosition(45);
    delete renderer.Render();
    renderer.SetUserZoom(2);
    renderer.Pan(Vec(10, 10, 0), 1);
    renderer.setVerticalFlipping(true);
    renderer.SetViewport(0, 0, 300, 300);
    delete renderer.Render();
    EXPECT_EQ(renderer.projections, 1);
}

// ProjectBounds with a camera and projection set by hand: the rotation bounds span +-0.104 in
// normalised x, and the user transformation puts the volume's centre at -0.692, so the volume
// covers pixels 10.2 to 20.6 of a 100-pixel viewport.
TEST_F(ConstrainedRenderer, RectangleCountsBothEdgePixels)
{
    renderer.SetViewport(0, 0, 100, 100);
    renderer.initialCameraPosition = Vec(0, 0, 1);
    renderer.cameraUp = Vec(0, 1, 0);
    renderer.projectionMatrix = GxMatrix<double>::identity(4);
    renderer.viewMatrix = GxMatrix<double>::identity(4);
    renderer.inverseViewProjectionMatrix = GxMatrix<double>::identity(4);
    const double rotation[6] = {-0.104, 0.104, -0.5, 0.5, -0.2, 0.2};
    std::copy(rotation, rotation + 6, renderer.rotationBounds);
    renderer.userTransformMatrix = GxMatrix<double>::translation(-0.692, 0.0, 0.0);
    renderer.ProjectBounds();
    EXPECT_NEAR(renderer.projectedBounds[0], 10.2, 1e-9);
    EXPECT_NEAR(renderer.projectedBounds[1], 20.6, 1e-9);
    // The edges 10.2 and 20.6 become pixels 10 and 21, and counting both gives 21 - 10 + 1 = 12.
    // Vertically, -0.5 to 0.5 maps to pixels 25 to 75, which gives 51.
    EXPECT_EQ(renderer.projectedRect[0], 10.0);
    EXPECT_EQ(renderer.projectedRect[2], 12.0);
    EXPECT_EQ(renderer.projectedRect[1], 25.0);
    EXPECT_EQ(renderer.projectedRect[3], 51.0);
    // Corners are world points of the box in normalised units (identity matrices here).
    // z: the far sentinel 0 widens the depth range to [-1.2, 0], 0.6 either side of the centre.
    expectNear(renderer.projectedCorners[0], Vec(-0.796, -0.5, -0.6), 1e-12);
    expectNear(renderer.projectedCorners[7], Vec(-0.588, 0.5, 0.6), 1e-12);
}

// The rectangle is built from bounds that hold the volume at any angle, so turning must leave its
// size and left edge exactly equal. That keeps the picture from jittering as it turns.
TEST_F(ConstrainedRenderer, RectangleKeepsItsSizeAsTheVolumeTurnsOrMoves)
{
    renderer.SetAngularPosition(0);
    delete renderer.Render();
    const double w = renderer.projectedRect[2], h = renderer.projectedRect[3];
    const double left = renderer.projectedRect[0];
    const double extent = renderer.projectedBounds[1] - renderer.projectedBounds[0];
    for (double angle : {17.0, 90.0, 200.0}) {
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        EXPECT_EQ(renderer.projectedRect[2], w) << angle;
        EXPECT_EQ(renderer.projectedRect[3], h) << angle;
        EXPECT_EQ(renderer.projectedRect[0], left) << angle;
    }
    // A translation moves the box without changing its extent; the whole-pixel rectangle may
    // gain or lose the one pixel that the rounding of its two edges decides.
    renderer.userTransformMatrix = GxMatrix<double>::translation(3.0, 0.0, 0.0);
    delete renderer.Render();
    EXPECT_NEAR(renderer.projectedBounds[1] - renderer.projectedBounds[0], extent, 1e-9);
    EXPECT_NEAR(renderer.projectedRect[2], w, 1.0);
    EXPECT_NE(renderer.projectedRect[0], left);
    // Half the zoom value halves the parallel scale and so doubles the drawn size. The margin of
    // 10 pixels lies well above the one pixel that rounding can account for.
    renderer.SetUserZoom(0.5); // draws larger
    delete renderer.Render();
    EXPECT_GT(renderer.projectedRect[2], w + 10);
}

// The search for the smallest x starts at 1.0, and with corners from 2 to 3 nothing replaces it.
// The half extent is then 1 about the centre 1, which gives 0 to 2 in normalised units and pixels
// 50 to 150, past the right edge of the 100-pixel viewport.
TEST_F(ConstrainedRenderer, ProjectedCornersToTheRightStillStartFromTheSentinel)
{
    renderer.SetViewport(0, 0, 100, 100);
    renderer.initialCameraPosition = Vec(0, 0, 1);
    renderer.cameraUp = Vec(0, 1, 0);
    renderer.projectionMatrix = GxMatrix<double>::identity(4);
    const double rotation[6] = {2, 3, -0.5, 0.5, -0.2, 0.2}; // x > 1 everywhere
    std::copy(rotation, rotation + 6, renderer.rotationBounds);
    renderer.viewMatrix = GxMatrix<double>::identity(4);
    renderer.inverseViewProjectionMatrix = GxMatrix<double>::identity(4);
    renderer.userTransformMatrix = GxMatrix<double>::translation(1.0, 0.0, 0.0);
    renderer.ProjectBounds();
    // xmin stays at the starting 1.0: half-extent (3 - 1) / 2 about the centre 1.
    EXPECT_NEAR(renderer.projectedBounds[0], (0.0 + 1.0) * 50, 1e-12);
    EXPECT_NEAR(renderer.projectedBounds[1], (2.0 + 1.0) * 50, 1e-12);
}

// Calls the fitting step directly, with a hand-made projection and no volume attached. The two
// matrices of the projection turn in opposite directions, so a result that swapped them would be
// caught.
class FitToViewport : public ::testing::Test {
protected:
    // A 4 x 3 projection with distinct values, column c of row r holding 10 r + c.
    FitToViewport()
        : projection(4, 3, 1.0, 1.0, Vec(0, 0, 0), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0), 0, 0,
                     GxMatrix<double>::rotateZ(5), GxMatrix<double>::rotateZ(-5)),
          size(4, 3, 1)
    {
        for (unsigned int r = 0; r < 3; ++r)
            for (unsigned int c = 0; c < 4; ++c) projection.pixel(c, r) = static_cast<float>(10 * r + c);
    }

    // Writes the target rectangle straight into the renderer and wraps the result, which the
    // caller owns. A refused rectangle gives an empty pointer. Pan and flipping are not reset
    // here, so they carry over from one call to the next within a test.
    std::unique_ptr<GxRenderedImage> fit(double left, double top, double w, double h, bool mirror)
    {
        renderer.projectedRect[0] = left;
        renderer.projectedRect[1] = top;
        renderer.projectedRect[2] = w;
        renderer.projectedRect[3] = h;
        return std::unique_ptr<GxRenderedImage>(renderer.InterpolateRenderedImage(&projection, size, mirror));
    }

    MipProbe renderer;
    GxRenderedImage projection;
    GxVector3D<unsigned int> size;
};

TEST_F(FitToViewport, SameSizeCopiesMirrorsAndFlips)
{
    auto same = fit(0, 0, 4, 3, false);
    auto mirrored = fit(0, 0, 4, 3, true);
    // Flipping stays on once set, so the plain and the mirrored image have to be made before this.
    renderer.setVerticalFlipping(true);
    auto flipped = fit(0, 0, 4, 3, false);
    for (unsigned int r = 0; r < 3; ++r) {
        for (unsigned int c = 0; c < 4; ++c) {
            EXPECT_EQ(same->pixel(c, r), projection.pixel(c, r));
            EXPECT_EQ(mirrored->pixel(c, r), projection.pixel(3 - c, r));
            EXPECT_EQ(flipped->pixel(c, r), projection.pixel(c, 2 - r));
        }
    }
    EXPECT_EQ(same->indexToWorldMatrix, projection.indexToWorldMatrix);
    EXPECT_EQ(same->worldToIndexMatrix, projection.worldToIndexMatrix);
    // Mirroring is expressed as a negative spacing: the image walks through the projection's
    // columns backwards.
    EXPECT_EQ(mirrored->getSpacingX(), -1.0);
}

TEST_F(FitToViewport, PlacementIsTheRectangleCornerPlusThePan)
{
    renderer.Pan(Vec(20, -7, 0), 1); // offset (-20, 7)
    auto image = fit(100.0, 50.0, 8, 6, false);
    EXPECT_EQ(image->screenX, 80);
    EXPECT_EQ(image->screenY, 57);
    EXPECT_EQ(image->getWidth(), 8u);
    EXPECT_EQ(image->getHeight(), 6u);
}

TEST_F(FitToViewport, DoubleWidthSamplesHalfwayBetweenPixelCentres)
{
    auto image = fit(0, 0, 8, 3, false); // rx = 0.5
    EXPECT_DOUBLE_EQ(image->getSpacingX(), 0.5);
    // Columns 0 and 1 sample the projection at -0.25 and 0.25; -0.25 clamps to the edge.
    EXPECT_FLOAT_EQ(image->pixel(0, 1), projection.pixel(0, 1));
    // Row 1 holds 10 and 11 in its first two columns, so a quarter of the way between them gives
    // 10.25.
    EXPECT_FLOAT_EQ(image->pixel(1, 1), 0.75f * projection.pixel(0, 1) + 0.25f * projection.pixel(1, 1));
    // Column 7 samples at -0.25 + 7 * 0.5 = 3.25, beyond the last column 3, and clamps to that
    // edge.
    EXPECT_FLOAT_EQ(image->pixel(7, 1), projection.pixel(3, 1));
}

// Zero, negative, NaN and infinite sizes are each turned down with a null result, before they
// could be converted to a pixel count.
TEST_F(FitToViewport, RectangleWithoutAreaGivesNoImage)
{
    EXPECT_EQ(fit(0, 0, 0, 3, false), nullptr);
    EXPECT_EQ(fit(0, 0, 4, -2, false), nullptr);
    EXPECT_EQ(fit(0, 0, kNaN, 3, false), nullptr);
    EXPECT_EQ(fit(0, 0, 4, HUGE_VAL, false), nullptr);
}

} // namespace

namespace {

struct ClipCase {
    const char* name;
    unsigned int nx, ny, nz;
    double sx, sy, sz;
    int viewportWidth, viewportHeight;
    // Zoom values below 1 draw the volume larger, so 0.25 is the strongest enlargement.
    double angle, zoom;
    int panX, panY; // whole screen pixels right and down
    bool flip;
    bool compareWhole; // the whole image is small enough to make for the comparison
};

class RenderedImageClipping : public ::testing::TestWithParam<ClipCase> {};

// Render returns the part of the whole fitted image that lies inside the viewport: never more
// pixels than the viewport, and those it has are the whole image's, bit for bit, where the whole
// image would put them.
TEST_P(RenderedImageClipping, IsThePartOfTheWholeImageInsideTheViewport)
{
    const ClipCase& c = GetParam();
    MedicalVolume<unsigned short> volume;
    testing_volumes::fill(volume, c.nx, c.ny, c.nz, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>((x * 37 + y * 101 + z * 503) % 3000);
    });
    volume.setSpacing(c.sx, c.sy, c.sz);
    MipProbe renderer;
    renderer.SetViewport(0, 0, c.viewportWidth, c.viewportHeight);
    renderer.SetVolume(&volume);
    renderer.SetUserZoom(c.zoom);
    // Pan subtracts its argument from the offset, so the signs are reversed here to move the
    // picture right and down by panX and panY.
    renderer.Pan(Vec(-c.panX, -c.panY, 0), 1);
    renderer.setVerticalFlipping(c.flip);
    renderer.SetAngularPosition(c.angle);
    const std::unique_ptr<GxRenderedImage> image(renderer.Render());
    ASSERT_NE(image, nullptr);
    EXPECT_LE(image->getWidth(), static_cast<unsigned int>(c.viewportWidth));
    EXPECT_LE(image->getHeight(), static_cast<unsigned int>(c.viewportHeight));
    // An image panned wholly out of view has no pixels, and its position is then left unchecked.
    if (image->getWidth() > 0 && image->getHeight() > 0) {
        EXPECT_GE(image->screenX, 0);
        EXPECT_GE(image->screenY, 0);
        EXPECT_LE(image->screenX + static_cast<int>(image->getWidth()), c.viewportWidth);
        EXPECT_LE(image->screenY + static_cast<int>(image->getHeight()), c.viewportHeight);
    }
    // Read only after Render, which computes the rectangle for the current camera.
    const double rectWidth = renderer.projectedRect[2], rectHeight = renderer.projectedRect[3];
    if (!c.compareWhole) {
        EXPECT_GT(rectWidth * rectHeight, 1e8) << "a whole image far larger than the viewport";
        return;
    }

    // The whole image: the projection resampled over the whole rectangle, mirrored from 180
    // degrees on and flipped with vertical flipping, at the rectangle's corner plus the pan.
    const GxRenderedImage* projection = renderer.getImageFromCache(c.angle);
    ASSERT_NE(projection, nullptr);
    const double w = projection->getWidth(), h = projection->getHeight();
    const double rx = w / rectWidth, ry = h / rectHeight;
    const bool mirror = c.angle >= 180;
    // A pixel x samples the projection at x times the spacing minus the origin. Unmirrored, with
    // rx = 0.5, that starts at -0.25; mirrored, with w = 4, it starts at 3.25 and steps by -0.5
    // down to -0.25, the same positions in reverse. Flipping does the same for the rows.
    GxRenderedImage whole(static_cast<unsigned int>(rectWidth), static_cast<unsigned int>(rectHeight),
                          mirror ? -rx : rx, c.flip ? -ry : ry,
                          Vec(mirror ? -(w - 1) - (1 - rx) * 0.5 : (1 - rx) * 0.5,
                              c.flip ? -(h - 1) - (1 - ry) * 0.5 : (1 - ry) * 0.5, 0),
                          0.0f, Vec(0, 0, 1), Vec(1, 0, 0),
                          static_cast<int>(std::trunc(renderer.panOffset[0] + renderer.projectedRect[0])),
                          static_cast<int>(std::trunc(renderer.panOffset[1] + renderer.projectedRect[1])),
                          projection->worldToIndexMatrix, projection->indexToWorldMatrix);
    com::velorn::imaging::BiLinearSliceInterpolation().interpolate(*projection, whole);
    // Cuts the range from start to start + length down to the viewport. A start of -40 with length
    // 100 leaves 0 to 60. A range wholly outside gives end equal to first, hence length zero and
    // never a negative one: start 5100 in a viewport of 200 leaves 200 to 200.
    const auto part = [](int start, unsigned int length, int viewport, int& first, int& end) {
        first = std::min(std::max(start, 0), viewport);
        end = std::max(first, std::min(start + static_cast<int>(length), viewport));
    };
    int left, right, top, bottom;
    part(whole.screenX, whole.getWidth(), c.viewportWidth, left, right);
    part(whole.screenY, whole.getHeight(), c.viewportHeight, top, bottom);
    EXPECT_EQ(image->getWidth(), static_cast<unsigned int>(right - left));
    EXPECT_EQ(image->getHeight(), static_cast<unsigned int>(bottom - top));
    if (right > left && bottom > top) {
        EXPECT_EQ(image->screenX, left);
        EXPECT_EQ(image->screenY, top);
    }
    // Collects the outcome in one flag, so that a mismatch reports one failure and not one per
    // pixel. Comparing the bytes is stricter than ==, as it tells 0 from -0.
    bool same = true;
    for (unsigned int y = 0; y < image->getHeight(); ++y)
        for (unsigned int x = 0; x < image->getWidth(); ++x) {
            // Shifts from the clipped image to the whole one through their screen positions: if
            // the whole image starts at -30 and the clipped one at 0, pixel 0 is compared with
            // pixel 30.
            const float expected = whole.pixel(x + image->screenX - whole.screenX, y + image->screenY - whole.screenY);
            same = same && std::memcmp(&image->pixel(x, y), &expected, sizeof(float)) == 0;
        }
    EXPECT_TRUE(same);
    // Its geometry is the part's: pixel x lies where the whole image's pixel x + offset does.
    const double offset = image->screenX - whole.screenX;
    // The origin is subtracted when sampling, so skipping pixels on the left lowers it: 30 skipped
    // pixels at a spacing of 0.5 take off 15.
    EXPECT_NEAR(image->getOrigin().x(), whole.getOrigin().x() - offset * whole.getSpacingX(), 1e-9);
    EXPECT_EQ(image->getSpacingX(), whole.getSpacingX());
    EXPECT_EQ(image->indexToWorldMatrix, whole.indexToWorldMatrix);
}

// The cases cover a picture wholly inside, one larger than the viewport on all sides, one partly
// outside while mirrored and flipped, and two panned out completely, by 5000 pixels. The last two
// cases check only the size and position limits, because their whole images are too large to
// build.
INSTANTIATE_TEST_SUITE_P(
    Render, RenderedImageClipping,
    ::testing::Values(ClipCase{"InsideTheViewport", 24, 20, 10, 1, 1, 1, 300, 300, 30, 1, 0, 0, false, true},
                      ClipCase{"ZoomedPastEveryEdge", 24, 20, 10, 1, 1, 1, 160, 120, 30, 0.25, 0, 0, false, true},
                      ClipCase{"PannedPartlyOutMirroredFlipped", 24, 20, 10, 1, 1, 1, 200, 150, 200, 0.5, -90, 70,
                               true, true},
                      ClipCase{"PannedWhollyOutToTheRight", 24, 20, 10, 1, 1, 1, 200, 150, 30, 1, 5000, 0, false, true},
                      ClipCase{"PannedWhollyOutAbove", 24, 20, 10, 1, 1, 1, 200, 150, 30, 1, 0, -5000, false, true},
                      // The volumes whose whole images would take 0.5 GB and 25 GB.
                      ClipCase{"OneColumnOfVoxels", 1, 512, 1, 1, 1, 1, 512, 512, 0, 1, 0, 0, false, false},
                      ClipCase{"ExtremeSpacings", 4, 3, 2, 1e-6, 1e6, 1, 512, 512, 0, 1, 0, 0, false, false}),
    [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

} // namespace
