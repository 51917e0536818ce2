#include <GxStudyView.h>

#include <GxMipViewSettings.h>
#include <GxRendererBase.h>
#include <GxRendererMipProjection2D.h>
#include <GxRendererProjection2D.h>
#include <GxSpinAxisVolume.h>
#include <GxTurnedVolume.h>

#include <vlCore/ParallelRows.h>
#include <vlCore/Processors.h>
#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace {

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;
using com::velorn::imaging::SpinAxis;
using Volume = GxStudyView::Volume;
using Vec = GxVector3D<double>;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A projection renderer that can be left as Render leaves it without fitting a picture, and that
// fits many pictures at once.
class StudyRenderer final : public GxRendererProjection2D {
public:
    // The state the picking calls answer for after Render at angle: the projection of angle
    // (made when missing) current, and the matrices and projected box of the view at angle.
    void aim(double angle)
    {
        ProjectAngles({angle});
        SetAngularPosition(angle);
        ComputeMatrices();
        ProjectBounds();
        getImageFromCache(angularPosition);
    }

    std::vector<std::unique_ptr<GxRenderedImage>> fit(const std::vector<double>& angles)
    {
        ProjectAngles(angles);
        struct Fit {
            GxRenderedImage* projection;
            bool mirror;
            double rectangle[4];
        };
        // The geometry of every view first, on this thread: the camera moves from one to the next.
        std::vector<Fit> fits;
        fits.reserve(angles.size());
        for (const double angle : angles) {
            SetAngularPosition(angle);
            ComputeMatrices();
            ProjectBounds();
            Fit f{getImageFromCache(angularPosition), isSeenFromBehind(angularPosition), {}};
            std::copy(projectedRect, projectedRect + 4, f.rectangle);
            fits.push_back(f);
        }
        const GxVector3D<unsigned int> size = projectionSize();
        std::vector<std::unique_ptr<GxRenderedImage>> pictures(fits.size());
        // The fit reads the projected rectangle, the pan, the flipping and the viewport and writes
        // nothing of the renderer, so pictures that share a rectangle (all of them, unless a
        // translation moves the volume off the axis) are fitted on several threads at once. The
        // last rectangle set is the last view's, as after Render there.
        for (std::size_t first = 0; first < fits.size();) {
            std::size_t end = first + 1;
            while (end < fits.size() && std::equal(fits[first].rectangle, fits[first].rectangle + 4, fits[end].rectangle))
                ++end;
            std::copy(fits[first].rectangle, fits[first].rectangle + 4, projectedRect);
            const auto workers = static_cast<unsigned int>(
                std::min<std::size_t>(end - first, std::max(1u, com::velorn::getNumberOfProcessors())));
            com::velorn::parallelFor(workers, [&](unsigned int worker) {
                GxVector3D<unsigned int> sizeVector = size;
                for (std::size_t i = first + worker; i < end; i += workers) {
                    pictures[i].reset(InterpolateRenderedImage(fits[i].projection, sizeVector, fits[i].mirror));
                }
            });
            first = end;
        }
        return pictures;
    }
};

// A picture without pixels, for a viewport without area.
std::unique_ptr<GxRenderedImage> emptyPicture()
{
    return std::make_unique<GxRenderedImage>(0, 0, 1.0, 1.0, Vec(0.0, 0.0, 0.0), 0.0f, Vec(0.0, 0.0, 1.0),
                                             Vec(1.0, 0.0, 0.0), 0, 0, GxMatrix<double>::identity(4),
                                             GxMatrix<double>::identity(4));
}

// The volumes a view draws: the caller's, laid out for the spin axis, turned for a rotation.
// Shared, so that an Aside keeps them while the view moves on.
struct Drawn {
    std::shared_ptr<const Volume> source;
    std::shared_ptr<const GxSpinAxisVolume> spin;
    std::shared_ptr<const GxTurnedVolume> turned;

    const Volume* volume() const { return turned ? &turned->getVolume() : spin ? &spin->getVolume() : nullptr; }
    GxMatrix<double> sourceIndexFromDrawnIndex() const
    {
        const GxMatrix<double> fromSpin = spin ? spin->getSourceIndexFromIndex() : GxMatrix<double>::identity(4);
        return turned ? fromSpin * turned->getSourceIndexFromTurnedIndex() : fromSpin;
    }
    GxMatrix<double> drawnIndexFromSourceIndex() const
    {
        const GxMatrix<double> toSpin = spin ? spin->getIndexFromSourceIndex() : GxMatrix<double>::identity(4);
        return turned ? turned->getTurnedIndexFromSourceIndex() * toSpin : toSpin;
    }

    // The settings as the renderer of the drawn volume takes them: the crop box of the source's
    // voxels becomes the box of drawn voxels whose centres lie within those voxels (their outer
    // faces carried into the drawn grid).
    GxProjectionSettings forRenderer(const GxProjectionSettings& settings) const
    {
        GxProjectionSettings drawnSettings = settings;
        if (!settings.cropped) return drawnSettings;
        const double faces[6] = {settings.cropFirst.x() - 0.5, settings.cropLast.x() + 0.5,
                                 settings.cropFirst.y() - 0.5, settings.cropLast.y() + 0.5,
                                 settings.cropFirst.z() - 0.5, settings.cropLast.z() + 0.5};
        GxRendererProjection2D::CropBoxInFrame(faces, drawnIndexFromSourceIndex(), volume()->getDimensions(),
                                               drawnSettings.cropFirst, drawnSettings.cropLast);
        return drawnSettings;
    }
};

// What the renderer shows of the volume, as the caller set it.
struct ViewState {
    int width = 512;
    int height = 512;
    // A magnification (1 fits the turn), or the renderer's own zoom factor.
    bool zoomIsMagnification = true;
    double zoom = 1.0;
    int panX = 0;
    int panY = 0;
    // flip upside down from the upright picture, or the renderer's vertical flipping itself.
    bool flipFromUpright = true;
    bool flip = false;
    double angle = 0.0;

    bool verticalFlippingFor(const Volume* drawn) const
    {
        if (!flipFromUpright) return flip;
        return (drawn == nullptr || GxMipViewSettings::uprightVerticalFlipping(*drawn)) != flip;
    }

    GxMipViewSettings settingsFor(const Volume* drawn) const
    {
        GxMipViewSettings view;
        view.viewportWidth = width;
        view.viewportHeight = height;
        view.zoom = zoom;
        view.zoomFitsTurn = zoomIsMagnification;
        view.panX = panX;
        view.panY = panY;
        view.verticalFlipping = verticalFlippingFor(drawn);
        view.angularPosition = angle;
        return view;
    }
};

// Whether most voxels of the faces of volume that lie along its slice axis, which the rays of a
// turn about that axis enter and leave through, are air (GxStudyView::MeetsAirAroundBody).
bool mostlyAirAround(const Volume& volume)
{
    const auto d = volume.getDimensions();
    const Volume::RescaleTable& rescale = volume.getRescaleSlopeAndIntercept();
    if (d.x() == 0 || d.y() == 0 || d.z() == 0 || rescale.size() < d.z()) return false;
    std::vector<double> values;
    values.reserve(2 * (std::size_t(d.x()) + d.y()) * d.z());
    for (unsigned int z = 0; z < d.z(); ++z) {
        const double slope = rescale[z].first, intercept = rescale[z].second;
        const auto add = [&](unsigned int x, unsigned int y) { values.push_back(volume.getVoxel(x, y, z) * slope + intercept); };
        for (unsigned int x = 0; x < d.x(); ++x) {
            add(x, 0);
            if (d.y() > 1) add(x, d.y() - 1);
        }
        for (unsigned int y = 1; y + 1 < d.y(); ++y) {
            add(0, y);
            if (d.x() > 1) add(d.x() - 1, y);
        }
    }
    double air = GxStudyView::kAirHounsfield;
    if (volume.getModality().getCode() != "CT") {
        // Without units that say what air is, the lowest tenth of the volume's range is.
        double lowest = HUGE_VAL, highest = -HUGE_VAL;
        for (unsigned int z = 0; z < d.z(); ++z) {
            const double slope = rescale[z].first, intercept = rescale[z].second;
            for (unsigned int y = 0; y < d.y(); ++y) {
                for (unsigned int x = 0; x < d.x(); ++x) {
                    const double v = volume.getVoxel(x, y, z) * slope + intercept;
                    lowest = std::min(lowest, v);
                    highest = std::max(highest, v);
                }
            }
        }
        air = lowest + GxStudyView::kAirShare * (highest - lowest);
    }
    const auto inAir = std::count_if(values.begin(), values.end(), [air](double v) { return v < air; });
    return 2 * static_cast<std::size_t>(inAir) > values.size();
}

// The part of the user transformation the renderer draws: all of it unless it turns the volume
// beyond the renderer's limit; else its translation, the turn being drawn by the turned copy.
bool turnsBeyondLimit(const GxMatrix<double>& user)
{
    return GxRendererMipProjection2D::exceedsRotationLimit(GxAffineTransformation(user).getRotationVector());
}

GxMatrix<double> drawnTransformation(const GxMatrix<double>& user)
{
    return turnsBeyondLimit(user) ? GxMatrix<double>::translation(user(0, 3), user(1, 3), user(2, 3)) : user;
}

std::unique_ptr<StudyRenderer> newRenderer(const Drawn& drawn, const ViewState& view, const GxMatrix<double>& user,
                                           const GxProjectionSettings& settings)
{
    auto renderer = std::make_unique<StudyRenderer>();
    view.settingsFor(drawn.volume()).applyTo(*renderer, drawn.volume());
    const GxAffineTransformation shown(drawnTransformation(user));
    static_cast<GxRendererVolume&>(*renderer).SetUserTransformation(&shown);
    renderer->SetProjectionSettings(drawn.forRenderer(settings));
    return renderer;
}

} // namespace

struct GxStudyView::Chain {
    Drawn drawn;
    SpinAxis axis = SpinAxis::HeadFoot;
    GxMatrix<double> user = GxMatrix<double>::identity(4);
    ViewState view;
    // The crop box in the source's voxel indices, clipped to it.
    GxProjectionSettings settings;
    PixelOrigin origin = PixelOrigin::Centre;
    std::optional<GxDisplayWindow> fixedWindow;
    std::optional<GxDisplayWindow> seriesWindow;
    // Declared after the volumes, which it draws, so that it goes first.
    std::unique_ptr<StudyRenderer> renderer;

    // Counts the changes of what the renderer projects (the drawn volume, the settings), which
    // the measured window and the projections made aside belong to.
    unsigned long generation = 0;
    struct Measured {
        unsigned long generation;
        GxDisplayWindow window;
        bool any;
        // What the window was measured on (reordered), for judging other windows alike.
        std::vector<float> pixels;
    };
    std::optional<Measured> measured;
    // The angle whose picture the renderer's picking state answers for, until a setter moves it.
    std::optional<double> aimedAt;

    Chain() { settings.sampling = GxProjectionSampling::Linear; }

    double pixelOffset() const { return origin == PixelOrigin::Centre ? 0.5 : 0.0; }
    bool hasArea() const { return view.width > 0 && view.height > 0; }

    const Volume& needVolume(const char* what) const
    {
        if (!drawn.source) throw RuntimeException(std::string(what) + " needs a volume", kIllegalArgumentException);
        return *drawn.source;
    }

    // The volumes for source, axis and user, keeping those already made of the same.
    Drawn drawnFor(const std::shared_ptr<const Volume>& source, SpinAxis newAxis, const GxMatrix<double>& newUser) const
    {
        Drawn next;
        next.source = source;
        if (!source) return next;
        const bool sameSpin = drawn.spin && drawn.source == source && axis == newAxis;
        next.spin = sameSpin ? drawn.spin : std::make_shared<const GxSpinAxisVolume>(*source, newAxis);
        if (turnsBeyondLimit(newUser)) {
            const Vec rotation = GxAffineTransformation(newUser).getRotationVector();
            next.turned = sameSpin && drawn.turned && drawn.turned->getRotation() == rotation
                              ? drawn.turned
                              : std::make_shared<const GxTurnedVolume>(next.spin->getVolume(), rotation);
        }
        return next;
    }

    // Replaces the renderer by one made for next, view and settings, each made aside first so
    // that a failure changes nothing. A renderer of the same drawn volume and settings hands its
    // projections over.
    void rebuild(Drawn next, const ViewState& nextView, const GxMatrix<double>& nextUser,
                 const GxProjectionSettings& nextSettings)
    {
        std::unique_ptr<StudyRenderer> fresh = newRenderer(next, nextView, nextUser, nextSettings);
        const bool sameProjections = renderer && next.volume() == drawn.volume() && nextSettings == settings;
        if (sameProjections && next.volume() != nullptr) fresh->AdoptProjections(*renderer);
        renderer = std::move(fresh); // before the volumes it drew go
        if (!sameProjections) ++generation;
        drawn = std::move(next);
        view = nextView;
        user = nextUser;
        settings = nextSettings;
        aimedAt.reset();
    }

    void aim(double angle)
    {
        if (aimedAt && *aimedAt == angle) return;
        renderer->aim(angle);
        aimedAt = angle;
    }
};

GxStudyView::GxStudyView() : chain(std::make_unique<Chain>())
{
    chain->rebuild(Drawn(), chain->view, chain->user, chain->settings);
}

GxStudyView::GxStudyView(std::shared_ptr<const Volume> source, SpinAxis axis) : GxStudyView()
{
    if (!source) throw RuntimeException("a study view needs a volume", kIllegalArgumentException);
    SetSpinAxis(axis);
    SetVolume(std::move(source));
}

GxStudyView::~GxStudyView() = default;

void GxStudyView::SetVolume(std::shared_ptr<const Volume> source)
{
    Chain& c = *chain;
    if (source == c.drawn.source) return;
    GxProjectionSettings settings = c.settings;
    settings.cropped = false;
    c.rebuild(c.drawnFor(source, c.axis, c.user), c.view, c.user, settings);
}

bool GxStudyView::HasVolume() const { return chain->drawn.source != nullptr; }

void GxStudyView::SetViewport(int width, int height)
{
    if (width < 0 || height < 0 || width > kLargestViewportSide || height > kLargestViewportSide) {
        throw RuntimeException("a viewport of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels: each side must lie between 0 and " + std::to_string(kLargestViewportSide),
                               kIllegalArgumentException);
    }
    Chain& c = *chain;
    if (width == c.view.width && height == c.view.height) return;
    ViewState view = c.view;
    view.width = width;
    view.height = height;
    // The camera is fitted to the viewport when the renderer gets its volume: a new renderer,
    // which takes the old one's projections.
    c.rebuild(c.drawn, view, c.user, c.settings);
}

int GxStudyView::GetViewportWidth() const { return chain->view.width; }
int GxStudyView::GetViewportHeight() const { return chain->view.height; }

void GxStudyView::SetMagnification(double magnification)
{
    if (!(magnification >= kSmallestMagnification && magnification <= kLargestMagnification)) {
        throw RuntimeException("magnification " + number(magnification) + ": it must lie between " +
                                   number(kSmallestMagnification) + " and " + number(kLargestMagnification) +
                                   " (1 fits the whole turn)",
                               kIllegalArgumentException);
    }
    Chain& c = *chain;
    c.renderer->SetUserZoom(c.renderer->getTurnFittingZoom() / magnification);
    c.view.zoomIsMagnification = true;
    c.view.zoom = magnification;
    c.aimedAt.reset();
}

double GxStudyView::GetMagnification() const
{
    const Chain& c = *chain;
    return c.view.zoomIsMagnification ? c.view.zoom : GetShownMagnification();
}

double GxStudyView::GetShownMagnification() const
{
    return chain->renderer->getTurnFittingZoom() / chain->renderer->GetUserZoom();
}

void GxStudyView::SetZoomFactor(double zoom)
{
    Chain& c = *chain;
    c.renderer->SetUserZoom(zoom);
    c.view.zoomIsMagnification = false;
    c.view.zoom = c.renderer->GetUserZoom();
    c.aimedAt.reset();
}

double GxStudyView::GetZoomFactor() const { return chain->renderer->GetUserZoom(); }
double GxStudyView::GetFittingZoomFactor() const { return chain->renderer->getTurnFittingZoom(); }

void GxStudyView::SetPan(double x, double y)
{
    const double whole[2] = {std::trunc(x), std::trunc(y)};
    for (const double w : whole) {
        if (!(w >= INT_MIN && w <= INT_MAX)) {
            throw RuntimeException("pan offset (" + number(x) + ", " + number(y) +
                                       ") is not finite or beyond the range of screen pixels",
                                   kIllegalArgumentException);
        }
    }
    Chain& c = *chain;
    const int panX = static_cast<int>(whole[0]), panY = static_cast<int>(whole[1]);
    // The renderer moves its offset by minus the delta it is given, as a camera pan would.
    c.renderer->Pan(Vec(static_cast<double>(c.view.panX) - panX, static_cast<double>(c.view.panY) - panY, 0.0), 1.0);
    c.view.panX = panX;
    c.view.panY = panY;
    c.aimedAt.reset();
}

int GxStudyView::GetPanX() const { return chain->view.panX; }
int GxStudyView::GetPanY() const { return chain->view.panY; }

void GxStudyView::SetFlip(bool flipped)
{
    Chain& c = *chain;
    c.view.flipFromUpright = true;
    c.view.flip = flipped;
    c.renderer->setVerticalFlipping(c.view.verticalFlippingFor(c.drawn.volume()));
    c.aimedAt.reset();
}

bool GxStudyView::GetFlip() const { return GetVerticalFlipping() != GetUprightFlipping(); }

void GxStudyView::SetVerticalFlipping(bool flipping)
{
    Chain& c = *chain;
    c.view.flipFromUpright = false;
    c.view.flip = flipping;
    c.renderer->setVerticalFlipping(flipping);
    c.aimedAt.reset();
}

bool GxStudyView::GetVerticalFlipping() const { return chain->view.verticalFlippingFor(chain->drawn.volume()); }

bool GxStudyView::GetUprightFlipping() const
{
    const Volume* drawn = chain->drawn.volume();
    return drawn == nullptr || GxMipViewSettings::uprightVerticalFlipping(*drawn);
}

void GxStudyView::SetAngle(double degrees)
{
    // The renderer refuses an angle that is not finite; Render() turns it there.
    chain->renderer->SetAngularPosition(degrees);
    chain->view.angle = degrees;
    chain->aimedAt.reset();
}

double GxStudyView::GetAngle() const { return chain->view.angle; }

void GxStudyView::SetSpinAxis(SpinAxis axis)
{
    com::velorn::imaging::getSpinAxisName(axis); // refuses a value outside the enumeration
    Chain& c = *chain;
    if (axis == c.axis) return;
    Drawn next = c.drawnFor(c.drawn.source, axis, c.user);
    // The crop box stays in the source's indices; only its image in the new grid changes.
    c.rebuild(std::move(next), c.view, c.user, c.settings);
    c.axis = axis;
}

SpinAxis GxStudyView::GetSpinAxis() const { return chain->axis; }

void GxStudyView::SetRotation(const GxVector3D<double>& degrees)
{
    if (!std::isfinite(degrees.x()) || !std::isfinite(degrees.y()) || !std::isfinite(degrees.z())) {
        throw RuntimeException("a rotation of (" + number(degrees.x()) + ", " + number(degrees.y()) + ", " +
                                   number(degrees.z()) + ") degrees: each angle must be finite",
                               kIllegalArgumentException);
    }
    const GxMatrix<double>& user = chain->user;
    // About the volume's centre, which the renderer puts at the world's origin; the translation stays.
    const Vec translation(user(0, 3), user(1, 3), user(2, 3));
    SetUserTransformation(
        GxAffineTransformation(degrees, translation, Vec(1.0, 1.0, 1.0), Vec(0.0, 0.0, 0.0)).getAffineMatrix());
}

GxVector3D<double> GxStudyView::GetRotation() const
{
    return GxAffineTransformation(chain->user).getRotationVector();
}

void GxStudyView::SetUserTransformation(const GxMatrix<double>& matrix)
{
    const GxAffineTransformation t(matrix); // refuses a matrix that is not affine and invertible
    Chain& c = *chain;
    const bool turned = turnsBeyondLimit(matrix);
    const bool sameDrawnVolume =
        !c.drawn.source || (turned ? c.drawn.turned && c.drawn.turned->getRotation() == t.getRotationVector()
                                   : !c.drawn.turned);
    if (!sameDrawnVolume) {
        c.rebuild(c.drawnFor(c.drawn.source, c.axis, matrix), c.view, matrix, c.settings);
        return;
    }
    // Only the translation changes what is drawn: the renderer keeps its view and projections.
    const GxAffineTransformation shown(drawnTransformation(matrix));
    static_cast<GxRendererVolume&>(*c.renderer).SetUserTransformation(&shown);
    c.user = matrix;
    c.aimedAt.reset();
}

GxMatrix<double> GxStudyView::GetUserTransformation() const { return chain->user; }

void GxStudyView::SetPixelOrigin(PixelOrigin origin)
{
    if (origin != PixelOrigin::Centre && origin != PixelOrigin::Corner) {
        throw RuntimeException("unknown pixel origin " + std::to_string(static_cast<int>(origin)),
                               kIllegalArgumentException);
    }
    chain->origin = origin;
}

GxStudyView::PixelOrigin GxStudyView::GetPixelOrigin() const { return chain->origin; }

void GxStudyView::SetProjectionSettings(const GxProjectionSettings& settings)
{
    Chain& c = *chain;
    GxProjectionSettings kept = settings;
    if (settings.cropped) {
        const Volume& source = c.needVolume("a crop box");
        kept.cropped = GxRendererProjection2D::ClipCropBox(settings.cropFirst, settings.cropLast,
                                                           source.getDimensions(), kept.cropFirst, kept.cropLast);
    }
    if (!kept.cropped) kept.cropFirst = kept.cropLast = GxVector3D<int>(0, 0, 0);
    if (kept.slabThickness == 0.0) kept.slabOffset = 0.0;
    // The renderer checks the rest of the value whole before it changes anything, and keeps its
    // projections when they stay the same.
    c.renderer->SetProjectionSettings(c.drawn.forRenderer(kept));
    // The parameters of the modes not chosen are kept too, though they change no projection.
    const bool same = kept == c.settings;
    c.settings = kept;
    if (same) return;
    ++c.generation;
    c.aimedAt.reset();
}

GxProjectionSettings GxStudyView::GetProjectionSettings() const { return chain->settings; }

void GxStudyView::SetCropBoxInPatientCoordinates(const double* const bounds)
{
    const Volume& source = chain->needVolume("a crop box");
    GxMatrix<double> indexFromPatient;
    source.getIndexToPatientMatrix().getInverse(indexFromPatient);
    GxProjectionSettings settings = chain->settings;
    settings.cropped = true;
    GxRendererProjection2D::CropBoxInFrame(bounds, indexFromPatient, source.getDimensions(), settings.cropFirst,
                                           settings.cropLast);
    SetProjectionSettings(settings);
}

void GxStudyView::SetWindow(const GxDisplayWindow& window)
{
    if (!std::isfinite(window.width) || !std::isfinite(window.level)) {
        throw RuntimeException("a window of width " + number(window.width) + " and level " + number(window.level) +
                                   ": both must be finite",
                               kIllegalArgumentException);
    }
    chain->fixedWindow = window;
}

void GxStudyView::UseAutomaticWindow() { chain->fixedWindow.reset(); }
bool GxStudyView::IsWindowAutomatic() const { return !chain->fixedWindow; }

GxDisplayWindow GxStudyView::GetWindow() { return chain->fixedWindow ? *chain->fixedWindow : ChooseWindow().window; }

GxDisplayWindow GxStudyView::AutomaticWindow(bool* measured)
{
    Chain& c = *chain;
    c.needVolume("the automatic window");
    if (!c.measured || c.measured->generation != c.generation) {
        std::vector<float> pixels = GxDisplayWindow::measuredPixels(*c.renderer);
        bool any = false;
        const GxDisplayWindow window = GxDisplayWindow::automatic(pixels, &any);
        c.measured = Chain::Measured{c.generation, window, any, std::move(pixels)};
    }
    if (measured != nullptr) *measured = c.measured->any;
    return c.measured->window;
}

double GxStudyView::SaturatedShare(const GxDisplayWindow& window)
{
    AutomaticWindow();
    return window.saturatedShare(chain->measured->pixels);
}

void GxStudyView::SetSeriesWindow(const std::optional<GxDisplayWindow>& window)
{
    if (window && (!(window->width > 0.0) || !std::isfinite(window->width) || !std::isfinite(window->level))) {
        throw RuntimeException("a series window of width " + number(window->width) + " and level " +
                                   number(window->level) + ": both must be finite and the width above 0",
                               kIllegalArgumentException);
    }
    chain->seriesWindow = window;
}

std::optional<GxDisplayWindow> GxStudyView::GetSeriesWindow() const { return chain->seriesWindow; }

GxStudyView::WindowChoice GxStudyView::ChooseWindow()
{
    Chain& c = *chain;
    WindowChoice choice;
    if (c.fixedWindow) {
        choice.source = WindowChoice::Source::Fixed;
        choice.window = *c.fixedWindow;
        return choice;
    }
    bool any = false;
    const GxDisplayWindow measured = AutomaticWindow(&any);
    return ChooseWindow(measured, any, c.measured->pixels, c.seriesWindow);
}

GxStudyView::WindowChoice GxStudyView::ChooseWindow(const GxDisplayWindow& measured, bool any,
                                                    const std::vector<float>& pixels,
                                                    const std::optional<GxDisplayWindow>& seriesWindow)
{
    WindowChoice choice;
    if (seriesWindow) {
        const GxDisplayWindow& series = *seriesWindow;
        choice.seriesSaturatedShare = series.saturatedShare(pixels);
        // Without pixels to judge it on, the series' window stands.
        if (!any || choice.seriesSaturatedShare <= GxDisplayWindow::kLargestSaturatedShare) {
            choice.source = WindowChoice::Source::Series;
            choice.window = series;
            return choice;
        }
        choice.note = "the series' own window (W " + number(series.width) + ", L " + number(series.level) +
                      ") would draw " + number(std::round(100.0 * choice.seriesSaturatedShare)) +
                      "% of the pixels that show the volume white; they are drawn through the measured "
                      "window (W " + number(measured.width) + ", L " + number(measured.level) + ") instead";
    }
    choice.source = WindowChoice::Source::Measured;
    choice.window = measured;
    choice.measured = any;
    return choice;
}

bool GxStudyView::MeetsAirAroundBody() const
{
    const Chain& c = *chain;
    if (!c.drawn.source) return false;
    if (c.settings.mode != GxProjectionMode::minimum && c.settings.mode != GxProjectionMode::average) return false;
    if (c.settings.cropped || c.settings.slabThickness > 0.0) return false;
    return mostlyAirAround(*c.drawn.volume());
}

std::unique_ptr<GxRenderedImage> GxStudyView::Render(double angle) { return renderPicture(angle, false); }

std::unique_ptr<GxRenderedImage> GxStudyView::renderPicture(double angle, bool depth)
{
    Chain& c = *chain;
    c.needVolume(depth ? "a depth picture" : "a picture");
    c.aimedAt.reset();
    c.renderer->SetAngularPosition(angle);
    std::unique_ptr<GxRenderedImage> picture(depth ? c.renderer->RenderDepth() : c.renderer->Render());
    if (!picture) return emptyPicture(); // a viewport without area: nothing computed
    c.aimedAt = angle;
    return picture;
}

std::unique_ptr<GxRenderedImage> GxStudyView::Render() { return Render(chain->view.angle); }

std::vector<std::unique_ptr<GxRenderedImage>> GxStudyView::Render(const std::vector<double>& angles)
{
    Chain& c = *chain;
    c.needVolume("a picture");
    c.aimedAt.reset();
    if (!c.hasArea()) {
        // Nothing to fit, but the angles are still checked and projected as with an area.
        c.renderer->ProjectAngles(angles);
        std::vector<std::unique_ptr<GxRenderedImage>> pictures(angles.size());
        for (std::unique_ptr<GxRenderedImage>& picture : pictures) picture = emptyPicture();
        return pictures;
    }
    if (angles.empty()) return {};
    std::vector<std::unique_ptr<GxRenderedImage>> pictures = c.renderer->fit(angles);
    c.aimedAt = angles.back();
    for (std::unique_ptr<GxRenderedImage>& picture : pictures) {
        if (!picture) picture = emptyPicture();
    }
    return pictures;
}

void GxStudyView::DrawFrame(const GxRenderedImage& picture, const GxDisplayWindow& window, int width, int height,
                            std::uint8_t* frame)
{
    std::fill(frame, frame + static_cast<std::size_t>(width) * height, std::uint8_t(0));
    const long long w = picture.getWidth(), h = picture.getHeight();
    if (w == 0 || h == 0) return;
    // The part of the picture inside the frame, in frame coordinates.
    const long long left = std::max<long long>(0, picture.screenX);
    const long long top = std::max<long long>(0, picture.screenY);
    const long long right = std::min<long long>(width, static_cast<long long>(picture.screenX) + w);
    const long long bottom = std::min<long long>(height, static_cast<long long>(picture.screenY) + h);
    if (left >= right || top >= bottom) return;
    std::vector<std::uint8_t> mapped(static_cast<std::size_t>(w * h));
    // The colour map only reads the picture; it takes it by pointer to an image of its own.
    GxRendererBase::ApplyColourMap(const_cast<GxRenderedImage*>(&picture), mapped.data(), window.width, window.level);
    for (long long y = top; y < bottom; ++y) {
        const std::uint8_t* from = mapped.data() + (y - picture.screenY) * w + (left - picture.screenX);
        std::memcpy(frame + y * width + left, from, static_cast<std::size_t>(right - left));
    }
}

std::vector<std::uint8_t> GxStudyView::RenderFrame(double angle)
{
    const std::unique_ptr<GxRenderedImage> picture = Render(angle);
    const GxDisplayWindow window = GetWindow();
    const Chain& c = *chain;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(c.view.width) * c.view.height);
    DrawFrame(*picture, window, c.view.width, c.view.height, frame.data());
    return frame;
}

std::unique_ptr<GxRenderedImage> GxStudyView::RenderDepth(double angle) { return renderPicture(angle, true); }

double GxStudyView::DepthExtent(double angle)
{
    Chain& c = *chain;
    c.needVolume("a depth extent");
    return c.renderer->GetDepthExtent(angle);
}

void GxStudyView::DepthColour(double share, std::uint8_t* rgb)
{
    // Hue from red (0 degrees) at the front through yellow and green to blue (240) at the back,
    // full saturation and value.
    const double clamped = std::isfinite(share) ? std::min(std::max(share, 0.0), 1.0) : 0.0;
    const double hue = clamped * 4.0; // sixths of the hue circle
    const int sector = std::min(static_cast<int>(hue), 3);
    const double rising = hue - sector, falling = 1.0 - rising;
    double r = 0.0, g = 0.0, b = 0.0;
    switch (sector) {
    case 0: r = 1.0; g = rising; break;
    case 1: r = falling; g = 1.0; break;
    case 2: g = 1.0; b = rising; break;
    default: g = falling; b = 1.0; break;
    }
    rgb[0] = static_cast<std::uint8_t>(std::lround(r * 255.0));
    rgb[1] = static_cast<std::uint8_t>(std::lround(g * 255.0));
    rgb[2] = static_cast<std::uint8_t>(std::lround(b * 255.0));
}

void GxStudyView::DrawDepthFrame(const GxRenderedImage& maximum, const GxRenderedImage& depth,
                                 const GxDisplayWindow& window, double extent, int width, int height,
                                 std::uint8_t* frame)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<std::uint8_t> grey(pixels);
    DrawFrame(maximum, window, width, height, grey.data());
    std::fill(frame, frame + 3 * pixels, std::uint8_t(0));
    const long long w = depth.getWidth(), h = depth.getHeight();
    for (std::size_t p = 0; p < pixels; ++p) frame[3 * p] = frame[3 * p + 1] = frame[3 * p + 2] = grey[p];
    if (w == 0 || h == 0) return;
    const long long left = std::max<long long>(0, depth.screenX);
    const long long top = std::max<long long>(0, depth.screenY);
    const long long right = std::min<long long>(width, static_cast<long long>(depth.screenX) + w);
    const long long bottom = std::min<long long>(height, static_cast<long long>(depth.screenY) + h);
    const float* depths = depth.getData();
    const double scale = extent > 0.0 ? 1.0 / extent : 0.0;
    for (long long y = top; y < bottom; ++y) {
        for (long long x = left; x < right; ++x) {
            const float d = depths[(y - depth.screenY) * w + (x - depth.screenX)];
            if (!std::isfinite(d)) continue;
            std::uint8_t colour[3];
            DepthColour(d * scale, colour);
            const std::size_t p = static_cast<std::size_t>(y * width + x);
            for (int k = 0; k < 3; ++k)
                frame[3 * p + k] = static_cast<std::uint8_t>((colour[k] * grey[p] + 127) / 255);
        }
    }
}

std::vector<std::uint8_t> GxStudyView::RenderDepthFrame(double angle)
{
    const std::unique_ptr<GxRenderedImage> maximum = Render(angle);
    const std::unique_ptr<GxRenderedImage> depth = RenderDepth(angle);
    const double extent = DepthExtent(angle);
    const GxDisplayWindow window = GetWindow();
    const Chain& c = *chain;
    std::vector<std::uint8_t> frame(3 * static_cast<std::size_t>(c.view.width) * c.view.height);
    DrawDepthFrame(*maximum, *depth, window, extent, c.view.width, c.view.height, frame.data());
    return frame;
}

std::vector<float> GxStudyView::RenderValues(double angle)
{
    const std::unique_ptr<GxRenderedImage> picture = Render(angle);
    Chain& c = *chain;
    const long long width = c.view.width;
    std::vector<float> values(static_cast<std::size_t>(width) * c.view.height, std::numeric_limits<float>::quiet_NaN());
    const unsigned int w = picture->getWidth(), h = picture->getHeight();
    if (w == 0 || h == 0) return values;
    // The picture holds the square the volume sweeps; at this angle the volume's silhouette
    // covers the columns between its outermost faces, and every slice's row.
    double first = 0.0, last = 0.0;
    GxDisplayWindow::findVolumeColumns(*c.renderer, *picture, first, last);
    const float* pixels = picture->getData();
    for (unsigned int row = 0; row < h; ++row) {
        const long long y = picture->screenY + static_cast<long long>(row);
        for (unsigned int column = 0; column < w; ++column) {
            const double centre = column + 0.5;
            if (!(centre >= first && centre <= last)) continue;
            values[static_cast<std::size_t>(y * width + picture->screenX + column)] =
                pixels[static_cast<std::size_t>(row) * w + column];
        }
    }
    return values;
}

int GxStudyView::ProjectAngles(const std::vector<double>& angles)
{
    if (HasVolume()) return chain->renderer->ProjectAngles(angles);
    for (const double angle : angles) {
        if (!std::isfinite(angle)) {
            throw RuntimeException("cannot project at angle " + std::to_string(angle) +
                                       ": angular positions must be finite numbers of degrees",
                                   kIllegalArgumentException);
        }
    }
    return 0;
}

GxVoxelPick GxStudyView::Pick(double angle, double x, double y)
{
    Chain& c = *chain;
    if (!c.drawn.source || !c.hasArea()) return GxVoxelPick();
    c.aim(angle);
    const double offset = c.pixelOffset();
    return GxVoxelPick::atScreenPoint(*c.renderer, x + offset, y + offset, c.drawn.sourceIndexFromDrawnIndex(),
                                      *c.drawn.source);
}

GxVector3D<double> GxStudyView::ScreenPointOf(double angle, const GxVector3D<double>& index)
{
    Chain& c = *chain;
    c.needVolume("a screen point");
    if (!c.hasArea()) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return Vec(nan, nan, nan);
    }
    c.aim(angle);
    const Vec p = c.renderer->getScreenPointFromVolumeIndex(transformAsPoint(c.drawn.drawnIndexFromSourceIndex(), index));
    const double offset = c.pixelOffset();
    return Vec(p.x() - offset, p.y() - offset, p.z());
}

std::vector<std::string> GxStudyView::GetNotes() const
{
    const Drawn& d = chain->drawn;
    std::vector<std::string> notes;
    if (d.spin && !d.spin->getNote().empty()) {
        notes.push_back("to turn about the " + std::string(com::velorn::imaging::getSpinAxisName(d.spin->getAxis())) +
                        " axis, " + d.spin->getNote());
    }
    if (d.turned) {
        const Vec& r = d.turned->getRotation();
        const auto n = d.turned->getVolume().getDimensions();
        notes.push_back("to turn it by (" + number(r.x()) + ", " + number(r.y()) + ", " + number(r.z()) +
                        ") degrees, the volume is resampled (trilinear) onto an axis-aligned grid of " +
                        std::to_string(n.x()) + " x " + std::to_string(n.y()) + " x " + std::to_string(n.z()) +
                        " voxels");
    }
    return notes;
}

const Volume& GxStudyView::GetSource() const { return chain->needVolume("the source"); }

const Volume& GxStudyView::GetDrawnVolume() const
{
    chain->needVolume("the drawn volume");
    return *chain->drawn.volume();
}

GxMatrix<double> GxStudyView::GetSourceIndexFromDrawnIndex() const
{
    chain->needVolume("an index map");
    return chain->drawn.sourceIndexFromDrawnIndex();
}

GxMatrix<double> GxStudyView::GetDrawnIndexFromSourceIndex() const
{
    chain->needVolume("an index map");
    return chain->drawn.drawnIndexFromSourceIndex();
}

GxRendererProjection2D& GxStudyView::GetRenderer() { return *chain->renderer; }

struct GxStudyView::Aside::Share {
    Drawn drawn;
    GxProjectionSettings settings;
    // The modes read front to back read from the side the picture shows, which flipping turns.
    bool verticalFlipping;
    unsigned long generation;
    std::unique_ptr<GxRendererProjection2D> renderer;
};

GxStudyView::Aside::Aside(std::unique_ptr<Share> s) : share(std::move(s)) {}
GxStudyView::Aside::~Aside() = default;

int GxStudyView::Aside::ProjectAngles(const std::vector<double>& angles)
{
    Share& s = *share;
    if (!s.renderer) {
        // Projections do not depend on the viewport, the zoom or the pan; a small viewport keeps
        // the set-up cheap.
        auto renderer = std::make_unique<GxRendererProjection2D>();
        renderer->SetViewport(0, 0, 16, 16);
        renderer->SetVolume(s.drawn.volume());
        renderer->setVerticalFlipping(s.verticalFlipping);
        renderer->SetProjectionSettings(s.drawn.forRenderer(s.settings));
        s.renderer = std::move(renderer);
    }
    return s.renderer->ProjectAngles(angles);
}

std::unique_ptr<GxStudyView::Aside> GxStudyView::BeginAside() const
{
    const Chain& c = *chain;
    if (!c.drawn.source) return nullptr;
    auto share = std::make_unique<Aside::Share>();
    share->drawn = c.drawn;
    share->settings = c.settings;
    share->verticalFlipping = GetVerticalFlipping();
    share->generation = c.generation;
    return std::unique_ptr<Aside>(new Aside(std::move(share)));
}

int GxStudyView::AdoptAside(Aside& aside)
{
    Chain& c = *chain;
    const Aside::Share& s = *aside.share;
    if (s.generation != c.generation || s.drawn.volume() != c.drawn.volume()) return -1;
    if (!s.renderer) return 0;
    return c.renderer->AdoptProjections(*aside.share->renderer);
}
