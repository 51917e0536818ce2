#include <DeformationFieldInterpolation.h>

#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/OffsetTableVoxels.h>

#include <climits>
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

// Field columns whose y and z blends one row call keeps; a row whose points span more columns
// (a field finer than the points' steps) blends each point on its own.
constexpr int kColumnBlends = 136;

// The row loop of interpolateRow through a FlatVoxels or OffsetTableVoxels view of the field,
// between the neighbour rows ly, hy and slices lz, hz. The blend along z, then y, of a field
// column depends on that column alone, and the blend along x of a point takes the blends of its
// two columns: they are made once per column and shared by the points between them, the same
// operations in the same order as for each point alone.
template <class Voxels>
void blendRow(const Voxels& voxels, int ly, int hy, int lz, int hz, const double* xs, int count, double originX,
              double spacingX, unsigned int nx, float uy, float uz, const GxVector3D<float>& outsideValue,
              GxVector3D<float>* out)
{
    const auto y0 = voxels.yOffset(static_cast<unsigned int>(ly)), y1 = voxels.yOffset(static_cast<unsigned int>(hy));
    const auto z0 = voxels.zOffset(static_cast<unsigned int>(lz)), z1 = voxels.zOffset(static_cast<unsigned int>(hz));
    // The four (y, z) neighbour rows: (lo, lo), (lo, hi), (hi, lo), (hi, hi).
    const typename Voxels::Offset rowOffsets[4] = {y0 + z0, y0 + z1, y1 + z0, y1 + z1};
    // t of trilinear::blend<float> for column x: its blend along z, then y.
    const auto columnBlend = [&](int x, unsigned int c) {
        const auto at = voxels.xOffset(static_cast<unsigned int>(x));
        const float s0 = voxels[at + rowOffsets[0]][c] + uz * (voxels[at + rowOffsets[1]][c] - voxels[at + rowOffsets[0]][c]);
        const float s1 = voxels[at + rowOffsets[2]][c] + uz * (voxels[at + rowOffsets[3]][c] - voxels[at + rowOffsets[2]][c]);
        return s0 + uy * (s1 - s0);
    };

    int lx[kColumnBlends / 2], hx[kColumnBlends / 2];
    float ux[kColumnBlends / 2];
    bool inside[kColumnBlends / 2];
    for (int first = 0; first < count; first += kColumnBlends / 2) {
        const int n = count - first < kColumnBlends / 2 ? count - first : kColumnBlends / 2;
        int lowest = INT_MAX, highest = INT_MIN;
        for (int i = 0; i < n; ++i) {
            double wx = 0.0;
            inside[i] = trilinear::locate(trilinear::indexFromPhysical(xs[first + i], originX, spacingX), nx, lx[i],
                                          hx[i], wx);
            ux[i] = static_cast<float>(wx);
            if (inside[i]) {
                lowest = lx[i] < lowest ? lx[i] : lowest;
                highest = hx[i] > highest ? hx[i] : highest;
            }
        }
        GxVector3D<float>* o = out + first;
        if (lowest > highest) {
            for (int i = 0; i < n; ++i) o[i] = outsideValue;
            continue;
        }
        if (highest - lowest < kColumnBlends) {
            GxVector3D<float> columns[kColumnBlends];
            for (int x = lowest; x <= highest; ++x)
                for (unsigned int c = 0; c < 3; ++c) columns[x - lowest][c] = columnBlend(x, c);
            for (int i = 0; i < n; ++i) {
                if (!inside[i]) {
                    o[i] = outsideValue;
                    continue;
                }
                const GxVector3D<float>& t0 = columns[lx[i] - lowest];
                const GxVector3D<float>& t1 = columns[hx[i] - lowest];
                for (unsigned int c = 0; c < 3; ++c) o[i][c] = t0[c] + ux[i] * (t1[c] - t0[c]);
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            if (!inside[i]) {
                o[i] = outsideValue;
                continue;
            }
            for (unsigned int c = 0; c < 3; ++c) {
                const float t0 = columnBlend(lx[i], c), t1 = columnBlend(hx[i], c);
                o[i][c] = t0 + ux[i] * (t1 - t0);
            }
        }
    }
}

} // namespace

void DeformationFieldInterpolation::interpolateRow(const double* xs, int count, double y, double z,
                                                   GxVector3D<float>* out) const
{
    const double fy = trilinear::indexFromPhysical(y, origin.y(), spacing.y());
    const double fz = trilinear::indexFromPhysical(z, origin.z(), spacing.z());
    int ly, hy, lz, hz;
    double wy, wz;
    if (!trilinear::locate(fy, dimensions.y(), ly, hy, wy) || !trilinear::locate(fz, dimensions.z(), lz, hz, wz)) {
        for (int i = 0; i < count; ++i) out[i] = outsideValue;
        return;
    }
    const float uy = static_cast<float>(wy), uz = static_cast<float>(wz);
    if (volume->hasContiguousLayout()) {
        blendRow(FlatVoxels<const GxVector3D<float>>(*volume), ly, hy, lz, hz, xs, count, origin.x(), spacing.x(),
                 dimensions.x(), uy, uz, outsideValue, out);
    } else {
        blendRow(OffsetTableVoxels<const GxVector3D<float>>(*volume), ly, hy, lz, hz, xs, count, origin.x(),
                 spacing.x(), dimensions.x(), uy, uz, outsideValue, out);
    }
}

} // namespace com::velorn::imaging
