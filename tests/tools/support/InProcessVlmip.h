#pragma once

#include "ToolFixtures.h"

#include <string>
#include <vector>

namespace tool_fixtures {

// Runs the vlmip commands in this process, with the output and error streams captured: quicker
// than the executable, and seen by the sanitizers.
CommandResult runVlmipInProcess(const std::vector<std::string>& arguments);

} // namespace tool_fixtures
