/*
 * Checks that one settings object brings a renderer into the same state, and to the same picture,
 * as the separate setter calls made in the right order. Probe renderers expose the camera scale,
 * pan offset and angle that the settings end up in. The order matters because setting the volume
 * fits the camera to the current viewport, and the settings are validated as a whole first, so a
 * refused view leaves the renderer as it was.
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

// The values rise by a different step along each axis, up to 40 * 29 + 7 * 21 + 8 = 1315, and the
// sizes and spacings differ too, so swapped axes would change the picture.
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
    EXPECT_EQ(applied.angularPosition, 213.0);

    MipProbe byHand;
    byHand.SetViewport(4, 6, 260, 180);
    byHand.SetVolume(&volume);
    byHand.SetAngularPosition(213.4);
    byHand.setVerticalFlipping(true);
    // The settings' pan runs opposite to the vector Pan takes, so 12.8 and -7.2 go in here as
    // -12.8 and 7.2.
    byHand.Pan(GxVector3D<double>(-12.8, 7.2, 0.0), 1.0);
    byHand.SetUserZoom(1.7);
    const std::unique_ptr<GxRenderedImage> expected(byHand.Render()), actual(applied.Render());
    ASSERT_NE(actual, nullptr);
    EXPECT_EQ(actual->screenX, expected->screenX);
    EXPECT_EQ(actual->screenY, expected->screenY);
    // Equal sizes are required before the loop, which reads both buffers with one index.
    ASSERT_EQ(actual->getWidth(), expected->getWidth());
    ASSERT_EQ(actual->getHeight(), expected->getHeight());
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
    // Same volume and viewport size, but the fit is made for the probe's initial viewport and is
    // not redone when the new one arrives.
    late.SetVolume(&volume);
    late.SetViewport(0, 0, 400, 100);
    EXPECT_NE(applied.parallelScale, late.parallelScale);
    // With the zoom left at its default, the scale in use is the fitted one.
    EXPECT_EQ(applied.parallelScale, applied.baseParallelScale);
}

TEST(GxMipViewSettings, RefusesAViewThatIsNotFiniteBeforeChangingTheRenderer)
{
    const MedicalVolume<unsigned short> volume = ramp();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each function spoils one field of an otherwise valid view, so every field is refused on its
    // own account. The last ignores the NaN and sets a pan of 3e9: finite, but above 2147483647,
    // the largest 32-bit int, while pans end up as whole pixels.
    for (const auto& spoil : std::initializer_list<void (*)(GxMipViewSettings&, double)>{
             [](GxMipViewSettings& v, double x) { v.zoom = x; },
             [](GxMipViewSettings& v, double x) { v.panY = x; },
             [](GxMipViewSettings& v, double x) { v.angularPosition = x; },
             [](GxMipViewSettings& v, double) { v.panX = 3e9; }}) {
        GxMipViewSettings view;
        view.viewportWidth = view.viewportHeight = 100;
        spoil(view, nan);
        MipProbe renderer;
        try {
            view.applyTo(renderer, &volume);
            FAIL() << "accepted";
        } catch (const com::velorn::RuntimeException& e) {
            // The exception type alone does not tell the kind of error; the class name it carries
            // does.
            EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
        }
        EXPECT_EQ(renderer.GetVolume(), nullptr) << "nothing was set";
        // A fresh probe supplies the untouched width, so the check does not depend on what that
        // default is.
        EXPECT_EQ(renderer.getWidth(), MipProbe().getWidth()) << "the viewport was not set";
    }
}

} // namespace
