/*
 * Checks that the tool's DisplayWindow takes its numbers from the library's GxDisplayWindow and
 * adds a description for the output. The automatic window is measured on a made image, and the
 * presets are compared with the library's table entry by entry. A name that is no fixed preset has
 * to raise UsageError.
 */
#include "DisplayWindow.h"
#include "UsageError.h"

#include <TestImages.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace vlmip;
using ::testing::HasSubstr;

using testing_images::imageOf;

namespace {

TEST(DisplayWindow, AutoIsTheLibrarysWindowDescribedForTheOutput)
{
    // Columns 10 .. 19 hold 0 .. 999 (one value per pixel); the columns outside would pull
    // the window far off.
    const GxRenderedImage image = imageOf(30, 100, [](unsigned int x, unsigned int y) {
        if (x < 10) return -5000.0f;
        if (x >= 20) return 90000.0f;
        return static_cast<float>(y * 10 + (x - 10));
    });
    // The measured values run from 0 to 999. The window's edges are 621.878 - 372.128 = 249.75 and
    // 621.878 + 372.128 = 994.005, which lie 25 % and 99.5 % of the way along that range.
    const DisplayWindow w = DisplayWindow::automatic(image, 9.6, 19.4);
    const GxDisplayWindow library = GxDisplayWindow::automatic(image, 9.6, 19.4);
    EXPECT_EQ(w.width, library.width);
    EXPECT_EQ(w.level, library.level);
    EXPECT_THAT(w.description, HasSubstr("auto (W 744.255, L 621.878"));

    const DisplayWindow none =
        DisplayWindow::automatic(imageOf(2, 2, [](unsigned int, unsigned int) { return std::nanf(""); }), 0, 1);
    EXPECT_EQ(none.width, 1.0);
    EXPECT_EQ(none.description, "auto (no values to measure: W 1, L 0)");
}

TEST(DisplayWindow, PresetsAreTheLibrarysTable)
{
    for (const GxDisplayWindow::Preset& p : GxDisplayWindow::presets()) {
        const DisplayWindow w = DisplayWindow::preset("--preset", p.name);
        EXPECT_EQ(w.width, p.width) << p.name;
        EXPECT_EQ(w.level, p.level) << p.name;
    }
    EXPECT_THAT(DisplayWindow::preset("--preset", "soft").description, HasSubstr("soft tissue preset (W 400, L 40 HU)"));
    EXPECT_EQ(DisplayWindow::presetNames(), "angio, bone, soft, lung, full, auto");
    // "auto" appears in presetNames() because the option accepts it, yet preset() has no image to
    // measure and must refuse it.
    EXPECT_THROW(DisplayWindow::preset("--preset", "auto"), UsageError) << "auto is measured, not fixed";
    EXPECT_THROW(DisplayWindow::preset("--preset", ""), UsageError);
}

} // namespace
