#include <GxRendererMipProjection2D.h>

#include <ProjectionBatch.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

namespace {

// The batch that projects the maximum of the whole volume into images of size.
ProjectionBatch wholeVolumeMaximum(const MedicalVolume<unsigned short>& volume, double projectedWidth,
                                   const GxVector3D<unsigned int>& size)
{
    ProjectionBatch batch;
    batch.volume = &volume;
    batch.projectedWidth = projectedWidth;
    batch.width = size.x();
    batch.rows = size.y();
    for (unsigned int axis = 0; axis < 3; ++axis) {
        batch.cropLast[axis] = static_cast<std::int32_t>(volume.getDimensions()[axis]) - 1;
    }
    return batch;
}

} // namespace

// The work of one projection thread: a run of output rows (one slice each), which the projection
// engine fills. The record owns nothing; the image, the column table, the volume and the engine
// outlive the thread.
struct GxMipProjectionWorker {
    std::int32_t firstRow;
    std::int32_t endRow;
    std::int32_t outputWidth;
    float* pixels;
    // The engine's, which its workers build together before they fold through it.
    const std::int32_t* columnTable;
    const MedicalVolume<unsigned short>* volume;
    const ProjectionBatch::Runner* engine;

    void operator()() const
    {
        if (firstRow >= endRow) return;
        engine->projectSlices(static_cast<std::uint32_t>(firstRow), static_cast<std::uint32_t>(endRow));
    }
};

GxRendererMipProjection2D::GxRendererMipProjection2D() : useArbitraryRotationAlgorithm(false) {}

GxRendererMipProjection2D::~GxRendererMipProjection2D() = default;

void GxRendererMipProjection2D::setUseArbitraryRotationAlgorithm(bool use) { useArbitraryRotationAlgorithm = use; }

void GxRendererMipProjection2D::SetUserTransformation(const GxAffineTransformation* t)
{
    if (storesRotatedTransformation(t)) {
        setUseArbitraryRotationAlgorithm(true);
        refuseRotatedTransformation();
    }
}

GxRenderedImage* GxRendererMipProjection2D::GenerateImage()
{
    ProjectBounds();
    GxVector3D<unsigned int> sizeVector = projectionSize();
    GxRenderedImage* image = getImageFromCache(angularPosition);
    if (image == nullptr) {
        const GxMatrix<double> indexToWorldMatrix = modelMatrix * volumeToWorldMatrix;
        GxMatrix<double> worldToIndexMatrix(4, 4);
        indexToWorldMatrix.getInverse(worldToIndexMatrix);
        std::unique_ptr<GxRenderedImage> projection(ProjectPoints(sizeVector, worldToIndexMatrix, indexToWorldMatrix));
        imageCache.emplace(foldedAngle, projection.get());
        image = projection.release();
        // Picking answers for the image on screen, as after a cache hit.
        currentAngle = angularPosition;
    }
    const bool mirror = isSeenFromBehind(angularPosition);
    return InterpolateRenderedImage(image, sizeVector, mirror);
}

GxRenderedImage* GxRendererMipProjection2D::ProjectPoints(const GxVector3D<unsigned int>& sizeVector,
                                                          const GxMatrix<double>& worldToIndexMatrix,
                                                          const GxMatrix<double>& indexToWorldMatrix)
{
    if (volume == nullptr) {
        throw RuntimeException("ProjectPoints needs a volume", kIllegalArgumentException);
    }
    // Columns and rows are 32-bit signed in the column table and the worker records.
    if (sizeVector.x() == 0 || sizeVector.x() > INT32_MAX || sizeVector.y() > INT32_MAX ||
        sizeVector.y() > volume->getDimensionZ() || sizeVector.y() > volume->getRescaleSlopeAndIntercept().size()) {
        throw RuntimeException("cannot project " + std::to_string(sizeVector.x()) + " x " +
                                   std::to_string(sizeVector.y()) + " pixels from a volume of " +
                                   std::to_string(volume->getDimensionZ()) + " slices and " +
                                   std::to_string(volume->getRescaleSlopeAndIntercept().size()) + " rescale pairs",
                               kIllegalArgumentException);
    }
    std::unique_ptr<GxRenderedImage> image(
        ProjectionBatch::newImage(sizeVector, worldToIndexMatrix, indexToWorldMatrix));

    // The maximum of the whole volume: the engine's definition, pixel for pixel.
    ProjectionBatch batch = wholeVolumeMaximum(*volume, projectedWidth, sizeVector);
    batch.views.push_back({indexToWorldMatrix, 0.0, 0.0, image->getData()});
    const ProjectionBatch::Runner engine(batch);

    const unsigned int workers = com::velorn::getNumberOfProcessors();
    const unsigned int rows = sizeVector.y();
    // Rows are split in runs of rows / workers + 1, so that trailing workers may get none.
    const unsigned int chunk = rows / workers + 1;
    std::vector<GxMipProjectionWorker> records;
    records.reserve(workers);
    unsigned int end = 0;
    for (unsigned int t = 0; t < workers; ++t) {
        const unsigned int first = end;
        end = std::min(first + chunk, rows);
        records.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                           static_cast<std::int32_t>(sizeVector.x()), image->getData(), engine.columnTable(), volume,
                           &engine});
    }
    // Each thread runs its own copy of its record.
    com::velorn::parallelFor(workers, [&records](unsigned int t) {
        const GxMipProjectionWorker worker = records[t];
        worker();
    });
    return image.release();
}

int GxRendererMipProjection2D::ProjectAngles(const std::vector<double>& angles)
{
    ProjectionBatch::checkAngles(volume, angles);
    const GxVector3D<unsigned int> size = projectionSize();
    ProjectionBatch batch = wholeVolumeMaximum(*volume, projectedWidth, size);
    // By the key GenerateImage would insert each under, as Render at each angle would make them.
    std::map<double, std::unique_ptr<GxRenderedImage>> made;
    for (const double angle : angles) {
        const AngularView view = angularViewAt(angle);
        if (isImageInCache(view.angularPosition) || made.count(view.foldedAngle) != 0) continue;
        const GxMatrix<double> indexToWorldMatrix = view.modelMatrix * volumeToWorldMatrix;
        GxMatrix<double> worldToIndexMatrix(4, 4);
        indexToWorldMatrix.getInverse(worldToIndexMatrix);
        std::unique_ptr<GxRenderedImage> image(ProjectionBatch::newImage(size, worldToIndexMatrix, indexToWorldMatrix));
        batch.views.push_back({indexToWorldMatrix, 0.0, 0.0, image->getData()});
        made.emplace(view.foldedAngle, std::move(image));
    }
    batch.run();
    for (auto& entry : made) {
        imageCache.emplace(entry.first, entry.second.get());
        entry.second.release();
    }
    return static_cast<int>(made.size());
}
