#include "VlmipTool.h"

#include <vlVolumeIO/AtomicOutputFile.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

// An interrupted run leaves no half-written file behind.
extern "C" void removeOutputsAndStop(int signalNumber)
{
    com::velorn::volumeio::AtomicOutputFile::refuseNewFiles();
    com::velorn::volumeio::AtomicOutputFile::removePendingFilesFromSignalHandler();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

int main(int argc, char** argv)
{
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, removeOutputsAndStop);

    const vlmip::CommandLine tool = vlmip::makeVlmipTool(VLMIP_VERSION);
    return tool.run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
