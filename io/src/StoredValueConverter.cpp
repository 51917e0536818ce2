/*
 * Turns raw slices of integer or floating-point voxels into 16-bit codes in a contiguous volume,
 * with a slope and intercept per slice that lead from a code back to the physical value. The
 * convert overloads and convertInPlace check their arguments and meet in storeMeasured: summarise
 * joins the slice ranges and settles what non-finite voxels become, planStorage picks offset,
 * scale and pair per slice, and storeSlices writes the codes. Whole numbers are kept exactly while
 * each slice spans at most 65535; otherwise a slice is spread over the codes and rounded.
 */
#include "StoredValueKernel.h"

#include <vlVolumeIO/StoredValueConverter.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Throwable.h>
#include <vlImage/VolumeExtremes.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>

namespace com::velorn::volumeio {

namespace {

using ValueRange = StoredValueConverter::ValueRange;
using RescaleTable = StoredValueConverter::RescaleTable;

// The highest 16-bit code, and so also the widest whole-number range that fits with a step of one.
constexpr double kStoredRange = 65535.0;
// Work is handed out in pieces of at most this many voxels of one slice, so that a volume of a
// few large slices still spreads over every worker.
constexpr std::size_t kPieceVoxels = std::size_t(1) << 16;
// Below this many voxels starting the workers costs more than they save.
constexpr std::uint64_t kSmallestParallelVolume = std::uint64_t(1) << 20;

std::string numberText(double value)
{
    // "%.6g" yields at most 13 characters for a finite double, as in -1.79769e+308, so 32 leave
    // room.
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The slices cut into pieces of at most kPieceVoxels, slice after slice.
class SlicePieces {
public:
    // The division rounds up: a slice of 100000 voxels becomes two pieces, of 65536 and 34464.
    // Slices without voxels give no pieces at all, so the divisions by piecesPerSlice below are
    // not reached for them.
    SlicePieces(std::size_t slices, std::size_t voxelsPerSlice)
        : voxelsPerSlice(voxelsPerSlice), piecesPerSlice((voxelsPerSlice + kPieceVoxels - 1) / kPieceVoxels),
          count(slices * piecesPerSlice), voxels(static_cast<std::uint64_t>(slices) * voxelsPerSlice)
    {
    }

    // Runs body(piece, z, first, length) for every piece, on the library's workers: piece's
    // voxels are first .. first + length - 1 of slice z.
    template <class Body>
    void forEach(Body&& body) const
    {
        // 2^20 is 1048576 voxels: three slices of 512 x 512 stay on one worker, four no longer do.
        const unsigned int workers = voxels < kSmallestParallelVolume ? 1 : 0;
        parallelRows(
            count,
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t piece = begin; piece < end; ++piece) {
                    // With 4 pieces per slice, piece 5 is slice 1 from voxel 65536 on.
                    const std::size_t z = piece / piecesPerSlice, first = (piece % piecesPerSlice) * kPieceVoxels;
                    // The last piece of a slice may be shorter, and no piece crosses into the next
                    // slice, whose raw data may lie in another buffer and have another offset.
                    body(piece, z, first, std::min(kPieceVoxels, voxelsPerSlice - first));
                }
            },
            workers);
    }

    std::size_t size() const { return count; }
    // Has to stay the same division as in forEach, or measured pieces would be merged into the
    // wrong slice.
    std::size_t sliceOf(std::size_t piece) const { return piece / piecesPerSlice; }

private:
    // Members are initialised in this order, and count is computed from piecesPerSlice: keep it
    // after that one.
    std::size_t voxelsPerSlice, piecesPerSlice, count;
    std::uint64_t voxels;
};

// Throws unless volume and rescale table fit the slices. The later steps index both by slice
// without looking again, so this has to come first.
void checkVolume(std::size_t slices, std::size_t voxelsPerSlice, const RescaleTable& rescale,
                 const imaging::MedicalVolume<unsigned short>& volume)
{
    // The product is taken in 64 bits, so that large dimensions cannot wrap into a matching
    // number.
    if (volume.getDimensionZ() != slices ||
        static_cast<std::uint64_t>(volume.getDimensionX()) * volume.getDimensionY() != voxelsPerSlice) {
        throw RuntimeException("the volume's dimensions do not match the " + std::to_string(slices) + " slices of " +
                                   std::to_string(voxelsPerSlice) + " voxels to convert",
                               kIllegalArgumentException);
    }
    // storeSlices finds slice z at z * voxelsPerSlice from the start of the data, which holds for
    // this layout only.
    if (!volume.hasContiguousLayout()) {
        throw RuntimeException("voxels can only be converted into a volume with the contiguous layout",
                               kIllegalArgumentException);
    }
    if (rescale.size() != slices) {
        throw RuntimeException("there are " + std::to_string(rescale.size()) + " rescale pairs for " +
                                   std::to_string(slices) + " slices",
                               kIllegalArgumentException);
    }
    for (std::size_t z = 0; z < slices; ++z) {
        const double slope = rescale[z].first, intercept = rescale[z].second;
        // summarise divides by the slope when it turns a physical value back into a raw one, hence
        // no zero. A NaN would also make a pair differ from itself in the comparison of the pairs.
        if (!std::isfinite(slope) || slope == 0.0 || !std::isfinite(intercept)) {
            throw RuntimeException("slice " + std::to_string(z) + " has the rescale slope " + std::to_string(slope) +
                                       " and intercept " + std::to_string(intercept) +
                                       "; the slope must be a finite non-zero number, the intercept finite",
                                   kIllegalArgumentException);
        }
    }
}

template <class T>
void checkSlices(const std::vector<const T*>& slices, std::size_t voxelsPerSlice)
{
    for (std::size_t z = 0; z < slices.size(); ++z) {
        // A null slice is accepted when slices have no voxels, since nothing is read from it then.
        if (slices[z] == nullptr && voxelsPerSlice > 0) {
            throw RuntimeException("slice " + std::to_string(z) + " has no voxels", kIllegalArgumentException);
        }
    }
}

// Compares the count alone. The ranges themselves must cover the voxels: the integer kernels do
// not clamp, so a value outside its slice's range would wrap to an unrelated code.
void checkMeasured(std::size_t slices, const std::vector<ValueRange>& measured)
{
    if (measured.size() != slices) {
        throw RuntimeException("there are " + std::to_string(measured.size()) + " measured ranges for " +
                                   std::to_string(slices) + " slices",
                               kIllegalArgumentException);
    }
}

template <class T>
std::vector<ValueRange> measureSlices(const std::vector<const T*>& slices, std::size_t voxelsPerSlice)
{
    const SlicePieces pieces(slices.size(), voxelsPerSlice);
    // Each piece writes its own element, so the workers need no lock; the pieces are joined per
    // slice afterwards, on the calling thread.
    std::vector<ValueRange> pieceRanges(pieces.size());
    pieces.forEach([&](std::size_t piece, std::size_t z, std::size_t first, std::size_t length) {
        pieceRanges[piece] = kernel::measureValues(slices[z] + first, length);
    });
    std::vector<ValueRange> ranges(slices.size());
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) ranges[pieces.sliceOf(piece)].merge(pieceRanges[piece]);
    return ranges;
}

// The slices' ranges with what their non-finite voxels stand for, and the volume's.
struct MeasuredVolume {
    std::vector<ValueRange> slices; // each with its substitute when it has non-finite voxels
    // Filled for each slice once the volume has a non-finite voxel, and left at 0 otherwise.
    std::vector<double> substitutes; // the raw value a non-finite voxel of slice z takes
    ValueRange all;
    // Whether one slope and intercept hold for the whole volume; stays true for a single slice.
    bool sameRescale = true;
    StoredValueConverter::Result result;
};

// A non-finite voxel of slice z stands for the volume's lowest physical value, as the outside
// of a scan usually has. With one rescale pair that is the raw minimum or maximum itself, exactly.
MeasuredVolume summarise(const std::vector<ValueRange>& measured, const RescaleTable& rescale)
{
    const std::size_t nz = measured.size();
    MeasuredVolume m;
    // A copy, because the ranges of slices with non-finite voxels are widened below while the
    // caller's stay as measured.
    m.slices = measured;
    m.substitutes.assign(nz, 0.0);
    ValueRange& all = m.all;
    double lowestPhysical = std::numeric_limits<double>::infinity();
    for (std::size_t z = 0; z < nz; ++z) {
        const ValueRange& r = m.slices[z];
        m.result.nonFiniteVoxels += r.nonFinite;
        all.integral = all.integral && r.integral;
        m.sameRescale = m.sameRescale && rescale[z] == rescale[0];
        // A slice without finite values has counted its non-finite voxels above but has no ends to
        // add.
        if (!r.hasFiniteValues()) continue;
        all.minimum = std::min(all.minimum, r.minimum);
        all.maximum = std::max(all.maximum, r.maximum);
        const double slope = rescale[z].first, intercept = rescale[z].second;
        // Both ends are tried because a negative slope swaps them: raw 0 to 100 with slope -2 and
        // intercept 10 gives 10 and -190, so the lowest comes from the raw maximum.
        lowestPhysical = std::min({lowestPhysical, r.minimum * slope + intercept, r.maximum * slope + intercept});
    }
    // Reported before the substitutes widen the range, so the caller gets the ends of the finite
    // voxels only.
    if (all.hasFiniteValues()) {
        m.result.hasRawRange = true;
        m.result.rawMinimum = all.minimum;
        m.result.rawMaximum = all.maximum;
    }
    if (m.result.nonFiniteVoxels > 0) {
        for (std::size_t z = 0; z < nz; ++z) {
            const double slope = rescale[z].first, intercept = rescale[z].second;
            double s = 0.0;
            if (all.hasFiniteValues()) {
                // With differing pairs the lowest physical value is taken back through the slice's
                // own pair: -1000 with slope 2 and intercept 0 becomes raw -500. With one pair the
                // division, and its rounding, is avoided. If the volume has no finite value at
                // all, s stays 0.
                s = m.sameRescale ? (slope > 0.0 ? all.minimum : all.maximum) : (lowestPhysical - intercept) / slope;
            }
            m.substitutes[z] = s;
            ValueRange& r = m.slices[z];
            // A slice without non-finite voxels never stores its substitute, so its own range
            // stays as narrow as measured.
            if (r.nonFinite == 0) continue;
            r.minimum = std::min(r.minimum, s);
            r.maximum = std::max(r.maximum, s);
            // A substitute can have a fraction even if the voxels are whole: -1000 taken back
            // through a slope of 3 is -333.33. The slice, and with it the volume, then loses the
            // exact mapping.
            r.integral = r.integral && s == std::floor(s);
            all.integral = all.integral && r.integral;
        }
        // Non-finite voxels were counted, so there is at least one slice and both searches find an
        // element. The substitutes of slices that do not need one are included as well, which can
        // only widen the range.
        all.minimum = std::min(all.minimum, *std::min_element(m.substitutes.begin(), m.substitutes.end()));
        all.maximum = std::max(all.maximum, *std::max_element(m.substitutes.begin(), m.substitutes.end()));
    }
    // Without a value, as in a volume without voxels, the range becomes 0 to 0, so that the
    // difference below is a plain number.
    if (!all.hasFiniteValues()) all.minimum = all.maximum = 0.0;
    // Both ends can be finite and their difference not: -1e308 to 1e308 spans 2e308, more than a
    // double holds. The scales are derived from this difference.
    if (!std::isfinite(all.maximum - all.minimum)) {
        throw RuntimeException("the voxel values span more than a double can hold", kIllegalArgumentException);
    }
    return m;
}

// The offset that brings integral values of [lo, hi] (hi - lo <= 65535) into 0..65535: none
// when they already lie there.
double offsetFor(double lo, double hi)
{
    // 100 to 40000 needs no offset and keeps its raw values as codes; -20000 to 30000 gets the
    // offset -20000 and the codes 0 to 50000.
    return (lo >= 0.0 && hi <= kStoredRange) ? 0.0 : lo;
}

// The largest n for which a whole-number range times 2^n stays within 0..65535 (0 for a range
// beyond it, 16 for none), so that the projection's floor of stored value 10 lies below one
// display level of the range: the scaled range is then at least 32768 codes.
int spareBits(double range)
{
    // A range of 4095 gives 4: times 16 it is 65520, which fits, and times 32 it does not.
    int bits = 0;
    while (bits < 16 && std::ldexp(range, bits + 1) <= kStoredRange) ++bits;
    return bits;
}

// How each slice becomes codes: code = (raw - offsets[z]) * scales[z], rounded, with the rescale
// pair table[z].
struct StoragePlan {
    RescaleTable table;
    // Indexed by slice like table. storeSlices uses them to make the codes, and table undoes what
    // they did, so the three must be changed together.
    std::vector<double> offsets, scales;
    // Whole raw values come back from their codes without rounding.
    bool exact = true;
    // The mapping is exact and one offset, scale and pair serve the whole volume.
    bool uniform = true;
};

void checkDrawable(std::size_t z, double lo, double hi, double slope, double intercept, const std::pair<double, double>& pair)
{
    // The mapping is linear, so the values of codes 0 and 65535 enclose those of all codes between
    // them. Both are tested even if the slice does not use the whole span.
    const double codeZero = pair.second, codeTop = kStoredRange * pair.first + pair.second;
    const std::string raw = "(raw values " + numberText(lo) + " to " + numberText(hi) + " times the slope " +
                            numberText(slope) + " plus " + numberText(intercept) + ")";
    if (!std::isfinite(pair.first) || !std::isfinite(pair.second)) {
        throw RuntimeException("the physical values of slice " + std::to_string(z) + " " + raw +
                                   " are beyond what a double can hold",
                               kIllegalArgumentException);
    }
    // Written as a negated <= so that an overflow to infinity, or a NaN, is refused as well.
    if (!(std::fabs(codeZero) <= imaging::kLargestRescaledValue) || !(std::fabs(codeTop) <= imaging::kLargestRescaledValue)) {
        throw RuntimeException("the physical values of slice " + std::to_string(z) + " " + raw +
                                   " need 16-bit codes that stand for " + numberText(std::min(codeZero, codeTop)) +
                                   " to " + numberText(std::max(codeZero, codeTop)) + ", beyond +-" +
                                   numberText(imaging::kLargestRescaledValue) +
                                   ", the largest values the renderers draw (their pictures hold 32-bit floats)",
                               kIllegalArgumentException);
    }
}

// Every pair is worked out and checked before the first voxel is stored, so that a refusal
// leaves the volume as it was.
StoragePlan planStorage(const MeasuredVolume& m, const RescaleTable& rescale)
{
    const std::size_t nz = m.slices.size();
    const ValueRange& all = m.all;
    bool perSliceFits = true;
    for (const ValueRange& r : m.slices) {
        perSliceFits = perSliceFits && (!r.hasFiniteValues() || r.maximum - r.minimum <= kStoredRange);
    }
    const bool volumeFits = all.maximum - all.minimum <= kStoredRange;
    StoragePlan plan;
    // The volume as a whole may span more than 65535: with 0 to 1000 in one slice and 100000 to
    // 101000 in the next, each fits by itself and gets its own offset.
    plan.exact = all.integral && perSliceFits;
    plan.uniform = plan.exact && volumeFits && m.sameRescale;
    plan.table.resize(nz);
    plan.offsets.assign(nz, 0.0);
    plan.scales.assign(nz, 1.0);
    const double volumeOffset = offsetFor(all.minimum, all.maximum);
    const int volumeBits = spareBits(all.maximum - all.minimum);
    for (std::size_t z = 0; z < nz; ++z) {
        const double slope = rescale[z].first, intercept = rescale[z].second;
        const ValueRange& r = m.slices[z];
        // A slice without finite values counts as holding its substitute only, so lo equals hi.
        const double lo = r.hasFiniteValues() ? r.minimum : m.substitutes[z];
        const double hi = r.hasFiniteValues() ? r.maximum : m.substitutes[z];
        double& offset = plan.offsets[z];
        double& scale = plan.scales[z];
        std::pair<double, double>& pair = plan.table[z];
        if (plan.exact) {
            // If the volume fits, its range is used for each slice, so that equal raw values get
            // equal codes throughout. If not, each slice is scaled by its own range.
            const double range = volumeFits ? all.maximum - all.minimum : hi - lo;
            const int bits = volumeFits ? volumeBits : spareBits(range);
            // A single value needs no slope: raw 7 with slope 2 and intercept 1 is stored as code
            // 0 with the pair 0 and 15.
            if (range == 0.0) {
                offset = lo;
                pair = {0.0, intercept + lo * slope};
            } else if (bits > 0 && std::isnormal(std::ldexp(slope, -bits))) {
                // Multiplying by 2^bits keeps every code a whole multiple of it: the slope 2^-bits
                // times it gives the integer back exactly.
                offset = volumeFits ? all.minimum : lo;
                // Raw -1000 to 3000 with slope 2 and intercept 0 spans 4000, so 4 bits: scale 16
                // and the pair 0.125 and -2000. Raw 500 becomes code 1500 * 16 = 24000, and 24000
                // * 0.125 - 2000 = 1000, which is 500 * 2.
                scale = std::ldexp(1.0, bits);
                pair = {std::ldexp(slope, -bits), intercept + offset * slope};
            } else {
                // No spare bit, or a slope so small that halving it would leave the normal doubles
                // and lose digits: the scale stays 1 and the slope is kept.
                offset = volumeFits ? volumeOffset : offsetFor(lo, hi);
                pair = {slope, intercept + offset * slope};
            }
        } else if (hi > lo) {
            offset = lo;
            // With scale 0 each voxel ends at code 0, which the pair maps to the physical value of
            // lo. This stands unless the step below is usable.
            scale = 0.0;
            pair = {slope, intercept + lo * slope};
            // A range so narrow that its step, or the slope times it, is no longer a normal
            // double (1e-310 wide, say) has no usable scale: the slice is stored as uniform.
            const double step = (hi - lo) / kStoredRange;
            if (step >= std::numeric_limits<double>::min() && std::isfinite(1.0 / step) &&
                std::fabs(slope * step) >= std::numeric_limits<double>::min()) {
                // Raw 0 to 131070 has a step of 2 and a scale of 0.5: raw 1000 becomes code 500
                // and comes back as 1000, while 1001 becomes code 501 and comes back as 1002. The
                // error is at most half a step, apart from the rounding of doubles.
                scale = 1.0 / step;
                pair.first = slope * step;
            }
        } else {
            // One value in a volume that is not exact, perhaps with a fraction: again code 0, with
            // the value in the intercept.
            offset = lo;
            pair = {0.0, intercept + lo * slope};
        }
        checkDrawable(z, lo, hi, slope, intercept, pair);
    }
    return plan;
}

// Writes every code of the volume once, on the library's workers. in(z) is the start of raw
// slice z; in place, it is the volume's own slice.
template <class T>
void storeSlices(const StoragePlan& plan, const MeasuredVolume& m, const std::vector<const T*>& slices,
                 std::size_t voxelsPerSlice, imaging::MedicalVolume<unsigned short>& volume, bool inPlace)
{
    unsigned short* stored = volume.getContiguousData();
    const SlicePieces pieces(plan.table.size(), voxelsPerSlice);
    pieces.forEach([&](std::size_t, std::size_t z, std::size_t first, std::size_t length) {
        // Pieces cover separate stretches of the output, so the workers write without a lock.
        unsigned short* out = stored + z * voxelsPerSlice + first;
        // Floating-point voxels go to storeScaled even under an exact plan, since they may need
        // the substitute. With whole offsets and a power of two as the scale, it gives the same
        // codes.
        if constexpr (std::is_integral_v<T>) {
            // The exact mappings are whole numbers times a power of two: integer arithmetic.
            if (plan.exact) {
                // Both casts lose nothing: an exact plan has whole offsets of at most 2^53 in
                // size, and scales from 1 to 32768, as a range of 1 already allows no more than 15
                // bits.
                const auto base = static_cast<std::int64_t>(plan.offsets[z]);
                const auto factor = static_cast<unsigned int>(plan.scales[z]);
                // The in-place kernel exists for the two 16-bit types only, so other widths must
                // not even name it.
                if constexpr (sizeof(T) == 2) {
                    if (inPlace) {
                        kernel::storeShiftedInPlace<T>(out, length, base, factor);
                        return;
                    }
                }
                kernel::storeShifted(slices[z] + first, length, base, factor, out);
                return;
            }
        }
        // Reached by floating-point voxels, and by integers when a slice spans more than 65535 or
        // a value lies beyond 2^53.
        kernel::storeScaled(slices[z] + first, length, plan.offsets[z], plan.scales[z], m.substitutes[z], out);
    });
}

template <class T>
StoredValueConverter::Result storeMeasured(const std::vector<const T*>& slices, std::size_t voxelsPerSlice,
                                           const RescaleTable& rescale, const std::vector<ValueRange>& measured,
                                           imaging::MedicalVolume<unsigned short>& volume, bool inPlace)
{
    // The first two steps may throw and do not touch the volume. Only after them are the codes
    // written and then the pairs that give them meaning.
    const MeasuredVolume m = summarise(measured, rescale);
    const StoragePlan plan = planStorage(m, rescale);
    storeSlices(plan, m, slices, voxelsPerSlice, volume, inPlace);
    volume.setRescaleSlopeAndIntercept(plan.table);
    StoredValueConverter::Result result = m.result;
    result.exact = plan.exact;
    result.uniform = plan.uniform;
    return result;
}

} // namespace

// Minimum, maximum, sum and logical and do not depend on order or grouping, so parts of a slice
// may be measured in any order and joined to the range of the whole.
void StoredValueConverter::ValueRange::merge(const ValueRange& other)
{
    minimum = std::min(minimum, other.minimum);
    maximum = std::max(maximum, other.maximum);
    nonFinite += other.nonFinite;
    integral = integral && other.integral;
}

// Lets a caller measure slices, or parts to be merged, as they arrive, and hand the ranges to the
// functions below that take them.
template <class T>
StoredValueConverter::ValueRange StoredValueConverter::measure(const T* values, std::size_t count)
{
    return kernel::measureValues(values, count);
}

// Goes over the voxels twice, once to measure and once to store, so the slices must stay unchanged
// until it returns.
template <class T>
StoredValueConverter::Result StoredValueConverter::convert(const std::vector<const T*>& slices,
                                                           std::size_t voxelsPerSlice, const RescaleTable& rescale,
                                                           imaging::MedicalVolume<unsigned short>& volume)
{
    checkVolume(slices.size(), voxelsPerSlice, rescale, volume);
    checkSlices(slices, voxelsPerSlice);
    return storeMeasured(slices, voxelsPerSlice, rescale, measureSlices(slices, voxelsPerSlice), volume, false);
}

// Spares the measuring pass; measured holds one range per slice, in the order of slices.
template <class T>
StoredValueConverter::Result StoredValueConverter::convert(const std::vector<const T*>& slices,
                                                           std::size_t voxelsPerSlice, const RescaleTable& rescale,
                                                           const std::vector<ValueRange>& measured,
                                                           imaging::MedicalVolume<unsigned short>& volume)
{
    checkVolume(slices.size(), voxelsPerSlice, rescale, volume);
    checkSlices(slices, voxelsPerSlice);
    checkMeasured(slices.size(), measured);
    return storeMeasured(slices, voxelsPerSlice, rescale, measured, volume, false);
}

// The volume's own 16 bits per voxel are the raw values, read as T, and are overwritten by their
// codes. Once storing has begun the raw values are gone, so a second call would convert codes.
template <class T>
StoredValueConverter::Result StoredValueConverter::convertInPlace(const RescaleTable& rescale,
                                                                  const std::vector<ValueRange>& measured,
                                                                  imaging::MedicalVolume<unsigned short>& volume)
{
    static_assert(sizeof(T) == 2 && std::is_integral_v<T>, "raw values converted in place have 16 bits");
    const std::size_t nz = volume.getDimensionZ();
    const std::size_t voxelsPerSlice = static_cast<std::size_t>(volume.getDimensionX()) * volume.getDimensionY();
    // The dimensions match by construction here; the call is for the layout, which must be known
    // before the data are addressed as one block, and for the rescale table.
    checkVolume(nz, voxelsPerSlice, rescale, volume);
    checkMeasured(nz, measured);
    std::vector<const T*> slices(nz);
    // The signed and unsigned form of one integer type may refer to the same memory, so this view
    // is allowed in C++.
    const T* raw = reinterpret_cast<const T*>(volume.getContiguousData());
    for (std::size_t z = 0; z < nz; ++z) slices[z] = raw + z * voxelsPerSlice;
    return storeMeasured(slices, voxelsPerSlice, rescale, measured, volume, true);
}

// Every supported raw type, through one list.
template <class T>
using SliceList = std::vector<const T*>;
// The template bodies are in this source file, so other files can link only to the types
// instantiated here. convertInPlace stays out of the list because its static_assert admits 16-bit
// integers alone.
#define VLMIP_STORED_VALUE_TYPE(T)                                                                                 \
    template StoredValueConverter::ValueRange StoredValueConverter::measure<T>(const T*, std::size_t);             \
    template StoredValueConverter::Result StoredValueConverter::convert<T>(                                        \
        const SliceList<T>&, std::size_t, const RescaleTable&, imaging::MedicalVolume<unsigned short>&);           \
    template StoredValueConverter::Result StoredValueConverter::convert<T>(                                        \
        const SliceList<T>&, std::size_t, const RescaleTable&, const std::vector<ValueRange>&,                     \
        imaging::MedicalVolume<unsigned short>&);
VLMIP_STORED_VALUE_TYPE(std::uint8_t)
VLMIP_STORED_VALUE_TYPE(std::int8_t)
VLMIP_STORED_VALUE_TYPE(std::uint16_t)
VLMIP_STORED_VALUE_TYPE(std::int16_t)
VLMIP_STORED_VALUE_TYPE(std::uint32_t)
VLMIP_STORED_VALUE_TYPE(std::int32_t)
VLMIP_STORED_VALUE_TYPE(std::uint64_t)
VLMIP_STORED_VALUE_TYPE(std::int64_t)
VLMIP_STORED_VALUE_TYPE(float)
VLMIP_STORED_VALUE_TYPE(double)
#undef VLMIP_STORED_VALUE_TYPE
template StoredValueConverter::Result StoredValueConverter::convertInPlace<std::uint16_t>(
    const RescaleTable&, const std::vector<ValueRange>&, imaging::MedicalVolume<unsigned short>&);
template StoredValueConverter::Result StoredValueConverter::convertInPlace<std::int16_t>(
    const RescaleTable&, const std::vector<ValueRange>&, imaging::MedicalVolume<unsigned short>&);

} // namespace com::velorn::volumeio
