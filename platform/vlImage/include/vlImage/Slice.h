#pragma once

#include <vlImage/vlImageExport.h>
#include <vlMath/GxVector3D.h>

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace com::velorn::imaging {

// A two-dimensional image of 32-bit floats, row after row: pixel (x, y) is element
// y * width + x. Along each axis pixel i lies at i * spacing - origin (spacing may be negative
// for a mirrored axis). The slice owns its pixels, which start at zero; copies are deep.
// It has no virtual operations: images derived from it are never deleted through a Slice.
class VLIMAGE_API Slice {
public:
    Slice(unsigned int width, unsigned int height, double spacingX, double spacingY,
          const GxVector3D<double>& origin, float sliceParameter, const GxVector3D<double>& firstDirection,
          const GxVector3D<double>& secondDirection);
    Slice(const Slice& other);
    Slice& operator=(const Slice& other);
    ~Slice();

    unsigned int getWidth() const { return width; }
    unsigned int getHeight() const { return height; }
    double getSpacingX() const { return spacingX; }
    double getSpacingY() const { return spacingY; }
    const GxVector3D<double>& getOrigin() const { return origin; }
    float getSliceParameter() const { return sliceParameter; }
    const GxVector3D<double>& getFirstDirection() const { return firstDirection; }
    const GxVector3D<double>& getSecondDirection() const { return secondDirection; }

    // width * height floats (null for an empty slice).
    float* getData() { return pixels.get(); }
    const float* getData() const { return pixels.get(); }

    // Not bounds-checked.
    float& pixel(unsigned int x, unsigned int y) { return pixels.get()[static_cast<std::size_t>(y) * width + x]; }
    float pixel(unsigned int x, unsigned int y) const { return pixels.get()[static_cast<std::size_t>(y) * width + x]; }

private:
    unsigned int width;
    unsigned int height;
    double spacingX;
    double spacingY;
    GxVector3D<double> origin;
    float sliceParameter;
    GxVector3D<double> firstDirection;
    GxVector3D<double> secondDirection;
    struct FreePixels {
        void operator()(float* p) const { std::free(p); }
    };
    // Zeroed memory from the allocator rather than filled here: pages fresh from the system are
    // zero already and are then first touched by whoever writes the pixels.
    std::unique_ptr<float, FreePixels> pixels;
};

} // namespace com::velorn::imaging
