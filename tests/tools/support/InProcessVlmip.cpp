/*
 * Hands the arguments to the tool object with string streams for its output, then returns the exit
 * code and both texts.
 */
#include "InProcessVlmip.h"

#include "VlmipTool.h"

#include <sstream>

namespace tool_fixtures {

CommandResult runVlmipInProcess(const std::vector<std::string>& arguments)
{
    std::ostringstream out, err;
    CommandResult result;
    result.exitCode = vlmip::makeVlmipTool("test").run(arguments, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace tool_fixtures
