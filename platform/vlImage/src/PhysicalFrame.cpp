/*
 * Converts voxel indices and patient coordinates of one volume into physical coordinates, which
 * are index times spacing minus origin. With a derived matrix, patient and physical space coincide
 * and values pass through unchanged. With an explicit one, they go from patient to index space and
 * from there to physical space.
 */
#include <vlImage/PhysicalFrame.h>

#include <vlCore/Throwable.h>

namespace com::velorn::imaging {

// The scaling matrix is built from the spacing member, so spacing must be declared before
// physicalFromIndex in the class.
PhysicalFrame::PhysicalFrame(const MedicalVolume<unsigned short>& volume)
    : spacing(volume.getSpacing()), origin(volume.getOrigin()), dimensions(volume.getDimensions()),
      samePatientFrame(!volume.hasExplicitIndexToPatientMatrix()),
      physicalFromIndex(GxMatrix<double>::scaling(spacing.x(), spacing.y(), spacing.z()))
{
    for (unsigned int k = 0; k < 3; ++k) physicalFromIndex(k, 3) = -origin[k];
    try {
        // Done for derived matrices too, so a volume with a zero spacing is also rejected here.
        volume.getIndexToPatientMatrix().getInverse(indexFromPatient);
    } catch (const RuntimeException&) {
        throw RuntimeException("the volume's index-to-patient matrix is singular or not finite",
                               kIllegalArgumentException);
    }
    // The right-hand factor applies first: patient to index, then index to physical.
    physicalFromPatient = samePatientFrame ? GxMatrix<double>::identity(4) : physicalFromIndex * indexFromPatient;
}

GxVector3D<double> PhysicalFrame::pointFromIndex(const GxVector3D<double>& index) const
{
    return GxVector3D<double>(index.x() * spacing.x() - origin.x(), index.y() * spacing.y() - origin.y(),
                              index.z() * spacing.z() - origin.z());
}

GxVector3D<double> PhysicalFrame::pointFromPatient(const GxVector3D<double>& patientPoint) const
{
    if (samePatientFrame) return patientPoint;
    return pointFromIndex(transformAsPoint(indexFromPatient, patientPoint));
}

GxVector3D<double> PhysicalFrame::vectorFromPatient(const GxVector3D<double>& patientVector) const
{
    if (samePatientFrame) return patientVector;
    // Subtracting the image of the zero point removes the translation, so a direction does not
    // depend on where the volume lies. For the same reason the origin is not used below.
    const GxVector3D<double> zero = transformAsPoint(indexFromPatient, GxVector3D<double>(0, 0, 0));
    const GxVector3D<double> index = transformAsPoint(indexFromPatient, patientVector) - zero;
    return GxVector3D<double>(index.x() * spacing.x(), index.y() * spacing.y(), index.z() * spacing.z());
}

// The middle of the voxel centres, in floating point: 5 voxels give index 2, and 4 give 1.5,
// between two voxels.
GxVector3D<double> PhysicalFrame::centre() const
{
    return pointFromIndex(GxVector3D<double>((dimensions.x() - 1.0) / 2.0, (dimensions.y() - 1.0) / 2.0,
                                             (dimensions.z() - 1.0) / 2.0));
}

} // namespace com::velorn::imaging
