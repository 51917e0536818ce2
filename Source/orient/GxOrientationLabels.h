#pragma once

#include <vlMipExport.h>

#include <vlMath/GxVector3D.h>

#include <string>

// The patient-orientation letters at the four edges of a picture, from geometry alone: how a
// displacement in patient coordinates (DICOM LPS, millimetres) moves on the screen. Each edge is
// named after the patient direction that points towards it: L or R (patient left, right), A or P
// (anterior, posterior), H or F (head, feet). A direction between two axes is named by its two
// nearest letters, the larger component first ("LA"), when it lies nearer the diagonal of the
// two than either axis (more than 22.5 degrees off the axis); the third component is left out.
struct VLMIP_API GxOrientationLabels {
    std::string left;
    std::string right;
    std::string top;
    std::string bottom;

    // screenXFromPatient and screenYFromPatient: the gradients of the screen column and row
    // (pixels, y down) with respect to the patient position, both in pixels per millimetre.
    static GxOrientationLabels fromScreenGradients(const GxVector3D<double>& screenXFromPatient,
                                                   const GxVector3D<double>& screenYFromPatient);

    // The letters of a patient direction (need not be a unit vector); empty for a zero vector.
    static std::string lettersFor(const GxVector3D<double>& patientDirection);
};
