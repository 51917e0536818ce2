#pragma once

#include <vlImage/MedicalVolume.h>
#include <vlImage/vlImageExport.h>

#include <utility>

namespace com::velorn::imaging {

// The largest magnitude of a rescaled value that a volume may reach to be drawn: pictures hold
// floats, and below half the float range (3.4e38) the difference of any two pixels, which
// interpolation takes, stays finite too. The renderers refuse rescale pairs beyond it, and the
// readers refuse files whose values go beyond it.
constexpr double kLargestRescaledValue = 1e38;

// The lowest physical value the volume holds: over every slice, the smaller of its smallest and
// largest stored value through the slice's rescale pair (a negative slope turns the largest
// stored value into the lowest). +infinity for a volume without voxels. Reads the slices on the
// library's workers; the volume must hold a rescale pair for every slice.
VLIMAGE_API double lowestPhysicalValue(const MedicalVolume<unsigned short>& volume);
// The lowest and the highest physical value together, in one read of the voxels: (+infinity,
// -infinity) for a volume without voxels.
VLIMAGE_API std::pair<double, double> physicalValueRange(const MedicalVolume<unsigned short>& volume);

} // namespace com::velorn::imaging
