/*
 * Checks GxRendererBase::ApplyColourMap, which turns an image's float pixels into bytes through a
 * window given by width and centre. Single-pixel cases pin the window's edges, special floats and
 * degenerate widths, and further tests cover pixel order, an empty image and a null one. The last
 * test compares whole images with a per-pixel computation from WindowLevelTransform. The small
 * tests start their output at marker values, which reveal skipped or surplus writes.
 */
#include <GxRendererBase.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Vec = GxVector3D<double>;

// Copies the values in order into the image's data, so there may be at most w * h of them; an
// empty list leaves the data untouched.
GxRenderedImage imageOf(unsigned int w, unsigned int h, const std::vector<float>& values)
{
    GxRenderedImage image(w, h, 1.0, 1.0, Vec(), 0.0f, Vec(0, 0, 1), Vec(1, 0, 0), 0, 0, GxMatrix<double>::identity(4),
                          GxMatrix<double>::identity(4));
    for (std::size_t i = 0; i < values.size(); ++i) image.getData()[i] = values[i];
    return image;
}

struct MapCase {
    // Also the suffix of the generated test's name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* name;
    double width;
    double centre;
    float value;
    unsigned char expected;
};

class ApplyColourMapValues : public ::testing::TestWithParam<MapCase> {};

TEST_P(ApplyColourMapValues, MapsThroughTheWindow)
{
    const MapCase& c = GetParam();
    GxRenderedImage image = imageOf(1, 1, {c.value});
    // No case expects 77, so a call that leaves the byte unwritten fails.
    unsigned char byte = 77;
    GxRendererBase::ApplyColourMap(&image, &byte, c.width, c.centre);
    // Compared as ints so that a failure prints numbers instead of characters.
    EXPECT_EQ(static_cast<int>(byte), static_cast<int>(c.expected));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Width 256 about 128: t = v exactly, so the table index is the value's integer part.
INSTANTIATE_TEST_SUITE_P(
    Window, ApplyColourMapValues,
    ::testing::Values(MapCase{"BelowWindow", 256, 128, -0.5f, 0}, MapCase{"TExactlyZero", 256, 128, 0.0f, 0},
                      MapCase{"Inside", 256, 128, 100.75f, 100}, MapCase{"JustBelowTableSize", 256, 128, 255.99f, 255},
                      MapCase{"TExactlyTableSize", 256, 128, 256.0f, 255}, MapCase{"Above", 256, 128, 4000.0f, 255},
                      MapCase{"NotANumber", 256, 128, kNaN, 0}, MapCase{"PlusInfinity", 256, 128, kInf, 255},
                      MapCase{"MinusInfinity", 256, 128, -kInf, 0},
                      MapCase{"CtWindowLowerEdge", 400, 40, -160.0f, 0}, MapCase{"CtWindowCentre", 400, 40, 40.0f, 128},
                      MapCase{"CtWindowUpperEdge", 400, 40, 240.0f, 255},
                      // Widths below 1 are honoured: [0.25, 0.75) spans the table.
                      MapCase{"NarrowWidthBelow", 0.5, 0.5, 0.2f, 0}, MapCase{"NarrowWidthInside", 0.5, 0.5, 0.5f, 128},
                      MapCase{"NarrowWidthAbove", 0.5, 0.5, 0.75f, 255},
                      // Zero, negative and non-finite widths become a threshold at the centre.
                      MapCase{"ZeroWidthBelow", 0, 100, 99.99f, 0}, MapCase{"ZeroWidthAbove", 0, 100, 100.01f, 255},
                      MapCase{"NegativeWidthBelow", -50, 100, 99.99f, 0},
                      MapCase{"NegativeWidthAbove", -50, 100, 100.01f, 255},
                      MapCase{"NaNWidthBelow", std::nan(""), 100, 99.99f, 0},
                      MapCase{"NaNWidthAbove", std::nan(""), 100, 100.01f, 255},
                      MapCase{"InfiniteWidthAbove", HUGE_VAL, 100, 100.01f, 255}),
    [](const ::testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(ApplyColourMap, DegenerateWidthsNeverMakeAnAllBlackImage)
{
    // A MIP from 0 to 1 (float MR) mapped with a zero, negative or not-a-number width.
    std::vector<float> values;
    // The first value is 0 and the last 63 / 63 = 1, on either side of the centre 0.5 used below.
    for (int i = 0; i < 64; ++i) values.push_back(i / 63.0f);
    GxRenderedImage image = imageOf(8, 8, values);
    for (double width : {0.0, -1.0, std::nan("")}) {
        // 7 is neither of the expected end values, so both ends must be written.
        std::vector<unsigned char> bytes(64, 7);
        GxRendererBase::ApplyColourMap(&image, bytes.data(), width, 0.5);
        EXPECT_EQ(bytes.front(), 0) << width;
        EXPECT_EQ(bytes.back(), 255) << width;
    }
}

TEST(ApplyColourMap, FillsRowMajorBytesForEveryPixel)
{
    GxRenderedImage image = imageOf(3, 2, {0, 10, 20, 30, 40, 50});
    // The seventh byte lies past the six pixels and must keep its 99.
    std::vector<unsigned char> bytes(7, 99);
    GxRendererBase::ApplyColourMap(&image, bytes.data(), 256, 128);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0, 10, 20, 30, 40, 50, 99}));
}

TEST(ApplyColourMap, EmptyImageWritesNothing)
{
    GxRenderedImage image = imageOf(0, 0, {});
    unsigned char sentinel = 42;
    EXPECT_NO_THROW(GxRendererBase::ApplyColourMap(&image, &sentinel, 256, 128));
    EXPECT_EQ(sentinel, 42);
}

TEST(ApplyColourMap, NullImageThrowsAssertionErrorAndWritesNothing)
{
    unsigned char sentinel = 42;
    // Caught by hand rather than with EXPECT_THROW because the message and class name are checked
    // too.
    try {
        GxRendererBase::ApplyColourMap(nullptr, &sentinel, 256, 128);
        FAIL() << "no exception";
    } catch (const com::velorn::AssertionError& e) {
        EXPECT_STREQ(e.what(), "There was no image data to map");
        EXPECT_STREQ(e.getClassName(), "java/lang/AssertionError");
    }
    EXPECT_EQ(sentinel, 42);
}

} // namespace

#include <vlCore/Numeric.h>
#include <vlImage/WindowLevelTransform.h>

#include <random>

namespace {

// The mapping written from the transform's definition, one pixel at a time.
unsigned char byteByDefinition(const com::velorn::imaging::WindowLevelTransform& w, float v)
{
    const double t = (static_cast<double>(v) - w.shift) * w.scale;
    // NaN compares false with everything, so without isnan it would pass both range tests and
    // reach the table lookup.
    if (t < 0.0 || std::isnan(t)) return w.belowValue;
    // A t equal to the table size already counts as above, which keeps the index below tableSize.
    if (t >= w.tableSize) return w.aboveValue;
    return w.table[com::velorn::truncate(t)];
}

TEST(ApplyColourMap, EveryPixelOfALargeImageFollowsTheDefinition)
{
    // Odd sizes leave a tail after any grouping of pixels; the values cover all three cases and
    // the special ones.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1500.0f, 2500.0f);
    // Ten entries, matching the % 10 below. 240 is the window's upper edge; 239.99998 gives
    // (239.99998 + 160) * 256 / 400, just under 256, and so still reads the table.
    const float special[] = {kNaN, kInf, -kInf, -160.0f, 240.0f, 239.99998f, 0.0f, -0.0f, 1e30f, -1e30f};
    for (const auto& size : {std::pair<unsigned int, unsigned int>(37, 23), std::pair<unsigned int, unsigned int>(3, 1),
                             std::pair<unsigned int, unsigned int>(256, 256)}) {
        std::vector<float> values(size.first * size.second);
        // Pixels 3, 10, 17 and so on take the special values in turn, the set repeating every 70
        // pixels; the 3 x 1 image gets none.
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = (i % 7 == 3) ? special[(i / 7) % 10] : value(random);
        GxRenderedImage image = imageOf(size.first, size.second, values);
        std::vector<unsigned char> bytes(values.size());
        GxRendererBase::ApplyColourMap(&image, bytes.data(), 400, 40);
        const com::velorn::imaging::WindowLevelTransform w(400, 40, 1.0, 0.0);
        // The assertion ends the test at the first mismatch, so a broken mapping does not report
        // thousands of pixels.
        for (std::size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(bytes[i], byteByDefinition(w, values[i])) << "pixel " << i << " value " << values[i];
    }
}

} // namespace
