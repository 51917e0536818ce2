#include "DisplayWindow.h"
#include "UsageError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace vlmip;
using ::testing::HasSubstr;

namespace {

GxRenderedImage imageOf(unsigned int width, unsigned int height, const std::function<float(unsigned int, unsigned int)>& value)
{
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    GxRenderedImage image(width, height, 1.0, 1.0, GxVector3D<double>(0, 0, 0), 0.0f, GxVector3D<double>(0, 0, 1),
                          GxVector3D<double>(1, 0, 0), 0, 0, identity, identity);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) image.getData()[y * width + x] = value(x, y);
    return image;
}

TEST(DisplayWindow, AutoRunsFromThe25thToThe995thPercentileOfTheVolumeColumns)
{
    // Columns 10 .. 19 hold 0 .. 999 (one value per pixel); the columns outside would pull
    // the window far off.
    const GxRenderedImage image = imageOf(30, 100, [](unsigned int x, unsigned int y) {
        if (x < 10) return -5000.0f;
        if (x >= 20) return 90000.0f;
        return static_cast<float>(y * 10 + (x - 10));
    });
    const DisplayWindow w = DisplayWindow::automatic(image, 9.6, 19.4);
    // Percentile p of 0 .. 999 lies at p / 100 * 999: 249.75 and 994.005.
    EXPECT_NEAR(w.width, 994.005 - 249.75, 1e-9);
    EXPECT_NEAR(w.level, (994.005 + 249.75) / 2.0, 1e-9);
    EXPECT_THAT(w.description, HasSubstr("auto (W 744.255, L 621.878"));
}

TEST(DisplayWindow, AutoSkipsValuesThatAreNotNumbersAndFallsBackOnTheWholeImage)
{
    const GxRenderedImage image = imageOf(4, 101, [](unsigned int x, unsigned int y) {
        return x == 1 ? std::nanf("") : static_cast<float>(y * 10);
    });
    // Columns that lie beyond the image: every column is measured, three numbers for each of
    // 0, 10, ..., 1000, so the percentiles fall on 250 and 1000.
    const DisplayWindow w = DisplayWindow::automatic(image, 40.0, 50.0);
    EXPECT_EQ(w.width, 750.0);
    EXPECT_EQ(w.level, 625.0);

    const DisplayWindow flat = DisplayWindow::automatic(imageOf(3, 3, [](unsigned int, unsigned int) { return 42.0f; }), 0, 2);
    EXPECT_EQ(flat.width, 1.0) << "a window of no width is widened to 1";
    EXPECT_EQ(flat.level, 42.0);
    const DisplayWindow none =
        DisplayWindow::automatic(imageOf(2, 2, [](unsigned int, unsigned int) { return std::nanf(""); }), 0, 1);
    EXPECT_EQ(none.width, 1.0);
}

TEST(DisplayWindow, PresetsAreTheUsualCtWindows)
{
    const std::pair<const char*, std::pair<double, double>> expected[] = {
        {"angio", {600, 250}}, {"bone", {2000, 500}}, {"soft", {400, 40}}, {"lung", {1500, -600}}};
    for (const auto& e : expected) {
        const DisplayWindow w = DisplayWindow::preset("--preset", e.first);
        EXPECT_EQ(w.width, e.second.first) << e.first;
        EXPECT_EQ(w.level, e.second.second) << e.first;
    }
    EXPECT_THAT(DisplayWindow::preset("--preset", "soft").description, HasSubstr("soft tissue preset (W 400, L 40 HU)"));
    EXPECT_EQ(DisplayWindow::presetNames(), "angio, bone, soft, lung, auto");
    EXPECT_THROW(DisplayWindow::preset("--preset", "auto"), UsageError) << "auto is measured, not fixed";
    EXPECT_THROW(DisplayWindow::preset("--preset", ""), UsageError);
}

} // namespace
