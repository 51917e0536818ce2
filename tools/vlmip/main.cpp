#include "TerminatingSignals.h"
#include "VlmipTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // An interrupted run leaves no half-written file behind.
    vlmip::TerminatingSignals::install("vlmip");

    const vlmip::CommandLine tool = vlmip::makeVlmipTool(VLMIP_VERSION);
    return tool.run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
