#pragma once

// Fixtures for the tests of the vlmip tool: running the executable, and the volume file layer's
// fixtures (temporary folders, commands, NIfTI and DICOM inputs, decoded pictures).

#include "DecodedImages.h"
#include "VolumeFileFixtures.h"

#include <string>
#include <vector>

namespace tool_fixtures {

using namespace io_fixtures;

// Runs the vlmip executable with these arguments.
CommandResult runVlmip(const std::vector<std::string>& arguments);
// Starts vlmip with these arguments (its output discarded), sends it SIGTERM after delay
// milliseconds and returns its wait status.
int runVlmipInterrupted(const std::vector<std::string>& arguments, int delayMilliseconds);

} // namespace tool_fixtures
