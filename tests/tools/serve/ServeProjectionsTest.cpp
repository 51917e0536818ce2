// The projections of "vlmip serve" are shared and bounded: clients asking for the same spin
// axis and projection settings get one study view, sets nobody uses go after the last few, and
// the turn projected in the background gives the frames a fresh view makes, bit for bit.

#include <serve/ProjectionStore.h>

#include <ProjectionOptions.h>

#include <GxRendererProjection2D.h>

#include <vlVolumeIO/CtAngiographyPhantom.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using com::velorn::imaging::SpinAxis;

std::shared_ptr<const GxStudyView::Volume> smallPhantom()
{
    return std::shared_ptr<const GxStudyView::Volume>(com::velorn::volumeio::CtAngiographyPhantom::generate(48, 48, 32));
}

vlmip::ProjectionOptions withSlab(double thickness)
{
    vlmip::ProjectionOptions p;
    p.settings.slabThickness = thickness;
    return p;
}

TEST(ServeProjections, ClientsOfTheSameSettingsShareOneViewAndUnusedSetsGoAfterTheLastFew)
{
    vlmip::ProjectionStore store(smallPhantom());
    const auto a = store.acquire("head-foot|", SpinAxis::HeadFoot, vlmip::ProjectionOptions());
    const auto b = store.acquire("head-foot|", SpinAxis::HeadFoot, vlmip::ProjectionOptions());
    EXPECT_EQ(a, b);
    EXPECT_EQ(store.getLiveCount(), 1u);
    // A client trying one slab after another holds one set at a time; the store keeps the last
    // kKeptIdle of them, and no more however many were tried.
    for (int slab = 1; slab <= 10; ++slab) {
        const auto tried = store.acquire("head-foot|" + std::to_string(slab), SpinAxis::HeadFoot, withSlab(slab));
        EXPECT_NE(tried, a);
        EXPECT_LE(store.getLiveCount(), 1u + vlmip::ProjectionStore::kKeptIdle);
    }
    EXPECT_EQ(store.acquire("head-foot|", SpinAxis::HeadFoot, vlmip::ProjectionOptions()), a) << "held, so kept";
}

TEST(ServeProjections, TheTurnProjectedInTheBackgroundGivesTheFramesOfAFreshView)
{
    const auto volume = smallPhantom();
    for (const double offset : {0.0, 6.0}) { // an offset slab's views from behind are projections of their own
        vlmip::ProjectionOptions projection = withSlab(24.0);
        projection.settings.slabOffset = offset;
        vlmip::SharedProjections shared(volume, SpinAxis::AnteriorPosterior, projection);
        EXPECT_EQ(shared.getTurnCount(), offset == 0.0 ? 180 : 360);
        shared.projectTurnFrom(100);
        shared.waitForTurn();
        EXPECT_EQ(shared.getProjectedCount(), shared.getTurnCount());

        GxStudyView fresh(volume, SpinAxis::AnteriorPosterior);
        projection.applyTo(fresh);
        for (const int angle : {0, 99, 100, 101, 179, 180, 281, 359}) {
            const bool cached = shared.withView([&](GxStudyView& v) { return v.GetRenderer().isImageInCache(angle); });
            EXPECT_TRUE(cached) << angle;
            const std::vector<std::uint8_t> frame = shared.withView([&](GxStudyView& v) { return v.RenderFrame(angle); });
            EXPECT_TRUE(frame == fresh.RenderFrame(angle)) << "offset " << offset << ", angle " << angle;
        }
    }
}

} // namespace
