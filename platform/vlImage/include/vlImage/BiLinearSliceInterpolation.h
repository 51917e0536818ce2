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
class VLIMAGE_API BiLinearSliceInterpolation {
public:
    void interpolate(const Slice& source, Slice& destination) const;
};

} // namespace com::velorn::imaging
