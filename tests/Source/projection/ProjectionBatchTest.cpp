/*
 * Runs one batch of 37 turned views of a random volume and compares each pixel with a
 * straightforward projection of the same view. The test fills the batch with the volume, the
 * shared settings and one output buffer per view, calls run(), and then hands the same geometry,
 * crop and slab to plain_projection. Both sides must agree exactly, whatever the mode, worker
 * count and group size.
 */
#include <ProjectionBatch.h>

#include <PlainProjection.h>
#include <TestVolumes.h>

#include <vlCore/Processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using com::velorn::imaging::MedicalVolume;

namespace {

// Many views in groups as small as one view, on slices in single passes, against the plain
// definition of each view: however the views are grouped and the slices shared out, each view
// is the same projection.
struct GroupingCase {
    const char* name;
    GxProjectionMode mode;
    unsigned int workers;
    std::size_t groupBytes;
    bool slab;
    bool crop;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GroupingCase; failures then show the case name, not raw bytes.
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

using ProjectionBatchGrouping = testing_volumes::WorkerCountTest<GroupingCase>;

TEST_P(ProjectionBatchGrouping, EveryViewFollowsThePlainDefinition)
{
    const GroupingCase& c = GetParam();
    MedicalVolume<unsigned short> v;
    std::mt19937 random(5);
    std::uniform_int_distribution<int> any(0, 65535);
    testing_volumes::fill(v, 29, 23, 21, [&](unsigned int, unsigned int, unsigned int) { return any(random); });
    v.setSpacing(0.9, 1.2, 2.0);
    MedicalVolume<unsigned short>::RescaleTable table;
    // The pairs differ between neighbouring slices, so using the wrong slice's rescale changes the
    // result: slice 5 gets slope 1.25 and intercept -985.
    for (unsigned int z = 0; z < 21; ++z) table.push_back({1.0 + 0.25 * (z % 4), -1000.0 + 3.0 * z});
    v.setRescaleSlopeAndIntercept(table);
    com::velorn::setNumberOfProcessors(c.workers);

    // Centred on the volume's box, as the renderers place it.
    const GxMatrix<double> volumeToWorld = GxMatrix<double>::translation(-14.0 * 0.9, -11.0 * 1.2, -20.0);
    // The box's extent across a 45 degree view in units of 1.2: 0.7071 x (27.6 + 26.1) / 1.2 =
    // 31.64, which rounds to 32 pixels below.
    const double projectedWidth = (std::sin(M_PI / 4) * 23 * 1.2 + std::cos(M_PI / 4) * 29 * 0.9) / 1.2;
    ProjectionBatch batch;
    batch.volume = &v;
    batch.mode = c.mode;
    batch.projectedWidth = projectedWidth;
    batch.width = static_cast<std::uint32_t>(std::floor(projectedWidth + 0.499999));
    batch.rows = 21;
    batch.hasSlab = c.slab;
    plain_projection::Region region = plain_projection::wholeVolume(v);
    if (c.crop) {
        const int first[3] = {2, 1, 3}, last[3] = {25, 20, 17};
        std::copy(first, first + 3, region.first);
        std::copy(last, last + 3, region.last);
    }
    std::copy(region.first, region.first + 3, batch.cropFirst);
    std::copy(region.last, region.last + 3, batch.cropLast);
    batch.emptyValue = -2048.0f;
    batch.groupBytes = c.groupBytes;
    const int views = 37;
    // The batch gets raw pointers into these buffers, so they are allocated in full first and must
    // not be resized before run().
    std::vector<std::vector<float>> pixels(views, std::vector<float>(std::size_t(batch.width) * batch.rows));
    for (int j = 0; j < views; ++j) {
        // Each view has its own slab, 8 deep: view 0 covers -10 to -2, view 36 covers 8 to 16.
        const double depth = -6.0 + 0.5 * j;
        batch.views.push_back(
            {GxMatrix<double>::rotateZ(j * 4.9) * volumeToWorld, depth - 4.0, depth + 4.0, pixels[j].data()});
    }
    batch.run();

    for (int j = 0; j < views; ++j) {
        SCOPED_TRACE(j);
        region.hasSlab = c.slab;
        region.slabLow = batch.views[j].slabLow;
        region.slabHigh = batch.views[j].slabHigh;
        const std::vector<float> expected =
            plain_projection::project(v, projectedWidth, GxVector3D<unsigned int>(batch.width, batch.rows, 1),
                                      batch.views[j].indexToWorld, c.mode, region, batch.emptyValue);
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(pixels[j][i], expected[i]) << "pixel " << i;
    }
}

using M = GxProjectionMode;
// One view has 32 x 21 = 672 floats, 2688 bytes, and all 37 take 99456, so the group sizes range
// from below one view to far above the lot. 64 workers outnumber both the 21 slices and the 37
// views.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectionBatchGrouping,
                         ::testing::Values(GroupingCase{"MaximumOneViewAGroup", M::maximum, 3, 1, false, false},
                                           GroupingCase{"MinimumFewViewsAGroup", M::minimum, 5, 3000, true, false},
                                           GroupingCase{"AverageFewViewsAGroup", M::average, 4, 8000, true, true},
                                           GroupingCase{"AverageOneGroup", M::average, 2, 1u << 30, true, true},
                                           GroupingCase{"MaximumManyWorkers", M::maximum, 64, 2000, false, true},
                                           GroupingCase{"MinimumOneWorker", M::minimum, 1, 2000, false, true}),
                         [](const ::testing::TestParamInfo<GroupingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
