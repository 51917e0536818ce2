#include <GxTurnedVolume.h>

#include <GxRendererVolume.h>
#include <GxVoxelPick.h>
#include <Resample.h>
#include <vlCore/Throwable.h>
#include <vlImage/OffsetTableVoxels.h>
#include <vlImage/PhysicalFrame.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace {

using Vec = GxVector3D<double>;
using Volume = GxTurnedVolume::Volume;
using com::velorn::RuntimeException;

// A volume addresses its voxels through 32-bit offsets.
constexpr double kMostVoxels = 4294967296.0;

// The lowest physical value of the volume: per slice, the lowest and highest stored value
// through the slice's rescale pair (a negative slope turns them round).
double lowestValue(const Volume& v)
{
    const auto& table = v.getRescaleSlopeAndIntercept();
    const com::velorn::imaging::OffsetTableVoxels<const unsigned short> voxels(v);
    double lowest = std::numeric_limits<double>::infinity();
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        unsigned short low = 65535, high = 0;
        for (unsigned int y = 0; y < v.getDimensionY(); ++y) {
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                const unsigned short code = voxels.at(x, y, z);
                low = std::min(low, code);
                high = std::max(high, code);
            }
        }
        const double a = low * table[z].first + table[z].second;
        const double b = high * table[z].first + table[z].second;
        lowest = std::min(lowest, std::min(a, b));
    }
    return lowest;
}

// Whether every stored value of slice z is 0, as Resample leaves a slice of one value.
bool isUniform(const Volume& v, unsigned int z)
{
    const com::velorn::imaging::OffsetTableVoxels<const unsigned short> voxels(v);
    for (unsigned int y = 0; y < v.getDimensionY(); ++y) {
        for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
            if (voxels.at(x, y, z) != 0) return false;
        }
    }
    return true;
}

// A copy of the volume whose physical values are all shifted by -shift.
std::unique_ptr<const Volume> shiftedCopy(const Volume& source, double shift)
{
    try {
        auto copy = std::make_unique<Volume>(source);
        Volume::RescaleTable table = source.getRescaleSlopeAndIntercept();
        for (auto& pair : table) pair.second -= shift;
        copy->setRescaleSlopeAndIntercept(table);
        return copy;
    } catch (const std::bad_alloc&) {
        throw RuntimeException("cannot copy the volume of " + std::to_string(source.getNumberOfVoxels()) +
                                   " voxels to turn it",
                               com::velorn::kOutOfMemoryError);
    }
}

// "a x b x c" for voxel counts held as doubles, however large.
std::string voxelCountsText(const double c[3])
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0f x %.0f x %.0f", c[0], c[1], c[2]);
    return buffer;
}

} // namespace

GxTurnedVolume::GxTurnedVolume(const Volume& source, const GxVector3D<double>& rotation)
    : rotation(rotation), sourceDimensions(source.getDimensions())
{
    const GxVector3D<unsigned int>& d = sourceDimensions;
    if (d.x() == 0 || d.y() == 0 || d.z() == 0 || source.getRescaleSlopeAndIntercept().size() < d.z()) {
        throw RuntimeException("cannot turn a volume of " + toString(d) + " voxels with " +
                                   std::to_string(source.getRescaleSlopeAndIntercept().size()) +
                                   " rescale pairs: it needs a voxel on every axis and a pair for every slice",
                               com::velorn::kIllegalArgumentException);
    }
    const com::velorn::imaging::PhysicalFrame sourceFrame(source);

    // The renderer centres a volume on the middle of the axis-aligned bounds of its box; the
    // turn is about that point, so the turned volume is centred where the source was.
    const GxBoundingBox box = GxRendererVolume::ComputeBoundingBox<unsigned short>(&source);
    double bounds[6];
    box.ComputeBounds(bounds);
    const Vec centre((bounds[0] + bounds[1]) / 2.0, (bounds[2] + bounds[3]) / 2.0, (bounds[4] + bounds[5]) / 2.0);

    // Patient points of the source to patient points of the turned volume, and back.
    const GxMatrix<double> turnedFromSource =
        GxAffineTransformation(rotation, Vec(0.0, 0.0, 0.0), Vec(1.0, 1.0, 1.0), centre).getAffineMatrix();
    GxMatrix<double> sourceFromTurned;
    turnedFromSource.getInverse(sourceFromTurned);

    // The turned box's half edge lengths along the patient axes, about the centre.
    Vec half(0.0, 0.0, 0.0);
    for (int corner = 0; corner < 8; ++corner) {
        Vec p = box.centre;
        for (int k = 0; k < 3; ++k) p += ((corner >> k & 1) ? 0.5 : -0.5) * box.extents[k] * box.axes[k];
        const Vec q = transformAsPoint(turnedFromSource, p);
        for (int k = 0; k < 3; ++k) half[k] = std::max(half[k], std::abs(q[k] - centre[k]));
    }

    const GxMatrix<double> sourceIndexFromTurned = sourceFrame.getIndexFromPatient() * sourceFromTurned;
    double count[3];
    for (int k = 0; k < 3; ++k) {
        // A step along patient axis k moves this many source voxels (in index units).
        const double voxelsPerMillimetre =
            std::sqrt(sourceIndexFromTurned(0, k) * sourceIndexFromTurned(0, k) +
                      sourceIndexFromTurned(1, k) * sourceIndexFromTurned(1, k) +
                      sourceIndexFromTurned(2, k) * sourceIndexFromTurned(2, k));
        // The small allowance keeps a quarter turn of a whole number of voxels at that number.
        count[k] = std::max(1.0, std::ceil(2.0 * half[k] * voxelsPerMillimetre - 1e-6));
    }
    if (!(count[0] * count[1] * count[2] < kMostVoxels) || count[0] > INT_MAX || count[1] > INT_MAX ||
        count[2] > INT_MAX) {
        throw RuntimeException("turning the volume by " + toString(rotation) + " degrees needs a resampled volume of " +
                                   voxelCountsText(count) + " voxels, more than a volume can hold",
                               com::velorn::kIllegalArgumentException);
    }
    GxBoundingBox grid;
    int n[3];
    for (int k = 0; k < 3; ++k) {
        n[k] = static_cast<int>(count[k]);
        grid.extents[k] = 2.0 * half[k];
        grid.axes[k] = Vec(k == 0 ? 1.0 : 0.0, k == 1 ? 1.0 : 0.0, k == 2 ? 1.0 : 0.0);
        grid.origin[k] = centre[k] - 0.5 * (count[k] - 1.0) * (grid.extents[k] / count[k]);
    }
    grid.centre = centre;

    // Resampling reads values at 0 outside the source. A MIP of the turned volume must show the
    // empty corners of its grid like the source's darkest voxels, so the values are resampled
    // shifted to put the lowest at 0, and the shift is put back into the rescale pairs.
    const double lowest = lowestValue(source);
    const bool shift = std::isfinite(lowest) && lowest != 0.0;

    // The new grid's physical frame is patient space (axis-aligned, its origin set from the
    // first voxel's position); the source's is its own.
    GxAffineTransformation pull(sourceFrame.getPhysicalFromPatient() * sourceFromTurned);
    const GxTransformationPair pair(&pull);
    {
        // The shifted copy is let go as soon as it has been read.
        const std::unique_ptr<const Volume> shifted = shift ? shiftedCopy(source, lowest) : nullptr;
        volume.reset(com::velorn::imaging::Resample(shift ? shifted.get() : &source, grid, n[0], n[1], n[2], pair));
    }
    Volume::RescaleTable table = volume->getRescaleSlopeAndIntercept();
    for (unsigned int z = 0; z < volume->getDimensionZ(); ++z) {
        if (shift) table[z].second += lowest;
        // A slice of one value is all 0s, so its slope, whatever it is, only adds to that value
        // where the projection holds codes below 10 at 10: make it 0.
        if (isUniform(*volume, z)) table[z].first = 0.0;
    }
    volume->setRescaleSlopeAndIntercept(table);

    sourceIndexFromTurnedIndex = pull.getSourceToTargetMatrix(volume->getOrigin(), volume->getSpacing(),
                                                              source.getOrigin(), source.getSpacing(), 1.0, 1.0, 1.0);
    sourceIndexFromTurnedIndex.getInverse(turnedIndexFromSourceIndex);
}

GxTurnedVolume::~GxTurnedVolume() = default;

bool GxTurnedVolume::findSourceVoxel(const GxVector3D<double>& turnedIndex, GxVector3D<unsigned int>& sourceIndex) const
{
    return GxVoxelPick::findNearestVoxel(transformAsPoint(sourceIndexFromTurnedIndex, turnedIndex), sourceDimensions,
                                         sourceIndex);
}
