#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>
#include <vlImage/PhysicalFrame.h>
#include <vlMath/GxVector3D.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <memory>
#include <vector>

// The transformation a volume is resampled through on its own grid, as a person states it: an
// affine part in the volume's physical frame (PhysicalFrame), scaled about the volume's centre,
// turned about its x, then y, then z axis through the centre (counter-clockwise seen from each
// axis's positive end), then moved; optionally followed by the displacements of a field or of a
// thin-plate spline through landmark pairs given in patient coordinates. Like every
// transformation of Resample it maps each output point to the input point it takes its value
// from, so the picture moves by its inverse.
//
// Keeps a snapshot of the volume's frame, not the volume. The pair (GetPair) points into this
// object and is valid while it lives and its second component is not replaced.
class VLMIP_API GxResampleTransformation {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // Every scale factor's magnitude lies from 1 / kLargestScale to kLargestScale (a negative
    // factor mirrors).
    static constexpr double kLargestScale = 1000.0;

    // rotation in degrees, translation in millimetres, scale per axis. Throws
    // com::velorn::RuntimeException (kIllegalArgumentException) for a number that is not finite,
    // a scale factor out of range, or a volume whose index-to-patient matrix is singular.
    GxResampleTransformation(const Volume& volume, const GxVector3D<double>& rotation,
                             const GxVector3D<double>& translation, const GxVector3D<double>& scale);
    ~GxResampleTransformation();
    GxResampleTransformation(const GxResampleTransformation&) = delete;
    GxResampleTransformation& operator=(const GxResampleTransformation&) = delete;

    // Whether factor is a scale factor the constructor takes.
    static bool isScaleInRange(double factor);

    // The displacements of a field already placed in the volume's physical frame follow the affine
    // part, replacing any second component. Null removes it.
    void SetDisplacementField(std::unique_ptr<GxTransformation> field);
    // A thin-plate spline through the pairs follows the affine part, replacing any second
    // component: outputPoints[i] takes its value from inputPoints[i], both in patient
    // coordinates (DICOM LPS, millimetres). Throws com::velorn::RuntimeException
    // (kIllegalArgumentException), changing nothing, when the lists differ in length, hold fewer
    // than four pairs or a number that is not finite, when two output points coincide or when the
    // output points all lie in one plane; the message says which, without naming the class.
    void SetLandmarks(const std::vector<GxVector3D<double>>& outputPoints,
                      const std::vector<GxVector3D<double>>& inputPoints);

    const GxAffineTransformation& GetAffine() const { return affine; }
    bool HasSecondComponent() const { return second != nullptr; }
    GxTransformationPair GetPair();

private:
    com::velorn::imaging::PhysicalFrame frame;
    GxAffineTransformation affine;
    std::unique_ptr<GxTransformation> second;
};
