#include "InProcessVlmip.h"
#include "ToolFixtures.h"

#include <vlVolumeIO/VolumeReader.h>

#include <GxRendererMipProjection2D.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace tool_fixtures;
using ::testing::HasSubstr;

namespace {

const std::string kTemplate = std::string(VLMIP_MRICRON_TEMPLATES) + "/ch2.nii.gz";

// At 0 degrees every voxel column (x, y) of the real MRI template lands in one projection
// column per x, so each projection column must be, slice by slice, the maximum over y of the
// loaded voxels (held at the kernel's floor of 10 stored): exactly, in float.
TEST(RealTemplate, ZeroDegreeProjectionIsTheMaximumOverYOfTheLoadedVoxels)
{
    const auto loaded = com::velorn::volumeio::VolumeReader::read(kTemplate, "MR");
    const auto& v = *loaded.volume;
    const unsigned int nx = v.getDimensionX(), ny = v.getDimensionY(), nz = v.getDimensionZ();

    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, 512, 512);
    renderer.SetVolume(&v);
    renderer.SetAngularPosition(0.0);
    std::unique_ptr<GxRenderedImage> shown(renderer.Render());
    ASSERT_NE(shown, nullptr);
    const GxRenderedImage* projection = renderer.getImageFromCache(0.0);
    ASSERT_NE(projection, nullptr);
    const unsigned int width = projection->getWidth();
    ASSERT_EQ(projection->getHeight(), nz);
    ASSERT_GE(width, nx);

    // The direct maximum over y, a profile over the slices for every x.
    std::vector<std::vector<float>> profiles(nx, std::vector<float>(nz));
    for (unsigned int x = 0; x < nx; ++x) {
        for (unsigned int z = 0; z < nz; ++z) {
            const auto& rescale = v.getRescaleSlopeAndIntercept()[z];
            ASSERT_GT(rescale.first, 0.0) << "the floor is the lowest value only for a positive slope";
            double highest = 10.0 * rescale.first + rescale.second;
            for (unsigned int y = 0; y < ny; ++y) highest = std::max(highest, physicalValue(v, x, y, z));
            profiles[x][z] = static_cast<float>(highest);
        }
    }
    const float* pixels = projection->getData();
    auto columnMatches = [&](unsigned int x, long long column) {
        if (column < 0 || column >= width) return false;
        for (unsigned int z = 0; z < nz; ++z) {
            if (pixels[z * width + column] != profiles[x][z]) return false;
        }
        return true;
    };
    // Find the column of the middle x, then the direction in which x runs across the columns.
    const unsigned int middle = nx / 2;
    long long middleColumn = -1;
    for (unsigned int c = 0; c < width && middleColumn < 0; ++c) {
        if (columnMatches(middle, c) && (columnMatches(middle + 1, c + 1) || columnMatches(middle + 1, static_cast<long long>(c) - 1))) {
            middleColumn = c;
        }
    }
    ASSERT_GE(middleColumn, 0) << "no projection column is the maximum over y of x = " << middle;
    const long long direction = columnMatches(middle + 1, middleColumn + 1) ? 1 : -1;
    unsigned int mismatches = 0;
    for (unsigned int x = 0; x < nx; ++x) {
        const long long column = middleColumn + direction * (static_cast<long long>(x) - middle);
        if (!columnMatches(x, column)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << "of " << nx << " columns";
}

TEST(RealTemplate, CineAndPickWorkOnTheRealVolume)
{
    TemporaryFolder folder;
    const CommandResult cine =
        runVlmipInProcess({"cine", kTemplate, "--modality", "MR", "--angles", "0:360:90", "--size", "200x200",
                           "--sheet", folder.file("s.png"), "--sheet-count", "4", "--preset", "bone"});
    ASSERT_EQ(cine.exitCode, 0) << cine.err;
    EXPECT_THAT(cine.err, HasSubstr("vlmip: note: the presets are in Hounsfield units, but " + kTemplate +
                                    " is not CT (modality MR)"));
    EXPECT_THAT(folder.entries(), ::testing::ElementsAre("s.png"));

    const CommandResult pick = runVlmipInProcess({"pick", kTemplate, "--angle", "90", "--at", "100,100", "--size", "200x200"});
    ASSERT_EQ(pick.exitCode, 0) << pick.err;
    EXPECT_THAT(pick.out, HasSubstr(", the brightest along the ray\n"));
    EXPECT_THAT(pick.out, HasSubstr(" mm (LPS)\n"));
}

} // namespace
