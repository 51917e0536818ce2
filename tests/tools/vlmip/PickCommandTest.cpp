/*
 * Runs the pick command in process and checks the voxel it names against independent sources: the
 * frame that cine writes, the library's own projection renderer, and the volume file read back.
 * Most tests write a small synthetic volume to a temporary folder, run pick on it with --json and
 * parse the one-line answer into a JsonPick. The view options and frame size must be the same on
 * both sides of a comparison, since a screen point means something only within one view. The last
 * tests cover crop boxes, rays that miss, and the wording of the text output.
 */
#include "DecodedImages.h"
#include "InProcessVlmip.h"
#include "ToolFixtures.h"
#include "ToolVolumes.h"

#include <vlVolumeIO/VolumeReader.h>

#include <vlMath/GxMatrix.h>

#include <GxMipViewSettings.h>
#include <GxRendererProjection2D.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace tool_fixtures;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Soft tissue in air with a bright cube of 5 x 5 x 5 voxels off the centre. The cube is larger
// than the renderer's placement error: a picture of a volume whose footprint is not square
// stands up to about a voxel off the positions its screen mapping computes.
constexpr unsigned int kCube[3] = {16, 5, 10};
// With this side the cube fills indices 16 to 20 in x, 5 to 9 in y and 10 to 14 in z.
constexpr unsigned int kSide = 5;
// Well above the tissue at 40 and the air at -1000, so a maximum projection shows the cube
// wherever a ray meets it.
constexpr int kCubeHounsfield = 1500;

// Builds 30 x 26 x 22 voxels holding an elliptic column of tissue along z, with the cube inside
// it. The cube's centre, (18, 7, 12), is off the middle on each axis: mirroring an axis would move
// it to 11, 18 or 9, outside the cube's range there, so a swapped direction makes the tests fail.
VolumeRecipe tissueWithACube(bool sliceAxisTowardsFeet)
{
    VolumeRecipe r;
    r.nx = 30;
    r.ny = 26;
    r.nz = 22;
    r.spacing[0] = 0.8;
    r.spacing[1] = 0.8;
    r.spacing[2] = 1.6;
    r.firstVoxel[0] = -11.5;
    r.firstVoxel[1] = 40.25;
    r.firstVoxel[2] = 100.0;
    r.sliceAxisTowardsFeet = sliceAxisTowardsFeet;
    r.hounsfield = [](unsigned int x, unsigned int y, unsigned int z) {
        // The cube is tested first because it lies within the ellipse and would otherwise come out
        // as tissue.
        if (x >= kCube[0] && x < kCube[0] + kSide && y >= kCube[1] && y < kCube[1] + kSide && z >= kCube[2] &&
            z < kCube[2] + kSide) {
            return kCubeHounsfield;
        }
        // The ellipse nearly fills the slice and z plays no part. At y = 12, x = 0 gives about
        // 1.07 and is air, while x = 1 gives about 0.93 and is tissue.
        const double dx = (x - 14.5) / 14.0, dy = (y - 12.5) / 12.0;
        return dx * dx + dy * dy <= 1.0 ? 40 : -1000;
    };
    return r;
}

// Fields whose key is absent from the JSON keep these defaults. Index 0, 0, 0 is also a real
// voxel, so look at hit before using the rest.
struct JsonPick {
    bool hit = false;
    long long index[3] = {0, 0, 0};
    long long stored = 0;
    double value = 0.0;
    double patient[3] = {0, 0, 0};
};

// The number or list of numbers after "key": in the one-line JSON that pick prints.
std::vector<double> numbersOf(const std::string& json, const std::string& key)
{
    std::vector<double> numbers;
    std::size_t at = json.find("\"" + key + "\": ");
    if (at == std::string::npos) return numbers;
    // Skips the key, its two quotes, the colon and the space: 9 characters for index.
    at += key.size() + 4;
    const bool list = json[at] == '[';
    const char* p = json.c_str() + at + (list ? 1 : 0);
    while (true) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        // strtod leaves end at p when no number starts there, which ends the loop for an empty
        // list or a value that is not a number.
        if (end == p) break;
        numbers.push_back(value);
        // A single number stops after one pass; a list goes on while a comma follows and stops at
        // the closing bracket. The space after a comma needs no care, as strtod skips leading
        // white space.
        if (!list || *end != ',') break;
        p = end + 1;
    }
    return numbers;
}

// Missing keys do no harm here: numbersOf returns an empty vector, and the size and empty checks
// then leave the defaults in place.
JsonPick parsePick(const std::string& json)
{
    JsonPick p;
    p.hit = json.find("\"hit\": true") != std::string::npos;
    const std::vector<double> index = numbersOf(json, "index"), patient = numbersOf(json, "patient");
    for (std::size_t i = 0; i < 3 && i < index.size(); ++i) p.index[i] = static_cast<long long>(index[i]);
    for (std::size_t i = 0; i < 3 && i < patient.size(); ++i) p.patient[i] = patient[i];
    if (!numbersOf(json, "stored").empty()) p.stored = static_cast<long long>(numbersOf(json, "stored")[0]);
    if (!numbersOf(json, "value").empty()) p.value = numbersOf(json, "value")[0];
    return p;
}

// The view options are handed unchanged to both cine and pick, so they must be ones that both
// commands accept.
struct PickCase {
    const char* name;
    int angle;
    std::vector<std::string> view;
    bool sliceAxisTowardsFeet;
};

// Carries only the parameter. The plain TEST cases named VlmipPick further down do not use this
// fixture; GoogleTest lists the parameterised ones separately, under Views/VlmipPick.
class VlmipPick : public ::testing::TestWithParam<PickCase> {};

// cine's frame shows the cube somewhere; pick at the middle of its brightest pixels finds a voxel
// of the cube, with its values and its patient position.
TEST_P(VlmipPick, FindsTheVoxelThatTheBrightestPixelOfTheFrameShows)
{
    const PickCase& c = GetParam();
    TemporaryFolder folder;
    const std::string input = folder.file("cube.nii");
    writeVolume(input, tissueWithACube(c.sliceAxisTowardsFeet));
    // The series starts at the case's angle, so frame-000.png is the view that pick is asked
    // about. A window of 4000 around 1000 reaches from -1000 to 3000, which keeps the cube at 1500
    // below white; if it saturated, other bright pixels could tie with it. Annotations are off
    // because their pixels could be the brightest.
    std::vector<std::string> cine = {"cine", input, "--no-annotations", "--angles", std::to_string(c.angle) + ":" + std::to_string(c.angle + 1) + ":1",
                                     "--size", "120x90", "--window", "4000", "--level", "1000", "--frames", folder.file("f")};
    cine.insert(cine.end(), c.view.begin(), c.view.end());
    const CommandResult rendered = runVlmipInProcess(cine);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    const DecodedPng frame = decodePng(folder.file("f/frame-000.png"));
    // The search for the maximum needs a frame that is not empty, and the division by 120 below
    // relies on this width.
    ASSERT_EQ(frame.pixels.size(), 120u * 90u);
    const std::uint8_t brightest = *std::max_element(frame.pixels.begin(), frame.pixels.end());
    // Averages the positions of the pixels that share the top grey level. Pixel 5450, for example,
    // is column 50 of row 45. At least one pixel matches, so count is not zero when it divides.
    double sumX = 0.0, sumY = 0.0, count = 0.0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        if (frame.pixels[i] != brightest) continue;
        sumX += static_cast<double>(i % 120);
        sumY += static_cast<double>(i / 120);
        count += 1.0;
    }
    const std::string at = std::to_string(std::lround(sumX / count)) + "," + std::to_string(std::lround(sumY / count));

    // The size repeats the one given to cine: the same coordinates in a frame of another size
    // would name another ray.
    std::vector<std::string> pick = {"pick", input, "--angle", std::to_string(c.angle), "--at", at, "--size", "120x90", "--json"};
    pick.insert(pick.end(), c.view.begin(), c.view.end());
    const CommandResult picked = runVlmipInProcess(pick);
    ASSERT_EQ(picked.exitCode, 0) << picked.err;
    EXPECT_THAT(picked.err, IsEmpty());
    const JsonPick p = parsePick(picked.out);
    ASSERT_TRUE(p.hit) << "at " << at << ": " << picked.out;
    for (int a = 0; a < 3; ++a) {
        EXPECT_GE(p.index[a], kCube[a]) << picked.out;
        EXPECT_LT(p.index[a], kCube[a] + kSide) << picked.out;
    }
    // Reading the file again gives a stored value that does not come from pick's output. It also
    // shows that the index counts voxels as the file does, even when the slices run towards the
    // feet.
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    EXPECT_EQ(p.stored, loaded.volume->getVoxel(static_cast<unsigned int>(p.index[0]), static_cast<unsigned int>(p.index[1]),
                                                static_cast<unsigned int>(p.index[2])));
    // The value is compared after rescaling, in Hounsfield units, whereas stored is the raw number
    // in the file.
    EXPECT_EQ(p.value, kCubeHounsfield);
    // The comparison is exact on purpose. Spacings such as 0.8 have no exact binary form, so pick
    // must print enough digits, up to 17, for a double to survive the trip through text.
    const GxVector3D<double> patient = transformAsPoint(
        loaded.volume->getIndexToPatientMatrix(), GxVector3D<double>(p.index[0], p.index[1], p.index[2]));
    for (int a = 0; a < 3; ++a) EXPECT_EQ(p.patient[a], patient[a]) << "JSON numbers read back exactly";
}

// The angles include one past half a turn and a negative one, and the latter and one pan give
// option values that begin with a minus sign, such as -60:-59:1. The names become part of the test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Views, VlmipPick,
    ::testing::Values(PickCase{"Front", 0, {}, false}, PickCase{"Turned", 30, {}, false},
                      PickCase{"TurnedPastHalfATurn", 200, {}, false}, PickCase{"TurnedBack", -60, {}, false},
                      PickCase{"Flipped", 275, {"--flip"}, false},
                      PickCase{"ZoomedInAndPanned", 110, {"--zoom", "0.5", "--pan", "-12,9"}, false},
                      PickCase{"ZoomedOut", 145, {"--zoom", "3"}, false},
                      PickCase{"SliceAxisTowardsTheFeet", 30, {}, true},
                      PickCase{"SliceAxisTowardsTheFeetFlipped", 250, {"--flip", "--pan", "5,-8"}, true}),
    [](const ::testing::TestParamInfo<PickCase>& info) { return std::string(info.param.name); });

// The options for the command and the calls in project describe the same projection twice. Change
// them together, or the test compares two different pictures.
struct ModePickCase {
    const char* name;
    std::vector<std::string> options;
    const char* mode; // as the JSON names it
    const char* voxelText;
    std::function<void(GxRendererProjection2D&)> project;
};

class VlmipPickInMode : public ::testing::TestWithParam<ModePickCase> {};

// Over a grid of frame pixels, pick answers what the library's projection renderer picks with
// the same mode, slab and crop box (the darkest voxel for a minimum, the centre plane's voxel for
// an average), hits and misses alike. The cube volume is stored head first along z, so its
// indices are the drawn volume's.
TEST_P(VlmipPickInMode, ReportsTheLibrarysPickForThatMode)
{
    const ModePickCase& c = GetParam();
    TemporaryFolder folder;
    const std::string input = folder.file("cube.nii");
    writeVolume(input, tissueWithACube(false));
    const auto loaded = com::velorn::volumeio::VolumeReader::read(input);
    const int angle = 40;

    // Rebuilds through the library the view that pick sets up from --angle and --size, including
    // the flip that puts the head up. A difference here shifts the expected voxels, not just the
    // picture.
    GxMipViewSettings view;
    view.viewportWidth = 120;
    view.viewportHeight = 90;
    view.zoomFitsTurn = true;
    view.verticalFlipping = GxMipViewSettings::uprightVerticalFlipping(*loaded.volume);
    view.angularPosition = angle;
    GxRendererProjection2D renderer;
    view.applyTo(renderer, loaded.volume.get());
    renderer.SetSampling(GxProjectionSampling::Linear); // as vlmip samples unless --sampling nearest
    c.project(renderer);
    std::unique_ptr<GxRenderedImage> image(renderer.Render());

    int hits = 0;
    // Gives 5 rows by 9 columns, 45 points, reaching from near the frame's edges to its middle so
    // that hits and misses both occur.
    for (int y = 5; y < 90; y += 17) {
        for (int x = 4; x < 120; x += 13) {
            const std::string at = std::to_string(x) + "," + std::to_string(y);
            std::vector<std::string> pick = {"pick", input, "--angle", std::to_string(angle), "--at", at, "--size", "120x90", "--json"};
            pick.insert(pick.end(), c.options.begin(), c.options.end());
            const CommandResult picked = runVlmipInProcess(pick);
            ASSERT_EQ(picked.exitCode, 0) << picked.err;
            EXPECT_THAT(picked.out, HasSubstr(std::string("\"mode\": \"") + c.mode + "\""));
            const JsonPick p = parsePick(picked.out);
            // Pixel x covers x to x + 1, so the ray goes through its centre at + 0.5. The renderer
            // answers with a negative index when the ray meets no voxel.
            const GxVector3D<double> expected = renderer.getVolumeIndexFromScreenPoint(x + 0.5, y + 0.5);
            ASSERT_EQ(p.hit, expected.x() >= 0.0) << "at " << at << ": " << picked.out;
            if (!p.hit) continue;
            ++hits;
            for (int a = 0; a < 3; ++a) EXPECT_EQ(p.index[a], static_cast<long long>(expected[a])) << "at " << at;
        }
    }
    // Without this count the test could pass with misses alone, which skip the index comparison.
    EXPECT_GT(hits, 10) << "the grid meets the volume";

    // The text form is checked once, at the middle of the frame, where the ray meets the volume.
    // The lambda only joins the fixed arguments with the case's options.
    const CommandResult text = runVlmipInProcess([&] {
        std::vector<std::string> a = {"pick", input, "--angle", std::to_string(angle), "--at", "60,45", "--size", "120x90"};
        a.insert(a.end(), c.options.begin(), c.options.end());
        return a;
    }());
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr(std::string(", ") + c.voxelText + "\n"));
}

// Each crop range is first:last with both ends included: 0:25 spans the 26 voxels in y, and 0:14
// in x ends before the cube starts at 16. The two averages differ in their wording, since without
// a slab the voxel comes from the plane through the spin axis.
INSTANTIATE_TEST_SUITE_P(
    Modes, VlmipPickInMode,
    ::testing::Values(
        ModePickCase{"Minimum", {"--mode", "minip"}, "minip", "the darkest along the ray",
                     [](GxRendererProjection2D& r) { r.SetProjectionMode(GxProjectionMode::minimum); }},
        ModePickCase{"AverageInAnOffsetSlab", {"--mode", "aip", "--slab", "8", "--slab-offset", "3"}, "aip",
                     "where the ray crosses the slab's centre plane",
                     [](GxRendererProjection2D& r) {
                         r.SetProjectionMode(GxProjectionMode::average);
                         r.SetSlab(8.0, 3.0);
                     }},
        ModePickCase{"AverageOverTheWholeDepth", {"--mode", "aip"}, "aip", "where the ray crosses the plane through the spin axis",
                     [](GxRendererProjection2D& r) { r.SetProjectionMode(GxProjectionMode::average); }},
        // The box leaves the cube out: the maximum picks the tissue instead.
        ModePickCase{"MaximumInACropBoxWithoutTheCube", {"--crop", "0:14,0:25,0:21"}, "mip", "the brightest along the ray",
                     [](GxRendererProjection2D& r) { r.SetCropBox(GxVector3D<int>(0, 0, 0), GxVector3D<int>(14, 25, 21)); }},
        ModePickCase{"MinimumInASlabAndABox", {"--mode", "minip", "--slab", "12", "--crop", "3:25,2:20,4:18"}, "minip",
                     "the darkest along the ray",
                     [](GxRendererProjection2D& r) {
                         // The option lists ranges by axis, 3:25,2:20,4:18, while SetCropBox takes
                         // corners, so the first numbers form one point and the last numbers the
                         // other.
                         r.SetProjectionMode(GxProjectionMode::minimum);
                         r.SetSlab(12.0);
                         r.SetCropBox(GxVector3D<int>(3, 2, 4), GxVector3D<int>(25, 20, 18));
                     }}),
    [](const ::testing::TestParamInfo<ModePickCase>& info) { return std::string(info.param.name); });

// A volume stored feet first is drawn reordered; --crop stays in the file's indices, and every
// voxel picked lies in that box.
TEST(VlmipPick, ACropBoxIsInTheFilesOwnIndices)
{
    TemporaryFolder folder;
    const std::string input = folder.file("cube.nii");
    writeVolume(input, tissueWithACube(true));
    // The box is uneven along z so that a mix-up shows: counted from the other end of the 22
    // slices, 8 to 12 becomes 9 to 13, and a voxel picked in slice 13 would fail the upper bound.
    const long long first[3] = {12, 3, 8}, last[3] = {24, 20, 12};
    int hits = 0;
    for (const char* mode : {"mip", "minip", "aip"}) {
        // Ten columns along the middle row in three modes make 30 picks, of which more than 6 must
        // hit for the test to mean anything.
        for (int x = 10; x < 120; x += 12) {
            const CommandResult picked = runVlmipInProcess({"pick", input, "--angle", "70", "--at", std::to_string(x) + ",45",
                                                            "--size", "120x90", "--mode", mode, "--crop", "12:24,3:20,8:12",
                                                            "--json"});
            ASSERT_EQ(picked.exitCode, 0) << picked.err;
            const JsonPick p = parsePick(picked.out);
            // A miss reports -1 for the indices, which would fail the lower bounds.
            if (!p.hit) continue;
            ++hits;
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(p.index[a], first[a]) << mode << ": " << picked.out;
                EXPECT_LE(p.index[a], last[a]) << mode << ": " << picked.out;
            }
        }
    }
    EXPECT_GT(hits, 6);
}

TEST(VlmipPick, SaysSoWhenTheRayMeetsNothing)
{
    TemporaryFolder folder;
    const std::string input = folder.file("cube.nii");
    writeVolume(input, tissueWithACube(false));
    const CommandResult text = runVlmipInProcess({"pick", input, "--angle", "0", "--at", "0,0", "--size", "120x90"});
    // A ray that misses is an ordinary answer, so the command still succeeds.
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("voxel:        none: the ray through this point meets no voxel of the volume"));
    EXPECT_THAT(text.out, ::testing::Not(HasSubstr("patient:")));
    const CommandResult json = runVlmipInProcess({"pick", input, "--angle", "0", "--at", "0,0", "--size", "120x90", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // The keys stay present on a miss, with -1 as an index that no voxel has, so a reader of the
    // JSON finds the same fields either way.
    EXPECT_THAT(json.out, HasSubstr("\"hit\": false, \"index\": [-1, -1, -1]"));
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << "one JSON object on one line";
}

// No input and no size are given, so pick falls back to the phantom and a 512 x 512 frame, whose
// middle is 256,256.
TEST(VlmipPick, TextNamesTheVoxelItsValuesAndItsPatientPosition)
{
    // The centre of the phantom's front view is the spine.
    const CommandResult r = runVlmipInProcess({"pick", "--angle", "0", "--at", "256,256"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("screen point: (256, 256) of a 512 x 512 frame at 0 degrees\n"));
    EXPECT_THAT(r.out, HasSubstr(", the brightest along the ray\n"));
    EXPECT_THAT(r.out, HasSubstr("value:        700 HU\n"));
    EXPECT_THAT(r.out, HasSubstr(" mm (LPS)\n"));
    // The value line above belongs to the picked voxel and this one to the projected picture; at
    // this point both come to 700.
    EXPECT_THAT(r.out, HasSubstr("pixel:        700 HU (the rendered MIP there)\n"));
}

} // namespace
