#include "FrameAnnotation.h"
#include "BitmapFont.h"
#include "FrameRenderer.h"
#include "InputVolume.h"

#include <vlCore/Throwable.h>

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
    marks.angle = angle;
    // Measured in the drawn volume's grid, which is the same whichever order the input's file
    // stored its voxels in, so that the letters of a tie (a view at 45 degrees) are the same too.
    // Its matrix is in the spin frame (SpinAxis.h); the letters name patient directions.
    const auto& drawn = view.GetDrawnVolume();
    const auto d = drawn.getDimensions();
    const GxMatrix<double> sourceFromDrawn = view.GetSourceIndexFromDrawnIndex();
    GxMatrix<double> indexFromPatient;
    try {
        (com::velorn::imaging::getPatientFromSpinFrameMatrix(view.GetSpinAxis()) * drawn.getIndexToPatientMatrix())
            .getInverse(indexFromPatient);
    } catch (const com::velorn::RuntimeException&) {
        return marks; // no patient frame to name: no letters, no bar
    }
    // The screen mapping is affine: its columns are the screen steps of one voxel along each
    // index axis, taken about the centre.
    const double shown = ViewOptions::withinOneTurn(angle);
    const GxVector3D<double> centre((d.x() - 1) / 2.0, (d.y() - 1) / 2.0, (d.z() - 1) / 2.0);
    const GxVector3D<double> origin = view.ScreenPointOf(shown, transformAsPoint(sourceFromDrawn, centre));
    double screenFromIndex[2][3];
    for (int axis = 0; axis < 3; ++axis) {
        GxVector3D<double> step = centre;
        step[axis] += 1.0;
        const GxVector3D<double> moved = view.ScreenPointOf(shown, transformAsPoint(sourceFromDrawn, step));
        screenFromIndex[0][axis] = moved.x() - origin.x();
        screenFromIndex[1][axis] = moved.y() - origin.y();
    }
    GxVector3D<double> gradient[2];
    for (int row = 0; row < 2; ++row) {
        double g[3] = {0.0, 0.0, 0.0};
        for (int p = 0; p < 3; ++p)
            for (int axis = 0; axis < 3; ++axis) g[p] += screenFromIndex[row][axis] * indexFromPatient(axis, p);
        gradient[row] = GxVector3D<double>(g[0], g[1], g[2]);
    }
    marks.labels = OrientationLabels::fromScreenGradients(gradient[0], gradient[1]);
    // A projection column spans the drawn volume's larger in-plane spacing.
    const auto& spacing = drawn.getSpacing();
    const double millimetresPerPixel = std::fabs(image.getSpacingX()) * std::max(spacing.x(), spacing.y());
    marks.pixelsPerMillimetre = millimetresPerPixel > 0.0 && std::isfinite(millimetresPerPixel) ? 1.0 / millimetresPerPixel : 0.0;
    return marks;
}

unsigned int FrameAnnotation::fontScaleFor(unsigned int width, unsigned int height)
{
    return std::max(1u, std::min(width, height) / 256);
}

double FrameAnnotation::scaleBarMillimetres(double pixelsPerMillimetre, unsigned int width)
{
    if (!(pixelsPerMillimetre > 0.0) || !std::isfinite(pixelsPerMillimetre)) return 0.0;
    const double longest = 0.25 * width / pixelsPerMillimetre;
    double best = 0.0;
    for (double decade = 0.1; decade <= 1e6; decade *= 10.0) {
        for (double nice : {1.0, 2.0, 5.0}) {
            if (nice * decade <= longest * (1.0 + 1e-9)) best = nice * decade;
        }
    }
    return best;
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
    if (withAngle) outlinedText(std::to_string(marks.angle) + BitmapFont::kDegreeSign, m, m, scale, pixels, width, height);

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
