/*
 * Keeps a volume's voxels in its own storage or in a caller's memory, beside two ways to find
 * them: a table of block start pointers and three offset tables whose entries are added. The
 * setters check sizes, then allocate, then swap the results in, so a refusal or failed allocation
 * leaves the volume unchanged. Voxels and block table must change together, because the blocks
 * point into the voxels. Setting dimensions or a layout gives the volume new storage and drops its
 * hold on external memory.
 */
#include <vlImage/Volume.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace com::velorn::imaging {

namespace {

// A count, not the highest offset: exactly 2^32 voxels still fit, with offsets 0 to 2^32 - 1.
constexpr std::uint64_t kAddressableVoxels = std::uint64_t(1) << 32;

std::string dimensionText(unsigned int nx, unsigned int ny, unsigned int nz)
{
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

template <class T>
std::vector<T*> blockTable(T* start, std::size_t voxels)
{
    // Adding the mask rounds up, so a partly filled last block gets an entry and zero voxels give
    // an empty table.
    const std::size_t count = (voxels + Volume<T>::blockMask) >> Volume<T>::blockShift;
    std::vector<T*> blocks(count);
    for (std::size_t b = 0; b < count; ++b) blocks[b] = start + (b << Volume<T>::blockShift);
    return blocks;
}

template <class Storage>
std::vector<typename Storage::value_type*> blockTable(Storage& storage)
{
    return blockTable(storage.data(), storage.size());
}

// The voxel count of nx x ny x nz, refused when 32-bit offsets cannot address it.
std::uint64_t addressableVoxelCount(unsigned int nx, unsigned int ny, unsigned int nz)
{
    // Two 32-bit factors fit in 64 bits; the third is checked by division, so nothing wraps.
    const std::uint64_t sliceCount = static_cast<std::uint64_t>(nx) * ny;
    // For 65536 x 65536 x 2 the slice holds 2^32 voxels and the limit is 2^32 / 2 = 2^31, so it is
    // refused; with nz = 1 it passes. An nz of 0 skips the division and gives a count of 0.
    if (nz != 0 && sliceCount > kAddressableVoxels / nz) {
        const bool fits = sliceCount <= UINT64_MAX / nz;
        throw RuntimeException("volume dimensions " + dimensionText(nx, ny, nz) + " hold " +
                                   (fits ? std::to_string(sliceCount * nz) : std::string("more than 2^64")) +
                                   " voxels, more than 32-bit offsets can address",
                               kIllegalArgumentException);
    }
    return sliceCount * nz;
}

// The default offset tables of nx x ny x nz voxels (x, y * nx, z * nx * ny).
struct DefaultOffsets {
    std::vector<std::uint32_t> x, y, z;

    DefaultOffsets(unsigned int nx, unsigned int ny, unsigned int nz) : x(nx), y(ny), z(nz)
    {
        for (unsigned int i = 0; i < nx; ++i) x[i] = i;
        // For 4 x 3 x 2 voxels y holds 0, 4, 8 and z holds 0, 12. A non-empty volume within the
        // addressable count has every product below 2^32, so the narrowing loses nothing.
        for (unsigned int j = 0; j < ny; ++j) y[j] = static_cast<std::uint32_t>(std::uint64_t(j) * nx);
        const std::uint64_t sliceSize = std::uint64_t(nx) * ny;
        for (unsigned int k = 0; k < nz; ++k) z[k] = static_cast<std::uint32_t>(k * sliceSize);
    }
};

// A copy of the voxels of a volume that may hold them in someone else's memory.
template <class T, class Storage>
Storage ownedCopy(const Storage& storage, const T* external, std::size_t externalCount)
{
    return external != nullptr ? Storage(external, external + externalCount) : storage;
}

[[noreturn]] void throwOutOfMemory(std::uint64_t voxels)
{
    throw RuntimeException("cannot allocate storage for " + std::to_string(voxels) + " voxels", kOutOfMemoryError);
}

} // namespace

template <class T>
Volume<T>::Volume() = default;

// The copy owns its voxels even when the other volume borrows them. Its block table is built from
// the new storage, since the other's pointers lead into the other's memory; storage must therefore
// be declared before blocks.
template <class T>
Volume<T>::Volume(const Volume& other)
    : Image<T>(other), nx(other.nx), ny(other.ny), nz(other.nz), contiguous(other.contiguous),
      storage(ownedCopy(other.storage, other.external, other.externalCount)), blocks(blockTable(storage)),
      xOffsets(other.xOffsets), yOffsets(other.yOffsets),
      zOffsets(other.zOffsets)
{
}

template <class T>
Volume<T>& Volume<T>::operator=(const Volume& other)
{
    // Without this test, assigning a volume to itself would turn borrowed voxels into an owned
    // copy.
    if (this != &other) {
        Volume copy(other); // all allocation happens before this volume changes
        Image<T>::operator=(other);
        nx = copy.nx;
        ny = copy.ny;
        nz = copy.nz;
        contiguous = copy.contiguous;
        storage.swap(copy.storage);
        external = nullptr;
        externalCount = 0;
        externalOwner.swap(copy.externalOwner); // the copy holds none: this releases ours with it
        blocks.swap(copy.blocks);
        xOffsets.swap(copy.xOffsets);
        yOffsets.swap(copy.yOffsets);
        zOffsets.swap(copy.zOffsets);
    }
    return *this;
}

template <class T>
Volume<T>::~Volume() = default;

template <class T>
void Volume<T>::setDimension(unsigned int newX, unsigned int newY, unsigned int newZ)
{
    const std::uint64_t count = addressableVoxelCount(newX, newY, newZ);
    Storage newStorage;
    std::unique_ptr<DefaultOffsets> tables;
    try {
        newStorage.resize(static_cast<std::size_t>(count));
        tables = std::make_unique<DefaultOffsets>(newX, newY, newZ);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(count);
    } catch (const std::length_error&) {
        throwOutOfMemory(count);
    }

    // This goes first because building the block table can still fail; the layout step after it
    // only assigns and swaps.
    adoptStorage(newStorage);
    adoptDefaultLayout(newX, newY, newZ, tables->x, tables->y, tables->z);
}

// Borrows the caller's voxels, which must be in default order, without copying them. The owner
// keeps them alive; if it is empty, the caller must.
template <class T>
void Volume<T>::setExternalVoxels(unsigned int newX, unsigned int newY, unsigned int newZ, T* voxels,
                                  std::shared_ptr<void> owner)
{
    const std::uint64_t count = addressableVoxelCount(newX, newY, newZ);
    if (voxels == nullptr && count > 0) {
        throw RuntimeException("external voxels of " + dimensionText(newX, newY, newZ) + " given as a null pointer",
                               kIllegalArgumentException);
    }
    std::vector<T*> newBlocks;
    std::unique_ptr<DefaultOffsets> tables;
    try {
        newBlocks = blockTable(voxels, static_cast<std::size_t>(count));
        tables = std::make_unique<DefaultOffsets>(newX, newY, newZ);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(count);
    }

    Storage().swap(storage);
    blocks.swap(newBlocks);
    external = count > 0 ? voxels : nullptr;
    externalCount = static_cast<std::size_t>(count);
    externalOwner = std::move(owner); // the previous owner goes last, after nothing points into it
    adoptDefaultLayout(newX, newY, newZ, tables->x, tables->y, tables->z);
}

// The tables must match the current dimensions, so set those first. The voxels start anew: old
// values are not moved to their new offsets.
template <class T>
void Volume<T>::setVoxelLayout(const std::vector<std::uint32_t>& xs, const std::vector<std::uint32_t>& ys,
                               const std::vector<std::uint32_t>& zs)
{
    if (xs.size() != nx || ys.size() != ny || zs.size() != nz) {
        throw RuntimeException("offset tables of lengths " + std::to_string(xs.size()) + ", " +
                                   std::to_string(ys.size()) + ", " + std::to_string(zs.size()) +
                                   " do not match the volume dimensions " + dimensionText(nx, ny, nz),
                               kIllegalArgumentException);
    }
    std::uint64_t size = 0;
    if (getNumberOfVoxels() > 0) {
        // A voxel's offset is the sum of one entry from each table, so the three maxima bound it.
        // With x 0, 1, y 0, 8 and z 0 the largest is 9 and the storage gets 10 elements, gaps
        // included.
        const std::uint64_t largest = std::uint64_t(*std::max_element(xs.begin(), xs.end())) +
                                      *std::max_element(ys.begin(), ys.end()) +
                                      *std::max_element(zs.begin(), zs.end());
        if (largest >= kAddressableVoxels) {
            throw RuntimeException("voxel offsets reach " + std::to_string(largest) +
                                       ", beyond what 32-bit offsets can address",
                                   kIllegalArgumentException);
        }
        size = largest + 1;
    }
    Storage newStorage;
    std::vector<std::uint32_t> newX0, newY0, newZ0;
    try {
        newStorage.resize(static_cast<std::size_t>(size));
        newX0 = xs;
        newY0 = ys;
        newZ0 = zs;
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(size);
    }
    // Only tables equal to the default ones count as contiguous: for nx = 4, y entries 0, 4, 8 do
    // and padded rows 0, 8, 16 do not.
    bool isDefault = true;
    for (unsigned int i = 0; i < nx && isDefault; ++i) isDefault = xs[i] == i;
    for (unsigned int j = 0; j < ny && isDefault; ++j) isDefault = ys[j] == std::uint64_t(j) * nx;
    for (unsigned int k = 0; k < nz && isDefault; ++k) isDefault = zs[k] == std::uint64_t(k) * nx * ny;

    adoptStorage(newStorage);
    contiguous = isDefault;
    xOffsets.swap(newX0);
    yOffsets.swap(newY0);
    zOffsets.swap(newZ0);
}

template <class T>
void Volume<T>::adoptDefaultLayout(unsigned int newX, unsigned int newY, unsigned int newZ,
                                   std::vector<std::uint32_t>& xs, std::vector<std::uint32_t>& ys,
                                   std::vector<std::uint32_t>& zs)
{
    nx = newX;
    ny = newY;
    nz = newZ;
    contiguous = true;
    xOffsets.swap(xs);
    yOffsets.swap(ys);
    zOffsets.swap(zs);
}

// Leaves dimensions and offset tables alone, so callers must set them to match right after.
template <class T>
void Volume<T>::adoptStorage(Storage& newStorage)
{
    // Built before anything is swapped, so a failure leaves the volume as it was.
    std::vector<T*> newBlocks = blockTable(newStorage);
    storage.swap(newStorage);
    blocks.swap(newBlocks);
    external = nullptr;
    externalCount = 0;
    externalOwner.reset();
}

// The members above are compiled for these two voxel types; another type needs its own line here.
template class Volume<unsigned short>;
template class Volume<GxVector3D<float>>;

} // namespace com::velorn::imaging
