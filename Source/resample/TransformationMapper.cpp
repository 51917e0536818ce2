#include <TransformationMapper.h>

#include <DeformationFieldInterpolation.h>
#include <TriLinearSampleKernel.h>

#include <vlImage/GxSubsampleFactors.h>
#include <vlTransformation/EmptyTransformationException.h>
#include <vlTransformation/FirstComponentNotAffineTransformationException.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxDdfTransformation.h>
#include <vlTransformation/GxRbfTransformation.h>
#include <vlTransformation/NonMappableTransformationException.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

namespace com::velorn::imaging {

namespace {

// The walk of one pass, precomputed: start point, increments and region, all in source indices.
struct Walk {
    double start[3];
    double dx[3], dy[3], dz[3]; // per voxel, after a row of W voxels, after a slice of H rows
    unsigned int x0, y0, z0;
    std::int64_t width, height, depth;
    unsigned int firstIndex, rowGap, sliceGap; // the running index skips voxels outside the region
    // For a displacement field: the target grid and the source spacing.
    double targetOrigin[3], targetSpacing[3], sourceSpacing[3];
};

// Source points of up to kBatch consecutive voxels of one row. Handing points over in batches
// keeps the walk's loop short and lets the sampler work on independent voxels at once.
constexpr int kBatch = 64;
struct PointBatch {
    double x[kBatch], y[kBatch], z[kBatch];
};

// Visits the region x fastest, advancing the source point by three additions per voxel; rounding
// accumulates along the walk, deliberately, in exactly this order. visit(index, batch, count) gets
// the source points of count voxels of a row, the first with running index index; with a field,
// the displacement at each target voxel's physical position (from its whole indices), divided by
// the source spacing, is added to its point.
template <bool withField, class Visit>
inline void walkRegion(const Walk& w, const DeformationFieldInterpolation* field, Visit&& visit)
{
    PointBatch batch;
    double targetX[kBatch];                 // physical x of the batch's target voxels
    GxVector3D<float> displacement[kBatch]; // the field there
    double px = w.start[0], py = w.start[1], pz = w.start[2];
    unsigned int index = w.firstIndex;
    for (std::int64_t k = 0; k < w.depth; ++k) {
        const double tz = static_cast<double>(w.z0 + k) * w.targetSpacing[2] - w.targetOrigin[2];
        for (std::int64_t j = 0; j < w.height; ++j) {
            const double ty = static_cast<double>(w.y0 + j) * w.targetSpacing[1] - w.targetOrigin[1];
            for (std::int64_t first = 0; first < w.width; first += kBatch) {
                const int count = static_cast<int>(w.width - first < kBatch ? w.width - first : kBatch);
                if constexpr (withField) {
                    for (int b = 0; b < count; ++b) {
                        targetX[b] = static_cast<double>(w.x0 + first + b) * w.targetSpacing[0] - w.targetOrigin[0];
                    }
                    field->interpolateRow(targetX, count, ty, tz, displacement);
                }
                for (int b = 0; b < count; ++b) {
                    if constexpr (withField) {
                        const GxVector3D<float>& d = displacement[b];
                        batch.x[b] = px + d.x() / w.sourceSpacing[0];
                        batch.y[b] = py + d.y() / w.sourceSpacing[1];
                        batch.z[b] = pz + d.z() / w.sourceSpacing[2];
                    } else {
                        batch.x[b] = px;
                        batch.y[b] = py;
                        batch.z[b] = pz;
                    }
                    px += w.dx[0];
                    py += w.dx[1];
                    pz += w.dx[2];
                }
                visit(index, batch, count);
                index += static_cast<unsigned int>(count);
            }
            px += w.dy[0];
            py += w.dy[1];
            pz += w.dy[2];
            index += w.rowGap;
        }
        px += w.dz[0];
        py += w.dz[1];
        pz += w.dz[2];
        index += w.sliceGap;
    }
    (void)field;
}

// TriLinearResampleProcessor::processVoxel with the virtual calls taken out: the kernel's
// arithmetic is GxImageInterpolator::computeScalar's, then TriLinearVolumeInterpolation::interpolate's,
// in their order, so the values are identical.
struct SampleVisitor {
    const kernels::TriLinearSampling& sampling;
    float* out;

    void operator()(unsigned int /*index*/, const PointBatch& p, int count)
    {
        kernels::sampleTriLinear(sampling, p.x, p.y, p.z, count, out);
        out += count;
    }
};

template <bool withField>
void runPlainPass(const Walk& walk, const DeformationFieldInterpolation* field,
                  GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor)
{
    walkRegion<withField>(walk, field, [&processor](unsigned int index, const PointBatch& p, int count) {
        for (int b = 0; b < count; ++b) {
            processor.processVoxel(index + static_cast<unsigned int>(b), GxVector3D<double>(p.x[b], p.y[b], p.z[b]));
        }
    });
}

// Whether the batched sampler may read the processor's volume: it was checked when the processor
// was made, but a rescale table shortened since then must take the plain path, which reads slices
// without a pair as outside.
bool batchedSamplingFits(const TriLinearResampleProcessor& processor)
{
    const MedicalVolume<unsigned short>* volume = processor.getVolume();
    return volume->getRescaleSlopeAndIntercept().size() >= volume->getDimensionZ();
}

kernels::TriLinearSampling samplingOf(const TriLinearResampleProcessor& processor)
{
    const auto& interpolation = processor.getInterpolation();
    return kernels::samplingOf(*processor.getVolume(), interpolation.getOrigin(), interpolation.getOutsideValue());
}

// The batched sampler over the walk, for a processor whose volume batchedSamplingFits.
template <bool withField>
void sampleBatched(const Walk& walk, const DeformationFieldInterpolation* field,
                   const TriLinearResampleProcessor& processor, float* out)
{
    const kernels::TriLinearSampling sampling = samplingOf(processor);
    walkRegion<withField>(walk, field, SampleVisitor{sampling, out});
}

template <bool withField>
void runBatchedPass(const Walk& walk, const DeformationFieldInterpolation* field, TriLinearResampleProcessor& processor,
                    std::uint64_t count)
{
    if (!batchedSamplingFits(processor)) {
        runPlainPass<withField>(walk, field, processor);
        return;
    }
    if (count == 0) return;
    sampleBatched<withField>(walk, field, processor, &*processor.outputPosition);
    std::advance(processor.outputPosition, static_cast<std::ptrdiff_t>(count));
}

// The pair's checks of a pass, in their order; returns the affine first component.
const GxAffineTransformation& checkedAffine(const GxTransformationPair& pair)
{
    if (pair.isEmpty()) throw EmptyTransformationException("Transformation pair must have at least one component.");
    if (pair.isComposite() && !pair.getSecond()->isMappable()) {
        throw NonMappableTransformationException("This transformation cannot be used with the TransformationMapper.");
    }
    const auto* affine = dynamic_cast<const GxAffineTransformation*>(pair.getFirst());
    if (affine == nullptr) {
        throw FirstComponentNotAffineTransformationException(
            "The first component of a transformation pair must be affine.");
    }
    return *affine;
}

GxMatrix<double> sourceIndexFromTargetIndexOf(const TransformationMapper& mapper, const GxAffineTransformation& affine)
{
    return affine.getSourceToTargetMatrix(mapper.targetOrigin, mapper.targetSpacing, mapper.sourceOrigin,
                                          mapper.sourceSpacing, 1.0, 1.0, 1.0);
}

// The walk over the region [regionStart, regionEnd) of the target grid.
Walk walkOver(const TransformationMapper& mapper, const GxMatrix<double>& m, const GxVector3D<unsigned int>& regionStart,
              const GxVector3D<unsigned int>& regionEnd)
{
    const GxVector3D<unsigned int>& targetDimensions = mapper.targetDimensions;
    const GxVector3D<double> start = transformAsPoint(m, GxVector3D<double>(static_cast<double>(regionStart.x()),
                                                                            static_cast<double>(regionStart.y()),
                                                                            static_cast<double>(regionStart.z())));
    Walk walk{};
    walk.width = std::int64_t(regionEnd.x()) - regionStart.x();
    walk.height = std::int64_t(regionEnd.y()) - regionStart.y();
    walk.depth = std::int64_t(regionEnd.z()) - regionStart.z();
    const bool emptyRegion = walk.width <= 0 || walk.height <= 0 || walk.depth <= 0;
    if (emptyRegion) walk.width = walk.height = walk.depth = 0;
    for (unsigned int r = 0; r < 3; ++r) {
        walk.start[r] = start[r];
        walk.dx[r] = m(r, 0);
        walk.dy[r] = m(r, 1) - static_cast<double>(walk.width) * m(r, 0);
        walk.dz[r] = m(r, 2) - static_cast<double>(walk.height) * m(r, 1);
        walk.targetOrigin[r] = mapper.targetOrigin[r];
        walk.targetSpacing[r] = mapper.targetSpacing[r];
        walk.sourceSpacing[r] = mapper.sourceSpacing[r];
    }
    walk.x0 = regionStart.x();
    walk.y0 = regionStart.y();
    walk.z0 = regionStart.z();
    // Unsigned arithmetic: the index wraps modulo 2^32 like the running counter it stands for.
    const unsigned int nx = targetDimensions.x(), ny = targetDimensions.y();
    walk.firstIndex = regionStart.x() + nx * regionStart.y();
    walk.rowGap = nx - static_cast<unsigned int>(walk.width);
    walk.sliceGap = nx * (ny - static_cast<unsigned int>(walk.height));
    return walk;
}

// The pair's displacement field, or null: a radial-basis field computed on the subsampled target
// grid, or a dense field's own.
GxDdfTransformation::Field* displacementField(const TransformationMapper& mapper, const GxTransformationPair& pair)
{
    if (!pair.isComposite()) return nullptr;
    const GxVector3D<unsigned int>& targetDimensions = mapper.targetDimensions;
    if (auto* rbf = dynamic_cast<GxRbfTransformation*>(pair.getSecond())) {
        unsigned int f[3] = {1, 1, 1};
        GxSubsampleFactors().get(targetDimensions.x(), targetDimensions.y(), targetDimensions.z(),
                                 TransformationMapper::kFieldPointLimit, f[0], f[1], f[2]);
        GxVector3D<unsigned int> grid;
        GxVector3D<double> gridSpacing;
        for (unsigned int k = 0; k < 3; ++k) {
            grid[k] = GxSubsampleFactors::getNumberOfPoints(targetDimensions[k], f[k]);
            gridSpacing[k] = mapper.fieldGridSpacing[k] * f[k];
        }
        // The field lies in the target's physical frame, its grid starting at target voxel 0:
        // the grid needs the target's origin to be placed there.
        return rbf->computeDeformationField(grid, gridSpacing, GxVector3D<double>(1.0, 1.0, 1.0), mapper.targetOrigin);
    }
    if (auto* ddf = dynamic_cast<GxDdfTransformation*>(pair.getSecond())) return ddf->getDeformationField();
    return nullptr;
}

// One pass of mapper over its region: the pair's checks, the walk, startMapping and the
// displacement field, then run(withField, walk, field, count) visits the voxels.
template <class Run>
void mapPass(const TransformationMapper& mapper, const GxTransformationPair& pair,
             GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor, Run&& run)
{
    const GxAffineTransformation& affine = checkedAffine(pair);
    const Walk walk = walkOver(mapper, sourceIndexFromTargetIndexOf(mapper, affine), mapper.regionStart,
                               mapper.regionEnd);
    const std::uint64_t count = std::uint64_t(walk.width) * std::uint64_t(walk.height) * std::uint64_t(walk.depth);

    processor.startMapping();

    if (GxDdfTransformation::Field* field = displacementField(mapper, pair)) {
        const DeformationFieldInterpolation fieldInterpolation(field, GxVector3D<float>(0.0f, 0.0f, 0.0f));
        run(std::true_type{}, walk, &fieldInterpolation, count);
    } else {
        run(std::false_type{}, walk, nullptr, count);
    }
}

// The interpolation's own arithmetic (GxImageInterpolator::computeScalar) for each point, for a
// volume the batched sampler cannot read; unlike processVoxel it changes no processor state, so
// threads may share the processor.
struct InterpolationVisitor {
    const TriLinearResampleProcessor& processor;
    float* out;

    void operator()(unsigned int /*index*/, const PointBatch& p, int count)
    {
        const MedicalVolume<unsigned short>& volume = *processor.getVolume();
        const GxVector3D<double>& s = volume.getSpacing();
        const GxVector3D<double> o = volume.getOrigin();
        for (int b = 0; b < count; ++b) {
            *out++ = static_cast<float>(processor.getInterpolation().interpolate(
                trilinear::physicalFromIndex(p.x[b], s.x(), o.x()), trilinear::physicalFromIndex(p.y[b], s.y(), o.y()),
                trilinear::physicalFromIndex(p.z[b], s.z(), o.z())));
        }
    }
};

template <bool withField>
void sampleSliceRows(const Walk& walk, const DeformationFieldInterpolation* field,
                     const TriLinearResampleProcessor& processor, float* out)
{
    if (batchedSamplingFits(processor)) {
        sampleBatched<withField>(walk, field, processor, out);
    } else {
        walkRegion<withField>(walk, field, InterpolationVisitor{processor, out});
    }
}

} // namespace

TransformationMapper::TransformationMapper(const GxVector3D<double>& targetOrigin,
                                           const GxVector3D<double>& targetSpacing,
                                           const GxVector3D<double>& sourceOrigin,
                                           const GxVector3D<double>& sourceSpacing)
    : targetOrigin(targetOrigin), targetSpacing(targetSpacing), sourceOrigin(sourceOrigin), sourceSpacing(sourceSpacing)
{
}

void TransformationMapper::map(const GxTransformationPair& pair,
                               GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor) const
{
    mapPass(*this, pair, processor,
            [&processor](auto withField, const Walk& walk, const DeformationFieldInterpolation* field, std::uint64_t) {
                runPlainPass<decltype(withField)::value>(walk, field, processor);
            });
}

void TransformationMapper::mapTriLinear(const GxTransformationPair& pair, TriLinearResampleProcessor& processor) const
{
    mapPass(*this, pair, processor,
            [&processor](auto withField, const Walk& walk, const DeformationFieldInterpolation* field,
                         std::uint64_t count) {
                runBatchedPass<decltype(withField)::value>(walk, field, processor, count);
            });
}

TransformationMapper::SlicePass::SlicePass(const TransformationMapper& mapper, const GxTransformationPair& pair,
                                           const TriLinearResampleProcessor& processor)
    : mapper(mapper), processor(processor), sourceIndexFromTargetIndex(sourceIndexFromTargetIndexOf(mapper, checkedAffine(pair)))
{
    if (GxDdfTransformation::Field* displacement = displacementField(mapper, pair)) {
        field = std::make_unique<const DeformationFieldInterpolation>(displacement, GxVector3D<float>(0.0f, 0.0f, 0.0f));
    }
}

TransformationMapper::SlicePass::~SlicePass() = default;

void TransformationMapper::SlicePass::mapRows(unsigned int z, unsigned int rowBegin, unsigned int rowEnd,
                                              float* out) const
{
    if (rowBegin >= rowEnd) return;
    const GxVector3D<unsigned int>& n = mapper.targetDimensions;
    Walk walk = walkOver(mapper, sourceIndexFromTargetIndex, GxVector3D<unsigned int>(0, 0, z),
                         GxVector3D<unsigned int>(n.x(), n.y(), z + 1));
    if (walk.width == 0) return;
    // The slice's walk up to row rowBegin: the same additions in the same order.
    double px = walk.start[0], py = walk.start[1], pz = walk.start[2];
    const double dx0 = walk.dx[0], dx1 = walk.dx[1], dx2 = walk.dx[2];
    for (unsigned int row = 0; row < rowBegin; ++row) {
        for (std::int64_t x = 0; x < walk.width; ++x) {
            px += dx0;
            py += dx1;
            pz += dx2;
        }
        px += walk.dy[0];
        py += walk.dy[1];
        pz += walk.dy[2];
    }
    walk.start[0] = px;
    walk.start[1] = py;
    walk.start[2] = pz;
    walk.y0 = rowBegin;
    walk.height = std::int64_t(rowEnd) - rowBegin;
    walk.firstIndex += n.x() * rowBegin;
    if (field) {
        sampleSliceRows<true>(walk, field.get(), processor, out);
    } else {
        sampleSliceRows<false>(walk, nullptr, processor, out);
    }
}

} // namespace com::velorn::imaging
