#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstring>
#include <string>

using namespace tool_fixtures;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The built-in phantom written as a CT series by dump2dcm, its own window a lung window (W 1500,
// L -600): on a full-depth MIP, where most rays meet contrast or bone, it draws most of the body
// white; on a MinIP or an average nothing.
class VlmipSeriesWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TemporaryFolder>();
        const auto phantom = com::velorn::volumeio::CtAngiographyPhantom::generate(64, 64, 48);
        const auto d = phantom->getDimensions();
        const GxMatrix<double>& indexToPatient = phantom->getIndexToPatientMatrix();
        std::vector<DicomSlice> slices(d.z());
        for (unsigned int z = 0; z < d.z(); ++z) {
            DicomSlice& s = slices[z];
            s.rows = d.y();
            s.columns = d.x();
            for (int a = 0; a < 3; ++a) s.position[a] = indexToPatient(a, 2) * z + indexToPatient(a, 3);
            s.pixelSpacing[0] = phantom->getSpacing().y();
            s.pixelSpacing[1] = phantom->getSpacing().x();
            s.intercept = com::velorn::volumeio::CtAngiographyPhantom::kRescaleIntercept;
            s.instance = static_cast<int>(z) + 1;
            s.extra = "(0028,1050) DS [-600]\n(0028,1051) DS [1500]\n";
            for (unsigned int y = 0; y < d.y(); ++y)
                for (unsigned int x = 0; x < d.x(); ++x) s.pixels.push_back(phantom->getVoxel(x, y, z));
        }
        writeDicomSeries(folder->path(), slices);
    }
    static void TearDownTestSuite() { folder.reset(); }

    static CommandResult cine(std::vector<std::string> options)
    {
        TemporaryFolder out;
        std::vector<std::string> arguments = {"cine", folder->path(), "--angles", "0:90:45", "--size", "64x64",
                                              "--gif", out.file("mip.gif")};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runVlmipInProcess(arguments);
    }

    static std::unique_ptr<TemporaryFolder> folder;
};
std::unique_ptr<TemporaryFolder> VlmipSeriesWindow::folder;

const char* const kSeriesWindow = "window: the series' own (W 1500, L -600: its Window Width and Center)\n";
const char* const kPassedOver = "note: the series' own window (W 1500, L -600) would draw ";
const char* const kAirNote = " over the full depth of a volume with air around the body ";

// A full-depth MIP: the measured window, and a note that names both and says why.
TEST_F(VlmipSeriesWindow, ASeriesWindowThatSaturatesMostOfAFullDepthMipGivesWayToTheMeasuredOne)
{
    const CommandResult mip = cine({});
    ASSERT_EQ(mip.exitCode, 0) << mip.err;
    // "window: auto (W 660, L 370: ...": the measured window, as the note must name it.
    const std::string opening = "window: auto (";
    const std::size_t from = mip.out.find(opening);
    ASSERT_NE(from, std::string::npos) << mip.out;
    const std::size_t to = mip.out.find(':', from + opening.size());
    ASSERT_NE(to, std::string::npos) << mip.out;
    const std::string measured = mip.out.substr(from + opening.size(), to - from - opening.size());
    const std::size_t shareAt = mip.err.find(kPassedOver);
    ASSERT_NE(shareAt, std::string::npos) << mip.err;
    const std::string share = mip.err.substr(shareAt + std::strlen(kPassedOver), mip.err.find('%', shareAt) - shareAt -
                                                                                     std::strlen(kPassedOver));
    EXPECT_THAT(mip.err, HasSubstr(std::string("vlmip: ") + kPassedOver + share +
                                   "% of the pixels that show the volume white; they are drawn through the measured "
                                   "window (" + measured + ") instead (--window-from series keeps the series' own)\n"));
    EXPECT_GT(std::stoi(share), 50);
    EXPECT_THAT(mip.err, Not(HasSubstr(kAirNote)));
}

struct WindowCase {
    const char* name;
    std::vector<std::string> options;
    const char* window; // the start of the report's window line
    bool passedOver;    // the note that the series' window was passed over
    const char* airNote; // the start of the note on a full-depth minimum or average, or null
};

class VlmipSeriesWindowCases : public VlmipSeriesWindow, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(VlmipSeriesWindowCases, TheWindowAndTheNotesAreAsTheProjectionAndTheOptionsAsk)
{
    const WindowCase& c = GetParam();
    const CommandResult result = cine(c.options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr(c.window));
    EXPECT_EQ(result.err.find(kPassedOver) != std::string::npos, c.passedOver) << result.err;
    if (c.airNote != nullptr) {
        EXPECT_THAT(result.err, HasSubstr(std::string("vlmip: note: ") + c.airNote + kAirNote));
        EXPECT_THAT(result.err, HasSubstr("; a slab (--slab MM) or a crop box (--crop, --crop-mm) shows what lies within\n"));
    } else {
        EXPECT_THAT(result.err, Not(HasSubstr(kAirNote)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, VlmipSeriesWindowCases,
    ::testing::Values(
        WindowCase{"SeriesAsked", {"--window-from", "series"}, kSeriesWindow, false, nullptr},
        WindowCase{"MeasuredAsked", {"--window-from", "auto"}, "window: auto (W ", false, nullptr},
        WindowCase{"PresetAutoMeasures", {"--preset", "auto"}, "window: auto (W ", false, nullptr},
        WindowCase{"AFixedWindowIsKept", {"--preset", "lung"}, "window: lung preset (W 1500, L -600 HU)\n", false, nullptr},
        // A lung window suits the minimum, which it was made for, and the average.
        WindowCase{"MinimumKeepsTheSeriesWindow", {"--mode", "minip"}, kSeriesWindow, false, "a MinIP"},
        WindowCase{"AverageKeepsTheSeriesWindow", {"--mode", "aip"}, kSeriesWindow, false, "an AIP"},
        WindowCase{"AMinimumWithinASlab", {"--mode", "minip", "--slab", "20"}, kSeriesWindow, false, nullptr},
        WindowCase{"AnAverageWithinACropBox", {"--mode", "aip", "--crop", "20:43,20:43,0:47"}, kSeriesWindow, false,
                   nullptr}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

} // namespace
