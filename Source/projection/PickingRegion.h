#pragma once

#include <DrawnPicture.h>
#include <GxVoxelSampler.h>
#include <LinearSampling.h>
#include <PickingRay.h>

#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>

// The voxels a projection with a crop box and a slab counts, for picking: those in the box and,
// with a slab, whose voxel column's depth (ProjectionBatch::depthOf) lies in [slabLow, slabHigh].
// The answers for each mode, restricted to them: along a picking ray where the picture is the
// camera's view, among the voxels of a projection pixel where it is not (DrawnPicture). Not
// installed: the renderers' getVolumeIndexFromScreenPoint is the interface.
struct PickingRegion {
    int first[3];
    int last[3];
    bool hasSlab;
    double slabLow;
    double slabHigh;
    // The projection's voxel index to turned world matrix, and the volume's slices.
    const GxMatrix<double>* indexToWorld;
    std::uint32_t slices;

    // The whole volume, without a slab.
    static PickingRegion wholeVolume(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                     const GxMatrix<double>& indexToWorld);

    bool contains(const int index[3]) const;

    // The brightest voxel of the region among the ray's positions that the sampler finds inside
    // (the farthest among equal values, none below -2000): the maximum-intensity pick;
    // (-1, -1, -1) when none.
    GxVector3D<double> brightestAlong(const PickingRay& ray) const;
    // The darkest, the farthest among equal values; (-1, -1, -1) when none.
    GxVector3D<double> darkestAlong(const PickingRay& ray) const;
    // The voxel nearest to where the ray crosses the plane of the given depth (turned world y),
    // when the volume and the box hold it; (-1, -1, -1) otherwise, or for a ray along the plane.
    GxVector3D<double> crossingAlong(const PickingRay& ray, double depth) const;

    // The same among the voxels of a projection pixel that count, the depth of each being its
    // voxel column's: the brightest (the farthest, of lowest depth, among equal values; none
    // below -2000), the darkest (the farthest among equal values), and the one nearest to the
    // plane of the given depth when the plane passes through them (between their depths, or
    // within reach millimetres of the nearest). (-1, -1, -1) when none.
    GxVector3D<double> brightestIn(const DrawnPicture::Pixel& pixel, const GxVoxelSampler& sampler) const;
    GxVector3D<double> darkestIn(const DrawnPicture::Pixel& pixel, const GxVoxelSampler& sampler) const;
    GxVector3D<double> crossingIn(const DrawnPicture::Pixel& pixel, double depth, double reach) const;

    // The same for a linearly sampled picture, along the ray of fractional column `column` of
    // slice `slice`, among the samples that count as LinearSampling takes them (a sample between
    // two voxels of the region blends them): the voxel nearest to the brightest sample (of equal
    // values the farthest, of lowest depth; none below -2000), beside the region's edge the
    // blend of its voxel with `darkest`, the slice's value of a stored 0; the voxel nearest to
    // the darkest; the voxel nearest to where the ray crosses the plane of the given depth, when
    // the region holds it. (-1, -1, -1) when none.
    GxVector3D<double> brightestSampled(const LinearSampling::Lines& lines, double column, unsigned int slice,
                                        const GxVoxelSampler& sampler, double darkest) const;
    GxVector3D<double> darkestSampled(const LinearSampling::Lines& lines, double column, unsigned int slice,
                                      const GxVoxelSampler& sampler) const;
    GxVector3D<double> crossingSampled(const ProjectionColumns& columns, double column, unsigned int slice,
                                       double depth) const;
};
