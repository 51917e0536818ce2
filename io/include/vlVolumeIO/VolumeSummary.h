#pragma once

#include <vlVolumeIO/vlVolumeIOExport.h>

#include <vlImage/MedicalVolume.h>

#include <string>

namespace com::velorn::volumeio {

// The facts about a volume that a person checks first: value ranges, the rescale table in
// brief, and where its axes point. Reads the voxels through the offset tables, so any layout
// works; slices without a rescale pair are left out of the physical range (and counted).
struct VLVOLUMEIO_API VolumeSummary {
    unsigned short storedMinimum = 0;
    unsigned short storedMaximum = 0;
    double physicalMinimum = 0.0; // stored values through each slice's rescale pair
    double physicalMaximum = 0.0;
    std::size_t rescalePairs = 0;
    unsigned int slicesWithoutRescale = 0;
    bool uniformRescale = true; // every slice has the same pair
    double slopeMinimum = 0.0, slopeMaximum = 0.0;
    double interceptMinimum = 0.0, interceptMaximum = 0.0;

    static VolumeSummary of(const imaging::MedicalVolume<unsigned short>& volume);

    // The patient direction, as a DICOM letter (L, R, P, A, S, I), that index axis 0, 1 or 2 of
    // an index-to-patient matrix (LPS) points to most, e.g. "LPS" for an axial scan in the
    // usual order; "?" for an axis of length 0.
    static std::string orientationLetters(const GxMatrix<double>& indexToPatient);

    // How far each index axis of an index-to-patient matrix lies off the patient axis nearest
    // to it, in degrees: 0 for a grid along the patient axes (and for an axis of length 0), up
    // to 54.7 for an axis along a diagonal of the patient's axes.
    static GxVector3D<double> axisObliquity(const GxMatrix<double>& indexToPatient);
};

} // namespace com::velorn::volumeio
