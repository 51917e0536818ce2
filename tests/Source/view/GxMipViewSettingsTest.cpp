/*
 * Checks that GxMipViewSettings::applyTo carries a whole view over to a renderer, reading the
 * result through a MipProbe's state and its rendered pixels. One part compares the outcome with a
 * renderer driven call by call, since viewport, volume, angle, flip, pan and zoom depend on their
 * order. Another feeds in views that must be refused before anything is set. The parameterized
 * part turns volumes of several shapes and checks how tightly the turn-fitting zoom holds them in
 * the viewport.
 */
#include <GxMipViewSettings.h>

#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <memory>

using com::velorn::imaging::MedicalVolume;

namespace {

// The value changes along each axis and the sizes and spacings all differ, so a shifted or flipped
// picture shows in the pixels. The largest value is 40 * 29 + 7 * 21 + 8 = 1315, well within 16
// bits.
MedicalVolume<unsigned short> ramp()
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 30, 22, 9,
                          [](unsigned int x, unsigned int y, unsigned int z) { return 40 * x + 7 * y + z; });
    v.setSpacing(0.9, 1.2, 2.5);
    return v;
}

// The settings land on the renderer as given, and the camera is fitted to the viewport they
// name: the picture is the one a renderer set up by hand in the documented order makes.
TEST(GxMipViewSettings, AppliesTheViewInTheOrderTheRendererNeeds)
{
    const MedicalVolume<unsigned short> volume = ramp();
    GxMipViewSettings view;
    view.viewportX = 4;
    view.viewportY = 6;
    view.viewportWidth = 260;
    view.viewportHeight = 180;
    view.zoom = 1.7;
    view.panX = 12.8;
    view.panY = -7.2;
    view.verticalFlipping = true;
    view.angularPosition = 213.4;
    MipProbe applied;
    view.applyTo(applied, &volume);

    EXPECT_EQ(applied.GetVolume(), &volume);
    EXPECT_EQ(applied.getWidth(), 260);
    EXPECT_EQ(applied.GetUserZoom(), 1.7);
    EXPECT_EQ(applied.panOffset[0], 12) << "whole pixels, towards zero";
    EXPECT_EQ(applied.panOffset[1], -7);
    // The renderer holds whole degrees: 213.4 becomes 213.
    EXPECT_EQ(applied.angularPosition, 213.0);

    MipProbe byHand;
    byHand.SetViewport(4, 6, 260, 180);
    byHand.SetVolume(&volume);
    byHand.SetAngularPosition(213.4);
    byHand.setVerticalFlipping(true);
    // Pan takes the opposite sign to panX and panY: -12.8 here matches panX = 12.8 above.
    byHand.Pan(GxVector3D<double>(-12.8, 7.2, 0.0), 1.0);
    byHand.SetUserZoom(1.7);
    const std::unique_ptr<GxRenderedImage> expected(byHand.Render()), actual(applied.Render());
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual->screenX, expected->screenX);
    EXPECT_EQ(actual->screenY, expected->screenY);
    ASSERT_EQ(actual->getWidth(), expected->getWidth());
    ASSERT_EQ(actual->getHeight(), expected->getHeight());
    // The size checks above stop the test on a mismatch, which keeps this index inside both
    // buffers.
    for (unsigned int i = 0; i < actual->getWidth() * actual->getHeight(); ++i) {
        ASSERT_EQ(actual->getData()[i], expected->getData()[i]) << "pixel " << i;
    }
}

// SetVolume fits the camera to the viewport it already has: a viewport set after the volume
// would leave the fit of the old one.
TEST(GxMipViewSettings, TheViewportComesBeforeTheVolume)
{
    const MedicalVolume<unsigned short> volume = ramp();
    GxMipViewSettings wide;
    wide.viewportWidth = 400;
    wide.viewportHeight = 100;
    MipProbe applied;
    wide.applyTo(applied, &volume);
    MipProbe late;
    late.SetVolume(&volume);
    late.SetViewport(0, 0, 400, 100);
    EXPECT_NE(applied.parallelScale, late.parallelScale);
    // The zoom is left at its default, so the scale in use must be the fitted one itself.
    EXPECT_EQ(applied.parallelScale, applied.baseParallelScale);
}

TEST(GxMipViewSettings, RefusesAViewThatIsNotFiniteBeforeChangingTheRenderer)
{
    const MedicalVolume<unsigned short> volume = ramp();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each entry spoils one view in one way. The last two ignore the NaN: 3e9 is finite but beyond
    // a 32-bit int's 2147483647, and a magnification of 0 would divide the fitting zoom by zero.
    for (const auto& spoil : std::initializer_list<void (*)(GxMipViewSettings&, double)>{
             [](GxMipViewSettings& v, double x) { v.zoom = x; },
             [](GxMipViewSettings& v, double x) { v.panY = x; },
             [](GxMipViewSettings& v, double x) { v.angularPosition = x; },
             [](GxMipViewSettings& v, double) { v.panX = 3e9; },
             [](GxMipViewSettings& v, double) {
                 v.zoomFitsTurn = true;
                 v.zoom = 0.0;
             }}) {
        GxMipViewSettings view;
        view.viewportWidth = view.viewportHeight = 100;
        spoil(view, nan);
        MipProbe renderer;
        try {
            view.applyTo(renderer, &volume);
            FAIL() << "accepted";
        } catch (const com::velorn::RuntimeException& e) {
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
        EXPECT_EQ(renderer.GetVolume(), nullptr) << "nothing was set";
        // Compared with a fresh probe, so the test does not depend on the default width.
        EXPECT_EQ(renderer.getWidth(), MipProbe().getWidth()) << "the viewport was not set";
    }
}

// Voxel counts, voxel spacings and the viewport in pixels; the name becomes part of the test's
// name.
struct FitCase {
    const char* name;
    unsigned int nx, ny, nz;
    double sx, sy, sz;
    int width, height;
};

class TurnFittingZoom : public ::testing::TestWithParam<FitCase> {};

// At the fitting zoom every angle of the turn lies inside the viewport, and two percent more
// magnification crops some angle: the fit is tight.
TEST_P(TurnFittingZoom, FitsEveryAngleOfTheTurnIntoTheViewport)
{
    const FitCase& c = GetParam();
    MedicalVolume<unsigned short> volume;
    testing_volumes::fill(volume, c.nx, c.ny, c.nz, [](unsigned int, unsigned int, unsigned int) { return 50; });
    volume.setSpacing(c.sx, c.sy, c.sz);
    GxMipViewSettings view;
    view.viewportWidth = c.width;
    view.viewportHeight = c.height;
    view.zoomFitsTurn = true;
    for (double magnification : {1.0, 1.02}) {
        view.zoom = magnification;
        MipProbe renderer;
        view.applyTo(renderer, &volume);
        // With zoomFitsTurn set, zoom is a magnification, and a smaller user zoom draws a larger
        // picture: 1.02 divides the fitting zoom by 1.02.
        EXPECT_DOUBLE_EQ(renderer.GetUserZoom(), renderer.getTurnFittingZoom() / magnification);
        bool allInside = true;
        for (int angle = 0; angle < 360; angle += 15) {
            renderer.SetAngularPosition(angle);
            const std::unique_ptr<GxRenderedImage> image(renderer.Render());
            ASSERT_NE(image, nullptr);
            // The whole picture, of which Render returns the part inside the viewport.
            const double left = renderer.panOffset[0] + renderer.projectedRect[0];
            const double top = renderer.panOffset[1] + renderer.projectedRect[1];
            allInside = allInside && left >= 0 && top >= 0 && left + renderer.projectedRect[2] <= c.width &&
                        top + renderer.projectedRect[3] <= c.height;
        }
        // Judged after the whole turn, because at 1.02 a single angle leaving the viewport is
        // enough, while at 1.0 none may.
        EXPECT_EQ(allInside, magnification == 1.0) << "magnification " << magnification;
    }
}

// The shapes differ in which side limits the fit. A 120 by 30 footprint sweeps a diagonal of about
// 124 against a height of 20; the tall volume has a diagonal of about 51 against a height of 200 *
// 1.5 = 300. The generated names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Volumes, TurnFittingZoom,
    ::testing::Values(FitCase{"SquareInSquare", 64, 64, 40, 1, 1, 1, 300, 300},
                      FitCase{"LongFootprintInAWideViewport", 120, 30, 20, 1, 1, 1, 500, 260},
                      FitCase{"TallVolumeInATallViewport", 40, 50, 200, 0.8, 0.8, 1.5, 240, 420},
                      FitCase{"Ch2BetterShape", 181, 217, 181, 1, 1, 1, 512, 512}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// The parameterized tests register under the prefix "Volumes/", so this plain test can share their
// suite name.
TEST(TurnFittingZoom, WithoutAVolumeOrAViewportItIsOne)
{
    MipProbe renderer;
    EXPECT_EQ(renderer.getTurnFittingZoom(), 1.0);
    const MedicalVolume<unsigned short> volume = ramp();
    // Even with a volume set, a viewport 2 pixels wide leaves no usable room, and the zoom stays
    // 1.
    renderer.SetViewport(0, 0, 2, 200);
    renderer.SetVolume(&volume);
    EXPECT_EQ(renderer.getTurnFittingZoom(), 1.0);
}

TEST(GxMipViewSettings, UprightFlippingShowsTheSliceAxisUpwards)
{
    MedicalVolume<unsigned short> volume = ramp();
    EXPECT_TRUE(GxMipViewSettings::uprightVerticalFlipping(volume));
    // Reversing the third axis in the patient matrix reverses the answer.
    volume.setIndexToPatientMatrix(GxMatrix<double>::scaling(1.0, 1.0, -1.0));
    EXPECT_FALSE(GxMipViewSettings::uprightVerticalFlipping(volume));
}

} // namespace
