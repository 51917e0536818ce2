#pragma once

#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/vlImageExport.h>
#include <vlMath/GxMatrix.h>

namespace com::velorn::imaging {

// Places a volume in patient space by its index-to-patient matrix (4 x 4 affine for column
// vectors, voxel index to patient coordinates in millimetres, spacing included): the spacing is
// the length of each of the first three columns, the axes are their directions and column 3 is
// the position of voxel (0, 0, 0), handed to InitializePatientSpaceTransform, which also sets the
// origin and the bounding box. Set the dimensions first: the box follows them.
// Throws RuntimeException (kIllegalArgumentException), leaving the volume unchanged, for a
// matrix that is not 4 x 4, holds a number that is not finite or is not affine (last row other
// than 0 0 0 1), an axis of zero length, or axes that do not span space.
VLIMAGE_API void placeInPatientSpace(GxMedicalVolumeEx<unsigned short>& volume, const GxMatrix<double>& indexToPatient);

} // namespace com::velorn::imaging
