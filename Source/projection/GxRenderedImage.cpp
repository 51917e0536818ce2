/*
 * Builds and copies the result of a render. The pixel grid and its placement go to the Slice base,
 * while the viewport position and the two matrices are stored beside it exactly as passed, so
 * keeping the matrices inverse to each other is up to the caller.
 */
#include <GxRenderedImage.h>

GxRenderedImage::GxRenderedImage(unsigned int width, unsigned int height, double spacingX, double spacingY,
                                 const GxVector3D<double>& origin, float sliceParameter,
                                 const GxVector3D<double>& firstDirection,
                                 const GxVector3D<double>& secondDirection, int screenX, int screenY,
                                 const GxMatrix<double>& worldToIndexMatrix,
                                 const GxMatrix<double>& indexToWorldMatrix)
    : Slice(width, height, spacingX, spacingY, origin, sliceParameter, firstDirection, secondDirection),
      screenX(screenX), screenY(screenY)
{
    // The parameters hide the members of the same name, so this-> is needed.
    this->worldToIndexMatrix = worldToIndexMatrix;
    this->indexToWorldMatrix = indexToWorldMatrix;
}

GxRenderedImage::GxRenderedImage(const GxRenderedImage& other) = default;

// Lists the fields by hand: a new member must be added here, though the defaulted copy constructor
// picks it up by itself.
GxRenderedImage& GxRenderedImage::operator=(const GxRenderedImage& other)
{
    Slice::operator=(other);
    screenX = other.screenX;
    screenY = other.screenY;
    worldToIndexMatrix = other.worldToIndexMatrix;
    indexToWorldMatrix = other.indexToWorldMatrix;
    return *this;
}

// Members are destroyed in reverse order: indexToWorldMatrix, worldToIndexMatrix, then the Slice.
GxRenderedImage::~GxRenderedImage() = default;
