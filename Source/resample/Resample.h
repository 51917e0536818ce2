#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxBoundingBox.h>
#include <vlTransformation/GxTransformationPair.h>

namespace com::velorn::imaging {

// Resampling of a 16-bit volume through a transformation pair (an affine transformation,
// optionally followed by a displacement field), trilinear, in the source's physical (rescaled)
// units. Each destination voxel takes the source value at the point the pair maps it to, or 0.0
// where that point is more than half a voxel outside the source (or not a number).
//
// Each destination slice is then quantised on its own: its smallest value becomes code 0 and its
// largest code 65535, and its rescale pair (slope, intercept) maps the codes back to within half
// a code step of the values.
//
// The slices (or, for volumes of few slices, the rows of each slice) are split over
// getNumberOfProcessors() worker threads, started and joined within the call; the result is the
// same, bit for bit, for any number of workers. The source and the pair's transformations must not
// change during the call; a thin-plate spline's displacement field is computed once per call.

// Rewrites every voxel of the destination and replaces its rescale table (one pair per slice),
// keeping its dimensions, spacing, origin and other attributes. The source may be the destination:
// it is then resampled from a copy taken first.
// Throws com::velorn::RuntimeException, leaving the destination untouched, for a spacing that is
// zero or not finite, an origin that is not finite, or a source with fewer rescale pairs than
// slices; the pair's exceptions (see TransformationMapper) likewise leave it untouched, as they are
// raised before the first slice is written. A destination without slices is left as it is.
VLMIP_API void Resample(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
                        const GxTransformationPair& pair);

// A new volume of nx x ny x nz voxels over the oriented box (its axes, its origin at the first
// voxel, its edge lengths divided evenly among the voxels), with the source's modality, filled by
// the function above. The caller owns the result (a GxMedicalVolumeEx<unsigned short>).
// Throws com::velorn::RuntimeException before anything is allocated for a null source, a
// dimension below 1, 2^32 voxels or more (what 32-bit voxel offsets cannot address), a box whose edge lengths are not finite and positive, whose axes are not
// finite, of zero length or parallel, or whose origin is not finite, and for an unusable source
// as above.
VLMIP_API MedicalVolume<unsigned short>* Resample(const MedicalVolume<unsigned short>* source, const GxBoundingBox& box,
                                                  int nx, int ny, int nz, const GxTransformationPair& pair);

} // namespace com::velorn::imaging
