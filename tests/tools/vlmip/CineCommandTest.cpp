#include "BitmapFont.h"
#include "ContactSheet.h"
#include "DecodedImages.h"
#include "InProcessVlmip.h"
#include "ToolFixtures.h"
#include "ToolVolumes.h"

#include <vlVolumeIO/VolumeReader.h>

#include <GxMipViewSettings.h>
#include <GxRendererProjection2D.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include <sys/wait.h>

using namespace tool_fixtures;
using vlmip::BitmapFont;
using vlmip::ContactSheet;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// What a viewer would draw, worked out through the library's public calls alone: the rendered
// image mapped through the window and copied pixel by pixel into a black viewport. zoom is a
// magnification of the view that fits the whole turn, as vlmip's --zoom. The projection renderer
// samples Linear, as vlmip does unless --sampling nearest; project, when given, sets the mode,
// the slab and the crop box on it.
std::vector<std::uint8_t> referenceFrame(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                         unsigned int width, unsigned int height, int angle, double zoom, int panX,
                                         int panY, bool flip, double window, double level,
                                         const std::function<void(GxRendererProjection2D&)>& project = nullptr)
{
    GxMipViewSettings view;
    view.viewportWidth = static_cast<int>(width);
    view.viewportHeight = static_cast<int>(height);
    view.zoom = zoom;
    view.zoomFitsTurn = true;
    view.panX = panX;
    view.panY = panY;
    view.verticalFlipping = flip;
    view.angularPosition = angle;
    GxRendererProjection2D renderer;
    view.applyTo(renderer, &volume);
    renderer.SetSampling(GxProjectionSampling::Linear);
    if (project) project(renderer);
    std::unique_ptr<GxRenderedImage> image(renderer.Render());
    const unsigned int w = image->getWidth(), h = image->getHeight();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h);
    GxRendererBase::ApplyColourMap(image.get(), bytes.data(), window, level);
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * height, 0);
    for (unsigned int j = 0; j < h; ++j) {
        for (unsigned int i = 0; i < w; ++i) {
            const long long x = image->screenX + static_cast<long long>(i), y = image->screenY + static_cast<long long>(j);
            if (x >= 0 && y >= 0 && x < width && y < height) canvas[y * width + x] = bytes[j * w + i];
        }
    }
    return canvas;
}

// A body of soft tissue in air with a bright rod along the slice axis and a brighter block
// near the last slices, so that frames differ with the angle and show which way is up.
VolumeRecipe rodAndBlock()
{
    VolumeRecipe r;
    r.nx = 28;
    r.ny = 22;
    r.nz = 30;
    r.spacing[0] = 1.25;
    r.spacing[1] = 1.5;
    r.spacing[2] = 2.0;
    r.firstVoxel[0] = -17.0;
    r.firstVoxel[1] = 9.0;
    r.firstVoxel[2] = -30.0;
    r.hounsfield = [](unsigned int x, unsigned int y, unsigned int z) {
        // Block and rod lie inside the ellipse below, so they must be tested first or the body
        // would cover them.
        if (z >= 24 && z <= 27 && x >= 4 && x <= 9 && y >= 8 && y <= 13) return 900;
        if (x >= 18 && x <= 20 && y >= 5 && y <= 7) return 400;
        // An ellipse about the grid's centre, (0 + 27) / 2 = 13.5 by (0 + 21) / 2 = 10.5, with
        // half axes of 12 and 9 voxels. Its tissue rises from 40 HU in slice 0 to 69 in slice 29,
        // so no two slices are alike; column (0, 0) is air.
        const double dx = (x - 13.5) / 12.0, dy = (y - 10.5) / 9.0;
        return dx * dx + dy * dy <= 1.0 ? 40 + static_cast<int>(z) : -1000;
    };
    return r;
}

TEST(VlmipCine, WritesTheSeriesAsALoopingGifAContactSheetAndPngFrames)
{
    // No input file is named, so the command draws a volume of its own. The range leaves its end
    // out: 0 to 330 in steps of 30 are 12 angles.
    TemporaryFolder folder;
    const CommandResult r = runVlmipInProcess({"cine", "--no-annotations", "--angles", "0:360:30", "--size", "128x96", "--gif",
                                               folder.file("turn.gif"), "--sheet", folder.file("sheet.png"),
                                               "--frames", folder.file("frames"), "--delay", "9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("turn.gif") + ": 12 frames of 128 x 96, 0 to 330 degrees"));
    EXPECT_THAT(r.out, HasSubstr("wrote " + folder.file("sheet.png") + ": contact sheet of 12 angles, tiles of 128 x 96"));
    EXPECT_THAT(r.out, HasSubstr("(frame-000.png to frame-011.png, 0 to 330 degrees)"));
    EXPECT_THAT(r.out, HasSubstr("window: auto (W "));
    EXPECT_THAT(folder.entries(), ElementsAre("frames", "sheet.png", "turn.gif"));
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("frame-0" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png");
    EXPECT_EQ(entriesOf(folder.file("frames")), names);

    const DecodedGif gif = decodeGif(folder.file("turn.gif"));
    ASSERT_TRUE(gif.decoded);
    EXPECT_EQ(gif.width, 128u);
    EXPECT_EQ(gif.height, 96u);
    EXPECT_TRUE(gif.loops);
    EXPECT_EQ(gif.delays, std::vector<int>(12, 9));
    ASSERT_EQ(gif.frames.size(), 12u);

    std::vector<std::vector<std::uint8_t>> frames;
    for (const std::string& name : names) {
        const DecodedPng png = decodePng(folder.file("frames/" + name));
        ASSERT_EQ(png.width, 128u);
        ASSERT_EQ(png.height, 96u);
        ASSERT_EQ(png.channels, 1u);
        frames.push_back(png.pixels);
    }
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(gif.frames[i], frames[i]) << "the GIF keeps every grey, frame " << i;
    EXPECT_NE(frames[1], frames[2]) << "30 and 60 degrees differ";

    // Tiles as wide as the frames are the frames themselves.
    const DecodedPng sheet = decodePng(folder.file("sheet.png"));
    const ContactSheet layout(12, 128, 96, 128);
    ASSERT_EQ(sheet.width, layout.getWidth());
    ASSERT_EQ(sheet.height, layout.getHeight());
    EXPECT_EQ(layout.getColumns(), 4u);
    for (unsigned int t = 0; t < 12; ++t) {
        unsigned int left = 0, top = 0;
        layout.tileCorner(t, left, top);
        for (unsigned int y = 0; y < 96; ++y) {
            // Both pictures hold one byte per pixel, so row y of the frame starts at y * 128 and
            // its place in the sheet at (top + y) * sheet.width + left; what lies between the
            // tiles is not compared.
            ASSERT_TRUE(std::equal(frames[t].begin() + y * 128, frames[t].begin() + (y + 1) * 128,
                                   sheet.pixels.begin() + (top + y) * sheet.width + left))
                << "tile " << t << ", row " << y;
        }
    }
}

// A file of one line of 512 voxels once made images of 262145 x 513 pixels (54 s, 678 MB): the
// rendered image is now the part of the picture inside the viewport. Seen end on (0 and 180
// degrees) it shows its brightest voxel in the column its voxel column lands in (with linear
// samples the line, one voxel wide, lies between two columns and shows at their blend).
TEST(VlmipCine, ALineOfVoxelsMakesFramesOfTheViewport)
{
    TemporaryFolder folder;
    const CommandResult r =
        runVlmipInProcess({"cine", std::string(VLMIP_IO_TEST_DATA) + "/nifti-line-1x512x1.nii", "--no-annotations",
                           "--sampling", "nearest", "--angles", "0:360:45", "--frames", folder.file("frames")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("wrote 8 PNG frames of 512 x 512"));
    for (int i = 0; i < 8; ++i) {
        const DecodedPng png = decodePng(folder.file("frames/frame-00" + std::to_string(i) + ".png"));
        ASSERT_EQ(png.width, 512u) << i;
        ASSERT_EQ(png.height, 512u) << i;
        if (i % 4 == 0) {
            EXPECT_NE(std::find(png.pixels.begin(), png.pixels.end(), 255), png.pixels.end()) << "frame " << i;
        }
    }
}

TEST(VlmipCine, FramesAreTheRenderedImagesThroughTheWindowOnABlackViewport)
{
    TemporaryFolder folder;
    const std::string input = folder.file("rod.nii.gz");
    writeVolume(input, rodAndBlock());
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);

    struct Case {
        std::vector<std::string> view;
        double zoom;
        int panX, panY;
        bool flip; // the renderer's flag: on for head up, as the slice axis points to the head
    };
    // view holds the options for the command, and the other members hold the same settings for
    // referenceFrame. A pan is cut to whole pixels towards zero: -30.7 is expected as -30, not
    // -31.
    const Case cases[] = {
        {{}, 1.0, 0, 0, true},
        {{"--flip"}, 1.0, 0, 0, false},
        // Zoomed in and moved so that the image runs off the top and the left of the viewport.
        {{"--zoom", "2", "--pan", "-30.7,-20"}, 2.0, -30, -20, true},
        {{"--zoom", "0.4", "--pan", "50,7"}, 0.4, 50, 7, true},
    };
    // Multiples of the 5 degree step, as the frame number is angle / 5: 35 is frame-007.png and
    // 275 is frame-055.png. The 72 frames stay below number 100, which is why the names can be
    // built on frame-0.
    const int angles[] = {0, 35, 180, 275};
    for (const Case& c : cases) {
        const std::string frames = folder.file("frames");
        // The cases share one folder, so it is removed first; otherwise frames of the case before
        // could be compared if a run wrote none.
        std::filesystem::remove_all(frames);
        std::vector<std::string> arguments = {"cine", input, "--no-annotations", "--angles", "0:360:5", "--size", "90x70", "--window",
                                              "1200", "--level", "300", "--frames", frames};
        arguments.insert(arguments.end(), c.view.begin(), c.view.end());
        const CommandResult r = runVlmipInProcess(arguments);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (int angle : angles) {
            const DecodedPng png = decodePng(frames + "/frame-0" + (angle / 5 < 10 ? "0" : "") + std::to_string(angle / 5) + ".png");
            EXPECT_EQ(png.pixels, referenceFrame(*loaded.volume, 90, 70, angle, c.zoom, c.panX, c.panY, c.flip, 1200, 300))
                << "angle " << angle << " with " << ::testing::PrintToString(c.view);
        }
    }
}

// The same setting stated twice: options for the command line and project for the reference
// renderer. The two must be changed together. name becomes part of the test's name, so it must
// suit GoogleTest: letters and digits, without spaces.
struct ProjectionCase {
    const char* name;
    std::vector<std::string> options;
    std::function<void(GxRendererProjection2D&)> project;
};

class VlmipCineProjection : public ::testing::TestWithParam<ProjectionCase> {};

// Each mode, slab and crop box gives the frames that the library's projection renderer draws
// with them, at angles before and past half a turn (an offset slab makes its own projections
// there). The rod volume is stored head first along z, so its indices are the drawn volume's.
TEST_P(VlmipCineProjection, FramesAreTheLibrarysRenderInThatModeSlabAndCropBox)
{
    const ProjectionCase& c = GetParam();
    TemporaryFolder folder;
    const std::string input = folder.file("rod.nii.gz");
    writeVolume(input, rodAndBlock());
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    const std::string frames = folder.file("frames");
    std::vector<std::string> arguments = {"cine", input, "--no-annotations", "--angles", "0:360:5", "--size", "90x70",
                                          "--window", "1200", "--level", "300", "--frames", frames};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CommandResult r = runVlmipInProcess(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("\nprojection: "));
    for (int angle : {0, 35, 90, 180, 215, 275}) {
        const DecodedPng png = decodePng(frames + "/frame-0" + (angle / 5 < 10 ? "0" : "") + std::to_string(angle / 5) + ".png");
        EXPECT_EQ(png.pixels, referenceFrame(*loaded.volume, 90, 70, angle, 1.0, 0, 0, true, 1200, 300, c.project))
            << "angle " << angle;
    }
    // If the command and the reference both ignored the setting, the frames above would still
    // agree; this shows that the setting changes the picture at 35 degrees.
    EXPECT_NE(referenceFrame(*loaded.volume, 90, 70, 35, 1.0, 0, 0, true, 1200, 300, c.project),
              referenceFrame(*loaded.volume, 90, 70, 35, 1.0, 0, 0, true, 1200, 300))
        << "the case shows something other than the plain MIP";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VlmipCineProjection,
    ::testing::Values(
        ProjectionCase{"Minimum", {"--mode", "minip"},
                       [](GxRendererProjection2D& p) { p.SetProjectionMode(GxProjectionMode::minimum); }},
        ProjectionCase{"AverageInACentredSlab", {"--mode", "aip", "--slab", "12"},
                       [](GxRendererProjection2D& p) {
                           p.SetProjectionMode(GxProjectionMode::average);
                           p.SetSlab(12.0);
                       }},
        ProjectionCase{"MaximumInAnOffsetSlab", {"--slab", "10", "--slab-offset", "-6.5"},
                       [](GxRendererProjection2D& p) { p.SetSlab(10.0, -6.5); }},
        ProjectionCase{"MinimumInACropBox", {"--mode", "minip", "--crop", "4:20,3:18,5:25"},
                       [](GxRendererProjection2D& p) {
                           p.SetProjectionMode(GxProjectionMode::minimum);
                           p.SetCropBox(GxVector3D<int>(4, 3, 5), GxVector3D<int>(20, 18, 25));
                       }},
        // A box reaching past the volume is clipped to it, with a note.
        ProjectionCase{"AverageInAnOffsetSlabAndACropBoxPastTheVolume",
                       {"--mode", "aip", "--slab", "15", "--slab-offset", "4", "--crop", "2:100,0:15,10:29"},
                       [](GxRendererProjection2D& p) {
                           p.SetProjectionMode(GxProjectionMode::average);
                           p.SetSlab(15.0, 4.0);
                           p.SetCropBox(GxVector3D<int>(2, 0, 10), GxVector3D<int>(27, 15, 29));
                       }},
        ProjectionCase{"MaximumInAPatientBox", {"--crop-mm", "-10:5,10:30,-20:10"},
                       [](GxRendererProjection2D& p) {
                           const double bounds[6] = {-10, 5, 10, 30, -20, 10};
                           p.SetCropBoxInPatientCoordinates(bounds);
                       }},
        // The modes read front to back: their views from behind are projections of their own.
        ProjectionCase{"MidaOfTheDefaultGamma", {"--mode", "mida"},
                       [](GxRendererProjection2D& p) { p.SetProjectionMode(GxProjectionMode::Mida); }},
        ProjectionCase{"MidaTowardsCompositingInAnOffsetSlab",
                       {"--mode", "mida", "--mida-gamma", "-0.6", "--slab", "14", "--slab-offset", "2"},
                       [](GxRendererProjection2D& p) {
                           p.SetProjectionMode(GxProjectionMode::Mida);
                           p.SetMidaGamma(-0.6);
                           p.SetSlab(14.0, 2.0);
                       }},
        ProjectionCase{"LocalMaximumAboveAThresholdInACropBox",
                       {"--mode", "lmip", "--lmip-threshold", "150", "--crop", "3:21,2:17,4:26"},
                       [](GxRendererProjection2D& p) {
                           p.SetProjectionMode(GxProjectionMode::LocalMaximum);
                           p.SetLocalMaximumThreshold(150.0);
                           p.SetCropBox(GxVector3D<int>(3, 2, 4), GxVector3D<int>(21, 17, 26));
                       }}),
    [](const ::testing::TestParamInfo<ProjectionCase>& info) { return std::string(info.param.name); });

// Mean row of the pixels at least this bright, or -1 without any.
double meanRowOfBrightPixels(const DecodedPng& png, std::uint8_t threshold)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (unsigned int y = 0; y < png.height; ++y)
        for (unsigned int x = 0; x < png.width; ++x)
            if (png.pixels[y * png.width + x] >= threshold) {
                sum += y;
                ++count;
            }
    // Rows count from 0, so -1 cannot be a mean, and the caller's check for at least 0 tells a
    // frame without bright pixels from a real position.
    return count == 0 ? -1.0 : sum / count;
}

// blockAtTop follows from the other two: the block is at the top when the slice axis points to the
// head unflipped or to the feet flipped, that is, when the two flags are equal.
struct OrientationCase {
    const char* name;
    bool sliceAxisTowardsFeet;
    bool flip;
    bool blockAtTop;
};

class VlmipCineOrientation : public ::testing::TestWithParam<OrientationCase> {};

// The block lies in the last slices: near the head when the slice axis points to the head.
TEST_P(VlmipCineOrientation, ShowsTheHeadAtTheTopUnlessFlipped)
{
    TemporaryFolder folder;
    VolumeRecipe recipe = rodAndBlock();
    recipe.sliceAxisTowardsFeet = GetParam().sliceAxisTowardsFeet;
    writeVolume(folder.file("v.nii"), recipe);
    std::vector<std::string> arguments = {"cine", folder.file("v.nii"), "--no-annotations", "--angles", "0:1:1", "--size", "64x64",
                                          "--window", "1000", "--level", "300", "--frames", folder.file("f")};
    if (GetParam().flip) arguments.push_back("--flip");
    const CommandResult r = runVlmipInProcess(arguments);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The window runs from 300 - 500 = -200 to 800 HU, so the block at 900 is full white, while
    // the rod at 400 comes to about 600 / 1000 * 255 = 153 and the body stays darker still. A
    // threshold of 250 thus picks out the block.
    const double row = meanRowOfBrightPixels(decodePng(folder.file("f/frame-000.png")), 250);
    ASSERT_GE(row, 0.0);
    if (GetParam().blockAtTop) {
        EXPECT_LT(row, 32.0);
    } else {
        EXPECT_GT(row, 32.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, VlmipCineOrientation,
                         ::testing::Values(OrientationCase{"SliceAxisTowardsTheHead", false, false, true},
                                           OrientationCase{"SliceAxisTowardsTheHeadFlipped", false, true, false},
                                           OrientationCase{"SliceAxisTowardsTheFeet", true, false, false},
                                           OrientationCase{"SliceAxisTowardsTheFeetFlipped", true, true, true}),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) { return std::string(info.param.name); });

TEST(VlmipCine, ASheetAloneRendersOnlyItsAnglesAndLabelsEachTile)
{
    TemporaryFolder folder;
    const std::string input = folder.file("rod.nii");
    writeVolume(input, rodAndBlock());
    // The range holds 72 angles, but the one output is a sheet of 4, so every 18th is rendered:
    // -90, 0, 90 and 180.
    const CommandResult r = runVlmipInProcess({"cine", input, "--angles", "-90:270:5", "--size", "200x150", "--sheet",
                                               folder.file("s.png"), "--sheet-count", "4", "--sheet-tile", "100",
                                               "--timings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // -90, 0, 90, 180: two folded angles, projected together before the frames, which fit them.
    EXPECT_THAT(r.out, HasSubstr("2 projections made together"));
    // Views half a turn apart share a projection, -90 with 90 and 0 with 180, so four renders need
    // two projections.
    EXPECT_THAT(r.out, HasSubstr("4 renders of a cached projection"));
    EXPECT_THAT(r.out, HasSubstr("timings: 4 frames of 200 x 150"));
    EXPECT_EQ(countLines(r.err), 4u) << "one progress line per frame rendered:\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr("vlmip: cine: 4/4 angle 180\n"));
    EXPECT_THAT(folder.entries(), ElementsAre("rod.nii", "s.png"));

    const DecodedPng sheet = decodePng(folder.file("s.png"));
    const ContactSheet layout(4, 200, 150, 100);
    ASSERT_EQ(sheet.width, layout.getWidth());
    ASSERT_EQ(sheet.height, layout.getHeight());
    const char* labels[] = {"-90", "0", "90", "180"};
    for (unsigned int t = 0; t < 4; ++t) {
        unsigned int left = 0, top = 0;
        layout.tileCorner(t, left, top);
        // The strip under the tile holds the label and nothing else.
        const unsigned int stripTop = top + layout.getTileHeight(), stripHeight = ContactSheet::kGap * 2 +
                                                                                   BitmapFont::kGlyphHeight * layout.getLabelScale();
        // The strip is a gap, the glyphs at the label's scale and another gap. It is rebuilt on an
        // empty canvas and compared whole, so a stray pixel beside the text fails as well as a
        // wrong digit.
        std::vector<std::uint8_t> strip(100 * stripHeight, 0), expected(100 * stripHeight, 0);
        for (unsigned int y = 0; y < stripHeight; ++y)
            for (unsigned int x = 0; x < 100; ++x) strip[y * 100 + x] = sheet.pixels[(stripTop + y) * sheet.width + left + x];
        const std::string text = std::string(labels[t]) + BitmapFont::kDegreeSign;
        const unsigned int textWidth = BitmapFont::textWidth(text, layout.getLabelScale());
        // Centred in the tile; the width is made signed first, so that a label wider than 100
        // pixels would give a negative start rather than a huge one.
        BitmapFont::draw(text, (100 - static_cast<long long>(textWidth)) / 2, ContactSheet::kGap, layout.getLabelScale(), 230,
                         expected.data(), 100, stripHeight);
        EXPECT_EQ(strip, expected) << "label " << text;
    }
}

TEST(VlmipCine, ProgressIsAPlainLinePerFrameOffATerminal)
{
    TemporaryFolder folder;
    // This one starts the executable, as it is about the process's own standard error, which is
    // captured here and so is no terminal. The text must match in full, which also rules out
    // control characters and further messages.
    const CommandResult r = runVlmip({"cine", "--angles", "0:50:10", "--size", "32x32", "--gif", folder.file("a.gif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "vlmip: cine: 1/5 angle 0\nvlmip: cine: 2/5 angle 10\nvlmip: cine: 3/5 angle 20\n"
                     "vlmip: cine: 4/5 angle 30\nvlmip: cine: 5/5 angle 40\n");
    EXPECT_EQ(countLines(r.out), 2u) << r.out;
}

TEST(VlmipCine, TimingsSplitTheRunIntoItsStages)
{
    TemporaryFolder folder;
    const CommandResult r = runVlmipInProcess({"cine", "--angles", "0:360:30", "--size", "64x64", "--gif",
                                               folder.file("a.gif"), "--frames", folder.file("f"), "--timings"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("timings: 12 frames of 64 x 64 from 256 x 256 x 192 voxels on "));
    // The 12 angles from 0 to 330 fold into 0 to 150, six projections, each rendered twice.
    EXPECT_THAT(r.out, HasSubstr("6 projections made together"));
    EXPECT_THAT(r.out, HasSubstr("12 renders of a cached projection"));
    EXPECT_THAT(r.out, HasSubstr("12 frames, "));
    for (const char* stage : {"  input ", "  window ", "  projection ", "  fit ", "  colour map ", "  GIF ", "  PNG frames ",
                              "  side by side ", "  finishing ", "  other ", "  wall "}) {
        EXPECT_THAT(r.out, HasSubstr(stage));
    }
}

// Stopped by a signal early, midway or late, a run leaves no temporary file and no GIF or sheet
// (they are committed only at the end), only whole frames. Each signal is sent once the run
// has said it finished that frame, with more frames left than its standard error can take
// without the test reading, so the signal always finds it running.
TEST(VlmipCine, AnInterruptedRunLeavesNoPartialFile)
{
    // Each cue ends with its newline, so the signal waits for the whole line. Frame n of 360 is
    // angle n - 1, as the steps are of one degree from 0.
    for (const char* cue : {"cine: 1/360 angle 0\n", "cine: 100/360 angle 99\n", "cine: 200/360 angle 199\n"}) {
        TemporaryFolder folder;
        const std::string gif = folder.file("a.gif"), sheet = folder.file("s.png"), frames = folder.file("f");
        const SignalledRun run = runVlmipSignalledAfter(
            {"cine", "--angles", "0:360:1", "--size", "64x64", "--gif", gif, "--sheet", sheet, "--frames", frames}, cue, SIGTERM);
        // The run must die of the signal itself: a command that caught it and left through exit,
        // even with an error code, would fail here.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << cue << ": " << run.err;
        EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
        EXPECT_THAT(folder.entries(), ElementsAre("f")) << "stopped after " << cue;
        // How many frames there are depends on when the signal lands, so each one found is checked
        // rather than their number; a file left under a name with another ending fails the
        // pattern.
        for (const std::string& name : entriesOf(frames)) {
            EXPECT_THAT(name, AllOf(StartsWith("frame-"), ::testing::EndsWith(".png")));
            EXPECT_FALSE(decodePng(frames + "/" + name).pixels.empty()) << name << " is whole";
        }
    }
}

} // namespace
