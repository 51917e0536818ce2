/*
 * Converts patient coordinates into the millimetre frame of a volume's own axes. The constructor
 * inverts the volume's matrix once, and the conversions go through voxel indices using that
 * inverse, the spacing and the origin.
 */
#include "PhysicalFrame.h"

#include <vlCore/Throwable.h>

namespace vlmip {

PhysicalFrame::PhysicalFrame(const com::velorn::imaging::MedicalVolume<unsigned short>& volume)
    : spacing(volume.getSpacing()), origin(volume.getOrigin()), dimensions(volume.getDimensions())
{
    try {
        volume.getIndexToPatientMatrix().getInverse(indexFromPatient);
    } catch (const com::velorn::RuntimeException&) {
        throw com::velorn::RuntimeException("the volume's index-to-patient matrix is singular or not finite",
                                            com::velorn::kIllegalArgumentException);
    }
}

GxVector3D<double> PhysicalFrame::fromIndex(const GxVector3D<double>& index) const
{
    return GxVector3D<double>(index.x() * spacing.x() - origin.x(), index.y() * spacing.y() - origin.y(),
                              index.z() * spacing.z() - origin.z());
}

GxVector3D<double> PhysicalFrame::pointFromPatient(const GxVector3D<double>& patientPoint) const
{
    return fromIndex(transformAsPoint(indexFromPatient, patientPoint));
}

GxVector3D<double> PhysicalFrame::vectorFromPatient(const GxVector3D<double>& patientVector) const
{
    // A displacement must not pick up the matrix's translation, so the image of the zero point is
    // subtracted. With a scale of 0.5 and a shift of 3, 4 mm maps to 5 - 3 = 2 voxels, or 4 mm at
    // a spacing of 2.
    const GxVector3D<double> zero = transformAsPoint(indexFromPatient, GxVector3D<double>(0, 0, 0));
    const GxVector3D<double> index = transformAsPoint(indexFromPatient, patientVector) - zero;
    return GxVector3D<double>(index.x() * spacing.x(), index.y() * spacing.y(), index.z() * spacing.z());
}

GxVector3D<double> PhysicalFrame::centre() const
{
    // The 1.0 keeps the half: 256 voxels give 127.5.
    return fromIndex(GxVector3D<double>((dimensions.x() - 1.0) / 2.0, (dimensions.y() - 1.0) / 2.0,
                                        (dimensions.z() - 1.0) / 2.0));
}

} // namespace vlmip
