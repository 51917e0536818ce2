#include <DeformationFieldInterpolation.h>

#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>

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
    const double fx = (x + origin.x()) / spacing.x() - trilinear::kIndexBias;
    const double fy = (y + origin.y()) / spacing.y() - trilinear::kIndexBias;
    const double fz = (z + origin.z()) / spacing.z() - trilinear::kIndexBias;
    int lx, hx, ly, hy, lz, hz;
    double wx, wy, wz;
    if (!trilinear::locate(fx, dimensions.x(), lx, hx, wx) || !trilinear::locate(fy, dimensions.y(), ly, hy, wy) ||
        !trilinear::locate(fz, dimensions.z(), lz, hz, wz)) {
        return outsideValue;
    }
    auto at = [this](int i, int j, int k) -> const GxVector3D<float>& {
        return volume->getVoxel(static_cast<unsigned int>(i), static_cast<unsigned int>(j),
                                static_cast<unsigned int>(k));
    };
    const GxVector3D<float>& v000 = at(lx, ly, lz);
    const GxVector3D<float>& v001 = at(lx, ly, hz);
    const GxVector3D<float>& v100 = at(hx, ly, lz);
    const GxVector3D<float>& v101 = at(hx, ly, hz);
    const GxVector3D<float>& v010 = at(lx, hy, lz);
    const GxVector3D<float>& v011 = at(lx, hy, hz);
    const GxVector3D<float>& v110 = at(hx, hy, lz);
    const GxVector3D<float>& v111 = at(hx, hy, hz);
    const float ux = static_cast<float>(wx), uy = static_cast<float>(wy), uz = static_cast<float>(wz);
    GxVector3D<float> result;
    for (unsigned int c = 0; c < 3; ++c) {
        result[c] =
            trilinear::blend<float>(v000[c], v001[c], v100[c], v101[c], v010[c], v011[c], v110[c], v111[c], ux, uy, uz);
    }
    return result;
}

} // namespace com::velorn::imaging
