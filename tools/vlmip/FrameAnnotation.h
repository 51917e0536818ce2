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
// palette, so every output shows them and they stay readable over any part of a MIP. Frames
// coloured by depth also carry a colour bar at the bottom left: the depth colours
// (GxStudyView::DepthColour) from the front face (left) to the back face (right), labelled with
// both ends' depths in millimetres.
struct FrameMarks : GxViewMarks {
    int angle = 0;
    // Written at the top left in place of the angle alone, when not empty: what tells the
    // frames of a cine over the volumes of a 4-D study apart ("30°  volume 3  t = 5 s").
    std::string caption;
    // The volume's depth at the angle in millimetres, which the colour bar spans; negative for
    // frames without one.
    double depthExtent = -1.0;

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
    // The same marks on an RGB picture (three bytes a pixel), in the same greys, and the colour
    // bar when marks has a depth extent.
    static void drawRgb(std::uint8_t* rgb, unsigned int width, unsigned int height, const FrameMarks& marks,
                        bool withAngle = true);
    // The colour bar's coloured part: columns left .. right - 1, rows top .. bottom - 1; empty
    // (right <= left) where the frame has no room for it.
    static void colourBarBox(unsigned int width, unsigned int height, long long& left, long long& top,
                             long long& right, long long& bottom);
};

} // namespace vlmip
