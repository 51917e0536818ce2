/*
 * Splits a 4 x 4 index-to-patient matrix into unit axes, voxel spacing and the position of voxel
 * (0, 0, 0), and hands them to the volume. The checks all come before that one call, so a refused
 * matrix leaves the volume as it was.
 */
#include <vlImage/PatientPlacement.h>

#include <vlCore/Throwable.h>

#include <cmath>
#include <string>

namespace com::velorn::imaging {

namespace {

[[noreturn]] void refuse(const std::string& why)
{
    throw RuntimeException("index-to-patient matrix: " + why, kIllegalArgumentException);
}

} // namespace

void placeInPatientSpace(GxMedicalVolumeEx<unsigned short>& volume, const GxMatrix<double>& indexToPatient)
{
    const GxMatrix<double>& m = indexToPatient;
    if (m.getNumberOfRows() != 4 || m.getNumberOfColumns() != 4) {
        refuse("expected 4 x 4, got " + std::to_string(m.getNumberOfRows()) + " x " +
               std::to_string(m.getNumberOfColumns()));
    }
    for (unsigned int r = 0; r < 4; ++r)
        for (unsigned int c = 0; c < 4; ++c) {
            if (!std::isfinite(m(r, c))) {
                refuse("element (" + std::to_string(r) + ", " + std::to_string(c) + ") is not finite");
            }
        }
    if (m(3, 0) != 0.0 || m(3, 1) != 0.0 || m(3, 2) != 0.0 || m(3, 3) != 1.0) refuse("the last row is not 0 0 0 1");

    static const char* const names[] = {"i", "j", "k"};
    GxVector3D<double> axes[3], spacing;
    for (unsigned int k = 0; k < 3; ++k) {
        const GxVector3D<double> column(m(0, k), m(1, k), m(2, k));
        // A column is the patient-space step for one index step, so its length is the spacing: (0,
        // 0, 2.5) gives spacing 2.5 and unit axis (0, 0, 1).
        spacing[k] = std::sqrt(column.dotProduct(column));
        // Finite elements can still square to infinity or underflow to zero, and the division
        // below needs a finite, non-zero length.
        if (!(spacing[k] > 0.0) || !std::isfinite(spacing[k])) {
            refuse(std::string("the ") + names[k] + " axis has no usable length (the voxel spacing along it)");
        }
        axes[k] = (1.0 / spacing[k]) * column;
    }
    // The same bound as the NIfTI reader's: unit axes whose box has almost no volume.
    if (std::fabs(axes[0].dotProduct(axes[1].crossProduct(axes[2]))) < 1e-6) refuse("the axes do not span space");
    volume.InitializePatientSpaceTransform(axes[0], axes[1], axes[2], GxVector3D<double>(0, 0, 0),
                                           GxVector3D<double>(m(0, 3), m(1, 3), m(2, 3)), spacing);
}

} // namespace com::velorn::imaging
