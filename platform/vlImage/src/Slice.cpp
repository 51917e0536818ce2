#include <vlImage/Slice.h>

namespace com::velorn::imaging {

Slice::Slice(unsigned int width, unsigned int height, double spacingX, double spacingY,
             const GxVector3D<double>& origin, float sliceParameter, const GxVector3D<double>& firstDirection,
             const GxVector3D<double>& secondDirection)
    : width(width), height(height), spacingX(spacingX), spacingY(spacingY), origin(origin),
      sliceParameter(sliceParameter), firstDirection(firstDirection), secondDirection(secondDirection),
      pixels(static_cast<std::size_t>(width) * height, 0.0f)
{
}

Slice::Slice(const Slice& other) = default;

Slice& Slice::operator=(const Slice& other)
{
    if (this != &other) {
        std::vector<float> copy = other.pixels; // the only allocation, made before anything changes
        width = other.width;
        height = other.height;
        spacingX = other.spacingX;
        spacingY = other.spacingY;
        origin = other.origin;
        sliceParameter = other.sliceParameter;
        firstDirection = other.firstDirection;
        secondDirection = other.secondDirection;
        pixels.swap(copy);
    }
    return *this;
}

Slice::~Slice() = default;

} // namespace com::velorn::imaging
