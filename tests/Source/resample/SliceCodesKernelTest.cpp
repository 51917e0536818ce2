#include <SliceCodesKernel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kernels = com::velorn::imaging::kernels;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values with what a slice can hold after sampling: not-a-number and infinities from a field,
// zeros of both signs, subnormals, and equal extremes at several places, so that which of the
// equals a lane-wise scan keeps shows.
std::vector<float> sliceValues(std::size_t count, unsigned int seed, bool zerosAtTheEnds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> any(-3000.0f, 3000.0f);
    const float special[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e-42f, -1e-42f};
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = i % 5 == 2 ? special[(i / 5 + seed) % 7] : any(random);
    if (zerosAtTheEnds) {
        // Every value between -0 and +0: the range's ends are zeros, of the signs met first.
        for (float& v : values) v = std::isfinite(v) ? (v < 0.0f ? -0.0f : 0.0f) : v;
    }
    return values;
}

struct RangeCase {
    std::size_t count;
    bool zeros;
};

class SliceCodesKernels : public testing::TestWithParam<RangeCase> {};

TEST_P(SliceCodesKernels, RangeEntriesAgreeWithAScanInOrder)
{
    const RangeCase& c = GetParam();
    for (const float outside : {0.0f, -0.0f, -7.5f}) {
        const std::vector<float> values = sliceValues(c.count, static_cast<unsigned int>(c.count), c.zeros);
        // The definition: replace, then scan in order keeping the first of equals.
        std::vector<float> expectedValues = values;
        for (float& v : expectedValues) v = std::isfinite(v) ? v : outside;
        float expectedLow = 0.0f, expectedHigh = 0.0f;
        for (std::size_t i = 0; i < expectedValues.size(); ++i) {
            if (i == 0 || expectedValues[i] < expectedLow) expectedLow = expectedValues[i];
            if (i == 0 || expectedValues[i] > expectedHigh) expectedHigh = expectedValues[i];
        }
        const auto check = [&](auto entry, const char* name) {
            std::vector<float> v = values;
            float low = 99.0f, high = 99.0f;
            if (!entry(v.data(), v.size(), outside, low, high)) return;
            SCOPED_TRACE(name);
            EXPECT_TRUE(sameBits(low, expectedLow)) << low << " for " << expectedLow;
            EXPECT_TRUE(sameBits(high, expectedHigh)) << high << " for " << expectedHigh;
            EXPECT_TRUE(v.empty() || std::memcmp(v.data(), expectedValues.data(), v.size() * sizeof(float)) == 0);
        };
        check([](float* v, std::size_t n, float o, float& l, float& h) {
            kernels::finiteRangePlain(v, n, o, l, h);
            return true;
        }, "plain");
        check(kernels::finiteRangeAvx2, "AVX2");
        check([](float* v, std::size_t n, float o, float& l, float& h) {
            kernels::finiteRange(v, n, o, l, h);
            return true;
        }, "dispatched");
    }
}

// Counts around the AVX2 loop's 16 values.
INSTANTIATE_TEST_SUITE_P(Counts, SliceCodesKernels,
                         testing::Values(RangeCase{0, false}, RangeCase{1, false}, RangeCase{15, false},
                                         RangeCase{16, false}, RangeCase{17, false}, RangeCase{1031, false},
                                         RangeCase{33, true}, RangeCase{4099, true}));

TEST(SliceCodesKernels, QuantiseEntriesGiveEveryValueItsCode)
{
    // Slices whose ranges span the codes exactly, a narrow range (large scale), and values a
    // rounding beyond either end.
    const struct {
        float low, high;
    } ranges[] = {{0.0f, 65535.0f}, {-1024.0f, 3071.0f}, {1.0f, std::nextafter(1.0f, 2.0f)}, {-3e38f, 3e38f}};
    std::mt19937 random(3);
    for (const auto& r : ranges) {
        const double range = static_cast<double>(r.high) - r.low;
        const double scale = 65535.0 / range, bias = -static_cast<double>(r.low) * scale;
        std::uniform_real_distribution<float> within(r.low, r.high);
        std::vector<float> values{r.low, r.high, std::nextafter(r.low, -INFINITY), std::nextafter(r.high, INFINITY)};
        for (int i = 0; i < 1000; ++i) values.push_back(within(random));
        if (r.low == 0.0f) {
            for (const float half : {1000.5f, 1000.4f, 0.5f, 65534.5f, -0.0f}) values.push_back(half);
        }
        std::vector<unsigned short> expected(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            double t = std::floor(values[i] * scale + bias + 0.5);
            expected[i] = static_cast<unsigned short>(t < 0.0 ? 0.0 : (t > 65535.0 ? 65535.0 : t));
        }
        std::vector<unsigned short> plain(values.size(), 7), avx2(values.size() + 1, 7);
        kernels::quantisePlain(values.data(), values.size(), scale, bias, plain.data());
        EXPECT_EQ(plain, expected) << "range " << r.low << " .. " << r.high;
        if (kernels::quantiseAvx2(values.data(), values.size(), scale, bias, avx2.data())) {
            EXPECT_EQ(avx2.back(), 7) << "written past the values";
            avx2.pop_back();
            EXPECT_EQ(avx2, expected) << "range " << r.low << " .. " << r.high;
        }
        if (r.low == 0.0f) {
            EXPECT_EQ(plain[plain.size() - 5], 1001) << "1000.5 rounds half up";
            EXPECT_EQ(plain[plain.size() - 4], 1000);
        }
    }
}

} // namespace

namespace {

// The range's end is a zero met first in one lane and with the other sign earlier in another: a
// lane-wise scan must still give the zero met first.
TEST(SliceCodesKernels, ARangeEndingInZerosTakesTheZeroMetFirst)
{
    for (const float sign : {1.0f, -1.0f}) {
        std::vector<float> values(64, 5.0f * sign);
        values[1] = -0.0f;
        values[8] = 0.0f;
        values[20] = -0.0f;
        const auto check = [&](auto entry, const char* name) {
            std::vector<float> v = values;
            float low = 99.0f, high = 99.0f;
            if (!entry(v.data(), v.size(), 0.0f, low, high)) return;
            SCOPED_TRACE(name);
            EXPECT_TRUE(sameBits(sign > 0 ? low : high, -0.0f)) << "the zero at 1, not the one at 8";
        };
        check([](float* v, std::size_t n, float o, float& l, float& h) {
            kernels::finiteRangePlain(v, n, o, l, h);
            return true;
        }, "plain");
        check(kernels::finiteRangeAvx2, "AVX2");
    }
}

} // namespace
