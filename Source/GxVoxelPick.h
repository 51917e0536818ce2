#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxVector3D.h>

class GxRendererVolumeConstrained2D;
class GxTurnedVolume;

// The voxel a pixel of a rendered MIP shows, with what a viewer reports about it: its index,
// its stored value, its rescaled value (stored value times the slope plus the intercept of its
// slice) and its position in patient coordinates (through the index-to-patient matrix, DICOM
// LPS for volumes read from files).
struct VLMIP_API GxVoxelPick {
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // False when nothing was picked; the other fields are then zero.
    bool hit = false;
    GxVector3D<unsigned int> index;
    unsigned short storedValue = 0;
    double value = 0.0;
    GxVector3D<double> patientPosition;

    // Voxel index of volume. Throws com::velorn::RuntimeException (kIllegalArgumentException)
    // for an index outside the volume or a slice without a rescale pair.
    static GxVoxelPick ofVoxel(const Volume& volume, const GxVector3D<unsigned int>& index);

    // The voxel of the renderer's volume that viewport point (x, y) of the last rendered picture
    // shows: the brightest along its ray (getVolumeIndexFromScreenPoint). No hit when the ray
    // meets no voxel, without a volume, or before anything was rendered.
    static GxVoxelPick atScreenPoint(GxRendererVolumeConstrained2D& renderer, double x, double y);
    // The same for a renderer that draws turned.getVolume(): the voxel of source, the volume
    // turned was made from, nearest to where the picked voxel of the turned volume was sampled.
    static GxVoxelPick atScreenPoint(GxRendererVolumeConstrained2D& renderer, double x, double y,
                                     const GxTurnedVolume& turned, const Volume& source);
};
