#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip resample INPUT --rotate RX,RY,RZ --translate TX,TY,TZ --scale S [--field DDF.nii.gz]
// [--landmarks PAIRS.csv] --out OUT.nii.gz": a volume resampled on its own grid through an
// affine transformation, optionally followed by a displacement field or a thin-plate spline.
CommandSpec makeResampleCommand();

} // namespace vlmip
