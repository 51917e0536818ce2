#include <LowestOutsideResampling.h>

#include <Resample.h>

#include <vlCore/Throwable.h>
#include <vlImage/VolumeExtremes.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

namespace com::velorn::imaging {

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using RescaleTable = Volume16::RescaleTable;

// A copy of the volume whose physical values are all shifted by -shift.
std::unique_ptr<const Volume16> shiftedCopy(const Volume16& source, double shift)
{
    try {
        auto copy = std::make_unique<Volume16>(source);
        RescaleTable table = source.getRescaleSlopeAndIntercept();
        for (auto& pair : table) pair.second -= shift;
        copy->setRescaleSlopeAndIntercept(table);
        return copy;
    } catch (const std::bad_alloc&) {
        throw RuntimeException("cannot copy the volume of " + std::to_string(source.getNumberOfVoxels()) +
                                   " voxels to resample it",
                               kOutOfMemoryError);
    }
}

} // namespace

void resampleWithLowestOutside(const Volume16& source, Volume16& destination, const GxTransformationPair& pair)
{
    const double lowest = com::velorn::imaging::lowestPhysicalValue(source);
    const bool shift = std::isfinite(lowest) && lowest != 0.0;
    {
        // The shifted copy is let go as soon as it has been read.
        const std::unique_ptr<const Volume16> shifted = shift ? shiftedCopy(source, lowest) : nullptr;
        // Resample spreads the slices over every processor, each slice quantised on its own.
        Resample(shift ? *shifted : source, destination, pair);
    }
    RescaleTable pairs = destination.getRescaleSlopeAndIntercept();
    const std::size_t sliceSize = static_cast<std::size_t>(destination.getDimensionX()) * destination.getDimensionY();
    for (unsigned int z = 0; z < destination.getDimensionZ(); ++z) {
        if (shift) pairs[z].second += lowest;
        // Resample gives a slice of one value codes 0 and slope 1; slope 0 keeps the value for
        // every code, also for the projection's floor of stored value 10.
        const unsigned short* slice = destination.getContiguousData() + z * sliceSize;
        if (std::all_of(slice, slice + sliceSize, [](unsigned short code) { return code == 0; })) pairs[z].first = 0.0;
    }
    destination.setRescaleSlopeAndIntercept(pairs);
}

} // namespace com::velorn::imaging
