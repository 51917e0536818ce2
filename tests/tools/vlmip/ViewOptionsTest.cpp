/*
 * Exercises the parsing of view options and the way those options reach the renderer of the
 * frames. The parsing tests call functions of ViewOptions without an object, looking at the value
 * returned or the UsageError thrown. The others make a small volume, build a FrameRenderer from it
 * and a ViewOptions, and look at the flip or the notes that come out.
 */
#include "FrameRenderer.h"
#include "ToolVolumes.h"
#include "UsageError.h"
#include "ViewOptions.h"

#include <gtest/gtest.h>

using namespace vlmip;

namespace {

// Whether the renderer of the frames flips vertically for volume with the view's options.
bool verticalFlippingFor(const ViewOptions& view, const com::velorn::imaging::MedicalVolume<unsigned short>& volume)
{
    FrameRenderer frames(volume, view);
    return frames.getView().GetVerticalFlipping();
}

// The flip is an exclusive or: a volume whose slices run towards the head needs one, a volume
// running towards the feet does not, and view.flip reverses either answer.
TEST(ViewOptions, FlipsVerticallySoThatTheHeadIsAtTheTop)
{
    tool_fixtures::VolumeRecipe recipe;
    const auto towardsHead = tool_fixtures::makeVolume(recipe);
    recipe.sliceAxisTowardsFeet = true;
    const auto towardsFeet = tool_fixtures::makeVolume(recipe);
    ViewOptions view;
    EXPECT_TRUE(verticalFlippingFor(view, *towardsHead)) << "the renderer's rows start at the lowest slice";
    EXPECT_FALSE(verticalFlippingFor(view, *towardsFeet));
    view.flip = true;
    EXPECT_FALSE(verticalFlippingFor(view, *towardsHead));
    EXPECT_TRUE(verticalFlippingFor(view, *towardsFeet));
}

// The result lies in 0 to 359, also for negative angles, where the remainder operator of C++ alone
// would give -90 for -90. For -100000, adding 278 turns (100080) gives 80.
TEST(ViewOptions, AnglesComeWithinOneTurn)
{
    EXPECT_EQ(ViewOptions::withinOneTurn(0), 0);
    EXPECT_EQ(ViewOptions::withinOneTurn(359), 359);
    EXPECT_EQ(ViewOptions::withinOneTurn(360), 0);
    EXPECT_EQ(ViewOptions::withinOneTurn(725), 5);
    EXPECT_EQ(ViewOptions::withinOneTurn(-90), 270);
    EXPECT_EQ(ViewOptions::withinOneTurn(-720), 0);
    EXPECT_EQ(ViewOptions::withinOneTurn(-100000), 80);
}

// Both ends of each range are accepted, and the first value tried past an end is refused rather
// than clamped.
TEST(ViewOptions, ZoomAndPanStayWithinWhatTheRendererTakes)
{
    EXPECT_EQ(ViewOptions::parseViewZoom("--zoom", "0.25"), 0.25);
    EXPECT_EQ(ViewOptions::parseViewZoom("--zoom", "4"), 4.0);
    EXPECT_THROW(ViewOptions::parseViewZoom("--zoom", "0.24"), UsageError) << "the renderer would hold it at 0.25";
    EXPECT_THROW(ViewOptions::parseViewZoom("--zoom", "4.01"), UsageError);
    EXPECT_EQ(ViewOptions::parsePan("--pan", "-1000000,1000000").x, -1e6);
    EXPECT_THROW(ViewOptions::parsePan("--pan", "0,1000001"), UsageError);
}

TEST(ViewOptions, TheSpinAxisIsOneOfThreeNames)
{
    using com::velorn::imaging::SpinAxis;
    EXPECT_EQ(ViewOptions::parseAxis("--axis", "head-foot"), SpinAxis::HeadFoot);
    EXPECT_EQ(ViewOptions::parseAxis("--axis", "anterior-posterior"), SpinAxis::AnteriorPosterior);
    EXPECT_EQ(ViewOptions::parseAxis("--axis", "left-right"), SpinAxis::LeftRight);
    // Caught by hand because the whole message is compared, not just the type of the exception.
    try {
        ViewOptions::parseAxis("--axis", "sagittal");
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "--axis sagittal: expected head-foot, anterior-posterior or left-right");
    }
    EXPECT_EQ(ViewOptions().axis, SpinAxis::HeadFoot);
}

// --zoom is a magnification of the view that fits the turn; where the renderer's zoom range
// stops short of it, the frames say what they show.
TEST(ViewOptions, AMagnificationBeyondTheRenderersReachIsNoted)
{
    const auto volume = tool_fixtures::makeVolume(tool_fixtures::VolumeRecipe());
    ViewOptions view;
    EXPECT_TRUE(vlmip::FrameRenderer(*volume, view).getNotes().empty());
    view.zoom = 2.0;
    EXPECT_TRUE(vlmip::FrameRenderer(*volume, view).getNotes().empty());
    view.zoom = 0.25;
    // The parser accepts 0.25, yet the fitted view reduced that far falls outside the renderer's
    // own range, so exactly one note is due.
    const vlmip::FrameRenderer far(*volume, view);
    ASSERT_EQ(far.getNotes().size(), 1u);
    EXPECT_NE(far.getNotes()[0].find("--zoom 0.25 is beyond the renderer's zoom range"), std::string::npos)
        << far.getNotes()[0];
}

} // namespace
