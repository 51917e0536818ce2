/*
 * Turns a NIfTI vector image into a displacement transformation placed in the physical frame of a
 * given volume. The header alone is read and checked first, then the grid's spacing and origin are
 * worked out from the file's and the volume's matrices, and after that the voxel data are loaded
 * and converted one vector at a time. Each refusal goes through one throwing helper, so a caller
 * gets a whole field or an exception.
 */
#include "DisplacementFieldFile.h"

#include <vlVolumeIO/IOErrors.h>

#include <vlCore/Throwable.h>
#include <vlImage/PhysicalFrame.h>

#include <nifti2_io.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

namespace vlmip {

namespace {

// Being noreturn, it lets the code after each check in read rely on the checked condition without
// an else branch.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw com::velorn::RuntimeException(path + ": " + what, com::velorn::volumeio::kIOException);
}

// Frees the header together with any loaded voxel data, also when a check throws halfway through
// read.
struct ImageDeleter {
    void operator()(nifti_image* nim) const { nifti_image_free(nim); }
};

// The file's voxel-to-patient matrix, LPS.
GxMatrix<double> patientFromFieldIndex(const nifti_image& nim)
{
    // The sform wins when both are present. With neither code set this would fall through to the
    // qform matrix, so read refuses such a header before calling here.
    const nifti_dmat44& ras = nim.sform_code > 0 ? nim.sto_xyz : nim.qto_xyz;
    GxMatrix<double> lps = GxMatrix<double>::identity(4);
    for (int c = 0; c < 4; ++c) {
        // RAS to LPS: the first two patient coordinates change sign.
        lps(0, c) = -ras.m[0][c];
        lps(1, c) = -ras.m[1][c];
        lps(2, c) = ras.m[2][c];
    }
    return lps;
}

} // namespace

std::unique_ptr<GxDdfTransformation>
DisplacementFieldFile::read(const std::string& path, const com::velorn::imaging::MedicalVolume<unsigned short>& volume)
{
    struct stat info {};
    // Asking the system first gives a missing or unreachable file its real reason; the NIfTI
    // reader only returns null.
    if (::stat(path.c_str(), &info) != 0) fail(path, std::string("cannot open the displacement field: ") + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, "is a folder, not a displacement field file");
    // Keeps the library from printing its own messages, so that the exception carries the error.
    // The level is global to the library.
    nifti_set_debug_level(0);
    // The 0 asks for the header only, so shape and size are checked before memory is taken for the
    // voxels.
    std::unique_ptr<nifti_image, ImageDeleter> nim(nifti_image_read(path.c_str(), 0));
    if (!nim) fail(path, "not a NIfTI file (no NIfTI header could be read)");

    const std::int64_t* d = nim->dim;
    // d[0] is the number of dimensions and d[4] the time axis, so a 64 x 64 x 32 field has d = 5,
    // 64, 64, 32, 1, 3 here and 4, 64, 64, 32, 3 in the shorter form.
    const bool fiveD = d[0] == 5 && d[4] == 1 && d[5] == 3;
    const bool fourD = d[0] == 4 && d[4] == 3;
    if (!fiveD && !fourD) {
        std::string shape;
        // The array has room for seven dimensions after d[0], so a larger count in a damaged
        // header must not carry the loop past its end.
        for (int i = 1; i <= d[0] && i <= 7; ++i) shape += (i > 1 ? " x " : "") + std::to_string(d[i]);
        fail(path, "a displacement field has three components per voxel (dimensions nx x ny x nz x 1 x 3), not " + shape);
    }
    if (nim->intent_code != NIFTI_INTENT_NONE && nim->intent_code != NIFTI_INTENT_DISPVECT &&
        nim->intent_code != NIFTI_INTENT_VECTOR) {
        fail(path, std::string("the intent ") + nifti_intent_string(nim->intent_code) + " is not a displacement field");
    }
    if (nim->datatype != NIFTI_TYPE_FLOAT32 && nim->datatype != NIFTI_TYPE_FLOAT64) {
        fail(path, std::string("the displacement field's datatype ") + nifti_datatype_string(nim->datatype) +
                       " is not supported; float32 and float64 are");
    }
    for (int i = 1; i <= 3; ++i) {
        // Besides refusing empty axes, the upper limit keeps the product below from overflowing:
        // 4096 cubed is 2^36, well within 64 bits.
        if (d[i] < 1 || d[i] > 4096) fail(path, "the displacement field's dimension " + std::to_string(i) + " is " + std::to_string(d[i]));
    }
    const unsigned long long voxels = static_cast<unsigned long long>(d[1]) * d[2] * d[3];
    if (voxels > kLargestFieldVoxels) {
        fail(path, "the displacement field has " + std::to_string(voxels) + " voxels; at most " +
                       std::to_string(kLargestFieldVoxels) + " are read");
    }
    if (nim->sform_code <= 0 && nim->qform_code <= 0) {
        fail(path, "the displacement field's header gives no orientation (qform and sform codes are 0)");
    }

    // Field index to the volume's index: the axes must be parallel, so that the field is a grid
    // of the volume's frame.
    const com::velorn::imaging::PhysicalFrame frame(volume);
    // Read from right to left: field index to LPS patient point, then patient point to volume
    // index.
    const GxMatrix<double> volumeIndexFromFieldIndex = frame.getIndexFromPatient() * patientFromFieldIndex(*nim);
    GxVector3D<double> fieldSpacing, fieldOrigin;
    for (int r = 0; r < 3; ++r) {
        const double diagonal = volumeIndexFromFieldIndex(r, r);
        for (int c = 0; c < 3; ++c) {
            // The tolerance is relative to the diagonal: with a diagonal of 2, an off-diagonal
            // term may reach 2e-6, which absorbs rounding in the stored matrices.
            if (c != r && std::fabs(volumeIndexFromFieldIndex(r, c)) > 1e-6 * std::fabs(diagonal)) {
                fail(path, "the displacement field's axes are not parallel to the volume's");
            }
        }
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values. A negative diagonal means an axis that runs backwards.
        if (!(diagonal > 0.0) || !std::isfinite(diagonal) || !std::isfinite(volumeIndexFromFieldIndex(r, 3))) {
            fail(path, "the displacement field's axes do not run the way the volume's do");
        }
        // Volume index k = diagonal * j + offset, at k * spacing - origin in the frame.
        fieldSpacing[r] = diagonal * frame.getSpacing()[r];
        // The origin is subtracted in this convention, hence the minus sign. With volume spacing
        // 0.5, origin 10, diagonal 4 and offset 6, the field gets spacing 2 and origin 7; its
        // voxel 1 lies at 2 - 7 = -5, as does volume index 10 at 5 - 10.
        fieldOrigin[r] = frame.getOrigin()[r] - volumeIndexFromFieldIndex(r, 3) * frame.getSpacing()[r];
    }

    if (nifti_image_load(nim.get()) != 0 || nim->data == nullptr) {
        fail(path, "the displacement field's data are truncated or damaged");
    }
    const auto component = [&](unsigned long long c, unsigned long long v) -> double {
        // The component is the slowest dimension, so all x values come first, then all y, then all
        // z: with 1000 voxels, y of voxel 5 is element 1005.
        const unsigned long long i = c * voxels + v;
        return nim->datatype == NIFTI_TYPE_FLOAT32 ? static_cast<const float*>(nim->data)[i]
                                                   : static_cast<const double*>(nim->data)[i];
    };
    // In NIfTI a slope of 0 means the data are not scaled, so the intercept is then ignored as
    // well.
    const double slope = nim->scl_slope != 0.0 && std::isfinite(nim->scl_slope) ? nim->scl_slope : 1.0;
    const double intercept = nim->scl_slope != 0.0 && std::isfinite(nim->scl_inter) ? nim->scl_inter : 0.0;

    GxDdfTransformation::Field field;
    field.setDimension(static_cast<unsigned int>(d[1]), static_cast<unsigned int>(d[2]), static_cast<unsigned int>(d[3]));
    field.setSpacing(fieldSpacing.x(), fieldSpacing.y(), fieldSpacing.z());
    field.setOrigin(fieldOrigin.x(), fieldOrigin.y(), fieldOrigin.z());
    unsigned long long v = 0;
    for (unsigned int z = 0; z < field.getDimensionZ(); ++z) {
        for (unsigned int y = 0; y < field.getDimensionY(); ++y) {
            // v counts in step with x fastest and z slowest, the order in which NIfTI stores
            // voxels; changing the loop order would mix up the vectors.
            for (unsigned int x = 0; x < field.getDimensionX(); ++x, ++v) {
                const double ras[3] = {component(0, v) * slope + intercept, component(1, v) * slope + intercept,
                                       component(2, v) * slope + intercept};
                if (!std::isfinite(ras[0]) || !std::isfinite(ras[1]) || !std::isfinite(ras[2])) {
                    fail(path, "the displacement at field voxel (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ", " + std::to_string(z) + ") is not finite");
                }
                // The first two signs change from RAS to LPS as in the matrix above. A
                // displacement is a direction, so it takes no part in the origin shift.
                const GxVector3D<double> inFrame = frame.vectorFromPatient(GxVector3D<double>(-ras[0], -ras[1], ras[2]));
                field.setVoxel(x, y, z, GxVector3D<float>(static_cast<float>(inFrame.x()), static_cast<float>(inFrame.y()),
                                                          static_cast<float>(inFrame.z())));
            }
        }
    }
    return std::make_unique<GxDdfTransformation>(field);
}

} // namespace vlmip
