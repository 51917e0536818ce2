#pragma once

// The projections written from their definitions, one voxel at a time along each column: every
// voxel that counts lands in the column its (x, y) position falls into after the turn, and each
// row is rescaled with its slice's pair.

#include <GxPrinters.h>
#include <GxProjectionMode.h>
#include <GxRendererProjection2D.h>

#include <vlCore/Numeric.h>
#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace plain_projection {

using com::velorn::imaging::MedicalVolume;

// The voxels that count: inclusive index bounds and, with a slab, the depths (turned world y) of
// the voxel columns kept.
struct Region {
    int first[3];
    int last[3];
    bool hasSlab;
    double slabLow;
    double slabHigh;
};

inline Region wholeVolume(const MedicalVolume<unsigned short>& v)
{
    return {{0, 0, 0},
            {static_cast<int>(v.getDimensionX()) - 1, static_cast<int>(v.getDimensionY()) - 1,
             static_cast<int>(v.getDimensionZ()) - 1},
            false,
            0.0,
            0.0};
}

// The depth of voxel column (x, y): its voxel on the middle slice, carried to the turned world.
inline double columnDepth(const MedicalVolume<unsigned short>& v, const GxMatrix<double>& indexToWorld, int x, int y)
{
    return transformAsPoint(indexToWorld,
                            GxVector3D<double>(x, y, (static_cast<double>(v.getDimensionZ()) - 1.0) * 0.5))
        .y();
}

// Whether voxel column (x, y) counts: inside the region's x and y bounds and, with a slab, at a
// depth within it.
inline bool columnCounts(const MedicalVolume<unsigned short>& v, const GxMatrix<double>& indexToWorld, const Region& r,
                         int x, int y)
{
    if (x < r.first[0] || x > r.last[0] || y < r.first[1] || y > r.last[1]) return false;
    if (!r.hasSlab) return true;
    const double depth = columnDepth(v, indexToWorld, x, y);
    return depth >= r.slabLow && depth <= r.slabHigh;
}

// What a renderer counts at angle: its crop box and, with a slab, the depths about the centre
// plane, which lies beyond the axis by the offset seen from the front and before it from behind.
inline Region regionOf(const GxRendererProjection2D& r, double angle)
{
    const GxVector3D<int> first = r.getCropBoxFirst(), last = r.getCropBoxLast();
    const double centre = angle >= 180.0 ? r.getSlabOffset() : -r.getSlabOffset();
    return {{first.x(), first.y(), first.z()},
            {last.x(), last.y(), last.z()},
            r.hasSlab(),
            centre - r.getSlabThickness() * 0.5,
            centre + r.getSlabThickness() * 0.5};
}

// Where the voxel columns land in a projection width columns wide: one unit of the larger
// in-plane spacing along the turned world's x axis, centred at the grid's n / 2, the terms added
// in the projection's order.
class Columns {
public:
    Columns(const MedicalVolume<unsigned short>& v, double projectedWidth, unsigned int width,
            const GxMatrix<double>& indexToWorld)
        : nx(static_cast<int>(v.getDimensionX())), ny(static_cast<int>(v.getDimensionY())),
          lastColumn(static_cast<int>(width) - 1), halfWidth(projectedWidth * 0.5)
    {
        const GxVector3D<double>& s = v.getSpacing();
        const double inverseMaxSpacing = s.x() < s.y() ? 1.0 / s.y() : 1.0 / s.x();
        const GxVector3D<double> o = transformAsPoint(indexToWorld, GxVector3D<double>(0, 0, 0));
        stepX = (transformAsPoint(indexToWorld, GxVector3D<double>(nx, 0, 0)).x() - o.x()) * inverseMaxSpacing / nx;
        stepY = (transformAsPoint(indexToWorld, GxVector3D<double>(0, ny, 0)).x() - o.x()) * inverseMaxSpacing / ny;
    }

    // The fractional column of voxel column (x, y), before the rounding.
    double position(int x, int y) const { return ((x - nx * 0.5) * stepX + (y - ny * 0.5) * stepY) + halfWidth; }
    // The column it lands in.
    int of(int x, int y) const
    {
        return std::max(0, std::min(com::velorn::floor(position(x, y) + 0.4999999), lastColumn));
    }

private:
    int nx, ny, lastColumn;
    double halfWidth, stepX, stepY;
};

// The smallest rescaled value of any voxel.
inline double lowestValue(const MedicalVolume<unsigned short>& v)
{
    double lowest = std::numeric_limits<double>::infinity();
    for (unsigned int z = 0; z < v.getDimensionZ(); ++z) {
        const auto& pair = v.getRescaleSlopeAndIntercept()[z];
        for (unsigned int y = 0; y < v.getDimensionY(); ++y)
            for (unsigned int x = 0; x < v.getDimensionX(); ++x)
                lowest = std::min(lowest, v.getVoxel(x, y, z) * pair.first + pair.second);
    }
    return lowest;
}

// The projection of size.x() columns by size.y() rows: the maximum of the stored values starting
// from 10, the minimum, or the exact mean, rescaled; a minimum or average pixel without a voxel
// shows empty, as does every pixel of a slice outside the region (10 rescaled for the maximum).
inline std::vector<float> project(const MedicalVolume<unsigned short>& v, double projectedWidth,
                                  const GxVector3D<unsigned int>& size, const GxMatrix<double>& indexToWorld,
                                  GxProjectionMode mode, const Region& region, float empty)
{
    const int nx = static_cast<int>(v.getDimensionX()), ny = static_cast<int>(v.getDimensionY());
    const Columns columns(v, projectedWidth, size.x(), indexToWorld);
    std::vector<char> kept(std::size_t(nx) * ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) kept[std::size_t(y) * nx + x] = columnCounts(v, indexToWorld, region, x, y);
    std::vector<float> out(std::size_t(size.x()) * size.y());
    for (unsigned int z = 0; z < size.y(); ++z) {
        const bool sliceCounts = static_cast<int>(z) >= region.first[2] && static_cast<int>(z) <= region.last[2];
        std::vector<std::uint16_t> largest(size.x(), 10), smallest(size.x(), 0xffff);
        std::vector<std::uint64_t> sums(size.x(), 0), numbers(size.x(), 0);
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                if (!sliceCounts || !kept[std::size_t(y) * nx + x]) continue;
                const int c = columns.of(x, y);
                const std::uint16_t value = v.getVoxel(x, y, z);
                largest[c] = std::max(largest[c], value);
                smallest[c] = std::min(smallest[c], value);
                sums[c] += value;
                ++numbers[c];
            }
        }
        const auto& pair = v.getRescaleSlopeAndIntercept()[z];
        for (unsigned int c = 0; c < size.x(); ++c) {
            float& pixel = out[z * size.x() + c];
            if (mode == GxProjectionMode::maximum) {
                pixel = static_cast<float>(static_cast<double>(largest[c]) * pair.first + pair.second);
            } else if (numbers[c] == 0) {
                pixel = empty;
            } else if (mode == GxProjectionMode::minimum) {
                pixel = static_cast<float>(static_cast<double>(smallest[c]) * pair.first + pair.second);
            } else {
                pixel = static_cast<float>(static_cast<double>(sums[c]) / numbers[c] * pair.first + pair.second);
            }
        }
    }
    return out;
}

} // namespace plain_projection
