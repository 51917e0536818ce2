#pragma once

#include <vlImage/MedicalVolume.h>
#include <vlImage/vlImageExport.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

namespace com::velorn::imaging {

// The physical frame of a volume, in which it is resampled: along each index axis, index i lies
// at i * spacing - origin, in millimetres (the frame GxAffineTransformation::getSourceToTargetMatrix
// and Resample place voxels in). Patient coordinates (DICOM LPS) reach it through the volume's
// index-to-patient matrix. For a volume whose matrix follows its spacing and origin (none was
// set), the two frames are the same and points pass unchanged, without rounding.
//
// A snapshot: later changes to the volume do not reach it.
class VLIMAGE_API PhysicalFrame {
public:
    // Throws RuntimeException (kIllegalArgumentException) for a singular or non-finite
    // index-to-patient matrix.
    explicit PhysicalFrame(const MedicalVolume<unsigned short>& volume);

    // index * spacing - origin on each axis.
    GxVector3D<double> pointFromIndex(const GxVector3D<double>& index) const;
    GxVector3D<double> pointFromPatient(const GxVector3D<double>& patientPoint) const;
    // A displacement in patient coordinates, in this frame's axes and millimetres.
    GxVector3D<double> vectorFromPatient(const GxVector3D<double>& patientVector) const;
    // The middle of the grid: index (n - 1) / 2 on every axis.
    GxVector3D<double> centre() const;

    // Voxel index to this frame: the spacing on the diagonal, minus the origin as translation.
    const GxMatrix<double>& getPhysicalFromIndex() const { return physicalFromIndex; }
    // Patient coordinates to voxel index: the inverse of the index-to-patient matrix.
    const GxMatrix<double>& getIndexFromPatient() const { return indexFromPatient; }
    // Patient coordinates to this frame; exactly the identity when the frames are the same.
    const GxMatrix<double>& getPhysicalFromPatient() const { return physicalFromPatient; }
    const GxVector3D<double>& getSpacing() const { return spacing; }
    const GxVector3D<double>& getOrigin() const { return origin; }

private:
    GxVector3D<double> spacing;
    GxVector3D<double> origin;
    GxVector3D<unsigned int> dimensions;
    bool samePatientFrame;
    GxMatrix<double> physicalFromIndex;
    GxMatrix<double> indexFromPatient;
    GxMatrix<double> physicalFromPatient;
};

} // namespace com::velorn::imaging
