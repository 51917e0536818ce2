/*
 * Checks the linear mapping from stored values to a 256-entry byte table. A transform is built
 * from width, level, slope and intercept; a stored value v then gives t = (v - shift) * scale,
 * which runs from 0 to 256 across the window. The tests check that relation for ordinary, very
 * narrow and unusable widths, and that a zero or NaN slope is refused.
 */
#include <vlImage/WindowLevelTransform.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <cmath>

using com::velorn::imaging::WindowLevelTransform;

namespace {

double tOf(const WindowLevelTransform& w, double v) { return (v - w.shift) * w.scale; }

TEST(WindowLevelTransform, WindowCoversTheTableLinearly)
{
    const WindowLevelTransform w(400, 40, 1.0, 0.0);
    EXPECT_EQ(w.tableSize, 256u);
    EXPECT_EQ(w.belowValue, 0);
    EXPECT_EQ(w.aboveValue, 255);
    EXPECT_EQ(w.table[0], 0);
    EXPECT_EQ(w.table[255], 255);
    EXPECT_DOUBLE_EQ(tOf(w, -160), 0.0);
    EXPECT_DOUBLE_EQ(tOf(w, 40), 128.0);
    EXPECT_DOUBLE_EQ(tOf(w, 240), 256.0);
}

TEST(WindowLevelTransform, RescaleIsAppliedBeforeWindowing)
{
    // Stored value v means 2 v - 100; the window [0, 256) of physical values is v in [50, 178).
    const WindowLevelTransform w(256, 128, 2.0, -100.0);
    EXPECT_DOUBLE_EQ(tOf(w, 50), 0.0);
    EXPECT_DOUBLE_EQ(tOf(w, 100), 100.0);
    EXPECT_DOUBLE_EQ(tOf(w, 178), 256.0);
    // A negative slope makes the scale -1, so stored values below the shift of 0 give positive t:
    // (-10 - 0) * -1 = 10.
    const WindowLevelTransform inverted(256, 128, -1.0, 0.0);
    EXPECT_DOUBLE_EQ(tOf(inverted, -10), 10.0);
}

TEST(WindowLevelTransform, HonoursEveryPositiveFiniteWidth)
{
    // Physical values of 0..1 (float MR) under a window narrower than one unit.
    for (double width : {0.25, 1e-3, 1e-9}) {
        const WindowLevelTransform w(width, 0.5, 1.0, 0.0);
        EXPECT_DOUBLE_EQ(w.scale, 256.0 / width) << width;
        // The lower edge 0.5 - width / 2 is rounded to a double, which t magnifies by 256 / width.
        EXPECT_NEAR(tOf(w, 0.5), 128.0, 1e-5) << width;
    }
    const WindowLevelTransform quarter(0.25, 0.5, 1.0, 0.0);
    EXPECT_DOUBLE_EQ(tOf(quarter, 0.375), 0.0);
    EXPECT_DOUBLE_EQ(tOf(quarter, 0.625), 256.0);
}

TEST(WindowLevelTransform, DegenerateWidthsBecomeAThresholdWithAFiniteScale)
{
    for (double slope : {1.0, 1e-300, -4.0, 1e300}) {
        // The result is the boundary itself: one double nearer zero makes the scale infinite. It
        // grows with the slope, from about 1.4e-306 at slope 1 to 1.4e-6 at 1e300.
        const double smallest = WindowLevelTransform::smallestWidth(slope);
        EXPECT_TRUE(std::isfinite(slope * 256.0 / smallest)) << slope;
        EXPECT_FALSE(std::isfinite(slope * 256.0 / std::nextafter(smallest, 0.0))) << slope;
        // Zero, negative and non-finite widths, and one too small for a finite scale.
        for (double width : {0.0, -3.0, std::nan(""), HUGE_VAL, -HUGE_VAL, smallest / 2.0}) {
            const WindowLevelTransform w(width, 10, slope, 0.0);
            EXPECT_TRUE(std::isfinite(w.scale)) << width << " at slope " << slope;
            EXPECT_EQ(w.scale, slope * 256.0 / smallest) << width << " at slope " << slope;
        }
    }
    const WindowLevelTransform threshold(0.0, 10, 1.0, 0.0);
    EXPECT_LT(tOf(threshold, 9.999), 0.0);
    EXPECT_GE(tOf(threshold, 10.001), 256.0);
    EXPECT_TRUE(std::isnan(WindowLevelTransform::smallestWidth(std::nan(""))));
    // A zero slope gives every stored value the same physical value, so the window has no edges in
    // stored values.
    EXPECT_THROW(WindowLevelTransform(100, 10, 0.0, 0.0), com::velorn::RuntimeException);
    EXPECT_THROW(WindowLevelTransform(100, 10, std::nan(""), 0.0), com::velorn::RuntimeException);
}

TEST(WindowLevelTransform, CopyPointsAtItsOwnTable)
{
    const auto* original = new WindowLevelTransform(100, 50, 1.0, 0.0);
    const WindowLevelTransform copy(*original);
    const unsigned char* originalTable = original->table;
    // Deleting the original first means that a copy still pointing at its table would read freed
    // memory below.
    delete original;
    EXPECT_NE(copy.table, originalTable);
    EXPECT_EQ(copy.table[200], 200);
    EXPECT_EQ(copy.shift, 0.0);
}

} // namespace
