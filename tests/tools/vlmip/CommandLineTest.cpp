/*
 * Feeds argument lists to a CommandLine in the test process and checks the exit status, the report
 * and the error text. Most tests use a tool with a single made-up command, view, whose body writes
 * what the parser handed it into a string owned by the test; run() then collects the status and
 * both streams into an Outcome. Status 0 stands for success, 1 for a command that failed while
 * running and 2 for a command line refused beforehand. The last test puts the real info and
 * phantom commands through the same path.
 */
#include "CommandLine.h"
#include "InfoCommand.h"
#include "OptionValues.h"
#include "PhantomCommand.h"
#include "UsageError.h"

#include <vlCore/Throwable.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace vlmip;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// A command with the view options the rendering commands share, to check that the parser
// validates them before the command runs.
CommandLine viewTool(std::string* seen)
{
    CommandLine tool("vlmip", "0.0", "test");
    CommandSpec view;
    view.name = "view";
    view.arguments = "[INPUT]";
    view.summary = "test command";
    view.description = "Checks the shared options.";
    // A second positional is refused by the parser, which the TooManyArguments case relies on.
    view.maximumPositionals = 1;
    // The checks discard what they parse: they matter only for throwing on a bad value. --flip has
    // an empty value name and no check, and is expected to refuse a value.
    view.options = {
        {"--angles", "FROM:TO:STEP", "angles", [](const std::string& o, const std::string& v) { AngleRange::parse(o, v); }},
        {"--size", "WxH", "viewport", [](const std::string& o, const std::string& v) { ViewportSize::parse(o, v); }},
        {"--zoom", "Z", "zoom", [](const std::string& o, const std::string& v) { parseFiniteNumber(o, v); }},
        {"--pan", "X,Y", "pan", [](const std::string& o, const std::string& v) { PanOffset::parse(o, v); }},
        {"--flip", "", "flip", nullptr},
    };
    // The lambda keeps the bare pointer, and copies of the spec share it, so the string must
    // outlive the tool and its runs. Tests therefore declare it first.
    view.run = [seen](const ParsedArguments& a, CommandContext& context) {
        std::ostringstream text;
        for (const std::string& p : a.getPositionals()) text << "[" << p << "]";
        // An absent option prints as "-", and the order is that of this list, not of the command
        // line, so expected strings stay the same however the arguments are arranged.
        for (const char* o : {"--angles", "--size", "--zoom", "--pan"}) text << o << "=" << a.getOr(o, "-") << ";";
        text << "flip=" << a.has("--flip");
        *seen = text.str();
        // 13 is a finite number and passes the option's check, so this failure arises inside the
        // running command. The line break in the message lets tests see that the error is still
        // printed as one line.
        if (a.getOr("--zoom", "") == "13") throw com::velorn::RuntimeException("unlucky\nzoom");
        // One line goes to each stream, so the tests can tell what --quiet drops: the note, and
        // also the report unless the command sets printsResult.
        context.err << "vlmip: note: a note\n";
        context.out << "ran\n";
        return 0;
    };
    tool.add(view);
    return tool;
}

struct Outcome {
    int status;
    std::string out, err;
};

Outcome run(const CommandLine& tool, const std::vector<std::string>& arguments)
{
    std::ostringstream out, err;
    const int status = tool.run(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(CommandLine, ParsesBothOptionFormsFlagsAndNegativeValues)
{
    std::string seen;
    const CommandLine tool = viewTool(&seen);
    // Mixes the "=" form, the separate form and a flag around a positional. "-10,5" starts with a
    // dash but must be taken as the value of --pan, not as an option.
    const Outcome r = run(tool, {"view", "in.nii", "--angles=0:90:10", "--pan", "-10,5", "--flip", "--size", "64x32"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(seen, "[in.nii]--angles=0:90:10;--size=64x32;--zoom=-;--pan=-10,5;flip=1");
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_EQ(r.err, "vlmip: note: a note\n");
}

// --quiet, before the command or among its options, leaves the errors and a command's result.
TEST(CommandLine, QuietLeavesOnlyErrorsAndResults)
{
    std::string seen;
    CommandLine tool = viewTool(&seen);
    // A copy of view, including its run lambda, so answer writes to the same string and differs
    // only in its name and in printsResult.
    CommandSpec answer = *tool.find("view");
    answer.name = "answer";
    answer.printsResult = true;
    tool.add(answer);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--quiet", "view", "in.nii"}, {"view", "--quiet", "in.nii"}, {"view", "in.nii", "-q"}}) {
        const Outcome r = run(tool, arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(seen, "[in.nii]--angles=-;--size=-;--zoom=-;--pan=-;flip=0") << "--quiet is not the command's";
        EXPECT_THAT(r.out, IsEmpty()) << "a report is not a result";
        EXPECT_THAT(r.err, IsEmpty());
    }
    const Outcome result = run(tool, {"answer", "--quiet"});
    EXPECT_EQ(result.out, "ran\n");
    EXPECT_THAT(result.err, IsEmpty());
    // The message thrown as "unlucky\nzoom" comes out with a space for the line break, and --quiet
    // does not hold it back.
    EXPECT_EQ(run(tool, {"view", "--quiet", "--zoom", "13"}).err, "vlmip: error: unlucky zoom\n");
    EXPECT_EQ(run(tool, {"--quiet", "view", "--zoom", "nan"}).err, "vlmip: error: --zoom nan: not a finite number\n");
    EXPECT_EQ(run(tool, {"view", "--", "--quiet"}).status, 0);
    EXPECT_EQ(seen, "[--quiet]--angles=-;--size=-;--zoom=-;--pan=-;flip=0") << "after --, an argument";
    EXPECT_THAT(run(tool, {"view", "--help"}).out, HasSubstr("\n  --quiet                print only errors\n"));
    EXPECT_THAT(run(tool, {"answer", "--help"}).out, HasSubstr("\n  --quiet                print only the result and errors\n"));
}

// One refused command line: the name becomes the test's suffix, and the message is a part of the
// expected error line, not the whole of it.
struct BadLine {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

class BadCommandLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLines, StopBeforeTheCommandRunsWithOneLineAndStatusTwo)
{
    // The body of view overwrites this marker as soon as it runs, so finding it unchanged proves
    // that the parser stopped first.
    std::string seen = "not run";
    const CommandLine tool = viewTool(&seen);
    const Outcome r = run(tool, GetParam().arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(seen, "not run");
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(r.err, HasSubstr("vlmip: error: "));
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // Counting line breaks catches a usage text or a second message printed after the error, which
    // the substring checks above would let through.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// GoogleTest builds test names from the name field, so a new case needs a unique name made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLines,
    ::testing::Values(BadLine{"AnglesZeroStep", {"view", "--angles", "10:5:0"}, "--angles 10:5:0: the STEP must not be 0"},
                      BadLine{"SizeZero", {"view", "--size", "0x0"}, "--size 0x0: the width and height must be at least 1"},
                      BadLine{"ZoomNan", {"view", "--zoom", "nan"}, "--zoom nan: not a finite number"},
                      BadLine{"UnknownCommand", {"render"}, "there is no command 'render'"},
                      BadLine{"UnknownOption", {"view", "--colour", "red"}, "'view' has no option --colour"},
                      BadLine{"MissingValue", {"view", "--size"}, "the option --size needs a value WxH"},
                      BadLine{"RepeatedOption", {"view", "--zoom", "2", "--zoom", "3"}, "--zoom is given twice"},
                      BadLine{"FlagWithValue", {"view", "--flip=yes"}, "--flip takes no value"},
                      BadLine{"TooManyArguments", {"view", "a", "b"}, "'b' is one too many"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

// Counterpart of the refused lines: the value 13 gets through the parser and the command itself
// throws, so the status is 1 instead of 2.
TEST(CommandLine, FailuresOfTheCommandGiveOneLineAndStatusOne)
{
    std::string seen;
    const CommandLine tool = viewTool(&seen);
    const Outcome r = run(tool, {"view", "--zoom", "13"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vlmip: error: unlucky zoom\n");
}

TEST(CommandLine, HelpAndVersion)
{
    std::string seen;
    const CommandLine tool = viewTool(&seen);
    const Outcome overall = run(tool, {"--help"});
    EXPECT_EQ(overall.status, 0);
    EXPECT_THAT(overall.out, HasSubstr("view  test command"));
    const Outcome command = run(tool, {"view", "--zoom", "nan", "--help"});
    EXPECT_EQ(command.status, 0) << "help wins over values it would refuse";
    EXPECT_THAT(command.out, HasSubstr("Usage: vlmip view [INPUT] [OPTIONS]"));
    EXPECT_THAT(command.out, HasSubstr("--angles FROM:TO:STEP"));
    EXPECT_EQ(run(tool, {"help", "view"}).out, command.out);
    EXPECT_EQ(run(tool, {"--version"}).out, "vlmip 0.0\n");
    // An empty command line counts as a mistake: the usage goes to the error stream with status 2,
    // whereas --help prints to the output with status 0.
    const Outcome nothing = run(tool, {});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_THAT(nothing.err, HasSubstr("Usage: vlmip COMMAND"));
}

// No input file is created here, so the expected messages must come from checking the arguments,
// not from reading a.nii. "C T" is refused as a modality because of its form.
TEST(CommandLine, TheToolsCommandsDeclareTheirArguments)
{
    CommandLine tool("vlmip", "0.0", "test");
    tool.add(makeInfoCommand());
    tool.add(makePhantomCommand());
    EXPECT_EQ(run(tool, {"info"}).status, 2);
    EXPECT_THAT(run(tool, {"phantom"}).err, HasSubstr("'phantom' needs the option --out FILE"));
    EXPECT_THAT(run(tool, {"phantom", "--out", "x.png"}).err, HasSubstr("must end in .nii.gz or .nii"));
    EXPECT_THAT(run(tool, {"info", "a.nii", "--modality", "C T"}).err, HasSubstr("DICOM modality code"));
}

} // namespace
