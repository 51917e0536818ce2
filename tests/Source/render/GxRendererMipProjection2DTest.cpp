#include <GxRendererMipProjection2D.h>

#include <PlainProjection.h>
#include <RendererProbes.h>
#include <TestVolumes.h>

#include <vlCore/Numeric.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::MedicalVolume;

namespace {

using Vec = GxVector3D<double>;
using Size = GxVector3D<unsigned int>;

// The projection one voxel at a time, written from the definition: every voxel counts into the
// column its (x, y) position lands in after the turn, the maximum starts at 10, and each row is
// rescaled with its slice's pair.
std::vector<float> plainProjection(const MedicalVolume<unsigned short>& v, double projectedWidth, const Size& size,
                                   const GxMatrix<double>& indexToWorld)
{
    return plain_projection::project(v, projectedWidth, size, indexToWorld, GxProjectionMode::maximum,
                                     plain_projection::wholeVolume(v), 0.0f);
}

class Projection : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> value(0, 4000);
        testing_volumes::fill(volume, 37, 29, 7,
                              [&](unsigned int, unsigned int, unsigned int) { return value(random); });
        volume.setSpacing(0.7, 1.1, 2.0);
        MedicalVolume<unsigned short>::RescaleTable table;
        for (unsigned int z = 0; z < 7; ++z) table.push_back({0.5 + z * 0.25, -1024.0 + 3 * z});
        volume.setRescaleSlopeAndIntercept(table);
        renderer.SetVolume(&volume);
    }
    void TearDown() override { com::velorn::setNumberOfProcessors(0); }

    Size size() const
    {
        return Size(static_cast<unsigned int>(std::floor(renderer.projectedWidth + 0.499999)), 7, 1);
    }
    GxMatrix<double> indexToWorld(double angle) const
    {
        return GxMatrix<double>::rotateZ(angle) * renderer.volumeToWorldMatrix;
    }
    std::unique_ptr<GxRenderedImage> project(double angle, const Size& s)
    {
        GxMatrix<double> worldToIndex;
        indexToWorld(angle).getInverse(worldToIndex);
        return std::unique_ptr<GxRenderedImage>(renderer.ProjectPoints(s, worldToIndex, indexToWorld(angle)));
    }
    void expectSame(const GxRenderedImage& image, const std::vector<float>& expected)
    {
        ASSERT_EQ(std::size_t(image.getWidth()) * image.getHeight(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(image.getData()[i], expected[i]) << "pixel " << i;
    }

    MedicalVolume<unsigned short> volume;
    MipProbe renderer;
};

TEST_F(Projection, MatchesThePlainOneVoxelAtATimeProjection)
{
    for (double angle : {0.0, 17.0, 45.0, 90.0, 133.0, 179.0, -1.0}) {
        SCOPED_TRACE(angle);
        const auto image = project(angle, size());
        expectSame(*image, plainProjection(volume, renderer.projectedWidth, size(), indexToWorld(angle)));
        EXPECT_EQ(image->indexToWorldMatrix, indexToWorld(angle));
        EXPECT_EQ(image->screenX, 0);
        EXPECT_EQ(image->getSpacingX(), 1.0);
        EXPECT_EQ(image->getOrigin(), Vec(0, 0, 0));
    }
}

TEST_F(Projection, OffsetTableLayoutGivesTheSameImage)
{
    const auto contiguous = project(33.0, size());
    testing_volumes::useScrambledLayout(volume);
    ASSERT_FALSE(volume.hasContiguousLayout());
    const auto scrambled = project(33.0, size());
    expectSame(*scrambled, std::vector<float>(contiguous->getData(), contiguous->getData() + 7 * size().x()));
}

TEST_F(Projection, ThreadedProjectionIsTheSameForAnyNumberOfWorkers)
{
    com::velorn::setNumberOfProcessors(1);
    const auto one = project(61.0, size());
    const std::vector<float> expected(one->getData(), one->getData() + 7 * size().x());
    for (unsigned int workers : {2u, 3u, 8u, 64u}) { // 8 and 64 workers: more than the 7 rows
        SCOPED_TRACE(workers);
        com::velorn::setNumberOfProcessors(workers);
        expectSame(*project(61.0, size()), expected);
    }
}

// The kernel works on several slices at once, on 16-bit maxima, eight voxels at a time, with a
// flat path for contiguous volumes and a column table its workers build together. Each case
// stresses one of these against the one-at-a-time definition: plane sizes that leave remainders
// of the eight-voxel step, slice counts that leave short passes, fewer slices than workers,
// angles where consecutive voxels share a column (or a whole row does), spacings that make
// columns narrower than voxels, output widths that clamp most voxels to the edges, the offset
// tables of a scrambled layout, planes large enough for the widest vector loop, and the full
// 16-bit range (values above 32767 and around the 10 the maxima start from).
struct KernelCase {
    const char* name;
    unsigned int nx, ny, nz;
    double sx, sy;
    unsigned int workers;
    bool scrambled;
    int widthChange; // added to the renderer's projection width
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class ParallelKernel : public ::testing::TestWithParam<KernelCase> {
protected:
    void TearDown() override { com::velorn::setNumberOfProcessors(0); }
};

TEST_P(ParallelKernel, ParallelProjectionMatchesThePlainProjection)
{
    const KernelCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    std::mt19937 random(c.nx * 131 + c.ny * 17 + c.nz);
    std::uniform_int_distribution<int> any(0, 65535), nearStart(8, 12);
    testing_volumes::fill(v, c.nx, c.ny, c.nz, [&](unsigned int, unsigned int, unsigned int) {
        return static_cast<unsigned short>(random() % 4 == 0 ? nearStart(random) : any(random));
    });
    v.setSpacing(c.sx, c.sy, 1.5);
    MedicalVolume<unsigned short>::RescaleTable table;
    for (unsigned int z = 0; z < c.nz; ++z) table.push_back({0.25 + 0.5 * (z % 3), -1024.0 + z});
    v.setRescaleSlopeAndIntercept(table);
    if (c.scrambled) testing_volumes::useScrambledLayout(v);
    ASSERT_EQ(v.hasContiguousLayout(), !c.scrambled);

    MipProbe r;
    r.SetVolume(&v);
    com::velorn::setNumberOfProcessors(c.workers);
    const int width = static_cast<int>(std::floor(r.projectedWidth + 0.499999)) + c.widthChange;
    ASSERT_GT(width, 0);
    const Size size(static_cast<unsigned int>(width), c.nz, 1);
    for (double angle : {0.0, 37.0, 45.0, 90.0, 121.0, 179.0}) {
        SCOPED_TRACE(angle);
        const GxMatrix<double> toWorld = GxMatrix<double>::rotateZ(angle) * r.volumeToWorldMatrix;
        GxMatrix<double> toIndex;
        toWorld.getInverse(toIndex);
        std::unique_ptr<GxRenderedImage> image(r.ProjectPoints(size, toIndex, toWorld));
        const std::vector<float> expected = plainProjection(v, r.projectedWidth, size, toWorld);
        ASSERT_EQ(std::size_t(image->getWidth()) * image->getHeight(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(image->getData()[i], expected[i]) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParallelKernel,
    ::testing::Values(KernelCase{"OddPlaneOneWorker", 13, 11, 19, 1.0, 1.0, 1, false, 0},
                      KernelCase{"OddPlaneThreeWorkers", 13, 11, 19, 1.0, 1.0, 3, false, 0},
                      KernelCase{"PlaneOfEightMultiple", 16, 9, 8, 0.8, 0.8, 2, false, 0},
                      KernelCase{"FewerSlicesThanWorkers", 21, 5, 3, 1.0, 1.0, 8, false, 0},
                      KernelCase{"OneSlice", 7, 7, 1, 1.0, 1.0, 4, false, 0},
                      KernelCase{"NarrowColumns", 30, 12, 10, 0.5, 1.25, 2, false, 0},
                      KernelCase{"WideColumns", 12, 30, 10, 1.25, 0.5, 2, false, 0},
                      KernelCase{"ClampedToAFewColumns", 25, 23, 9, 1.0, 1.0, 2, false, -30},
                      KernelCase{"SingleOutputColumn", 9, 9, 9, 1.0, 1.0, 2, false, -12},
                      KernelCase{"SingleVoxelRows", 1, 40, 11, 1.0, 1.0, 2, false, 0},
                      // Planes of 4096 voxels and more, where a wider vector loop may take over.
                      KernelCase{"LargePlaneOneWorker", 70, 61, 19, 1.0, 1.0, 1, false, 0},
                      KernelCase{"LargePlaneThreeWorkers", 64, 64, 12, 0.6, 0.9, 3, false, -5},
                      KernelCase{"ScrambledOneWorker", 13, 11, 19, 1.0, 1.0, 1, true, 0},
                      KernelCase{"ScrambledFourWorkers", 17, 6, 12, 0.7, 1.1, 4, true, -2}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

TEST(ProjectPoints, ColumnsOutsideTheImageClampToItsEdges)
{
    // Ten voxels in a row, raw value 100 + x; the projection is 8 columns wide and the matrix
    // stretches x by 2, so voxel x lands in column floor(2 x - 5.61): -6, -4, -2, 0, 2, 4, 6, 8,
    // 10, 12. Those left of the image count into column 0, those right of it into column 7.
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 10, 1, 1, [](unsigned int x, unsigned int, unsigned int) { return 100 + x; });
    MipProbe r;
    r.SetVolume(&v);
    ASSERT_NEAR(r.projectedWidth, 7.7781745930520225, 1e-12);
    const GxMatrix<double> toWorld = GxMatrix<double>::scaling(2, 1, 1) * r.volumeToWorldMatrix;
    GxMatrix<double> toIndex;
    toWorld.getInverse(toIndex);
    std::unique_ptr<GxRenderedImage> image(r.ProjectPoints(Size(8, 1, 1), toIndex, toWorld));
    const float expected[8] = {103, 10, 104, 10, 105, 10, 106, 109};
    for (unsigned int c = 0; c < 8; ++c) EXPECT_EQ(image->pixel(c, 0), expected[c]) << "column " << c;
}

TEST(ProjectPoints, UnreachedColumnsAndDimVoxelsShowTenRescaled)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 8, 8, 5, [](unsigned int x, unsigned int, unsigned int) { return x < 4 ? 3 : 9; });
    MedicalVolume<unsigned short>::RescaleTable table(5, {1.0, 0.0});
    table[4] = {2.0, -100.0};
    v.setRescaleSlopeAndIntercept(table);
    v.setVoxel(2, 3, 4, 300);
    MipProbe r;
    r.SetVolume(&v);
    const GxMatrix<double> toWorld = r.volumeToWorldMatrix;
    GxMatrix<double> toIndex;
    toWorld.getInverse(toIndex);
    // Twice the needed width: the columns beyond the footprint are never reached.
    const Size wide(2 * static_cast<unsigned int>(r.projectedWidth), 5, 1);
    std::unique_ptr<GxRenderedImage> image(r.ProjectPoints(wide, toIndex, toWorld));
    for (unsigned int c = 0; c < wide.x(); ++c) {
        EXPECT_EQ(image->pixel(c, 0), 10.0f) << "all voxels are 10 or less, or none reaches column " << c;
    }
    EXPECT_EQ(image->pixel(wide.x() - 1, 4), 10.0f * 2 - 100);
    float brightest = -1e9f;
    for (unsigned int c = 0; c < wide.x(); ++c) brightest = std::max(brightest, image->pixel(c, 4));
    EXPECT_EQ(brightest, 500.0f) << "slope 2, intercept -100, raw 300";
}

TEST(ProjectPoints, RefusesSizesThatDoNotFitTheVolume)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 4, 4, 3, [](unsigned int, unsigned int, unsigned int) { return 1; });
    MipProbe r;
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    EXPECT_THROW(r.ProjectPoints(Size(4, 3, 1), identity, identity), RuntimeException) << "no volume";
    r.SetVolume(&v);
    EXPECT_THROW(r.ProjectPoints(Size(0, 3, 1), identity, identity), RuntimeException);
    EXPECT_THROW(r.ProjectPoints(Size(4, 4, 1), identity, identity), RuntimeException);
    std::unique_ptr<GxRenderedImage> fewerRows(r.ProjectPoints(Size(4, 2, 1), identity, identity));
    EXPECT_EQ(fewerRows->getHeight(), 2u);
}

// The column table and the worker records hold columns and rows as 32-bit signed values: a
// width beyond them is refused before anything is allocated, rather than wrapping to negative
// columns.
TEST(ProjectPoints, RefusesWidthsBeyondTheColumnRange)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 4, 4, 3, [](unsigned int, unsigned int, unsigned int) { return 1; });
    MipProbe r;
    r.SetVolume(&v);
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    EXPECT_THROW(r.ProjectPoints(Size(2147483648u, 3, 1), identity, identity), RuntimeException);
    EXPECT_THROW(r.ProjectPoints(Size(4294967295u, 1, 1), identity, identity), RuntimeException);
}

// A volume with one bright voxel, rendered end to end at the four quarter turns.
TEST(GxRendererMipProjection2D, BrightVoxelLandsWhereTheTurnPutsIt)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 20, 20, 10, [](unsigned int, unsigned int, unsigned int) { return 0; });
    v.setUniformRescale(1.0, -1024.0);
    v.setVoxel(15, 5, 3, 3000);
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, 300, 200);
    renderer.SetVolume(&v);

    // World position of the voxel, the box centred on (9.5, 9.5, 4.5).
    const double x = 15 - 9.5, y = 5 - 9.5;
    const double halfDiagonal = std::sqrt(20.0 * 20 + 20 * 20) / 2;
    for (double angle : {0.0, 90.0, 180.0, 270.0}) {
        SCOPED_TRACE(angle);
        renderer.SetAngularPosition(angle);
        std::unique_ptr<GxRenderedImage> image(renderer.Render());
        ASSERT_NE(image, nullptr);
        const auto [bestColumn, bestRow] = brightestPixel(*image);
        // The fit resamples the projection, which spreads the voxel over a few pixels.
        EXPECT_GT(image->pixel(bestColumn, bestRow), 1000.0f);

        // Projection columns run along the turned world's +x; the image is shown as it is below
        // 180 degrees and mirrored from 180 on.
        const double turn = std::fmod(angle, 180.0) * M_PI / 180.0;
        const double turnedX = std::cos(turn) * x - std::sin(turn) * y;
        double across = (turnedX + halfDiagonal) / (2 * halfDiagonal); // 0 at the left edge
        if (angle >= 180.0) across = 1.0 - across;
        const double pixelsPerUnit = image->getWidth() / (2 * halfDiagonal);
        EXPECT_NEAR(bestColumn + 0.5, across * image->getWidth(), pixelsPerUnit + 1.0);
        EXPECT_NEAR(bestRow + 0.5, (3 + 0.5) / 10.0 * image->getHeight(), image->getHeight() / 10.0 + 1.0);
        // The image is centred in the viewport.
        EXPECT_NEAR(image->screenX + image->getWidth() / 2.0, 150.0, 1.0);
        EXPECT_NEAR(image->screenY + image->getHeight() / 2.0, 100.0, 1.0);
    }
}

} // namespace

#include <vlTransformation/GxAffineTransformation.h>

namespace {

TEST(GxRendererMipProjection2D, UserTransformationsWithRotationAreRefused)
{
    MipProbe r;
    const GxAffineTransformation slight(Vec(0.001, 0, 0), Vec(1, 2, 3), Vec(1, 1, 1), Vec(0, 0, 0));
    EXPECT_NO_THROW(r.SetUserTransformation(&slight));
    EXPECT_FALSE(r.useArbitraryRotationAlgorithm);
    EXPECT_EQ(r.userTransformMatrix, slight.getAffineMatrix());

    const GxAffineTransformation turned(Vec(0, 0, 0.0011), Vec(0, 0, 0), Vec(1, 1, 1), Vec(0, 0, 0));
    try {
        r.SetUserTransformation(&turned);
        FAIL() << "accepted";
    } catch (const com::velorn::Throwable& e) {
        EXPECT_STREQ(e.what(), "Resampling of the volume should have occurred in vlJniMip before reaching here");
        EXPECT_STREQ(e.getClassName(), "java/lang/Throwable");
    }
    EXPECT_TRUE(r.useArbitraryRotationAlgorithm);
    EXPECT_EQ(r.userTransformMatrix, turned.getAffineMatrix()) << "the refused matrix stays";

    EXPECT_THROW(r.SetUserTransformation(nullptr), RuntimeException);
    EXPECT_EQ(r.userTransformMatrix, turned.getAffineMatrix());
}

TEST(GxRendererMipProjection2D, TranslationThroughTheBaseInterfaceMovesTheImage)
{
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 16, 16, 4, [](unsigned int, unsigned int, unsigned int) { return 500; });
    GxRendererMipProjection2D renderer;
    renderer.SetViewport(0, 0, 200, 200);
    renderer.SetVolume(&v);
    std::unique_ptr<GxRenderedImage> still(renderer.Render());
    GxRendererVolume& base = renderer;
    const GxAffineTransformation shift(Vec(0, 0, 0), Vec(0, 0, 4), Vec(1, 1, 1), Vec(0, 0, 0));
    base.SetUserTransformation(&shift);
    std::unique_ptr<GxRenderedImage> moved(renderer.Render());
    EXPECT_EQ(moved->screenX, still->screenX);
    EXPECT_GT(moved->screenY, still->screenY) << "z upwards is +y on the viewport";
    EXPECT_EQ(moved->getWidth(), still->getWidth());
}

} // namespace

namespace {

struct BatchCase {
    const char* name;
    unsigned int nx, ny, nz;
    double sx, sy;
    unsigned int workers;
    bool scrambled;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class ProjectAnglesBatch : public testing_volumes::WorkerCountTest<BatchCase> {
protected:
    void SetUp() override
    {
        const BatchCase& c = GetParam();
        testing_volumes::fillRandom(volume, c.nx, c.ny, c.nz, c.sx, c.sy);
        if (c.scrambled) testing_volumes::useScrambledLayout(volume);
        com::velorn::setNumberOfProcessors(c.workers);
    }

    MedicalVolume<unsigned short> volume;
};

// Angles over a whole turn and beyond, with repeats and angles that share a projection.
const std::vector<double> kBatchAngles = {0,   1,     2,   3,   17,  44.6, 45, 89,  90,  91,
                                          133, 179.4, 180, 181, 210, 270,  359, 360, -1, 400};

TEST_P(ProjectAnglesBatch, CachesWhatRenderAtEachAngleWouldMake)
{
    GxRendererMipProjection2D batched, single;
    for (GxRendererMipProjection2D* r : {&batched, &single}) {
        r->SetViewport(0, 0, 160, 120);
        r->SetVolume(&volume);
    }
    expectProjectAnglesAsRenders(batched, single, kBatchAngles);
    // Rendering afterwards finds every projection made.
    batched.SetAngularPosition(210);
    single.SetAngularPosition(210);
    std::unique_ptr<GxRenderedImage> fromBatch(batched.Render()), fromSingle(single.Render());
    expectSameImage(*fromBatch, *fromSingle);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectAnglesBatch,
                         ::testing::Values(BatchCase{"OddPlaneOneWorker", 13, 11, 19, 1.0, 1.0, 1, false},
                                           BatchCase{"OddPlaneThreeWorkers", 13, 11, 19, 0.7, 1.1, 3, false},
                                           BatchCase{"FewerSlicesThanWorkers", 21, 5, 3, 1.0, 1.0, 8, false},
                                           BatchCase{"ManyWorkers", 9, 17, 12, 1.25, 0.5, 64, false},
                                           BatchCase{"LargePlane", 70, 61, 11, 1.0, 1.0, 2, false},
                                           BatchCase{"Scrambled", 17, 6, 12, 0.7, 1.1, 4, true}),
                         [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

TEST(ProjectAngles, RefusesBadRequestsWithoutChangingTheCache)
{
    GxRendererMipProjection2D r;
    EXPECT_THROW(r.ProjectAngles({0.0}), RuntimeException) << "no volume";
    MedicalVolume<unsigned short> v;
    testing_volumes::fill(v, 6, 5, 4, [](unsigned int x, unsigned int, unsigned int) { return 100 + x; });
    r.SetViewport(0, 0, 50, 50);
    r.SetVolume(&v);
    EXPECT_EQ(r.ProjectAngles({}), 0);
    EXPECT_THROW(r.ProjectAngles({10.0, std::nan("")}), RuntimeException);
    EXPECT_THROW(r.ProjectAngles({HUGE_VAL}), RuntimeException);
    EXPECT_EQ(r.getNumberOfImagesInCache(), 0);
}

} // namespace
