#pragma once

#include <GxOrientationLabels.h>

namespace vlmip {

// The patient-orientation letters are the library's, which every client writes alike.
using OrientationLabels = GxOrientationLabels;

} // namespace vlmip
