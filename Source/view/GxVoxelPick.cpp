/*
 * Turns a viewport point into the voxel shown there and the values reported about it. Both
 * atScreenPoint overloads get the drawn voxel from pickedIndex and finish in ofVoxel; the second
 * first carries the index through a matrix into the source's grid. A miss returns a default pick
 * with hit false, whereas ofVoxel throws for an index it cannot serve.
 */
#include <GxVoxelPick.h>

#include <GxRendererVolumeConstrained2D.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>

namespace {

using com::velorn::RuntimeException;

// The whole index the renderer picked in volume, or false for none: the library answers
// (-1, -1, -1) for a ray that meets no voxel.
bool pickedIndex(GxRendererVolumeConstrained2D& renderer, double x, double y, GxVector3D<unsigned int>& index)
{
    const GxVoxelPick::Volume* volume = renderer.GetVolume();
    // Without a projection the renderer answers (0, 0, 0), which is also a voxel.
    if (volume == nullptr || renderer.getNumberOfImagesInCache() == 0) return false;
    const GxVector3D<double> p = renderer.getVolumeIndexFromScreenPoint(x, y);
    const GxVector3D<unsigned int> n = volume->getDimensions();
    for (unsigned int k = 0; k < 3; ++k) {
        // Written as a negated range test so that NaN fails as well as -1. It also keeps the casts
        // below in range: with 512 voxels, 511.9 passes and truncates to 511, while 512.0 is a
        // miss.
        if (!(p[k] >= 0.0 && p[k] < n[k])) return false;
    }
    index = GxVector3D<unsigned int>(static_cast<unsigned int>(p.x()), static_cast<unsigned int>(p.y()),
                                     static_cast<unsigned int>(p.z()));
    return true;
}

} // namespace

GxVoxelPick GxVoxelPick::ofVoxel(const Volume& volume, const GxVector3D<unsigned int>& index)
{
    const GxVector3D<unsigned int> n = volume.getDimensions();
    // The indices are unsigned, so the upper bounds suffice; a dimension of 0 rejects every index.
    if (!(index.x() < n.x() && index.y() < n.y() && index.z() < n.z())) {
        throw RuntimeException("voxel " + toString(index) + " lies outside the volume of " + toString(n) + " voxels",
                               com::velorn::kIllegalArgumentException);
    }
    const Volume::RescaleTable& table = volume.getRescaleSlopeAndIntercept();
    // The table's length is checked apart from the dimensions because the slice number indexes it
    // below: 10 pairs serve slices 0 to 9.
    if (table.size() <= index.z()) {
        throw RuntimeException("slice " + std::to_string(index.z()) + " has no rescale pair (the volume has " +
                                   std::to_string(table.size()) + ")",
                               com::velorn::kIllegalArgumentException);
    }
    GxVoxelPick pick;
    pick.hit = true;
    pick.index = index;
    pick.storedValue = volume.getVoxel(index.x(), index.y(), index.z());
    // With the pair (1, -1024), a stored 1064 gives 40.
    pick.value = pick.storedValue * table[index.z()].first + table[index.z()].second;
    pick.patientPosition = transformAsPoint(volume.getIndexToPatientMatrix(),
                                            GxVector3D<double>(index.x(), index.y(), index.z()));
    return pick;
}

GxVoxelPick GxVoxelPick::atScreenPoint(GxRendererVolumeConstrained2D& renderer, double x, double y)
{
    GxVector3D<unsigned int> index;
    if (!pickedIndex(renderer, x, y, index)) return GxVoxelPick();
    // A true result from pickedIndex implies a non-null volume, so the dereference holds.
    return ofVoxel(*renderer.GetVolume(), index);
}

GxVoxelPick GxVoxelPick::atScreenPoint(GxRendererVolumeConstrained2D& renderer, double x, double y,
                                       const GxMatrix<double>& sourceIndexFromDrawnIndex, const Volume& source)
{
    GxVector3D<unsigned int> drawnIndex, sourceIndex;
    if (!pickedIndex(renderer, x, y, drawnIndex)) return GxVoxelPick();
    const GxVector3D<double> at(drawnIndex.x(), drawnIndex.y(), drawnIndex.z());
    // A voxel of the drawn grid can map outside source, so a hit in the drawn volume may still end
    // as a miss.
    if (!findNearestVoxel(transformAsPoint(sourceIndexFromDrawnIndex, at), source.getDimensions(), sourceIndex)) {
        return GxVoxelPick();
    }
    return ofVoxel(source, sourceIndex);
}

bool GxVoxelPick::findNearestVoxel(const GxVector3D<double>& point, const GxVector3D<unsigned int>& dimensions,
                                   GxVector3D<unsigned int>& index)
{
    return com::velorn::imaging::findNearestVoxel(point, dimensions, index);
}
