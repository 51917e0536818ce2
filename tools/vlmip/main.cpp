#include "CineCommand.h"
#include "CommandLine.h"
#include "InfoCommand.h"
#include "PhantomCommand.h"
#include "PickCommand.h"

#include <vlVolumeIO/AtomicOutputFile.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

namespace {

// An interrupted run leaves no half-written file behind.
extern "C" void removeOutputsAndStop(int signalNumber)
{
    com::velorn::volumeio::AtomicOutputFile::removePendingFilesFromSignalHandler();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

int main(int argc, char** argv)
{
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, removeOutputsAndStop);

    vlmip::CommandLine commandLine("vlmip", VLMIP_VERSION, "rotating maximum-intensity projections of CT and MR volumes");
    commandLine.add(vlmip::makeCineCommand());
    commandLine.add(vlmip::makeInfoCommand());
    commandLine.add(vlmip::makePickCommand());
    commandLine.add(vlmip::makePhantomCommand());
    return commandLine.run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
