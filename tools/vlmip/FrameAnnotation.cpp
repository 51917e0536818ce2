/*
 * Draws the orientation letters, the angle or caption, the scale bar and the depth colour bar into
 * the bytes of a finished picture. FrameMarks::measure collects what to write, and draw lays it
 * out on a grey picture. drawRgb runs draw on a scratch grey picture and copies the marks it finds
 * there, so both kinds of picture share one layout. colourBarBox is asked once for the bar's black
 * frame and once for its colours, which keeps the two aligned.
 */
#include "FrameAnnotation.h"
#include "BitmapFont.h"
#include "FrameRenderer.h"
#include "InputVolume.h"


#include <algorithm>
#include <cmath>
#include <vector>

namespace vlmip {

FrameMarks FrameMarks::measure(FrameRenderer& renderer, const GxRenderedImage& image, int angle)
{
    return measure(renderer.getView(), image, angle);
}

FrameMarks FrameMarks::measure(GxStudyView& view, const GxRenderedImage& image, int angle)
{
    FrameMarks marks;
    // Only the base part is assigned, so caption stays empty and depthExtent stays at -1 (no
    // colour bar) until the caller sets them. The library gets the angle brought within one turn,
    // while marks.angle keeps the one passed in, which is the one written on the frame.
    static_cast<GxViewMarks&>(marks) = GxViewMarks::measure(view, image, ViewOptions::withinOneTurn(angle));
    marks.angle = angle;
    return marks;
}

unsigned int FrameAnnotation::fontScaleFor(unsigned int width, unsigned int height)
{
    // The shorter side counts, in whole steps of 256 pixels: 511 gives 1, 512 gives 2 and 768
    // gives 3. Below 256 the division gives 0, which max raises to 1.
    return std::max(1u, std::min(width, height) / 256);
}

double FrameAnnotation::scaleBarMillimetres(double pixelsPerMillimetre, unsigned int width)
{
    return GxViewMarks::scaleBarMillimetres(pixelsPerMillimetre, width);
}

namespace {

// What the RGB marks are drawn over first: a grey that the marks never draw, so that every other
// byte afterwards is a mark.
constexpr std::uint8_t kUnmarked = 128;
// drawRgb recognises marks by their difference from kUnmarked, so an ink or outline of that same
// grey would vanish from RGB frames.
static_assert(kUnmarked != FrameAnnotation::kInk && kUnmarked != FrameAnnotation::kOutline);

// Text with a one-pixel outline, so that it reads over bright and dark pixels alike.
void outlinedText(const std::string& text, long long left, long long top, unsigned int scale, std::uint8_t* pixels,
                  unsigned int width, unsigned int height)
{
    // The eight shifted copies come first and the ink last; the other way round the outline would
    // cover parts of the letters. The shift is one pixel at every font scale.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0)
                BitmapFont::draw(text, left + dx, top + dy, scale, FrameAnnotation::kOutline, pixels, width, height);
    BitmapFont::draw(text, left, top, scale, FrameAnnotation::kInk, pixels, width, height);
}

// right and bottom are exclusive. The box is clipped to the picture, so it may start at negative
// coordinates, and an empty or reversed box writes nothing.
void fill(long long left, long long top, long long right, long long bottom, std::uint8_t value, std::uint8_t* pixels,
          unsigned int width, unsigned int height)
{
    for (long long y = std::max(0ll, top); y < std::min<long long>(height, bottom); ++y)
        for (long long x = std::max(0ll, left); x < std::min<long long>(width, right); ++x) pixels[y * width + x] = value;
}

// The colour bar's outline and its labels: the front's depth (0) over its left end and the back's
// over its right, or both as one range over its middle where they do not fit apart.
void drawColourBarFrame(std::uint8_t* pixels, unsigned int width, unsigned int height, double extent)
{
    long long left = 0, top = 0, right = 0, bottom = 0;
    FrameAnnotation::colourBarBox(width, height, left, top, right, bottom);
    // An empty box means the frame has no room for the bar, and the labels are then left out too.
    if (right <= left) return;
    const unsigned int scale = FrameAnnotation::fontScaleFor(width, height);
    // The black reaches one pixel past the box on each side and also fills its inside, which stays
    // black until drawRgb lays the colours over it.
    fill(left - 1, top - 1, right + 1, bottom + 1, FrameAnnotation::kOutline, pixels, width, height);
    const std::string farText = std::to_string(std::lround(extent)) + " mm";
    const std::string nearText = "0 mm";
    const auto widthOf = [&](const std::string& text) {
        return static_cast<long long>(BitmapFont::textWidth(text, scale));
    };
    const long long labelTop = top - 2 * static_cast<long long>(scale) - BitmapFont::kGlyphHeight * scale;
    // The labels stand apart only if two character advances fit between them. Otherwise one text
    // such as "0-180 mm" is centred over the bar, starting no further left than the bar does.
    if (widthOf(nearText) + widthOf(farText) + 2 * BitmapFont::kAdvance * scale <= right - left) {
        outlinedText(nearText, left, labelTop, scale, pixels, width, height);
        outlinedText(farText, right - widthOf(farText), labelTop, scale, pixels, width, height);
    } else {
        const std::string range = "0-" + farText;
        outlinedText(range, std::max(left, (left + right - widthOf(range)) / 2), labelTop, scale, pixels, width, height);
    }
}

} // namespace

void FrameAnnotation::colourBarBox(unsigned int width, unsigned int height, long long& left, long long& top,
                                   long long& right, long long& bottom)
{
    const unsigned int scale = fontScaleFor(width, height);
    const long long m = margin(scale), w = width, h = height;
    // A quarter of the frame, or more for its labels, but clear of the letter at the bottom's middle.
    const long long labels = static_cast<long long>(BitmapFont::textWidth("0 mm", scale) +
                                                    BitmapFont::textWidth("000 mm", scale) + 2 * BitmapFont::kAdvance * scale);
    // Keeps the bar within the left two fifths of the frame. At 512 x 512 the scale is 2 and the
    // margin 8, so room is 204 - 8 = 196 and the bar is at least 512 / 4 = 128 and at most 196
    // columns wide, in rows 496 to 503.
    const long long room = w * 2 / 5 - m;
    left = m;
    right = m + std::min(std::max(w / 4, labels), room);
    bottom = h - m;
    top = bottom - 2 * static_cast<long long>(scaleBarThickness(scale));
    // The box is emptied when too little height is left above it for its labels, or when room is
    // under 8 columns; this also catches a negative room in very narrow frames.
    if (top < m + 2 * static_cast<long long>(BitmapFont::kGlyphHeight * scale) || room < 8) right = left;
}

void FrameAnnotation::drawRgb(std::uint8_t* rgb, unsigned int width, unsigned int height, const FrameMarks& marks,
                              bool withAngle)
{
    const std::size_t count = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> marked(count, kUnmarked);
    // This also draws the colour bar's black frame and labels, so the colours below have to come
    // after the copying or they would be overwritten with black.
    draw(marked.data(), width, height, marks, withAngle);
    for (std::size_t p = 0; p < count; ++p) {
        if (marked[p] != kUnmarked) rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = marked[p];
    }
    if (marks.depthExtent < 0.0) return;
    long long left = 0, top = 0, right = 0, bottom = 0;
    colourBarBox(width, height, left, top, right, bottom);
    for (long long x = left; x < right; ++x) {
        std::uint8_t colour[3];
        // Samples the middle of each column: over 100 columns the depth fraction runs from 0.005
        // to 0.995.
        GxStudyView::DepthColour((x - left + 0.5) / static_cast<double>(right - left), colour);
        // No clipping is needed, because colourBarBox keeps a box that is not empty inside the
        // frame by at least the margin at the left, top and bottom.
        for (long long y = top; y < bottom; ++y) std::copy(colour, colour + 3, rgb + 3 * (y * width + x));
    }
}

void FrameAnnotation::draw(std::uint8_t* pixels, unsigned int width, unsigned int height, const FrameMarks& marks,
                           bool withAngle)
{
    const unsigned int scale = fontScaleFor(width, height);
    const long long m = margin(scale), glyphHeight = BitmapFont::kGlyphHeight * scale;
    const long long w = width, h = height;
    auto widthOf = [&](const std::string& text) { return static_cast<long long>(BitmapFont::textWidth(text, scale)); };
    const OrientationLabels& l = marks.labels;
    outlinedText(l.left, m, (h - glyphHeight) / 2, scale, pixels, width, height);
    outlinedText(l.right, w - m - widthOf(l.right), (h - glyphHeight) / 2, scale, pixels, width, height);
    outlinedText(l.top, (w - widthOf(l.top)) / 2, m, scale, pixels, width, height);
    outlinedText(l.bottom, (w - widthOf(l.bottom)) / 2, h - m - glyphHeight, scale, pixels, width, height);
    if (withAngle) {
        const std::string text = marks.caption.empty() ? std::to_string(marks.angle) + BitmapFont::kDegreeSign : marks.caption;
        outlinedText(text, m, m, scale, pixels, width, height);
    }

    if (marks.depthExtent >= 0.0) drawColourBarFrame(pixels, width, height, marks.depthExtent);

    const double millimetres = scaleBarMillimetres(marks.pixelsPerMillimetre, width);
    // 0 means that no round length fits. Returning here drops only the scale bar and its label, so
    // anything that must appear regardless has to be drawn above.
    if (millimetres <= 0.0) return;
    // At 2.5 pixels per millimetre and a width of 512, a quarter of the frame is 51.2 mm, so the
    // bar stands for 50 mm and is 125 pixels long.
    const long long length = std::llround(millimetres * marks.pixelsPerMillimetre);
    const long long thickness = scaleBarThickness(scale);
    const long long right = w - m, bottom = h - m, left = right - length, top = bottom - thickness;
    fill(left - 1, top - 1, right + 1, bottom + 1, kOutline, pixels, width, height);
    fill(left, top, right, bottom, kInk, pixels, width, height);
    const std::string label = formatNumber(millimetres) + " mm";
    outlinedText(label, right - widthOf(label), top - 2 * static_cast<long long>(scale) - glyphHeight, scale, pixels,
                 width, height);
}

} // namespace vlmip
