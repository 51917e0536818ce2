#pragma once

#include "OrientationLabels.h"

#include <GxViewMarks.h>

#include <GxRenderedImage.h>
#include <GxStudyView.h>

#include <cstdint>
#include <string>

namespace vlmip {

class FrameRenderer;

// What is written on a frame: the patient-orientation letters at the middle of its four edges,
// the angle in degrees at the top left and a scale bar in millimetres at the bottom right.
// They are drawn in grey levels, white with a black outline, before the levels go through the
// palette, so every output shows them and they stay readable over any part of a MIP.
struct FrameMarks : GxViewMarks {
    int angle = 0;
    // Written at the top left in place of the angle alone, when not empty: what tells the
    // frames of a cine over the volumes of a 4-D study apart ("30°  volume 3  t = 5 s").
    std::string caption;

    // The library's marks of image, the picture of the view at angle (GxViewMarks::measure).
    static FrameMarks measure(GxStudyView& view, const GxRenderedImage& image, int angle);
    static FrameMarks measure(FrameRenderer& renderer, const GxRenderedImage& image, int angle);
};

class FrameAnnotation {
public:
    static constexpr std::uint8_t kInk = 255;
    static constexpr std::uint8_t kOutline = 0;

    // Glyphs grow with the frame: one font pixel per screen pixel up to 255 pixels, then 2, ...
    static unsigned int fontScaleFor(unsigned int width, unsigned int height);
    // The bar's length, the library's (GxViewMarks::scaleBarMillimetres): the longest of 1, 2 or
    // 5 times a power of ten millimetres that spans at most a quarter of the frame's width; 0
    // when not even 0.1 mm fits.
    static double scaleBarMillimetres(double pixelsPerMillimetre, unsigned int width);
    // The bar's thickness and its distance from the frame's right and bottom edges, in pixels.
    static unsigned int scaleBarThickness(unsigned int fontScale) { return 2 * fontScale; }
    static unsigned int margin(unsigned int fontScale) { return 3 * fontScale + 2; }

    // Draws the marks into a grey picture of width x height bytes, row 0 at the top; the angle
    // (or the caption) only when withAngle.
    static void draw(std::uint8_t* pixels, unsigned int width, unsigned int height, const FrameMarks& marks,
                     bool withAngle = true);
};

} // namespace vlmip
