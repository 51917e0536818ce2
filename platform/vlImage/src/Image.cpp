/*
 * Holds the voxel spacing and origin that the volume classes build on; spacing is 1 along each
 * axis until set, and values are stored unchecked.
 */
#include <vlImage/Image.h>

namespace com::velorn::imaging {

template <class T>
Image<T>::Image() : spacing(1.0, 1.0, 1.0)
{
}

template <class T>
Image<T>::~Image() = default;

template <class T>
void Image<T>::setSpacing(double x, double y, double z)
{
    spacing = GxVector3D<double>(x, y, z);
}

template <class T>
void Image<T>::setOrigin(double x, double y, double z)
{
    origin = GxVector3D<double>(x, y, z);
}

template class Image<unsigned short>;
template class Image<GxVector3D<float>>;

} // namespace com::velorn::imaging
