#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

class GxRendererVolumeConstrained2D;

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
    // The same for a renderer that draws a volume made from source (turned, reoriented, or
    // both; GxStudyView keeps the map): the voxel of source nearest to sourceIndexFromDrawnIndex
    // times the picked voxel's index, or no hit where that point lies more than half a voxel
    // outside source.
    static GxVoxelPick atScreenPoint(GxRendererVolumeConstrained2D& renderer, double x, double y,
                                     const GxMatrix<double>& sourceIndexFromDrawnIndex, const Volume& source);

    // The voxel of a volume of the given dimensions nearest to fractional index point, or false
    // when the point lies more than half a voxel outside it (or is not a number).
    static bool findNearestVoxel(const GxVector3D<double>& point, const GxVector3D<unsigned int>& dimensions,
                                 GxVector3D<unsigned int>& index);
};
