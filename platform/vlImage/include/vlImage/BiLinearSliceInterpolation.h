#pragma once

#include <vlImage/Slice.h>
#include <vlImage/vlImageExport.h>

namespace com::velorn::imaging {

// Resamples one slice into another by bilinear interpolation. Each destination pixel takes the
// source value at its own position: along each axis destination pixel i lies at
// i * spacing - origin (in the destination's spacing and origin), which is the fractional source
// index (position + source origin) / source spacing. Positions beyond the outermost source
// pixel centres take the edge value (clamp to edge), so a fitted image has no dark border; an
// empty source gives zeros. Spacings may be negative, which mirrors the axis.
//
// Large destinations have their rows split over getNumberOfProcessors() worker threads, started
// and joined within the call; every pixel is the same, bit for bit, for any number of workers.
class VLIMAGE_API BiLinearSliceInterpolation {
public:
    void interpolate(const Slice& source, Slice& destination) const;
    // The window of a larger destination that starts at its pixel (firstColumn, firstRow):
    // destination pixel (x, y) gets, bit for bit, what interpolate gives pixel
    // (x + firstColumn, y + firstRow) of a destination of the given spacings and origin. The
    // destination's own spacings and origin are not read.
    void interpolateWindow(const Slice& source, Slice& destination, unsigned int firstColumn, unsigned int firstRow,
                           double spacingX, double spacingY, const GxVector3D<double>& origin) const;
};

} // namespace com::velorn::imaging
