#pragma once

#include <vlImage/vlImageExport.h>
#include <vlMath/GxMatrix.h>

namespace com::velorn::imaging {

// How far (in degrees) an index axis may lie from a frame axis for a grid to count as aligned:
// far above the rounding of direction cosines in files (float32 or six decimals, about 6e-5
// degrees) and small enough that across 500 voxels the grid departs from an aligned one by under
// a tenth of a voxel (tan 0.01 degrees x 500 = 0.087).
inline constexpr double kAlignedAxisDegrees = 0.01;

// How the index axes of a grid lie against the axes of the frame its matrix maps into (patient
// coordinates, or a renderer's world): for each index axis the nearest frame axis (0 x, 1 y,
// 2 z) and the way along it, and the largest angle between an index axis and its nearest axis.
struct VLIMAGE_API GridAlignment {
    unsigned int nearestAxis[3] = {0, 1, 2};
    int sign[3] = {1, 1, 1};
    double degreesOff = 0.0;

    // Three different nearest axes, each index axis within kAlignedAxisDegrees of its own: the
    // grid's axes are the frame's, permuted and flipped, as far as voxels can tell.
    bool isAligned() const;
};

// The alignment of the first three columns of frameFromIndex (a 4 x 4 index-to-frame matrix).
VLIMAGE_API GridAlignment getGridAlignment(const GxMatrix<double>& frameFromIndex);

} // namespace com::velorn::imaging
