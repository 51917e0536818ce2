#include <vlImage/BiLinearSliceInterpolation.h>

#include <ProcessorCount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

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

namespace {

// One destination pixel from the definition: the source rows around its row position blended
// with the row weight at the two source columns around its column position (the first row alone
// when the row weight is 0), then the two blended values with the column weight.
struct AxisSample {
    unsigned int lower, upper;
    float weight;
};

AxisSample sampleAt(unsigned int i, double spacing, double origin, unsigned int count, double sourceSpacing,
                    double sourceOrigin)
{
    double f = (i * spacing - origin + sourceOrigin) / sourceSpacing;
    if (!(f > 0.0)) f = 0.0;
    if (f > count - 1.0) f = count - 1.0;
    const auto lower = static_cast<unsigned int>(f);
    return {lower, std::min(lower + 1, count - 1), static_cast<float>(f - lower)};
}

float plainBilinear(const Slice& source, const Slice& destination, unsigned int j, unsigned int i)
{
    const AxisSample x = sampleAt(j, destination.getSpacingX(), destination.getOrigin().x(), source.getWidth(),
                                  source.getSpacingX(), source.getOrigin().x());
    const AxisSample y = sampleAt(i, destination.getSpacingY(), destination.getOrigin().y(), source.getHeight(),
                                  source.getSpacingY(), source.getOrigin().y());
    const auto blend = [&](unsigned int column) {
        const float r0 = source.pixel(column, y.lower);
        return y.weight == 0.0f ? r0 : r0 + y.weight * (source.pixel(column, y.upper) - r0);
    };
    const float a = blend(x.lower);
    return a + x.weight * (blend(x.upper) - a);
}

struct FitCase {
    const char* name;
    unsigned int sourceWidth, sourceHeight, width, height;
    double spacingX, spacingY, originX, originY;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class BilinearFit : public ::testing::TestWithParam<FitCase> {};

// The interpolation gathers each source row at the destination columns once and blends the
// gathered rows per destination row; every pixel must still be the one the definition gives,
// bit for bit.
TEST_P(BilinearFit, EveryPixelIsThePlainBilinearValue)
{
    const FitCase& c = GetParam();
    Slice source = makeSlice(c.sourceWidth, c.sourceHeight, 1.0, 1.0, Vec());
    std::mt19937 random(c.sourceWidth * 7 + c.sourceHeight);
    std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
    for (unsigned int y = 0; y < c.sourceHeight; ++y)
        for (unsigned int x = 0; x < c.sourceWidth; ++x) source.pixel(x, y) = value(random);
    Slice destination = makeSlice(c.width, c.height, c.spacingX, c.spacingY, Vec(c.originX, c.originY, 0));
    BiLinearSliceInterpolation().interpolate(source, destination);
    for (unsigned int i = 0; i < c.height; ++i)
        for (unsigned int j = 0; j < c.width; ++j)
            ASSERT_EQ(destination.pixel(j, i), plainBilinear(source, destination, j, i)) << "pixel " << j << ", " << i;
}

// Spacings and origins as the viewport fit makes them: magnified, shrunk, mirrored (negative x
// spacing), flipped (negative y spacing), shifted so that edge pixels clamp, and whole-pixel
// steps whose row weights are all 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BilinearFit,
    ::testing::Values(FitCase{"Magnified", 37, 11, 91, 45, 37.0 / 91, 11.0 / 45, (1 - 37.0 / 91) / 2, (1 - 11.0 / 45) / 2},
                      FitCase{"Shrunk", 64, 50, 23, 17, 64.0 / 23, 50.0 / 17, (1 - 64.0 / 23) / 2, (1 - 50.0 / 17) / 2},
                      FitCase{"MirroredAndFlipped", 29, 13, 40, 31, -29.0 / 40, -13.0 / 31,
                              -28 - (1 - 29.0 / 40) / 2, -12 - (1 - 13.0 / 31) / 2},
                      FitCase{"ClampedAtEveryEdge", 9, 7, 30, 25, 0.5, 0.5, 2.0, 1.5},
                      FitCase{"WholeRows", 20, 6, 33, 6, 0.6, 1.0, 0.2, 0.0},
                      FitCase{"SingleSourceRow", 15, 1, 20, 9, 0.75, 0.1, 0.0, 0.0},
                      FitCase{"SingleSourceColumn", 1, 12, 5, 30, 0.2, 0.4, 0.0, 0.3},
                      // Rows of 64 pixels and more, where a faster path may serve magnified rows.
                      FitCase{"WideMagnified", 725, 9, 1030, 20, 725.0 / 1030, 9.0 / 20, (1 - 725.0 / 1030) / 2,
                              (1 - 9.0 / 20) / 2},
                      FitCase{"WideMirroredAndFlipped", 50, 8, 101, 19, -50.0 / 101, -8.0 / 19,
                              -49 - (1 - 50.0 / 101) / 2, -7 - (1 - 8.0 / 19) / 2},
                      FitCase{"WideClampedAtEveryEdge", 20, 5, 77, 12, 0.4, 0.5, 3.0, 1.0},
                      FitCase{"WideAlmostOneToOne", 100, 4, 101, 7, 0.99, 0.5, 0.0, 0.0},
                      FitCase{"WideWholeRows", 40, 3, 64, 3, 0.6, 1.0, 0.1, 0.0},
                      FitCase{"WideShrunk", 300, 6, 97, 5, 300.0 / 97, 1.2, 0.0, 0.0},
                      FitCase{"WideFromOneSourceColumn", 1, 3, 70, 4, 0.01, 0.5, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

Slice randomSource(unsigned int width, unsigned int height, unsigned int seed)
{
    Slice source = makeSlice(width, height, 1.0, 1.0, Vec());
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-3000.0f, 3000.0f);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) source.pixel(x, y) = value(random);
    return source;
}

bool sameBits(const Slice& a, const Slice& b)
{
    return a.getWidth() == b.getWidth() && a.getHeight() == b.getHeight() &&
           std::memcmp(a.getData(), b.getData(), sizeof(float) * a.getWidth() * a.getHeight()) == 0;
}

// Fits of more than eight million pixels have their rows split over up to one worker per million
// pixels, on the vector path (a magnified fit) and the gathered one (a shrunk and mirrored fit).
TEST(BiLinearSliceInterpolation, ParallelFitIsTheSameForAnyNumberOfWorkers)
{
    const Slice source = randomSource(700, 500, 3);
    const Slice magnified = makeSlice(3000, 2900, 700.0 / 3000, 500.0 / 2900, Vec(0.3, 0.4, 0));
    const Slice mirrored = makeSlice(2900, 2901, -700.0 / 2900 * 3, 500.0 / 2901 * 3, Vec(-699, 0.1, 0));
    for (const Slice* shape : {&magnified, &mirrored}) {
        Slice one(*shape);
        {
            const ProcessorCount processors(1);
            BiLinearSliceInterpolation().interpolate(source, one);
        }
        for (unsigned int workers : {2u, 3u, 8u, 64u}) {
            SCOPED_TRACE(workers);
            Slice many(*shape);
            const ProcessorCount processors(workers);
            BiLinearSliceInterpolation().interpolate(source, many);
            EXPECT_TRUE(sameBits(many, one));
        }
    }
}

// A window of a fit is that part of the whole fit, bit for bit, whatever its size.
TEST(BiLinearSliceInterpolation, WindowIsThatPartOfTheWholeFit)
{
    const Slice source = randomSource(37, 23, 4);
    for (const Vec& spacing : {Vec(37.0 / 301, 23.0 / 187, 0), Vec(-37.0 / 90, 23.0 / 60, 0), Vec(0.75, -0.5, 0)}) {
        const Vec origin(spacing.x() > 0 ? 0.2 : -36.5, spacing.y() > 0 ? 0.1 : -22.25, 0);
        Slice whole = makeSlice(301, 187, spacing.x(), spacing.y(), origin);
        BiLinearSliceInterpolation().interpolate(source, whole);
        const unsigned int windows[][4] = {{0, 0, 301, 187}, {13, 7, 64, 40}, {200, 150, 101, 37}, {5, 180, 296, 7},
                                           {300, 0, 1, 187}};
        for (const auto& at : windows) {
            SCOPED_TRACE(std::to_string(at[0]) + "," + std::to_string(at[1]));
            Slice window = makeSlice(at[2], at[3], 99.0, 99.0, Vec(5, 5, 0)); // its own grid is not read
            BiLinearSliceInterpolation().interpolateWindow(source, window, at[0], at[1], spacing.x(), spacing.y(),
                                                           origin);
            bool same = true;
            for (unsigned int y = 0; y < at[3]; ++y)
                for (unsigned int x = 0; x < at[2]; ++x) {
                    same = same && std::memcmp(&window.pixel(x, y), &whole.pixel(x + at[0], y + at[1]), 4) == 0;
                }
            EXPECT_TRUE(same);
        }
    }
}

} // namespace
