#pragma once

#include "CommandLine.h"

namespace vlmip {

// The vlmip program with all its commands, as main runs it and as the tests drive it in-process.
CommandLine makeVlmipTool(const std::string& version);

} // namespace vlmip
