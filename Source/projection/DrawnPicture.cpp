/*
 * Maps between voxel indices, projection pixels and screen points for a fitted picture that may be
 * mirrored or flipped. screenPoint goes from voxel to screen; positionAt undoes the fitting and
 * mirroring, and pixelAt builds on it to gather the voxel columns that fold into the pixel found.
 * Both directions use a ProjectionColumns built with the same arguments, so they share one rule
 * for the column a voxel is drawn in.
 */
#include <DrawnPicture.h>

#include <ProjectionColumns.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kernels = com::velorn::imaging::kernels;

GxVector3D<double> DrawnPicture::screenPoint(const GxVector3D<double>& index, bool clampToEdges) const
{
    const double w = projection.getWidth(), h = projection.getHeight();
    const ProjectionColumns columns(volume, projection.indexToWorldMatrix, projectedWidth, projection.getWidth());
    double c = columns.columnPosition(index.x(), index.y());
    if (clampToEdges) c = std::clamp(c, 0.0, w - 1.0);
    double r = index.z();
    if (mirrored) c = w - 1.0 - c;
    if (flipped) r = h - 1.0 - r;
    const double rx = w / rectWidth, ry = h / rectHeight;
    // The half moves from pixel centres at whole numbers to pixel edges: with 4 projection pixels
    // shown over 8 screen pixels, rx is 0.5 and column 0 lands at left + 1, the middle of its two
    // screen pixels.
    return GxVector3D<double>(left + (c + 0.5) / rx, top + (r + 0.5) / ry, 0.0);
}

bool DrawnPicture::positionAt(double x, double y, double& column, unsigned int& slice) const
{
    const double u = x - left, v = y - top;
    // Written as a negated test so that a NaN coordinate also counts as outside; the outputs are
    // then left untouched.
    if (!(u >= 0.0 && u < rectWidth && v >= 0.0 && v < rectHeight)) return false;
    const double w = projection.getWidth(), h = projection.getHeight();
    double c = u * (w / rectWidth) - 0.5;
    double r = v * (h / rectHeight) - 0.5;
    if (mirrored) c = w - 1.0 - c;
    if (flipped) r = h - 1.0 - r;
    column = c;
    slice = static_cast<unsigned int>(std::clamp(std::floor(r + 0.5), 0.0, h - 1.0));
    return true;
}

bool DrawnPicture::pixelAt(double x, double y, Pixel& pixel) const
{
    double c;
    if (!positionAt(x, y, c, pixel.slice)) return false;
    const double w = projection.getWidth();
    const auto column = static_cast<std::int32_t>(std::clamp(std::floor(c + 0.5), 0.0, w - 1.0));
    pixel.voxelColumns.clear();

    const ProjectionColumns columns(volume, projection.indexToWorldMatrix, projectedWidth, projection.getWidth());
    const kernels::ColumnGeometry& g = columns.getGeometry();
    const auto consider = [&](std::int32_t i, std::int32_t j) {
        if (kernels::columnOf(g, kernels::rowTermOf(g, j), i) != column) return;
        pixel.voxelColumns.push_back({i, j});
    };
    // The column position is affine in the index: along the axis it changes faster on, the
    // voxels of one column form a run, found by solving for its ends (widened by a voxel for
    // the rounding) and checked voxel by voxel with the projection's own rule.
    const double stepX = columns.getColumnStepX(), stepY = g.columnStepY;
    // The first and last columns also hold the voxels clamped into them.
    const double lowEnd = column == 0 ? -1e300 : column - 0.5 - g.halfProjectedWidth;
    const double highEnd = column == g.lastColumn ? 1e300 : column + 0.5 - g.halfProjectedWidth;
    const auto run = [](double from, double to, double step, double centre, std::int32_t count, std::int32_t& first,
                        std::int32_t& last) {
        double a = from / step + centre, b = to / step + centre;
        if (a > b) std::swap(a, b);
        // Clamping before the cast keeps the huge end values within the integer's range. With step
        // 0.5, centre 10 and bounds -0.5 and 0.5, the ends 9 and 11 widen to 8 and 12, and
        // consider drops what does not belong.
        first = static_cast<std::int32_t>(std::clamp(std::floor(a) - 1.0, 0.0, count - 1.0));
        last = static_cast<std::int32_t>(std::clamp(std::ceil(b) + 1.0, 0.0, count - 1.0));
    };
    // Dividing by the larger step keeps the runs short and the divisor away from zero.
    if (std::fabs(stepX) >= std::fabs(stepY) && stepX != 0.0) {
        for (std::int32_t j = 0; j < g.dimY; ++j) {
            const double rowTerm = kernels::rowTermOf(g, j);
            std::int32_t first = 0, last = 0;
            run(lowEnd - rowTerm, highEnd - rowTerm, stepX, columns.getHalfDimX(), g.dimX, first, last);
            for (std::int32_t i = first; i <= last; ++i) consider(i, j);
        }
    } else if (stepY != 0.0) {
        for (std::int32_t i = 0; i < g.dimX; ++i) {
            const double xTerm = g.xTerms[i];
            std::int32_t first = 0, last = 0;
            run(lowEnd - xTerm, highEnd - xTerm, stepY, g.halfDimY, g.dimY, first, last);
            for (std::int32_t j = first; j <= last; ++j) consider(i, j);
        }
    } else {
        // With both steps zero the voxel columns share one position, so there is no run to solve
        // for and each is tested.
        for (std::int32_t j = 0; j < g.dimY; ++j)
            for (std::int32_t i = 0; i < g.dimX; ++i) consider(i, j);
    }
    return true;
}
