#include <GxRendererMipProjection2D.h>

#include <vlCore/Numeric.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

// The work of one projection thread: a run of output rows (one slice each). The record owns
// nothing; the image, the column table and the volume outlive the thread.
struct GxMipProjectionWorker {
    std::int32_t firstRow;
    std::int32_t endRow;
    std::int32_t outputWidth;
    float* pixels;
    const std::int32_t* columnTable;
    const MedicalVolume<unsigned short>* volume;

    void operator()() const;
};

void GxMipProjectionWorker::operator()() const
{
    const unsigned int dimX = volume->getDimensionX();
    const unsigned int dimY = volume->getDimensionY();
    const std::uint32_t* xOffsets = volume->getXOffsets();
    const std::uint32_t* yOffsets = volume->getYOffsets();
    const std::uint32_t* zOffsets = volume->getZOffsets();
    unsigned short* const* blocks = volume->getBlocks();
    constexpr unsigned int shift = MedicalVolume<unsigned short>::blockShift;
    constexpr unsigned int mask = MedicalVolume<unsigned short>::blockMask;
    const auto voxel = [&](std::uint32_t o) { return static_cast<float>(blocks[o >> shift][o & mask]); };

    for (std::int32_t r = firstRow; r < endRow; ++r) {
        float* row = pixels + static_cast<std::size_t>(r) * outputWidth;
        std::fill(row, row + outputWidth, 10.0f);
        const std::uint32_t sliceOffset = zOffsets[r];
        for (unsigned int y = 0; y < dimY; ++y) {
            const std::int32_t* columns = columnTable + static_cast<std::size_t>(y) * dimX;
            const std::uint32_t rowOffset = sliceOffset + yOffsets[y];
            unsigned int x = 0;
            for (; x + 4 <= dimX; x += 4) {
                const float v0 = voxel(rowOffset + xOffsets[x]);
                const float v1 = voxel(rowOffset + xOffsets[x + 1]);
                const float v2 = voxel(rowOffset + xOffsets[x + 2]);
                const float v3 = voxel(rowOffset + xOffsets[x + 3]);
                if (row[columns[x]] < v0) row[columns[x]] = v0;
                if (row[columns[x + 1]] < v1) row[columns[x + 1]] = v1;
                if (row[columns[x + 2]] < v2) row[columns[x + 2]] = v2;
                if (row[columns[x + 3]] < v3) row[columns[x + 3]] = v3;
            }
            for (; x < dimX; ++x) {
                const float v = voxel(rowOffset + xOffsets[x]);
                if (row[columns[x]] < v) row[columns[x]] = v;
            }
        }
        const std::pair<double, double>& rescale = volume->getRescaleSlopeAndIntercept()[static_cast<std::size_t>(r)];
        for (std::int32_t k = 0; k < outputWidth; ++k) {
            row[k] = static_cast<float>(row[k] * rescale.first + rescale.second);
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
    if (std::fabs(rotation.x()) > 0.001 || std::fabs(rotation.y()) > 0.001 || std::fabs(rotation.z()) > 0.001) {
        setUseArbitraryRotationAlgorithm(true);
        throw com::velorn::Throwable("Resampling of the volume should have occurred in vlJniMip before reaching here",
                                     "java/lang/Throwable");
    }
}

GxRenderedImage* GxRendererMipProjection2D::GenerateImage()
{
    ProjectBounds();
    GxVector3D<unsigned int> sizeVector(static_cast<unsigned int>(com::velorn::floor(projectedWidth + 0.499999)),
                                        static_cast<unsigned int>(com::velorn::floor(projectedHeight + 0.499999)), 1u);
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
    const bool mirror = angularPosition >= 180.0;
    return InterpolateRenderedImage(image, sizeVector, mirror);
}

GxRenderedImage* GxRendererMipProjection2D::ProjectPoints(const GxVector3D<unsigned int>& sizeVector,
                                                          const GxMatrix<double>& worldToIndexMatrix,
                                                          const GxMatrix<double>& indexToWorldMatrix)
{
    if (volume == nullptr) {
        throw RuntimeException("ProjectPoints needs a volume", kIllegalArgumentException);
    }
    if (sizeVector.x() == 0 || sizeVector.y() > volume->getDimensionZ() ||
        sizeVector.y() > volume->getRescaleSlopeAndIntercept().size()) {
        throw RuntimeException("cannot project " + std::to_string(sizeVector.x()) + " x " +
                                   std::to_string(sizeVector.y()) + " pixels from a volume of " +
                                   std::to_string(volume->getDimensionZ()) + " slices and " +
                                   std::to_string(volume->getRescaleSlopeAndIntercept().size()) + " rescale pairs",
                               kIllegalArgumentException);
    }
    auto image = std::make_unique<GxRenderedImage>(sizeVector.x(), sizeVector.y(), 1.0, 1.0,
                                                   GxVector3D<double>(0.0, 0.0, 0.0), 0.0f,
                                                   GxVector3D<double>(0.0, 0.0, 1.0), GxVector3D<double>(1.0, 0.0, 0.0),
                                                   0, 0, worldToIndexMatrix, indexToWorldMatrix);

    const auto dimX = static_cast<std::int32_t>(volume->getDimensionX());
    const auto dimY = static_cast<std::int32_t>(volume->getDimensionY());
    const GxVector3D<double>& spacing = volume->getSpacing();
    const double inverseMaxSpacing = spacing.x() < spacing.y() ? 1.0 / spacing.y() : 1.0 / spacing.x();

    // One output column is one unit of the larger in-plane spacing along the world x axis.
    const GxVector3D<double> o = transformAsPoint(indexToWorldMatrix, GxVector3D<double>(0.0, 0.0, 0.0));
    const GxVector3D<double> ex = transformAsPoint(indexToWorldMatrix, GxVector3D<double>(dimX, 0.0, 0.0));
    const GxVector3D<double> ey = transformAsPoint(indexToWorldMatrix, GxVector3D<double>(0.0, dimY, 0.0));
    const double columnStepX = (ex.x() - o.x()) * inverseMaxSpacing / dimX;
    const double columnStepY = (ey.x() - o.x()) * inverseMaxSpacing / dimY;
    const double halfProjectedWidth = projectedWidth * 0.5;
    const double halfDimX = dimX * 0.5;
    const double halfDimY = dimY * 0.5;

    const auto lastColumn = static_cast<std::int32_t>(sizeVector.x() - 1);
    std::vector<std::int32_t> columnTable(static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY));
    for (std::int32_t y = 0; y < dimY; ++y) {
        const double rowTerm = (y - halfDimY) * columnStepY;
        std::int32_t* columns = columnTable.data() + static_cast<std::size_t>(y) * dimX;
        for (std::int32_t x = 0; x < dimX; ++x) {
            // The order of the additions and the 0.4999999 are deliberate: they fix which column
            // a voxel on a boundary falls into.
            std::int32_t column =
                com::velorn::floor(((x - halfDimX) * columnStepX + rowTerm) + halfProjectedWidth + 0.4999999);
            if (column < 0) column = 0;
            if (column > lastColumn) column = lastColumn;
            columns[x] = column;
        }
    }

    const unsigned int workers = com::velorn::getNumberOfProcessors();
    const unsigned int rows = sizeVector.y();
    const unsigned int chunk = rows / workers + 1;
    GxMipProjectionWorker worker{0, 0, static_cast<std::int32_t>(sizeVector.x()), image->getData(),
                                 columnTable.data(), volume};
    boost::thread_group threads;
    try {
        unsigned int end = 0;
        for (unsigned int t = 0; t < workers; ++t) {
            const unsigned int first = end;
            end = std::min(first + chunk, rows);
            worker.firstRow = static_cast<std::int32_t>(first);
            worker.endRow = static_cast<std::int32_t>(end);
            threads.create_thread(boost::function0<void>(worker));
        }
    } catch (...) {
        threads.join_all(); // threads already started still write into the image
        throw;
    }
    threads.join_all();
    return image.release();
}
