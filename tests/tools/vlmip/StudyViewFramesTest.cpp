// vlmip draws its frames through the library's study view: a frame written without annotations
// is GxStudyView::RenderFrame with the same settings, byte for byte, and a pick is its Pick, for
// a sagittal restacking of ch2 (Debian's mricron-data) and the built-in phantom.
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <GxStudyView.h>

#include <OrientedVolumes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tool_fixtures;
using com::velorn::imaging::SpinAxis;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

const std::string kCh2 = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";

struct FrameCase {
    const char* name;
    std::vector<std::string> options;
    // The same settings on the study view (the automatic window unless set here).
    std::function<void(GxStudyView&)> setUp;
};

class StudyViewFrames : public ::testing::TestWithParam<FrameCase> {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(kCh2)) return;
        folder = new TemporaryFolder();
        const auto loaded = com::velorn::volumeio::VolumeReader::read(kCh2);
        const auto& ch2 = dynamic_cast<const com::velorn::imaging::GxMedicalVolumeEx<unsigned short>&>(*loaded.volume);
        sagittal = folder->file("ch2-sagittal.nii.gz");
        com::velorn::volumeio::NiftiWriter::write(*oriented_volumes::restackedAs(ch2, "ASR"), sagittal);
    }

    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        if (folder == nullptr) GTEST_SKIP() << kCh2 << " is missing";
    }

    static TemporaryFolder* folder;
    static std::string sagittal;
};

TemporaryFolder* StudyViewFrames::folder = nullptr;
std::string StudyViewFrames::sagittal;

TEST_P(StudyViewFrames, AreTheToolsFramesWithoutAnnotations)
{
    const FrameCase& c = GetParam();
    TemporaryFolder out;
    std::vector<std::string> arguments = {"cine", sagittal, "--no-annotations", "--angles", "0:360:50", "--size",
                                          "150x120", "--frames", out.file("f")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CommandResult r = runVlmipInProcess(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto loaded = com::velorn::volumeio::VolumeReader::read(sagittal);
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}));
    view.SetViewport(150, 120);
    c.setUp(view);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE("angle " + std::to_string(50 * step));
        const DecodedPng png = decodePng(out.file("f/frame-00" + std::to_string(step) + ".png"));
        ASSERT_EQ(png.width, 150u);
        ASSERT_EQ(png.height, 120u);
        EXPECT_TRUE(png.pixels == view.RenderFrame(50 * step));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StudyViewFrames,
    ::testing::Values(
        FrameCase{"TheDefaults", {}, [](GxStudyView&) {}},
        FrameCase{"AnotherAxisAMagnificationAPanAndAFlip",
                  {"--axis", "left-right", "--zoom", "1.6", "--pan", "9,-4", "--flip", "--window", "120", "--level",
                   "60"},
                  [](GxStudyView& v) {
                      v.SetSpinAxis(SpinAxis::LeftRight);
                      v.SetMagnification(1.6);
                      v.SetPan(9, -4);
                      v.SetFlip(true);
                      v.SetWindow({120.0, 60.0});
                  }},
        FrameCase{"AMinimumInASlabAndACropBoxOfTheFilesVoxels",
                  {"--mode", "minip", "--slab", "30", "--slab-offset", "-5", "--crop", "20:150,30:160,10:120"},
                  [](GxStudyView& v) {
                      GxProjectionSettings s = v.GetProjectionSettings();
                      s.mode = GxProjectionMode::minimum;
                      s.slabThickness = 30.0;
                      s.slabOffset = -5.0;
                      s.cropped = true;
                      s.cropFirst = GxVector3D<int>(20, 30, 10);
                      s.cropLast = GxVector3D<int>(150, 160, 120);
                      v.SetProjectionSettings(s);
                  }},
        FrameCase{"AnAverageInAPatientBoxSampledNearest",
                  {"--mode", "aip", "--crop-mm", "-40:50,-60:30,-20:40", "--sampling", "nearest", "--preset", "soft"},
                  [](GxStudyView& v) {
                      GxProjectionSettings s = v.GetProjectionSettings();
                      s.mode = GxProjectionMode::average;
                      s.sampling = GxProjectionSampling::NearestColumn;
                      v.SetProjectionSettings(s);
                      const double box[6] = {-40, 50, -60, 30, -20, 40};
                      v.SetCropBoxInPatientCoordinates(box);
                      v.SetWindow({400.0, 40.0});
                  }}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// The tool's pick is the study view's Pick at the same screen point, in the file's voxels.
TEST(StudyViewPicks, AreTheToolsPicks)
{
    TemporaryFolder out;
    const std::string input = out.file("phantom.nii.gz");
    const CommandResult written = runVlmipInProcess({"phantom", "--out", input});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}),
                     SpinAxis::AnteriorPosterior);
    view.SetViewport(120, 100);
    int hits = 0;
    for (const auto& [x, y] : {std::pair<int, int>(60, 50), {40, 30}, {75, 62}, {10, 10}, {58, 20}}) {
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        const CommandResult pick = runVlmipInProcess({"pick", input, "--axis", "anterior-posterior", "--angle", "35",
                                                      "--at", at, "--size", "120x100", "--json"});
        ASSERT_EQ(pick.exitCode, 0) << pick.err;
        const GxVoxelPick expected = view.Pick(35, x, y);
        if (!expected.hit) {
            EXPECT_THAT(pick.out, HasSubstr("\"hit\": false")) << at;
            continue;
        }
        ++hits;
        EXPECT_THAT(pick.out, HasSubstr("\"index\": [" + std::to_string(expected.index.x()) + ", " +
                                        std::to_string(expected.index.y()) + ", " +
                                        std::to_string(expected.index.z()) + "]"))
            << at;
    }
    EXPECT_GE(hits, 3);
}

} // namespace
