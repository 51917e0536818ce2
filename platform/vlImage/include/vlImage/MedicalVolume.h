#pragma once

#include <vlImage/Modality.h>
#include <vlImage/Volume.h>
#include <vlMath/GxMatrix.h>

#include <utility>
#include <vector>

namespace com::velorn::imaging {

// A volume of stored values with the meaning a scanner gives them:
// - a rescale table of (slope, intercept) pairs, one per slice: stored value v of slice z means
//   v * slope + intercept of pair z (Hounsfield units for CT);
// - an index-to-patient matrix (4 x 4, voxel index to patient coordinates, spacing included);
//   until one is set it follows the spacing and the origin: index i lies at i * spacing - origin;
// - a modality.
// The rescale table is whatever was last set; it is not resized with the dimensions, and code
// that reads it per slice checks that it has a pair for every slice.
template <class T>
class VLIMAGE_API MedicalVolume : public Volume<T> {
public:
    using RescaleTable = std::vector<std::pair<double, double>>;

    MedicalVolume();
    MedicalVolume(const MedicalVolume& other);
    MedicalVolume& operator=(const MedicalVolume& other);
    ~MedicalVolume() override;

    void setSpacing(double x, double y, double z) override;
    void setOrigin(double x, double y, double z) override;

    const RescaleTable& getRescaleSlopeAndIntercept() const { return rescaleTable; }
    void setRescaleSlopeAndIntercept(const RescaleTable& table);
    // One pair (slope, intercept) for every slice of the current dimensions.
    void setUniformRescale(double slope, double intercept);

    const Modality& getModality() const { return modality; }
    void setModality(const Modality& m);

    const GxMatrix<double>& getIndexToPatientMatrix() const { return indexToPatient; }
    // Sets an explicit 4 x 4 affine matrix, which then no longer follows the spacing and origin.
    // Throws RuntimeException for a matrix of another size.
    void setIndexToPatientMatrix(const GxMatrix<double>& matrix);
    bool hasExplicitIndexToPatientMatrix() const { return explicitIndexToPatient; }

private:
    void updateDerivedIndexToPatient();

    RescaleTable rescaleTable;
    Modality modality;
    GxMatrix<double> indexToPatient;
    bool explicitIndexToPatient = false;
};

extern template class MedicalVolume<unsigned short>;

} // namespace com::velorn::imaging
