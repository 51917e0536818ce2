/*
 * Checks how an automatic display window is measured from pixel percentiles, and that the fixed
 * presets hold their values. Small images whose values can be counted by hand give known
 * percentiles; a rendered picture then ties the measurement that takes a renderer to the one that
 * takes columns. Columns that are not numbers link the two: the column search reports them when
 * there is no volume, and the measurement answers them by taking the whole image.
 */
#include <GxDisplayWindow.h>
#include <GxRenderedImage.h>
#include <GxRendererMipProjection2D.h>

#include <TestImages.h>
#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using com::velorn::imaging::MedicalVolume;

using testing_images::imageOf;

namespace {

TEST(GxDisplayWindow, AutomaticRunsFromThe25thToThe995thPercentileOfTheVolumeColumns)
{
    // Columns 10 .. 19 hold 0 .. 999 (one value per pixel); the columns outside would pull
    // the window far off.
    const GxRenderedImage image = imageOf(30, 100, [](unsigned int x, unsigned int y) {
        if (x < 10) return -5000.0f;
        if (x >= 20) return 90000.0f;
        return static_cast<float>(y * 10 + (x - 10));
    });
    bool measured = false;
    // 9.6 and 19.4 have to come to columns 10 and 19. Rounding outwards to 9 and 20 would let
    // -5000 and 90000 into the percentiles. The flag starts out false, so a true can only come
    // from the call.
    const GxDisplayWindow w = GxDisplayWindow::automatic(image, 9.6, 19.4, &measured);
    // Percentile p of 0 .. 999 lies at p / 100 * 999: 249.75 and 994.005.
    EXPECT_NEAR(w.width, 994.005 - 249.75, 1e-9);
    EXPECT_NEAR(w.level, (994.005 + 249.75) / 2.0, 1e-9);
    EXPECT_TRUE(measured);
}

TEST(GxDisplayWindow, AutomaticSkipsValuesThatAreNotNumbersAndFallsBackOnTheWholeImage)
{
    // Column 1 holds no numbers, so 303 of the 404 pixels count. In sorted order the 25th
    // percentile sits at 0.25 * 302 = 75.5, between two values of 250, and the 99.5th at 300.49,
    // between two of 1000. Interpolating between equal values gives that value, hence the exact
    // comparisons.
    const GxRenderedImage image = imageOf(4, 101, [](unsigned int x, unsigned int y) {
        return x == 1 ? std::nanf("") : static_cast<float>(y * 10);
    });
    // Columns that lie beyond the image, or are not numbers: every column is measured, three
    // numbers for each of 0, 10, ..., 1000, so the percentiles fall on 250 and 1000.
    for (const double first : {40.0, std::nan("")}) {
        const GxDisplayWindow w = GxDisplayWindow::automatic(image, first, 50.0);
        EXPECT_EQ(w.width, 750.0);
        EXPECT_EQ(w.level, 625.0);
    }

    const GxDisplayWindow flat =
        GxDisplayWindow::automatic(imageOf(3, 3, [](unsigned int, unsigned int) { return 42.0f; }), 0, 2);
    EXPECT_EQ(flat.width, 1.0) << "a window of no width is widened to 1";
    EXPECT_EQ(flat.level, 42.0);
    bool measured = true;
    // With no number anywhere the call still returns a window, 1 wide at level 0, and reports
    // through the flag that it was not measured. The flag starts out true, so leaving it untouched
    // would fail.
    const GxDisplayWindow none = GxDisplayWindow::automatic(
        imageOf(2, 2, [](unsigned int, unsigned int) { return std::nanf(""); }), 0, 1, &measured);
    EXPECT_EQ(none.width, 1.0);
    EXPECT_EQ(none.level, 0.0);
    EXPECT_FALSE(measured);
}

// The columns are those the volume covers in the picture: the image itself is as wide as the
// volume's diagonal, and its outer columns only see the background.
TEST(GxDisplayWindow, AutomaticOverARenderedPictureMeasuresTheColumnsTheVolumeCovers)
{
    MedicalVolume<unsigned short> volume;
    testing_volumes::fill(volume, 40, 10, 8, [](unsigned int x, unsigned int, unsigned int) { return 100 + 10 * x; });
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, 300, 200);
    renderer.SetVolume(&volume);
    renderer.SetAngularPosition(0.0);
    const std::unique_ptr<GxRenderedImage> image(renderer.Render());
    ASSERT_NE(image, nullptr);

    double first = 0.0, last = 0.0;
    GxDisplayWindow::findVolumeColumns(renderer, *image, first, last);
    ASSERT_LT(0.0, first);
    ASSERT_LT(last, image->getWidth() - 1.0) << "the picture is wider than the volume at 0 degrees";
    const GxDisplayWindow overVolume = GxDisplayWindow::automatic(renderer, *image);
    const GxDisplayWindow byColumns = GxDisplayWindow::automatic(*image, first, last);
    EXPECT_EQ(overVolume.width, byColumns.width);
    EXPECT_EQ(overVolume.level, byColumns.level);
    const GxDisplayWindow wholeImage = GxDisplayWindow::automatic(*image, 0, image->getWidth() - 1.0);
    // Background pixels in the outer columns shift the percentiles. Equal levels here would mean
    // that the column limits had no effect.
    EXPECT_NE(overVolume.level, wholeImage.level);

    GxRendererMipProjection2D empty;
    // Both variables still hold the columns found above, so the call has to overwrite them.
    GxDisplayWindow::findVolumeColumns(empty, *image, first, last);
    EXPECT_TRUE(std::isnan(first) && std::isnan(last)) << "no volume, no columns";
}

TEST(GxDisplayWindow, PresetsAreTheUsualCtWindows)
{
    const struct {
        const char* name;
        const char* label;
        double width, level;
    } expected[] = {{"angio", "angio", 600, 250},
                    {"bone", "bone", 2000, 500},
                    {"soft", "soft tissue", 400, 40},
                    {"lung", "lung", 1500, -600},
                    {"full", "full range", 4000, 1000}};
    // The sizes have to agree before the loop indexes both tables with the same i.
    ASSERT_EQ(GxDisplayWindow::presets().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const GxDisplayWindow::Preset& p = GxDisplayWindow::presets()[i];
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_STREQ(p.label, expected[i].label);
        EXPECT_EQ(p.width, expected[i].width) << p.name;
        EXPECT_EQ(p.level, expected[i].level) << p.name;
        // This compares addresses, not contents: findPreset returns the entry inside the presets()
        // table itself, so that table has to outlive the call.
        EXPECT_EQ(GxDisplayWindow::findPreset(p.name), &p);
    }
    EXPECT_EQ(GxDisplayWindow::findPreset("auto"), nullptr) << "auto is measured, not fixed";
    EXPECT_EQ(GxDisplayWindow::findPreset(""), nullptr);
    EXPECT_EQ(GxDisplayWindow::findPreset("Angio"), nullptr);
}

} // namespace
