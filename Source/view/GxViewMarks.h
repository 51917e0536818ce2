#pragma once

#include <vlMipExport.h>

#include <GxOrientationLabels.h>

class GxRenderedImage;
class GxStudyView;

// What a viewer writes on a picture of a study beside its pixels: the patient-orientation
// letters at the middle of the viewport's four edges and the scale of a scale bar, so that every
// client names the edges and measures the bar alike.
struct VLMIP_API GxViewMarks {
    GxOrientationLabels labels;
    // Viewport pixels per millimetre across the picture; 0 leaves the scale bar out.
    double pixelsPerMillimetre = 0.0;

    // The marks of picture, the view's picture at angle (degrees, as GxStudyView takes them): the
    // letters from the view's screen mapping of the source's voxels and their patient frame,
    // measured in the drawn volume's grid so that the letters of a tie (a view at 45 degrees) do
    // not depend on the order a file stored the voxels in; the scale from the picture's spacing
    // (projection pixels per screen pixel; a projection pixel spans the larger in-plane voxel
    // spacing of the volume drawn). Neither letters nor bar for a volume without a patient frame.
    // Needs a volume.
    static GxViewMarks measure(GxStudyView& view, const GxRenderedImage& picture, double angle);

    // The bar's length: the longest of 1, 2 or 5 times a power of ten millimetres that spans at
    // most kLongestBarShare of width pixels; 0 when not even 0.1 mm fits.
    static double scaleBarMillimetres(double pixelsPerMillimetre, double width);
    static constexpr double kLongestBarShare = 0.25;
};
