/*
 * Holds one grey picture of a fixed size, black until draw is first called, and has the study
 * view's own drawing fill it.
 */
#include "FrameCanvas.h"

#include <GxStudyView.h>

namespace vlmip {

FrameCanvas::FrameCanvas(unsigned int width, unsigned int height)
    : width(width), height(height), pixels(static_cast<std::size_t>(width) * height, 0)
{
}

void FrameCanvas::draw(GxRenderedImage& image, const DisplayWindow& window)
{
    GxStudyView::DrawFrame(image, GxDisplayWindow{window.width, window.level}, static_cast<int>(width),
                           static_cast<int>(height), pixels.data());
}

} // namespace vlmip
