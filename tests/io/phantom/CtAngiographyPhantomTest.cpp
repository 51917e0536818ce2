/*
 * Samples generated CT volumes: the grid and its matrix are compared first, then tissues are
 * looked up at places given in patient millimetres. The lookup uses the same spacings and
 * first-voxel offsets as the expectations before it, so a change of the default grid has to change
 * both. A second test repeats the aorta and air checks on a coarser grid and covers refused sizes.
 */
#include "VolumeFileFixtures.h"

#include <vlVolumeIO/CtAngiographyPhantom.h>

#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;
using com::velorn::volumeio::CtAngiographyPhantom;
using io_fixtures::physicalValue;

namespace {

TEST(CtAngiographyPhantom, HasTheGridAnatomyAndRescaleItPromises)
{
    const auto v = CtAngiographyPhantom::generate();
    // Stops the test on another grid, because the indices computed below hold for this one.
    ASSERT_EQ(v->getDimensions(), (GxVector3D<unsigned int>(256, 256, 192)));
    EXPECT_DOUBLE_EQ(v->getSpacing().x(), 1.25);
    EXPECT_DOUBLE_EQ(v->getSpacing().z(), 2.0);
    EXPECT_EQ(v->getModality().getCode(), "CT");
    // One entry per slice; a stored value v reads as v - 1024.
    EXPECT_EQ(v->getRescaleSlopeAndIntercept(), MedicalVolume<unsigned short>::RescaleTable(192, {1.0, -1024.0}));
    // The grid is centred on the origin: voxel (0, 0, 0) at -(n - 1) / 2 spacings.
    EXPECT_DOUBLE_EQ(v->getIndexToPatientMatrix()(0, 3), -127.5 * 1.25);
    EXPECT_DOUBLE_EQ(v->getIndexToPatientMatrix()(2, 3), -95.5 * 2.0);

    // Tissues at known places: index = (mm + first) / spacing.
    const auto at = [&](double x, double y, double z) {
        // x = 4.5 gives 163.875 / 1.25 = 131.1, so voxel 131. A place well before the first voxel
        // would go negative and wrap in the cast.
        const unsigned int i = static_cast<unsigned int>(std::lround((x + 159.375) / 1.25));
        const unsigned int j = static_cast<unsigned int>(std::lround((y + 159.375) / 1.25));
        // z = 0 lies between two slices: 95.5 rounds away from zero to 96, whose centre is at +1
        // mm.
        const unsigned int k = static_cast<unsigned int>(std::lround((z + 191.0) / 2.0));
        return physicalValue(*v, i, j, k);
    };
    EXPECT_EQ(at(-158, -158, 0), CtAngiographyPhantom::kAir);
    EXPECT_EQ(at(0, -80, 0), CtAngiographyPhantom::kSoftTissue) << "abdominal wall";
    EXPECT_EQ(at(0, -95, 20), CtAngiographyPhantom::kFat) << "subcutaneous fat in front";
    EXPECT_EQ(at(4.5, 5, 0), CtAngiographyPhantom::kAorta) << "aorta, centre at L2";
    EXPECT_EQ(at(0, 52, -2), CtAngiographyPhantom::kCancellousBone) << "inside a vertebral body";
    EXPECT_EQ(at(0, 52 - 16.5, -2), CtAngiographyPhantom::kCorticalBone) << "its front cortex";
    EXPECT_LT(at(0, 52, 16), 200) << "a disc between two vertebrae";
    EXPECT_EQ(at(-75, 30, 170), CtAngiographyPhantom::kLung) << "right lung base";
    EXPECT_EQ(at(3, 5, -60), CtAngiographyPhantom::kAorta) << "just above the bifurcation";
    EXPECT_GT(at(-44, 16, -128), 350) << "right iliac bifurcation";
    EXPECT_GT(at(-60, 40, 40), 350) << "right renal hilum";
}

TEST(CtAngiographyPhantom, IsDeterministicAndTheSameAnatomyOnACoarserGrid)
{
    const auto a = CtAngiographyPhantom::generate(64, 64, 48);
    const auto b = CtAngiographyPhantom::generate(64, 64, 48);
    const std::size_t count = a->getNumberOfVoxels();
    EXPECT_TRUE(std::equal(a->getContiguousData(), a->getContiguousData() + count, b->getContiguousData()));
    // Aorta centre at (4.5, 5, 0) mm: index (4.5 + 157.5) / 5, (5 + 157.5) / 5, (0 + 188) / 8.
    EXPECT_GT(physicalValue(*a, 32, 32, 23), 300);
    EXPECT_EQ(physicalValue(*a, 0, 0, 0), CtAngiographyPhantom::kAir);
    EXPECT_THROW(CtAngiographyPhantom::generate(0, 10, 10), RuntimeException);
    // 409,600 voxels, fewer than the default grid's 12,582,912: the depth is refused, not the
    // total.
    EXPECT_THROW(CtAngiographyPhantom::generate(10, 10, 4096), RuntimeException);
}

} // namespace
