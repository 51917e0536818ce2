/*
 * Owns a block of width times height float pixels together with the geometry of the slice. The
 * block comes from std::calloc or std::malloc and so must be released with std::free, not delete.
 * A slice without pixels holds a null pointer, and copies get a block of their own.
 */
#include <vlImage/Slice.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace com::velorn::imaging {

namespace {

// Widened before multiplying, so with a 64-bit size_t 70000 x 70000 gives 4900000000 instead of
// wrapping at 32 bits.
std::size_t pixelCount(unsigned int width, unsigned int height) { return static_cast<std::size_t>(width) * height; }

// Null for no pixels; throws std::bad_alloc when the memory cannot be had.
float* allocatePixels(std::size_t count, bool zeroed)
{
    if (count == 0) return nullptr;
    // std::calloc checks its own product for overflow; std::malloc gets a finished product, so the
    // count is tested first.
    void* p = zeroed ? std::calloc(count, sizeof(float))
                     : (count > SIZE_MAX / sizeof(float) ? nullptr : std::malloc(count * sizeof(float)));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<float*>(p);
}

} // namespace

Slice::Slice(unsigned int width, unsigned int height, double spacingX, double spacingY,
             const GxVector3D<double>& origin, float sliceParameter, const GxVector3D<double>& firstDirection,
             const GxVector3D<double>& secondDirection)
    : width(width), height(height), spacingX(spacingX), spacingY(spacingY), origin(origin),
      sliceParameter(sliceParameter), firstDirection(firstDirection), secondDirection(secondDirection),
      pixels(allocatePixels(pixelCount(width, height), true))
{
}

// The new block is not zeroed, because the copy in the body overwrites all of it.
Slice::Slice(const Slice& other)
    : width(other.width), height(other.height), spacingX(other.spacingX), spacingY(other.spacingY),
      origin(other.origin), sliceParameter(other.sliceParameter), firstDirection(other.firstDirection),
      secondDirection(other.secondDirection), pixels(allocatePixels(pixelCount(other.width, other.height), false))
{
    // An empty slice has no block on either side, and memcpy must not be given null pointers.
    if (pixels) std::memcpy(pixels.get(), other.pixels.get(), pixelCount(width, height) * sizeof(float));
}

Slice& Slice::operator=(const Slice& other)
{
    if (this != &other) {
        // The only allocation, made before anything changes.
        const std::size_t count = pixelCount(other.width, other.height);
        // Owned here until the swap, so the block is released if anything below throws.
        std::unique_ptr<float, FreePixels> copy(allocatePixels(count, false));
        if (copy) std::memcpy(copy.get(), other.pixels.get(), count * sizeof(float));
        width = other.width;
        height = other.height;
        spacingX = other.spacingX;
        spacingY = other.spacingY;
        origin = other.origin;
        sliceParameter = other.sliceParameter;
        firstDirection = other.firstDirection;
        secondDirection = other.secondDirection;
        // The old pixels move into copy and are freed at the end of this block.
        pixels.swap(copy);
    }
    return *this;
}

Slice::~Slice() = default;

} // namespace com::velorn::imaging
