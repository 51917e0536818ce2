#include <vlImage/BiLinearSliceInterpolation.h>

#include <gtest/gtest.h>

#include <cmath>

using com::velorn::imaging::BiLinearSliceInterpolation;
using com::velorn::imaging::Slice;

namespace {

using Vec = GxVector3D<double>;

Slice makeSlice(unsigned int w, unsigned int h, double sx, double sy, const Vec& origin)
{
    return Slice(w, h, sx, sy, origin, 0.0f, Vec(0, 0, 1), Vec(1, 0, 0));
}

// A linear ramp, which bilinear interpolation reproduces exactly between pixel centres.
Slice ramp()
{
    Slice s = makeSlice(5, 4, 1.0, 1.0, Vec());
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 5; ++x) s.pixel(x, y) = static_cast<float>(2 * x + 8 * y);
    return s;
}

TEST(BiLinearSliceInterpolation, SamplesEachDestinationPixelAtItsPosition)
{
    const Slice source = ramp();
    // Spacing 0.5 starting at position 0.25: samples at 0.25, 0.75, ... along x, and 1.5 along y.
    Slice destination = makeSlice(6, 1, 0.5, 1.0, Vec(-0.25, -1.5, 0));
    BiLinearSliceInterpolation().interpolate(source, destination);
    for (unsigned int j = 0; j < 6; ++j) {
        const double x = 0.25 + 0.5 * j;
        EXPECT_FLOAT_EQ(destination.pixel(j, 0), static_cast<float>(2 * x + 8 * 1.5)) << j;
    }
}

TEST(BiLinearSliceInterpolation, OutsidePositionsTakeTheEdgeValue)
{
    const Slice source = ramp();
    Slice destination = makeSlice(3, 2, 3.0, 10.0, Vec(2.0, 5.0, 0)); // x at -2, 1, 4; y at -5, 5
    BiLinearSliceInterpolation().interpolate(source, destination);
    EXPECT_EQ(destination.pixel(0, 0), source.pixel(0, 0));
    EXPECT_EQ(destination.pixel(1, 0), source.pixel(1, 0));
    EXPECT_EQ(destination.pixel(2, 1), source.pixel(4, 3));
}

TEST(BiLinearSliceInterpolation, NegativeSpacingMirrors)
{
    const Slice source = ramp();
    Slice destination = makeSlice(5, 4, -1.0, 1.0, Vec(-4.0, 0, 0)); // x = 4 - j
    BiLinearSliceInterpolation().interpolate(source, destination);
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int j = 0; j < 5; ++j) EXPECT_EQ(destination.pixel(j, y), source.pixel(4 - j, y));
}

TEST(BiLinearSliceInterpolation, DegenerateInputsNeverReadOutside)
{
    const Slice empty = makeSlice(0, 0, 1, 1, Vec());
    Slice destination = makeSlice(2, 2, 1, 1, Vec());
    destination.pixel(1, 1) = 5.0f;
    BiLinearSliceInterpolation().interpolate(empty, destination);
    EXPECT_EQ(destination.pixel(1, 1), 0.0f);

    const Slice source = ramp();
    Slice nanSpacing = makeSlice(2, 2, std::nan(""), 1, Vec());
    BiLinearSliceInterpolation().interpolate(source, nanSpacing);
    EXPECT_EQ(nanSpacing.pixel(1, 0), source.pixel(0, 0));
    Slice none = makeSlice(0, 3, 1, 1, Vec());
    BiLinearSliceInterpolation().interpolate(source, none);

    Slice single = makeSlice(1, 1, 1, 1, Vec());
    single.pixel(0, 0) = 7.0f;
    Slice wide = makeSlice(3, 3, 0.1, 0.1, Vec());
    BiLinearSliceInterpolation().interpolate(single, wide);
    EXPECT_EQ(wide.pixel(2, 2), 7.0f);
}

} // namespace
