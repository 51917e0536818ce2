#pragma once

// The hot loop of resampling: trilinear samples of a 16-bit volume in physical (rescaled) units
// at fractional voxel indices, apart from the mapping pass that walks the target and hands the
// points over. The loop reads one flat record that the caller fills; it does not allocate, lock,
// throw or make a virtual call. One entry point per instruction set, so that tests can run each
// on any machine that has it; sampleTriLinear picks what this machine runs. Not installed.

#include <vlImage/FlatVoxels.h>
#include <vlImage/MedicalVolume.h>
#include <vlImage/OffsetTableVoxels.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace com::velorn::imaging::kernels {

// A volume to sample, and the constants of its axes. A point (a fractional voxel index) goes to
// physical units and back, as GxImageInterpolator and TriLinearVolumeInterpolation take it:
// f = ((point * spacing - volumeOrigin) + interpolationOrigin) / spacing - 1e-10 on each axis.
struct TriLinearSampling {
    double spacing[3];
    double volumeOrigin[3];
    double interpolationOrigin[3];
    double last[3];  // n - 1 per axis
    double upper[3]; // (n - 1) + 0.5 per axis; -1 for an axis without voxels
    // One (slope, intercept) pair for each slice.
    const std::pair<double, double>* rescale;
    double outsideValue;
    // The voxels through their offset tables (any layout), and as one array when contiguous.
    OffsetTableVoxels<const unsigned short> voxels;
    FlatVoxels<const unsigned short> flat;
    bool contiguous;
    std::uint64_t voxelCount;
};

// The record of a volume whose points go to physical units with its own origin and back with
// interpolationOrigin (the origin the interpolation took when it was made). Valid while the
// volume's voxels, layout, spacing and rescale table stay as they are.
TriLinearSampling samplingOf(const MedicalVolume<unsigned short>& volume, const GxVector3D<double>& interpolationOrigin,
                             double outsideValue);

// out[i] = the sample at (x[i], y[i], z[i]) for i in [0, count), as a 32-bit float:
// TriLinearVolumeInterpolation::interpolate's arithmetic after GxImageInterpolator's
// conversion, or outsideValue for a point more than half a voxel outside the volume.
//
// The definition, one point at a time, through the offset tables or, for a contiguous volume,
// the flat array.
void sampleTriLinearPlain(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                          float* out);
// Four points at a time in double-precision vectors with the same operations in the same order,
// reading the two voxels of each cell row with one 32-bit load; the points that do not fill a
// vector go through the plain loop. The same bits as the definition. For contiguous volumes of
// at least two columns and fewer than 2^31 voxels; false, writing nothing, for other volumes or
// where AVX2 is not available.
bool sampleTriLinearAvx2(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                         float* out);
// The same, eight points at a time with AVX-512, the rest through the AVX2 entry; for the volumes
// the AVX2 entry takes, where AVX-512 (F, VL, DQ) is available.
bool sampleTriLinearAvx512(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                           float* out);
// The fastest of the three that this machine has for the volume.
void sampleTriLinear(const TriLinearSampling& s, const double* x, const double* y, const double* z, int count,
                     float* out);

} // namespace com::velorn::imaging::kernels
