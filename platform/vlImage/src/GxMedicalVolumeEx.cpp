/*
 * Places a volume in patient space and keeps an oriented box with it.
 * InitializePatientSpaceTransform turns axes, spacing and one known voxel position into the
 * matrix, spacing and origin held by the base classes, then builds the box from the current
 * dimensions, so the dimensions must be set first.
 */
#include <vlImage/GxMedicalVolumeEx.h>

namespace com::velorn::imaging {

template <class T>
GxMedicalVolumeEx<T>::GxMedicalVolumeEx() = default;

template <class T>
GxMedicalVolumeEx<T>::GxMedicalVolumeEx(const GxMedicalVolumeEx& other) = default;

template <class T>
GxMedicalVolumeEx<T>& GxMedicalVolumeEx<T>::operator=(const GxMedicalVolumeEx& other)
{
    // The base part allocates, so it goes first: if its voxel copy fails, the box is still the old
    // one too.
    MedicalVolume<T>::operator=(other);
    boundingBox = other.boundingBox;
    return *this;
}

template <class T>
GxMedicalVolumeEx<T>::~GxMedicalVolumeEx() = default;

template <class T>
void GxMedicalVolumeEx<T>::setRescaleDefaults()
{
    this->setUniformRescale(1.0, 0.0);
}

// The position is that of the voxel at index, which need not be the first voxel. Axes may have any
// non-zero length, as they are normalised here.
template <class T>
void GxMedicalVolumeEx<T>::InitializePatientSpaceTransform(const GxVector3D<double>& xAxis,
                                                           const GxVector3D<double>& yAxis,
                                                           const GxVector3D<double>& zAxis,
                                                           const GxVector3D<double>& index,
                                                           const GxVector3D<double>& position,
                                                           const GxVector3D<double>& spacing)
{
    const GxVector3D<double> axes[3] = {GxVector3D<double>(xAxis).normalize(), GxVector3D<double>(yAxis).normalize(),
                                        GxVector3D<double>(zAxis).normalize()};
    // Steps back from the given voxel to voxel (0, 0, 0): index 2 with spacing 3 along x and
    // position x = 10 gives 4.
    GxVector3D<double> firstVoxel = position;
    for (int k = 0; k < 3; ++k) firstVoxel -= (index[k] * spacing[k]) * axes[k];

    GxMatrix<double> matrix = GxMatrix<double>::identity(4);
    for (int k = 0; k < 3; ++k) {
        for (int r = 0; r < 3; ++r) matrix(r, k) = axes[k][r] * spacing[k];
        matrix(k, 3) = firstVoxel[k];
    }
    // This marks the matrix as explicit, so the two setters below do not replace it with a derived
    // one that has no rotation.
    this->setIndexToPatientMatrix(matrix);
    this->setSpacing(spacing.x(), spacing.y(), spacing.z());
    // The origin has the opposite sign to the position: a first voxel at 4 along an axis gives -4.
    this->setOrigin(-firstVoxel.dotProduct(axes[0]), -firstVoxel.dotProduct(axes[1]),
                    -firstVoxel.dotProduct(axes[2]));

    const GxVector3D<unsigned int> d = this->getDimensions();
    GxVector3D<double> centre = firstVoxel;
    double extents[3];
    for (int k = 0; k < 3; ++k) {
        // The centre lies half of d - 1 steps from the first voxel centre, while the extents count
        // whole voxels: 5 voxels of spacing 2 give an offset of 4 and an extent of 10.
        centre += ((static_cast<double>(d[k]) - 1.0) * 0.5 * spacing[k]) * axes[k];
        extents[k] = static_cast<double>(d[k]) * spacing[k];
    }
    GxBoundingBox box(axes, centre, extents);
    box.origin = firstVoxel;
    boundingBox = box;
}

template <class T>
void GxMedicalVolumeEx<T>::setBoundingBox(const GxBoundingBox& box)
{
    boundingBox = box;
}

template class GxMedicalVolumeEx<unsigned short>;

} // namespace com::velorn::imaging
