#include <GxDisplayWindow.h>
#include <GxRendererBase.h>
#include <GxRenderedImage.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <ProjectionColumns.h>

#include <RendererProbes.h>

#include <TestImages.h>
#include <TestVolumes.h>

#include <vlCore/Throwable.h>
#include <vlVolumeIO/VolumeReader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>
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
    const GxDisplayWindow w = GxDisplayWindow::automatic(image, 9.6, 19.4, &measured);
    // Percentile p of 0 .. 999 lies at p / 100 * 999: 249.75 and 994.005.
    EXPECT_NEAR(w.width, 994.005 - 249.75, 1e-9);
    EXPECT_NEAR(w.level, (994.005 + 249.75) / 2.0, 1e-9);
    EXPECT_TRUE(measured);
}

TEST(GxDisplayWindow, AutomaticSkipsValuesThatAreNotNumbersAndFallsBackOnTheWholeImage)
{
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
    EXPECT_NE(overVolume.level, wholeImage.level);

    GxRendererMipProjection2D empty;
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
    ASSERT_EQ(GxDisplayWindow::presets().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const GxDisplayWindow::Preset& p = GxDisplayWindow::presets()[i];
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_STREQ(p.label, expected[i].label);
        EXPECT_EQ(p.width, expected[i].width) << p.name;
        EXPECT_EQ(p.level, expected[i].level) << p.name;
        EXPECT_EQ(GxDisplayWindow::findPreset(p.name), &p);
    }
    EXPECT_EQ(GxDisplayWindow::findPreset("auto"), nullptr) << "auto is measured, not fixed";
    EXPECT_EQ(GxDisplayWindow::findPreset(""), nullptr);
    EXPECT_EQ(GxDisplayWindow::findPreset("Angio"), nullptr);
}

// The saturated share is the share of pixels the colour map draws white, at the table's edge too.
TEST(GxDisplayWindow, TheSaturatedShareIsWhatTheColourMapDrawsWhite)
{
    // -100 .. 299 in steps of 0.25, with the edges of the windows below among them.
    std::vector<float> values;
    for (int i = -400; i < 1200; ++i) values.push_back(0.25f * static_cast<float>(i));
    GxRenderedImage image(static_cast<unsigned int>(values.size()), 1, 1.0, 1.0, GxVector3D<double>(), 0.0f,
                          GxVector3D<double>(0, 0, 1), GxVector3D<double>(1, 0, 0), 0, 0,
                          GxMatrix<double>::identity(4), GxMatrix<double>::identity(4));
    std::copy(values.begin(), values.end(), image.getData());
    for (const GxDisplayWindow window : {GxDisplayWindow{256.0, 128.0}, GxDisplayWindow{100.0, 0.0},
                                         GxDisplayWindow{1.0, 10.0}, GxDisplayWindow{1500.0, -600.0},
                                         GxDisplayWindow{1e-3, 1e6}}) {
        std::vector<unsigned char> grey(values.size());
        GxRendererBase::ApplyColourMap(&image, grey.data(), window.width, window.level);
        const auto white = std::count(grey.begin(), grey.end(), static_cast<unsigned char>(255));
        EXPECT_DOUBLE_EQ(window.saturatedShare(values), static_cast<double>(white) / values.size())
            << "W " << window.width << ", L " << window.level;
    }
    const GxDisplayWindow soft{400.0, 40.0};
    EXPECT_EQ(soft.saturatedShare({}), 0.0);
}

} // namespace

namespace {

using Volume16 = MedicalVolume<unsigned short>;

std::unique_ptr<Volume16> readTemplate(const std::string& name)
{
    const std::string path = std::string(VLMIP_MRICRON_TEMPLATES) + "/" + name;
    if (!std::filesystem::exists(path)) return nullptr;
    return com::velorn::volumeio::VolumeReader::read(path).volume;
}

// A rendered turn mapped through a window: the grey levels of the frames at every 30 degrees.
std::vector<std::vector<unsigned char>> greyFrames(const Volume16& volume, const GxDisplayWindow& window,
                                                   std::vector<std::vector<float>>* values = nullptr)
{
    std::vector<std::vector<unsigned char>> frames;
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, 300, 300);
    renderer.SetVolume(&volume);
    // The whole turn in view, as the tool shows it: Render returns only what the viewport holds.
    renderer.SetUserZoom(renderer.getTurnFittingZoom());
    for (int angle = 0; angle < 360; angle += 30) {
        renderer.SetAngularPosition(angle);
        const std::unique_ptr<GxRenderedImage> image(renderer.Render());
        std::vector<unsigned char> bytes(static_cast<std::size_t>(image->getWidth()) * image->getHeight());
        GxRendererBase::ApplyColourMap(image.get(), bytes.data(), window.width, window.level);
        frames.push_back(bytes);
        if (values != nullptr) values->emplace_back(image->getData(), image->getData() + bytes.size());
    }
    return frames;
}

// The window over the turn measured the plain way: each angle rendered on its own, the pixels of
// its projection in the columns the volume's voxel columns land in, the background (within 1% of
// the range above the lowest value) dropped, and the percentile rule over what is left, taken by
// the one-image call on a row holding those values.
GxDisplayWindow windowFromOneRenderPerAngle(const Volume16& volume, GxProjectionMode mode)
{
    ProjectionProbe renderer;
    renderer.SetViewport(0, 0, 16, 16);
    renderer.SetVolume(&volume);
    renderer.SetProjectionMode(mode);
    std::vector<float> values;
    for (int angle : GxDisplayWindow::kMeasuredAngles) {
        renderer.SetAngularPosition(angle);
        delete renderer.Render();
        const GxRenderedImage& projection = *renderer.getImageFromCache(angle);
        const unsigned int w = projection.getWidth();
        const ProjectionColumns columns(volume, projection.indexToWorldMatrix, renderer.projectedWidth, w);
        double from = HUGE_VAL, to = -HUGE_VAL;
        for (double x : {0.0, volume.getDimensionX() - 1.0})
            for (double y : {0.0, volume.getDimensionY() - 1.0}) {
                from = std::min(from, std::floor(columns.columnPosition(x, y) + 0.5));
                to = std::max(to, std::floor(columns.columnPosition(x, y) + 0.5));
            }
        for (unsigned int row = 0; row < projection.getHeight(); ++row)
            for (double x = std::max(from, 0.0); x <= std::min(to, w - 1.0); ++x)
                values.push_back(projection.pixel(static_cast<unsigned int>(x), row));
    }
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    const float background = static_cast<float>(*lowest + GxDisplayWindow::kBackgroundShare * (double(*highest) - *lowest));
    std::vector<float> kept;
    for (float v : values)
        if (*highest == *lowest || v > background) kept.push_back(v);
    const GxRenderedImage row = imageOf(static_cast<unsigned int>(kept.size()), 1,
                                        [&kept](unsigned int x, unsigned int) { return kept[x]; });
    return GxDisplayWindow::automatic(row, 0.0, kept.size() - 1.0);
}

// Bright vessels and a dark cavity in tissue, inside air or filling the volume, on odd sizes.
void fillTissueWithVesselsAndACavity(Volume16& volume, bool inAir = true)
{
    testing_volumes::fill(volume, 37, 29, 15, [inAir](unsigned int x, unsigned int y, unsigned int z) {
        const double dx = (x - 18.0) / 17.0, dy = (y - 14.0) / 13.0;
        if (inAir && dx * dx + dy * dy > 1.0) return 24;               // air
        if ((x + 2 * z) % 11 == 0 && y % 5 < 2) return 1400 + 13 * static_cast<int>(z); // vessels
        if (x > 8 && x < 15 && y > 9 && y < 17) return 300;            // a cavity
        return 1000 + static_cast<int>((x * 7 + y * 3 + z * 5) % 60);  // tissue
    });
    volume.setUniformRescale(1.0, -1024.0);
}

// The six angles now go through one ProjectAngles pass; the window is the one that one render per
// angle gave, for the maximum (the tool's and the viewer's default) and for the other modes.
TEST(GxDisplayWindowOverTheTurn, OnePassOverTheAnglesGivesTheWindowOfOneRenderPerAngle)
{
    Volume16 tissue;
    fillTissueWithVesselsAndACavity(tissue);
    std::vector<std::pair<std::string, const Volume16*>> volumes = {{"tissue", &tissue}};
    const std::unique_ptr<Volume16> ch2better = readTemplate("ch2better.nii.gz");
    if (ch2better) volumes.emplace_back("ch2better", ch2better.get());
    for (const auto& [name, volume] : volumes) {
        const GxDisplayWindow plain = windowFromOneRenderPerAngle(*volume, GxProjectionMode::maximum);
        const GxDisplayWindow batched = GxDisplayWindow::automatic(*volume);
        EXPECT_EQ(batched.width, plain.width) << name;
        EXPECT_EQ(batched.level, plain.level) << name;
        for (GxProjectionMode mode : {GxProjectionMode::maximum, GxProjectionMode::minimum, GxProjectionMode::average}) {
            GxRendererProjection2D like;
            like.SetVolume(volume);
            like.SetProjectionMode(mode);
            const GxDisplayWindow expected = windowFromOneRenderPerAngle(*volume, mode);
            const GxDisplayWindow window = GxDisplayWindow::automatic(like);
            EXPECT_EQ(window.width, expected.width) << name << ", mode " << static_cast<int>(mode);
            EXPECT_EQ(window.level, expected.level) << name << ", mode " << static_cast<int>(mode);
        }
    }
}

// A minimum-intensity projection is measured on its minima: its window lies below the maximum's,
// about the tissue and the cavity rather than the vessels; the average's lies between. (In air,
// every ray of a full-depth minimum would meet air: one value, the window of width 1 on it.)
TEST(GxDisplayWindowOverTheTurn, EachModeIsMeasuredOnItsOwnProjections)
{
    Volume16 tissue;
    fillTissueWithVesselsAndACavity(tissue, false);
    auto windowOf = [&tissue](GxProjectionMode mode) {
        GxRendererProjection2D like;
        like.SetVolume(&tissue);
        like.SetProjectionMode(mode);
        return GxDisplayWindow::automatic(like);
    };
    const GxDisplayWindow maximum = windowOf(GxProjectionMode::maximum), minimum = windowOf(GxProjectionMode::minimum),
                          average = windowOf(GxProjectionMode::average);
    EXPECT_GT(maximum.level + maximum.width / 2, 376.0) << "the maximum reaches the vessels";
    EXPECT_LT(minimum.level + minimum.width / 2, 100.0) << "the minimum stays in the tissue";
    EXPECT_GT(average.level, minimum.level);
    EXPECT_LT(average.level, maximum.level);
}

// With a crop box, what lies outside it does not count: a block far brighter than anything in
// the box moves the window of the whole volume but not the window of the box.
TEST(GxDisplayWindowOverTheTurn, ACropBoxIsMeasuredWithoutWhatLiesOutsideIt)
{
    Volume16 tissue, withBlock;
    fillTissueWithVesselsAndACavity(tissue);
    fillTissueWithVesselsAndACavity(withBlock);
    for (unsigned int z = 0; z < 15; ++z)
        for (unsigned int y = 0; y < 29; ++y)
            for (unsigned int x = 24; x < 37; ++x) withBlock.setVoxel(x, y, z, 60000);
    auto windowOf = [](const Volume16& volume, bool cropped) {
        GxRendererProjection2D like;
        like.SetVolume(&volume);
        if (cropped) like.SetCropBox(GxVector3D<int>(0, 0, 2), GxVector3D<int>(20, 28, 12));
        return GxDisplayWindow::automatic(like);
    };
    const GxDisplayWindow whole = windowOf(withBlock, false), box = windowOf(withBlock, true),
                          boxWithoutBlock = windowOf(tissue, true);
    EXPECT_GT(whole.level + whole.width / 2, 50000.0) << "the block dominates the whole volume's window";
    EXPECT_EQ(box.width, boxWithoutBlock.width);
    EXPECT_EQ(box.level, boxWithoutBlock.level);
    EXPECT_LT(box.level + box.width / 2, 1000.0);
}

// A skull-stripped brain (MIP values of about 89 to 121 in the brain, 0 around it) gets a window
// over the brain, with its middle values in the middle grey levels, not nearly white.
TEST(GxDisplayWindowOverTheTurn, ASkullStrippedBrainComesOutWithContrast)
{
    const std::unique_ptr<Volume16> ch2better = readTemplate("ch2better.nii.gz");
    if (!ch2better) GTEST_SKIP() << "ch2better of Debian's mricron-data is missing";
    bool measured = false;
    const GxDisplayWindow window = GxDisplayWindow::automatic(*ch2better, &measured);
    EXPECT_TRUE(measured);
    EXPECT_LT(window.width, 40.0);
    EXPECT_GT(window.level - window.width / 2, 80.0);
    std::vector<std::vector<float>> values;
    const auto frames = greyFrames(*ch2better, window, &values);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::vector<unsigned char> brain;
        for (std::size_t i = 0; i < frames[f].size(); ++i)
            if (values[f][i] > 50) brain.push_back(frames[f][i]);
        std::nth_element(brain.begin(), brain.begin() + brain.size() / 2, brain.end());
        EXPECT_GT(brain[brain.size() / 2], 64) << "frame " << f;
        EXPECT_LT(brain[brain.size() / 2], 224) << "frame " << f;
    }
}

// ch2 (8-bit MR of a head in air): every ray that meets only air is black, at every angle.
TEST(GxDisplayWindowOverTheTurn, TheBackgroundOfAHeadIsBlack)
{
    const std::unique_ptr<Volume16> ch2 = readTemplate("ch2.nii.gz");
    if (!ch2) GTEST_SKIP() << "ch2 of Debian's mricron-data is missing";
    const GxDisplayWindow window = GxDisplayWindow::automatic(*ch2);
    std::vector<std::vector<float>> values;
    const auto frames = greyFrames(*ch2, window, &values);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::size_t air = 0, grey = 0;
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            if (values[f][i] >= 1.0) continue; // below one unit of 254: no tissue on the ray
            ++air;
            grey += frames[f][i] != 0;
        }
        EXPECT_GT(air, frames[f].size() / 5) << "frame " << f << " has air around the head";
        EXPECT_EQ(grey, 0u) << "frame " << f;
    }
}

// Float MR scaled to 0..1: the window is narrower than one unit, and the frames use the grey
// levels.
TEST(GxDisplayWindowOverTheTurn, AZeroToOneFloatVolumeShowsContrast)
{
    Volume16 volume;
    testing_volumes::fill(volume, 40, 36, 24, [](unsigned int x, unsigned int y, unsigned int z) {
        const double r = std::hypot(x - 19.5, y - 17.5, 1.5 * (z - 11.5));
        // Below 0 the pattern is cut off at 0, within the 16 bits.
        const double value = 0.3 + 0.5 * std::cos(x * 0.4) * std::sin(y * 0.3 + z);
        return static_cast<unsigned short>(r < 15 ? 65535.0 * std::max(0.0, value) : 0);
    });
    // Values in [0, 1] as the reader stores float data: codes over each slice's range.
    volume.setUniformRescale(1.0 / 65535.0, 0.0);
    bool measured = false;
    const GxDisplayWindow window = GxDisplayWindow::automatic(volume, &measured);
    EXPECT_TRUE(measured);
    EXPECT_GT(window.width, 0.05);
    EXPECT_LT(window.width, 1.0);
    const auto frames = greyFrames(volume, window);
    std::vector<bool> used(256, false);
    for (const auto& frame : frames)
        for (unsigned char b : frame) used[b] = true;
    EXPECT_GT(std::count(used.begin(), used.end(), true), 150);
}

TEST(GxDisplayWindowOverTheTurn, AVolumeOfOneValueGetsAWindowOfWidthOne)
{
    Volume16 volume;
    testing_volumes::fill(volume, 8, 8, 4, [](unsigned int, unsigned int, unsigned int) { return 500; });
    bool measured = false;
    const GxDisplayWindow window = GxDisplayWindow::automatic(volume, &measured);
    EXPECT_TRUE(measured);
    EXPECT_EQ(window.width, 1.0);
    EXPECT_EQ(window.level, 500.0);
    Volume16 empty;
    EXPECT_THROW(GxDisplayWindow::automatic(empty), com::velorn::RuntimeException);
    GxRendererProjection2D withoutVolume;
    EXPECT_THROW(GxDisplayWindow::automatic(withoutVolume), com::velorn::RuntimeException);
}

} // namespace
