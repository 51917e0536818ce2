/*
 * Converts voxels of ten numeric types into the volume's unsigned 16-bit storage and adapts the
 * rescale pairs so that physical values are kept, exactly where possible. One pass measures the
 * slices, substitutes are then found for non-finite voxels, and an offset, a scale and a new pair
 * are worked out for each slice. A final pass stores the voxels with them. Stored values and
 * rescale table belong together: the new pair undoes the offset and scale applied to its slice.
 * Bad input is refused before the volume is changed.
 */
#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

constexpr double kStoredRange = 65535.0;
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53

// The range starts inverted, from infinity to minus infinity, so the first finite value replaces
// both ends and an untouched range is recognised by minimum > maximum.
struct SliceRange {
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    std::uint64_t nonFinite = 0;
    bool integral = true;

    bool hasFiniteValues() const { return minimum <= maximum; }
};

// Finds the extremes of one slice, counts its non-finite values, which do not enter the range, and
// tells whether its finite values are whole numbers that a double holds exactly. An empty slice
// keeps the inverted range.
template <class T>
SliceRange measureSlice(const T* values, std::size_t count)
{
    SliceRange range;
    if constexpr (std::is_integral_v<T>) {
        if (count == 0) return range;
        // Compared in the type T itself, since 64-bit neighbours could become equal as doubles;
        // conversion follows once the extremes are known.
        T lo = values[0], hi = values[0];
        for (std::size_t i = 1; i < count; ++i) {
            lo = std::min(lo, values[i]);
            hi = std::max(hi, values[i]);
        }
        range.minimum = static_cast<double>(lo);
        range.maximum = static_cast<double>(hi);
        // 64-bit values beyond 2^53 lose their last digits as doubles, so they cannot be exact.
        range.integral = std::fabs(range.minimum) <= kLargestExactInteger && std::fabs(range.maximum) <= kLargestExactInteger;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const double v = static_cast<double>(values[i]);
            if (!std::isfinite(v)) {
                ++range.nonFinite;
                continue;
            }
            range.minimum = std::min(range.minimum, v);
            range.maximum = std::max(range.maximum, v);
            if (range.integral && (v != std::floor(v) || std::fabs(v) > kLargestExactInteger)) range.integral = false;
        }
    }
    return range;
}

// The offset that brings integral values of [lo, hi] (hi - lo <= 65535) into 0..65535: none
// when they already lie there.
double offsetFor(double lo, double hi)
{
    // Raw values 100 to 5000 stay as they are (offset 0), while -1024 to 3071 gets offset -1024
    // and is stored as 0 to 4095.
    return (lo >= 0.0 && hi <= kStoredRange) ? 0.0 : lo;
}

// The largest n for which a whole-number range times 2^n stays within 0..65535 (0 for a range
// beyond it, 16 for none), so that the projection's floor of stored value 10 lies below one
// display level of the range: the scaled range is then at least 32768 codes.
int spareBits(double range)
{
    // For range 4095 the result is 4: 4095 * 16 = 65520 still fits, 4095 * 32 does not. From 32768
    // upwards it is 0. The cap at 16 also ends the loop for range 0.
    int bits = 0;
    while (bits < 16 && std::ldexp(range, bits + 1) <= kStoredRange) ++bits;
    return bits;
}

// Stored value of raw value v under stored = (v - lo) * scale, rounded to nearest and clamped.
// Non-finite raw values take the substitute.
template <class T>
void storeSlice(const T* values, std::size_t count, double lo, double scale, double substitute,
                unsigned short* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        double v = static_cast<double>(values[i]);
        if constexpr (!std::is_integral_v<T>) {
            if (!std::isfinite(v)) v = substitute;
        }
        // Adding 0.5 before floor rounds to nearest. Clamping comes before the cast because
        // converting an out-of-range double to unsigned short is undefined. A scale of 0 stores 0
        // throughout.
        const double s = std::floor((v - lo) * scale + 0.5);
        out[i] = static_cast<unsigned short>(std::clamp(s, 0.0, kStoredRange));
    }
}

} // namespace

// Checks the arguments, measures the slices, plans one offset, scale and rescale pair per slice,
// and then writes. The plan has three outcomes: constant values go into the intercept alone, whole
// numbers that fit are stored exactly, and the rest is spread over 65536 codes with rounding. The
// result reports the raw range of the finite voxels, the number of non-finite ones, and whether
// storage is exact and one pair serves all slices.
template <class T>
StoredValueConverter::Result StoredValueConverter::convert(const std::vector<const T*>& slices,
                                                           std::size_t voxelsPerSlice, const RescaleTable& rescale,
                                                           imaging::MedicalVolume<unsigned short>& volume)
{
    const std::size_t nz = slices.size();
    if (volume.getDimensionZ() != nz ||
        static_cast<std::uint64_t>(volume.getDimensionX()) * volume.getDimensionY() != voxelsPerSlice) {
        throw RuntimeException("the volume's dimensions do not match the " + std::to_string(nz) + " slices of " +
                                   std::to_string(voxelsPerSlice) + " voxels to convert",
                               kIllegalArgumentException);
    }
    // The final pass writes through a single pointer, slice after slice, which needs this layout.
    if (!volume.hasContiguousLayout()) {
        throw RuntimeException("voxels can only be converted into a volume with the contiguous layout",
                               kIllegalArgumentException);
    }
    if (rescale.size() != nz) {
        throw RuntimeException("there are " + std::to_string(rescale.size()) + " rescale pairs for " +
                                   std::to_string(nz) + " slices",
                               kIllegalArgumentException);
    }
    for (std::size_t z = 0; z < nz; ++z) {
        if (slices[z] == nullptr && voxelsPerSlice > 0) {
            throw RuntimeException("slice " + std::to_string(z) + " has no voxels", kIllegalArgumentException);
        }
        const double slope = rescale[z].first, intercept = rescale[z].second;
        // The slope is a divisor when substitutes are computed, so zero is refused along with
        // non-finite numbers.
        if (!std::isfinite(slope) || slope == 0.0 || !std::isfinite(intercept)) {
            throw RuntimeException("slice " + std::to_string(z) + " has the rescale slope " + std::to_string(slope) +
                                       " and intercept " + std::to_string(intercept) +
                                       "; the slope must be a finite non-zero number, the intercept finite",
                                   kIllegalArgumentException);
        }
    }

    Result result;
    std::vector<SliceRange> ranges(nz);
    SliceRange all;
    bool sameRescale = true;
    double lowestPhysical = std::numeric_limits<double>::infinity();
    for (std::size_t z = 0; z < nz; ++z) {
        ranges[z] = measureSlice(slices[z], voxelsPerSlice);
        const SliceRange& r = ranges[z];
        result.nonFiniteVoxels += r.nonFinite;
        all.integral = all.integral && r.integral;
        sameRescale = sameRescale && rescale[z] == rescale[0];
        // Keeps the infinities of an inverted range out of the volume's range and the physical
        // minimum.
        if (!r.hasFiniteValues()) continue;
        all.minimum = std::min(all.minimum, r.minimum);
        all.maximum = std::max(all.maximum, r.maximum);
        const double slope = rescale[z].first, intercept = rescale[z].second;
        // Both ends are tried because a negative slope swaps them: with slope -1 and intercept 0,
        // raw 0 to 100 has its lowest physical value, -100, at raw 100.
        lowestPhysical = std::min({lowestPhysical, r.minimum * slope + intercept, r.maximum * slope + intercept});
    }
    if (all.hasFiniteValues()) {
        // Taken before substitutes widen the range, so the caller sees the extremes of the real
        // finite values.
        result.rawMinimum = all.minimum;
        result.rawMaximum = all.maximum;
    }

    // The raw value that a non-finite voxel of slice z stands for: the volume's lowest physical
    // value. With one rescale pair that is the raw minimum or maximum itself, exactly.
    std::vector<double> substitutes(nz, 0.0);
    if (result.nonFiniteVoxels > 0) {
        for (std::size_t z = 0; z < nz; ++z) {
            const double slope = rescale[z].first, intercept = rescale[z].second;
            double s = 0.0;
            if (all.hasFiniteValues()) {
                // With differing pairs the lowest physical value is mapped back through the
                // slice's own pair: for -1000, slope 2 and intercept 24 the substitute is (-1000 -
                // 24) / 2 = -512. If nothing in the volume is finite, it stays 0.
                s = sameRescale ? (slope > 0.0 ? all.minimum : all.maximum) : (lowestPhysical - intercept) / slope;
            }
            substitutes[z] = s;
            if (ranges[z].nonFinite == 0) continue;
            // The substitute may lie outside what the slice itself contains, so the range has to
            // take it in or clamping would alter it. A slice without a finite voxel gets the range
            // s to s here and counts as having finite values from now on.
            ranges[z].minimum = std::min(ranges[z].minimum, s);
            ranges[z].maximum = std::max(ranges[z].maximum, s);
            // A fractional substitute costs the slice its exactness, even if its other values are
            // whole.
            ranges[z].integral = ranges[z].integral && s == std::floor(s);
            all.integral = all.integral && ranges[z].integral;
        }
        all.minimum = std::min(all.minimum, *std::min_element(substitutes.begin(), substitutes.end()));
        all.maximum = std::max(all.maximum, *std::max_element(substitutes.begin(), substitutes.end()));
    }
    // Happens when there are no voxels at all: with non-finite ones present, the substitutes have
    // already given the range an end on each side.
    if (!all.hasFiniteValues()) all.minimum = all.maximum = 0.0;
    // Two finite ends can still have an infinite distance: -1e308 to 1e308 spans 2e308.
    if (!std::isfinite(all.maximum - all.minimum)) {
        throw RuntimeException("the voxel values span more than a double can hold", kIllegalArgumentException);
    }

    // Exactness asks for each slice to fit by itself, uniformity for the whole volume to fit under
    // one pair. Whole-number slices of 0 to 60000 and 100000 to 160000 are exact with offsets of
    // their own, but not uniform.
    bool perSliceFits = true;
    for (const SliceRange& r : ranges) perSliceFits = perSliceFits && (!r.hasFiniteValues() || r.maximum - r.minimum <= kStoredRange);
    const bool volumeFits = all.maximum - all.minimum <= kStoredRange;
    result.exact = all.integral && perSliceFits;
    result.uniform = result.exact && volumeFits && sameRescale;

    // Every pair is worked out and checked before the first voxel is stored, so that a refusal
    // leaves the volume as it was.
    RescaleTable table(nz);
    std::vector<double> offsets(nz, 0.0), scales(nz, 1.0);
    const double volumeOffset = offsetFor(all.minimum, all.maximum);
    const int volumeBits = spareBits(all.maximum - all.minimum);
    for (std::size_t z = 0; z < nz; ++z) {
        const double slope = rescale[z].first, intercept = rescale[z].second;
        const SliceRange& r = ranges[z];
        const double lo = r.hasFiniteValues() ? r.minimum : substitutes[z];
        const double hi = r.hasFiniteValues() ? r.maximum : substitutes[z];
        if (result.exact) {
            // When the whole volume fits, the slices share its range, so equal input pairs lead to
            // equal output pairs; this is what result.uniform promises.
            const double range = volumeFits ? all.maximum - all.minimum : hi - lo;
            const int bits = volumeFits ? volumeBits : spareBits(range);
            if (range == 0.0) {
                // A constant needs no slope: raw 7 with slope 2 and intercept 1 is stored as 0
                // with the pair (0, 15).
                offsets[z] = lo;
                table[z] = {0.0, intercept + lo * slope};
            } else if (bits > 0 && std::isnormal(std::ldexp(slope, -bits))) {
                // Multiplying by 2^bits keeps every code a whole multiple of it: the slope 2^-bits
                // times it gives the integer back exactly.
                offsets[z] = volumeFits ? all.minimum : lo;
                // Raw -1024 to 3071 with slope 1 and intercept 0 has 4 spare bits: raw 0 is stored
                // as 1024 * 16 = 16384, and the pair (1/16, -1024) gives 16384 / 16 - 1024 = 0.
                // The isnormal test above keeps the divided slope from losing digits as a
                // subnormal number.
                scales[z] = std::ldexp(1.0, bits);
                table[z] = {std::ldexp(slope, -bits), intercept + offsets[z] * slope};
            } else {
                // Reached with no spare bits or a slope too small to divide. The scale stays 1,
                // and values already within 0..65535 are stored unchanged.
                offsets[z] = volumeFits ? volumeOffset : offsetFor(lo, hi);
                table[z] = {slope, intercept + offsets[z] * slope};
            }
        } else if (hi > lo) {
            // Fractional or too widely spread values are rounded to the nearest of 65536 steps
            // across the slice. For 0 to 131070 the step is 2, so raw 1001 becomes code 501 and
            // reads back as 1002.
            offsets[z] = lo;
            // Remains 0 if the step proves unusable below; the slice then stores 0 throughout and
            // its intercept stands for the lowest value.
            scales[z] = 0.0;
            table[z] = {slope, intercept + lo * slope};
            // A range so narrow that its step, or the slope times it, is no longer a normal
            // double (1e-310 wide, say) has no usable scale: the slice is stored as uniform.
            const double step = (hi - lo) / kStoredRange;
            if (step >= std::numeric_limits<double>::min() && std::isfinite(1.0 / step) &&
                std::fabs(slope * step) >= std::numeric_limits<double>::min()) {
                scales[z] = 1.0 / step;
                table[z].first = slope * step;
            }
        } else {
            // A constant slice in a volume that is not exact, such as 2.5 throughout: the value
            // moves into the intercept.
            offsets[z] = lo;
            table[z] = {0.0, intercept + lo * slope};
        }
        // Finite inputs can still overflow when multiplied or added, so the finished pair is
        // tested as well.
        if (!std::isfinite(table[z].first) || !std::isfinite(table[z].second)) {
            throw RuntimeException("the physical values of slice " + std::to_string(z) + " (raw values " +
                                       std::to_string(lo) + " to " + std::to_string(hi) + " times the slope " +
                                       std::to_string(slope) + " plus " + std::to_string(intercept) +
                                       ") are beyond what a double can hold",
                                   kIllegalArgumentException);
        }
    }
    // The first change to the volume. Planning is over, and no check that could refuse the input
    // follows.
    unsigned short* stored = volume.getContiguousData();
    for (std::size_t z = 0; z < nz; ++z) {
        storeSlice(slices[z], voxelsPerSlice, offsets[z], scales[z], substitutes[z], stored + z * voxelsPerSlice);
    }
    // Must accompany the new voxels: under the old pairs the stored codes would stand for other
    // physical values.
    volume.setRescaleSlopeAndIntercept(table);
    return result;
}

// The template's body is in this source file, so other files can link just the types instantiated
// here. Supporting a further voxel type takes another such declaration.
template StoredValueConverter::Result StoredValueConverter::convert<std::uint8_t>(
    const std::vector<const std::uint8_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::int8_t>(
    const std::vector<const std::int8_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::uint16_t>(
    const std::vector<const std::uint16_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::int16_t>(
    const std::vector<const std::int16_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::uint32_t>(
    const std::vector<const std::uint32_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::int32_t>(
    const std::vector<const std::int32_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::uint64_t>(
    const std::vector<const std::uint64_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<std::int64_t>(
    const std::vector<const std::int64_t*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<float>(
    const std::vector<const float*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convert<double>(
    const std::vector<const double*>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);

} // namespace com::velorn::volumeio
