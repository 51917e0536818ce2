#include <GxRendererMipProjection2D.h>

#include <vlCore/Numeric.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <boost/function.hpp>
#include <boost/thread/thread.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

namespace {

// Where a voxel column lands: the output column of voxel column (x, y) is
// floor(((x - halfDimX) * columnStepX + (y - halfDimY) * columnStepY) + halfProjectedWidth + 0.4999999)
// clamped to [0, lastColumn]. xTerms[x] holds (x - halfDimX) * columnStepX.
struct ColumnGeometry {
    std::int32_t dimX;
    std::int32_t dimY;
    const double* xTerms;
    double columnStepY;
    double halfDimY;
    double halfProjectedWidth;
    std::int32_t lastColumn;
};

// Rows [firstY, endY) of the dimY x dimX column table. The terms are added in the order above
// and the 0.4999999 is deliberate: together they fix which column a voxel on a boundary falls
// into.
void buildColumnTableRows(const ColumnGeometry& g, std::int32_t firstY, std::int32_t endY, std::int32_t* columnTable)
{
    for (std::int32_t y = firstY; y < endY; ++y) {
        const double rowTerm = (y - g.halfDimY) * g.columnStepY;
        std::int32_t* columns = columnTable + static_cast<std::size_t>(y) * g.dimX;
        std::int32_t x = 0;
#if defined(__SSE2__)
        // Clamping before truncating gives the clamped floor: truncation is the floor on
        // [0, lastColumn], below 0 (and for a value that is not a number) the clamp gives 0, and
        // beyond lastColumn the floor is clamped to lastColumn anyway.
        const __m128d row = _mm_set1_pd(rowTerm), half = _mm_set1_pd(g.halfProjectedWidth),
                      rounding = _mm_set1_pd(0.4999999), zero = _mm_setzero_pd(),
                      last = _mm_set1_pd(static_cast<double>(g.lastColumn));
        for (; x + 2 <= g.dimX; x += 2) {
            __m128d v = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(g.xTerms + x), row), half), rounding);
            v = _mm_min_pd(_mm_max_pd(v, zero), last); // max(NaN, 0) is 0
            _mm_storel_epi64(reinterpret_cast<__m128i*>(columns + x), _mm_cvttpd_epi32(v));
        }
#endif
        for (; x < g.dimX; ++x) {
            std::int32_t column = com::velorn::floor((g.xTerms[x] + rowTerm) + g.halfProjectedWidth + 0.4999999);
            if (column < 0) column = 0;
            if (column > g.lastColumn) column = g.lastColumn;
            columns[x] = column;
        }
    }
}

// The column table is built by the workers themselves, so that its arithmetic and the first
// touch of its pages run in parallel while later workers are still being started: each worker
// claims bands of table rows until none are left, then waits until every claimed band is
// written. A band is always finished by the worker that claimed it, so the wait ends as long as
// one worker runs.
struct ColumnTableBuild {
    ColumnGeometry geometry;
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
            buildColumnTableRows(geometry, first, end, table);
            rowsBuilt.fetch_add(end - first, std::memory_order_release);
        }
        while (rowsBuilt.load(std::memory_order_acquire) < rows) std::this_thread::yield();
    }
};

// Slices one pass of a worker projects together: the running maxima of one output column for
// that many slices are one 16-byte vector, so one column-table lookup feeds eight independent
// maxima, and a column that consecutive voxels share costs one dependency per eight slices
// instead of one per slice.
constexpr unsigned int kSlicesPerPass = 8;

// The running maxima of one output column, one raw value per slice of the pass. They start at
// 10: the float maximum of the projection starts at 10.0 and is replaced only by a strictly
// larger voxel, so it always equals the float of max(10, largest raw value), which these hold.
struct alignas(16) ColumnMaxima {
    std::uint16_t slice[kSlicesPerPass];
};

constexpr std::uint16_t kStartValue = 10;

// Positions [first, end) of a contiguous volume: slices[s] points at slice s of the pass, and
// position i (y * dimX + x) is voxel i of every slice, in column columnTable[i].
void accumulateFlat(const unsigned short* const* slices, const std::int32_t* columnTable, std::size_t first,
                    std::size_t end, ColumnMaxima* maxima)
{
    for (std::size_t i = first; i < end; ++i) {
        ColumnMaxima& m = maxima[columnTable[i]];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            const std::uint16_t v = slices[s][i];
            if (m.slice[s] < v) m.slice[s] = v;
        }
    }
}

#if defined(__SSE2__)
// Transposes eight vectors of 16-bit lanes within each 128-bit lane: row[s] holds eight
// positions of slice s, position[p] then holds the eight slices of position p. P is the
// intrinsics' prefix and T their vector type, so that the SSE2 and AVX2 loops share it.
#define VLMIP_TRANSPOSE_SLICES(P, T, row, position)                                                             \
    const T ab03 = P##_unpacklo_epi16(row[0], row[1]), ab47 = P##_unpackhi_epi16(row[0], row[1]);             \
    const T cd03 = P##_unpacklo_epi16(row[2], row[3]), cd47 = P##_unpackhi_epi16(row[2], row[3]);             \
    const T ef03 = P##_unpacklo_epi16(row[4], row[5]), ef47 = P##_unpackhi_epi16(row[4], row[5]);             \
    const T gh03 = P##_unpacklo_epi16(row[6], row[7]), gh47 = P##_unpackhi_epi16(row[6], row[7]);             \
    const T abcd01 = P##_unpacklo_epi32(ab03, cd03), abcd23 = P##_unpackhi_epi32(ab03, cd03);                 \
    const T abcd45 = P##_unpacklo_epi32(ab47, cd47), abcd67 = P##_unpackhi_epi32(ab47, cd47);                 \
    const T efgh01 = P##_unpacklo_epi32(ef03, gh03), efgh23 = P##_unpackhi_epi32(ef03, gh03);                 \
    const T efgh45 = P##_unpacklo_epi32(ef47, gh47), efgh67 = P##_unpackhi_epi32(ef47, gh47);                 \
    const T position[8] = {P##_unpacklo_epi64(abcd01, efgh01), P##_unpackhi_epi64(abcd01, efgh01),             \
                           P##_unpacklo_epi64(abcd23, efgh23), P##_unpackhi_epi64(abcd23, efgh23),             \
                           P##_unpacklo_epi64(abcd45, efgh45), P##_unpackhi_epi64(abcd45, efgh45),             \
                           P##_unpacklo_epi64(abcd67, efgh67), P##_unpackhi_epi64(abcd67, efgh67)}

// accumulateFlat over [0, end), end a multiple of eight. Eight positions of the eight slices are
// loaded as eight vectors and transposed, so that each vector holds one position's eight slices,
// ready for one maximum with its column's maxima. The maxima of the current column stay in a
// register until the column changes: consecutive positions often share a column, and loading a
// column just stored would wait for the store (and, mispredicted, replay the loads after it).
// In registers the values are biased by 0x8000, so that SSE2's signed 16-bit maximum orders
// them as unsigned values.
void accumulateFlatVectors(const unsigned short* const* slices, const std::int32_t* columnTable, std::size_t end,
                           ColumnMaxima* maxima)
{
    static_assert(kSlicesPerPass == 8 && sizeof(ColumnMaxima) == sizeof(__m128i), "one vector per column");
    if (end == 0) return;
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const auto load = [bias](const unsigned short* p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bias);
    };
    const auto at = [maxima](std::int32_t column) { return reinterpret_cast<__m128i*>(maxima + column); };
    std::int32_t current = columnTable[0];
    __m128i currentMaxima = _mm_xor_si128(_mm_load_si128(at(current)), bias);
    for (std::size_t i = 0; i < end; i += 8) {
        __m128i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = load(slices[s] + i);
        VLMIP_TRANSPOSE_SLICES(_mm, __m128i, row, position);
        for (unsigned int j = 0; j < 8; ++j) {
            const std::int32_t column = columnTable[i + j];
            if (column != current) {
                _mm_store_si128(at(current), _mm_xor_si128(currentMaxima, bias));
                current = column;
                currentMaxima = _mm_xor_si128(_mm_load_si128(at(current)), bias);
            }
            currentMaxima = _mm_max_epi16(currentMaxima, position[j]);
        }
    }
    _mm_store_si128(at(current), _mm_xor_si128(currentMaxima, bias));
}
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define VLMIP_PROJECTION_AVX2 1

// accumulateFlatVectors for AVX2, over [0, end), end a multiple of sixteen: each 32-byte load
// holds sixteen positions of one slice, and the same in-lane transpose gives positions 0..7 in
// the low halves and 8..15 in the high halves; AVX2's unsigned 16-bit maximum needs no bias.
// The same maxima, in the same order, with about a third fewer instructions.
__attribute__((target("avx2"))) void accumulateFlatVectorsAvx2(const unsigned short* const* slices,
                                                                const std::int32_t* columnTable, std::size_t end,
                                                                ColumnMaxima* maxima)
{
    if (end == 0) return;
    std::int32_t current = columnTable[0];
    __m128i currentMaxima = _mm_load_si128(reinterpret_cast<const __m128i*>(maxima + current));
    for (std::size_t i = 0; i < end; i += 16) {
        __m256i row[8];
        for (unsigned int s = 0; s < 8; ++s) row[s] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slices[s] + i));
        VLMIP_TRANSPOSE_SLICES(_mm256, __m256i, row, position);
        for (unsigned int half = 0; half < 2; ++half) {
            for (unsigned int j = 0; j < 8; ++j) {
                const std::int32_t column = columnTable[i + 8 * half + j];
                if (column != current) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(maxima + current), currentMaxima);
                    current = column;
                    currentMaxima = _mm_load_si128(reinterpret_cast<const __m128i*>(maxima + current));
                }
                const __m128i voxels = half == 0 ? _mm256_castsi256_si128(position[j])
                                                 : _mm256_extracti128_si256(position[j], 1);
                currentMaxima = _mm_max_epu16(currentMaxima, voxels);
            }
        }
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(maxima + current), currentMaxima);
}

bool hasAvx2()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Planes of fewer positions keep the SSE2 loop, which also keeps it exercised on machines with
// AVX2.
constexpr std::size_t kAvx2Positions = 4096;
#endif

// The whole slice plane of a contiguous volume.
void accumulateContiguous(const unsigned short* const* slices, const std::int32_t* columnTable,
                          std::size_t positions, ColumnMaxima* maxima)
{
    std::size_t done = 0;
#if defined(VLMIP_PROJECTION_AVX2)
    if (positions >= kAvx2Positions && hasAvx2()) {
        done = positions & ~std::size_t(15);
        accumulateFlatVectorsAvx2(slices, columnTable, done, maxima);
    } else
#endif
    {
#if defined(__SSE2__)
        done = positions & ~std::size_t(7);
        accumulateFlatVectors(slices, columnTable, done, maxima);
#endif
    }
    accumulateFlat(slices, columnTable, done, positions, maxima);
}

// Any layout: every voxel found through the offset tables; sliceOffsets[s] is the z offset of
// slice s of the pass.
void accumulateThroughOffsets(const MedicalVolume<unsigned short>& volume, const std::uint32_t* sliceOffsets,
                              const std::int32_t* columnTable, ColumnMaxima* maxima)
{
    const unsigned int dimX = volume.getDimensionX();
    const unsigned int dimY = volume.getDimensionY();
    const std::uint32_t* xOffsets = volume.getXOffsets();
    const std::uint32_t* yOffsets = volume.getYOffsets();
    unsigned short* const* blocks = volume.getBlocks();
    constexpr unsigned int shift = MedicalVolume<unsigned short>::blockShift;
    constexpr unsigned int mask = MedicalVolume<unsigned short>::blockMask;
    for (unsigned int y = 0; y < dimY; ++y) {
        const std::int32_t* columns = columnTable + static_cast<std::size_t>(y) * dimX;
        for (unsigned int x = 0; x < dimX; ++x) {
            ColumnMaxima& m = maxima[columns[x]];
            const std::uint32_t inPlane = yOffsets[y] + xOffsets[x];
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
                const std::uint32_t o = sliceOffsets[s] + inPlane;
                const std::uint16_t v = blocks[o >> shift][o & mask];
                if (m.slice[s] < v) m.slice[s] = v;
            }
        }
    }
}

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
    ColumnMaxima* maxima;
    // Shared by all workers; columnTable is ready once takePartAndWait returns.
    ColumnTableBuild* tableBuild;

    void operator()() const;
};

void GxMipProjectionWorker::operator()() const
{
    if (firstRow >= endRow) return;
    tableBuild->takePartAndWait();

    const std::size_t positions = static_cast<std::size_t>(volume->getDimensionX()) * volume->getDimensionY();
    const std::uint32_t* zOffsets = volume->getZOffsets();
    const unsigned short* voxels = volume->hasContiguousLayout() ? volume->getContiguousData() : nullptr;
    const MedicalVolume<unsigned short>::RescaleTable& rescale = volume->getRescaleSlopeAndIntercept();

    unsigned int count = 0;
    for (std::int32_t first = firstRow; first < endRow; first += static_cast<std::int32_t>(count)) {
        count = static_cast<unsigned int>(std::min<std::int32_t>(kSlicesPerPass, endRow - first));
        // A short pass repeats its last slice in the spare lanes, whose maxima are not used.
        std::int32_t slice[kSlicesPerPass];
        for (unsigned int s = 0; s < kSlicesPerPass; ++s) {
            slice[s] = first + static_cast<std::int32_t>(std::min(s, count - 1));
        }

        ColumnMaxima start;
        std::fill(start.slice, start.slice + kSlicesPerPass, kStartValue);
        std::fill(maxima, maxima + outputWidth, start);
        if (voxels != nullptr) {
            const unsigned short* slices[kSlicesPerPass];
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) slices[s] = voxels + zOffsets[slice[s]];
            accumulateContiguous(slices, columnTable, positions, maxima);
        } else {
            std::uint32_t sliceOffsets[kSlicesPerPass];
            for (unsigned int s = 0; s < kSlicesPerPass; ++s) sliceOffsets[s] = zOffsets[slice[s]];
            accumulateThroughOffsets(*volume, sliceOffsets, columnTable, maxima);
        }

        // The rescale of the float maximum, in double precision, stored as float.
        for (unsigned int s = 0; s < count; ++s) {
            float* row = pixels + static_cast<std::size_t>(slice[s]) * outputWidth;
            const std::pair<double, double>& pair = rescale[static_cast<std::size_t>(slice[s])];
            for (std::int32_t k = 0; k < outputWidth; ++k) {
                row[k] = static_cast<float>(static_cast<double>(maxima[k].slice[s]) * pair.first + pair.second);
            }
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
    // Columns and rows are 32-bit signed in the column table and the worker records.
    if (sizeVector.x() == 0 || sizeVector.x() > INT32_MAX || sizeVector.y() > INT32_MAX ||
        sizeVector.y() > volume->getDimensionZ() || sizeVector.y() > volume->getRescaleSlopeAndIntercept().size()) {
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

    std::vector<double> xTerms(static_cast<std::size_t>(dimX));
    for (std::int32_t x = 0; x < dimX; ++x) xTerms[static_cast<std::size_t>(x)] = (x - halfDimX) * columnStepX;
    const std::unique_ptr<std::int32_t[]> columnTable(
        new std::int32_t[static_cast<std::size_t>(dimX) * static_cast<std::size_t>(dimY)]);
    ColumnTableBuild tableBuild{
        {dimX, dimY, xTerms.data(), columnStepY, halfDimY, halfProjectedWidth,
         static_cast<std::int32_t>(sizeVector.x() - 1)},
        columnTable.get(), {0}, {0}};

    const unsigned int workers = com::velorn::getNumberOfProcessors();
    const unsigned int rows = sizeVector.y();
    const unsigned int chunk = rows / workers + 1;
    // Each worker's maxima on cache lines of their own (four columns to a 64-byte line).
    const std::size_t maximaStride = (static_cast<std::size_t>(sizeVector.x()) + 3) & ~std::size_t(3);
    std::vector<ColumnMaxima> maximaStorage(maximaStride * workers + 3);
    ColumnMaxima* maxima = maximaStorage.data();
    while (reinterpret_cast<std::uintptr_t>(maxima) % 64 != 0) ++maxima;

    GxMipProjectionWorker worker{0,           0,     static_cast<std::int32_t>(sizeVector.x()), image->getData(),
                                 columnTable.get(), volume, nullptr, &tableBuild};
    boost::thread_group threads;
    try {
        unsigned int end = 0;
        for (unsigned int t = 0; t < workers; ++t) {
            const unsigned int first = end;
            end = std::min(first + chunk, rows);
            worker.firstRow = static_cast<std::int32_t>(first);
            worker.endRow = static_cast<std::int32_t>(end);
            worker.maxima = maxima + maximaStride * t;
            threads.create_thread(boost::function0<void>(worker));
        }
    } catch (...) {
        threads.join_all(); // threads already started still build the table and write into the image
        throw;
    }
    threads.join_all();
    return image.release();
}
