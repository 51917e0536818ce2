/*
 * Adds rescale pairs, a modality and an index-to-patient matrix to a volume. The matrix is either
 * derived, and then rebuilt whenever spacing or origin is set, or explicit once a caller supplies
 * one, and then left alone by those setters. Assignment takes over the state of the source along
 * with its matrix.
 */
#include <vlImage/MedicalVolume.h>

#include <vlCore/Throwable.h>

namespace com::velorn::imaging {

template <class T>
MedicalVolume<T>::MedicalVolume()
{
    updateDerivedIndexToPatient();
}

template <class T>
MedicalVolume<T>::MedicalVolume(const MedicalVolume& other) = default;

template <class T>
MedicalVolume<T>& MedicalVolume<T>::operator=(const MedicalVolume& other)
{
    if (this != &other) {
        RescaleTable table = other.rescaleTable; // copies made before anything changes
        GxMatrix<double> matrix = other.indexToPatient;
        // Throws before changing this volume if the voxels cannot be copied, and nothing else has
        // changed by then.
        Volume<T>::operator=(other);
        rescaleTable.swap(table);
        modality = other.modality;
        indexToPatient = std::move(matrix);
        // The flag must travel with the matrix, or the next setSpacing would overwrite a copied
        // explicit one.
        explicitIndexToPatient = other.explicitIndexToPatient;
    }
    return *this;
}

template <class T>
MedicalVolume<T>::~MedicalVolume() = default;

template <class T>
void MedicalVolume<T>::setSpacing(double x, double y, double z)
{
    Volume<T>::setSpacing(x, y, z);
    updateDerivedIndexToPatient();
}

template <class T>
void MedicalVolume<T>::setOrigin(double x, double y, double z)
{
    Volume<T>::setOrigin(x, y, z);
    updateDerivedIndexToPatient();
}

template <class T>
void MedicalVolume<T>::setRescaleSlopeAndIntercept(const RescaleTable& table)
{
    rescaleTable = table;
}

// Makes one pair for each slice the volume has at the time of the call, so set the dimensions
// first; with no slices the table becomes empty.
template <class T>
void MedicalVolume<T>::setUniformRescale(double slope, double intercept)
{
    rescaleTable.assign(this->getDimensionZ(), std::make_pair(slope, intercept));
}

template <class T>
void MedicalVolume<T>::setModality(const Modality& m)
{
    modality = m;
}

template <class T>
void MedicalVolume<T>::setIndexToPatientMatrix(const GxMatrix<double>& matrix)
{
    if (matrix.getNumberOfRows() != 4 || matrix.getNumberOfColumns() != 4) {
        throw RuntimeException("the index-to-patient matrix must be 4 x 4", kIllegalArgumentException);
    }
    indexToPatient = matrix;
    explicitIndexToPatient = true;
}

template <class T>
void MedicalVolume<T>::updateDerivedIndexToPatient()
{
    if (explicitIndexToPatient) return;
    const GxVector3D<double>& s = this->getSpacing();
    const GxVector3D<double> o = this->getOrigin();
    GxMatrix<double> m = GxMatrix<double>::scaling(s.x(), s.y(), s.z());
    // The origin is subtracted, as in PhysicalFrame: spacing 2 and origin -4 send index 3 to 3 * 2
    // + 4 = 10.
    m(0, 3) = -o.x();
    m(1, 3) = -o.y();
    m(2, 3) = -o.z();
    indexToPatient = std::move(m);
}

template class MedicalVolume<unsigned short>;

} // namespace com::velorn::imaging
