#pragma once

#include <vlMipExport.h>

#include <vlImage/Slice.h>
#include <vlMath/GxMatrix.h>

// What every render produces: a Slice of 32-bit floats in the volume's rescaled units, the
// viewport pixel (screenX, screenY) at which its pixel (0, 0) is drawn, and the two matrices
// between the renderer's model space and the voxel indices of the volume it was made from.
// The members are read and written directly. Like Slice it has no virtual operations: delete
// it as a GxRenderedImage, never through a Slice pointer.
class VLMIP_API GxRenderedImage : public com::velorn::imaging::Slice {
public:
    GxRenderedImage(unsigned int width, unsigned int height, double spacingX, double spacingY,
                    const GxVector3D<double>& origin, float sliceParameter,
                    const GxVector3D<double>& firstDirection, const GxVector3D<double>& secondDirection,
                    int screenX, int screenY, const GxMatrix<double>& worldToIndexMatrix,
                    const GxMatrix<double>& indexToWorldMatrix);
    GxRenderedImage(const GxRenderedImage& other);
    GxRenderedImage& operator=(const GxRenderedImage& other);
    ~GxRenderedImage();

    int screenX;
    int screenY;
    // Model coordinates (the volume's centred world after the renderer's model matrix) to voxel
    // indices; the inverse of indexToWorldMatrix.
    GxMatrix<double> worldToIndexMatrix;
    // Voxel indices to model coordinates.
    GxMatrix<double> indexToWorldMatrix;
};
