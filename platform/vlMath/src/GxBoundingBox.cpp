/*
 * Describes a box that may be turned against the coordinate axes by its centre, three axis vectors
 * and full extents, and derives its origin corner and axis-aligned bounds from them.
 */
#include <vlMath/GxBoundingBox.h>

#include <algorithm>

GxBoundingBox::GxBoundingBox()
    : axes{GxVector3D<double>(1, 0, 0), GxVector3D<double>(0, 1, 0), GxVector3D<double>(0, 0, 1)}
{
}

GxBoundingBox::GxBoundingBox(const GxVector3D<double> axes[3], const GxVector3D<double>& centre,
                             const double extents[3])
    : axes{axes[0], axes[1], axes[2]}, extents(extents[0], extents[1], extents[2]), centre(centre)
{
    origin = centre - 0.5 * extents[0] * axes[0] - 0.5 * extents[1] * axes[1] - 0.5 * extents[2] * axes[2];
}

void GxBoundingBox::ComputeBounds(double bounds[6]) const
{
    for (int k = 0; k < 3; ++k) {
        bounds[2 * k] = centre[k];
        bounds[2 * k + 1] = centre[k];
    }
    for (int corner = 0; corner < 8; ++corner) {
        GxVector3D<double> p = centre;
        for (int axis = 0; axis < 3; ++axis) {
            // Bit number axis of corner picks the side, so 0 to 7 visit each corner once: corner 5
            // (binary 101) takes the plus side on axes 0 and 2 and the minus side on axis 1.
            const double half = ((corner >> axis) & 1) ? 0.5 * extents[axis] : -0.5 * extents[axis];
            p += half * axes[axis];
        }
        for (int k = 0; k < 3; ++k) {
            bounds[2 * k] = std::min(bounds[2 * k], p[k]);
            bounds[2 * k + 1] = std::max(bounds[2 * k + 1], p[k]);
        }
    }
}
