#include <ProjectionColumns.h>

#include <cstdint>

ProjectionColumns::ProjectionColumns(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                     const GxMatrix<double>& indexToWorld, double projectedWidth,
                                     unsigned int outputWidth)
{
    const auto dimX = static_cast<std::int32_t>(volume.getDimensionX());
    const auto dimY = static_cast<std::int32_t>(volume.getDimensionY());
    const GxVector3D<double>& spacing = volume.getSpacing();
    const double inverseMaxSpacing = spacing.x() < spacing.y() ? 1.0 / spacing.y() : 1.0 / spacing.x();

    // One output column is one unit of the larger in-plane spacing along the world x axis.
    const GxVector3D<double> o = transformAsPoint(indexToWorld, GxVector3D<double>(0.0, 0.0, 0.0));
    const GxVector3D<double> ex = transformAsPoint(indexToWorld, GxVector3D<double>(dimX, 0.0, 0.0));
    const GxVector3D<double> ey = transformAsPoint(indexToWorld, GxVector3D<double>(0.0, dimY, 0.0));
    columnStepX = (ex.x() - o.x()) * inverseMaxSpacing / dimX;
    const double columnStepY = (ey.x() - o.x()) * inverseMaxSpacing / dimY;
    // The centre is dimX / 2, not (dimX - 1) / 2, and the width is the unrounded one.
    halfDimX = dimX * 0.5;

    xTerms.resize(static_cast<std::size_t>(dimX));
    for (std::int32_t x = 0; x < dimX; ++x) xTerms[static_cast<std::size_t>(x)] = (x - halfDimX) * columnStepX;
    geometry = com::velorn::imaging::kernels::ColumnGeometry{
        dimX, dimY, xTerms.data(), columnStepY, dimY * 0.5, projectedWidth * 0.5,
        static_cast<std::int32_t>(outputWidth - 1)};
}
