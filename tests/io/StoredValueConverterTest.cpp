#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::StoredValueConverter;

namespace {

// Three different lengths, so that swapped axes land on another voxel. A volume holds 60 values,
// 20 to a slice.
constexpr unsigned int kNx = 5, kNy = 4, kNz = 3;
constexpr std::size_t kPerSlice = kNx * kNy;

// Reads a voxel back with the pair of its own slice z, since slices may carry different scales.
double physical(const MedicalVolume<unsigned short>& v, unsigned int x, unsigned int y, unsigned int z)
{
    const auto& pair = v.getRescaleSlopeAndIntercept()[z];
    return v.getVoxel(x, y, z) * pair.first + pair.second;
}

// Converts values (slice after slice) and returns the volume.
template <class T>
StoredValueConverter::Result convert(const std::vector<T>& values, const StoredValueConverter::RescaleTable& rescale,
                                     MedicalVolume<unsigned short>& volume)
{
    // The volume gets its size before the conversion; the refusal tests below show that a count
    // per slice other than width times height throws.
    volume.setDimension(kNx, kNy, kNz);
    std::vector<const T*> slices;
    // The slices are pointers into values, 20 elements apart, so values must hold all three slices
    // and outlive the call.
    for (unsigned int z = 0; z < kNz; ++z) slices.push_back(values.data() + z * kPerSlice);
    return StoredValueConverter::convert(slices, kPerSlice, rescale, volume);
}

// Value i is start + step * i, with i running on through the slices. For integer types the cast
// drops the fraction, so a step of 1.0 / 59 from 7 gives a run of sevens that ends in 8.
template <class T>
std::vector<T> ramp(double start, double step)
{
    std::vector<T> values(kPerSlice * kNz);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(start + step * static_cast<double>(i));
    return values;
}

// One pair for each of the three slices, which is the length the converter demands. It serves both
// as input and as the expected table.
StoredValueConverter::RescaleTable uniform(double slope, double intercept)
{
    return StoredValueConverter::RescaleTable(kNz, {slope, intercept});
}

// Works out the expected value from the raw input, not from the converter's result. A tolerance of
// 0.0 demands equality to the last bit. The ASSERT leaves only this helper at the first bad voxel;
// the calling test goes on.
template <class T>
void expectPhysicalValues(const std::vector<T>& values, const StoredValueConverter::RescaleTable& rescale,
                          const MedicalVolume<unsigned short>& volume, double tolerance)
{
    for (unsigned int z = 0; z < kNz; ++z)
        for (unsigned int y = 0; y < kNy; ++y)
            for (unsigned int x = 0; x < kNx; ++x) {
                const double raw = static_cast<double>(values[z * kPerSlice + y * kNx + x]);
                ASSERT_NEAR(physical(volume, x, y, z), raw * rescale[z].first + rescale[z].second, tolerance)
                    << "voxel " << x << ", " << y << ", " << z;
            }
}

// Whether x is a power of two (an exact 2^n, n of any sign).
bool isPowerOfTwo(double x)
{
    // frexp splits x into a fraction in [0.5, 1) and an exponent, so only powers of two give
    // exactly 0.5: 1.0 / 16 is 0.5 * 2^-3, while 3 is 0.75 * 2^2. Zero gives 0 and is refused.
    int exponent = 0;
    return std::frexp(std::fabs(x), &exponent) == 0.5;
}

TEST(StoredValueConverter, IntegersAreMultipliedByThePowerOfTwoThatFillsSixteenBits)
{
    // 100 .. 513: a range of 413, times 128 = 52864 (times 256 would pass 65535).
    const std::vector<std::uint16_t> values = ramp<std::uint16_t>(100, 7);
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(2.0, -30.0), volume);
    EXPECT_TRUE(result.exact);
    EXPECT_TRUE(result.uniform);
    EXPECT_EQ(volume.getVoxel(0, 0, 0), 0);
    EXPECT_EQ(volume.getVoxel(1, 0, 0), 7 * 128);
    EXPECT_EQ(volume.getVoxel(kNx - 1, kNy - 1, kNz - 1), 413 * 128);
    // Stored 0 stands for raw 100, so the intercept becomes 100 * 2 - 30 = 170, and the slope is
    // divided by the factor that the voxels were multiplied by.
    EXPECT_EQ(volume.getRescaleSlopeAndIntercept(), uniform(2.0 / 128, 170.0));
    // No tolerance is needed, as dividing by a power of two loses no bits: raw 107 is stored as
    // 896, and 896 * 2 / 128 + 170 = 184 = 107 * 2 - 30.
    expectPhysicalValues(values, uniform(2.0, -30.0), volume, 0.0);
}

TEST(StoredValueConverter, NegativeValuesMoveUpByTheVolumeMinimumWithTheInterceptCompensating)
{
    // CT in Hounsfield units as int16: -1024 becomes stored 0, intercept -1024, and the range of
    // 2950 HU is multiplied by 16.
    const std::vector<std::int16_t> values = ramp<std::int16_t>(-1024, 50);
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_TRUE(result.exact);
    EXPECT_TRUE(result.uniform);
    EXPECT_EQ(volume.getVoxel(0, 0, 0), 0);
    // The values end at 1926. Their range of 2950 times 16 is 47200, while times 32 it would be
    // 94400 and pass 65535.
    EXPECT_EQ(volume.getRescaleSlopeAndIntercept(), uniform(1.0 / 16, -1024.0));
    EXPECT_EQ(result.rawMinimum, -1024.0);
    expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.0);
}

TEST(StoredValueConverter, TheProjectionFloorLiesBelowOneDisplayLevelOfTheRange)
{
    // 8-bit MR (0 .. 254), 12-bit CT, a narrow range and a range that already fills 16 bits.
    for (const auto& [lowest, step] : {std::pair<double, double>(0, 254.0 / 59), {-1024, 4095.0 / 59}, {7, 1.0 / 59},
                                       {0, 65535.0 / 59}}) {
        std::vector<std::int32_t> values = ramp<std::int32_t>(lowest, step);
        MedicalVolume<unsigned short> volume;
        ASSERT_TRUE(convert(values, uniform(1.0, 0.0), volume).uniform);
        const auto pair = volume.getRescaleSlopeAndIntercept()[0];
        EXPECT_TRUE(isPowerOfTwo(pair.first)) << pair.first;
        // Taken from the converted ramp, as the cast may have cut its ends. For a range of 254 the
        // factor is 256, so stored 10 comes to 10 / 256 / 254 * 256, about 0.04 of a grey level.
        const double range = values.back() - values.front();
        // Stored 10 against the darkest value, in grey levels of a window over the whole range.
        EXPECT_LT(10 * pair.first / range * 256, range < 65535 ? 1.0 : 1.0 / 25) << "range " << range;
        expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.0);
    }
}

TEST(StoredValueConverter, EachSliceKeepsItsOwnRescalePair)
{
    // 0 .. 177 over the volume: one factor of 256 for every slice.
    const std::vector<std::uint16_t> values = ramp<std::uint16_t>(0, 3);
    const StoredValueConverter::RescaleTable rescale = {{1.0, -1024.0}, {0.5, 10.0}, {2.0, -7.5}};
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, rescale, volume);
    EXPECT_TRUE(result.exact);
    // The factor is shared, but uniform speaks of the pairs, and these differ from slice to slice
    // as their inputs did.
    EXPECT_FALSE(result.uniform);
    EXPECT_EQ(volume.getRescaleSlopeAndIntercept(),
              (StoredValueConverter::RescaleTable{{1.0 / 256, -1024.0}, {0.5 / 256, 10.0}, {2.0 / 256, -7.5}}));
    expectPhysicalValues(values, rescale, volume, 0.0);
}

TEST(StoredValueConverter, SlicesOfOneValueGetSlopeZeroAndTheirValue)
{
    // Float MR whose middle slice is empty, and an integer volume of one value.
    std::vector<float> values = ramp<float>(0.5, 0.125);
    for (std::size_t i = kPerSlice; i < 2 * kPerSlice; ++i) values[i] = 0.0f;
    MedicalVolume<unsigned short> volume;
    convert(values, uniform(2.0, 1.0), volume);
    // The slice holds only raw 0, so its whole value sits in the intercept: 0 * 2 + 1 = 1. With
    // slope 0 the stored number no longer matters.
    EXPECT_EQ(volume.getRescaleSlopeAndIntercept()[1], (std::pair<double, double>(0.0, 1.0)));
    EXPECT_NE(volume.getRescaleSlopeAndIntercept()[0].first, 0.0);
    // Half a stored level of a slice's range: 19 steps of 0.125, times the slope of 2, spread over
    // 65535 levels. The 1e-9 leaves room for rounding in the doubles.
    expectPhysicalValues(values, uniform(2.0, 1.0), volume, 0.5 * 19 * 0.125 * 2 / 65535 + 1e-9);

    const std::vector<std::int16_t> flat(kPerSlice * kNz, -1000);
    MedicalVolume<unsigned short> uniformVolume;
    const auto result = convert(flat, uniform(1.0, 24.0), uniformVolume);
    EXPECT_TRUE(result.exact);
    EXPECT_TRUE(result.uniform);
    // The one raw value goes into the intercept here too: -1000 * 1 + 24 = -976.
    EXPECT_EQ(uniformVolume.getRescaleSlopeAndIntercept(), uniform(0.0, -976.0));
}

TEST(StoredValueConverter, WideIntegersThatFitEachSliceAreExactPerSlice)
{
    // Each slice spans 19 * 1000 < 65535, the whole volume 59000 + 2e6 > 65535.
    std::vector<std::int32_t> values(kPerSlice * kNz);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>((i / kPerSlice) * 1000000 + (i % kPerSlice) * 1000);
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_TRUE(result.exact);
    // Each slice starts from its own minimum (0, 1000000 and 2000000), so the intercepts differ
    // even though the slopes turn out equal.
    EXPECT_FALSE(result.uniform);
    // Each slice is multiplied by the power of two its own range allows (19000: by 2).
    for (unsigned int z = 0; z < kNz; ++z) EXPECT_EQ(volume.getRescaleSlopeAndIntercept()[z].first, 0.5);
    expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.0);
}

TEST(StoredValueConverter, FloatsMapLinearlyOntoTheSixteenBitsOfEachSlice)
{
    // Steps of 0.37 are not whole numbers, so the exact integer path cannot serve and every slice
    // is scaled by its own range.
    const std::vector<float> values = ramp<float>(-3.25, 0.37);
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_FALSE(result.exact);
    // Each slice's range is spread over 0..65535: the lowest and highest values are the ends.
    for (unsigned int z = 0; z < kNz; ++z) {
        EXPECT_EQ(volume.getVoxel(0, 0, z), 0);
        EXPECT_EQ(volume.getVoxel(kNx - 1, kNy - 1, z), 65535);
    }
    // Rounding to the nearest of 65536 levels: half a level of a slice's range (19 * 0.37).
    expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.5 * 19 * 0.37 / 65535 + 1e-9);
}

TEST(StoredValueConverter, FloatsHoldingWholeNumbersStayExact)
{
    // The values run from -1000 to 3. What counts is that they are whole, not that their type is
    // float.
    const std::vector<float> values = ramp<float>(-1000, 17);
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_TRUE(result.exact);
    expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.0);
}

TEST(StoredValueConverter, IntegersTooWideForOneSliceFallBackToTheLinearMapping)
{
    std::vector<std::int32_t> values = ramp<std::int32_t>(0, 1);
    // One outlier makes the first slice alone wider than 65535, so per-slice scaling cannot keep
    // it exact either. Its levels lie about 76 apart, hence a tolerance of about 38 below.
    values[3] = 5000000;
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_FALSE(result.exact);
    expectPhysicalValues(values, uniform(1.0, 0.0), volume, 0.5 * 5000000.0 / 65535 + 1e-6);
}

TEST(StoredValueConverter, NonFiniteVoxelsTakeTheLowestPhysicalValueAndAreCounted)
{
    // The raw values run from 10 to 69. One NaN, one positive and one negative infinity go into
    // different slices, and all three must end up with the same substitute.
    std::vector<float> values = ramp<float>(10, 1);
    values[2] = std::numeric_limits<float>::quiet_NaN();
    values[kPerSlice + 4] = std::numeric_limits<float>::infinity();
    values[2 * kPerSlice + 5] = -std::numeric_limits<float>::infinity();
    MedicalVolume<unsigned short> volume;
    // A negative slope: the lowest physical value comes from the highest raw value.
    const auto result = convert(values, uniform(-1.0, 0.0), volume);
    EXPECT_EQ(result.nonFiniteVoxels, 3u);
    EXPECT_TRUE(result.exact) << "the substitute is a raw value of the volume, so whole numbers stay whole";
    // The highest raw value is 10 + 60 - 1 = 69, which slope -1 turns into the lowest physical
    // value, -69. It lies in the last slice, so the substitute comes from the whole volume and not
    // from the voxel's own slice.
    const double lowest = -(10.0 + kPerSlice * kNz - 1);
    EXPECT_EQ(physical(volume, 2, 0, 0), lowest);
    EXPECT_EQ(physical(volume, 4, 0, 1), lowest);
    EXPECT_EQ(physical(volume, 0, 1, 2), lowest);
    EXPECT_EQ(physical(volume, 3, 0, 0), -13.0);
}

TEST(StoredValueConverter, ASliceWithoutFiniteValuesIsFilledWithTheLowestValue)
{
    std::vector<double> values = ramp<double>(0.5, 0.25);
    // The middle slice has no minimum of its own, so it must take 0.5, the first value of the
    // slice before it.
    for (std::size_t i = kPerSlice; i < 2 * kPerSlice; ++i) values[i] = std::nan("");
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, uniform(1.0, 0.0), volume);
    EXPECT_EQ(result.nonFiniteVoxels, kPerSlice);
    for (unsigned int x = 0; x < kNx; ++x) EXPECT_NEAR(physical(volume, x, 2, 1), 0.5, 1e-12);
}

// A slice whose values lie closer together than any double step over 65535 levels (the
// denormal 1e-310 apart) has no finite scale: it is stored as one value, its lowest, and the
// rest of the volume keeps its mapping.
TEST(StoredValueConverter, ASliceTooNarrowForAFiniteScaleIsStoredAsUniform)
{
    std::vector<double> values = ramp<double>(-2.0, 0.125);
    // Alternates 0 and 1e-310, so the slice has a real range, but one that is already denormal
    // before it is divided into levels.
    for (std::size_t i = 0; i < kPerSlice; ++i) values[i] = (i % 2) * 1e-310;
    const StoredValueConverter::RescaleTable rescale = {{1.0, 0.0}, {1.0, 0.0}, {1e-305, 0.0}};
    // The last slice spans 19 / 8 raw units, but times its slope 1e-305 each of the 65535 steps
    // would be a denormal slope.
    MedicalVolume<unsigned short> volume;
    const auto result = convert(values, rescale, volume);
    EXPECT_FALSE(result.exact);
    for (unsigned int x = 0; x < kNx; ++x) EXPECT_EQ(volume.getVoxel(x, 0, 0), 0);
    // This voxel was 1e-310 and now reads as the slice's lowest value, 0.
    EXPECT_EQ(physical(volume, 1, 0, 0), 0.0);
    // The highest value of the last slice would be stored as 65535 by the linear mapping; 0 shows
    // that the slice was collapsed.
    EXPECT_EQ(volume.getVoxel(kNx - 1, kNy - 1, 2), 0);
    // isnormal is false for zero as well as for denormals, infinities and NaN, so the collapsed
    // slices must carry a non-zero slope here.
    for (const auto& pair : volume.getRescaleSlopeAndIntercept()) {
        EXPECT_TRUE(std::isnormal(pair.first)) << pair.first;
        EXPECT_TRUE(std::isfinite(pair.second)) << pair.second;
    }
    // Voxel (2, 1, 1) is value 20 + 5 + 2 = 27 of the ramp, or 1.375, in the one slice that keeps
    // its linear mapping.
    EXPECT_NEAR(physical(volume, 2, 1, 1), -2.0 + 0.125 * (kPerSlice + 7), 0.5 * 19 * 0.125 / 65535 + 1e-12);
}

TEST(StoredValueConverter, PhysicalValuesBeyondADoubleAreRefusedAndLeaveTheVolumeAlone)
{
    // The raw values are finite, but 1e300 times the slope of 1e10 is 1e310, beyond the largest
    // double of about 1.8e308.
    const std::vector<double> values = ramp<double>(1e300, 1e298);
    MedicalVolume<unsigned short> volume;
    volume.setDimension(kNx, kNy, kNz);
    // A marker that any write to the volume would be likely to disturb. It is set after
    // setDimension, which is why convert() above, which sets the dimension itself, is not used.
    volume.setVoxel(1, 1, 1, 4242);
    std::vector<const double*> slices;
    for (unsigned int z = 0; z < kNz; ++z) slices.push_back(values.data() + z * kPerSlice);
    EXPECT_THROW(StoredValueConverter::convert(slices, kPerSlice, uniform(1e10, 0.0), volume), RuntimeException);
    EXPECT_EQ(volume.getVoxel(1, 1, 1), 4242);
}

TEST(StoredValueConverter, BadRescalePairsAndSizesAreRefusedAndLeaveTheVolumeAlone)
{
    const std::vector<std::uint8_t> values = ramp<std::uint8_t>(1, 1);
    MedicalVolume<unsigned short> volume;
    volume.setDimension(kNx, kNy, kNz);
    volume.setVoxel(1, 1, 1, 4242);
    volume.setUniformRescale(3.0, 4.0);
    std::vector<const std::uint8_t*> slices;
    for (unsigned int z = 0; z < kNz; ++z) slices.push_back(values.data() + z * kPerSlice);

    // A slope of zero, a NaN slope, an infinite intercept, and a table with two pairs for three
    // slices.
    const StoredValueConverter::RescaleTable bad[] = {
        uniform(0.0, 0.0), uniform(std::nan(""), 0.0), uniform(1.0, std::numeric_limits<double>::infinity()),
        StoredValueConverter::RescaleTable(kNz - 1, {1.0, 0.0})};
    for (const auto& table : bad) {
        EXPECT_THROW(StoredValueConverter::convert(slices, kPerSlice, table, volume), RuntimeException);
    }
    EXPECT_THROW(StoredValueConverter::convert(slices, kPerSlice + 1, uniform(1, 0), volume), RuntimeException);
    // Done last, so that the earlier calls, made with three good pointers, can throw only for
    // their own bad argument.
    slices[1] = nullptr;
    EXPECT_THROW(StoredValueConverter::convert(slices, kPerSlice, uniform(1, 0), volume), RuntimeException);
    EXPECT_EQ(volume.getVoxel(1, 1, 1), 4242);
    EXPECT_EQ(volume.getRescaleSlopeAndIntercept(), uniform(3.0, 4.0));
}

// The SSE2 measures of 16-bit values against a plain minimum and maximum, at every length up to
// past two vector blocks and from unaligned starts, with the extremes of both signs (unsigned
// values are flipped into signed order and back, where 0x8000 is the edge).
TEST(StoredValueConverter, SixteenBitMeasuresAgreeWithAPlainMinimumAndMaximum)
{
    std::mt19937 random(7);
    std::vector<std::uint16_t> unsignedValues(80);
    for (auto& v : unsignedValues) v = static_cast<std::uint16_t>(random());
    unsignedValues[3] = 0;
    unsignedValues[40] = 0xffff;
    unsignedValues[41] = 0x8000;
    unsignedValues[42] = 0x7fff;
    std::vector<std::int16_t> signedValues(unsignedValues.size());
    for (std::size_t i = 0; i < signedValues.size(); ++i) signedValues[i] = static_cast<std::int16_t>(unsignedValues[i]);
    for (std::size_t start = 0; start < 3; ++start)
        for (std::size_t count = 1; start + count <= unsignedValues.size(); ++count) {
            const auto u = StoredValueConverter::measure(unsignedValues.data() + start, count);
            const auto [ulo, uhi] = std::minmax_element(unsignedValues.begin() + start, unsignedValues.begin() + start + count);
            ASSERT_EQ(u.minimum, *ulo) << start << " + " << count;
            ASSERT_EQ(u.maximum, *uhi) << start << " + " << count;
            const auto v = StoredValueConverter::measure(signedValues.data() + start, count);
            const auto [lo, hi] = std::minmax_element(signedValues.begin() + start, signedValues.begin() + start + count);
            ASSERT_EQ(v.minimum, *lo) << start << " + " << count;
            ASSERT_EQ(v.maximum, *hi) << start << " + " << count;
            ASSERT_TRUE(u.integral && v.integral);
            ASSERT_EQ(u.nonFinite + v.nonFinite, 0u);
        }
}

// What a reader hands over already measured, or puts straight into the volume, converts as the
// plain call converts it: the same codes, pairs and result.
template <class T>
void expectMeasuredAndInPlaceAsConvert(const std::vector<T>& values, const StoredValueConverter::RescaleTable& rescale)
{
    MedicalVolume<unsigned short> plain, measured, inPlace;
    const auto plainResult = convert(values, rescale, plain);

    measured.setDimension(kNx, kNy, kNz);
    std::vector<const T*> slices;
    std::vector<StoredValueConverter::ValueRange> ranges(kNz);
    for (unsigned int z = 0; z < kNz; ++z) {
        slices.push_back(values.data() + z * kPerSlice);
        // Measured in two parts, as a reader measures pieces as they arrive.
        ranges[z] = StoredValueConverter::measure(slices[z], 7);
        ranges[z].merge(StoredValueConverter::measure(slices[z] + 7, kPerSlice - 7));
    }
    const auto measuredResult = StoredValueConverter::convert(slices, kPerSlice, rescale, ranges, measured);

    inPlace.setDimension(kNx, kNy, kNz);
    std::memcpy(inPlace.getContiguousData(), values.data(), values.size() * sizeof(T));
    const auto inPlaceResult = StoredValueConverter::convertInPlace<T>(rescale, ranges, inPlace);

    for (const auto* other : {&measured, &inPlace}) {
        EXPECT_EQ(other->getRescaleSlopeAndIntercept(), plain.getRescaleSlopeAndIntercept());
        EXPECT_EQ(std::memcmp(other->getContiguousData(), plain.getContiguousData(), values.size() * 2), 0);
    }
    for (const auto& r : {measuredResult, inPlaceResult}) {
        EXPECT_EQ(r.exact, plainResult.exact);
        EXPECT_EQ(r.uniform, plainResult.uniform);
        EXPECT_EQ(r.rawMinimum, plainResult.rawMinimum);
        EXPECT_EQ(r.rawMaximum, plainResult.rawMaximum);
        EXPECT_TRUE(r.hasRawRange);
    }
    expectPhysicalValues(values, rescale, inPlace, 0.0);
}

TEST(StoredValueConverter, MeasuredAndInPlaceConversionsGiveWhatConvertGives)
{
    expectMeasuredAndInPlaceAsConvert(ramp<std::int16_t>(-1024, 50), uniform(1.0, 0.0));
    expectMeasuredAndInPlaceAsConvert(ramp<std::int16_t>(-32768, 1100), uniform(0.5, 3.0));
    expectMeasuredAndInPlaceAsConvert(ramp<std::uint16_t>(7, 1000), uniform(1.0, -1024.0));
    expectMeasuredAndInPlaceAsConvert(ramp<std::uint16_t>(100, 3), StoredValueConverter::RescaleTable{{1, 0}, {2, 5}, {0.25, -1}});
}

// A volume large enough for the workers, in pieces that straddle no slice edge and end within
// vector blocks, converts bit for bit the same on 1, 7 and every worker.
template <class T>
void expectTheSameOnAnyNumberOfWorkers(double start, double step, double tolerance)
{
    const unsigned int nx = 1100, ny = 1001, nz = 2; // 2.2 million voxels, slices of 1101100
    const std::size_t perSlice = std::size_t(nx) * ny;
    std::vector<T> values(perSlice * nz);
    std::mt19937 random(11);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<T>(start + step * static_cast<double>(random() % 4000));
    std::vector<const T*> slices = {values.data(), values.data() + perSlice};
    const StoredValueConverter::RescaleTable rescale(nz, {1.0, 0.0});
    std::vector<unsigned short> first;
    StoredValueConverter::RescaleTable firstPairs;
    for (const unsigned int workers : {1u, 7u, 0u}) {
        com::velorn::setNumberOfProcessors(workers);
        MedicalVolume<unsigned short> volume;
        volume.setDimension(nx, ny, nz);
        StoredValueConverter::convert(slices, perSlice, rescale, volume);
        const std::vector<unsigned short> codes(volume.getContiguousData(), volume.getContiguousData() + values.size());
        if (first.empty()) {
            first = codes;
            firstPairs = volume.getRescaleSlopeAndIntercept();
            for (std::size_t i = 0; i < values.size(); ++i) {
                const auto& pair = firstPairs[i / perSlice];
                ASSERT_NEAR(codes[i] * pair.first + pair.second, static_cast<double>(values[i]), tolerance) << "voxel " << i;
            }
        } else {
            EXPECT_TRUE(codes == first) << workers << " workers";
            EXPECT_EQ(volume.getRescaleSlopeAndIntercept(), firstPairs) << workers << " workers";
        }
    }
    com::velorn::setNumberOfProcessors(0);
}

TEST(StoredValueConverter, ALargeVolumeConvertsBitForBitOnAnyNumberOfWorkers)
{
    // Integers within 16 bits exactly; wider ones and floats to half a level of the range.
    expectTheSameOnAnyNumberOfWorkers<std::int16_t>(-1024, 1, 0.0);
    expectTheSameOnAnyNumberOfWorkers<std::int32_t>(-100000, 7, 0.0);
    expectTheSameOnAnyNumberOfWorkers<std::int32_t>(-100000, 37, 0.5 * 4000 * 37 / 65535.0 * 1.0001); // wider than 16 bits
    expectTheSameOnAnyNumberOfWorkers<float>(-2.5, 0.01, 0.5 * 40.0 / 65535 * 1.0001);
}

// Finite values the renderers cannot draw (their pictures hold floats within +-1e38) are refused
// here, saying why, instead of reading and failing later at the renderer.
TEST(StoredValueConverter, ValuesBeyondWhatTheRenderersDrawAreRefusedAndLeaveTheVolumeAlone)
{
    std::vector<float> values = ramp<float>(0, 1);
    values[0] = -3e38f;
    values[1] = 3e38f;
    const std::vector<std::int16_t> wide = ramp<std::int16_t>(0, 100);
    MedicalVolume<unsigned short> volume;
    volume.setDimension(kNx, kNy, kNz);
    volume.setVoxel(1, 1, 1, 4242);
    const auto refuse = [&](const auto& raw, const StoredValueConverter::RescaleTable& rescale) {
        using T = typename std::decay_t<decltype(raw)>::value_type;
        std::vector<const T*> slices;
        for (unsigned int z = 0; z < kNz; ++z) slices.push_back(raw.data() + z * kPerSlice);
        try {
            StoredValueConverter::convert(slices, kPerSlice, rescale, volume);
            ADD_FAILURE() << "no refusal";
        } catch (const RuntimeException& e) {
            EXPECT_NE(std::string(e.getMessage()).find("beyond +-1e+38, the largest values the renderers draw"), std::string::npos)
                << e.getMessage();
        }
    };
    refuse(values, uniform(1.0, 0.0));
    refuse(wide, uniform(1e35, 0.0)); // 5900 times 1e35
    EXPECT_EQ(volume.getVoxel(1, 1, 1), 4242);
    // Up to the limit they are read.
    const std::vector<std::int16_t> near = ramp<std::int16_t>(0, 1);
    MedicalVolume<unsigned short> drawable;
    EXPECT_NO_THROW(convert(near, uniform(1e36, 0.0), drawable));
}

} // namespace
