#include <DeformationFieldInterpolation.h>

#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>

#include <cstdint>
#include <string>

namespace com::velorn::imaging {

namespace {

const DeformationFieldInterpolation::Field* checked(const DeformationFieldInterpolation::Field* field)
{
    if (field == nullptr) {
        throw RuntimeException("DeformationFieldInterpolation: no displacement field", kIllegalArgumentException);
    }
    trilinear::checkGrid(*field, "DeformationFieldInterpolation", "field");
    return field;
}

} // namespace

DeformationFieldInterpolation::DeformationFieldInterpolation(const Field* field, GxVector3D<float> outsideValue)
    : volume(checked(field)), outsideValue(outsideValue), origin(field->getOrigin()), spacing(field->getSpacing()),
      dimensions(field->getDimensions())
{
}

GxVector3D<float> DeformationFieldInterpolation::interpolate(double x, double y, double z) const
{
    GxVector3D<float> result;
    interpolateRow(&x, 1, y, z, &result);
    return result;
}

namespace {

// The row loop of interpolateRow, for a field read through at(offset).
template <class At>
void blendRow(const At& at, const std::uint32_t* xOffsets, const std::uint32_t rowOffsets[4], const double* xs,
              int count, double originX, double spacingX, unsigned int nx, float uy, float uz,
              const GxVector3D<float>& outsideValue, GxVector3D<float>* out)
{
    for (int i = 0; i < count; ++i) {
        const double fx = (xs[i] + originX) / spacingX - trilinear::kIndexBias;
        int lx, hx;
        double wx;
        if (!trilinear::locate(fx, nx, lx, hx, wx)) {
            out[i] = outsideValue;
            continue;
        }
        const std::uint32_t x0 = xOffsets[lx], x1 = xOffsets[hx];
        const GxVector3D<float>& v000 = at(x0 + rowOffsets[0]);
        const GxVector3D<float>& v001 = at(x0 + rowOffsets[1]);
        const GxVector3D<float>& v100 = at(x1 + rowOffsets[0]);
        const GxVector3D<float>& v101 = at(x1 + rowOffsets[1]);
        const GxVector3D<float>& v010 = at(x0 + rowOffsets[2]);
        const GxVector3D<float>& v011 = at(x0 + rowOffsets[3]);
        const GxVector3D<float>& v110 = at(x1 + rowOffsets[2]);
        const GxVector3D<float>& v111 = at(x1 + rowOffsets[3]);
        const float ux = static_cast<float>(wx);
        for (unsigned int c = 0; c < 3; ++c) {
            out[i][c] = trilinear::blend<float>(v000[c], v001[c], v100[c], v101[c], v010[c], v011[c], v110[c], v111[c],
                                                ux, uy, uz);
        }
    }
}

} // namespace

void DeformationFieldInterpolation::interpolateRow(const double* xs, int count, double y, double z,
                                                   GxVector3D<float>* out) const
{
    const double fy = (y + origin.y()) / spacing.y() - trilinear::kIndexBias;
    const double fz = (z + origin.z()) / spacing.z() - trilinear::kIndexBias;
    int ly, hy, lz, hz;
    double wy, wz;
    if (!trilinear::locate(fy, dimensions.y(), ly, hy, wy) || !trilinear::locate(fz, dimensions.z(), lz, hz, wz)) {
        for (int i = 0; i < count; ++i) out[i] = outsideValue;
        return;
    }
    // Offsets of the four (y, z) neighbour rows: (lo, lo), (lo, hi), (hi, lo), (hi, hi).
    const std::uint32_t* yOffsets = volume->getYOffsets();
    const std::uint32_t* zOffsets = volume->getZOffsets();
    const std::uint32_t rows[4] = {yOffsets[ly] + zOffsets[lz], yOffsets[ly] + zOffsets[hz],
                                   yOffsets[hy] + zOffsets[lz], yOffsets[hy] + zOffsets[hz]};
    const float uy = static_cast<float>(wy), uz = static_cast<float>(wz);
    if (volume->hasContiguousLayout()) {
        const GxVector3D<float>* data = volume->getContiguousData();
        blendRow([data](std::uint32_t o) -> const GxVector3D<float>& { return data[o]; }, volume->getXOffsets(), rows,
                 xs, count, origin.x(), spacing.x(), dimensions.x(), uy, uz, outsideValue, out);
    } else {
        GxVector3D<float>* const* blocks = volume->getBlocks();
        blendRow(
            [blocks](std::uint32_t o) -> const GxVector3D<float>& {
                return blocks[o >> Field::blockShift][o & Field::blockMask];
            },
            volume->getXOffsets(), rows, xs, count, origin.x(), spacing.x(), dimensions.x(), uy, uz, outsideValue, out);
    }
}

} // namespace com::velorn::imaging
