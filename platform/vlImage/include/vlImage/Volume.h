#pragma once

#include <vlImage/Image.h>
#include <vlImage/ZeroedAllocator.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace com::velorn::imaging {

// A three-dimensional grid of voxels of type T: nx columns, ny rows and nz slices.
//
// Voxel (x, y, z) has the offset o = xOffset[x] + yOffset[y] + zOffset[z] (unsigned 32-bit) and
// is element o & 0x7fff of block o >> 15; blocks hold 32768 voxels. All blocks lie in one
// contiguous, zero-initialised allocation, so with the default tables (x, y * nx, z * nx * ny)
// the voxels are also one flat array (getContiguousData). Readers that must work for any volume
// go through the offset tables; hot loops may take a flat fast path when hasContiguousLayout().
// Voxel access by (x, y, z) is not bounds-checked.
//
// The voxels may instead live in memory the volume does not own (setExternalVoxels), kept alive
// by an owner handle for as long as the volume uses them; a copy of such a volume owns a copy of
// the voxels, and setDimension or setVoxelLayout release them for storage of its own.
template <class T>
class VLIMAGE_API Volume : public Image<T> {
public:
    static constexpr unsigned int blockShift = 15;
    static constexpr unsigned int blockSize = 1u << blockShift;
    static constexpr unsigned int blockMask = blockSize - 1;

    // An empty volume (0 x 0 x 0).
    Volume();
    Volume(const Volume& other);
    Volume& operator=(const Volume& other);
    ~Volume() override;

    // Makes zero-filled storage of nx x ny x nz voxels with the default offset tables. Throws
    // RuntimeException when the voxel count does not fit the 32-bit offsets or the memory cannot
    // be had; the volume then keeps its previous dimensions and voxels.
    virtual void setDimension(unsigned int nx, unsigned int ny, unsigned int nz);

    // Replaces the offset tables (one entry per x, y and z) and makes zero-filled storage large
    // enough for the largest offset. Voxel values are not kept. Throws RuntimeException, leaving
    // the volume unchanged, when a table's length differs from its dimension or an offset sum
    // overflows 32 bits.
    void setVoxelLayout(const std::vector<std::uint32_t>& xOffsets, const std::vector<std::uint32_t>& yOffsets,
                        const std::vector<std::uint32_t>& zOffsets);

    // Takes nx x ny x nz voxels that lie contiguously at voxels, voxel (x, y, z) at element
    // x + nx * (y + ny * z), with the default offset tables, without copying them. owner is held
    // until the volume lets go of the voxels (destruction, setDimension, setVoxelLayout, another
    // setExternalVoxels), so whatever it keeps alive (a buffer, an array object) outlives every
    // use; it may be released on any thread. The volume writes to the voxels only through
    // setVoxel, getVoxel and getContiguousData: memory that must not change is safe with callers
    // that only read. Throws RuntimeException (kIllegalArgumentException), leaving the volume
    // unchanged, for a null pointer with voxels to hold or dimensions that 32-bit offsets cannot
    // address.
    void setExternalVoxels(unsigned int nx, unsigned int ny, unsigned int nz, T* voxels, std::shared_ptr<void> owner);
    // True while the voxels are someone else's memory (setExternalVoxels).
    bool hasExternalVoxels() const { return external != nullptr; }

    unsigned int getDimensionX() const { return nx; }
    unsigned int getDimensionY() const { return ny; }
    unsigned int getDimensionZ() const { return nz; }
    GxVector3D<unsigned int> getDimensions() const { return {nx, ny, nz}; }
    std::uint64_t getNumberOfVoxels() const { return static_cast<std::uint64_t>(nx) * ny * nz; }

    const std::uint32_t* getXOffsets() const { return xOffsets.data(); }
    const std::uint32_t* getYOffsets() const { return yOffsets.data(); }
    const std::uint32_t* getZOffsets() const { return zOffsets.data(); }
    // Block b starts at getBlocks()[b].
    T* const* getBlocks() const { return blocks.data(); }
    unsigned int getNumberOfBlocks() const { return static_cast<unsigned int>(blocks.size()); }

    // True when the offset tables are the default ones, so voxel (x, y, z) is element
    // x + nx * (y + ny * z) of getContiguousData().
    bool hasContiguousLayout() const { return contiguous; }
    // The start of the storage (null for an empty volume).
    T* getContiguousData() { return blocks.empty() ? nullptr : blocks[0]; }
    const T* getContiguousData() const { return blocks.empty() ? nullptr : blocks[0]; }

    std::uint32_t getOffset(unsigned int x, unsigned int y, unsigned int z) const
    {
        return xOffsets[x] + yOffsets[y] + zOffsets[z];
    }
    const T& getVoxel(unsigned int x, unsigned int y, unsigned int z) const
    {
        return voxelAtOffset(blocks.data(), getOffset(x, y, z));
    }
    T& getVoxel(unsigned int x, unsigned int y, unsigned int z)
    {
        return voxelAtOffset(blocks.data(), getOffset(x, y, z));
    }
    void setVoxel(unsigned int x, unsigned int y, unsigned int z, const T& value) { getVoxel(x, y, z) = value; }

    // The voxel at offset o of storage laid out in blocks (getBlocks()): the one place that
    // spells the block arithmetic. Loops over many voxels use OffsetTableVoxels or FlatVoxels.
    static T& voxelAtOffset(T* const* blocks, std::uint32_t o) { return blocks[o >> blockShift][o & blockMask]; }

private:
    // Zeroed by the system, not by a pass over it (ZeroedAllocator).
    using Storage = std::vector<T, ZeroedAllocator<T>>;
    void adoptStorage(Storage& newStorage);
    // Takes the dimensions and their default offset tables (swapped in, so that nothing throws).
    void adoptDefaultLayout(unsigned int nx, unsigned int ny, unsigned int nz, std::vector<std::uint32_t>& xs,
                            std::vector<std::uint32_t>& ys, std::vector<std::uint32_t>& zs);

    unsigned int nx = 0;
    unsigned int ny = 0;
    unsigned int nz = 0;
    bool contiguous = true;
    Storage storage;
    // Voxels of someone else's memory (external non-null, storage then empty), and what keeps
    // them alive.
    T* external = nullptr;
    std::size_t externalCount = 0;
    std::shared_ptr<void> externalOwner;
    std::vector<T*> blocks;
    std::vector<std::uint32_t> xOffsets;
    std::vector<std::uint32_t> yOffsets;
    std::vector<std::uint32_t> zOffsets;
};

extern template class Volume<unsigned short>;
extern template class Volume<GxVector3D<float>>;

// The voxel of a volume of the given dimensions nearest to fractional index point, or false
// when the point lies more than half a voxel outside it (or is not a number); index is left
// unchanged then.
inline bool findNearestVoxel(const GxVector3D<double>& point, const GxVector3D<unsigned int>& dimensions,
                             GxVector3D<unsigned int>& index)
{
    GxVector3D<unsigned int> nearest;
    for (unsigned int k = 0; k < 3; ++k) {
        if (!(point[k] >= -0.5 && point[k] <= dimensions[k] - 0.5)) return false;
        nearest[k] = std::min(static_cast<unsigned int>(std::floor(point[k] + 0.5)), dimensions[k] - 1);
    }
    index = nearest;
    return true;
}

} // namespace com::velorn::imaging
