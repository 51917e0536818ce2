#pragma once

// Small volumes built from formulas, so that tests know the truth they check against.

#include <GxPrinters.h>
#include <vlCore/Processors.h>
#include <vlImage/MedicalVolume.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace testing_volumes {

using com::velorn::imaging::MedicalVolume;

// A volume whose raw voxel (x, y, z) is value(x, y, z), spacing (sx, sy, sz), one rescale pair
// (1, 0) per slice.
inline void fill(MedicalVolume<unsigned short>& volume, unsigned int nx, unsigned int ny, unsigned int nz,
                 const std::function<unsigned short(unsigned int, unsigned int, unsigned int)>& value)
{
    volume.setDimension(nx, ny, nz);
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) volume.setVoxel(x, y, z, value(x, y, z));
    volume.setUniformRescale(1.0, 0.0);
}

// Random values over the whole 16-bit range, a quarter of them around the 10 the maximum starts
// from, and rescale pairs that change from slice to slice, one of them with a negative slope.
inline void fillRandom(MedicalVolume<unsigned short>& v, unsigned int nx, unsigned int ny, unsigned int nz, double sx,
                       double sy)
{
    std::mt19937 random(nx * 131 + ny * 17 + nz);
    std::uniform_int_distribution<int> any(0, 65535), nearStart(8, 12);
    testing_volumes::fill(v, nx, ny, nz, [&](unsigned int, unsigned int, unsigned int) {
        return static_cast<unsigned short>(random() % 4 == 0 ? nearStart(random) : any(random));
    });
    v.setSpacing(sx, sy, 1.5);
    MedicalVolume<unsigned short>::RescaleTable table;
    for (unsigned int z = 0; z < nz; ++z) table.push_back({0.25 + 0.5 * (z % 3), -1024.0 + z});
    if (nz > 2) table[2] = {-0.5, 100.0};
    v.setRescaleSlopeAndIntercept(table);
}

// Voxels for the kernels' tests, drawn from random in voxel order: runs of equal small values
// and values above 0x8000, where a signed comparison would go wrong.
inline void fillKernelVoxels(MedicalVolume<unsigned short>& volume, unsigned int nx, unsigned int ny, unsigned int nz,
                             std::mt19937& random)
{
    std::uniform_int_distribution<int> value(0, 65535), small(0, 40);
    fill(volume, nx, ny, nz, [&](unsigned int, unsigned int, unsigned int) {
        return static_cast<unsigned short>(small(random) < 10 ? small(random) : value(random));
    });
}

// A column table of count entries in [0, columns) whose neighbouring entries often repeat, as a
// turned volume's do.
inline std::vector<std::int32_t> repeatingColumnTable(std::size_t count, int columns, std::mt19937& random)
{
    std::vector<std::int32_t> table(count);
    std::uniform_int_distribution<int> column(0, columns - 1), run(1, 6);
    for (std::size_t i = 0; i < table.size();) {
        const int entry = column(random);
        for (int n = run(random); n > 0 && i < table.size(); --n) table[i++] = entry;
    }
    return table;
}

// Rewrites the volume with offset tables that store slices in reverse order and pad each row,
// so that code relying on the flat layout reads the wrong voxels. Voxel values are kept.
template <class T>
void useScrambledLayout(com::velorn::imaging::Volume<T>& volume)
{
    const unsigned int nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    std::vector<T> values;
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) values.push_back(volume.getVoxel(x, y, z));
    const std::uint32_t rowPitch = nx + 3;
    const std::uint32_t slicePitch = rowPitch * ny + 5;
    std::vector<std::uint32_t> xs(nx), ys(ny), zs(nz);
    for (unsigned int x = 0; x < nx; ++x) xs[x] = x;
    for (unsigned int y = 0; y < ny; ++y) ys[y] = y * rowPitch;
    for (unsigned int z = 0; z < nz; ++z) zs[z] = (nz - 1 - z) * slicePitch;
    volume.setVoxelLayout(xs, ys, zs);
    std::size_t i = 0;
    for (unsigned int z = 0; z < nz; ++z)
        for (unsigned int y = 0; y < ny; ++y)
            for (unsigned int x = 0; x < nx; ++x) volume.setVoxel(x, y, z, values[i++]);
}

// A parameterised test that may set the processor count: it is the detected one again after
// every test.
template <class Case>
class WorkerCountTest : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { com::velorn::setNumberOfProcessors(0); }
};

} // namespace testing_volumes
