#pragma once

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

namespace vlmip {

// The frame in which a volume is resampled: along each of its index axes, index * spacing -
// origin, in millimetres. Points and displacements come into it from DICOM patient coordinates
// (LPS) through the volume's index-to-patient matrix.
class PhysicalFrame {
public:
    // Throws RuntimeException (kIllegalArgumentException) for a singular index-to-patient matrix.
    explicit PhysicalFrame(const com::velorn::imaging::MedicalVolume<unsigned short>& volume);

    GxVector3D<double> pointFromPatient(const GxVector3D<double>& patientPoint) const;
    GxVector3D<double> vectorFromPatient(const GxVector3D<double>& patientVector) const;
    // The middle of the grid: index (n - 1) / 2 on every axis.
    GxVector3D<double> centre() const;
    // Voxel indices of this volume from patient coordinates.
    const GxMatrix<double>& getIndexFromPatient() const { return indexFromPatient; }
    const GxVector3D<double>& getSpacing() const { return spacing; }
    const GxVector3D<double>& getOrigin() const { return origin; }

private:
    GxVector3D<double> fromIndex(const GxVector3D<double>& index) const;

    GxMatrix<double> indexFromPatient;
    GxVector3D<double> spacing;
    GxVector3D<double> origin;
    GxVector3D<unsigned int> dimensions;
};

} // namespace vlmip
