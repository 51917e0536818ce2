/*
 * Checks the volume that is drawn when a study spins about a chosen patient axis, and the matrices
 * that lead from it back to the source. The source is drawn directly if its slices already suit
 * the axis; otherwise a reordered copy is made, or a resampled one for an oblique grid. Callers
 * keep working in source indices whichever is drawn, so the tests follow voxels, and finally a
 * screen pick, through the index matrices and compare values and patient positions.
 */
#include <GxRendererMipProjection2D.h>
#include <GxSpinAxisVolume.h>
#include <GxVoxelPick.h>

#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>

#include <OrientedVolumes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace com::velorn::imaging;
using namespace oriented_volumes;

namespace {

using Volume16 = MedicalVolume<unsigned short>;
constexpr SpinAxis kAxes[] = {SpinAxis::HeadFoot, SpinAxis::AnteriorPosterior, SpinAxis::LeftRight};

struct SpinCase {
    std::string code;
    SpinAxis axis;
};

// Pairs every orientation code with each of the three axes, so both the direct and the copied
// route are covered.
std::vector<SpinCase> everySpinCase()
{
    std::vector<SpinCase> cases;
    for (const std::string& code : allOrientationCodes())
        for (SpinAxis axis : kAxes) cases.push_back({code, axis});
    return cases;
}

class SpinAxisVolumeLayout : public testing::TestWithParam<SpinCase> {};

// A head-foot turn of a volume whose slices already run head-foot draws the volume itself;
// everything else draws Reorient's copy. Either way every drawn voxel maps back to the source
// voxel it shows, with its value and its patient position.
TEST_P(SpinAxisVolumeLayout, MapsEveryDrawnVoxelBackToTheSourceVoxelItShows)
{
    const SpinCase& c = GetParam();
    const std::unique_ptr<GxMedicalVolumeEx<unsigned short>> source = anatomyStoredAs(c.code);
    const GxSpinAxisVolume spin(*source, c.axis);
    // The third letter of the code names the direction the slices run in. For RAS that is S,
    // patient axis 2, so a head-foot spin needs no copy; for ASL it is L, and the same spin does.
    const bool drawnAsItIs = c.axis == SpinAxis::HeadFoot && patientAxisOf(c.code[2]) == 2;
    EXPECT_EQ(&spin.getVolume() == source.get(), drawnAsItIs);
    EXPECT_EQ(spin.isCopy(), !drawnAsItIs);
    EXPECT_FALSE(spin.isResampled());
    EXPECT_EQ(spin.getNote(), "");
    EXPECT_EQ(&spin.getSource(), source.get());

    const Volume16& drawn = spin.getVolume();
    // Mismatches are counted, so a wrong layout fails once with its extent instead of once per
    // voxel.
    std::size_t wrong = 0;
    for (unsigned int z = 0; z < drawn.getDimensionZ(); ++z)
        for (unsigned int y = 0; y < drawn.getDimensionY(); ++y)
            for (unsigned int x = 0; x < drawn.getDimensionX(); ++x) {
                const Vec at(x, y, z);
                // Without resampling, the matrix only permutes and mirrors whole indices, so the
                // result is a whole number. That is why it can be truncated to unsigned and
                // compared exactly below; a result just under a whole number would pick the
                // neighbouring voxel.
                const Vec s = transformAsPoint(spin.getSourceIndexFromIndex(), at);
                const GxVector3D<unsigned int> sourceIndex(unsigned(s.x()), unsigned(s.y()), unsigned(s.z()));
                wrong += transformAsPoint(spin.getIndexFromSourceIndex(), s) != at ||
                         drawn.getVoxel(x, y, z) != source->getVoxel(sourceIndex.x(), sourceIndex.y(), sourceIndex.z()) ||
                         transformAsPoint(spin.getPatientFromIndex(), at) !=
                             transformAsPoint(source->getIndexToPatientMatrix(), s);
            }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryOrientationAndAxis, SpinAxisVolumeLayout, testing::ValuesIn(everySpinCase()),
                         [](const testing::TestParamInfo<SpinCase>& info) {
                             std::string axis = getSpinAxisName(info.param.axis);
                             // Test names may hold only letters, digits and underscores, so the
                             // hyphens have to go.
                             axis.erase(std::remove(axis.begin(), axis.end(), '-'), axis.end());
                             return info.param.code + "_" + axis;
                         });

TEST(SpinAxisVolume, AnObliqueGridIsResampledWithReorientsNote)
{
    const std::unique_ptr<GxMedicalVolumeEx<unsigned short>> source = anatomyStoredAs("RAS");
    // A turn of 0.07 radians, about 4 degrees, about the patient's x axis. Multiplied from the
    // left, it acts on patient positions after the source's own matrix. Untilted, RAS with a
    // head-foot spin would be drawn as it is; tilted, no reordering of voxels can line the grid up
    // with the patient axes.
    GxMatrix<double> tilt = GxMatrix<double>::identity(4);
    tilt(1, 1) = tilt(2, 2) = std::cos(0.07);
    tilt(1, 2) = -std::sin(0.07);
    tilt(2, 1) = std::sin(0.07);
    source->setIndexToPatientMatrix(tilt * source->getIndexToPatientMatrix());
    const GxSpinAxisVolume spin(*source, SpinAxis::HeadFoot);
    EXPECT_TRUE(spin.isCopy());
    EXPECT_TRUE(spin.isResampled());
    EXPECT_NE(spin.getNote().find("resampled"), std::string::npos) << spin.getNote();
    // The drawn grid's centre sits where the source's centre lies.
    const Vec n(spin.getVolume().getDimensionX(), spin.getVolume().getDimensionY(), spin.getVolume().getDimensionZ());
    // The centre of n voxels has index (n - 1) / 2, whatever size the resampled grid came out at.
    // The expected 2, 2.5 and 3 are the centre of a source of 5 by 6 by 7 voxels.
    const Vec sourceCentre = transformAsPoint(spin.getSourceIndexFromIndex(), 0.5 * (n - Vec(1, 1, 1)));
    EXPECT_NEAR(sourceCentre.x(), 2.0, 1e-9);
    EXPECT_NEAR(sourceCentre.y(), 2.5, 1e-9);
    EXPECT_NEAR(sourceCentre.z(), 3.0, 1e-9);
}

TEST(SpinAxisVolume, RefusesWhatReorientRefuses)
{
    Volume16 empty;
    EXPECT_THROW(GxSpinAxisVolume(empty, SpinAxis::AnteriorPosterior), com::velorn::RuntimeException);
    const std::unique_ptr<GxMedicalVolumeEx<unsigned short>> source = anatomyStoredAs("RAS");
    // 7 is none of the axes in kAxes, so the constructor has to check the value before using it.
    EXPECT_THROW(GxSpinAxisVolume(*source, static_cast<SpinAxis>(7)), com::velorn::RuntimeException);
}

// Drawn from a sagittal stack or from the axial original, the same screen point picks voxels at
// the same patient position, each in the indices of the volume the caller gave.
TEST(SpinAxisVolume, APickOnASagittalStackIsWhereThePickOnTheAxialOriginalIs)
{
    for (SpinAxis axis : kAxes) {
        SCOPED_TRACE(getSpinAxisName(axis));
        Vec patient[2];
        GxVector3D<unsigned int> index[2];
        int n = 0;
        for (const char* code : {"RAS", "ASL"}) {
            const std::unique_ptr<GxMedicalVolumeEx<unsigned short>> source = anatomyStoredAs(code);
            const GxSpinAxisVolume spin(*source, axis);
            // Declared after source and spin, so it is destroyed before them: it keeps a pointer
            // to the drawn volume, which belongs to one of the two.
            GxRendererMipProjection2D renderer;
            renderer.SetViewport(0, 0, 160, 120);
            renderer.SetVolume(&spin.getVolume());
            renderer.setVerticalFlipping(true);
            renderer.SetAngularPosition(40);
            // Render hands over an image that the caller must free. The pick below takes the
            // renderer, not the picture.
            delete renderer.Render();
            const GxVoxelPick pick =
                GxVoxelPick::atScreenPoint(renderer, 83.5, 61.5, spin.getSourceIndexFromIndex(), *source);
            ASSERT_TRUE(pick.hit) << code;
            // The test volumes store a code whose physical value is 2 * code - 100. Reading that
            // code from the source at pick.index shows that the index is in source terms, not in
            // those of the drawn copy.
            EXPECT_EQ(pick.value, 2.0 * source->getVoxel(pick.index.x(), pick.index.y(), pick.index.z()) - 100.0);
            patient[n] = pick.patientPosition;
            index[n] = pick.index;
            ++n;
        }
        EXPECT_EQ(patient[0], patient[1]);
        EXPECT_NE(index[0], index[1]) << "each in its own volume's indices";
    }
}

} // namespace
