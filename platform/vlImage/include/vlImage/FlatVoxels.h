#pragma once

#include <vlImage/Volume.h>

#include <cstddef>
#include <type_traits>

namespace com::velorn::imaging {

// The voxels of a volume with contiguous layout (hasContiguousLayout()) as one array: the
// offset of voxel (x, y, z) is its index x + nx * y + nx * ny * z, computed from the strides
// without a table lookup. The calls are those of OffsetTableVoxels, so a loop written for one
// runs on the other; for a volume of any other layout the offsets are wrong. Valid until the
// volume's dimensions or layout change. T is the voxel type, const-qualified for reading.
template <class T>
struct FlatVoxels {
    using Voxel = std::remove_const_t<T>;
    using Offset = std::size_t;

    template <class V>
    explicit FlatVoxels(V& volume)
        : data(volume.getContiguousData()), rowStride(volume.getDimensionX()),
          sliceStride(static_cast<std::size_t>(volume.getDimensionX()) * volume.getDimensionY())
    {
    }

    Offset xOffset(unsigned int x) const { return x; }
    Offset yOffset(unsigned int y) const { return y * rowStride; }
    Offset zOffset(unsigned int z) const { return z * sliceStride; }
    T& operator[](Offset offset) const { return data[offset]; }
    T& at(unsigned int x, unsigned int y, unsigned int z) const { return data[xOffset(x) + yOffset(y) + zOffset(z)]; }

    T* data;
    std::size_t rowStride;
    std::size_t sliceStride;
};

} // namespace com::velorn::imaging
