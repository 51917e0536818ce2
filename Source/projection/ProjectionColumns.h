#pragma once

#include <RowProjectionKernel.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>

#include <vector>

// Where the projections put the voxels of a volume: the output column of every voxel column
// (x, y) of the index grid, one unit of the larger in-plane spacing along the turned world's x
// axis, and its row, the slice index. This is the geometry every projection draws (the
// maximum-intensity projection's column table, ProjectionBatch's for every mode), also for a
// grid whose slice axis is not the world's z axis, and the screen mappings that follow the
// picture read it. Not installed: the renderers' images and screen mappings are the interface.
class ProjectionColumns {
public:
    // indexToWorld: the matrix the projection is made with (the model turn times the volume's
    // index-to-world matrix); projectedWidth: the renderer's unrounded projection width;
    // outputWidth: the projection's columns (at least 1). The volume is only read here.
    ProjectionColumns(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                      const GxMatrix<double>& indexToWorld, double projectedWidth, unsigned int outputWidth);
    ProjectionColumns(const ProjectionColumns&) = delete;
    ProjectionColumns& operator=(const ProjectionColumns&) = delete;

    // The record the column-table kernels read; it points into this object.
    const com::velorn::imaging::kernels::ColumnGeometry& getGeometry() const { return geometry; }

    // The fractional column at which the projection draws index point (x, y), before the
    // rounding that picks its column: a voxel column lands in the column nearest to it.
    double columnPosition(double x, double y) const
    {
        return ((x - halfDimX) * columnStepX + (y - geometry.halfDimY) * geometry.columnStepY) +
               geometry.halfProjectedWidth;
    }

    // The depth of voxel column (x, y) (ProjectionBatch::depthOf, where it is explained).
    static double depthOf(const GxMatrix<double>& indexToWorld, double x, double y, std::uint32_t slices)
    {
        const double* a = indexToWorld.data(); // column-major: a[c * 4 + r]
        const double z = (static_cast<double>(slices) - 1.0) * 0.5;
        return a[1] * x + a[5] * y + a[9] * z + a[13];
    }

    // Columns per index step along x (the rate along y is the geometry's columnStepY), and the
    // grid's middle along x.
    double getColumnStepX() const { return columnStepX; }
    double getHalfDimX() const { return halfDimX; }

private:
    std::vector<double> xTerms;
    double halfDimX;
    double columnStepX;
    com::velorn::imaging::kernels::ColumnGeometry geometry;
};
