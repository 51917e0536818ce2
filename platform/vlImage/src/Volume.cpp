#include <vlImage/Volume.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace com::velorn::imaging {

namespace {

constexpr std::uint64_t kAddressableVoxels = std::uint64_t(1) << 32;

std::string dimensionText(unsigned int nx, unsigned int ny, unsigned int nz)
{
    return std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz);
}

template <class Storage>
std::vector<typename Storage::value_type*> blockTable(Storage& storage)
{
    using T = typename Storage::value_type;
    const std::size_t count = (storage.size() + Volume<T>::blockMask) >> Volume<T>::blockShift;
    std::vector<T*> blocks(count);
    for (std::size_t b = 0; b < count; ++b) blocks[b] = storage.data() + (b << Volume<T>::blockShift);
    return blocks;
}

[[noreturn]] void throwOutOfMemory(std::uint64_t voxels)
{
    throw RuntimeException("cannot allocate storage for " + std::to_string(voxels) + " voxels", kOutOfMemoryError);
}

} // namespace

template <class T>
Volume<T>::Volume() = default;

template <class T>
Volume<T>::Volume(const Volume& other)
    : Image<T>(other), nx(other.nx), ny(other.ny), nz(other.nz), contiguous(other.contiguous),
      storage(other.storage), blocks(blockTable(storage)), xOffsets(other.xOffsets), yOffsets(other.yOffsets),
      zOffsets(other.zOffsets)
{
}

template <class T>
Volume<T>& Volume<T>::operator=(const Volume& other)
{
    if (this != &other) {
        Volume copy(other); // all allocation happens before this volume changes
        Image<T>::operator=(other);
        nx = copy.nx;
        ny = copy.ny;
        nz = copy.nz;
        contiguous = copy.contiguous;
        storage.swap(copy.storage);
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
    // Two 32-bit factors fit in 64 bits; the third is checked by division, so nothing wraps.
    const std::uint64_t sliceCount = static_cast<std::uint64_t>(newX) * newY;
    if (newZ != 0 && sliceCount > kAddressableVoxels / newZ) {
        const bool fits = sliceCount <= UINT64_MAX / newZ;
        throw RuntimeException("volume dimensions " + dimensionText(newX, newY, newZ) + " hold " +
                                   (fits ? std::to_string(sliceCount * newZ) : std::string("more than 2^64")) +
                                   " voxels, more than 32-bit offsets can address",
                               kIllegalArgumentException);
    }
    const std::uint64_t count = sliceCount * newZ;
    Storage newStorage;
    std::vector<std::uint32_t> newX0, newY0, newZ0;
    try {
        newStorage.resize(static_cast<std::size_t>(count));
        newX0.resize(newX);
        newY0.resize(newY);
        newZ0.resize(newZ);
    } catch (const std::bad_alloc&) {
        throwOutOfMemory(count);
    } catch (const std::length_error&) {
        throwOutOfMemory(count);
    }
    for (unsigned int i = 0; i < newX; ++i) newX0[i] = i;
    for (unsigned int j = 0; j < newY; ++j) newY0[j] = static_cast<std::uint32_t>(std::uint64_t(j) * newX);
    const std::uint64_t sliceSize = std::uint64_t(newX) * newY;
    for (unsigned int k = 0; k < newZ; ++k) newZ0[k] = static_cast<std::uint32_t>(k * sliceSize);

    adoptStorage(newStorage);
    nx = newX;
    ny = newY;
    nz = newZ;
    contiguous = true;
    xOffsets.swap(newX0);
    yOffsets.swap(newY0);
    zOffsets.swap(newZ0);
}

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
void Volume<T>::adoptStorage(Storage& newStorage)
{
    // Built before anything is swapped, so a failure leaves the volume as it was.
    std::vector<T*> newBlocks = blockTable(newStorage);
    storage.swap(newStorage);
    blocks.swap(newBlocks);
}

template class Volume<unsigned short>;
template class Volume<GxVector3D<float>>;

} // namespace com::velorn::imaging
