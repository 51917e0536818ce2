#pragma once

#include <vlImage/Volume.h>

#include <cstdint>
#include <type_traits>

namespace com::velorn::imaging {

// A volume's voxels seen through its offset tables, for loops over many voxels of any layout: a
// plain record of the tables and blocks, without virtual calls or bounds checks. Voxel (x, y, z)
// is (*this)[xOffset(x) + yOffset(y) + zOffset(z)]; FlatVoxels offers the same calls for a
// contiguous volume, so one loop serves both. Valid until the volume's dimensions or layout
// change. T is the voxel type, const-qualified for reading.
template <class T>
struct OffsetTableVoxels {
    using Voxel = std::remove_const_t<T>;
    using Offset = std::uint32_t;

    explicit OffsetTableVoxels(const Volume<Voxel>& volume)
        : xOffsets(volume.getXOffsets()), yOffsets(volume.getYOffsets()), zOffsets(volume.getZOffsets()),
          blocks(volume.getBlocks())
    {
    }

    Offset xOffset(unsigned int x) const { return xOffsets[x]; }
    Offset yOffset(unsigned int y) const { return yOffsets[y]; }
    Offset zOffset(unsigned int z) const { return zOffsets[z]; }
    T& operator[](Offset offset) const { return Volume<Voxel>::voxelAtOffset(blocks, offset); }
    T& at(unsigned int x, unsigned int y, unsigned int z) const
    {
        return (*this)[xOffset(x) + yOffset(y) + zOffset(z)];
    }

    const std::uint32_t* xOffsets;
    const std::uint32_t* yOffsets;
    const std::uint32_t* zOffsets;
    Voxel* const* blocks;
};

} // namespace com::velorn::imaging
