/*
 * Walks a box of target voxels, computes the matching point in source voxel indices for each and
 * passes it to a processor. The mapping entry point validates the transformation pair, turns its
 * affine part into a start point and increments, and obtains a displacement field when the second
 * component is an RBF or DDF transformation. The pass then takes one of two routes: a processor
 * that is exactly the trilinear one is replaced by an inlined sampler writing straight to its
 * output, while others get a virtual call per voxel. Both routes share the same walk, so they see
 * the same points in the same order. The region, target dimensions and field grid spacing are read
 * from the mapper and must be set before mapping.
 */
#include <TransformationMapper.h>

#include <DeformationFieldInterpolation.h>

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
#include <optional>
#include <typeinfo>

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

// Visits the region x fastest, advancing the source point by three additions per voxel; rounding
// accumulates along the walk, deliberately, in exactly this order. visit(index, x, y, z) gets the
// source point; with a field, the displacement at the target voxel's physical position (from its
// whole indices), divided by the source spacing, is added to it.
template <bool withField, class Visit>
inline void walkRegion(const Walk& w, const DeformationFieldInterpolation* field, Visit&& visit)
{
    double px = w.start[0], py = w.start[1], pz = w.start[2];
    unsigned int index = w.firstIndex;
    for (std::int64_t k = 0; k < w.depth; ++k) {
        // An origin is subtracted in this convention: index 10 with spacing 2 and origin 100 lies
        // at -80. The z part is fixed for a slice and the y part for a row, so they are computed
        // outside the inner loops.
        const double tz = static_cast<double>(w.z0 + k) * w.targetSpacing[2] - w.targetOrigin[2];
        for (std::int64_t j = 0; j < w.height; ++j) {
            const double ty = static_cast<double>(w.y0 + j) * w.targetSpacing[1] - w.targetOrigin[1];
            for (std::int64_t i = 0; i < w.width; ++i) {
                if constexpr (withField) {
                    const double tx = static_cast<double>(w.x0 + i) * w.targetSpacing[0] - w.targetOrigin[0];
                    const GxVector3D<float> d = field->interpolate(tx, ty, tz);
                    // The displacement is a physical length, so 3 at a source spacing of 1.5 moves
                    // the point by 2 voxels. It goes into the arguments and not into px, py and
                    // pz, which must keep following the affine walk.
                    visit(index, px + d.x() / w.sourceSpacing[0], py + d.y() / w.sourceSpacing[1],
                          pz + d.z() / w.sourceSpacing[2]);
                } else {
                    visit(index, px, py, pz);
                }
                ++index;
                px += w.dx[0];
                py += w.dx[1];
                pz += w.dx[2];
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

// Everything the devirtualised trilinear sampler reads, flat.
struct Sampling {
    unsigned int nx, ny, nz;
    double spacing[3];
    double volumeOrigin[3];        // the volume's origin, for index -> physical (GxImageInterpolator)
    double interpolationOrigin[3]; // the interpolation's origin, for physical -> index
    // One (slope, intercept) pair per slice, indexed by z.
    const std::pair<double, double>* rescale;
    double outsideValue;
    float* out;
};

// Voxel reads of a volume stored as one flat array.
struct ContiguousVoxels {
    const unsigned short* data;
    std::size_t rowStride, sliceStride;
    // The indices are not checked here; the caller passes those that trilinear::locate has
    // accepted. Widening before the multiplication keeps large volumes from overflowing int.
    unsigned short read(int i, int j, int k) const
    {
        return data[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rowStride +
                    static_cast<std::size_t>(k) * sliceStride];
    }
};

// Voxel reads through the offset tables and blocks, for any layout.
struct OffsetTableVoxels {
    const std::uint32_t* xOffsets;
    const std::uint32_t* yOffsets;
    const std::uint32_t* zOffsets;
    unsigned short* const* blocks;
    // The three table entries add up to one offset, whose high bits select the block and whose low
    // bits select the voxel within it. As above, the indices must be in range.
    unsigned short read(int i, int j, int k) const
    {
        const std::uint32_t o = xOffsets[i] + yOffsets[j] + zOffsets[k];
        return blocks[o >> MedicalVolume<unsigned short>::blockShift][o & MedicalVolume<unsigned short>::blockMask];
    }
};

// TriLinearResampleProcessor::processVoxel with the virtual calls taken out: the same operations
// in the same order (GxImageInterpolator::computeScalar, then
// TriLinearVolumeInterpolation::interpolate), so the values are identical.
template <class Voxels>
struct SampleVisitor {
    // Held by reference, so the Sampling must outlive the walk; runFastPass keeps it on its stack
    // for that time.
    const Sampling& s;
    Voxels voxels;
    float* out;

    // The index is ignored: values are written densely in visiting order, so the output holds just
    // the region's voxels, x fastest.
    void operator()(unsigned int /*index*/, double px, double py, double pz)
    {
        // Goes from index to physical position and back. With spacing 2 and both origins 100,
        // index 5 becomes -90 and then 5 again, less the bias. The detour must not be simplified
        // away: its rounding is part of the result, and the two origins are separate inputs.
        const double qx = px * s.spacing[0] - s.volumeOrigin[0];
        const double qy = py * s.spacing[1] - s.volumeOrigin[1];
        const double qz = pz * s.spacing[2] - s.volumeOrigin[2];
        const double fx = (qx + s.interpolationOrigin[0]) / s.spacing[0] - trilinear::kIndexBias;
        const double fy = (qy + s.interpolationOrigin[1]) / s.spacing[1] - trilinear::kIndexBias;
        const double fz = (qz + s.interpolationOrigin[2]) / s.spacing[2] - trilinear::kIndexBias;
        int lx, hx, ly, hy, lz, hz;
        double wx, wy, wz;
        double value = s.outsideValue;
        // If one axis fails, the later ones are not evaluated and their indices and weights stay
        // unset, so they may be read only inside this branch. The outside value is then written,
        // which keeps one output per visited voxel.
        if (trilinear::locate(fx, s.nx, lx, hx, wx) && trilinear::locate(fy, s.ny, ly, hy, wy) &&
            trilinear::locate(fz, s.nz, lz, hz, wz)) {
            // The two slices may have different pairs, so codes are rescaled before they are
            // blended. Code 100 means 100 under (1, 0) but 150 under (2, -50); halfway between
            // them lies 125, which blending the codes would miss.
            const double lowSlope = s.rescale[lz].first, lowIntercept = s.rescale[lz].second;
            const double highSlope = s.rescale[hz].first, highIntercept = s.rescale[hz].second;
            // The corners are positional: z alternates fastest, then x, then y. Swapping two of
            // them would blend with the wrong weights.
            value = trilinear::blend<double>(
                voxels.read(lx, ly, lz) * lowSlope + lowIntercept, voxels.read(lx, ly, hz) * highSlope + highIntercept,
                voxels.read(hx, ly, lz) * lowSlope + lowIntercept, voxels.read(hx, ly, hz) * highSlope + highIntercept,
                voxels.read(lx, hy, lz) * lowSlope + lowIntercept, voxels.read(lx, hy, hz) * highSlope + highIntercept,
                voxels.read(hx, hy, lz) * lowSlope + lowIntercept, voxels.read(hx, hy, hz) * highSlope + highIntercept,
                wx, wy, wz);
        }
        *out++ = static_cast<float>(value);
    }
};

template <bool withField, class Voxels>
void sampleRegion(const Walk& walk, const DeformationFieldInterpolation* field, const Sampling& sampling,
                  const Voxels& voxels)
{
    walkRegion<withField>(walk, field, SampleVisitor<Voxels>{sampling, voxels, sampling.out});
}

// Runs the whole pass without virtual calls. The processor's output must be contiguous and have
// room for count floats from outputPosition on; neither is checked here.
template <bool withField>
void runFastPass(const Walk& walk, const DeformationFieldInterpolation* field, TriLinearResampleProcessor& processor,
                 std::uint64_t count)
{
    const auto& interpolation = processor.getInterpolation();
    const MedicalVolume<unsigned short>* volume =
        TriLinearVolumeInterpolation<MedicalVolume<unsigned short>, double>::checkSampleable(processor.getVolume());
    // Must come before the next line, since an empty region may leave outputPosition at the end of
    // its storage, where it cannot be dereferenced. The volume check above still runs.
    if (count == 0) return;
    float* out = &*processor.outputPosition;
    const GxVector3D<double>& spacing = volume->getSpacing();
    const GxVector3D<double> volumeOrigin = volume->getOrigin();
    const GxVector3D<double>& interpolationOrigin = interpolation.getOrigin();
    const Sampling sampling{volume->getDimensionX(),
                            volume->getDimensionY(),
                            volume->getDimensionZ(),
                            {spacing.x(), spacing.y(), spacing.z()},
                            {volumeOrigin.x(), volumeOrigin.y(), volumeOrigin.z()},
                            {interpolationOrigin.x(), interpolationOrigin.y(), interpolationOrigin.z()},
                            volume->getRescaleSlopeAndIntercept().data(),
                            interpolation.getOutsideValue(),
                            out};
    if (volume->hasContiguousLayout()) {
        const std::size_t row = volume->getDimensionX();
        sampleRegion<withField>(walk, field, sampling,
                                ContiguousVoxels{volume->getContiguousData(), row, row * volume->getDimensionY()});
    } else {
        sampleRegion<withField>(walk, field, sampling,
                                OffsetTableVoxels{volume->getXOffsets(), volume->getYOffsets(), volume->getZOffsets(),
                                                  volume->getBlocks()});
    }
    // The visitor advanced only its own pointer. This moves the processor's iterator past the
    // values written, for example by 262144 after a slice of 512 x 512.
    std::advance(processor.outputPosition, static_cast<std::ptrdiff_t>(count));
}

template <bool withField>
void runPass(const Walk& walk, const DeformationFieldInterpolation* field,
             GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor, std::uint64_t count)
{
    // Compares the exact type, where a dynamic_cast would also accept derived classes: one that
    // overrides processVoxel must get its calls through the loop below. The equality also makes
    // the static_cast valid.
    if (typeid(processor) == typeid(TriLinearResampleProcessor)) {
        runFastPass<withField>(walk, field, static_cast<TriLinearResampleProcessor&>(processor), count);
        return;
    }
    walkRegion<withField>(walk, field, [&processor](unsigned int index, double px, double py, double pz) {
        processor.processVoxel(index, GxVector3D<double>(px, py, pz));
    });
}

} // namespace

TransformationMapper::TransformationMapper(const GxVector3D<double>& targetOrigin,
                                           const GxVector3D<double>& targetSpacing,
                                           const GxVector3D<double>& sourceOrigin,
                                           const GxVector3D<double>& sourceSpacing)
    : targetOrigin(targetOrigin), targetSpacing(targetSpacing), sourceOrigin(sourceOrigin), sourceSpacing(sourceSpacing)
{
}

// Pairs that cannot be mapped are refused before startMapping, so the processor is not touched by
// a refused call.
void TransformationMapper::map(const GxTransformationPair& pair,
                               GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor) const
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

    // As used here, the matrix takes a target voxel index to a source voxel index; its columns are
    // the source steps for one target voxel along x, y and z.
    const GxMatrix<double> m =
        affine->getSourceToTargetMatrix(targetOrigin, targetSpacing, sourceOrigin, sourceSpacing, 1.0, 1.0, 1.0);
    const GxVector3D<double> start = transformAsPoint(m, GxVector3D<double>(static_cast<double>(regionStart.x()),
                                                                            static_cast<double>(regionStart.y()),
                                                                            static_cast<double>(regionStart.z())));
    Walk walk{};
    // Signed 64-bit differences let an end before its start come out negative, such as 2 - 5 = -3,
    // instead of wrapping to a huge unsigned size. Any empty side then sets all three to zero, so
    // the loops and the count agree.
    walk.width = std::int64_t(regionEnd.x()) - regionStart.x();
    walk.height = std::int64_t(regionEnd.y()) - regionStart.y();
    walk.depth = std::int64_t(regionEnd.z()) - regionStart.z();
    const bool emptyRegion = walk.width <= 0 || walk.height <= 0 || walk.depth <= 0;
    if (emptyRegion) walk.width = walk.height = walk.depth = 0;
    for (unsigned int r = 0; r < 3; ++r) {
        walk.start[r] = start[r];
        walk.dx[r] = m(r, 0);
        // A row has already moved the point by width times column 0, so the row step takes that
        // back. With width 4, m(0,0) = 2 and m(0,1) = 0.5, a row adds 8 and the step is -7.5,
        // leaving the net 0.5. The slice step undoes the rows in the same way.
        walk.dy[r] = m(r, 1) - static_cast<double>(walk.width) * m(r, 0);
        walk.dz[r] = m(r, 2) - static_cast<double>(walk.height) * m(r, 1);
        walk.targetOrigin[r] = targetOrigin[r];
        walk.targetSpacing[r] = targetSpacing[r];
        walk.sourceSpacing[r] = sourceSpacing[r];
    }
    walk.x0 = regionStart.x();
    walk.y0 = regionStart.y();
    walk.z0 = regionStart.z();
    // Unsigned arithmetic: the index wraps modulo 2^32 like the running counter it stands for.
    const unsigned int nx = targetDimensions.x(), ny = targetDimensions.y();
    // For a 10 x 8 target and a region 4 wide and 3 high, the row gap is 6 and the slice gap 50: a
    // row advances the index by 4 + 6 = 10 and a slice by 30 + 50 = 80. The region's z start is
    // not included, so the index counts from its first slice.
    walk.firstIndex = regionStart.x() + nx * regionStart.y();
    walk.rowGap = nx - static_cast<unsigned int>(walk.width);
    walk.sliceGap = nx * (ny - static_cast<unsigned int>(walk.height));
    const std::uint64_t count = std::uint64_t(walk.width) * std::uint64_t(walk.height) * std::uint64_t(walk.depth);

    // Called once per pass, for an empty region too, and before the fast route reads
    // outputPosition.
    processor.startMapping();

    GxDdfTransformation::Field* field = nullptr;
    if (pair.isComposite()) {
        if (auto* rbf = dynamic_cast<GxRbfTransformation*>(pair.getSecond())) {
            unsigned int f[3] = {1, 1, 1};
            // The factors come from the dimensions of the whole target and not from the region, so
            // mapping a volume slice by slice uses the same field grid for each slice.
            GxSubsampleFactors().get(targetDimensions.x(), targetDimensions.y(), targetDimensions.z(), kFieldPointLimit,
                                     f[0], f[1], f[2]);
            GxVector3D<unsigned int> grid;
            GxVector3D<double> gridSpacing;
            for (unsigned int k = 0; k < 3; ++k) {
                grid[k] = GxSubsampleFactors::getNumberOfPoints(targetDimensions[k], f[k]);
                // Fewer points need wider spacing to span the same extent: with factor 4, a
                // spacing of 0.5 becomes 2.
                gridSpacing[k] = fieldGridSpacing[k] * f[k];
            }
            // The field lies in the target's physical frame: its grid starts at target voxel 0.
            field = rbf->computeDeformationField(grid, gridSpacing, targetOrigin);
        } else if (auto* ddf = dynamic_cast<GxDdfTransformation*>(pair.getSecond())) {
            field = ddf->getDeformationField();
        }
    }

    // The field stays null for a pair without a second component or with one of another kind, and
    // the walk is then purely affine. Choosing the template here spares a test per voxel.
    if (field != nullptr) {
        const DeformationFieldInterpolation fieldInterpolation(field, GxVector3D<float>(0.0f, 0.0f, 0.0f));
        runPass<true>(walk, &fieldInterpolation, processor, count);
    } else {
        runPass<false>(walk, nullptr, processor, count);
    }
}

} // namespace com::velorn::imaging
