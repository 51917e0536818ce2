/*
 * Builds one CommandLine, registers each command's specification on it and returns it by value, so
 * every caller owns a complete tool and shares no state with another caller.
 */
#include "VlmipTool.h"
#include "CineCommand.h"
#include "InfoCommand.h"
#include "PhantomCommand.h"
#include "PickCommand.h"
#include "ResampleCommand.h"
#include "ServeCommand.h"

namespace vlmip {

CommandLine makeVlmipTool(const std::string& version)
{
    CommandLine tool("vlmip", version, "rotating maximum-intensity projections of CT and MR volumes");
    tool.add(makeCineCommand());
    tool.add(makePickCommand());
    tool.add(makeResampleCommand());
    tool.add(makeInfoCommand());
    tool.add(makePhantomCommand());
    tool.add(makeServeCommand());
    return tool;
}

} // namespace vlmip
