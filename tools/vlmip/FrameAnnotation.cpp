#include "FrameAnnotation.h"
#include "BitmapFont.h"
#include "FrameRenderer.h"
#include "InputVolume.h"


#include <algorithm>
#include <cmath>

namespace vlmip {

FrameMarks FrameMarks::measure(FrameRenderer& renderer, const GxRenderedImage& image, int angle)
{
    return measure(renderer.getView(), image, angle);
}

FrameMarks FrameMarks::measure(GxStudyView& view, const GxRenderedImage& image, int angle)
{
    FrameMarks marks;
    static_cast<GxViewMarks&>(marks) = GxViewMarks::measure(view, image, ViewOptions::withinOneTurn(angle));
    marks.angle = angle;
    return marks;
}

unsigned int FrameAnnotation::fontScaleFor(unsigned int width, unsigned int height)
{
    return std::max(1u, std::min(width, height) / 256);
}

double FrameAnnotation::scaleBarMillimetres(double pixelsPerMillimetre, unsigned int width)
{
    return GxViewMarks::scaleBarMillimetres(pixelsPerMillimetre, width);
}

namespace {

// Text with a one-pixel outline, so that it reads over bright and dark pixels alike.
void outlinedText(const std::string& text, long long left, long long top, unsigned int scale, std::uint8_t* pixels,
                  unsigned int width, unsigned int height)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0)
                BitmapFont::draw(text, left + dx, top + dy, scale, FrameAnnotation::kOutline, pixels, width, height);
    BitmapFont::draw(text, left, top, scale, FrameAnnotation::kInk, pixels, width, height);
}

void fill(long long left, long long top, long long right, long long bottom, std::uint8_t value, std::uint8_t* pixels,
          unsigned int width, unsigned int height)
{
    for (long long y = std::max(0ll, top); y < std::min<long long>(height, bottom); ++y)
        for (long long x = std::max(0ll, left); x < std::min<long long>(width, right); ++x) pixels[y * width + x] = value;
}

} // namespace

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

    const double millimetres = scaleBarMillimetres(marks.pixelsPerMillimetre, width);
    if (millimetres <= 0.0) return;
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
