#include <PickingRegion.h>

#include <ProjectionBatch.h>

#include <vlCore/Numeric.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

const GxVector3D<double> kNoVoxel(-1.0, -1.0, -1.0);

void roundToIndex(const GxVector3D<double>& p, int index[3])
{
    for (unsigned int k = 0; k < 3; ++k) index[k] = com::velorn::floor(p[k] + 0.5);
}

// Walks the ray's positions that lie in the volume and the region, and keeps the index of the
// last one for which better(value, best) holds, best starting at start. A region of the whole
// volume without a slab holds every position inside the volume, which Restricted false spares
// testing.
template <bool Restricted, class Better>
GxVector3D<double> walkIn(const PickingRegion& region, const PickingRay& ray, double start, Better better)
{
    double best = start;
    int picked[3] = {-1, -1, -1};
    GxVector3D<double> p = ray.position;
    for (unsigned int i = 0; i < ray.steps; ++i) {
        p += ray.step;
        if (!ray.sampler->isInside(p)) continue;
        int index[3];
        if (Restricted) {
            roundToIndex(p, index);
            if (!region.contains(index)) continue;
        }
        const double value = ray.sampler->valueAt(p);
        if (better(value, best)) {
            best = value;
            if (!Restricted) roundToIndex(p, index);
            for (unsigned int k = 0; k < 3; ++k) picked[k] = index[k];
        }
    }
    return GxVector3D<double>(picked[0], picked[1], picked[2]);
}

template <class Better>
GxVector3D<double> walk(const PickingRegion& region, const PickingRay& ray, double start, Better better)
{
    const GxVector3D<double>& upper = ray.sampler->getUpperBound();
    bool whole = !region.hasSlab;
    // The sampler's bounds are the last indices plus 0.49999.
    for (unsigned int k = 0; k < 3; ++k)
        whole = whole && region.first[k] <= 0 && region.last[k] >= com::velorn::floor(upper[k]);
    return whole ? walkIn<false>(region, ray, start, better) : walkIn<true>(region, ray, start, better);
}

// Among the pixel's voxels in the region, the last of lowest depth for which better(value, best)
// or an equal value holds, best starting at start.
template <class Better>
GxVector3D<double> choose(const PickingRegion& region, const DrawnPicture::Pixel& pixel,
                          const GxVoxelSampler& sampler, double start, Better better)
{
    double best = start, bestDepth = std::numeric_limits<double>::infinity();
    GxVector3D<double> picked = kNoVoxel;
    for (const DrawnPicture::VoxelColumn& column : pixel.voxelColumns) {
        const int index[3] = {column.x, column.y, static_cast<int>(pixel.slice)};
        if (!region.contains(index)) continue;
        const GxVector3D<double> voxel(column.x, column.y, pixel.slice);
        const double value = sampler.valueAt(voxel);
        const double depth = ProjectionBatch::depthOf(*region.indexToWorld, column.x, column.y, region.slices);
        if (better(value, best) || (value == best && depth <= bestDepth)) {
            best = value;
            bestDepth = depth;
            picked = voxel;
        }
    }
    return picked;
}

} // namespace

PickingRegion PickingRegion::wholeVolume(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                         const GxMatrix<double>& indexToWorld)
{
    const GxVector3D<unsigned int> d = volume.getDimensions();
    PickingRegion region{{0, 0, 0}, {0, 0, 0}, false, 0.0, 0.0, &indexToWorld, volume.getDimensionZ()};
    for (unsigned int k = 0; k < 3; ++k) region.last[k] = static_cast<int>(std::min<unsigned int>(d[k], INT32_MAX)) - 1;
    return region;
}

bool PickingRegion::contains(const int index[3]) const
{
    for (unsigned int k = 0; k < 3; ++k) {
        if (index[k] < first[k] || index[k] > last[k]) return false;
    }
    if (!hasSlab) return true;
    const double depth = ProjectionBatch::depthOf(*indexToWorld, index[0], index[1], slices);
    return depth >= slabLow && depth <= slabHigh;
}

GxVector3D<double> PickingRegion::brightestAlong(const PickingRay& ray) const
{
    // Among equal maxima the farthest along the ray wins; values below -2000 are never picked.
    return walk(*this, ray, -2000.0, [](double value, double best) { return value >= best; });
}

GxVector3D<double> PickingRegion::darkestAlong(const PickingRay& ray) const
{
    return walk(*this, ray, std::numeric_limits<double>::infinity(),
                [](double value, double best) { return value <= best; });
}

GxVector3D<double> PickingRegion::crossingAlong(const PickingRay& ray, double depth) const
{
    // The depth changes linearly along the ray, by the depth row of the matrix applied to one step.
    const double* a = indexToWorld->data(); // column-major: a[c * 4 + r]
    const GxVector3D<double>& p = ray.position;
    const GxVector3D<double>& d = ray.step;
    const double atEntry = a[1] * p.x() + a[5] * p.y() + a[9] * p.z() + a[13];
    const double perStep = a[1] * d.x() + a[5] * d.y() + a[9] * d.z();
    if (perStep == 0.0 || !std::isfinite(perStep)) return kNoVoxel;
    const double steps = (depth - atEntry) / perStep;
    const GxVector3D<double> crossing(p.x() + steps * d.x(), p.y() + steps * d.y(), p.z() + steps * d.z());
    if (!ray.sampler->isInside(crossing)) return kNoVoxel;
    int index[3];
    roundToIndex(crossing, index);
    for (unsigned int k = 0; k < 3; ++k) {
        if (index[k] < first[k] || index[k] > last[k]) return kNoVoxel;
    }
    return GxVector3D<double>(index[0], index[1], index[2]);
}

GxVector3D<double> PickingRegion::brightestIn(const DrawnPicture::Pixel& pixel, const GxVoxelSampler& sampler) const
{
    return choose(*this, pixel, sampler, -2000.0, [](double value, double best) { return value > best; });
}

GxVector3D<double> PickingRegion::darkestIn(const DrawnPicture::Pixel& pixel, const GxVoxelSampler& sampler) const
{
    return choose(*this, pixel, sampler, std::numeric_limits<double>::infinity(),
                  [](double value, double best) { return value < best; });
}

GxVector3D<double> PickingRegion::crossingIn(const DrawnPicture::Pixel& pixel, double depth, double reach) const
{
    double nearest = std::numeric_limits<double>::infinity(), nearestDepth = 0.0;
    double lowest = std::numeric_limits<double>::infinity(), highest = -lowest;
    GxVector3D<double> picked = kNoVoxel;
    for (const DrawnPicture::VoxelColumn& column : pixel.voxelColumns) {
        const int index[3] = {column.x, column.y, static_cast<int>(pixel.slice)};
        if (!contains(index)) continue;
        const double d = ProjectionBatch::depthOf(*indexToWorld, column.x, column.y, slices);
        lowest = std::min(lowest, d);
        highest = std::max(highest, d);
        const double distance = std::fabs(d - depth);
        // Of two as near, the farther from the viewer, as the walks take it.
        if (distance < nearest || (distance == nearest && d < nearestDepth)) {
            nearest = distance;
            nearestDepth = d;
            picked = GxVector3D<double>(column.x, column.y, pixel.slice);
        }
    }
    if (depth < lowest - reach || depth > highest + reach) return kNoVoxel;
    return picked;
}
