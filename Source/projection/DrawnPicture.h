#pragma once

#include <GxRenderedImage.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>
#include <vector>

// A projection as the renderers draw it, fitted into the viewport: for the screen mappings of
// grids whose picture is not the camera's view (a tilted or in-plane-rotated grid, still drawn
// as a voxel grid turned about its slice axis). Not installed: the renderers' screen mappings
// are the interface.
//
// Screen coordinates are continuous, viewport pixel (p, q) covering [p, p + 1) x [q, q + 1);
// the fitted image's first pixel is (left, top). Projection position (c, r) (fractional, its
// pixel centres at whole numbers) is shown at (left + (c' + 0.5) / rx, top + (r' + 0.5) / ry),
// where c' and r' are c and r mirrored within the projection when the picture is mirrored or
// flipped, and rx and ry the projection pixels per screen pixel. Voxel (x, y, z) is drawn in
// row z at the column its voxel column lands in (ProjectionColumns).
struct DrawnPicture {
    const com::velorn::imaging::MedicalVolume<unsigned short>& volume;
    const GxRenderedImage& projection;
    // The renderer's unrounded projection width, from which the columns are centred.
    double projectedWidth;
    double left, top;             // the screen point of the fitted image's first pixel
    double rectWidth, rectHeight; // the fitted image's size in screen pixels
    bool mirrored, flipped;

    // One pixel of the projection: the voxels of slice `slice` at the voxel columns (x, y) that
    // land in its column, the voxels it folds.
    struct VoxelColumn {
        std::int32_t x;
        std::int32_t y;
    };
    struct Pixel {
        unsigned int slice;
        std::vector<VoxelColumn> voxelColumns;
    };

    // Where the picture shows voxel index point `index` (its depth left 0). A voxel column
    // beyond the projection's edges is drawn in its edge column when clampToEdges is set, as the
    // column table draws it; else the point lies beyond the picture, as linear samples leave it.
    GxVector3D<double> screenPoint(const GxVector3D<double>& index, bool clampToEdges = true) const;
    // The projection pixel nearest to what screen point (x, y) shows; false outside the fitted
    // image.
    bool pixelAt(double x, double y, Pixel& pixel) const;
    // The fractional projection column that screen point (x, y) shows (from -0.5 to the width less
    // 0.5 over the fitted image) and the slice of its nearest row; false outside the fitted image.
    bool positionAt(double x, double y, double& column, unsigned int& slice) const;
};
