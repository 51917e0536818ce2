// The modes read front to back read each ray from the side the picture shows the volume from:
// whatever order the file stores the slices in, upright or flipped, in front or from behind.
#include <GxProjectionMode.h>
#include <GxProjectionSettings.h>
#include <GxProjectionSampling.h>
#include <GxStudyView.h>

#include <OrientedVolumes.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

using Vec = GxVector3D<double>;
using Index = GxVector3D<unsigned int>;

namespace {

constexpr unsigned int kSize[3] = {33, 30, 36};
constexpr double kSpacing[3] = {1.0, 1.25, 1.5};

// Grid positions (r, a, s), counted towards R, A and S. Two balls of one brightness on a line
// along A-P, and two on a line along R-L further down, in air.
const Index kAlongAp[2] = {Index(16, 6, 26), Index(16, 23, 26)};
const Index kAlongRl[2] = {Index(6, 15, 9), Index(26, 15, 9)};

unsigned short balls(unsigned int r, unsigned int a, unsigned int s)
{
    for (const Index* pair : {kAlongAp, kAlongRl})
        for (int b = 0; b < 2; ++b) {
            const double dr = double(r) - pair[b].x(), da = double(a) - pair[b].y(), ds = double(s) - pair[b].z();
            if (dr * dr + da * da + ds * ds <= 6.0) return 3000;
        }
    return 24;
}

// The grid position of a source index of a volume stored as code.
Index gridOf(const std::string& code, const Index& index)
{
    unsigned int grid[3];
    for (int a = 0; a < 3; ++a) {
        const unsigned int p = oriented_volumes::patientAxisOf(code[a]);
        grid[p] = oriented_volumes::runsTowardsRas(code[a]) ? index[a] : kSize[p] - 1 - index[a];
    }
    return Index(grid[0], grid[1], grid[2]);
}

Vec sourceIndexOf(const std::string& code, const Index& grid)
{
    double index[3];
    for (int a = 0; a < 3; ++a) {
        const unsigned int p = oriented_volumes::patientAxisOf(code[a]);
        index[a] = oriented_volumes::runsTowardsRas(code[a]) ? grid[p] : kSize[p] - 1.0 - grid[p];
    }
    return Vec(index[0], index[1], index[2]);
}

class FrontSide : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(FrontSide, IsTheSideThePictureShowsTheVolumeFrom)
{
    const std::string code = std::get<0>(GetParam());
    const bool flipped = std::get<1>(GetParam());
    std::shared_ptr<const GxStudyView::Volume> volume =
        oriented_volumes::storedAs(code, kSize, kSpacing, Vec(0.0, 0.0, 0.0), balls, 1.0, -1024.0, "CT");
    GxStudyView view(volume);
    view.SetViewport(160, 160);
    view.SetFlip(flipped);
    GxProjectionSettings settings = view.GetProjectionSettings();
    settings.mode = GxProjectionMode::LocalMaximum;
    settings.lmipThreshold = 0.0;
    settings.sampling = GxProjectionSampling::NearestColumn;
    view.SetProjectionSettings(settings);

    for (const double angle : {0.0, 90.0, 180.0, 270.0}) {
        // The patient's directions (R, A, S) of the picture's right and up, from where steps along
        // the grid land on screen; the viewer stands on the side right x up points to.
        const Index centre(16, 15, 18);
        const Vec at = view.ScreenPointOf(angle, sourceIndexOf(code, centre));
        Vec right, up;
        for (int p = 0; p < 3; ++p) {
            Index step = centre;
            step[p] += 1;
            const Vec moved = view.ScreenPointOf(angle, sourceIndexOf(code, step)) - at;
            right[p] = moved.x() / kSpacing[p];
            up[p] = -moved.y() / kSpacing[p];
        }
        const Vec towardsViewer = right.crossProduct(up);
        const bool alongAp = std::abs(towardsViewer.y()) > std::abs(towardsViewer.x());
        const Index* pair = alongAp ? kAlongAp : kAlongRl;
        const double viewerSide = alongAp ? towardsViewer.y() : towardsViewer.x();
        // The ball with the larger grid position lies towards A (or R).
        const Index& nearer = viewerSide > 0.0 ? pair[1] : pair[0];

        const Vec shown = view.ScreenPointOf(angle, sourceIndexOf(code, pair[0]));
        const GxVoxelPick pick = view.Pick(angle, shown.x(), shown.y());
        ASSERT_TRUE(pick.hit) << code << " angle " << angle;
        const Index grid = gridOf(code, pick.index);
        const double along = alongAp ? double(grid.y()) : double(grid.x());
        const double wanted = alongAp ? double(nearer.y()) : double(nearer.x());
        EXPECT_LE(std::abs(along - wanted), 2.5)
            << code << (flipped ? " flipped" : "") << " angle " << angle << ": picked " << along << ", the ball nearer "
            << "the viewer lies at " << wanted;
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, FrontSide,
                         ::testing::Combine(::testing::Values("RAS", "LPI", "LPS", "RAI", "ASR", "SRA"),
                                            ::testing::Bool()));

} // namespace
