#include <GxRendererMipProjection2D.h>

#include <ProjectionBatch.h>
#include <ProjectionColumns.h>
#include <MipProjectionKernel.h>

#include <vlCore/Numeric.h>
#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlImage/OffsetTableVoxels.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::OffsetTableVoxels;
namespace kernels = com::velorn::imaging::kernels;

namespace {

// The column table is built by the workers themselves, so that its arithmetic and the first
// touch of its pages run in parallel while later workers are still being started: each worker
// claims bands of table rows until none are left, then waits until every claimed band is
// written. A band is always finished by the worker that claimed it, so the wait ends as long as
// one worker runs.
struct ColumnTableBuild {
    kernels::ColumnGeometry geometry;
    std::int32_t* table;
    std::atomic<std::int32_t> nextRow;
    std::atomic<std::int32_t> rowsBuilt;

    static constexpr std::int32_t kRowsPerBand = 16;

    void takePartAndWait()
    {
        const std::int32_t rows = geometry.dimY;
        for (;;) {
            const std::int32_t first = nextRow.fetch_add(kRowsPerBand, std::memory_order_relaxed);
            if (first >= rows) break;
            const std::int32_t end = std::min(first + kRowsPerBand, rows);
            kernels::buildColumnTableRows(geometry, first, end, table);
            rowsBuilt.fetch_add(end - first, std::memory_order_release);
        }
        while (rowsBuilt.load(std::memory_order_acquire) < rows) std::this_thread::yield();
    }
};

} // namespace

// The work of one projection thread: a run of output rows (one slice each). The record owns
// nothing; the image, the column table, the volume and the scratch outlive the thread.
struct GxMipProjectionWorker {
    std::int32_t firstRow;
    std::int32_t endRow;
    std::int32_t outputWidth;
    float* pixels;
    const std::int32_t* columnTable;
    const MedicalVolume<unsigned short>* volume;
    // outputWidth entries that this worker alone uses.
    kernels::ColumnMaxima* maxima;
    // Shared by all workers; columnTable is ready once takePartAndWait returns.
    ColumnTableBuild* tableBuild;

    void operator()() const;
};

void GxMipProjectionWorker::operator()() const
{
    using kernels::kSlicesPerPass;
    if (firstRow >= endRow) return;
    tableBuild->takePartAndWait();

    const std::uint32_t* zOffsets = volume->getZOffsets();
    const unsigned short* voxels = volume->hasContiguousLayout() ? volume->getContiguousData() : nullptr;
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume->getRescaleSlopeAndIntercept();

    kernels::ProjectionPass pass{{}, OffsetTableVoxels<const unsigned short>(*volume), {},
                                 static_cast<std::int32_t>(volume->getDimensionX()),
                                 static_cast<std::int32_t>(volume->getDimensionY()), 0,
                                 static_cast<std::int32_t>(volume->getDimensionY()), columnTable, maxima};
    unsigned int count = 0;
    for (std::int32_t first = firstRow; first < endRow; first += static_cast<std::int32_t>(count)) {
        count = static_cast<unsigned int>(std::min<std::int32_t>(kSlicesPerPass, endRow - first));
        // A short pass repeats its last slice in the spare lanes, whose maxima are not used.
        std::int32_t slice[kSlicesPerPass];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            slice[s] = first + static_cast<std::int32_t>(std::min(s, count - 1));
            pass.sliceOffsets[s] = zOffsets[slice[s]];
            pass.flatSlices[s] = voxels != nullptr ? voxels + pass.sliceOffsets[s] : nullptr;
        }

        kernels::ColumnMaxima start;
        std::fill(start.slice, start.slice + kSlicesPerPass, kernels::kMaximumStart);
        std::fill(maxima, maxima + outputWidth, start);
        kernels::accumulateMaxima(pass);

        // The rescale of the float maximum, in double precision, stored as float.
        for (unsigned int s = 0; s < count; ++s) {
            const std::pair<double, double>& pair = rescale[static_cast<std::size_t>(slice[s])];
            kernels::writeRescaledRow(maxima, s, outputWidth, pair.first, pair.second,
                                      pixels + static_cast<std::size_t>(slice[s]) * outputWidth);
        }
    }
}

GxRendererMipProjection2D::GxRendererMipProjection2D() : useArbitraryRotationAlgorithm(false) {}

GxRendererMipProjection2D::~GxRendererMipProjection2D() = default;

void GxRendererMipProjection2D::setUseArbitraryRotationAlgorithm(bool use) { useArbitraryRotationAlgorithm = use; }

void GxRendererMipProjection2D::SetUserTransformation(const GxAffineTransformation* t)
{
    if (t == nullptr) {
        throw RuntimeException("SetUserTransformation needs a transformation, not null", kIllegalArgumentException);
    }
    userTransformMatrix = t->getAffineMatrix();
    const GxVector3D<double> rotation = t->getRotationVector();
    // Strictly greater; a component that is not a number counts as no rotation.
    if (exceedsRotationLimit(rotation)) {
        setUseArbitraryRotationAlgorithm(true);
        throw com::velorn::Throwable("Resampling of the volume should have occurred in vlJniMip before reaching here",
                                     "java/lang/Throwable");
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

    const auto dimX = static_cast<std::int32_t>(volume->getDimensionX());
    const auto dimY = static_cast<std::int32_t>(volume->getDimensionY());
    const ProjectionColumns columns(*volume, indexToWorldMatrix, projectedWidth, sizeVector.x());
    const std::unique_ptr<std::int32_t[]> columnTable(
        new std::int32_t[static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY)]);
    ColumnTableBuild tableBuild{columns.getGeometry(), columnTable.get(), {0}, {0}};

    const unsigned int workers = com::velorn::getNumberOfProcessors();
    const unsigned int rows = sizeVector.y();
    // Rows are split in runs of rows / workers + 1, so that trailing workers may get none.
    const unsigned int chunk = rows / workers + 1;
    // Each worker's maxima on cache lines of their own (four columns to a 64-byte line).
    const std::size_t maximaStride = (static_cast<std::size_t>(sizeVector.x()) + 3) & ~std::size_t(3);
    std::vector<kernels::ColumnMaxima> maximaStorage(maximaStride * workers + 3);
    kernels::ColumnMaxima* maxima = maximaStorage.data();
    while (reinterpret_cast<std::uintptr_t>(maxima) % 64 != 0) ++maxima;

    std::vector<GxMipProjectionWorker> records;
    records.reserve(workers);
    unsigned int end = 0;
    for (unsigned int t = 0; t < workers; ++t) {
        const unsigned int first = end;
        end = std::min(first + chunk, rows);
        records.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
                           static_cast<std::int32_t>(sizeVector.x()), image->getData(), columnTable.get(), volume,
                           maxima + maximaStride * t, &tableBuild});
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
    ProjectionBatch batch;
    batch.volume = volume;
    batch.projectedWidth = projectedWidth;
    batch.width = size.x();
    batch.rows = size.y();
    for (unsigned int axis = 0; axis < 3; ++axis) {
        batch.cropLast[axis] = static_cast<std::int32_t>(volume->getDimensions()[axis]) - 1;
    }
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
