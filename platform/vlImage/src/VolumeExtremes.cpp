/*
 * Finds the lowest and highest rescaled value in a 16-bit volume. A parallel pass takes the stored
 * extremes of each slice, then a serial pass applies that slice's slope and intercept and merges
 * the results. Two numbers per slice are enough because a linear map takes its extremes at the
 * ends of the range.
 */
#include <vlImage/VolumeExtremes.h>

#include <vlCore/ParallelRows.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/OffsetTableVoxels.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace com::velorn::imaging {

namespace {

template <class Voxels>
void sliceExtremes(const Voxels& voxels, std::uint32_t nx, std::uint32_t ny, std::size_t z, std::uint16_t& smallest,
                   std::uint16_t& largest)
{
    // Starting from the opposite ends of the range lets the first voxel set both.
    std::uint16_t low = 0xffff, high = 0;
    for (std::uint32_t y = 0; y < ny; ++y) {
        for (std::uint32_t x = 0; x < nx; ++x) {
            const std::uint16_t v = voxels.at(x, y, static_cast<unsigned int>(z));
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    smallest = low;
    largest = high;
}

} // namespace

double lowestPhysicalValue(const MedicalVolume<unsigned short>& volume) { return physicalValueRange(volume).first; }

std::pair<double, double> physicalValueRange(const MedicalVolume<unsigned short>& volume)
{
    const std::uint32_t nx = volume.getDimensionX(), ny = volume.getDimensionY(), nz = volume.getDimensionZ();
    // One element per slice, so the workers write to separate elements and need no lock.
    std::vector<std::uint16_t> smallest(nz), largest(nz);
    com::velorn::parallelRows(nz, [&](std::size_t begin, std::size_t end) {
        for (std::size_t z = begin; z < end; ++z) {
            if (volume.hasContiguousLayout()) {
                sliceExtremes(FlatVoxels<const unsigned short>(volume), nx, ny, z, smallest[z], largest[z]);
            } else {
                sliceExtremes(OffsetTableVoxels<const unsigned short>(volume), nx, ny, z, smallest[z], largest[z]);
            }
        }
    });
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume.getRescaleSlopeAndIntercept();
    // A volume without slices returns these start values.
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    for (std::uint32_t z = 0; z < nz; ++z) {
        const double slope = rescale[z].first, intercept = rescale[z].second;
        // A negative slope swaps the ends: slope -2 and intercept 10 turn stored 1 and 4 into 8
        // and 2, so both are tried.
        lowest = std::min({lowest, smallest[z] * slope + intercept, largest[z] * slope + intercept});
        highest = std::max({highest, smallest[z] * slope + intercept, largest[z] * slope + intercept});
    }
    return {lowest, highest};
}

} // namespace com::velorn::imaging
