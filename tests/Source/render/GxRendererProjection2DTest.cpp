/*
 * Checks the projection renderer's minimum, average and maximum modes against a
 * one-voxel-at-a-time definition, against the maximum-intensity renderer and against its own
 * results reached by other routes. A typical test fills a volume, hands its address to a renderer,
 * sets mode, slab and crop box, then sets an angle and renders. Rendering leaves an unmirrored or
 * mirrored view on screen and a projection in the renderer's cache, and most pixel checks read
 * that cached projection by angle. The order matters: a crop box needs a volume first, setting a
 * volume drops the box, and changing a projection setting empties the cache. Screen-to-voxel
 * picking is tested after two renders at the same angle.
 */
#include <GxRendererProjection2D.h>

#include <PlainProjection.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;
using Index = GxVector3D<int>;

// Renders at angle and checks the cached projection against the plain definition.
void expectPlainProjection(ProjectionProbe& r, const MedicalVolume<unsigned short>& v, double angle)
{
    SCOPED_TRACE(angle);
    r.SetAngularPosition(angle);
    // The caller owns the picture that Render returns, while the projection read from the cache
    // below stays with the renderer and is not deleted here. A failed ASSERT leaves only this
    // helper, so the calling loop still goes on to its next angle.
    std::unique_ptr<GxRenderedImage> shown(r.Render());
    ASSERT_NE(shown, nullptr);
    const GxRenderedImage* projection = r.getImageFromCache(angle);
    ASSERT_NE(projection, nullptr);
    const GxVector3D<unsigned int> size(projection->getWidth(), projection->getHeight(), 1);
    // The width is the projected width rounded to the nearest whole column, with an exact half
    // going down: 12.6 gives floor(13.099999) = 13, but 12.5 gives floor(12.999999) = 12.
    ASSERT_EQ(size.x(), static_cast<unsigned int>(std::floor(r.projectedWidth + 0.499999)));
    // Each output row belongs to one slice, so the height is the slice count whatever the angle.
    ASSERT_EQ(size.y(), v.getDimensionZ());
    // The angle is first rounded to a whole degree and then folded into the half turn from 0 to
    // below 180. For 200 that leaves 20 and for 301 it leaves 121, so a view from behind carries
    // the matrix of the view in front of it.
    EXPECT_EQ(projection->indexToWorldMatrix,
              GxMatrix<double>::rotateZ(std::fmod(std::floor(angle + 0.5), 180.0)) * r.volumeToWorldMatrix);
    // The region is asked for with the angle as given, not the folded one, because an offset slab
    // changes sides from 180 degrees on. Rays that meet no voxel are expected to show the lowest
    // rescaled value, which is passed in as the last argument.
    expectSamePixels(*projection, plain_projection::project(v, r.projectedWidth, size, projection->indexToWorldMatrix,
                                                            r.GetProjectionMode(), plain_projection::regionOf(r, angle),
                                                            static_cast<float>(plain_projection::lowestValue(v))));
}

// Each case stresses the kernels against the one-voxel-at-a-time definition: plane sizes that
// leave remainders of the vector steps, slice counts that leave short passes, fewer slices than
// workers, columns narrower or wider than voxels, the offset tables of a scrambled layout, planes
// large enough for the widest vector loops, and slabs and crop boxes that keep all, part or none
// of the volume.
struct ModeCase {
    // Becomes the suffix of the test's name, so it must be unique in the list and hold only
    // letters, digits and underscores.
    const char* name;
    GxProjectionMode mode;
    // Voxel counts along x, y and z; nx times ny is the plane size and nz the number of output
    // rows.
    unsigned int nx, ny, nz;
    // Voxel spacing along x and y in millimetres, which decides how many voxels of a slice share
    // an output column.
    double sx, sy;
    unsigned int workers;
    bool scrambled;
    double slab; // millimetres; 0 for none
    // Read only when slab is above 0.
    double offset;
    // Asks for a box that the test derives from the voxel counts, so the cases don't carry its
    // corners.
    bool crop;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in reports; without it a
// failing case would be shown as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

using ProjectionModes = testing_volumes::WorkerCountTest<ModeCase>;

// One renderer goes through all the angles without being reset, so later angles also run with the
// projections of earlier ones in the cache.
TEST_P(ProjectionModes, FollowThePlainDefinitionAtEveryAngle)
{
    const ModeCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, c.nx, c.ny, c.nz, c.sx, c.sy);
    if (c.scrambled) testing_volumes::useScrambledLayout(v);
    com::velorn::setNumberOfProcessors(c.workers);
    ProjectionProbe r;
    r.SetViewport(0, 0, 120, 100);
    r.SetVolume(&v);
    r.SetProjectionMode(c.mode);
    // A thickness of 0 means that SetSlab is not called at all, since the renderer refuses a slab
    // of zero thickness with an exception.
    if (c.slab > 0.0) r.SetSlab(c.slab, c.offset);
    if (c.crop) {
        // Gives the margin only if the axis has more than twice that many voxels, so a short axis
        // is left whole instead of yielding an empty box. The margins differ between the two ends
        // and between axes, so swapped ends or axes show up. For 19 x 14 x 12 voxels the box runs
        // from (2, 1, 1) to (15, 11, 10).
        const auto inner = [](unsigned int n, int margin) { return n > unsigned(2 * margin) ? margin : 0; };
        r.SetCropBox(Index(inner(c.nx, 2), inner(c.ny, 1), inner(c.nz, 1)),
                     Index(static_cast<int>(c.nx) - 1 - inner(c.nx, 3), static_cast<int>(c.ny) - 1 - inner(c.ny, 2),
                           static_cast<int>(c.nz) - 1 - inner(c.nz, 1)));
    }
    // The list has both axis-aligned views, oblique ones and two from behind. 301 lies opposite
    // 121, so it can be served from the projection already cached when the slab is centred, but
    // needs its own when the slab is offset.
    for (double angle : {0.0, 37.0, 45.0, 90.0, 121.0, 179.0, 200.0, 301.0}) expectPlainProjection(r, v, angle);
}

using M = GxProjectionMode;
// The slab cases bracket the extremes: 1000 mm around the axis takes in the whole volume, 2 mm at
// an offset of 500 mm reaches no voxel, and 0.3 mm is thinner than a voxel. Three slices for eight
// workers leave some workers idle. The two large planes have 70 x 61 = 4270 voxels and exactly 64
// x 64 = 4096.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectionModes,
    ::testing::Values(
        ModeCase{"MaximumOddPlane", M::maximum, 13, 11, 19, 1.0, 1.0, 3, false, 0, 0, false},
        ModeCase{"MinimumOddPlane", M::minimum, 13, 11, 19, 1.0, 1.0, 3, false, 0, 0, false},
        ModeCase{"AverageOddPlaneOneWorker", M::average, 13, 11, 19, 1.0, 1.0, 1, false, 0, 0, false},
        ModeCase{"MinimumFewerSlicesThanWorkers", M::minimum, 21, 5, 3, 1.0, 1.0, 8, false, 0, 0, false},
        ModeCase{"AverageFewerSlicesThanWorkers", M::average, 21, 5, 3, 1.0, 1.0, 8, false, 0, 0, false},
        ModeCase{"MinimumNarrowColumns", M::minimum, 30, 12, 10, 0.5, 1.25, 2, false, 0, 0, false},
        ModeCase{"AverageWideColumns", M::average, 12, 30, 10, 1.25, 0.5, 2, false, 0, 0, false},
        ModeCase{"AverageSingleVoxelRows", M::average, 1, 40, 11, 1.0, 1.0, 2, false, 0, 0, false},
        ModeCase{"MaximumSlabPart", M::maximum, 17, 15, 9, 0.7, 1.1, 2, false, 4.0, 0, false},
        ModeCase{"MinimumSlabPartOffset", M::minimum, 17, 15, 9, 0.7, 1.1, 3, false, 4.0, 2.5, false},
        ModeCase{"AverageSlabPartOffset", M::average, 17, 15, 9, 0.7, 1.1, 3, false, 5.0, -3.0, false},
        ModeCase{"AverageThinSlab", M::average, 16, 16, 5, 1.0, 1.0, 2, false, 0.3, 0.2, false},
        ModeCase{"AverageSlabCoveringAll", M::average, 13, 11, 7, 1.0, 1.0, 2, false, 1000.0, 0, false},
        ModeCase{"MinimumSlabCoveringNone", M::minimum, 13, 11, 7, 1.0, 1.0, 2, false, 2.0, 500.0, false},
        ModeCase{"MaximumSlabCoveringNone", M::maximum, 13, 11, 7, 1.0, 1.0, 2, false, 2.0, -500.0, false},
        ModeCase{"MaximumCropBox", M::maximum, 19, 14, 12, 1.0, 0.8, 3, false, 0, 0, true},
        ModeCase{"MinimumCropBoxAndSlab", M::minimum, 19, 14, 12, 1.0, 0.8, 4, false, 6.0, 1.0, true},
        ModeCase{"AverageCropBox", M::average, 19, 14, 12, 1.0, 0.8, 3, false, 0, 0, true},
        ModeCase{"MinimumScrambled", M::minimum, 17, 6, 12, 0.7, 1.1, 4, true, 0, 0, true},
        ModeCase{"AverageScrambledSlab", M::average, 13, 11, 19, 1.0, 1.0, 1, true, 5.0, 1.0, false},
        // Planes of 4096 voxels and more, and rows long enough for the widest vector loops.
        ModeCase{"MinimumLargePlane", M::minimum, 70, 61, 11, 1.0, 1.0, 2, false, 0, 0, false},
        ModeCase{"AverageLargePlaneSlabAndCrop", M::average, 64, 64, 12, 0.6, 0.9, 3, false, 20.0, 4.0, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// A volume of random values whose picture the MIP renderer also draws.
struct SameAsMipCase {
    // Used as the test's name suffix, under the same rules as the name in ModeCase.
    const char* name;
    unsigned int nx, ny, nz;
    double sx, sy;
    bool scrambled;
};

void PrintTo(const SameAsMipCase& c, std::ostream* os) { *os << c.name; }

// Parameterised suite; its tests run under the prefix "Cases/", which keeps them apart from the
// plain TEST of the same suite name further down.
class MaximumWithoutSlab : public ::testing::TestWithParam<SameAsMipCase> {};

// No mode, slab, crop box or sampling is set on the second renderer, so this also pins down its
// defaults: the maximum over the whole volume with nearest-column sampling.
TEST_P(MaximumWithoutSlab, IsTheMipImagePixelForPixel)
{
    const SameAsMipCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, c.nx, c.ny, c.nz, c.sx, c.sy);
    if (c.scrambled) testing_volumes::useScrambledLayout(v);
    GxRendererMipProjection2D mip;
    GxRendererProjection2D modes;
    // The element type is spelled out because a bare list of two different pointer types has no
    // common type to deduce. Through the shared base class both renderers get the very same calls.
    for (GxRendererVolumeConstrained2D* r : std::vector<GxRendererVolumeConstrained2D*>{&mip, &modes}) {
        r->SetViewport(0, 0, 150, 110);
        r->SetVolume(&v);
        // Zoom and pan move the picture off its default placement, so the comparison also covers
        // the screen mappings under a user's view and not just a centred one.
        r->SetUserZoom(0.8);
        r->Pan(Vec(7, -3, 0), 1.0);
    }
    // Steps of 23 degrees give 16 views, of which 184 to 345 are from behind. Folded by 180 these
    // become 4, 27, 50 and so on, none of which is a multiple of 23 in the front half, so no view
    // finds its projection ready from an earlier angle.
    for (double angle = 0.0; angle < 360.0; angle += 23.0) {
        SCOPED_TRACE(angle);
        mip.SetAngularPosition(angle);
        modes.SetAngularPosition(angle);
        // Twice: the first render makes the projection, the second shows the cached one.
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<GxRenderedImage> expected(mip.Render()), actual(modes.Render());
            expectSameImage(*actual, *expected);
        }
        // The pictures on screen have gone through zoom, pan and mirroring, so the projections
        // beneath them are compared on their own as well.
        expectSameImage(*modes.getImageFromCache(angle), *mip.getImageFromCache(angle));
        // Picking follows the two renders above, so it works on this angle's projection. The
        // indices are compared exactly, without a tolerance.
        for (double x : {40.5, 75.0, 101.2})
            EXPECT_EQ(modes.getVolumeIndexFromScreenPoint(x, 55.0), mip.getVolumeIndexFromScreenPoint(x, 55.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MaximumWithoutSlab,
                         ::testing::Values(SameAsMipCase{"OddPlane", 13, 11, 19, 1.0, 1.0, false},
                                           SameAsMipCase{"AnisotropicPlane", 30, 12, 10, 0.5, 1.25, false},
                                           SameAsMipCase{"LargePlane", 70, 61, 11, 1.0, 1.0, false},
                                           SameAsMipCase{"Scrambled", 17, 6, 12, 0.7, 1.1, true}),
                         [](const ::testing::TestParamInfo<SameAsMipCase>& info) {
                             return std::string(info.param.name);
                         });

// An angle between whole degrees is shown as the whole degree it rounds to: both renderers mirror
// the same views (179.7 rounds to 180, seen from behind), from the picture to the screen mappings.
TEST(MaximumWithoutSlab, BothRenderersMirrorFractionalAnglesAlike)
{
    // All three extents differ and the values are random, so a view mirrored by one renderer and
    // not by the other can't pass as equal.
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 15, 12, 7, 1.0, 1.0);
    GxRendererMipProjection2D mip;
    GxRendererProjection2D modes;
    for (GxRendererVolumeConstrained2D* r : std::vector<GxRendererVolumeConstrained2D*>{&mip, &modes}) {
        r->SetViewport(0, 0, 90, 70);
        r->SetVolume(&v);
    }
    // The values sit on both sides of the turning points. 179.4 becomes 179, seen from the front,
    // while 179.5, 179.7 and 180.4 become 180, seen from behind. 359.7 becomes 360, which is the
    // front view at 0, but 359.4 stays behind at 359. Of the rest, -0.6 becomes -1, the same as
    // 359, and both -179.7 and 539.7 come out at 180.
    for (double angle : {179.4, 179.5, 179.7, 180.4, 359.4, 359.7, -0.6, -179.7, 539.7}) {
        SCOPED_TRACE(angle);
        mip.SetAngularPosition(angle);
        modes.SetAngularPosition(angle);
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<GxRenderedImage> expected(mip.Render()), actual(modes.Render());
            expectSameImage(*actual, *expected);
        }
        // The cached view looked up by the angle as given, as a caller may.
        EXPECT_EQ(modes.isImageInCache(angle), mip.isImageInCache(angle));
        // The lookup takes the fractional angle itself, so the cache has to round it the same way
        // Render does. A null result ends the test here, before the mappings are compared.
        ASSERT_NE(mip.getImageFromCache(angle), nullptr);
        ASSERT_NE(modes.getImageFromCache(angle), nullptr);
        // The three voxels lie off the middle of the 15 x 12 x 7 volume, where a mirrored mapping
        // would give a different screen point.
        for (const Vec& index : {Vec(2, 3, 1), Vec(13, 1, 5), Vec(7, 10, 3)})
            EXPECT_EQ(modes.getScreenPointFromVolumeIndex(index), mip.getScreenPointFromVolumeIndex(index));
        for (double x : {30.5, 45.0, 61.2})
            EXPECT_EQ(modes.getVolumeIndexFromScreenPoint(x, 35.0), mip.getVolumeIndexFromScreenPoint(x, 35.0));
    }
}

// Gives each test two renderers on one shared volume. Each keeps its own cache and settings, so
// one can serve as the reference for the other.
class SlabRenderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing_volumes::fillRandom(volume, 23, 19, 9, 1.0, 1.0);
        for (ProjectionProbe* r : {&renderer, &other}) {
            r->SetViewport(0, 0, 100, 80);
            r->SetVolume(&volume);
        }
    }

    // Makes sure that the projection for this angle is in the renderer's cache; the picture itself
    // is of no interest and is deleted at once.
    void render(GxRendererProjection2D& r, double angle)
    {
        r.SetAngularPosition(angle);
        delete r.Render();
    }

    // Declared before the renderers, which hold its address: members are destroyed in reverse
    // order, so the volume outlives them.
    MedicalVolume<unsigned short> volume;
    ProjectionProbe renderer, other;
};

// Seen from 180 degrees on, the view is the mirror image of the view 180 degrees before it only
// when the slab is centred on the axis; an offset slab lies on the other side of the axis then.
TEST_F(SlabRenderer, ViewsFromBehindShareProjectionsOnlyForACentredSlab)
{
    renderer.SetProjectionMode(GxProjectionMode::average);
    // Without an offset the slab covers depths -3 to 3 mm. Negating the depth, as a half turn
    // does, leaves that range unchanged, so the projection made at 30 serves 210 too.
    renderer.SetSlab(6.0);
    render(renderer, 30);
    render(renderer, 210);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 1);
    // Compares addresses, not pixels: both angles must lead to the same cached object.
    EXPECT_EQ(renderer.getImageFromCache(210), renderer.getImageFromCache(30));

    // Changing the offset empties the cache, so the count of 2 below comes only from the next two
    // renders. In the depth of the 30 degree view the slab now covers -5.5 to 0.5 mm from the
    // front and -0.5 to 5.5 mm from behind.
    renderer.SetSlab(6.0, 2.5);
    render(renderer, 30);
    render(renderer, 210);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 2);
    ASSERT_NE(renderer.getImageFromCache(210), renderer.getImageFromCache(30));

    // The view from behind is the projection in front with the offset negated, shown mirrored.
    other.SetProjectionMode(GxProjectionMode::average);
    // With the offset negated the two ranges swap: this renderer sees -0.5 to 5.5 mm from the
    // front, which is what the first one sees from behind. The cached projections can therefore be
    // compared crosswise.
    other.SetSlab(6.0, -2.5);
    render(other, 30);
    render(other, 210);
    expectSameImage(*renderer.getImageFromCache(210), *other.getImageFromCache(30));
    expectSameImage(*renderer.getImageFromCache(30), *other.getImageFromCache(210));
    renderer.SetAngularPosition(210);
    other.SetAngularPosition(210);
    // Setting the slab to the first renderer's value empties this cache, so its picture at 210
    // comes from a projection made afresh, while the first renderer shows the one it had cached.
    // Both must look the same.
    other.SetSlab(6.0, 2.5);
    std::unique_ptr<GxRenderedImage> behind(renderer.Render()), again(other.Render());
    expectSameImage(*behind, *again);
}

// The checks form a chain in which each leaves its setting for the next. The repeated calls count
// as "the same" only because the line before them has just set that value, so the lines can't be
// reordered freely.
TEST_F(SlabRenderer, ChangingModeSlabOrCropBoxEmptiesTheCache)
{
    // Fills the cache for two front views that can't share a projection, applies the change and
    // returns what is left: 0 if the change emptied the cache, 2 if it kept it. An emptied cache
    // is filled again by the next call.
    const auto cachedAfter = [this](const std::function<void()>& change) {
        render(renderer, 40);
        render(renderer, 100);
        change();
        return renderer.getNumberOfImagesInCache();
    };
    EXPECT_EQ(cachedAfter([this] { renderer.SetProjectionMode(GxProjectionMode::minimum); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.SetProjectionMode(GxProjectionMode::minimum); }), 2) << "the same mode";
    EXPECT_EQ(cachedAfter([this] { renderer.SetSlab(5.0, 1.0); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.SetSlab(5.0, 1.0); }), 2) << "the same slab";
    // Only the offset differs from the slab in force, and that alone must be enough to empty the
    // cache.
    EXPECT_EQ(cachedAfter([this] { renderer.SetSlab(5.0, 1.5); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.ClearSlab(); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.ClearSlab(); }), 2) << "no slab already";
    EXPECT_EQ(cachedAfter([this] { renderer.SetCropBox(Index(1, 1, 1), Index(10, 10, 5)); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.SetCropBox(Index(1, 1, 1), Index(10, 10, 5)); }), 2) << "the same box";
    EXPECT_EQ(cachedAfter([this] { renderer.ClearCropBox(); }), 0);
    // The volume has 23 x 19 x 9 voxels, so this box clips to (0, 0, 0) to (22, 18, 8), which is
    // all of it. No box was in force before, so nothing changes and the projections remain valid.
    EXPECT_EQ(cachedAfter([this] { renderer.SetCropBox(Index(-5, 0, 0), Index(40, 18, 8)); }), 2)
        << "a box around the whole volume is no crop box";
    EXPECT_EQ(cachedAfter([this] { renderer.SetSampling(GxProjectionSampling::Linear); }), 0);
    EXPECT_EQ(cachedAfter([this] { renderer.SetSampling(GxProjectionSampling::Linear); }), 2) << "the same sampling";
    EXPECT_EQ(cachedAfter([this] { renderer.SetSampling(GxProjectionSampling::NearestColumn); }), 0);
    // Zoom acts on the way from the projection to the screen, so the cached projections stay
    // usable.
    EXPECT_EQ(cachedAfter([this] { renderer.SetUserZoom(2.0); }), 2);
    // Setting a volume empties the cache even when it is the same object, without looking at
    // whether its voxels have changed.
    EXPECT_EQ(cachedAfter([this] { renderer.SetVolume(&volume); }), 0);
}

// The settings as one value say what the single setters said, and setting them whole changes the
// cache exactly when a single setter would.
TEST_F(SlabRenderer, SettingsAsOneValueMatchTheSingleSetters)
{
    renderer.SetProjectionMode(GxProjectionMode::minimum);
    renderer.SetSlab(5.0, 1.0);
    renderer.SetCropBox(Index(-3, 1, 1), Index(10, 10, 5));
    renderer.SetSampling(GxProjectionSampling::Linear);
    // The settings read back hold the box after clipping, so the -3 given above comes out as 0.
    GxProjectionSettings settings = renderer.GetProjectionSettings();
    EXPECT_EQ(settings.mode, GxProjectionMode::minimum);
    EXPECT_EQ(settings.slabThickness, 5.0);
    EXPECT_EQ(settings.slabOffset, 1.0);
    EXPECT_TRUE(settings.cropped);
    EXPECT_EQ(settings.cropFirst, Index(0, 1, 1)) << "clipped to the volume";
    EXPECT_EQ(settings.cropLast, Index(10, 10, 5));
    EXPECT_EQ(settings.sampling, GxProjectionSampling::Linear);

    // Puts one projection in the cache, which the checks below use as a witness: the count stays 1
    // as long as no setting really changes.
    render(renderer, 40);
    other.SetProjectionSettings(settings);
    EXPECT_EQ(other.GetProjectionSettings(), settings);
    renderer.SetProjectionSettings(settings);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 1) << "the same settings keep the cache";
    // -8 is clipped to 0, the value already in force. The comparison must be made after clipping,
    // or this call would throw the projection away for nothing.
    settings.cropFirst = Index(-8, 1, 1);
    renderer.SetProjectionSettings(settings);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 1) << "a box that clips to the same box";
    settings.slabOffset = 2.0;
    renderer.SetProjectionSettings(settings);
    EXPECT_EQ(renderer.getNumberOfImagesInCache(), 0);
    EXPECT_EQ(renderer.getSlabOffset(), 2.0);

    // Starts from the defaults, so setting it also ends the slab, the minimum mode and the linear
    // sampling set earlier. Only the box is filled in, and as it holds the whole volume the
    // settings read back must equal plain defaults.
    GxProjectionSettings whole;
    whole.cropped = true;
    whole.cropFirst = Index(-5, 0, 0);
    whole.cropLast = Index(40, 18, 8);
    renderer.SetProjectionSettings(whole);
    EXPECT_FALSE(renderer.hasCropBox()) << "a box around the whole volume is no crop box";
    EXPECT_FALSE(renderer.hasSlab());
    EXPECT_EQ(renderer.GetProjectionSettings(), GxProjectionSettings());
}

// Each refused request leaves the mode, slab, crop box and cache as they were.
struct BadRequest {
    const char* name;
    // The one call that must throw; it gets a renderer the test has already set up with a volume,
    // settings and a cached projection.
    std::function<void(GxRendererProjection2D&)> request;
};

void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.name; }

class BadRequests : public ::testing::TestWithParam<BadRequest> {};

// Mode, slab and crop box are first set to values other than the defaults, so a request that
// resets them before throwing is noticed as much as one that half applies its own values.
TEST_P(BadRequests, ThrowAndChangeNothing)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 9, 8, 6, 1.0, 1.0);
    GxRendererProjection2D r;
    r.SetViewport(0, 0, 60, 60);
    r.SetVolume(&v);
    r.SetProjectionMode(GxProjectionMode::average);
    r.SetSlab(3.0, 1.0);
    r.SetCropBox(Index(1, 1, 1), Index(7, 6, 4));
    r.SetAngularPosition(20);
    // Leaves exactly one projection in the cache. The final count of 1 then shows that the refused
    // request neither emptied the cache nor added to it.
    delete r.Render();
    EXPECT_THROW(GetParam().request(r), RuntimeException);
    EXPECT_EQ(r.GetProjectionMode(), GxProjectionMode::average);
    EXPECT_EQ(r.getSlabThickness(), 3.0);
    EXPECT_EQ(r.getSlabOffset(), 1.0);
    EXPECT_EQ(r.getCropBoxFirst(), Index(1, 1, 1));
    EXPECT_EQ(r.getCropBoxLast(), Index(7, 6, 4));
    EXPECT_EQ(r.GetSampling(), GxProjectionSampling::NearestColumn);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 1);
}

// Every ordered comparison with NaN is false, so a check written as "thickness <= 0" would let it
// through; the cases below make sure it is refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The index boxes fail in two ways on the 9 x 8 x 6 volume. From (3, 3, 3) to (5, 2, 4) is empty
// as given, because y ends before it starts. The boxes starting at x = 9 or ending at z = -1 are
// well formed but have nothing left after clipping to 0 to 8 and 0 to 5. The enum casts make
// values that no enumerator has.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequests,
    ::testing::Values(
        BadRequest{"SlabOfZero", [](GxRendererProjection2D& r) { r.SetSlab(0.0); }},
        BadRequest{"NegativeSlab", [](GxRendererProjection2D& r) { r.SetSlab(-2.0); }},
        BadRequest{"SlabNotANumber", [](GxRendererProjection2D& r) { r.SetSlab(kNaN); }},
        BadRequest{"InfiniteSlab", [](GxRendererProjection2D& r) { r.SetSlab(kInfinity); }},
        BadRequest{"OffsetNotANumber", [](GxRendererProjection2D& r) { r.SetSlab(2.0, kNaN); }},
        BadRequest{"InfiniteOffset", [](GxRendererProjection2D& r) { r.SetSlab(2.0, -kInfinity); }},
        BadRequest{"UnknownMode", [](GxRendererProjection2D& r) { r.SetProjectionMode(static_cast<M>(7)); }},
        BadRequest{"EmptyCropBox", [](GxRendererProjection2D& r) { r.SetCropBox(Index(3, 3, 3), Index(5, 2, 4)); }},
        BadRequest{"CropBoxOutsideTheVolume",
                   [](GxRendererProjection2D& r) { r.SetCropBox(Index(9, 0, 0), Index(12, 7, 5)); }},
        BadRequest{"CropBoxBelowTheVolume",
                   [](GxRendererProjection2D& r) { r.SetCropBox(Index(0, 0, -9), Index(8, 7, -1)); }},
        BadRequest{"PatientBoxNotFinite",
                   [](GxRendererProjection2D& r) {
                       // Bounds come in pairs, lower then upper, for x, y and z; here the upper y
                       // bound is not a number.
                       const double bounds[6] = {0, 5, 0, kNaN, 0, 5};
                       r.SetCropBoxInPatientCoordinates(bounds);
                   }},
        BadRequest{"PatientBoxInsideOut",
                   [](GxRendererProjection2D& r) {
                       // The y pair runs from 4 down to 3 and must be refused rather than quietly
                       // swapped.
                       const double bounds[6] = {0, 5, 4, 3, 0, 5};
                       r.SetCropBoxInPatientCoordinates(bounds);
                   }},
        BadRequest{"PatientBoxBetweenVoxels",
                   [](GxRendererProjection2D& r) {
                       // The pair is in order, but with voxels 1 mm apart no centre lies between
                       // 2.2 and 2.8: the first index would round up to 3 and the last down to 2,
                       // leaving an empty range.
                       const double bounds[6] = {0, 5, 2.2, 2.8, 0, 5};
                       r.SetCropBoxInPatientCoordinates(bounds);
                   }},
        BadRequest{"PatientBoxOutsideTheVolume",
                   [](GxRendererProjection2D& r) {
                       const double bounds[6] = {100, 105, 0, 5, 0, 5};
                       r.SetCropBoxInPatientCoordinates(bounds);
                   }},
        BadRequest{"UnknownSampling",
                   [](GxRendererProjection2D& r) { r.SetSampling(static_cast<GxProjectionSampling>(5)); }},
        BadRequest{"SettingsWithABadSlab",
                   [](GxRendererProjection2D& r) {
                       // The mode is valid and differs from the one in force, while the slab is
                       // bad. The mode must still be average afterwards, so all the settings have
                       // to be checked before the first is applied.
                       GxProjectionSettings s;
                       s.mode = GxProjectionMode::minimum;
                       s.slabThickness = -1.0;
                       r.SetProjectionSettings(s);
                   }},
        BadRequest{"SettingsWithAnEmptyCropBox",
                   [](GxRendererProjection2D& r) {
                       // The same idea with a valid new sampling next to a box that starts at x =
                       // 9, one past the last voxel: the sampling must stay at nearest column.
                       GxProjectionSettings s;
                       s.sampling = GxProjectionSampling::Linear;
                       s.cropped = true;
                       s.cropFirst = Index(9, 0, 0);
                       s.cropLast = Index(12, 7, 5);
                       r.SetProjectionSettings(s);
                   }},
        BadRequest{"SettingsWithAnUnknownMode",
                   [](GxRendererProjection2D& r) {
                       GxProjectionSettings s;
                       s.mode = static_cast<M>(9);
                       r.SetProjectionSettings(s);
                   }},
        BadRequest{"AngleNotANumber",
                   [](GxRendererProjection2D& r) {
                       // The first angle is fine on its own. As the cache must still hold one
                       // projection, the whole list has to be checked before anything is
                       // projected.
                       r.ProjectAngles({10.0, kNaN});
                   }}),
    [](const ::testing::TestParamInfo<BadRequest>& info) { return std::string(info.param.name); });

TEST(GxRendererProjection2D, CropBoxNeedsAVolumeAndIsClippedToIt)
{
    // Without a volume there is nothing to clip a box to and nothing to project, so both calls are
    // refused.
    GxRendererProjection2D r;
    EXPECT_THROW(r.SetCropBox(Index(0, 0, 0), Index(1, 1, 1)), RuntimeException);
    EXPECT_THROW(r.ProjectAngles({0.0}), RuntimeException);
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 9, 8, 6, 1.0, 1.0);
    r.SetVolume(&v);
    EXPECT_FALSE(r.hasCropBox());
    // With no box set, the getter reports the last voxel of the volume, (8, 7, 5) for 9 x 8 x 6.
    EXPECT_EQ(r.getCropBoxLast(), Index(8, 7, 5));
    // Each bound is clipped by itself: x from -4 becomes 0, y up to 100 becomes 7, and bounds
    // already inside stay as they are.
    r.SetCropBox(Index(-4, 2, 3), Index(4, 100, 5));
    EXPECT_TRUE(r.hasCropBox());
    EXPECT_EQ(r.getCropBoxFirst(), Index(0, 2, 3));
    EXPECT_EQ(r.getCropBoxLast(), Index(4, 7, 5));
    // A new volume has indices of its own.
    r.SetVolume(&v);
    EXPECT_FALSE(r.hasCropBox());
}

// Patient coordinates follow the volume's index-to-patient matrix: index i lies at
// i * spacing - origin along each axis.
TEST(GxRendererProjection2D, PatientCropBoxKeepsTheVoxelsWhoseCentresItHolds)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 20, 16, 10, 0.5, 2.0);
    // The origin differs on each axis and is negative on y, so a wrong sign or a mixed-up axis
    // changes the resulting box.
    v.setOrigin(3.0, -1.0, 0.0);
    GxRendererProjection2D r;
    r.SetVolume(&v);
    // Position p is index (p + origin) / spacing. x: (1.2 + 3) / 0.5 = 8.4 to (4 + 3) / 0.5 = 14;
    // y: (-1 - 1) / 2 = -1, clipped to 0, to (6.5 - 1) / 2 = 2.75; z: -4 / 1.5, clipped, to 6 / 1.5 = 4.
    const double bounds[6] = {1.2, 4.0, -1.0, 6.5, -4.0, 6.0};
    // The first index is rounded up and the last down, so 8.4 gives 9 and 2.75 gives 2. A centre
    // exactly on a bound belongs to the box, as x = 14 and z = 4 show.
    r.SetCropBoxInPatientCoordinates(bounds);
    EXPECT_EQ(r.getCropBoxFirst(), Index(9, 0, 0));
    EXPECT_EQ(r.getCropBoxLast(), Index(14, 2, 4));
}

// A box in the voxel indices of another volume, mapped through the index map from that volume:
// a reordering with an axis reversed gives exactly the voxels of the box, and a fractional map
// the voxels whose indices lie within the mapped corners.
TEST(GxRendererProjection2D, CropBoxInAnotherFrameKeepsTheVoxelsItMapsTo)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 20, 16, 10, 0.5, 2.0);
    GxRendererProjection2D r;
    r.SetVolume(&v);
    // Index (i, j, k) of v shows voxel (k, 15 - j, i) of the other volume: i = c, j = 15 - b, k = a.
    GxMatrix<double> indexFromOther(4, 4);
    // Rows are the indices of this volume and columns those of the other one, with the shift in
    // column 3. Row 0 takes i from the third index, row 1 makes j = 15 minus the second, and row 2
    // takes k from the first.
    indexFromOther(0, 2) = 1.0;
    indexFromOther(1, 1) = -1.0;
    indexFromOther(1, 3) = 15.0;
    indexFromOther(2, 0) = 1.0;
    indexFromOther(3, 3) = 1.0;
    // The pairs are the first and last voxel per axis of the other volume. The third pair gives i
    // = 4 to 18 and the first k = 2 to 7. The reversed axis turns 3 to 9 into 12 down to 6, so the
    // mapped corners have to be put in order before they make a box.
    const double box[6] = {2, 7, 3, 9, 4, 18};
    r.SetCropBoxInFrame(box, indexFromOther);
    EXPECT_EQ(r.getCropBoxFirst(), Index(4, 6, 2));
    EXPECT_EQ(r.getCropBoxLast(), Index(18, 12, 7));

    const GxMatrix<double> halfSteps = GxMatrix<double>::scaling(0.5, 0.5, 0.5);
    // Halving gives 1.5 to 4.5, 0.5 to 15 and 0 to 3.5. Rounding inwards leaves 2 to 4, 1 to 15
    // and 0 to 3; the 15 is both the mapped corner and the volume's last row.
    const double fractional[6] = {3, 9, 1, 30, 0, 7};
    r.SetCropBoxInFrame(fractional, halfSteps);
    EXPECT_EQ(r.getCropBoxFirst(), Index(2, 1, 0));
    EXPECT_EQ(r.getCropBoxLast(), Index(4, 15, 3));

    GxMatrix<double> broken = halfSteps;
    // Spoils only the shift along the first axis, which is enough to make the mapped corners not
    // finite.
    broken(0, 3) = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(r.SetCropBoxInFrame(box, broken), RuntimeException);
    EXPECT_EQ(r.getCropBoxFirst(), Index(2, 1, 0)) << "a refused box changes nothing";
}

TEST(GxRendererProjection2D, RaysThatMeetNoVoxelShowTheLowestValue)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 12, 12, 4, [](unsigned int, unsigned int, unsigned int) { return 500; });
    // Slope and intercept per slice. Slice 3 gets a steeper slope and a lower intercept, so the
    // order of raw values and that of rescaled values no longer agree across slices.
    MedicalVolume<unsigned short>::RescaleTable table(4, {1.0, -1024.0});
    table[3] = {2.0, -1100.0};
    v.setRescaleSlopeAndIntercept(table);
    // This is the smallest raw value in the volume, but it rescales to 3 - 1024 = -1021, above the
    // -1060 of the next voxel. Searching the raw values alone would give the wrong lowest value.
    v.setVoxel(3, 4, 1, 3);
    v.setVoxel(5, 5, 3, 20); // 2 * 20 - 1100 = -1060, below -1024 + 3
    const float lowest = -1060.0f;
    ProjectionProbe r;
    r.SetViewport(0, 0, 80, 80);
    r.SetVolume(&v);
    r.SetSlab(2.0, 400.0); // far beyond the volume
    for (M mode : {M::minimum, M::average, M::maximum}) {
        SCOPED_TRACE(static_cast<int>(mode));
        r.SetProjectionMode(mode);
        r.SetAngularPosition(25);
        delete r.Render();
        const GxRenderedImage& projection = *r.getImageFromCache(25);
        // Each row is a slice and is rescaled with its own table entry. For the maximum that gives
        // 10 - 1024 = -1014 in rows 0 to 2 and 2 * 10 - 1100 = -1080 in row 3, while the other
        // modes show the same -1060 in every row.
        for (unsigned int row = 0; row < projection.getHeight(); ++row) {
            // The maximum shows its start value 10, rescaled, as the maximum-intensity projection.
            const float expected =
                mode == M::maximum ? static_cast<float>(10.0 * table[row].first + table[row].second) : lowest;
            for (unsigned int column = 0; column < projection.getWidth(); ++column)
                ASSERT_EQ(projection.pixel(column, row), expected) << column << ", " << row;
        }
    }
}

TEST(GxRendererProjection2D, AverageIsTheMeanInPhysicalUnits)
{
    // Along the rays of angle 0 every voxel column of a row shares its column: x = 0 .. 3 with
    // raw values 100, 200, 300, 401 in slice 1 (slope 0.5, intercept -20).
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 4, 1, 2, [](unsigned int x, unsigned int, unsigned int z) {
        return z == 1 ? (x == 3 ? 401 : 100 * (x + 1)) : 7;
    });
    // Voxels only 0.01 mm apart put the whole row within a fraction of one output column, so all
    // four values are averaged together.
    v.setSpacing(0.01, 1.0, 1.0);
    v.setRescaleSlopeAndIntercept({{1.0, 0.0}, {0.5, -20.0}});
    ProjectionProbe r;
    r.SetViewport(0, 0, 40, 40);
    r.SetVolume(&v);
    r.SetProjectionMode(M::average);
    delete r.Render();
    const GxRenderedImage& projection = *r.getImageFromCache(0);
    float largest = -1e9f;
    // Row 1 is slice 1. Columns that no voxel reaches show the volume's lowest value, 7 from slice
    // 0, so the largest pixel is the one holding the mean, wherever that column lies.
    for (unsigned int c = 0; c < projection.getWidth(); ++c) largest = std::max(largest, projection.pixel(c, 1));
    // The sum is 1001 and the mean 250.25, which rescales to 105.125, a value that a float holds
    // exactly. A mean cut to the whole number 250 would give 105 and fail.
    EXPECT_EQ(largest, static_cast<float>(1001.0 / 4 * 0.5 - 20.0));
}

// A column that receives more voxels than a 32-bit sum of 16-bit values can hold: 300 x 300 voxel
// columns of 65535 fall into one or two output columns at angle 0, whose mean must stay 65535.
TEST(GxRendererProjection2D, AverageOfVeryLongRaysStaysExact)
{
    MedicalVolume<unsigned short> v;
    // All 90,000 voxels together sum to 5,898,150,000, while an unsigned 32-bit sum ends at
    // 4,294,967,295 and so holds at most 65,537 voxels of this value.
    testing_volumes::fill(v, 300, 300, 1, [](unsigned int, unsigned int, unsigned int) { return 65535; });
    v.setSpacing(0.001, 1.0, 1.0);
    ProjectionProbe r;
    r.SetViewport(0, 0, 60, 60);
    r.SetVolume(&v);
    r.SetProjectionMode(M::average);
    delete r.Render();
    const GxRenderedImage& projection = *r.getImageFromCache(0);
    // Columns no voxel reaches show the lowest value, which is 65535 too.
    for (unsigned int c = 0; c < projection.getWidth(); ++c) ASSERT_EQ(projection.pixel(c, 0), 65535.0f) << c;
}

TEST(GxRendererProjection2D, UserTransformationsWithRotationAreRefused)
{
    ProjectionProbe r;
    // A transformation that only shifts is accepted, and its matrix is taken over unchanged.
    const GxAffineTransformation shift(Vec(0, 0, 0), Vec(1, 2, 3), Vec(1, 1, 1), Vec(0, 0, 0));
    r.SetUserTransformation(&shift);
    EXPECT_EQ(r.userTransformMatrix, shift.getAffineMatrix());
    // The rotation is kept tiny on purpose: even 0.0011 about one axis must count as a rotation.
    const GxAffineTransformation turned(Vec(0, 0.0011, 0), Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));
    // Written out instead of using EXPECT_THROW because the message and the Java class name
    // carried by the exception are checked too. FAIL is reached only if the call returns normally.
    try {
        r.SetUserTransformation(&turned);
        FAIL() << "accepted";
    } catch (const com::velorn::Throwable& e) {
        EXPECT_STREQ(e.what(), "Resampling of the volume should have occurred in vlJniMip before reaching here");
        EXPECT_STREQ(e.getClassName(), "java/lang/Throwable");
    }
    EXPECT_THROW(r.SetUserTransformation(nullptr), RuntimeException);
}

} // namespace

namespace {

// A 21 x 21 x 5 block of 1000 seen at angle 0 (rays along y, the depth being y - 10 millimetres)
// with two marked voxels on one ray: y = 4 (depth -6) and y = 15 (depth 5).
class ModePicking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An even background makes the marked voxels the only extremes, whichever mode is being
        // tested.
        testing_volumes::fill(volume, 21, 21, 5, [](unsigned int, unsigned int, unsigned int) { return 1000; });
        renderer.SetViewport(0, 0, 200, 200);
        renderer.SetVolume(&volume);
    }

    // Renders twice, so that picking works on this angle's projection, and picks where the
    // screen shows voxel index.
    GxVector3D<double> pickAt(const Vec& index, double angle = 0.0)
    {
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        delete renderer.Render();
        // The screen point is derived from the voxel's own index, so the tests don't depend on the
        // layout of the 200 x 200 viewport. All voxels along the ray share this point, which is
        // why the index picked may differ in depth from the one given.
        const Vec screen = renderer.getScreenPointFromVolumeIndex(index);
        return renderer.getVolumeIndexFromScreenPoint(screen.x(), screen.y());
    }

    // Declared before the renderer that points to it, so it is destroyed after it.
    MedicalVolume<unsigned short> volume;
    GxRendererProjection2D renderer;
};

// Both marked voxels lie on the same ray. The brighter one at y = 15 wins until the slab or the
// crop box, which ends at y = 9, shuts it out; then the answer must be the brightest voxel still
// inside.
TEST_F(ModePicking, MaximumPicksTheBrightestVoxelThatCounts)
{
    volume.setVoxel(7, 4, 2, 3000);
    volume.setVoxel(7, 15, 2, 4000);
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 15, 2));
    renderer.SetSlab(4.0, 6.0); // depths -8 to -4 seen from the front: y = 2 .. 6
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 4, 2));
    renderer.ClearSlab();
    renderer.SetCropBox(Index(0, 0, 0), Index(20, 9, 4));
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 4, 2)) << "in the volume's own indices";
}

TEST_F(ModePicking, MinimumPicksTheDarkestVoxelThatCounts)
{
    renderer.SetProjectionMode(GxProjectionMode::minimum);
    volume.setVoxel(7, 4, 2, 100);
    volume.setVoxel(7, 15, 2, 50);
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 15, 2));
    // The slab leaves y = 2 to 6, so the darker voxel at y = 15 no longer counts and the 100 at y
    // = 4 is the minimum.
    renderer.SetSlab(4.0, 6.0);
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 4, 2));
    // Among equal values the farthest along the ray: the camera looks along -y, so y = 4 lies
    // beyond y = 5.
    volume.setVoxel(7, 5, 2, 100);
    // The cached projection was made before y = 5 was changed, but it still holds: the ray's
    // minimum within the slab is 100 either way. Only the choice between the two equal voxels is
    // at stake.
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 4, 2));
}

// An average belongs to no single voxel of the ray, so the pick is a position: where the ray meets
// the middle plane of the slab, whatever the values there are.
TEST_F(ModePicking, AveragePicksWhereTheRayCrossesTheCentrePlane)
{
    renderer.SetProjectionMode(GxProjectionMode::average);
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 10, 2)) << "without a slab, the plane through the axis";
    renderer.SetSlab(4.0, 6.0);
    // Seen from the front, an offset of 6 puts the centre plane at depth -6, which is y = 10 - 6 =
    // 4.
    EXPECT_EQ(pickAt(Vec(7, 4, 2)), Vec(7, 4, 2));
    // From behind, 6 mm beyond the axis is y = 16.
    EXPECT_EQ(pickAt(Vec(7, 16, 2), 180.0), Vec(7, 16, 2));
    // The box ends at y = 12 and the centre plane lies at y = 16, so there is no voxel to report
    // and all three indices come back as -1.
    renderer.SetCropBox(Index(0, 0, 0), Index(20, 12, 4));
    EXPECT_EQ(pickAt(Vec(7, 16, 2), 180.0), Vec(-1, -1, -1)) << "the crossing lies outside the box";
}

TEST_F(ModePicking, ScreenPointsKeepTheVolumesIndices)
{
    renderer.SetAngularPosition(33);
    delete renderer.Render();
    delete renderer.Render();
    // Taken without a box, as the reference. The voxel also lies inside the box set next, so it is
    // shown in both cases and its screen point must not move at all.
    const Vec whole = renderer.getScreenPointFromVolumeIndex(Vec(12, 3, 4));
    renderer.SetCropBox(Index(10, 2, 1), Index(15, 9, 4));
    // Setting the box emptied the cache, so the pair of renders is needed again before the mapping
    // is read.
    delete renderer.Render();
    delete renderer.Render();
    EXPECT_EQ(renderer.getScreenPointFromVolumeIndex(Vec(12, 3, 4)), whole);
}

// ProjectAngles against one Render per angle, in every mode, with an offset slab (so that views
// from behind have projections of their own) and a crop box.
struct BatchModeCase {
    const char* name;
    GxProjectionMode mode;
    unsigned int workers;
    bool scrambled;
    // Has a default, so the nearest-column cases can leave it out of their initialiser.
    GxProjectionSampling sampling = GxProjectionSampling::NearestColumn;
};

void PrintTo(const BatchModeCase& c, std::ostream* os) { *os << c.name; }

constexpr GxProjectionSampling kLinear = GxProjectionSampling::Linear;

using ProjectAnglesModes = testing_volumes::WorkerCountTest<BatchModeCase>;

// Both renderers get identical settings and differ only in how their caches are filled: one by a
// single call with all angles, the other by one render per angle.
TEST_P(ProjectAnglesModes, CachesWhatRenderAtEachAngleWouldMake)
{
    const BatchModeCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    testing_volumes::fillRandom(v, 19, 14, 10, 0.8, 1.1);
    if (c.scrambled) testing_volumes::useScrambledLayout(v);
    com::velorn::setNumberOfProcessors(c.workers);
    GxRendererProjection2D batched, single;
    for (GxRendererProjection2D* r : {&batched, &single}) {
        r->SetViewport(0, 0, 120, 90);
        r->SetVolume(&v);
        r->SetProjectionMode(c.mode);
        r->SetSampling(c.sampling);
        // The slab covers -5 to 2 mm from the front and -2 to 5 mm from behind, so 0 and 180, or
        // 90 and 270, can't share a projection.
        r->SetSlab(7.0, 1.5);
        r->SetCropBox(Index(1, 2, 1), Index(17, 12, 8));
    }
    // The 14 angles name 12 whole degrees, in that 45.2 rounds to 45 and -1 is the same view as
    // 359. The batch therefore also has to cope with angles that repeat.
    expectProjectAnglesAsRenders(batched, single, {0, 3, 17, 45, 90, 133, 179, 180, 181, 210, 270, 359, 45.2, -1});
}

// Sixteen workers for ten slices cover the case of more workers than rows, and each mode appears
// with both samplings.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectAnglesModes,
                         ::testing::Values(BatchModeCase{"MaximumOneWorker", M::maximum, 1, false},
                                           BatchModeCase{"MinimumThreeWorkers", M::minimum, 3, false},
                                           BatchModeCase{"AverageManyWorkers", M::average, 16, false},
                                           BatchModeCase{"AverageScrambled", M::average, 2, true},
                                           BatchModeCase{"LinearMaximumOneWorker", M::maximum, 1, false, kLinear},
                                           BatchModeCase{"LinearMinimumThreeWorkers", M::minimum, 3, false, kLinear},
                                           BatchModeCase{"LinearAverageManyWorkers", M::average, 16, false, kLinear},
                                           BatchModeCase{"LinearAverageScrambled", M::average, 2, true, kLinear}),
                         [](const ::testing::TestParamInfo<BatchModeCase>& info) {
                             return std::string(info.param.name);
                         });

// A renderer filled aside hands over what it made; one that projects otherwise keeps its own.
TEST(AdoptProjections, TakesWhatThisRendererWouldMakeAndNothingElse)
{
    MedicalVolume<unsigned short> v, other;
    testing_volumes::fillRandom(v, 19, 14, 10, 0.8, 1.1);
    testing_volumes::fillRandom(other, 19, 14, 10, 0.8, 1.1);
    // The volume comes before the crop box because setting a volume removes the box. Two renderers
    // that went through this with the same volume make the same projections.
    const auto setUp = [](GxRendererProjection2D& r, const MedicalVolume<unsigned short>& volume) {
        r.SetViewport(0, 0, 120, 90);
        r.SetVolume(&volume);
        r.SetProjectionMode(M::minimum);
        r.SetSlab(7.0, 1.5);
        r.SetCropBox(Index(1, 2, 1), Index(17, 12, 8));
    };
    GxRendererProjection2D shown, aside, single;
    setUp(shown, v);
    setUp(aside, v);
    setUp(single, v);
    const std::vector<double> angles{0, 17, 90, 179, 180, 197, 359};
    // Gives the receiving renderer a projection of its own at 17, so that one of the seven offered
    // is already there.
    shown.SetAngularPosition(17);
    delete shown.Render();
    ASSERT_EQ(aside.ProjectAngles(angles), 7); // an offset slab: views from behind of their own
    // Projections are moved, not copied: six leave the other renderer's cache, and the one at 17
    // stays behind. Calling again finds nothing new and takes none.
    EXPECT_EQ(shown.AdoptProjections(aside), 6);
    EXPECT_EQ(aside.getNumberOfImagesInCache(), 1) << "the projection shown already had stays aside";
    EXPECT_EQ(shown.AdoptProjections(aside), 0);
    for (double angle : angles) {
        SCOPED_TRACE(angle);
        single.SetAngularPosition(angle);
        delete single.Render();
        ASSERT_TRUE(shown.isImageInCache(angle));
        // The reference renders each angle by itself, so this checks both the adopted projections
        // and the one that was already there.
        expectSameImage(*shown.getImageFromCache(angle), *single.getImageFromCache(angle));
    }

    // Another mode, slab, crop box, sampling or volume makes other projections: none are taken.
    const std::vector<std::function<void(GxRendererProjection2D&)>> differences{
        [](GxRendererProjection2D& r) { r.SetProjectionMode(M::average); },
        [](GxRendererProjection2D& r) { r.SetSampling(GxProjectionSampling::Linear); },
        [](GxRendererProjection2D& r) { r.SetSlab(7.0, -1.5); },
        [](GxRendererProjection2D& r) { r.ClearSlab(); },
        [](GxRendererProjection2D& r) { r.SetCropBox(Index(1, 2, 1), Index(17, 12, 7)); },
        [&](GxRendererProjection2D& r) {
            // Setting the volume drops the crop box, so the settings are given again. That leaves
            // the volume as the only difference, and it has the same size and spacing as the
            // first.
            r.SetVolume(&other);
            r.SetProjectionMode(M::minimum);
            r.SetSlab(7.0, 1.5);
            r.SetCropBox(Index(1, 2, 1), Index(17, 12, 8));
        },
    };
    // Each difference gets a fresh pair of renderers, so no refusal can be caused by an earlier
    // change.
    for (std::size_t d = 0; d < differences.size(); ++d) {
        SCOPED_TRACE(d);
        GxRendererProjection2D fresh, differing;
        setUp(fresh, v);
        setUp(differing, v);
        differences[d](differing);
        // The source must really have something to offer, or the refusal below would prove
        // nothing: 5 and 200 give two separate projections.
        ASSERT_EQ(differing.ProjectAngles({5, 200}), 2);
        EXPECT_EQ(fresh.AdoptProjections(differing), 0);
        EXPECT_EQ(fresh.getNumberOfImagesInCache(), 0);
        // A refused handover must also leave the source's cache as it was.
        EXPECT_EQ(differing.getNumberOfImagesInCache(), 2);
    }
}

} // namespace
