// The progress line of a large read, on standard error as the cine's progress is: plain lines
// off a terminal, nothing under --quiet, nothing for a small study.
#include "ToolFixtures.h"

#include <vlVolumeIO/VolumeReadProgress.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using namespace tool_fixtures;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Writes one small slice per z, 2 mm apart, and returns the folder's path. The caller must keep
// the TemporaryFolder alive for as long as a command reads from that path.
std::string writeSeries(const TemporaryFolder& folder, unsigned int slices)
{
    std::vector<DicomSlice> list;
    for (unsigned int z = 0; z < slices; ++z) {
        DicomSlice s;
        s.rows = 6;
        s.columns = 8;
        s.position[2] = 2.0 * z;
        s.intercept = -1024;
        s.instance = static_cast<int>(z) + 1;
        // 48 is 6 rows by 8 columns and must change with them. Each slice is uniform and differs
        // from its neighbours: slice 3 holds 1027 throughout.
        s.pixels.assign(48, 1024 + static_cast<int>(z));
        list.push_back(s);
    }
    writeDicomSeries(folder.path(), list);
    return folder.path();
}

// Keeps, in order, the lines that begin with start. Searching backwards from position 0 can match
// only there, so a line with the text further in is left out.
std::vector<std::string> linesOf(const std::string& text, const std::string& start)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
    return lines;
}

// Looking through the files is the first half, decoding the series' images the second: a line
// at each tenth, whichever command reads.
TEST(ReadingProgress, ALargeFolderGetsALineAtEachTenthOffATerminal)
{
    TemporaryFolder series, out;
    // The slice count is the library's own constant, but the expected lines spell out 100, so
    // changing the constant means changing them as well.
    const std::string folder = writeSeries(series, com::velorn::volumeio::VolumeReadProgress::kManyFiles);
    std::vector<std::string> expected;
    // Ten lines: 10 to 50 percent name the files, 60 to 100 the images. The 50 percent line still
    // belongs to the first half.
    for (int percent = 10; percent <= 100; percent += 10) {
        expected.push_back("vlmip: reading: " + std::to_string(percent) + "% " +
                           (percent <= 50 ? "looking through 100 files" : "decoding 100 images"));
    }
    const CommandResult info = runVlmip({"info", folder});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(linesOf(info.err, "vlmip: reading: "), ElementsAreArray(expected)) << info.err;
    // The wider prefix takes in every message of the tool, so an extra note or warning fails here
    // although the check above passes.
    EXPECT_THAT(linesOf(info.err, "vlmip: "), ElementsAreArray(expected)) << "nothing else: " << info.err;

    // The range 0:10:5 leaves out its end, giving the two angles 0 and 5, hence the 1/2 looked for
    // below.
    const CommandResult cine = runVlmip({"cine", folder, "--angles", "0:10:5", "--size", "64x64", "--gif", out.file("c.gif")});
    ASSERT_EQ(cine.exitCode, 0) << cine.err;
    EXPECT_THAT(linesOf(cine.err, "vlmip: reading: "), ElementsAreArray(expected)) << cine.err;
    EXPECT_LT(cine.err.find("vlmip: reading: 100%"), cine.err.find("vlmip: cine: 1/2")) << "the read comes first";

    // The same cine with --quiet added: the read is as large as before, so only the option can
    // account for the empty error stream.
    const CommandResult quiet = runVlmip({"cine", folder, "--quiet", "--angles", "0:10:5", "--size", "64x64", "--gif",
                                          out.file("q.gif")});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_THAT(quiet.err, IsEmpty());
}

// Five slices are far below the count used above. Looking for the bare word anywhere in the error
// text also catches a progress line worded differently.
TEST(ReadingProgress, ASmallStudyGetsNoLine)
{
    TemporaryFolder series;
    const std::string folder = writeSeries(series, 5);
    const CommandResult info = runVlmip({"info", folder});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_THAT(info.err, Not(HasSubstr("reading")));
}

} // namespace
