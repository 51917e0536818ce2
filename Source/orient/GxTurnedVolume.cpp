#include <GxTurnedVolume.h>

#include <GxRendererVolume.h>
#include <LowestOutsideResampling.h>
#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/PhysicalFrame.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace {

using Vec = GxVector3D<double>;
using Volume = GxTurnedVolume::Volume;
using com::velorn::RuntimeException;

// A volume addresses its voxels through 32-bit offsets.
constexpr double kMostVoxels = 4294967296.0;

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

    // The new grid's physical frame is patient space (axis-aligned, its origin set from the
    // first voxel's position); the source's is its own.
    GxAffineTransformation pull(sourceFrame.getPhysicalFromPatient() * sourceFromTurned);
    const Vec spacing(grid.extents[0] / n[0], grid.extents[1] / n[1], grid.extents[2] / n[2]);
    auto turnedGrid = std::make_unique<com::velorn::imaging::GxMedicalVolumeEx<unsigned short>>();
    try {
        turnedGrid->setSpacing(spacing.x(), spacing.y(), spacing.z());
        turnedGrid->setDimension(static_cast<unsigned int>(n[0]), static_cast<unsigned int>(n[1]),
                                 static_cast<unsigned int>(n[2]));
    } catch (const std::bad_alloc&) {
        throw RuntimeException("turning the volume by " + toString(rotation) + " degrees needs a resampled volume of " +
                                   voxelCountsText(count) + " voxels, more than memory holds",
                               com::velorn::kOutOfMemoryError);
    }
    turnedGrid->setModality(source.getModality());
    turnedGrid->setRescaleDefaults();
    turnedGrid->InitializePatientSpaceTransform(grid.axes[0], grid.axes[1], grid.axes[2], Vec(0.0, 0.0, 0.0),
                                                grid.origin, spacing);
    // Points outside the source read as its lowest value, so that the new grid's empty corners
    // look like its darkest voxels.
    com::velorn::imaging::resampleWithLowestOutside(source, *turnedGrid, GxTransformationPair(&pull));
    volume = std::move(turnedGrid);

    sourceIndexFromTurnedIndex = pull.getSourceToTargetMatrix(volume->getOrigin(), volume->getSpacing(),
                                                              source.getOrigin(), source.getSpacing(), 1.0, 1.0, 1.0);
    sourceIndexFromTurnedIndex.getInverse(turnedIndexFromSourceIndex);
}

GxTurnedVolume::~GxTurnedVolume() = default;

bool GxTurnedVolume::findSourceVoxel(const GxVector3D<double>& turnedIndex, GxVector3D<unsigned int>& sourceIndex) const
{
    return com::velorn::imaging::findNearestVoxel(transformAsPoint(sourceIndexFromTurnedIndex, turnedIndex),
                                                  sourceDimensions, sourceIndex);
}
