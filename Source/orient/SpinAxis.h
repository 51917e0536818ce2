#pragma once

#include <vlMipExport.h>

#include <vlMath/GxMatrix.h>

#include <string>

namespace com::velorn::imaging {

// The patient axis a MIP turns about. The renderers turn a volume about the z axis of its
// index-to-patient matrix, so Reorient (Reorient.h) hands them the volume in the axis's spin
// frame: patient coordinates (DICOM LPS, millimetres) turned, without mirroring, so that the
// spin axis is z. The spin frames, as the LPS directions of their x, y and z axes:
//   HeadFoot           x = L, y = P, z = S   (LPS itself)
//   AnteriorPosterior  x = L, y = S, z = A
//   LeftRight          x = S, y = P, z = R
// The top of the picture is +z (head, anterior, patient's right) when the renderer flips
// vertically for volumes whose slice axis points to +z, as vlmip does; at angle 0 +x runs to
// the right: a coronal view from the front (head-foot), an axial view from the feet
// (anterior-posterior), a coronal view from the front turned a quarter turn clockwise
// (left-right).
enum class SpinAxis { HeadFoot, AnteriorPosterior, LeftRight };

// "head-foot", "anterior-posterior", "left-right". Throws com::velorn::RuntimeException
// (IllegalArgumentException) for a value outside the enumeration.
VLMIP_API const char* getSpinAxisName(SpinAxis axis);

// The axis of one of the names above, as the --axis option of vlmip takes it. Throws
// com::velorn::RuntimeException (IllegalArgumentException) naming the choices for any other text.
VLMIP_API SpinAxis getSpinAxisFromName(const std::string& name);

// The 4 x 4 rotation from patient (LPS) coordinates to the axis's spin frame: a permutation of
// the axes with signs, determinant +1, so products with it are exact. Its transpose (and
// inverse) is getPatientFromSpinFrameMatrix. Both throw as getSpinAxisName does.
VLMIP_API GxMatrix<double> getSpinFrameFromPatientMatrix(SpinAxis axis);
VLMIP_API GxMatrix<double> getPatientFromSpinFrameMatrix(SpinAxis axis);

} // namespace com::velorn::imaging
