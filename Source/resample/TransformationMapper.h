#pragma once

#include <vlMipExport.h>

#include <GxImageInterpolator.h>
#include <GxTransformationMappingProcessor.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>
#include <vlTransformation/GxTransformationPair.h>

#include <memory>
#include <vector>

namespace com::velorn::imaging {

class DeformationFieldInterpolation;

// The processor Resample uses: trilinear samples of a 16-bit volume, in physical units, written
// to a float buffer. TransformationMapper::mapTriLinear runs it through a loop without virtual
// calls that computes the same values as map does through its virtual calls, bit for bit.
using TriLinearResampleProcessor =
    GxImageInterpolator<MedicalVolume<unsigned short>,
                        TriLinearVolumeInterpolation<MedicalVolume<unsigned short>, double>,
                        std::vector<float>::iterator>;

// One mapping pass: walks a box-shaped region of a target grid and hands each target voxel's
// fractional source voxel index to a processor. The pair's first component must be a
// GxAffineTransformation; a second component adds a displacement field: a GxRbfTransformation is
// evaluated on a subsampled copy of the target grid, a GxDdfTransformation supplies its own field,
// and the displacement at the target voxel's physical position, divided by the source spacing, is
// added to the affine result. A mappable second component of another kind is ignored.
//
// Coordinates follow the library's position rule on both grids: index * spacing - origin. The
// owner sets targetDimensions, fieldGridSpacing and the region directly before each pass; the
// region is not checked against targetDimensions (the processor's output must hold the region).
// A pass runs on the calling thread and keeps no state; a SlicePass spreads the passes of whole
// slices over threads.
class VLMIP_API TransformationMapper {
public:
    TransformationMapper(const GxVector3D<double>& targetOrigin, const GxVector3D<double>& targetSpacing,
                         const GxVector3D<double>& sourceOrigin, const GxVector3D<double>& sourceSpacing);

    // Checks the pair, throwing EmptyTransformationException, NonMappableTransformationException
    // or FirstComponentNotAffineTransformationException (in that order) before the processor is
    // touched; then calls startMapping and processVoxel for every voxel of the region, x fastest.
    // index is x + nx * y + nx * ny * (z - z0) for voxel (x, y, z), with nx and ny from
    // targetDimensions. Unusable geometry (a spacing that is zero or not finite) throws
    // com::velorn::RuntimeException, and exceptions of the transformations and the processor
    // pass through.
    void map(const GxTransformationPair& pair,
             GxTransformationMappingProcessor<MedicalVolume<unsigned short>>& processor) const;
    // map for the trilinear processor: the same checks, visits and values, computed in batches of
    // a row without virtual calls by the same source-index, cell and blend functions as the
    // processor's own.
    void mapTriLinear(const GxTransformationPair& pair, TriLinearResampleProcessor& processor) const;

    // mapTriLinear over whole target slices, set up once for callers that split the slices, or
    // the rows of one slice, over threads. The constructor makes the pair's checks (map's, in
    // map's order), takes the affine matrix and fetches the displacement field (computing a
    // radial-basis field) on the calling thread, and calls no processor operation. mapRows may
    // then run on several threads at once. The mapper (its grids and targetDimensions), the pair
    // and the processor must outlive the pass and stay unchanged while it is used.
    class VLMIP_API SlicePass {
    public:
        SlicePass(const TransformationMapper& mapper, const GxTransformationPair& pair,
                  const TriLinearResampleProcessor& processor);
        ~SlicePass();
        SlicePass(const SlicePass&) = delete;
        SlicePass& operator=(const SlicePass&) = delete;

        // Rows [rowBegin, rowEnd) of target slice z, nx floats a row from out: bit for bit what
        // mapTriLinear writes for them in a pass over regionStart (0, 0, z), regionEnd
        // (nx, ny, z + 1). That pass advances its source point by additions from the slice's
        // first voxel, so rows further down first add their way over the rows above them (three
        // dependent additions a voxel). Rows must lie within targetDimensions.
        void mapRows(unsigned int z, unsigned int rowBegin, unsigned int rowEnd, float* out) const;

    private:
        const TransformationMapper& mapper;
        const TriLinearResampleProcessor& processor;
        GxMatrix<double> sourceIndexFromTargetIndex;
        std::unique_ptr<const DeformationFieldInterpolation> field;
    };

    GxVector3D<double> targetOrigin;
    GxVector3D<double> targetSpacing;
    GxVector3D<double> sourceOrigin;
    GxVector3D<double> sourceSpacing;
    GxVector3D<unsigned int> targetDimensions;
    // Spacing of the target grid that a radial-basis field is subsampled from.
    GxVector3D<double> fieldGridSpacing{1.0, 1.0, 1.0};
    GxVector3D<unsigned int> regionStart; // first voxel of the region (x0, y0, z0)
    GxVector3D<unsigned int> regionEnd;   // one past its last voxel on each axis (x1, y1, z1)

    // Grid points of a radial-basis field: a subsampled grid can hold at most this many.
    static constexpr unsigned int kFieldPointLimit = 262144;
};

} // namespace com::velorn::imaging
