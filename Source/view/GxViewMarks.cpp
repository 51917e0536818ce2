#include <GxViewMarks.h>

#include <GxRenderedImage.h>
#include <GxStudyView.h>
#include <SpinAxis.h>

#include <vlCore/Throwable.h>

#include <algorithm>
#include <cmath>

GxViewMarks GxViewMarks::measure(GxStudyView& view, const GxRenderedImage& picture, double angle)
{
    GxViewMarks marks;
    // The drawn volume's matrix is in the spin frame (SpinAxis.h); the letters name patient
    // directions.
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
    const GxVector3D<double> centre((d.x() - 1) / 2.0, (d.y() - 1) / 2.0, (d.z() - 1) / 2.0);
    const GxVector3D<double> origin = view.ScreenPointOf(angle, transformAsPoint(sourceFromDrawn, centre));
    double screenFromIndex[2][3];
    for (int axis = 0; axis < 3; ++axis) {
        GxVector3D<double> step = centre;
        step[axis] += 1.0;
        const GxVector3D<double> moved = view.ScreenPointOf(angle, transformAsPoint(sourceFromDrawn, step));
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
    marks.labels = GxOrientationLabels::fromScreenGradients(gradient[0], gradient[1]);
    // A projection column spans the drawn volume's larger in-plane spacing.
    const auto& spacing = drawn.getSpacing();
    const double millimetresPerPixel = std::fabs(picture.getSpacingX()) * std::max(spacing.x(), spacing.y());
    marks.pixelsPerMillimetre =
        millimetresPerPixel > 0.0 && std::isfinite(millimetresPerPixel) ? 1.0 / millimetresPerPixel : 0.0;
    return marks;
}

double GxViewMarks::scaleBarMillimetres(double pixelsPerMillimetre, double width)
{
    if (!(pixelsPerMillimetre > 0.0) || !std::isfinite(pixelsPerMillimetre) || !(width > 0.0)) return 0.0;
    const double longest = kLongestBarShare * width / pixelsPerMillimetre;
    double best = 0.0;
    for (double decade = 0.1; decade <= 1e6; decade *= 10.0) {
        for (double nice : {1.0, 2.0, 5.0}) {
            if (nice * decade <= longest * (1.0 + 1e-9)) best = nice * decade;
        }
    }
    return best;
}
