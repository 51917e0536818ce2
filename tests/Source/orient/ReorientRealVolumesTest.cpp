// Reorientation of a real MR template (ch2 of Debian's mricron-data, 181 x 217 x 181 voxels of
// 1 mm, stored RAS) and of copies of it written with its axes permuted and flipped into sagittal
// and coronal stacks, read back through the volume file layer.
#include <Reorient.h>
#include <Resample.h>

#include <vlImage/GxMedicalVolumeEx.h>
#include <vlTransformation/GxAffineTransformation.h>
#include <vlTransformation/GxTransformationPair.h>
#include <vlVolumeIO/NiftiWriter.h>
#include <vlVolumeIO/VolumeReader.h>

#include <OrientedVolumes.h>
#include <RendererProbes.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace com::velorn::imaging;
using namespace oriented_volumes;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
using VolumeEx16 = GxMedicalVolumeEx<unsigned short>;
namespace fs = std::filesystem;

const std::string kCh2 = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";
constexpr SpinAxis kAxes[] = {SpinAxis::HeadFoot, SpinAxis::AnteriorPosterior, SpinAxis::LeftRight};
// A sagittal stack, a sagittal stack with every axis reversed, a coronal stack.
const char* const kStackCodes[] = {"ASR", "PIR", "RSA"};

std::vector<int> everyDegrees(int step)
{
    std::vector<int> angles;
    for (int a = 0; a < 360; a += step) angles.push_back(a);
    return angles;
}

class ReorientCh2 : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!fs::exists(kCh2)) return;
        ch2 = com::velorn::volumeio::VolumeReader::read(kCh2).volume.release();
        folder = fs::temp_directory_path() / ("vlmip-reorient-" + std::to_string(getpid()));
        fs::create_directories(folder);
        for (const char* code : kStackCodes) {
            const std::string path = (folder / (std::string("ch2-") + code + ".nii.gz")).string();
            com::velorn::volumeio::NiftiWriter::write(*restackedAs(*ch2, code), path);
            stacks[code] = com::velorn::volumeio::VolumeReader::read(path).volume.release();
        }
    }

    static void TearDownTestSuite()
    {
        for (auto& stack : stacks) delete stack.second;
        stacks.clear();
        delete ch2;
        ch2 = nullptr;
        if (!folder.empty()) fs::remove_all(folder);
    }

    void SetUp() override
    {
        if (ch2 == nullptr) GTEST_SKIP() << kCh2 << " is missing (Debian's mricron-data)";
        ASSERT_EQ(orientationCode(ch2->getIndexToPatientMatrix()), "RAS");
    }

    static VolumeEx16* ch2;
    static std::map<std::string, VolumeEx16*> stacks;
    static fs::path folder;
};

VolumeEx16* ReorientCh2::ch2 = nullptr;
std::map<std::string, VolumeEx16*> ReorientCh2::stacks;
fs::path ReorientCh2::folder;

TEST_F(ReorientCh2, SagittalAndCoronalStacksGiveTheVoxelsOfTheAxialOriginal)
{
    for (const char* code : kStackCodes) {
        const Volume16& stack = *stacks.at(code);
        ASSERT_EQ(orientationCode(stack.getIndexToPatientMatrix()), code) << "the file was read back otherwise";
        for (SpinAxis axis : kAxes) {
            SCOPED_TRACE(std::string(code) + ", " + getSpinAxisName(axis));
            const ReorientedVolume fromStack = Reorient(&stack, axis);
            const ReorientedVolume fromAxial = Reorient(ch2, axis);
            EXPECT_FALSE(fromStack.resampled);
            EXPECT_EQ(fromStack.note, "");
            expectSameVolume(*fromStack.volume, *fromAxial.volume);
        }
    }
}

// Frames at every 30 degrees of the head-foot turn and every 45 of the others.
TEST_F(ReorientCh2, SagittalAndCoronalStacksRenderTheFramesOfTheAxialOriginal)
{
    for (SpinAxis axis : kAxes) {
        const std::vector<int> angles = everyDegrees(axis == SpinAxis::HeadFoot ? 30 : 45);
        const ReorientedVolume fromAxial = Reorient(ch2, axis);
        const std::vector<Frame> expected = renderTurn(*fromAxial.volume, angles);
        for (const char* code : kStackCodes) {
            SCOPED_TRACE(std::string(code) + ", " + getSpinAxisName(axis));
            expectSameFrames(renderTurn(*Reorient(stacks.at(code), axis).volume, angles), expected);
        }
    }
}

TEST_F(ReorientCh2, AxialPictureStaysExactlyAsItWas)
{
    const ReorientedVolume r = Reorient(ch2);
    expectSameVolume(*r.volume, *ch2);
    expectSameFrames(renderTurn(*r.volume, everyDegrees(30)), renderTurn(*ch2, everyDegrees(30)));
}

// Every voxel of every reoriented stack lies where the same voxel of ch2 lies, with its value.
TEST_F(ReorientCh2, VoxelsKeepTheirPatientPositions)
{
    GxMatrix<double> ch2IndexFromPatient;
    ch2->getIndexToPatientMatrix().getInverse(ch2IndexFromPatient);
    for (const char* code : kStackCodes) {
        for (SpinAxis axis : kAxes) {
            SCOPED_TRACE(std::string(code) + ", " + getSpinAxisName(axis));
            const Volume16& stack = *stacks.at(code);
            const ReorientedVolume r = Reorient(&stack, axis);
            const Volume16& v = *r.volume;
            const GxMatrix<double> patientFromIndex = r.patientFromSpinFrame * v.getIndexToPatientMatrix();
            std::size_t wrong = 0, checked = 0;
            for (unsigned int z = 0; z < v.getDimensionZ(); z += 3)
                for (unsigned int y = 0; y < v.getDimensionY(); y += 3)
                    for (unsigned int x = 0; x < v.getDimensionX(); x += 3) {
                        const Vec patient = transformAsPoint(patientFromIndex, Vec(x, y, z));
                        const Vec c = transformAsPoint(ch2IndexFromPatient, patient);
                        const Vec viaStack = transformAsPoint(stack.getIndexToPatientMatrix(),
                                                              transformAsPoint(r.sourceIndexFromIndex, Vec(x, y, z)));
                        const Vec whole(std::round(c.x()), std::round(c.y()), std::round(c.z()));
                        ++checked;
                        wrong += (c - whole).normL2() > 1e-9 || viaStack != patient ||
                                 v.getVoxel(x, y, z) != ch2->getVoxel(unsigned(whole.x()), unsigned(whole.y()),
                                                                      unsigned(whole.z()));
                    }
            EXPECT_EQ(wrong, 0u) << "of " << checked;
        }
    }
}

// ch2 as a scanner tilting its planes by 20 degrees about the left-right axis would have
// recorded it: resampled onto a grid turned that way which holds the whole head.
std::unique_ptr<Volume16> ch2TiltedBy20Degrees(const VolumeEx16& ch2)
{
    const double t = 20.0 * 3.14159265358979323846 / 180.0;
    const GxBoundingBox ch2Box = ch2.getBoundingBox();
    GxBoundingBox box;
    for (int a = 0; a < 3; ++a) {
        const Vec& u = ch2Box.axes[a];
        box.axes[a] = Vec(u.x(), std::cos(t) * u.y() - std::sin(t) * u.z(), std::sin(t) * u.y() + std::cos(t) * u.z());
    }
    // The turned grid's extent along each of its axes, from the corners of ch2's box.
    double low[3] = {1e300, 1e300, 1e300}, high[3] = {-1e300, -1e300, -1e300};
    for (int corner = 0; corner < 8; ++corner) {
        Vec p = ch2Box.centre;
        for (int a = 0; a < 3; ++a) p += ((corner >> a & 1) ? 0.5 : -0.5) * ch2Box.extents[a] * ch2Box.axes[a];
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], (p - ch2Box.centre).dotProduct(box.axes[a]));
            high[a] = std::max(high[a], (p - ch2Box.centre).dotProduct(box.axes[a]));
        }
    }
    int n[3];
    box.origin = ch2Box.centre;
    for (int a = 0; a < 3; ++a) {
        n[a] = static_cast<int>(std::ceil(high[a] - low[a] - 1e-6)); // 1 mm voxels
        box.extents[a] = n[a];
        box.origin -= (0.5 * (n[a] - 1)) * box.axes[a];
    }
    // Both grids measure positions along their own axes, so the pull from the turned grid's
    // coordinates to ch2's is the turn between the two sets of axes.
    GxMatrix<double> ch2FromTurned = GxMatrix<double>::identity(4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) ch2FromTurned(r, c) = ch2Box.axes[r].dotProduct(box.axes[c]);
    GxAffineTransformation pull(ch2FromTurned);
    return std::unique_ptr<Volume16>(Resample(&ch2, box, n[0], n[1], n[2], GxTransformationPair(&pull)));
}

// The frame in its viewport, as vlmip draws it on black; the projection's floor (stored value 10,
// which ch2's slope 1 shows as 10) is applied to both alike.
std::vector<float> inViewport(const Frame& f, unsigned int viewport)
{
    std::vector<float> pixels(static_cast<std::size_t>(viewport) * viewport, 10.0f);
    for (unsigned int r = 0; r < f.height; ++r)
        for (unsigned int c = 0; c < f.width; ++c) {
            const int x = f.screenX + int(c), y = f.screenY + int(r);
            if (x >= 0 && y >= 0 && x < int(viewport) && y < int(viewport))
                pixels[std::size_t(y) * viewport + x] = std::max(10.0f, f.at(c, r));
        }
    return pixels;
}

// The mean absolute difference over the pixels where either frame shows the head.
double meanDifferenceOverTheHead(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::max(a[i], b[i]) < 30.0f) continue;
        sum += std::abs(a[i] - b[i]);
        ++count;
    }
    return count ? sum / count : 1e300;
}

double baseParallelScaleOf(const Volume16& volume, unsigned int viewport)
{
    MipProbe probe;
    probe.SetViewport(0, 0, int(viewport), int(viewport));
    probe.SetVolume(&volume);
    return probe.baseParallelScale;
}

// ch2 moved by half a voxel along each axis and back: two trilinear passes without any turn,
// the most that two passes can soften it.
std::unique_ptr<Volume16> ch2ThereAndBackByHalfAVoxel(const VolumeEx16& ch2)
{
    const GxVector3D<unsigned int> n = ch2.getDimensions();
    GxAffineTransformation there(GxMatrix<double>::translation(0.5, 0.5, 0.5));
    GxAffineTransformation back(GxMatrix<double>::translation(-0.5, -0.5, -0.5));
    const std::unique_ptr<Volume16> moved(
        Resample(&ch2, ch2.getBoundingBox(), n.x(), n.y(), n.z(), GxTransformationPair(&there)));
    return std::unique_ptr<Volume16>(
        Resample(moved.get(), ch2.getBoundingBox(), n.x(), n.y(), n.z(), GxTransformationPair(&back)));
}

TEST_F(ReorientCh2, VolumeTiltedBy20DegreesRendersCloseToTheUntilted)
{
    const std::unique_ptr<Volume16> tilted = ch2TiltedBy20Degrees(*ch2);
    const ReorientedVolume r = Reorient(tilted.get());
    ASSERT_TRUE(r.resampled);
    EXPECT_NE(r.note.find("20.00 degrees"), std::string::npos) << r.note;

    // The grids that hold the tilted head are larger than ch2's: each is zoomed to ch2's scale,
    // about the same centre.
    constexpr unsigned int kViewport = 256;
    const double ch2Scale = baseParallelScaleOf(*ch2, kViewport);
    const std::vector<int> angles = everyDegrees(45);
    const std::vector<Frame> untilted = renderTurn(*ch2, angles, kViewport);
    const std::vector<Frame> realigned =
        renderTurn(*r.volume, angles, kViewport, ch2Scale / baseParallelScaleOf(*r.volume, kViewport));
    const std::vector<Frame> drawnTilted =
        renderTurn(*tilted, angles, kViewport, ch2Scale / baseParallelScaleOf(*tilted, kViewport));
    const std::vector<Frame> softened = renderTurn(*ch2ThereAndBackByHalfAVoxel(*ch2), angles, kViewport);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        SCOPED_TRACE("angle " + std::to_string(angles[i]));
        const std::vector<float> expected = inViewport(untilted[i], kViewport);
        // The tilted head went through two trilinear passes (onto the tilted grid and back), which
        // lower the MIP's noise peaks and soften edges: a mean difference of 6 to 12 grey levels of
        // ch2's 254 over the head. The tolerance is what two passes without any turn do (about 12);
        // the tilted volume drawn as it is, head tilted, differs three to six times as much.
        const double tolerance = meanDifferenceOverTheHead(inViewport(softened[i], kViewport), expected);
        const double difference = meanDifferenceOverTheHead(inViewport(realigned[i], kViewport), expected);
        const double stillTilted = meanDifferenceOverTheHead(inViewport(drawnTilted[i], kViewport), expected);
        EXPECT_LE(difference, tolerance);
        EXPECT_GT(stillTilted, 2.5 * tolerance);
    }
}

} // namespace
