/*
 * Maps a rendered image to grey bytes through a window and copies the visible part, row by row,
 * into a black picture of fixed size. The mapping goes to a buffer kept between calls.
 */
#include "FrameCanvas.h"

#include <GxRendererBase.h>

#include <algorithm>
#include <cstring>

namespace vlmip {

FrameCanvas::FrameCanvas(unsigned int width, unsigned int height)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, 0)
{
}

void FrameCanvas::draw(GxRenderedImage& image, const DisplayWindow& window)
{
    // Cleared before the early returns, so an empty or wholly outside image gives a black picture
    // and not the previous frame.
    std::fill(pixels.begin(), pixels.end(), std::uint8_t(0));
    const long long w = image.getWidth(), h = image.getHeight();
    if (w == 0 || h == 0) return;
    mapped.resize(static_cast<std::size_t>(w * h));
    GxRendererBase::ApplyColourMap(&image, mapped.data(), window.width, window.level);

    // The part of the image inside the viewport, in viewport coordinates.
    const long long left = std::max<long long>(0, image.screenX);
    const long long top = std::max<long long>(0, image.screenY);
    const long long right = std::min<long long>(width, static_cast<long long>(image.screenX) + w);
    const long long bottom = std::min<long long>(height, static_cast<long long>(image.screenY) + h);
    if (left >= right || top >= bottom) return;
    for (long long y = top; y < bottom; ++y) {
        // Skips the source rows and columns cut off by the viewport: with screenX at -20, left is
        // 0 and copying starts at column 20.
        const std::uint8_t* from = mapped.data() + (y - image.screenY) * w + (left - image.screenX);
        std::memcpy(pixels.data() + y * width + left, from, static_cast<std::size_t>(right - left));
    }
}

} // namespace vlmip
