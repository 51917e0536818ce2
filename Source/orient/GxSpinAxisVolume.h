#pragma once

#include <Reorient.h>
#include <SpinAxis.h>
#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <memory>
#include <string>

// A caller's volume as a MIP renderer draws it turning about a patient axis (SpinAxis.h): the
// volume itself when it is already laid out for that axis (a head-foot turn of a volume whose
// slice axis runs head-foot and whose rows and columns run along the other two patient axes,
// within kAlignedAxisDegrees), otherwise the copy Reorient makes, lossless for aligned grids and
// resampled for oblique ones. It keeps the map from the drawn volume's voxels back to the
// caller's, so that picks and screen points speak of the caller's volume, and the patient frame
// of the drawn volume's matrix, which for the anterior-posterior and left-right axes is a turned
// spin frame rather than patient LPS.
//
// The source must outlive this object; it is only read while the copy is made. Immutable once
// made; any thread may read it.
class VLMIP_API GxSpinAxisVolume {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // Throws what Reorient throws (com::velorn::RuntimeException) for a volume it cannot copy.
    GxSpinAxisVolume(const Volume& source, com::velorn::imaging::SpinAxis axis);
    ~GxSpinAxisVolume();
    GxSpinAxisVolume(const GxSpinAxisVolume&) = delete;
    GxSpinAxisVolume& operator=(const GxSpinAxisVolume&) = delete;

    // The volume to hand to the renderer: the source or the copy, which lives as long as this.
    const Volume& getVolume() const { return copy ? *copy : source; }
    const Volume& getSource() const { return source; }
    com::velorn::imaging::SpinAxis getAxis() const { return axis; }
    // Whether the voxels were copied into a new layout, and whether they were interpolated.
    bool isCopy() const { return copy != nullptr; }
    bool isResampled() const { return resampled; }
    // Empty unless the values changed on the way (resampled or requantised): Reorient's sentence.
    const std::string& getNote() const { return note; }

    // 4 x 4, from a voxel index of getVolume() to the fractional index of the source it shows,
    // and back; the identity when the source is drawn itself, whole numbers for a lossless copy.
    const GxMatrix<double>& getSourceIndexFromIndex() const { return sourceIndexFromIndex; }
    const GxMatrix<double>& getIndexFromSourceIndex() const { return indexFromSourceIndex; }
    // 4 x 4, from a voxel index of getVolume() to patient coordinates (DICOM LPS, millimetres).
    const GxMatrix<double>& getPatientFromIndex() const { return patientFromIndex; }

private:
    const Volume& source;
    com::velorn::imaging::SpinAxis axis;
    std::unique_ptr<const Volume> copy;
    bool resampled = false;
    std::string note;
    GxMatrix<double> sourceIndexFromIndex;
    GxMatrix<double> indexFromSourceIndex;
    GxMatrix<double> patientFromIndex;
};
