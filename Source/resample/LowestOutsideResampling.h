#pragma once

#include <vlImage/MedicalVolume.h>
#include <vlTransformation/GxTransformationPair.h>

namespace com::velorn::imaging {

// Resample (Resample.h) for volumes a MIP will show: the points of the destination that the pair
// maps outside the source read as the source's lowest physical value instead of 0, so that the
// empty corners of a turned or realigned grid look like the source's darkest voxels (air, the
// space around a brain) rather than a brighter or darker frame. The values are resampled with
// the lowest shifted to 0 and the shift put back into the rescale pairs; a slice of one value
// gets slope 0, so that every code, the projection's floor of stored value 10 too, shows that
// value.
//
// The destination keeps its dimensions, spacing, origin and matrix and gets every voxel and
// rescale pair; it must have the contiguous layout. Resample runs on every processor, with the
// same result for any number of them. Throws what
// Resample throws, and com::velorn::RuntimeException (kOutOfMemoryError) when memory for the
// shifted copy of the source runs out. Not installed: Reorient and GxTurnedVolume are the
// interface.
void resampleWithLowestOutside(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
                               const GxTransformationPair& pair);

} // namespace com::velorn::imaging
