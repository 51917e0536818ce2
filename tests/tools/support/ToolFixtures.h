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

struct SignalledRun {
    int status = 0;  // the wait status
    std::string err; // all it wrote to standard error
};
// Starts vlmip with standard error on a pipe of one page (standard output discarded), reads
// that until it holds cue, then sends signalNumber and reads the rest. A command that writes
// a line per step can run at most a page of lines past the cue before the pipe stops it, so
// the signal finds it still running however the two processes are scheduled. SIGPIPE is
// delivered the way a reader that quits delivers it: by closing the pipe. The signals in
// ignored start ignored in the child, as nohup leaves SIGHUP; all others start with their
// default action, whatever the test runner inherited.
SignalledRun runVlmipSignalledAfter(const std::vector<std::string>& arguments, const std::string& cue,
                                    int signalNumber, const std::vector<int>& ignored = {});
// The same for any program, with environment entries ("NAME=value") in place of the test's of
// those names; an empty cue sends no signal: the program runs to its own end.
SignalledRun runSignalledAfter(const std::string& program, const std::vector<std::string>& arguments,
                               const std::string& cue, int signalNumber, const std::vector<int>& ignored = {},
                               const std::vector<std::string>& environment = {});

} // namespace tool_fixtures
