#pragma once

#include "CommandLine.h"

namespace vlmip {

// "vlmip phantom --out FILE.nii.gz": writes the built-in CT angiography phantom.
CommandSpec makePhantomCommand();

} // namespace vlmip
