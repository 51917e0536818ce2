/*
 * Samples a displacement field of three-component float vectors at physical positions by trilinear
 * blending, and gives a fixed value for positions outside the grid. A single sample is handled as
 * a row of one, so both entry points share the same arithmetic. The row code locates y and z once,
 * chooses a voxel view by the field's memory layout, and leaves only the x lookup and the blend to
 * the inner loop.
 */
#include <DeformationFieldInterpolation.h>

#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/OffsetTableVoxels.h>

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

// Members initialise in declaration order, so volume has to be declared before origin, spacing and
// dimensions: its initialiser runs the null check that their dereferences of field rely on.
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

// The row loop of interpolateRow through a FlatVoxels or OffsetTableVoxels view of the field,
// between the neighbour rows ly, hy and slices lz, hz.
template <class Voxels>
void blendRow(const Voxels& voxels, int ly, int hy, int lz, int hz, const double* xs, int count, double originX,
              double spacingX, unsigned int nx, float uy, float uz, const GxVector3D<float>& outsideValue,
              GxVector3D<float>* out)
{
    // y and z are fixed for the row, so their offsets are summed once here and each sample adds
    // only its two x offsets.
    const auto y0 = voxels.yOffset(static_cast<unsigned int>(ly)), y1 = voxels.yOffset(static_cast<unsigned int>(hy));
    const auto z0 = voxels.zOffset(static_cast<unsigned int>(lz)), z1 = voxels.zOffset(static_cast<unsigned int>(hz));
    // The four (y, z) neighbour rows: (lo, lo), (lo, hi), (hi, lo), (hi, hi).
    const typename Voxels::Offset rowOffsets[4] = {y0 + z0, y0 + z1, y1 + z0, y1 + z1};
    for (int i = 0; i < count; ++i) {
        const double fx = trilinear::indexFromPhysical(xs[i], originX, spacingX);
        int lx, hx;
        double wx;
        if (!trilinear::locate(fx, nx, lx, hx, wx)) {
            // Only this sample is outside; later ones may still be inside, as xs needs no
            // particular order.
            out[i] = outsideValue;
            continue;
        }
        const auto x0 = voxels.xOffset(static_cast<unsigned int>(lx)),
                   x1 = voxels.xOffset(static_cast<unsigned int>(hx));
        // The digits name the low (0) or high (1) neighbour in x, y, z order: v110 reads x1 +
        // rowOffsets[2], which is x1 + y1 + z0.
        const GxVector3D<float>& v000 = voxels[x0 + rowOffsets[0]];
        const GxVector3D<float>& v001 = voxels[x0 + rowOffsets[1]];
        const GxVector3D<float>& v100 = voxels[x1 + rowOffsets[0]];
        const GxVector3D<float>& v101 = voxels[x1 + rowOffsets[1]];
        const GxVector3D<float>& v010 = voxels[x0 + rowOffsets[2]];
        const GxVector3D<float>& v011 = voxels[x0 + rowOffsets[3]];
        const GxVector3D<float>& v110 = voxels[x1 + rowOffsets[2]];
        const GxVector3D<float>& v111 = voxels[x1 + rowOffsets[3]];
        // Positions are located in double; only the weight is narrowed, to match the float blend.
        const float ux = static_cast<float>(wx);
        for (unsigned int c = 0; c < 3; ++c) {
            out[i][c] = trilinear::blend<float>(v000[c], v001[c], v100[c], v101[c], v010[c], v011[c], v110[c], v111[c],
                                                ux, uy, uz);
        }
    }
}

} // namespace

// out needs room for count entries; a count of zero or less writes nothing.
void DeformationFieldInterpolation::interpolateRow(const double* xs, int count, double y, double z,
                                                   GxVector3D<float>* out) const
{
    const double fy = trilinear::indexFromPhysical(y, origin.y(), spacing.y());
    const double fz = trilinear::indexFromPhysical(z, origin.z(), spacing.z());
    int ly, hy, lz, hz;
    double wy, wz;
    // All samples share y and z, so a miss on either axis puts the whole row outside, whatever xs
    // holds.
    if (!trilinear::locate(fy, dimensions.y(), ly, hy, wy) || !trilinear::locate(fz, dimensions.z(), lz, hz, wz)) {
        for (int i = 0; i < count; ++i) out[i] = outsideValue;
        return;
    }
    const float uy = static_cast<float>(wy), uz = static_cast<float>(wz);
    // Testing the layout here, once per row, keeps the branch out of the voxel reads.
    if (volume->hasContiguousLayout()) {
        blendRow(FlatVoxels<const GxVector3D<float>>(*volume), ly, hy, lz, hz, xs, count, origin.x(), spacing.x(),
                 dimensions.x(), uy, uz, outsideValue, out);
    } else {
        blendRow(OffsetTableVoxels<const GxVector3D<float>>(*volume), ly, hy, lz, hz, xs, count, origin.x(),
                 spacing.x(), dimensions.x(), uy, uz, outsideValue, out);
    }
}

} // namespace com::velorn::imaging
