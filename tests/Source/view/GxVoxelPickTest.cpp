/*
 * Checks that a voxel pick names the right voxel and carries its stored value, rescaled value and
 * patient position. The tests plant one bright voxel, render the volume, project that voxel's
 * index to the screen and pick at the resulting point, which must lead back to the same index.
 * Picks made directly by index are checked against hand-computed numbers first and then serve as
 * the reference for picks from the screen. A screen pick reads the renderer's last picture, so a
 * render has to come before it.
 */
#include <GxRendererMipProjection2D.h>
#include <GxTurnedVolume.h>
#include <GxVoxelPick.h>

#include <vlCore/Throwable.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <memory>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using Vec = GxVector3D<double>;
using Index = GxVector3D<unsigned int>;

namespace {

// Stored 100 + z everywhere, one planted bright voxel, a rescale pair per slice and a matrix of
// the volume's own, so that every field of a pick has something to get wrong.
class VoxelPick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The background runs from 100 to 105, so the planted 3000 is the maximum of any ray that
        // meets it.
        testing_volumes::fill(volume, 20, 16, 6, [](unsigned int, unsigned int, unsigned int z) { return 100 + z; });
        volume.setVoxel(14, 5, 3, 3000);
        MedicalVolume<unsigned short>::RescaleTable table;
        // Slope and intercept both change with z: slice 3 gets 3.5 and -970, so a pair taken from
        // a neighbouring slice gives a different value.
        for (unsigned int z = 0; z < 6; ++z) table.emplace_back(0.5 + z, -1000.0 + 10.0 * z);
        volume.setRescaleSlopeAndIntercept(table);
        volume.setSpacing(0.8, 0.8, 2.0);
        GxMatrix<double> m = GxMatrix<double>::scaling(0.8, 0.8, 2.0);
        m(0, 3) = -120.0, m(1, 3) = 35.5, m(2, 3) = 400.0;
        volume.setIndexToPatientMatrix(m);
        renderer.SetViewport(0, 0, 200, 160);
        renderer.SetVolume(&volume);
    }

    // Where the bright voxel shows after rendering angle.
    Vec renderAndFind(double angle)
    {
        renderer.SetAngularPosition(angle);
        // The caller owns the returned image; only the state the render leaves in the renderer is
        // needed here.
        delete renderer.Render();
        return renderer.getScreenPointFromVolumeIndex(Vec(14, 5, 3));
    }

    // Declared before the renderer, which is given its address, so that it is destroyed after it.
    MedicalVolume<unsigned short> volume;
    GxRendererMipProjection2D renderer;
};

TEST_F(VoxelPick, OfAVoxelGivesItsStoredAndRescaledValueAndPatientPosition)
{
    const GxVoxelPick pick = GxVoxelPick::ofVoxel(volume, Index(14, 5, 3));
    EXPECT_TRUE(pick.hit);
    EXPECT_EQ(pick.index, Index(14, 5, 3));
    EXPECT_EQ(pick.storedValue, 3000);
    // Slice 3's pair gives 10500 - 970 = 9530.
    EXPECT_EQ(pick.value, 3000 * 3.5 - 970.0);
    EXPECT_EQ(pick.patientPosition, Vec(14 * 0.8 - 120.0, 5 * 0.8 + 35.5, 3 * 2.0 + 400.0));
}

TEST_F(VoxelPick, OfAVoxelRefusesAnIndexOutsideOrASliceWithoutARescalePair)
{
    // The volume is 20 x 16 x 6, so x = 20 and z = 6 are each one past the last valid index.
    EXPECT_THROW(GxVoxelPick::ofVoxel(volume, Index(20, 0, 0)), RuntimeException);
    EXPECT_THROW(GxVoxelPick::ofVoxel(volume, Index(0, 0, 6)), RuntimeException);
    // One pair for six slices: slice 0 stays readable, slice 1 has none.
    volume.setRescaleSlopeAndIntercept({{1.0, 0.0}});
    EXPECT_NO_THROW(GxVoxelPick::ofVoxel(volume, Index(0, 0, 0)));
    try {
        GxVoxelPick::ofVoxel(volume, Index(0, 0, 1));
        FAIL() << "a slice without a rescale pair was read";
    } catch (const RuntimeException& e) {
        EXPECT_STREQ(e.getClassName(), com::velorn::kIllegalArgumentException);
    }
}

TEST_F(VoxelPick, AtAScreenPointIsTheBrightestVoxelOfTheLastPicture)
{
    for (const double angle : {0.0, 35.0, 200.0}) {
        const Vec screen = renderAndFind(angle);
        const GxVoxelPick pick = GxVoxelPick::atScreenPoint(renderer, screen.x(), screen.y());
        ASSERT_TRUE(pick.hit) << angle;
        EXPECT_EQ(pick.index, Index(14, 5, 3)) << angle;
        EXPECT_EQ(pick.value, GxVoxelPick::ofVoxel(volume, Index(14, 5, 3)).value);
    }
    // Far outside the 200 x 160 viewport; a miss is reported through hit, with the stored value
    // left at 0.
    const GxVoxelPick none = GxVoxelPick::atScreenPoint(renderer, -1000.0, -1000.0);
    EXPECT_FALSE(none.hit) << "the ray meets no voxel";
    EXPECT_EQ(none.storedValue, 0);
}

// The renderer answers (0, 0, 0) before anything is rendered, which is also a voxel.
TEST_F(VoxelPick, AtAScreenPointPicksNothingBeforeARenderOrWithoutAVolume)
{
    // SetUp sets a viewport and a volume but does not render.
    EXPECT_FALSE(GxVoxelPick::atScreenPoint(renderer, 100.0, 80.0).hit);
    GxRendererMipProjection2D empty;
    EXPECT_FALSE(GxVoxelPick::atScreenPoint(empty, 100.0, 80.0).hit);
}

TEST_F(VoxelPick, ThroughATurnedVolumeGivesTheSourceVoxel)
{
    volume.setUniformRescale(1.0, -1024.0);
    const GxTurnedVolume turned(volume, Vec(0.0, 0.0, 90.0));
    GxRendererMipProjection2D drawing;
    drawing.SetViewport(0, 0, 200, 160);
    drawing.SetVolume(&turned.getVolume());
    drawing.SetAngularPosition(40.0);
    delete drawing.Render();
    // A quarter turn about z puts source voxel (x, y, z) at turned voxel (ny - 1 - y, x, z).
    const Vec screen = drawing.getScreenPointFromVolumeIndex(Vec(10, 14, 3));
    // Maps the drawn index back to the source: (10, 14, 3) becomes x = 14, y = 16 - 1 - 10 = 5, z
    // = 3.
    const GxMatrix<double>& sourceIndexFromDrawn = turned.getSourceIndexFromTurnedIndex();
    const GxVoxelPick pick = GxVoxelPick::atScreenPoint(drawing, screen.x(), screen.y(), sourceIndexFromDrawn, volume);
    ASSERT_TRUE(pick.hit);
    EXPECT_EQ(pick.index, Index(14, 5, 3));
    EXPECT_EQ(pick.storedValue, 3000);
    EXPECT_EQ(pick.patientPosition, GxVoxelPick::ofVoxel(volume, Index(14, 5, 3)).patientPosition);
    EXPECT_FALSE(GxVoxelPick::atScreenPoint(drawing, -1000.0, -1000.0, sourceIndexFromDrawn, volume).hit);
}

} // namespace
