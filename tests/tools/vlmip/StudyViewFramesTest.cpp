// vlmip draws its frames through the library's study view: a frame written without annotations
// is GxStudyView::RenderFrame with the same settings, byte for byte (RenderDepthFrame in the
// depth mode), and a pick is its Pick, for a sagittal restacking of ch2 (Debian's mricron-data)
// and the built-in phantom.
#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <GxStudyView.h>

#include <OrientedVolumes.h>
#include <ToolVolumes.h>

#include "FrameAnnotation.h"
#include "JsonText.h"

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

// The macro is wrapped in std::string first because two character literals cannot be joined with
// +. Whether the file exists is checked later, in SetUpTestSuite.
const std::string kCh2 = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";

// One set of settings written twice: as command line options for the tool and as setter calls for
// the view. The two must change together, since a setting found on one side alone makes the frames
// differ.
struct FrameCase {
    const char* name;
    std::vector<std::string> options;
    // The same settings on the study view (the automatic window unless set here).
    std::function<void(GxStudyView&)> setUp;
};

// The restacked file is made once per suite and shared by its tests. GoogleTest runs the TEST_P
// cases and the plain TEST_F below as separate suites, so the set-up and tear-down here can each
// run twice in one process. A TEST_F on this fixture has no parameter and must not call
// GetParam().
class StudyViewFrames : public ::testing::TestWithParam<FrameCase> {
protected:
    static void SetUpTestSuite()
    {
        // Leaving folder null is the signal SetUp reads to skip each test, so a machine without
        // the data reports skips, not failures.
        if (!fs::exists(kCh2)) return;
        folder = new TemporaryFolder();
        const auto loaded = com::velorn::volumeio::VolumeReader::read(kCh2);
        // A cast to a reference throws std::bad_cast if the voxels are not unsigned short. ch2
        // only refers into loaded, which therefore has to stay alive until the restacked copy is
        // written.
        const auto& ch2 = dynamic_cast<const com::velorn::imaging::GxMedicalVolumeEx<unsigned short>&>(*loaded.volume);
        sagittal = folder->file("ch2-sagittal.nii.gz");
        // ASR gives the file a different axis order from ch2's, so crop boxes in voxels are tested
        // against the file's own axes and not the patient's.
        com::velorn::volumeio::NiftiWriter::write(*oriented_volumes::restackedAs(ch2, "ASR"), sagittal);
    }

    static void TearDownTestSuite()
    {
        // Deleting null does nothing, which covers the run where the data was missing.
        delete folder;
        // The reset keeps a later suite on this fixture from seeing a dangling pointer: SetUp
        // tests only for null.
        folder = nullptr;
    }

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can use sagittal without
        // checking it.
        if (folder == nullptr) GTEST_SKIP() << kCh2 << " is missing";
    }

    static TemporaryFolder* folder;
    static std::string sagittal;
};

// The tool's JSON pick names the voxel the view picks, or no hit where the view has none.
// Returns whether it is a hit.
bool expectToolsPick(const std::string& json, const GxVoxelPick& expected, const std::string& where)
{
    // On a miss only the hit flag is compared; the view's index is not looked at.
    if (!expected.hit) {
        EXPECT_THAT(json, HasSubstr("\"hit\": false")) << where;
        return false;
    }
    // The comparison is on text, so the comma and space between the numbers matter: voxel (12, 34,
    // 5) is looked for as "index": [12, 34, 5].
    EXPECT_THAT(json, HasSubstr("\"index\": [" + std::to_string(expected.index.x()) + ", " +
                                std::to_string(expected.index.y()) + ", " + std::to_string(expected.index.z()) + "]"))
        << where;
    return true;
}

// The value of picture at viewport pixel (x, y), which it must cover.
float valueAt(const GxRenderedImage& picture, long long x, long long y)
{
    // The picture may cover just part of the viewport, from (screenX, screenY), and is stored row
    // by row. With an origin of (20, 10) and a width of 80, viewport pixel (60, 50) is element 40
    // * 80 + 40 = 3240. Nothing checks the range here, so a pixel outside the picture reads the
    // wrong element or beyond the data.
    return picture.getData()[(y - picture.screenY) * picture.getWidth() + (x - picture.screenX)];
}

TemporaryFolder* StudyViewFrames::folder = nullptr;
std::string StudyViewFrames::sagittal;

TEST_P(StudyViewFrames, AreTheToolsFramesWithoutAnnotations)
{
    const FrameCase& c = GetParam();
    TemporaryFolder out;
    // Steps of 50 from 0 stay below 360 up to 350, which makes the eight frames compared below.
    // The size has to match SetViewport.
    std::vector<std::string> arguments = {"cine", sagittal, "--no-annotations", "--angles", "0:360:50", "--size",
                                          "150x120", "--frames", out.file("f")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CommandResult r = runVlmipInProcess(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto loaded = com::velorn::volumeio::VolumeReader::read(sagittal);
    // The deleter does nothing because loaded keeps ownership of the volume. loaded is declared
    // before view and so destroyed after it; swapping them would leave the view with a dangling
    // pointer.
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}));
    view.SetViewport(150, 120);
    // The settings go in before the first RenderFrame, so all eight angles are drawn with them.
    c.setUp(view);
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE("angle " + std::to_string(50 * step));
        // One digit after "frame-00" is enough only while there are at most ten frames.
        const DecodedPng png = decodePng(out.file("f/frame-00" + std::to_string(step) + ".png"));
        ASSERT_EQ(png.width, 150u);
        ASSERT_EQ(png.height, 120u);
        // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would try to print both
        // pixel vectors, and a frame has 18,000 pixels.
        EXPECT_TRUE(png.pixels == view.RenderFrame(50 * step));
    }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// made of letters, digits and underscores.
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
                      // Width comes first, then centre: --window 120 with --level 60.
                      v.SetWindow({120.0, 60.0});
                  }},
        FrameCase{"AMinimumInASlabAndACropBoxOfTheFilesVoxels",
                  {"--mode", "minip", "--slab", "30", "--slab-offset", "-5", "--crop", "20:150,30:160,10:120"},
                  [](GxStudyView& v) {
                      // Starting from the view's current settings leaves the fields not named here
                      // at their defaults, as the tool leaves options that are not given.
                      GxProjectionSettings s = v.GetProjectionSettings();
                      s.mode = GxProjectionMode::minimum;
                      s.slabThickness = 30.0;
                      s.slabOffset = -5.0;
                      s.cropped = true;
                      // The option lists a range per axis, the settings two corners:
                      // 20:150,30:160,10:120 becomes first (20, 30, 10) and last (150, 160, 120).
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
                      // Lower and upper bound per axis in patient millimetres, in the order of
                      // --crop-mm: -40:50 gives the first two numbers.
                      const double box[6] = {-40, 50, -60, 30, -20, 40};
                      v.SetCropBoxInPatientCoordinates(box);
                      // This pins what --preset soft means: width 400 about 40.
                      v.SetWindow({400.0, 40.0});
                  }},
        FrameCase{"MidaOfAGammaInASlab",
                  {"--mode", "mida", "--mida-gamma", "0.4", "--mida-window", "60,80", "--slab", "60", "--slab-offset",
                   "10"},
                  [](GxStudyView& v) {
                      GxProjectionSettings s = v.GetProjectionSettings();
                      s.mode = GxProjectionMode::Mida;
                      s.midaGamma = 0.4;
                      // --mida-window gives the centre first, 60, then the width, 80, the reverse
                      // of SetWindow. It is separate from the display window, which stays
                      // automatic in this case.
                      s.midaWindowCentre = 60.0;
                      s.midaWindowWidth = 80.0;
                      s.slabThickness = 60.0;
                      s.slabOffset = 10.0;
                      v.SetProjectionSettings(s);
                  }},
        FrameCase{"LocalMaximumAboveAThresholdInACropBoxSampledNearest",
                  {"--mode", "lmip", "--lmip-threshold", "60", "--crop", "10:170,20:200,0:150", "--sampling", "nearest"},
                  [](GxStudyView& v) {
                      GxProjectionSettings s = v.GetProjectionSettings();
                      s.mode = GxProjectionMode::LocalMaximum;
                      s.lmipThreshold = 60.0;
                      s.sampling = GxProjectionSampling::NearestColumn;
                      s.cropped = true;
                      s.cropFirst = GxVector3D<int>(10, 20, 0);
                      s.cropLast = GxVector3D<int>(170, 200, 150);
                      v.SetProjectionSettings(s);
                  }}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// In the depth mode a frame is the study view's RGB depth frame (GxStudyView::RenderDepthFrame),
// byte for byte, on both halves of the turn, whose views from behind are their own.
TEST_F(StudyViewFrames, DepthFramesAreTheToolsFramesWithoutAnnotations)
{
    TemporaryFolder out;
    const CommandResult r =
        runVlmipInProcess({"cine", sagittal, "--mode", "depth", "--slab", "80", "--no-annotations", "--angles",
                           "0:360:50", "--size", "150x120", "--frames", out.file("f"), "--window", "90", "--level", "50"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The printed summary is checked too, so the mode's name and the slab in millimetres are part
    // of what this test fixes.
    EXPECT_THAT(r.out, HasSubstr("projection: Depth MIP, slab 80 mm"));
    const auto loaded = com::velorn::volumeio::VolumeReader::read(sagittal);
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}));
    view.SetViewport(150, 120);
    GxProjectionSettings s = view.GetProjectionSettings();
    s.mode = GxProjectionMode::DepthOfMaximum;
    s.slabThickness = 80.0;
    view.SetProjectionSettings(s);
    view.SetWindow({90.0, 50.0});
    for (int step = 0; step < 8; ++step) {
        SCOPED_TRACE("angle " + std::to_string(50 * step));
        const DecodedPng png = decodePng(out.file("f/frame-00" + std::to_string(step) + ".png"));
        // Checked before the bytes, so a frame written in grey fails here with a clear cause.
        ASSERT_EQ(png.channels, 3u);
        EXPECT_TRUE(png.pixels == view.RenderDepthFrame(50 * step));
    }
}

// The gamma and threshold repeat what options says, and are 0.0 where the case passes no such
// option.
struct ModePickCase {
    const char* name;
    std::vector<std::string> options;
    GxProjectionMode mode;
    double midaGamma;
    double lmipThreshold;
};

// No shared files: the tests write the phantom themselves, so they also run where ch2 is missing.
class StudyViewModePicks : public ::testing::TestWithParam<ModePickCase> {};

// In the modes read front to back the tool's pick is the study view's Pick, in front and behind;
// in the depth mode it also prints the depth of the pixel's maximum that the frame is coloured by.
TEST_P(StudyViewModePicks, AreTheToolsPicksInFrontAndBehind)
{
    const ModePickCase& c = GetParam();
    TemporaryFolder out;
    // The phantom goes through a file so that the tool and the view read the same stored voxels.
    const std::string input = out.file("phantom.nii.gz");
    const CommandResult written = runVlmipInProcess({"phantom", "--out", input});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}));
    view.SetViewport(120, 100);
    GxProjectionSettings s = view.GetProjectionSettings();
    s.mode = c.mode;
    s.midaGamma = c.midaGamma;
    s.lmipThreshold = c.lmipThreshold;
    view.SetProjectionSettings(s);
    int hits = 0;
    // The two angles are half a turn apart, 35 + 180 = 215, so the same body is read from opposite
    // ends.
    for (const int angle : {35, 215}) {
        for (const auto& [x, y] : {std::pair<int, int>(60, 50), {40, 30}, {75, 62}, {58, 20}, {66, 80}}) {
            const std::string at = std::to_string(x) + "," + std::to_string(y);
            std::vector<std::string> arguments = {"pick", input, "--angle", std::to_string(angle), "--at", at,
                                                  "--size", "120x100", "--json"};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const CommandResult pick = runVlmipInProcess(arguments);
            ASSERT_EQ(pick.exitCode, 0) << pick.err;
            const std::string where = std::to_string(angle) + " degrees at " + at;
            // A point missed by both is an agreement but not a hit. Leaving here also keeps
            // valueAt from being asked for a pixel the depth picture may not cover.
            if (!expectToolsPick(pick.out, view.Pick(angle, x, y), where)) continue;
            ++hits;
            if (c.mode != GxProjectionMode::DepthOfMaximum) continue;
            // jsonNumber formats the expected value, so the comparison is of printed digits. The
            // picture from RenderDepth is a temporary that lives to the end of this statement,
            // long enough for valueAt to read it.
            EXPECT_THAT(pick.out, HasSubstr("\"depth\": " + vlmip::jsonNumber(valueAt(*view.RenderDepth(angle), x, y))))
                << where;
        }
    }
    // Ten picks are made, two angles by five points. Without this floor the test could pass on
    // misses alone.
    EXPECT_GE(hits, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StudyViewModePicks,
    ::testing::Values(ModePickCase{"Mida", {"--mode", "mida", "--mida-gamma", "-0.5"}, GxProjectionMode::Mida, -0.5, 0.0},
                      ModePickCase{"LocalMaximum", {"--mode", "lmip", "--lmip-threshold", "150"},
                                   GxProjectionMode::LocalMaximum, 0.0, 150.0},
                      ModePickCase{"Depth", {"--mode", "depth"}, GxProjectionMode::DepthOfMaximum, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<ModePickCase>& info) { return std::string(info.param.name); });

// Two balls of one brightness side by side, one near the viewer at 0 degrees and one far: the
// depth frame draws the near one warm (more red than blue) and the far one cool, and the view
// from behind swaps them; the depths behind the colours lie as far apart as the balls' centres.
TEST(DepthColours, AreWarmNearAndCoolFarAndSwapBehind)
{
    TemporaryFolder out;
    VolumeRecipe recipe;
    recipe.nx = 41;
    recipe.ny = 45;
    recipe.nz = 9;
    recipe.spacing[1] = 2.0; // depth at 0 degrees runs along y: anisotropic, so millimetres are not indices
    // Ball centres (x, y): (10, 8) and (30, 36), radius 5 voxels across, 2.5 along y.
    recipe.hounsfield = [](unsigned int x, unsigned int y, unsigned int z) {
        // A voxel belongs to a ball when its scaled distances square and sum to at most 1. For the
        // first ball (15, 8, 4) gives exactly 1 and is inside, while (16, 8, 4) gives 1.44 and is
        // background. Along z the radius of 4 about slice 4 just reaches slices 0 and 8.
        for (const auto& [cx, cy] : {std::pair<double, double>(10, 8), {30, 36}}) {
            const double dx = (x - cx) / 5.0, dy = (y - cy) / 2.5, dz = (z - 4.0) / 4.0;
            if (dx * dx + dy * dy + dz * dz <= 1.0) return 800;
        }
        return -1000;
    };
    const std::string input = out.file("balls.nii");
    writeVolume(input, recipe);
    // The range gives two frames, 0 and 180 degrees, numbered 000 and 001 as the loop below
    // expects.
    const CommandResult r = runVlmipInProcess({"cine", input, "--mode", "depth", "--no-annotations", "--angles",
                                               "0:360:180", "--size", "200x60", "--window", "1000", "--level", "300",
                                               "--frames", out.file("f")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}));
    view.SetViewport(200, 60);
    GxProjectionSettings s = view.GetProjectionSettings();
    s.mode = GxProjectionMode::DepthOfMaximum;
    // No window is set on this view, because it supplies only depths and screen positions; the
    // colours are read from the tool's frames.
    view.SetProjectionSettings(s);
    int nearAtNought = -1;
    for (const int step : {0, 1}) {
        const int angle = 180 * step;
        SCOPED_TRACE("angle " + std::to_string(angle));
        const DecodedPng png = decodePng(out.file("f/frame-00" + std::to_string(step) + ".png"));
        ASSERT_EQ(png.channels, 3u);
        const std::unique_ptr<GxRenderedImage> depth = view.RenderDepth(angle);
        double depths[2];
        int reds[2], blues[2];
        for (int ball = 0; ball < 2; ++ball) {
            // Projecting each centre for the current angle avoids assuming which side of the
            // screen a ball is on, which changes when the view is from behind.
            const GxVector3D<double> centre =
                view.ScreenPointOf(angle, ball == 0 ? GxVector3D<double>(10, 8, 4) : GxVector3D<double>(30, 36, 4));
            const long long x = std::llround(centre.x()), y = std::llround(centre.y());
            depths[ball] = valueAt(*depth, x, y);
            // The frame spans the whole viewport with three bytes a pixel, so unlike the depth
            // picture it needs no origin: pixel (30, 20) at width 200 starts at byte 3 * (20 * 200
            // + 30) = 12090.
            const std::uint8_t* rgb = &png.pixels[3 * (y * png.width + x)];
            reds[ball] = rgb[0];
            blues[ball] = rgb[2];
        }
        // Smaller depth means nearer to the viewer.
        const int nearer = depths[0] < depths[1] ? 0 : 1, farther = 1 - nearer;
        // Kept from step 0 for the comparison at step 1, so 0 has to stay first in the loop's
        // list.
        nearAtNought = step == 0 ? nearer : nearAtNought;
        if (step == 1) {
            EXPECT_NE(nearer, nearAtNought) << "the view from behind swaps near and far";
        }
        EXPECT_GT(reds[nearer], blues[nearer]) << "near is warm";
        // The tolerance of 2 mm is one voxel along y, room for sampling a curved surface at a
        // rounded pixel.
        EXPECT_GT(blues[farther], reds[farther]) << "far is cool";
        // Both balls' front faces lie a radius before their centres: 28 voxels of 2 mm apart.
        EXPECT_NEAR(depths[farther] - depths[nearer], 56.0, 2.0);
    }
}

// With annotations a depth frame carries the colour bar at its bottom left, the depth colours
// from the front (left) to the back (right), column by column; the contact sheet is in colour too.
TEST(DepthColours, TheColourBarRunsFromNearToFarOnFramesAndSheet)
{
    TemporaryFolder out;
    const CommandResult r = runVlmipInProcess({"cine", "--mode", "depth", "--angles", "0:20:10", "--size", "256x200",
                                               "--frames", out.file("f"), "--sheet", out.file("sheet.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("colours: by depth"));
    const DecodedPng png = decodePng(out.file("f/frame-000.png"));
    ASSERT_EQ(png.channels, 3u);
    long long left = 0, top = 0, right = 0, bottom = 0;
    // The width and height must be those given to --size, since the box is worked out from them.
    // right and bottom are exclusive.
    vlmip::FrameAnnotation::colourBarBox(256, 200, left, top, right, bottom);
    // An empty or tiny box would let the loops below pass having compared next to nothing.
    ASSERT_GT(right - left, 40);
    for (long long x = left; x < right; ++x) {
        std::uint8_t expected[3];
        // Each column takes the colour at its middle: in a bar 100 wide the first is at 0.005 and
        // the last at 0.995, so the exact ends 0 and 1 are not reached.
        GxStudyView::DepthColour((x - left + 0.5) / static_cast<double>(right - left), expected);
        for (long long y = top; y < bottom; ++y) {
            const std::uint8_t* rgb = &png.pixels[3 * (y * png.width + x)];
            ASSERT_TRUE(rgb[0] == expected[0] && rgb[1] == expected[1] && rgb[2] == expected[2]) << x << ", " << y;
        }
    }
    // The loop only shows that the bar agrees with DepthColour; these two pixels also fix its
    // direction, red over blue in the first column and blue over red in the last.
    const std::uint8_t* nearest = &png.pixels[3 * (top * png.width + left)];
    const std::uint8_t* farthest = &png.pixels[3 * (top * png.width + right - 1)];
    EXPECT_GT(nearest[0], nearest[2]);
    EXPECT_GT(farthest[2], farthest[0]);
    EXPECT_EQ(decodePng(out.file("sheet.png")).channels, 3u);
}

// The tool's pick is the study view's Pick at the same screen point, in the file's voxels.
TEST(StudyViewPicks, AreTheToolsPicks)
{
    TemporaryFolder out;
    const std::string input = out.file("phantom.nii.gz");
    const CommandResult written = runVlmipInProcess({"phantom", "--out", input});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    // Here the axis is given to the constructor, and has to match the --axis passed to each pick.
    GxStudyView view(std::shared_ptr<const GxStudyView::Volume>(loaded.volume.get(), [](const GxStudyView::Volume*) {}),
                     SpinAxis::AnteriorPosterior);
    view.SetViewport(120, 100);
    int hits = 0;
    for (const auto& [x, y] : {std::pair<int, int>(60, 50), {40, 30}, {75, 62}, {10, 10}, {58, 20}}) {
        const std::string at = std::to_string(x) + "," + std::to_string(y);
        const CommandResult pick = runVlmipInProcess({"pick", input, "--axis", "anterior-posterior", "--angle", "35",
                                                      "--at", at, "--size", "120x100", "--json"});
        ASSERT_EQ(pick.exitCode, 0) << pick.err;
        if (expectToolsPick(pick.out, view.Pick(35, x, y), at)) ++hits;
    }
    // At least three of the five points must hit, so that voxel indices are really compared and
    // not just misses.
    EXPECT_GE(hits, 3);
}

} // namespace
