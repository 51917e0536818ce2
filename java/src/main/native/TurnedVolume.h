#pragma once

// A volume resampled so that it shows turned, for user transformations that rotate.
//
// The renderer draws only translations of its volume: a user transformation moves the volume's
// centred box in the world (p -> L p + t), and the renderer refuses an L that rotates. So the
// glue turns the volume itself. With R the rotation of L (the one the renderer measures) and c
// the centre of the volume's box in patient space, the drawn volume is the source turned by R
// about c: its value at patient point q is the source's value at c + R^-1 (q - c). Resampling
// pulls values, so the resampling transformation is that inverse turn, T(c) R^-1 T(-c), from
// points of the new grid to points of the source. The new grid is axis-aligned, centred on c and
// just large enough to hold the turned box, so the renderer centres it where it centred the
// source and turns it about the same slice axis; the translation t is then left to the renderer.
//
// Scaling, shear and mirroring in L are not drawn, as for transformations that do not rotate.

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <memory>

namespace vljni {

struct TurnedVolume {
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // The source turned by rotation (degrees about x, then y, then z, as GxAffineTransformation
    // reads them off a matrix) about the centre of its box.
    //
    // Grid: along each patient axis the step that advances one source voxel (Euclidean, in
    // source indices), so no direction is sampled more coarsely than the source; as many voxels
    // as the turned box needs at that step, the step then shrunk to fill the box exactly.
    // Points outside the source read as the source's lowest value, so that the corners of the
    // new grid are as dark as the darkest voxel rather than 0.
    //
    // Throws com::velorn::RuntimeException (IllegalArgumentException) when the new grid would
    // hold more voxels than a volume can address, and whatever Resample throws.
    static std::shared_ptr<const TurnedVolume> make(const Volume& source, const GxVector3D<double>& rotation);

    std::shared_ptr<const Volume> volume;
    GxVector3D<double> rotation;
    // Voxel index of the drawn volume to the fractional source index it was sampled at (the
    // matrix Resample itself used), and back.
    GxMatrix<double> sourceIndexFromDrawnIndex;
    GxMatrix<double> drawnIndexFromSourceIndex;
};

} // namespace vljni
