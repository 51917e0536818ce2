#include "DecodedImages.h"
#include "ToolFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/wait.h>

using namespace tool_fixtures;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// A run long enough that a signal sent once it has finished its fifth frame always finds it
// running (see runVlmipSignalledAfter), writing a GIF, a sheet, frames and a video (whose
// encoders run on threads of their own, where the signal may land).
std::vector<std::string> longCine(const TemporaryFolder& folder)
{
    return {"cine", "--angles", "0:360:1", "--size", "48x48", "--gif", folder.file("a.gif"), "--sheet",
            folder.file("s.png"), "--frames", folder.file("f"), "--video", folder.file("a.mp4")};
}

const char* const kFifthFrame = "cine: 5/360 angle 4\n";

std::string lastLine(const std::string& text)
{
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

struct SignalCase {
    const char* name;
    int number;
    const char* line; // the tool's own last line, or nullptr when its standard error is gone
};

class VlmipTerminatingSignal : public ::testing::TestWithParam<SignalCase> {};

// Every signal that ends a process by default ends the run as it would have (same wait
// status), after the temporary files of the unfinished outputs are gone and the tool has said
// so in one line.
TEST_P(VlmipTerminatingSignal, EndsTheRunLeavingOnlyWholeFramesAndOneLine)
{
    const SignalCase& c = GetParam();
    TemporaryFolder folder;
    const SignalledRun run = runVlmipSignalledAfter(longCine(folder), kFifthFrame, c.number);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), c.number);
    EXPECT_THAT(folder.entries(), ElementsAre("f")) << "no GIF, no sheet, no video, no temporary file";
    for (const std::string& name : entriesOf(folder.file("f"))) {
        EXPECT_FALSE(decodePng(folder.file("f/" + name)).pixels.empty()) << name << " is whole";
    }
    if (c.line != nullptr) {
        EXPECT_EQ(lastLine(run.err), c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, VlmipTerminatingSignal,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM, "vlmip: stopped by SIGTERM (Terminated); no unfinished output is left"},
                      SignalCase{"SIGINT", SIGINT, "vlmip: stopped by SIGINT (Interrupt); no unfinished output is left"},
                      SignalCase{"SIGHUP", SIGHUP, "vlmip: stopped by SIGHUP (Hangup); no unfinished output is left"},
                      SignalCase{"SIGQUIT", SIGQUIT, "vlmip: stopped by SIGQUIT (Quit); no unfinished output is left"},
                      SignalCase{"SIGUSR1", SIGUSR1, "vlmip: stopped by SIGUSR1 (User defined signal 1); no unfinished output is left"},
                      SignalCase{"SIGALRM", SIGALRM, "vlmip: stopped by SIGALRM (Alarm clock); no unfinished output is left"},
                      // `vlmip cine ... 2>&1 | head`: the reader quits and the next progress line raises it.
                      SignalCase{"SIGPIPE", SIGPIPE, nullptr}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Under nohup SIGHUP arrives ignored, and stays so: the run goes on to write everything.
TEST(VlmipTerminatingSignals, AnInheritedIgnoreStaysIgnored)
{
    TemporaryFolder folder;
    const std::vector<std::string> arguments = {"cine", "--angles", "0:360:20", "--size", "48x48", "--gif",
                                                folder.file("a.gif")};
    const SignalledRun run = runVlmipSignalledAfter(arguments, "cine: 2/18 angle 20\n", SIGHUP, {SIGHUP});
    ASSERT_TRUE(WIFEXITED(run.status)) << run.err;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.err;
    EXPECT_THAT(folder.entries(), ElementsAre("a.gif"));
    EXPECT_TRUE(decodeGif(folder.file("a.gif")).decoded);
    EXPECT_THAT(run.err, Not(::testing::HasSubstr("stopped by")));
}

// A stack that runs out (a recursive parser deep in a nested file, say) leaves no room on itself
// for a handler: the run still ends with the tool's one line, by the fault, and with no
// temporary file left. The sanitizers, where built in, are told to leave the fault to the
// program.
TEST(VlmipTerminatingSignals, AStackOverflowEndsTheRunWithOneLineAndNoTemporaryFile)
{
    TemporaryFolder folder;
    std::vector<std::string> environment;
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        environment.push_back(std::string(name) + "=" + (options != nullptr ? options : "") + ":handle_segv=0");
    }
    const SignalledRun run =
        runSignalledAfter(VLMIP_OVERFLOWING_PROGRAM, {folder.file("out.gif")}, "", 0, {}, environment);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.err;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_EQ(run.err, "vlmip: stopped by SIGSEGV (Segmentation fault); no unfinished output is left\n");
    EXPECT_THAT(folder.entries(), ::testing::IsEmpty());
}

} // namespace
