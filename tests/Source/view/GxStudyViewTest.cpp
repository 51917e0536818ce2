#include <GxRendererProjection2D.h>
#include <GxStudyView.h>

#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>

#include <OrientedVolumes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using com::velorn::RuntimeException;
using com::velorn::imaging::GxMedicalVolumeEx;
using com::velorn::imaging::SpinAxis;
using oriented_volumes::patientAxisOf;
using oriented_volumes::runsTowardsRas;
using Vec = GxVector3D<double>;
using Index = GxVector3D<unsigned int>;
using Volume = GxStudyView::Volume;

namespace {

// Grid positions (r, a, s) counted towards R, A and S, as the anatomy is laid out whatever the
// order its file stores it in.
constexpr unsigned int kSize[3] = {32, 28, 36};
constexpr double kSpacing[3] = {1.0, 1.25, 1.5};
// Single voxels brighter than anything else, each in a slice of its own, so that each is the
// maximum of the rays through it at every angle.
const Index kPlanted[] = {Index(20, 14, 10), Index(8, 20, 22), Index(25, 6, 18)};

// A body in air, brighter towards the head, with a bright block by the top slices (which way is
// up) and the planted voxels; CT units (stored - 1024).
unsigned short anatomy(unsigned int r, unsigned int a, unsigned int s)
{
    for (unsigned int p = 0; p < 3; ++p)
        if (Index(r, a, s) == kPlanted[p]) return static_cast<unsigned short>(4000 + 100 * p);
    if (s >= 30 && s <= 33 && r >= 6 && r <= 10 && a >= 8 && a <= 12) return 3000;
    const double dr = (r - 15.5) / 13.0, da = (a - 13.5) / 11.0;
    return static_cast<unsigned short>(dr * dr + da * da <= 1.0 ? 1224 + 4 * s : 24);
}

// The anatomy stored in the order of an orientation code ("RAS": i towards R, j towards A, k
// towards S), its matrix placing every voxel where it lies; tilted about the patient's x axis by
// tilt radians about the grid's centre.
std::shared_ptr<GxMedicalVolumeEx<unsigned short>> studyStoredAs(const std::string& code, double tilt = 0.0)
{
    std::shared_ptr<GxMedicalVolumeEx<unsigned short>> v =
        oriented_volumes::storedAs(code, kSize, kSpacing, Vec(-4.0, 12.0, 60.0), anatomy, 1.0, -1024.0, "CT");
    const auto n = v->getDimensions();
    if (tilt != 0.0) {
        const Vec centre =
            transformAsPoint(v->getIndexToPatientMatrix(), Vec((n.x() - 1) / 2.0, (n.y() - 1) / 2.0, (n.z() - 1) / 2.0));
        GxMatrix<double> turn = GxMatrix<double>::identity(4);
        turn(1, 1) = turn(2, 2) = std::cos(tilt);
        turn(1, 2) = -std::sin(tilt);
        turn(2, 1) = std::sin(tilt);
        const GxMatrix<double> about = GxMatrix<double>::translation(centre.x(), centre.y(), centre.z()) * turn *
                                       GxMatrix<double>::translation(-centre.x(), -centre.y(), -centre.z());
        v->setIndexToPatientMatrix(about * v->getIndexToPatientMatrix());
    }
    return v;
}

// The source index of the anatomy's grid position in a volume stored as code.
Index sourceIndexOf(const std::string& code, const Index& grid)
{
    unsigned int index[3];
    for (int a = 0; a < 3; ++a) {
        const unsigned int p = patientAxisOf(code[a]);
        index[a] = runsTowardsRas(code[a]) ? grid[p] : kSize[p] - 1 - grid[p];
    }
    return Index(index[0], index[1], index[2]);
}

Vec asVec(const Index& i) { return Vec(i.x(), i.y(), i.z()); }

struct Stack {
    const char* name;
    const char* code;
    double tilt;       // radians about the patient's x axis: a grid Reorient resamples
    Vec rotation;      // degrees: drawn through a turned copy
    bool lossless;     // drawn voxel for voxel in the standard layout (RAS for head-foot)
};

const Stack kStacks[] = {
    {"Axial", "RAS", 0.0, Vec(0, 0, 0), true},
    {"AxialFeetFirst", "LPI", 0.0, Vec(0, 0, 0), false},
    {"Sagittal", "ASR", 0.0, Vec(0, 0, 0), true},
    {"Coronal", "RSP", 0.0, Vec(0, 0, 0), true},
    {"Tilted", "RAS", 0.3, Vec(0, 0, 0), false},
    {"Rotated", "RAS", 0.0, Vec(15, 0, 40), false},
};

class StudyViewOfAStack : public ::testing::TestWithParam<Stack> {
protected:
    void SetUp() override
    {
        source = studyStoredAs(GetParam().code, GetParam().tilt);
        view = std::make_unique<GxStudyView>(source);
        view->SetViewport(160, 140);
        if (GetParam().rotation != Vec(0, 0, 0)) view->SetRotation(GetParam().rotation);
        view->SetWindow({2000.0, 1000.0});
    }

    std::shared_ptr<GxMedicalVolumeEx<unsigned short>> source;
    std::unique_ptr<GxStudyView> view;
};

// Every stack shows the head at the top, and the whole turn within the frame; the stacks drawn
// voxel for voxel in the standard layout show the axial original's frames byte for byte.
TEST_P(StudyViewOfAStack, DrawsAnUprightFittedPicture)
{
    const Stack& stack = GetParam();
    for (int angle = 0; angle < 360; angle += 15) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const std::unique_ptr<GxRenderedImage> picture = view->Render(angle);
        EXPECT_GE(picture->screenX, 0);
        EXPECT_GE(picture->screenY, 0);
        EXPECT_LE(picture->screenX + static_cast<int>(picture->getWidth()), 160);
        EXPECT_LE(picture->screenY + static_cast<int>(picture->getHeight()), 140);
        // Fitted rather than merely inside: the turn's square fills the shorter side but for
        // its spare pixels.
        EXPECT_GE(std::max(picture->getWidth(), picture->getHeight()), 120u);

        // The head's block at the top, the feet's end of the body below.
        const Vec head = view->ScreenPointOf(angle, asVec(sourceIndexOf(stack.code, Index(8, 10, 32))));
        const Vec feet = view->ScreenPointOf(angle, asVec(sourceIndexOf(stack.code, Index(16, 14, 1))));
        EXPECT_LT(head.y(), feet.y());
        EXPECT_LT(head.y(), 70.0);
        const std::vector<std::uint8_t> frame = view->RenderFrame(angle);
        std::size_t top = 0, bottom = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) (i < frame.size() / 2 ? top : bottom) += frame[i];
        EXPECT_GT(top, bottom) << "the body brightens towards the head";
    }
    if (stack.lossless) {
        GxStudyView axial(studyStoredAs("RAS"));
        axial.SetViewport(160, 140);
        axial.SetWindow({2000.0, 1000.0});
        for (int angle : {0, 40, 90, 200, 315}) EXPECT_EQ(view->RenderFrame(angle), axial.RenderFrame(angle)) << angle;
    }
    EXPECT_EQ(view->GetNotes().empty(), stack.tilt == 0.0 && stack.rotation == Vec(0, 0, 0));
}

// Picks and screen points speak of the caller's voxels whatever the layout: a planted voxel's
// screen point picks it back (within a voxel where the volume is drawn resampled), with its
// values and patient position.
TEST_P(StudyViewOfAStack, PicksAndScreenPointsRoundTripInTheCallersVoxels)
{
    const Stack& stack = GetParam();
    const bool resampled = stack.tilt != 0.0 || stack.rotation != Vec(0, 0, 0);
    for (double angle : {0.0, 35.0, 90.0, 212.0, 300.0}) {
        for (const Index& grid : kPlanted) {
            const Index index = sourceIndexOf(stack.code, grid);
            SCOPED_TRACE("angle " + std::to_string(angle) + ", voxel " + toString(index));
            const Vec point = view->ScreenPointOf(angle, asVec(index));
            const GxVoxelPick pick = view->Pick(angle, point.x(), point.y());
            ASSERT_TRUE(pick.hit);
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(static_cast<double>(pick.index[a]), index[a], resampled ? 1.0 : 0.0) << "axis " << a;
            }
            const GxVoxelPick expected = GxVoxelPick::ofVoxel(*source, pick.index);
            EXPECT_EQ(pick.storedValue, expected.storedValue);
            EXPECT_EQ(pick.value, expected.value);
            EXPECT_EQ(pick.patientPosition, expected.patientPosition);
            if (!resampled) {
                EXPECT_GE(pick.storedValue, 4000);
            }
        }
        EXPECT_FALSE(view->Pick(angle, -500.0, 70.0).hit) << "a point far off the picture";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, StudyViewOfAStack, ::testing::ValuesIn(kStacks),
                         [](const ::testing::TestParamInfo<Stack>& info) { return std::string(info.param.name); });

// With Java 2D's continuous coordinates the same pixel is half a pixel further on.
TEST(StudyView, ScreenPointsFollowThePixelOrigin)
{
    GxStudyView view(studyStoredAs("ASR"));
    view.SetViewport(150, 130);
    const Vec index = asVec(sourceIndexOf("ASR", kPlanted[0]));
    const Vec centre = view.ScreenPointOf(30, index);
    const GxVoxelPick atCentre = view.Pick(30, centre.x(), centre.y());
    view.SetPixelOrigin(GxStudyView::PixelOrigin::Corner);
    const Vec corner = view.ScreenPointOf(30, index);
    EXPECT_DOUBLE_EQ(corner.x(), centre.x() + 0.5);
    EXPECT_DOUBLE_EQ(corner.y(), centre.y() + 0.5);
    EXPECT_EQ(corner.z(), centre.z());
    EXPECT_EQ(view.Pick(30, corner.x(), corner.y()).index, atCentre.index);
}

// For the maximum, ignoring voxels is storing the darkest value in them (no pixel shows less than
// the projection's floor, which air lies below): a crop box in the caller's indices of a
// sagittal stack gives the frames of the stack cleared outside the box, and the same box in
// patient millimetres the same box.
TEST(StudyView, CropBoxesAreInTheCallersVoxelsOrPatientMillimetres)
{
    const std::string code = "ASR";
    const auto whole = studyStoredAs(code);
    const GxVector3D<int> first(3, 5, 4), last(20, 30, 22);
    auto cleared = studyStoredAs(code);
    const auto n = cleared->getDimensions();
    for (unsigned int k = 0; k < n.z(); ++k)
        for (unsigned int j = 0; j < n.y(); ++j)
            for (unsigned int i = 0; i < n.x(); ++i) {
                const bool inside = int(i) >= first.x() && int(i) <= last.x() && int(j) >= first.y() &&
                                    int(j) <= last.y() && int(k) >= first.z() && int(k) <= last.z();
                if (!inside) cleared->setVoxel(i, j, k, 0);
            }
    for (SpinAxis axis : {SpinAxis::HeadFoot, SpinAxis::LeftRight}) {
        SCOPED_TRACE(com::velorn::imaging::getSpinAxisName(axis));
        GxStudyView cropped(whole, axis), reference(cleared, axis);
        for (GxStudyView* v : {&cropped, &reference}) {
            v->SetViewport(150, 120);
            v->SetWindow({3000.0, 500.0});
        }
        GxProjectionSettings settings = cropped.GetProjectionSettings();
        settings.cropped = true;
        settings.cropFirst = first;
        settings.cropLast = last;
        cropped.SetProjectionSettings(settings);
        EXPECT_EQ(cropped.GetProjectionSettings(), settings);
        for (int angle : {0, 35, 90, 200}) EXPECT_EQ(cropped.RenderFrame(angle), reference.RenderFrame(angle)) << angle;

        // The voxel centres' patient box, half a voxel wider on every side.
        GxStudyView inMillimetres(whole, axis);
        double bounds[6] = {HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL};
        for (int corner = 0; corner < 8; ++corner) {
            const Vec p = transformAsPoint(whole->getIndexToPatientMatrix(),
                                           Vec(corner & 1 ? last.x() : first.x(), corner & 2 ? last.y() : first.y(),
                                               corner & 4 ? last.z() : first.z()));
            for (int a = 0; a < 3; ++a) {
                bounds[2 * a] = std::min(bounds[2 * a], p[a] - 0.4 * kSpacing[a]);
                bounds[2 * a + 1] = std::max(bounds[2 * a + 1], p[a] + 0.4 * kSpacing[a]);
            }
        }
        inMillimetres.SetCropBoxInPatientCoordinates(bounds);
        EXPECT_EQ(inMillimetres.GetProjectionSettings(), settings);
    }

    // Clipped to the volume; a box that holds all of it is none.
    GxStudyView view(whole);
    GxProjectionSettings settings;
    settings.cropped = true;
    settings.cropFirst = GxVector3D<int>(-5, 2, 3);
    settings.cropLast = GxVector3D<int>(100, 10, 100);
    view.SetProjectionSettings(settings);
    EXPECT_EQ(view.GetProjectionSettings().cropFirst, GxVector3D<int>(0, 2, 3));
    EXPECT_EQ(view.GetProjectionSettings().cropLast, GxVector3D<int>(int(n.x()) - 1, 10, int(n.z()) - 1));
    settings.cropFirst = GxVector3D<int>(-1, -1, -1);
    settings.cropLast = GxVector3D<int>(100, 100, 100);
    view.SetProjectionSettings(settings);
    EXPECT_FALSE(view.GetProjectionSettings().cropped);
}

// What a person sets stays set when the chain is made anew for another spin axis or rotation:
// the frame is the one a view set up the other way round draws.
TEST(StudyView, KeepsEverySettingAcrossARebuild)
{
    const auto source = studyStoredAs("ASR");
    GxProjectionSettings settings;
    settings.mode = GxProjectionMode::minimum;
    settings.slabThickness = 12.0;
    settings.slabOffset = 2.5;
    settings.cropped = true;
    settings.cropFirst = GxVector3D<int>(2, 3, 1);
    settings.cropLast = GxVector3D<int>(25, 30, 20);
    settings.sampling = GxProjectionSampling::NearestColumn;
    const auto setUp = [&](GxStudyView& v) {
        v.SetViewport(170, 130);
        v.SetMagnification(1.5);
        v.SetPan(7, -3);
        v.SetFlip(true);
        v.SetAngle(33);
        v.SetProjectionSettings(settings);
        v.SetWindow({900.0, -400.0});
        v.SetPixelOrigin(GxStudyView::PixelOrigin::Corner);
    };
    GxStudyView view(source);
    setUp(view);
    view.SetSpinAxis(SpinAxis::LeftRight);
    view.SetRotation(Vec(10, 0, 25));
    EXPECT_EQ(view.GetMagnification(), 1.5);
    EXPECT_EQ(view.GetPanX(), 7);
    EXPECT_EQ(view.GetPanY(), -3);
    EXPECT_TRUE(view.GetFlip());
    EXPECT_EQ(view.GetAngle(), 33);
    EXPECT_EQ(view.GetProjectionSettings(), settings);
    EXPECT_EQ(view.GetWindow().width, 900.0);
    EXPECT_EQ(view.GetPixelOrigin(), GxStudyView::PixelOrigin::Corner);
    EXPECT_EQ(view.GetSpinAxis(), SpinAxis::LeftRight);

    GxStudyView fresh(source, SpinAxis::LeftRight);
    fresh.SetRotation(Vec(10, 0, 25));
    setUp(fresh);
    for (int angle : {33, 120, 250}) EXPECT_EQ(view.RenderFrame(angle), fresh.RenderFrame(angle)) << angle;
    const Vec index = asVec(kPlanted[1]);
    EXPECT_EQ(view.ScreenPointOf(120, index), fresh.ScreenPointOf(120, index));

    // Another volume keeps the view, and drops the crop box, whose indices were the old volume's.
    view.SetVolume(studyStoredAs("RAS"));
    settings.cropped = false;
    EXPECT_EQ(view.GetProjectionSettings(), settings);
    EXPECT_EQ(view.GetMagnification(), 1.5);
    EXPECT_EQ(view.GetSpinAxis(), SpinAxis::LeftRight);
}

// A view made without a volume keeps what it is given for the volume that comes.
TEST(StudyView, WithoutAVolumeKeepsTheSettingsForTheVolumeToCome)
{
    GxStudyView empty;
    EXPECT_FALSE(empty.HasVolume());
    empty.SetViewport(120, 100);
    empty.SetZoomFactor(1.7);
    empty.SetVerticalFlipping(true);
    empty.SetSpinAxis(SpinAxis::AnteriorPosterior);
    GxProjectionSettings settings;
    settings.mode = GxProjectionMode::average;
    empty.SetProjectionSettings(settings);
    EXPECT_THROW(empty.Render(0), RuntimeException);
    EXPECT_THROW(empty.AutomaticWindow(), RuntimeException);
    EXPECT_FALSE(empty.Pick(0, 60, 50).hit);
    EXPECT_EQ(empty.ProjectAngles({0, 90}), 0);
    EXPECT_THROW(empty.ProjectAngles({std::nan("")}), RuntimeException);
    EXPECT_EQ(empty.BeginAside(), nullptr);
    settings.cropped = true;
    EXPECT_THROW(empty.SetProjectionSettings(settings), RuntimeException) << "a crop box needs a volume";
    EXPECT_TRUE(empty.GetUprightFlipping());
    EXPECT_EQ(empty.GetFittingZoomFactor(), 1.0);

    const auto source = studyStoredAs("RAS");
    empty.SetVolume(source);
    GxStudyView direct(source, SpinAxis::AnteriorPosterior);
    direct.SetViewport(120, 100);
    direct.SetZoomFactor(1.7);
    direct.SetVerticalFlipping(true);
    settings.cropped = false;
    direct.SetProjectionSettings(settings);
    EXPECT_EQ(empty.RenderFrame(50), direct.RenderFrame(50));
    EXPECT_EQ(empty.GetZoomFactor(), 1.7);
}

struct Refusal {
    const char* name;
    std::function<void(GxStudyView&)> request;
};

class StudyViewRefusal : public ::testing::TestWithParam<Refusal> {};

// A refused value throws and leaves the view as it was: its settings, its frame, its cache.
TEST_P(StudyViewRefusal, ChangesNothing)
{
    GxStudyView view(studyStoredAs("ASR"));
    view.SetViewport(140, 120);
    view.SetMagnification(1.25);
    view.SetPan(3, 4);
    GxProjectionSettings settings;
    settings.mode = GxProjectionMode::minimum;
    settings.slabThickness = 15.0;
    settings.cropped = true;
    settings.cropFirst = GxVector3D<int>(1, 2, 3);
    settings.cropLast = GxVector3D<int>(20, 25, 18);
    view.SetProjectionSettings(settings);
    view.SetWindow({1500.0, 200.0});
    const std::vector<std::uint8_t> before = view.RenderFrame(40);
    const int cached = view.GetRenderer().getNumberOfImagesInCache();

    EXPECT_THROW(GetParam().request(view), RuntimeException);
    EXPECT_EQ(view.GetMagnification(), 1.25);
    EXPECT_EQ(view.GetPanX(), 3);
    EXPECT_EQ(view.GetPanY(), 4);
    EXPECT_EQ(view.GetProjectionSettings(), settings);
    EXPECT_EQ(view.GetViewportWidth(), 140);
    EXPECT_EQ(view.GetSpinAxis(), SpinAxis::HeadFoot);
    EXPECT_EQ(view.GetRotation(), Vec(0, 0, 0));
    EXPECT_EQ(view.GetWindow().width, 1500.0);
    EXPECT_EQ(view.GetRenderer().getNumberOfImagesInCache(), cached);
    EXPECT_EQ(view.RenderFrame(40), before);
}

GxProjectionSettings spoiled(const std::function<void(GxProjectionSettings&)>& spoil)
{
    GxProjectionSettings s;
    spoil(s);
    return s;
}

const double kNan = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    BadValues, StudyViewRefusal,
    ::testing::Values(
        Refusal{"MagnificationTooSmall", [](GxStudyView& v) { v.SetMagnification(0.2); }},
        Refusal{"MagnificationTooLarge", [](GxStudyView& v) { v.SetMagnification(4.5); }},
        Refusal{"MagnificationNotANumber", [](GxStudyView& v) { v.SetMagnification(kNan); }},
        Refusal{"ZoomFactorInfinite", [](GxStudyView& v) { v.SetZoomFactor(HUGE_VAL); }},
        Refusal{"NegativeViewport", [](GxStudyView& v) { v.SetViewport(-1, 100); }},
        Refusal{"HugeViewport", [](GxStudyView& v) { v.SetViewport(100, 20000); }},
        Refusal{"PanNotANumber", [](GxStudyView& v) { v.SetPan(kNan, 0); }},
        Refusal{"PanBeyondTheScreen", [](GxStudyView& v) { v.SetPan(3e9, 0); }},
        Refusal{"AngleInfinite", [](GxStudyView& v) { v.SetAngle(-HUGE_VAL); }},
        Refusal{"RenderAtNoAngle", [](GxStudyView& v) { v.Render(kNan); }},
        Refusal{"PickAtNoAngle", [](GxStudyView& v) { v.Pick(kNan, 10, 10); }},
        Refusal{"FramesAtNoAngle", [](GxStudyView& v) { v.Render(std::vector<double>{10, kNan}); }},
        Refusal{"ProjectAnInfiniteAngle", [](GxStudyView& v) { v.ProjectAngles({5, HUGE_VAL}); }},
        Refusal{"RotationNotANumber", [](GxStudyView& v) { v.SetRotation(Vec(0, kNan, 0)); }},
        Refusal{"SingularUserTransformation",
                [](GxStudyView& v) { v.SetUserTransformation(GxMatrix<double>::scaling(1.0, 0.0, 1.0)); }},
        Refusal{"SpinAxisOutsideTheEnumeration", [](GxStudyView& v) { v.SetSpinAxis(static_cast<SpinAxis>(9)); }},
        Refusal{"NegativeSlab",
                [](GxStudyView& v) { v.SetProjectionSettings(spoiled([](GxProjectionSettings& s) { s.slabThickness = -2; })); }},
        Refusal{"SlabOffsetNotANumber",
                [](GxStudyView& v) {
                    v.SetProjectionSettings(spoiled([](GxProjectionSettings& s) {
                        s.slabThickness = 5;
                        s.slabOffset = kNan;
                    }));
                }},
        Refusal{"ModeOutsideTheEnumeration",
                [](GxStudyView& v) {
                    v.SetProjectionSettings(spoiled([](GxProjectionSettings& s) { s.mode = static_cast<GxProjectionMode>(7); }));
                }},
        Refusal{"SamplingOutsideTheEnumeration",
                [](GxStudyView& v) {
                    v.SetProjectionSettings(
                        spoiled([](GxProjectionSettings& s) { s.sampling = static_cast<GxProjectionSampling>(5); }));
                }},
        Refusal{"EmptyCropBox",
                [](GxStudyView& v) {
                    v.SetProjectionSettings(spoiled([](GxProjectionSettings& s) {
                        s.cropped = true;
                        s.cropFirst = GxVector3D<int>(5, 5, 5);
                        s.cropLast = GxVector3D<int>(5, 4, 5);
                    }));
                }},
        Refusal{"CropBoxOutsideTheVolume",
                [](GxStudyView& v) {
                    v.SetProjectionSettings(spoiled([](GxProjectionSettings& s) {
                        s.cropped = true;
                        s.cropFirst = GxVector3D<int>(0, 0, 40);
                        s.cropLast = GxVector3D<int>(5, 5, 50);
                    }));
                }},
        Refusal{"PatientBoxNotFinite",
                [](GxStudyView& v) {
                    const double bounds[6] = {0, 1, 0, kNan, 0, 1};
                    v.SetCropBoxInPatientCoordinates(bounds);
                }},
        Refusal{"PatientBoxOutsideTheVolume",
                [](GxStudyView& v) {
                    const double bounds[6] = {500, 600, 0, 10, 0, 10};
                    v.SetCropBoxInPatientCoordinates(bounds);
                }},
        Refusal{"WindowNotANumber", [](GxStudyView& v) { v.SetWindow({kNan, 0.0}); }},
        Refusal{"SeriesWindowNotANumber", [](GxStudyView& v) { v.SetSeriesWindow(GxDisplayWindow{400.0, kNan}); }},
        Refusal{"SeriesWindowOfNoWidth", [](GxStudyView& v) { v.SetSeriesWindow(GxDisplayWindow{0.0, 40.0}); }},
        Refusal{"VolumeWithoutVoxels",
                [](GxStudyView& v) { v.SetVolume(std::make_shared<GxMedicalVolumeEx<unsigned short>>()); }},
        Refusal{"VolumeWhoseValuesOverflow",
                [](GxStudyView& v) {
                    auto huge = studyStoredAs("RAS");
                    huge->setUniformRescale(1e300, 0.0);
                    v.SetVolume(huge);
                }}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A rotation whose turned copy would be too large for a volume is refused, and the view keeps
// its translation, its picture and its projections.
TEST(StudyView, ATurnTooLargeToResampleIsRefusedAndChangesNothing)
{
    auto flat = std::make_shared<Volume>();
    flat->setDimension(2048, 2048, 2);
    flat->setUniformRescale(1.0, 0.0);
    GxStudyView view(flat);
    view.SetViewport(100, 80);
    view.SetUserTransformation(GxMatrix<double>::translation(3.0, 0.0, 0.0));
    const std::vector<std::uint8_t> before = view.RenderFrame(0);
    try {
        view.SetRotation(Vec(45, 45, 0));
        FAIL() << "accepted";
    } catch (const RuntimeException& e) {
        EXPECT_NE(std::string(e.what()).find("more than a volume can hold"), std::string::npos) << e.what();
    }
    EXPECT_EQ(view.GetUserTransformation(), GxMatrix<double>::translation(3.0, 0.0, 0.0));
    EXPECT_EQ(view.GetRenderer().getNumberOfImagesInCache(), 1);
    EXPECT_EQ(view.RenderFrame(0), before);
}

// Frames fitted together, on any number of workers, are the frames fitted one after another,
// bit for bit; afterwards the view picks as after the last of them. A translation moves the
// picture with the angle, so that the frames do not all share one rectangle.
TEST(StudyView, PicturesFittedTogetherAreThoseFittedOneAfterAnother)
{
    const auto source = studyStoredAs("ASR");
    const std::vector<double> angles = {0, 7, 90, 181, 200, 359, 450, -30, 7};
    for (const bool translated : {false, true}) {
        for (const unsigned int workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(translated ? "translated, " : "") + std::to_string(workers) + " workers");
            com::velorn::setNumberOfProcessors(workers);
            GxStudyView together(source), alone(source);
            for (GxStudyView* v : {&together, &alone}) {
                v->SetViewport(150, 110);
                v->SetMagnification(1.3);
                if (translated) v->SetUserTransformation(GxMatrix<double>::translation(12.0, -7.0, 3.0));
            }
            const std::vector<std::unique_ptr<GxRenderedImage>> pictures = together.Render(angles);
            ASSERT_EQ(pictures.size(), angles.size());
            for (std::size_t i = 0; i < angles.size(); ++i) {
                const std::unique_ptr<GxRenderedImage> expected = alone.Render(angles[i]);
                ASSERT_EQ(pictures[i]->getWidth(), expected->getWidth()) << angles[i];
                ASSERT_EQ(pictures[i]->getHeight(), expected->getHeight()) << angles[i];
                EXPECT_EQ(pictures[i]->screenX, expected->screenX) << angles[i];
                EXPECT_EQ(pictures[i]->screenY, expected->screenY) << angles[i];
                EXPECT_TRUE(std::equal(pictures[i]->getData(),
                                       pictures[i]->getData() + std::size_t(expected->getWidth()) * expected->getHeight(),
                                       expected->getData()))
                    << angles[i];
            }
            for (const Index& planted : kPlanted) {
                const Vec point = together.ScreenPointOf(angles.back(), asVec(planted));
                EXPECT_EQ(point, alone.ScreenPointOf(angles.back(), asVec(planted)));
                EXPECT_EQ(together.Pick(angles.back(), point.x(), point.y()).index,
                          alone.Pick(angles.back(), point.x(), point.y()).index);
            }
        }
    }
    com::velorn::setNumberOfProcessors(0);
}

// The values are the picture's where its pixels show the volume and not a number elsewhere:
// outside the picture and beside the volume's silhouette. Well inside the silhouette a pick
// finds a voxel, well outside it none (the picture and the pick rays may disagree by about a
// projection column at the silhouette's edge).
TEST(StudyView, ValuesAreNotANumberExactlyWhereNoRayMeetsTheVolume)
{
    GxStudyView view(studyStoredAs("ASR"));
    view.SetViewport(170, 140);
    view.SetMagnification(1.2);
    for (double angle : {0.0, 30.0, 90.0, 145.0, 233.0}) {
        SCOPED_TRACE("angle " + std::to_string(angle));
        const std::vector<float> values = view.RenderValues(angle);
        const std::unique_ptr<GxRenderedImage> picture = view.Render(angle);
        ASSERT_EQ(values.size(), 170u * 140u);
        const double columnWidth = 1.0 / std::fabs(picture->getSpacingX()); // screen pixels
        const double margin = columnWidth + 1.0;
        std::size_t shown = 0, checkedHits = 0, checkedMisses = 0;
        for (int y = 0; y < 140; ++y) {
            double firstShown = HUGE_VAL, lastShown = -HUGE_VAL;
            for (int x = 0; x < 170; ++x) {
                const float v = values[std::size_t(y) * 170 + x];
                const int column = x - picture->screenX, row = y - picture->screenY;
                const bool inPicture = column >= 0 && row >= 0 && column < int(picture->getWidth()) &&
                                       row < int(picture->getHeight());
                if (!inPicture) {
                    EXPECT_TRUE(std::isnan(v)) << x << ", " << y;
                    continue;
                }
                if (std::isnan(v)) continue;
                ++shown;
                EXPECT_EQ(v, picture->getData()[std::size_t(row) * picture->getWidth() + column]) << x << ", " << y;
                firstShown = std::min<double>(firstShown, x);
                lastShown = std::max<double>(lastShown, x);
            }
            if (!(firstShown <= lastShown)) continue;
            // The silhouette of a box is one run of columns in each row.
            for (int x = int(firstShown); x <= int(lastShown); ++x) EXPECT_FALSE(std::isnan(values[std::size_t(y) * 170 + x]));
            // Rows by the picture's top and bottom edge may lie over or under the volume.
            if (y % 9 != 0 || y < picture->screenY + 2 || y > picture->screenY + int(picture->getHeight()) - 3) continue;
            for (int x = 0; x < 170; x += 3) {
                const bool wellInside = x >= firstShown + margin && x <= lastShown - margin;
                const bool wellOutside = x < firstShown - margin || x > lastShown + margin;
                if (!wellInside && !wellOutside) continue;
                EXPECT_EQ(view.Pick(angle, x, y).hit, wellInside) << x << ", " << y;
                ++(wellInside ? checkedHits : checkedMisses);
            }
        }
        EXPECT_GT(shown, 2000u);
        EXPECT_GT(checkedHits, 20u);
        EXPECT_GT(checkedMisses, 10u);
    }
}

// The automatic window is measured in the view's mode, slab, crop box and sampling: a minimum's
// lies below a maximum's.
TEST(StudyView, TheAutomaticWindowIsMeasuredInTheMode)
{
    GxStudyView view(studyStoredAs("RAS"));
    EXPECT_TRUE(view.IsWindowAutomatic());
    const GxDisplayWindow maximum = view.GetWindow();
    EXPECT_EQ(maximum.width, GxDisplayWindow::automatic(view.GetRenderer()).width);
    GxProjectionSettings settings;
    settings.mode = GxProjectionMode::minimum;
    settings.sampling = GxProjectionSampling::Linear;
    view.SetProjectionSettings(settings);
    bool measured = false;
    const GxDisplayWindow minimum = view.AutomaticWindow(&measured);
    EXPECT_TRUE(measured);
    EXPECT_LT(minimum.level, maximum.level);
    view.SetWindow({100.0, 50.0});
    EXPECT_FALSE(view.IsWindowAutomatic());
    EXPECT_EQ(view.GetWindow().level, 50.0);
    view.UseAutomaticWindow();
    EXPECT_EQ(view.GetWindow().level, minimum.level);
}

// A series' own window is drawn through while the window is automatic where it suits the
// picture; where it would saturate more than half of the pixels the measured window is measured
// on, the measured one is, with a note naming both. A fixed window stands over both.
TEST(StudyView, TheSeriesWindowIsDrawnThroughWhereItSuitsThePicture)
{
    // The body lies at 200 .. 344 HU, brighter towards the head; blocks and planted voxels above.
    GxStudyView view(studyStoredAs("RAS"));
    const GxDisplayWindow measured = view.AutomaticWindow();
    EXPECT_FALSE(view.GetSeriesWindow());
    EXPECT_EQ(view.ChooseWindow().source, GxStudyView::WindowChoice::Source::Measured);
    EXPECT_TRUE(view.ChooseWindow().note.empty());
    EXPECT_TRUE(std::isnan(view.ChooseWindow().seriesSaturatedShare));

    const GxDisplayWindow suits{2000.0, 500.0};
    view.SetSeriesWindow(suits);
    const GxStudyView::WindowChoice kept = view.ChooseWindow();
    EXPECT_EQ(kept.source, GxStudyView::WindowChoice::Source::Series);
    EXPECT_EQ(kept.window.width, 2000.0);
    EXPECT_EQ(view.GetWindow().level, 500.0);
    EXPECT_EQ(kept.seriesSaturatedShare, view.SaturatedShare(suits));
    EXPECT_LT(kept.seriesSaturatedShare, 0.1);
    EXPECT_TRUE(kept.note.empty());

    // Everything of the body at or above 100 HU: white.
    const GxDisplayWindow saturates{200.0, 0.0};
    view.SetSeriesWindow(saturates);
    const GxStudyView::WindowChoice passed = view.ChooseWindow();
    EXPECT_EQ(passed.source, GxStudyView::WindowChoice::Source::Measured);
    EXPECT_EQ(passed.window.level, measured.level);
    EXPECT_EQ(view.GetWindow().width, measured.width);
    EXPECT_GT(passed.seriesSaturatedShare, GxDisplayWindow::kLargestSaturatedShare);
    EXPECT_EQ(passed.seriesSaturatedShare, view.SaturatedShare(saturates));
    EXPECT_NE(passed.note.find("the series' own window (W 200, L 0) would draw "), std::string::npos) << passed.note;
    EXPECT_NE(passed.note.find("measured window (W " + std::to_string(int(measured.width))), std::string::npos)
        << passed.note;

    view.SetWindow({50.0, 25.0});
    EXPECT_EQ(view.ChooseWindow().source, GxStudyView::WindowChoice::Source::Fixed);
    EXPECT_EQ(view.GetWindow().width, 50.0);
    view.UseAutomaticWindow();
    view.SetSeriesWindow(std::nullopt);
    EXPECT_EQ(view.ChooseWindow().source, GxStudyView::WindowChoice::Source::Measured);
}

// A minimum or average over the full depth meets the air around the body; within a slab or a
// crop box, or for a maximum, it does not; a volume that fills its faces has none.
TEST(StudyView, AFullDepthMinimumOrAverageMeetsTheAirAroundTheBody)
{
    struct Case {
        const char* name;
        GxProjectionMode mode;
        double slab;
        bool cropped;
        bool meets;
    };
    for (const char* modality : {"CT", "MR"}) {
        std::shared_ptr<GxMedicalVolumeEx<unsigned short>> study = studyStoredAs("LPS");
        study->setModality(com::velorn::imaging::Modality(modality));
        GxStudyView view(study);
        for (const Case& c : {Case{"maximum", GxProjectionMode::maximum, 0.0, false, false},
                              Case{"minimum", GxProjectionMode::minimum, 0.0, false, true},
                              Case{"average", GxProjectionMode::average, 0.0, false, true},
                              Case{"minimum in a slab", GxProjectionMode::minimum, 10.0, false, false},
                              Case{"average in a crop box", GxProjectionMode::average, 0.0, true, false}}) {
            GxProjectionSettings s = view.GetProjectionSettings();
            s.mode = c.mode;
            s.slabThickness = c.slab;
            s.cropped = c.cropped;
            s.cropFirst = GxVector3D<int>(4, 4, 0);
            s.cropLast = GxVector3D<int>(20, 20, 20);
            view.SetProjectionSettings(s);
            EXPECT_EQ(view.MeetsAirAroundBody(), c.meets) << modality << ", " << c.name;
        }
    }
    auto filled = studyStoredAs("RAS");
    for (unsigned int z = 0; z < filled->getDimensionZ(); ++z)
        for (unsigned int y = 0; y < filled->getDimensionY(); ++y)
            for (unsigned int x = 0; x < filled->getDimensionX(); ++x) filled->setVoxel(x, y, z, 1064);
    GxStudyView full(filled);
    GxProjectionSettings s = full.GetProjectionSettings();
    s.mode = GxProjectionMode::minimum;
    full.SetProjectionSettings(s);
    EXPECT_FALSE(full.MeetsAirAroundBody());
    EXPECT_FALSE(GxStudyView().MeetsAirAroundBody());
}

// New clients sample Linear; the renderers underneath keep their NearestColumn default.
TEST(StudyView, SamplesLinearUnlessTold)
{
    GxStudyView view(studyStoredAs("RAS"));
    EXPECT_EQ(view.GetProjectionSettings().sampling, GxProjectionSampling::Linear);
    EXPECT_EQ(view.GetRenderer().GetSampling(), GxProjectionSampling::Linear);
    EXPECT_EQ(GxRendererProjection2D().GetSampling(), GxProjectionSampling::NearestColumn);
}

// Projections made aside, on another thread's renderer, are handed over while the view still
// projects alike, and refused once it has changed what it projects.
TEST(StudyView, ProjectionsMadeAsideAreTakenWhileTheyStillFit)
{
    GxStudyView view(studyStoredAs("ASR"), SpinAxis::AnteriorPosterior);
    view.SetViewport(120, 100);
    std::unique_ptr<GxStudyView::Aside> aside = view.BeginAside();
    ASSERT_NE(aside, nullptr);
    EXPECT_EQ(aside->ProjectAngles({0, 10, 20, 190}), 3);
    view.SetViewport(130, 90); // the same projections: the fill goes on
    EXPECT_EQ(view.AdoptAside(*aside), 3);
    EXPECT_EQ(view.GetRenderer().getNumberOfImagesInCache(), 3);
    GxStudyView fresh(studyStoredAs("ASR"), SpinAxis::AnteriorPosterior);
    fresh.SetViewport(130, 90);
    EXPECT_EQ(view.RenderFrame(190), fresh.RenderFrame(190));

    std::unique_ptr<GxStudyView::Aside> stale = view.BeginAside();
    stale->ProjectAngles({40});
    GxProjectionSettings settings = view.GetProjectionSettings();
    settings.mode = GxProjectionMode::average;
    view.SetProjectionSettings(settings);
    EXPECT_EQ(view.AdoptAside(*stale), -1);
    // The aside keeps the volumes it draws when the view lets go of them.
    std::unique_ptr<GxStudyView::Aside> orphan = view.BeginAside();
    view.SetVolume(studyStoredAs("RAS"));
    EXPECT_EQ(orphan->ProjectAngles({0, 1}), 2);
    EXPECT_EQ(view.AdoptAside(*orphan), -1);
}

// An aside projects on a thread of its own while the view renders on this one; what it hands over
// is what the view would make, so the frames after are the frames of a view that made them.
TEST(StudyView, ProjectsAsideOnAnotherThreadWhileTheViewRenders)
{
    const auto source = studyStoredAs("RSP");
    GxStudyView view(source), alone(source);
    for (GxStudyView* v : {&view, &alone}) v->SetViewport(110, 90);
    std::unique_ptr<GxStudyView::Aside> aside = view.BeginAside();
    std::vector<double> turn;
    for (int a = 0; a < 180; a += 3) turn.push_back(a);
    int made = 0;
    std::thread projecting([&] { made = aside->ProjectAngles(turn); });
    for (int angle = 0; angle < 360; angle += 47) view.RenderFrame(angle);
    projecting.join();
    EXPECT_EQ(made, static_cast<int>(turn.size()));
    EXPECT_GT(view.AdoptAside(*aside), 0);
    for (int angle = 0; angle < 360; angle += 9) EXPECT_EQ(view.RenderFrame(angle), alone.RenderFrame(angle)) << angle;
}

} // namespace
