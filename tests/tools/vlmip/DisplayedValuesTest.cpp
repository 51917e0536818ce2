// What the frames show against what pick reports, on real data: the projection's floor lies
// below one display level, so empty slices and air show their true values.
#include "FrameRenderer.h"
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/VolumeReader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace tool_fixtures;
using ::testing::HasSubstr;

namespace {

const std::string kTemplates = VLMIP_MRICRON_TEMPLATES;

// The number after "key": in pick's one-line JSON.
double jsonNumber(const std::string& json, const std::string& key)
{
    const std::size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? std::nan("") : std::stod(json.substr(at + key.size() + 4));
}

// inia19 (float MR, 0.5 mm) has empty slices above the brain. They show black, as pick reports
// them, instead of a grey band at the projection's floor.
TEST(DisplayedValues, EmptySlicesAboveTheBrainAreBlackAndPickAgrees)
{
    const std::string path = kTemplates + "/inia19-t1-brain.nii.gz";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is missing";
    const auto loaded = com::velorn::volumeio::VolumeReader::read(path);
    const auto& v = *loaded.volume;
    // The empty slices at the top, and the picture's rows that show them (head up: the last
    // slice in the first row).
    unsigned int empty = 0;
    while (empty < v.getDimensionZ() && v.getRescaleSlopeAndIntercept()[v.getDimensionZ() - 1 - empty].first == 0.0 &&
           v.getRescaleSlopeAndIntercept()[v.getDimensionZ() - 1 - empty].second == 0.0) {
        ++empty;
    }
    ASSERT_GE(empty, 4u) << "inia19 has empty slices over the brain";
    vlmip::FrameRenderer renderer(v, vlmip::ViewOptions());
    const auto image = renderer.render(0);
    const unsigned int bandRows =
        static_cast<unsigned int>(std::floor((empty - 1.0) * image->getHeight() / v.getDimensionZ()));

    TemporaryFolder folder;
    const CommandResult cine = runVlmipInProcess({"cine", path, "--angles", "0:1:1", "--no-annotations", "--frames",
                                                  folder.file("f")});
    ASSERT_EQ(cine.exitCode, 0) << cine.err;
    const DecodedPng frame = decodePng(folder.file("f/frame-000.png"));
    std::size_t grey = 0;
    for (unsigned int r = 0; r < bandRows; ++r)
        for (unsigned int c = 0; c < image->getWidth(); ++c)
            grey += frame.pixels[(image->screenY + r) * frame.width + image->screenX + c] != 0;
    EXPECT_EQ(grey, 0u) << "of " << bandRows << " rows";

    const std::string at = std::to_string(image->screenX + image->getWidth() / 2) + "," +
                           std::to_string(image->screenY + bandRows / 2);
    const CommandResult pick = runVlmipInProcess({"pick", path, "--angle", "0", "--at", at, "--json"});
    ASSERT_EQ(pick.exitCode, 0) << pick.err;
    EXPECT_EQ(jsonNumber(pick.out, "value"), 0.0) << pick.out;
    EXPECT_EQ(jsonNumber(pick.out, "pixel"), 0.0) << pick.out;
}

// The phantom's Hounsfield units are whole numbers in the file, and pick reports them so.
TEST(DisplayedValues, PickOnThePhantomReportsWholeHounsfieldUnits)
{
    int hits = 0;
    for (const char* at : {"256,256", "250,180", "300,330", "200,100", "256,400"}) {
        const CommandResult pick = runVlmipInProcess({"pick", "--angle", "30", "--at", at, "--json"});
        ASSERT_EQ(pick.exitCode, 0) << pick.err;
        if (pick.out.find("\"hit\": true") == std::string::npos) continue;
        ++hits;
        const double value = jsonNumber(pick.out, "value");
        EXPECT_EQ(value, std::round(value)) << pick.out;
    }
    EXPECT_GE(hits, 4);
}

} // namespace
