#pragma once

#include <vlImage/vlImageExport.h>
#include <vlMath/GxVector3D.h>

namespace com::velorn::imaging {

// What every sampled image has: a voxel spacing and an origin. Along each axis the sample with
// index i lies at i * spacing - origin, and a position p is the fractional index
// (p + origin) / spacing. Neither value is validated here: code that divides by the spacing
// checks it first.
template <class T>
class VLIMAGE_API Image {
public:
    Image();
    virtual ~Image();

    const GxVector3D<double>& getSpacing() const { return spacing; }
    virtual void setSpacing(double x, double y, double z);

    GxVector3D<double> getOrigin() const { return origin; }
    virtual void setOrigin(double x, double y, double z);

protected:
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;

    GxVector3D<double> spacing;
    GxVector3D<double> origin;
};

} // namespace com::velorn::imaging

namespace com::velorn::imaging {
extern template class Image<unsigned short>;
extern template class Image<GxVector3D<float>>;
} // namespace com::velorn::imaging
