#include <LowestOutsideResampling.h>

#include <ProjectionBatch.h>
#include <Resample.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>

namespace com::velorn::imaging {

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using Vec = GxVector3D<double>;
using RescaleTable = Volume16::RescaleTable;

// Slices resampled together as one volume by one worker. A fixed number, so that the result does
// not depend on the number of workers.
constexpr unsigned int kSlicesPerSlab = 8;

// Resample into destination slab by slab on every core: each slab is a volume of its own on the
// destination's grid (its origin moved to its first slice), resampled and copied in.
void resampleInSlabs(const Volume16& source, Volume16& destination, const GxTransformationPair& pair)
{
    const GxVector3D<unsigned int> n = destination.getDimensions();
    const Vec& spacing = destination.getSpacing();
    const Vec origin = destination.getOrigin();
    const std::size_t sliceSize = static_cast<std::size_t>(n.x()) * n.y();
    RescaleTable pairs(n.z());
    const std::size_t slabs = (n.z() + kSlicesPerSlab - 1) / kSlicesPerSlab;
    parallelRows(slabs, [&](std::size_t begin, std::size_t end) {
        Volume16 slab;
        for (std::size_t s = begin; s < end; ++s) {
            const unsigned int z0 = static_cast<unsigned int>(s) * kSlicesPerSlab;
            const unsigned int slices = std::min(kSlicesPerSlab, n.z() - z0);
            if (slab.getDimensionZ() != slices) slab.setDimension(n.x(), n.y(), slices);
            slab.setSpacing(spacing.x(), spacing.y(), spacing.z());
            slab.setOrigin(origin.x(), origin.y(), origin.z() - z0 * spacing.z());
            slab.setUniformRescale(1.0, 0.0);
            Resample(source, slab, pair);
            std::copy(slab.getContiguousData(), slab.getContiguousData() + slices * sliceSize,
                      destination.getContiguousData() + z0 * sliceSize);
            std::copy(slab.getRescaleSlopeAndIntercept().begin(), slab.getRescaleSlopeAndIntercept().end(),
                      pairs.begin() + z0);
        }
    });
    destination.setRescaleSlopeAndIntercept(pairs);
}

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
    const double lowest = ProjectionBatch::lowestValueOf(source);
    const bool shift = std::isfinite(lowest) && lowest != 0.0;
    {
        // The shifted copy is let go as soon as it has been read.
        const std::unique_ptr<const Volume16> shifted = shift ? shiftedCopy(source, lowest) : nullptr;
        resampleInSlabs(shift ? *shifted : source, destination, pair);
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
