#include <PickingRegion.h>

#include <ProjectionBatch.h>
#include <ProjectionColumns.h>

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

// Among the samples of the ray of `column` in slice `slice` that count, the voxel nearest to the
// last of lowest depth for which better(value, best) or an equal value holds, best starting at
// start. A sample beside a run's end blends the end voxel with *absent where absent is given
// (its voxel then the end voxel), else counts within half a voxel of it.
template <class Better>
GxVector3D<double> chooseSample(const PickingRegion& region, const LinearSampling::Lines& lines, double column,
                                unsigned int slice, const GxVoxelSampler& sampler, const double* absent, double start,
                                Better better)
{
    const double base = lines.basePositionOf(column);
    double best = start, bestDepth = std::numeric_limits<double>::infinity();
    GxVector3D<double> picked = kNoVoxel;
    const auto voxelAt = [&](std::int32_t along, std::int32_t line) {
        return lines.acrossRows ? GxVector3D<double>(along, line, slice) : GxVector3D<double>(line, along, slice);
    };
    const auto counts = [&](std::int32_t along, std::int32_t line) {
        if (along < 0 || along >= lines.length) return false;
        const GxVector3D<double> voxel = voxelAt(along, line);
        const int index[3] = {static_cast<int>(voxel.x()), static_cast<int>(voxel.y()), static_cast<int>(slice)};
        return region.contains(index);
    };
    for (std::int32_t line = 0; line < lines.lines; ++line) {
        const double at = base + lines.offsetOf(line);
        if (!(at > -1.0 && at < lines.length)) continue;
        const double whole = std::floor(at);
        const auto first = static_cast<std::int32_t>(whole);
        const double weight = at - whole;
        const bool low = counts(first, line), high = counts(first + 1, line);
        double value;
        std::int32_t nearest;
        if (low && high) {
            value = sampler.valueAt(voxelAt(first, line)) * (1.0 - weight) +
                    sampler.valueAt(voxelAt(first + 1, line)) * weight;
            nearest = weight < 0.5 ? first : first + 1;
        } else if (low && absent != nullptr) {
            nearest = first;
            value = sampler.valueAt(voxelAt(nearest, line)) * (1.0 - weight) + *absent * weight;
        } else if (high && absent != nullptr) {
            nearest = first + 1;
            value = *absent * (1.0 - weight) + sampler.valueAt(voxelAt(nearest, line)) * weight;
        } else if (low && weight < 0.5) {
            nearest = first;
            value = sampler.valueAt(voxelAt(nearest, line));
        } else if (high && weight >= 0.5) {
            nearest = first + 1;
            value = sampler.valueAt(voxelAt(nearest, line));
        } else {
            continue;
        }
        const GxVector3D<double> position = voxelAt(0, line) + (lines.acrossRows ? GxVector3D<double>(at, 0.0, 0.0)
                                                                                   : GxVector3D<double>(0.0, at, 0.0));
        const double depth = ProjectionBatch::depthOf(*region.indexToWorld, position.x(), position.y(), region.slices);
        if (better(value, best) || (value == best && depth <= bestDepth)) {
            best = value;
            bestDepth = depth;
            picked = voxelAt(nearest, line);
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

GxVector3D<double> PickingRegion::brightestSampled(const LinearSampling::Lines& lines, double column,
                                                   unsigned int slice, const GxVoxelSampler& sampler,
                                                   double darkest) const
{
    return chooseSample(*this, lines, column, slice, sampler, &darkest, -2000.0,
                        [](double value, double best) { return value > best; });
}

GxVector3D<double> PickingRegion::darkestSampled(const LinearSampling::Lines& lines, double column, unsigned int slice,
                                                 const GxVoxelSampler& sampler) const
{
    return chooseSample(*this, lines, column, slice, sampler, nullptr, std::numeric_limits<double>::infinity(),
                        [](double value, double best) { return value < best; });
}

GxVector3D<double> PickingRegion::crossingSampled(const ProjectionColumns& columns, double column, unsigned int slice,
                                                  double depth) const
{
    // The ray is the line of voxel index points (x, y) whose column is `column`; the plane, those
    // of the given depth (both at the middle slice's depth, as the slab measures it): two linear
    // equations in x and y.
    const double* a = indexToWorld->data(); // column-major: a[c * 4 + r]
    const double sx = columns.getColumnStepX(), sy = columns.getGeometry().columnStepY;
    const double middle = (static_cast<double>(slices) - 1.0) * 0.5;
    const double columnAt = column - columns.columnPosition(0.0, 0.0);
    const double depthAt = depth - (a[9] * middle + a[13]);
    const double determinant = sx * a[5] - sy * a[1];
    if (determinant == 0.0 || !std::isfinite(determinant)) return kNoVoxel;
    const double x = (columnAt * a[5] - sy * depthAt) / determinant;
    const double y = (sx * depthAt - columnAt * a[1]) / determinant;
    // Beyond the volume on either side (or not a number): no voxel, and no rounding out of range.
    if (!(x >= -0.5 && y >= -0.5 && x < 2.0e9 && y < 2.0e9)) return kNoVoxel;
    const int index[3] = {com::velorn::floor(x + 0.5), com::velorn::floor(y + 0.5), static_cast<int>(slice)};
    if (!contains(index)) return kNoVoxel;
    return GxVector3D<double>(index[0], index[1], index[2]);
}
