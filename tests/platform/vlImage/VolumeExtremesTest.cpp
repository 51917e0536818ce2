/*
 * Checks that the lowest physical value is found with each slice's own slope and intercept,
 * whatever the storage layout.
 */
#include <vlImage/VolumeExtremes.h>

#include <TestVolumes.h>

#include <gtest/gtest.h>

#include <cmath>

using com::velorn::imaging::MedicalVolume;
using com::velorn::imaging::lowestPhysicalValue;

namespace {

TEST(VolumeExtremes, LowestValueReadsEverySliceThroughItsPair)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 5, 4, 3, [](unsigned int x, unsigned int y, unsigned int z) {
        return static_cast<unsigned short>(100 + x + 10 * y + 100 * z);
    });
    // Slice 1 counts down: its largest raw value, 100 + 4 + 30 + 100 = 234, gives the lowest value.
    v.setRescaleSlopeAndIntercept({{1.0, -1000.0}, {-2.0, -500.0}, {1.0, -1024.0}});
    // Slices 0 and 2 go down to 100 - 1000 = -900 and 300 - 1024 = -724, so slice 1's -968 is the
    // minimum.
    EXPECT_EQ(lowestPhysicalValue(v), -2.0 * 234 - 500.0);
    testing_volumes::useScrambledLayout(v);
    EXPECT_EQ(lowestPhysicalValue(v), -2.0 * 234 - 500.0);
}

} // namespace
