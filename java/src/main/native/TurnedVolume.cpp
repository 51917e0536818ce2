#include "TurnedVolume.h"

#include <GxRendererVolume.h>
#include <Resample.h>
#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

namespace vljni {

namespace {

using Vec = GxVector3D<double>;
using Volume = TurnedVolume::Volume;
using com::velorn::RuntimeException;

// A volume addresses its voxels through 32-bit offsets.
constexpr double kMostVoxels = 4294967296.0;

// The lowest physical value of the volume: per slice, the lowest and highest stored value
// through the slice's rescale pair (a negative slope turns them round).
double lowestValue(const Volume& v)
{
    const auto& table = v.getRescaleSlopeAndIntercept();
    const std::uint32_t* xs = v.getXOffsets();
    const std::uint32_t* ys = v.getYOffsets();
    double lowest = std::numeric_limits<double>::infinity();
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        const std::uint32_t zOffset = v.getZOffsets()[z];
        unsigned short low = 65535, high = 0;
        for (unsigned int y = 0; y < v.getDimensionY(); ++y) {
            for (unsigned int x = 0; x < v.getDimensionX(); ++x) {
                const std::uint32_t o = xs[x] + ys[y] + zOffset;
                const unsigned short code = v.getBlocks()[o >> Volume::blockShift][o & Volume::blockMask];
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
    const unsigned short* slice = v.getContiguousData() + v.getZOffsets()[z];
    const std::size_t count = std::size_t(v.getDimensionX()) * v.getDimensionY();
    return std::all_of(slice, slice + count, [](unsigned short code) { return code == 0; });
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

std::string text(const Vec& v)
{
    return "(" + std::to_string(v.x()) + ", " + std::to_string(v.y()) + ", " + std::to_string(v.z()) + ")";
}

// "a x b x c" for voxel counts held as doubles, however large.
std::string counts(const double c[3])
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.0f x %.0f x %.0f", c[0], c[1], c[2]);
    return buffer;
}

} // namespace

std::shared_ptr<const TurnedVolume> TurnedVolume::make(const Volume& source, const GxVector3D<double>& rotation)
{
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

    GxMatrix<double> sourceIndexFromPatient;
    source.getIndexToPatientMatrix().getInverse(sourceIndexFromPatient);
    const GxMatrix<double> sourceIndexFromTurned = sourceIndexFromPatient * sourceFromTurned;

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
        throw RuntimeException("turning the volume by " + text(rotation) + " degrees needs a resampled volume of " +
                                   counts(count) + " voxels, more than a volume can hold",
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

    // The new grid's physical coordinates are patient coordinates (axis-aligned, its origin set
    // from the first voxel's position). The source's are index * spacing - origin along each
    // axis, which is its patient space only when it has no explicit index-to-patient matrix.
    GxMatrix<double> sourcePhysicalFromPatient = GxMatrix<double>::identity(4);
    if (source.hasExplicitIndexToPatientMatrix()) {
        GxMatrix<double> physicalFromIndex = GxMatrix<double>::identity(4);
        for (unsigned int k = 0; k < 3; ++k) {
            physicalFromIndex(k, k) = source.getSpacing()[k];
            physicalFromIndex(k, 3) = -source.getOrigin()[k];
        }
        sourcePhysicalFromPatient = physicalFromIndex * sourceIndexFromPatient;
    }
    GxAffineTransformation pull(sourcePhysicalFromPatient * sourceFromTurned);
    const GxTransformationPair pair(&pull);
    std::unique_ptr<Volume> resampled;
    {
        // The shifted copy is let go as soon as it has been read.
        const std::unique_ptr<const Volume> shifted = shift ? shiftedCopy(source, lowest) : nullptr;
        resampled.reset(com::velorn::imaging::Resample(shift ? shifted.get() : &source, grid, n[0], n[1], n[2], pair));
    }
    Volume::RescaleTable table = resampled->getRescaleSlopeAndIntercept();
    for (unsigned int z = 0; z < resampled->getDimensionZ(); ++z) {
        if (shift) table[z].second += lowest;
        // The projection counts every stored value below 10 as 10. A slice of one value is all
        // 0s, so its slope, whatever it is, only adds to that value there: make it 0.
        if (isUniform(*resampled, z)) table[z].first = 0.0;
    }
    resampled->setRescaleSlopeAndIntercept(table);

    auto turned = std::make_shared<TurnedVolume>();
    turned->sourceIndexFromDrawnIndex = pull.getSourceToTargetMatrix(resampled->getOrigin(), resampled->getSpacing(),
                                                                     source.getOrigin(), source.getSpacing(), 1.0, 1.0,
                                                                     1.0);
    turned->sourceIndexFromDrawnIndex.getInverse(turned->drawnIndexFromSourceIndex);
    turned->rotation = rotation;
    turned->volume = std::move(resampled);
    return turned;
}

} // namespace vljni
