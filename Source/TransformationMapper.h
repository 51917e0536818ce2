#pragma once

#include <vlMipExport.h>

#include <GxImageInterpolator.h>
#include <GxTransformationMappingProcessor.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxVector3D.h>
#include <vlTransformation/GxTransformationPair.h>

#include <vector>

namespace com::velorn::imaging {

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
// A pass runs on the calling thread and keeps no state.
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
