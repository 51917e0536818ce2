#pragma once

#include "DisplayWindow.h"

#include <GxRenderedImage.h>

#include <cstdint>
#include <vector>

namespace vlmip {

// A viewport-sized grey picture, row 0 at the top: a rendered image mapped through a window
// and drawn at its screenX, screenY over a black background, clipped to the viewport, as the
// study view draws its frames (GxStudyView::DrawFrame).
class FrameCanvas {
public:
    FrameCanvas(unsigned int width, unsigned int height);

    // Replaces the picture with image (which may lie partly or wholly outside the viewport).
    void draw(GxRenderedImage& image, const DisplayWindow& window);

    unsigned int getWidth() const { return width; }
    unsigned int getHeight() const { return height; }
    const std::vector<std::uint8_t>& getPixels() const { return pixels; }

private:
    unsigned int width;
    unsigned int height;
    std::vector<std::uint8_t> pixels;
};

} // namespace vlmip
