#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/MedicalVolume.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace com::velorn::volumeio {

// Turns voxel values of any numeric type into the unsigned 16-bit stored values and per-slice
// rescale pairs of a MedicalVolume<unsigned short>, keeping the physical values.
//
// Source slice z holds voxelsPerSlice values, x fastest then y; raw value r of slice z means
// r * slope + intercept with rescale[z] = (slope, intercept). The renderers' projection starts
// every ray at stored value 10, so the codes spread the values over as much of 0..65535 as they
// can, which puts 10 below one display level of their range. The mapping, in order of preference:
// 1. integral values whose whole range spans at most 65535: stored = (raw - minimum) * 2^n with
//    the largest n that keeps the volume's range within 16 bits (one n and one offset for the
//    volume), slope * 2^-n and intercept + minimum * slope; exact, since every code is a whole
//    multiple of 2^n and the slope a power of two: a CT keeps its whole Hounsfield units. When
//    n is 0 the offset is 0 for values that already lie in 0..65535;
// 2. integral values whose range within every slice spans at most 65535: the same per slice;
//    exact;
// 3. otherwise (float data, very wide integers) each slice's range mapped linearly onto
//    0..65535, rounded to nearest; the physical values are kept to 1/65535 of the slice's
//    range. A slice whose range is too narrow for a scale that doubles hold (values 1e-310
//    apart) is stored as uniform, at its lowest value.
// A slice of one value (path 3 or 2), or a volume of one value (path 1), gets slope 0 and that
// value as intercept, so that every code, the projection's floor too, shows its true value.
// Float data whose finite values are all whole numbers take the exact paths. Non-finite values
// (NaN, infinities) are given the lowest physical value of the volume, as the outside of a scan
// usually has, and are counted.
class VLVOLUMEIO_API StoredValueConverter {
public:
    using RescaleTable = imaging::MedicalVolume<unsigned short>::RescaleTable;

    struct Result {
        std::uint64_t nonFiniteVoxels = 0;
        bool exact = true;       // paths 1 and 2
        bool uniform = true;     // one rescale pair for the whole volume (path 1)
        double rawMinimum = 0.0; // the finite source range, before rescaling (0, 0 when none)
        double rawMaximum = 0.0;
        bool hasRawRange = false; // the source held finite values
    };

    // What measure finds in a run of raw values: their finite range, how many are not finite,
    // and whether the finite ones are all whole numbers that a double holds exactly. The ranges
    // of the parts of a slice merge into the slice's range.
    struct ValueRange {
        double minimum = std::numeric_limits<double>::infinity();
        double maximum = -std::numeric_limits<double>::infinity();
        std::uint64_t nonFinite = 0;
        bool integral = true;

        bool hasFiniteValues() const { return minimum <= maximum; }
        void merge(const ValueRange& other);
    };

    // Measures count raw values, for a reader that measures its data while they arrive and
    // hands the slices' ranges to convert. Supported T as for convert.
    template <class T>
    static ValueRange measure(const T* values, std::size_t count);

    // Fills the voxels and the rescale table of volume, whose dimensions must already be
    // set, with nx * ny == voxelsPerSlice and nz == slices.size(). The slices are measured and
    // stored on the library's workers (parallelRows), the volume's storage written once.
    // Supported T: the 8-, 16-, 32- and 64-bit integers, float and double. The slices must not
    // lie in the volume's own storage (see convertInPlace). Throws RuntimeException
    // (kIllegalArgumentException), leaving the volume unchanged, for mismatched sizes, a null
    // slice, a rescale pair whose slope is zero or not finite or whose intercept is not finite,
    // or physical values (raw value times slope plus intercept) beyond what a double holds or
    // beyond +-imaging::kLargestRescaledValue, which the renderers draw.
    template <class T>
    static Result convert(const std::vector<const T*>& slices, std::size_t voxelsPerSlice,
                          const RescaleTable& rescale, imaging::MedicalVolume<unsigned short>& volume);

    // As convert, for slices already measured: measured[z] is measure over the whole of slice z.
    // Also throws for a measured table of another length than the slices.
    template <class T>
    static Result convert(const std::vector<const T*>& slices, std::size_t voxelsPerSlice, const RescaleTable& rescale,
                          const std::vector<ValueRange>& measured, imaging::MedicalVolume<unsigned short>& volume);

    // As convert for 16-bit raw values (T is std::int16_t or std::uint16_t) that a reader has
    // put straight into the volume's contiguous storage, slice after slice (the bits of each T
    // in its voxel), and measured (measured[z], as above): the codes replace them where they
    // lie, so that no second copy of the voxels is made. Refusals throw as convert does, before
    // any voxel changes; the volume then still holds the raw values and its old rescale table.
    template <class T>
    static Result convertInPlace(const RescaleTable& rescale, const std::vector<ValueRange>& measured,
                                 imaging::MedicalVolume<unsigned short>& volume);
};

} // namespace com::velorn::volumeio
