#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip info INPUT": what a volume file holds (dimensions, spacing, orientation, value
// ranges, rescale table, modality), read as every other command reads it.
CommandSpec makeInfoCommand();

} // namespace vlmip
