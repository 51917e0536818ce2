/*
 * Pins down how GxRendererBase keeps its camera and turns it into matrices. Setters and camera
 * moves (zoom, pan, azimuth, reset) only change stored state; ComputeMatrices then derives the
 * model, projection and combined matrices from that state, so a test that reads a combined matrix
 * calls it first. Probe opens the protected members for direct reading, and RecordingRenderer
 * overrides virtual methods to show which of them the base calls. Expected values are exact where
 * the arithmetic is exact, and use a tolerance where trigonometry or division rounds.
 */
#include <GxRendererBase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Vec = GxVector3D<double>;

// Exposes the protected state and steps of the base for inspection.
class Probe : public GxRendererBase {
public:
    using GxRendererBase::cameraFocus;
    using GxRendererBase::cameraPosition;
    using GxRendererBase::cameraUp;
    using GxRendererBase::clippingRange;
    using GxRendererBase::ComputeCameraTransformMatrix;
    using GxRendererBase::ComputeMatrices;
    using GxRendererBase::height;
    using GxRendererBase::inverseModelMatrix;
    using GxRendererBase::inverseViewProjectionMatrix;
    using GxRendererBase::modelMatrix;
    using GxRendererBase::parallelScale;
    using GxRendererBase::projectionMatrix;
    using GxRendererBase::verticalFlipping;
    using GxRendererBase::viewAngle;
    using GxRendererBase::viewMatrix;
    using GxRendererBase::viewPlaneNormal;
    using GxRendererBase::viewportX;
    using GxRendererBase::viewportY;
    using GxRendererBase::viewProjectionMatrix;
    using GxRendererBase::width;
};

// Records every camera move made through the virtual setters.
class RecordingRenderer : public Probe {
public:
    // Logs the point and then forwards to the base, which must still store it: later moves start
    // from the stored position, so a recorder that only logged would change the results being
    // tested.
    void SetCameraPosition(const Vec& p) override
    {
        positions.push_back(p);
        GxRendererBase::SetCameraPosition(p);
    }
    void SetCameraFocus(const Vec& p) override
    {
        foci.push_back(p);
        GxRendererBase::SetCameraFocus(p);
    }
    // A fixed, non-identity matrix, so a test can tell that ComputeMatrices called the override
    // and did not keep the default identity.
    GxMatrix<double> ComputeModelMatrix() override { return GxMatrix<double>::translation(1, 2, 3); }

    std::vector<Vec> positions;
    std::vector<Vec> foci;
};

// Compares component by component with an absolute tolerance. Rotations need it because cos(90
// degrees) comes out as a tiny non-zero double, which exact equality would reject.
void expectNear(const Vec& actual, const Vec& expected, double tolerance)
{
    for (unsigned int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
}

TEST(GxRendererBase, DefaultsMatchTheDocumentedCamera)
{
    Probe r;
    EXPECT_EQ(r.viewportX, 0);
    EXPECT_EQ(r.viewportY, 0);
    EXPECT_EQ(r.getWidth(), 256);
    EXPECT_EQ(r.getHeight(), 256);
    EXPECT_EQ(r.viewAngle, 60.0);
    EXPECT_EQ(r.parallelScale, 1.0);
    EXPECT_EQ(r.clippingRange[0], 0.1);
    EXPECT_EQ(r.clippingRange[1], 1000.0);
    EXPECT_EQ(r.viewMatrix, GxMatrix<double>::identity(4));
    EXPECT_EQ(r.inverseModelMatrix, GxMatrix<double>::identity(4));
    EXPECT_EQ(r.viewProjectionMatrix.getNumberOfRows(), 0u) << "empty until the first ComputeMatrices";
    EXPECT_FALSE(r.verticalFlipping);
    EXPECT_EQ(r.GetCameraPosition(), Vec(0, 0, 25));
    EXPECT_EQ(r.GetCameraUp(), Vec(0, 1, 0));
    EXPECT_EQ(r.GetCameraFocus(), Vec(0, 0, 0));
    EXPECT_EQ(r.Render(), nullptr);
}

TEST(GxRendererBase, ViewAngleIsClampedAndViewportStoredAsGiven)
{
    Probe r;
    // Pairs of requested and stored angle. Zero and negative requests end at 1e-8 and 180 drops to
    // 179, while 179 and 45.5 pass through unchanged.
    const double cases[][2] = {{0.0, 1e-8}, {-5.0, 1e-8}, {180.0, 179.0}, {179.0, 179.0}, {45.5, 45.5}};
    for (const auto& c : cases) {
        r.SetViewAngle(c[0]);
        EXPECT_EQ(r.viewAngle, c[1]) << c[0];
    }
    // The viewport has no such limits: a width of 0 and a height of -7 are read back as given, so
    // code using the size cannot assume it is positive.
    r.SetViewport(3, 4, 0, -7);
    EXPECT_EQ(r.viewportX, 3);
    EXPECT_EQ(r.viewportY, 4);
    EXPECT_EQ(r.getWidth(), 0);
    EXPECT_EQ(r.getHeight(), -7);
}

TEST(GxRendererBase, ZoomSlidesTheEyeAlongTheLineToTheFocus)
{
    Probe r;
    r.SetCameraFocus(Vec(1, 1, 1));
    r.SetCameraPosition(Vec(1, 1, 5));
    r.Zoom(0);
    EXPECT_EQ(r.GetCameraPosition(), Vec(1, 1, 5));
    // The factor is relative to the current distance, which becomes (1 + factor) times as long.
    // From z = 5 with the focus at z = 1, a factor of 1 turns 4 into 8 and puts the eye at z = 9;
    // -0.5 then halves it back to 4, and -1 puts the eye on the focus itself.
    r.Zoom(1);
    EXPECT_EQ(r.GetCameraPosition(), Vec(1, 1, 9));
    r.Zoom(-0.5);
    EXPECT_EQ(r.GetCameraPosition(), Vec(1, 1, 5));
    r.Zoom(-1);
    EXPECT_EQ(r.GetCameraPosition(), Vec(1, 1, 1));
    EXPECT_EQ(r.GetCameraFocus(), Vec(1, 1, 1));
}

TEST(GxRendererBase, PanMovesEyeAndFocusTogether)
{
    Probe r;
    // A zero direction and a zero amount both leave the camera exactly where it was; the zero
    // vector must not lead to a division by its length.
    r.Pan(Vec(0, 0, 0), 10);
    r.Pan(Vec(1, 2, 3), 0);
    EXPECT_EQ(r.GetCameraPosition(), Vec(0, 0, 25));
    EXPECT_EQ(r.GetCameraFocus(), Vec(0, 0, 0));
    // The shift is direction times amount, (2, 0, -1) * 1.5 = (3, 0, -1.5), added to both eye and
    // focus, so the viewing direction and distance stay the same.
    r.Pan(Vec(2, 0, -1), 1.5); // not normalised
    EXPECT_EQ(r.GetCameraPosition(), Vec(3, 0, 23.5));
    EXPECT_EQ(r.GetCameraFocus(), Vec(3, 0, -1.5));
}

TEST(GxRendererBase, AzimuthTurnsTheEyeAboutWorldZThroughTheFocus)
{
    Probe r;
    r.SetCameraPosition(Vec(1, 0, 0));
    r.Azimuth(90);
    expectNear(r.GetCameraPosition(), Vec(0, 1, 0), 1e-15);
    r.Azimuth(0);
    expectNear(r.GetCameraPosition(), Vec(0, 1, 0), 1e-15);
    r.Azimuth(360);
    expectNear(r.GetCameraPosition(), Vec(0, 1, 0), 1e-15);

    r.SetCameraFocus(Vec(10, 10, 3));
    r.SetCameraPosition(Vec(12, 10, 7));
    r.SetCameraUp(Vec(0, 1, 0)); // not the z axis: it stays as it is
    r.Azimuth(-90);
    // The eye starts at offset (2, 0, 4) from the focus. Turning by -90 degrees about z gives (0,
    // -2, 4), hence (10, 8, 7): the height above the focus is kept.
    expectNear(r.GetCameraPosition(), Vec(10, 8, 7), 1e-14);
    EXPECT_EQ(r.GetCameraFocus(), Vec(10, 10, 3));
    EXPECT_EQ(r.GetCameraUp(), Vec(0, 1, 0));
}

TEST(GxRendererBase, SynchronizeViewCopiesOnlyTheCamera)
{
    Probe source, target;
    // The source gets a non-default viewport, view angle and clipping range so that the checks
    // below can show these stay behind, while position, focus, up vector and parallel scale are
    // taken over.
    source.SetViewport(0, 0, 640, 480);
    source.SetViewAngle(30);
    double range[2] = {1, 2};
    source.SetCameraClippingRange(range);
    source.SetParallelScale(7);
    source.SetCameraPosition(Vec(1, 2, 3));
    source.SetCameraFocus(Vec(4, 5, 6));
    source.SetCameraUp(Vec(0, 0, 1));

    RecordingRenderer recorder;
    recorder.SynchronizeView(&source);
    EXPECT_TRUE(recorder.positions.empty()) << "members are written directly, not through the setters";
    EXPECT_EQ(recorder.parallelScale, 7.0);
    EXPECT_EQ(recorder.GetCameraPosition(), Vec(1, 2, 3));
    EXPECT_EQ(recorder.GetCameraFocus(), Vec(4, 5, 6));
    EXPECT_EQ(recorder.GetCameraUp(), Vec(0, 0, 1));
    EXPECT_EQ(recorder.getWidth(), 256);
    EXPECT_EQ(recorder.viewAngle, 60.0);
    EXPECT_EQ(recorder.clippingRange[1], 1000.0);
}

// Counts setter calls per move: Zoom and Azimuth set the position only, Pan and ResetCamera set
// position and focus once each. A subclass that reacts to camera changes in its setters depends on
// this.
TEST(GxRendererBase, OverriddenSettersSeeEveryCameraMove)
{
    RecordingRenderer r;
    r.Zoom(1);
    ASSERT_EQ(r.positions.size(), 1u);
    EXPECT_EQ(r.positions.back(), Vec(0, 0, 50));
    r.Pan(Vec(1, 0, 0), 2);
    ASSERT_EQ(r.positions.size(), 2u);
    ASSERT_EQ(r.foci.size(), 1u);
    EXPECT_EQ(r.foci.back(), Vec(2, 0, 0));
    r.Azimuth(45);
    EXPECT_EQ(r.positions.size(), 3u);
    double bounds[6] = {-1, 1, -1, 1, -1, 1};
    r.ResetCamera(bounds);
    EXPECT_EQ(r.positions.size(), 4u);
    EXPECT_EQ(r.foci.size(), 2u);
    EXPECT_EQ(r.foci.back(), Vec(0, 0, 0));
}

TEST(GxRendererBase, ResetCameraFitsTheDefaultCameraToAUnitBox)
{
    Probe r;
    double bounds[6] = {-1, 1, -1, 1, -1, 1};
    r.ResetCamera(bounds);
    EXPECT_EQ(r.parallelScale, 1.0);
    EXPECT_EQ(r.GetCameraFocus(), Vec(0, 0, 0));
    // The eye sits 1 + 4 * sqrt(3) from the focus along the old viewing direction, for the default
    // view angle of 60 degrees.
    expectNear(r.GetCameraPosition(), Vec(0, 0, 7.92820323027551), 1e-12);
    EXPECT_EQ(r.GetCameraUp(), Vec(0, 1, 0));
    EXPECT_NEAR(r.clippingRange[0], 5.858921197972753, 1e-12);
    EXPECT_NEAR(r.clippingRange[1], 10.552126278729645, 1e-12);
}

TEST(GxRendererBase, ClippingRangeHoldsTheBoxDepths)
{
    Probe r;
    r.SetCameraPosition(Vec(0, 0, 10));
    double box[6] = {0, 1, 0, 1, -1, 1}; // depths 9 to 11
    r.ResetCameraClippingRange(box);
    // The expected values fit near = 0.99 * 9 - 0.5 * (11 - 9) = 7.91, then far = 1.01 * 11 + 0.5
    // * (11 - 7.91) = 12.655. The far margin uses the already widened near value, so the order of
    // the two steps matters.
    EXPECT_NEAR(r.clippingRange[0], 7.91, 1e-12);
    EXPECT_NEAR(r.clippingRange[1], 12.655, 1e-12);

    // The eye at z = 10 looks towards the origin, so this box lies wholly behind it and its depths
    // are negative. The near distance is then held at one hundredth of the far one.
    double behind[6] = {-1, 1, -1, 1, 20, 30};
    r.ResetCameraClippingRange(behind);
    EXPECT_NEAR(r.clippingRange[0], 0.01 * r.clippingRange[1], 1e-15);
}

TEST(GxRendererBase, ResetCameraRepairsAnUpVectorAlongTheView)
{
    Probe r;
    // An up vector parallel to the line from focus to eye leaves no sideways axis for the view
    // matrix, so the reset replaces it with a perpendicular one.
    r.SetCameraUp(Vec(0, 0, 1)); // the default eye is straight above the focus on z
    double bounds[6] = {-1, 1, -1, 1, -1, 1};
    r.ResetCamera(bounds);
    EXPECT_EQ(r.GetCameraUp(), Vec(-1, -0.0, -0.0));

    Probe opposite;
    opposite.SetCameraUp(Vec(0, 0, -1)); // one-sided test: left alone
    opposite.ResetCamera(bounds);
    EXPECT_EQ(opposite.GetCameraUp(), Vec(0, 0, -1));
}

TEST(GxRendererBase, ResetCameraUsesUnitExtentForAFlatBox)
{
    Probe r;
    double bounds[6] = {2, 2, -3, 3, 5, 5};
    r.ResetCamera(bounds);
    // The x and z extents are zero and count as 1, giving a scale of half of that; the y span of 6
    // does not enter.
    EXPECT_EQ(r.parallelScale, 0.5);
    EXPECT_EQ(r.GetCameraFocus(), Vec(2, 0, 5));
}

TEST(GxRendererBase, ParallelScaleIsHalfTheShorterViewportSide)
{
    // Half extents of the visible rectangle for a parallel scale of 10. At 200 x 100 the shorter
    // side, the height, gets 10 and the width gets 10 * 200 / 100 = 20.
    struct Case {
        int w, h;
        double halfX, halfY;
    } cases[] = {{200, 100, 20, 10}, {100, 200, 10, 20}, {256, 256, 10, 10}};
    for (const Case& c : cases) {
        Probe r;
        r.SetViewport(0, 0, c.w, c.h);
        r.SetParallelScale(10);
        r.SetCameraPosition(Vec(0, 0, 10));
        r.ComputeMatrices();
        // Camera-space corner of the visible rectangle at a depth inside the clipping range.
        const Vec corner = transformAsPoint(r.projectionMatrix, Vec(c.halfX, c.halfY, -5));
        EXPECT_NEAR(corner.x(), 1.0, 1e-15) << c.w << " x " << c.h;
        EXPECT_NEAR(corner.y(), 1.0, 1e-15) << c.w << " x " << c.h;
    }
}

TEST(GxRendererBase, OrthographicDepthRunsFromNearToFar)
{
    Probe r;
    r.SetCameraPosition(Vec(0, 0, 10));
    double range[2] = {2, 30};
    r.SetCameraClippingRange(range);
    r.ComputeMatrices();
    // With the eye at z = 10 and a range of 2 to 30, the near plane is at z = 8 and maps to depth
    // -1, and the far plane at z = -20 maps to +1.
    EXPECT_NEAR(transformAsPoint(r.viewProjectionMatrix, Vec(0, 0, 8)).z(), -1.0, 1e-15);
    EXPECT_NEAR(transformAsPoint(r.viewProjectionMatrix, Vec(0, 0, -20)).z(), 1.0, 1e-15);
    const Vec back = transformAsPoint(r.inverseViewProjectionMatrix, Vec(0.5, -0.25, 0.1));
    expectNear(transformAsPoint(r.viewProjectionMatrix, back), Vec(0.5, -0.25, 0.1), 1e-14);
}

TEST(GxRendererBase, LookAtMapsTheFocusOntoTheViewAxis)
{
    Probe r;
    const GxMatrix<double> cameraFromWorld = r.ComputeCameraTransformMatrix(Vec(0, 10, 0), Vec(0, 0, 0), Vec(0, 0, 1));
    expectNear(transformAsPoint(cameraFromWorld, Vec(0, 0, 0)), Vec(0, 0, -10), 1e-15);
    // Looking along -y with z up, world +x appears on the left (camera -x).
    expectNear(transformAsPoint(cameraFromWorld, Vec(1, 0, 0)), Vec(-1, 0, -10), 1e-15);
    expectNear(transformAsPoint(cameraFromWorld, Vec(0, 0, 1)), Vec(0, 1, -10), 1e-15);
}

TEST(GxRendererBase, ComputeMatricesUsesTheOverriddenModelMatrix)
{
    RecordingRenderer r;
    r.ComputeMatrices();
    EXPECT_EQ(r.modelMatrix, GxMatrix<double>::translation(1, 2, 3));
    EXPECT_EQ(r.inverseModelMatrix, GxMatrix<double>::translation(-1, -2, -3));
    // The model matrix is left out of the product, so its translation does not show up in the
    // combined matrix.
    EXPECT_EQ(r.viewProjectionMatrix, r.projectionMatrix * r.viewMatrix);
}

TEST(GxRendererBase, CopiesCarryEveryMember)
{
    Probe r;
    r.SetViewport(1, 2, 300, 200);
    r.SetViewAngle(20);
    r.setVerticalFlipping(true);
    r.SetCameraPosition(Vec(4, 5, 6));
    // Fills the derived matrices before copying; otherwise the comparisons below would only match
    // empty or default ones.
    r.ComputeMatrices();
    Probe copy(r);
    EXPECT_EQ(copy.viewportY, 2);
    EXPECT_EQ(copy.getWidth(), 300);
    EXPECT_EQ(copy.viewAngle, 20.0);
    EXPECT_TRUE(copy.verticalFlipping);
    EXPECT_EQ(copy.viewProjectionMatrix, r.viewProjectionMatrix);
    Probe assigned;
    assigned = r;
    EXPECT_EQ(assigned.GetCameraPosition(), Vec(4, 5, 6));
    EXPECT_EQ(assigned.inverseViewProjectionMatrix, r.inverseViewProjectionMatrix);
}

} // namespace
