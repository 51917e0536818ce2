#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/MedicalVolume.h>

#include <cstddef>
#include <cstdint>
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
    };

    // Fills the voxels and the rescale table of volume, whose dimensions must already be
    // set, with nx * ny == voxelsPerSlice and nz == slices.size(). Supported T: the 8-, 16-, 32-
    // and 64-bit integers, float and double. Throws RuntimeException (kIllegalArgumentException),
    // leaving the volume unchanged, for mismatched sizes, a null slice, a rescale pair whose
    // slope is zero or not finite or whose intercept is not finite, or physical values (raw
    // value times slope plus intercept) beyond what a double holds.
    template <class T>
    static Result convert(const std::vector<const T*>& slices, std::size_t voxelsPerSlice,
                          const RescaleTable& rescale, imaging::MedicalVolume<unsigned short>& volume);
};

} // namespace com::velorn::volumeio
