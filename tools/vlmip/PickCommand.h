#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip pick INPUT --angle A --at X,Y": the voxel that a pixel of a cine frame shows.
CommandSpec makePickCommand();

} // namespace vlmip
