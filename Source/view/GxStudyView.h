#pragma once

#include <vlMipExport.h>

#include <GxDisplayWindow.h>
#include <GxProjectionSettings.h>
#include <GxRenderedImage.h>
#include <GxVoxelPick.h>
#include <SpinAxis.h>

#include <vlImage/MedicalVolume.h>
#include <vlMath/GxMatrix.h>
#include <vlMath/GxVector3D.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class GxRendererProjection2D;

// One study as a viewer draws it: a volume given in the caller's own voxel layout, turning about
// a patient axis, fitted upright into a viewport. It owns the chain between the two: the spin-axis
// layout (GxSpinAxisVolume), the turned copy when a rotation asks for one (GxTurnedVolume), the
// projection renderer (GxRendererProjection2D), the view (viewport, magnification, pan, flip,
// angle), the projection settings, the index maps both ways and the display window. Every setter
// keeps every other setting, also across a rebuild of the chain (a new spin axis or rotation).
//
//   GxStudyView view(VolumeReader::read("scan.nii.gz").volume);   // head-foot, 512 x 512
//   view.SetProjectionSettings(settings);                         // mode, slab, crop box
//   std::vector<std::uint8_t> frame = view.RenderFrame(30);       // upright, the turn fitted
//
// Indices and boxes are the caller's voxel indices; positions are patient coordinates (DICOM LPS,
// millimetres). Screen points are viewport pixels, (0, 0) the centre of the top left pixel, y
// running down (SetPixelOrigin offers Java 2D's continuous coordinates instead). Angles are
// degrees about the spin axis, any finite number (rounded half up to a whole degree and brought
// into one turn, as the renderers do).
//
// Errors: com::velorn::RuntimeException (kIllegalArgumentException) for a value that is refused,
// saying what was wrong; a refused call changes nothing. Not thread-safe: one thread at a time
// per view (DrawFrame and an Aside's ProjectAngles excepted); views of one shared volume on
// different threads are independent.
class VLMIP_API GxStudyView {
public:
    using Volume = com::velorn::imaging::MedicalVolume<unsigned short>;

    // 0.25 to 4: the magnifications a viewer offers; 1 fits the whole turn into the viewport.
    static constexpr double kSmallestMagnification = 0.25;
    static constexpr double kLargestMagnification = 4.0;
    // The longest viewport side, in pixels: a frame of that size is 256 MB of grey levels.
    static constexpr int kLargestViewportSide = 16384;

    // The view shares the volume, which must not change while it is shown. A 512 x 512 viewport,
    // magnification 1, no pan, upright, angle 0, a maximum-intensity projection sampled Linear,
    // the automatic window. Throws for a null volume or one a renderer cannot draw.
    explicit GxStudyView(std::shared_ptr<const Volume> source,
                         com::velorn::imaging::SpinAxis axis = com::velorn::imaging::SpinAxis::HeadFoot);
    // The same view without a volume, for bindings whose callers give one later: every setting
    // is kept for it; nothing can be drawn, picked or measured until then.
    GxStudyView();
    ~GxStudyView();
    GxStudyView(const GxStudyView&) = delete;
    GxStudyView& operator=(const GxStudyView&) = delete;

    // Another volume (null for none) in the same view: every setting stays but the crop box,
    // whose indices belong to the old volume. Throws, changing nothing, for a volume a renderer
    // cannot draw or that cannot be laid out for the spin axis or turned by the rotation.
    void SetVolume(std::shared_ptr<const Volume> source);
    bool HasVolume() const;

    // The view. A viewport side of 0 draws nothing (pictures without pixels); sides beyond
    // kLargestViewportSide or below 0 are refused.
    void SetViewport(int width, int height);
    int GetViewportWidth() const;
    int GetViewportHeight() const;
    // kSmallestMagnification to kLargestMagnification, as viewers count it. Where the renderer's
    // zoom range (GxRendererVolumeConstrained2D) cannot reach it for this volume and viewport,
    // the picture shows GetShownMagnification instead.
    void SetMagnification(double magnification);
    double GetMagnification() const;
    double GetShownMagnification() const;
    // The renderer's own zoom factor, for bindings that offer it (above 1 draws smaller, kept
    // within the renderer's range); kept as a factor across rebuilds until SetMagnification.
    // GetFittingZoomFactor is the factor of magnification 1 (1 without a volume).
    void SetZoomFactor(double zoom);
    double GetZoomFactor() const;
    double GetFittingZoomFactor() const;
    // Whole viewport pixels right and down (truncated toward zero); refused beyond the int range.
    void SetPan(double x, double y);
    int GetPanX() const;
    int GetPanY() const;
    // Upside down from the upright picture (the top of the spin frame at the top).
    void SetFlip(bool flipped);
    bool GetFlip() const;
    // The renderer's vertical flipping itself, for bindings that offer it (the renderer's rows
    // start at the lowest slice); kept as it is across rebuilds until SetFlip.
    // GetUprightFlipping is the flipping of the upright picture (true without a volume).
    void SetVerticalFlipping(bool flipping);
    bool GetVerticalFlipping() const;
    bool GetUprightFlipping() const;
    // The angle Render() draws; Render(angle), Pick and ScreenPointOf take theirs.
    void SetAngle(double degrees);
    double GetAngle() const;
    void SetSpinAxis(com::velorn::imaging::SpinAxis axis);
    com::velorn::imaging::SpinAxis GetSpinAxis() const;
    // Turns the volume about its centre before it spins (degrees about x, then y, then z): drawn
    // through a turned copy when the rotation exceeds the renderer's rotation limit.
    void SetRotation(const GxVector3D<double>& degrees);
    GxVector3D<double> GetRotation() const;
    // The same as a 4 x 4 affine matrix that moves the volume's centred box in the world: its
    // translation moves the picture, its rotation turns the volume as SetRotation does; scaling,
    // shear and mirroring are not drawn. Refused for a matrix that is not affine and invertible.
    void SetUserTransformation(const GxMatrix<double>& matrix);
    GxMatrix<double> GetUserTransformation() const;

    // Where whole screen coordinates lie in a pixel: at its centre (the default), or at its top
    // left corner as in Java 2D, where pixel (p, q) covers [p, p + 1) x [q, q + 1).
    enum class PixelOrigin { Centre, Corner };
    void SetPixelOrigin(PixelOrigin origin);
    PixelOrigin GetPixelOrigin() const;

    // Mode, slab, sampling, and the crop box in the caller's voxel indices (inclusive, clipped to
    // the volume; one that holds the whole volume is none). The renderer draws the voxels of its
    // own grid whose centres lie within the box's voxels: the same voxels for a volume drawn as
    // it is or with its axes reordered, the smallest box of the grid that holds them for one
    // resampled (a tilted grid, a rotation). A crop box needs a volume.
    void SetProjectionSettings(const GxProjectionSettings& settings);
    GxProjectionSettings GetProjectionSettings() const;
    // The crop box as six bounds in patient coordinates: xmin, xmax, ymin, ymax, zmin, zmax; it
    // keeps the voxels whose indices lie within the indices of the box's corners (on a grid along
    // the patient axes, the voxels whose centres lie in it). Also refused for bounds that are not
    // finite, or a box that holds no voxel.
    void SetCropBoxInPatientCoordinates(const double* const bounds);

    // The window the frames are drawn through; the automatic one until set, and again after
    // UseAutomaticWindow: the series' own where it suits the picture, else the measured one
    // (SetSeriesWindow, ChooseWindow).
    void SetWindow(const GxDisplayWindow& window);
    void UseAutomaticWindow();
    bool IsWindowAutomatic() const;
    GxDisplayWindow GetWindow();
    // The automatic window measured on the projections of the current volume, mode, slab, crop
    // box and sampling (GxDisplayWindow::automatic), measured once for them; measured, when
    // given, tells whether any pixel was measured. Needs a volume.
    GxDisplayWindow AutomaticWindow(bool* measured = nullptr);
    // The share of the pixels AutomaticWindow measures that window saturates, draws white
    // (GxDisplayWindow::saturatedShare). Needs a volume.
    double SaturatedShare(const GxDisplayWindow& window);

    // The window the study's own file gives (a DICOM series' Window Width and Center), none by
    // default. While the window is automatic the view draws through it where it suits the
    // picture, and through the measured window where it would saturate more than
    // GxDisplayWindow::kLargestSaturatedShare of the pixels AutomaticWindow measures (a lung
    // window on a full-depth MIP, almost all white). Refused unless finite, with a positive width.
    void SetSeriesWindow(const std::optional<GxDisplayWindow>& window);
    std::optional<GxDisplayWindow> GetSeriesWindow() const;
    // The window GetWindow draws through, where it comes from and why.
    struct WindowChoice {
        enum class Source { Fixed, Series, Measured };
        Source source = Source::Measured;
        GxDisplayWindow window;
        // Measured: whether any pixel was measured (W 1, L 0 if not).
        bool measured = true;
        // The share the series' window saturates, when the choice measured it; else not a number.
        double seriesSaturatedShare = std::numeric_limits<double>::quiet_NaN();
        // For a person, when the series' window was passed over: both windows and why.
        std::string note;
    };
    // Measures (once for the settings, as AutomaticWindow) only where the window is automatic.
    // Needs a volume unless the window is fixed.
    WindowChoice ChooseWindow();
    // The same choice between series (none: the measured window) and measured, the automatic
    // window of pixels (any: whether any pixel was measured), for callers that measure pixels of
    // their own: those of the volumes of a 4-D study together.
    static WindowChoice ChooseWindow(const GxDisplayWindow& measured, bool any, const std::vector<float>& pixels,
                                     const std::optional<GxDisplayWindow>& series);

    // Whether a minimum or average over the full depth (no slab, no crop box) takes in the air
    // around the body: most voxels of the drawn volume's faces that the rays enter and leave
    // through at some angle (those along the spin axis) lie in air, so that a minimum shows
    // mostly that air and an average is diluted by it. Air is below kAirHounsfield in CT, and
    // elsewhere within kAirShare of the volume's range above its lowest value. False for a
    // maximum and the modes read front to back, a slab or a crop box, and without a volume.
    bool MeetsAirAroundBody() const;
    static constexpr double kAirHounsfield = -500.0;
    static constexpr double kAirShare = 0.1;

    // The rendered picture at angle: physical values, placed at its screenX, screenY in the
    // viewport, of which it holds only the part inside. Never null (without pixels for a
    // viewport of no area). The caller owns it. Needs a volume.
    std::unique_ptr<GxRenderedImage> Render(double angle);
    std::unique_ptr<GxRenderedImage> Render();
    // The pictures at these angles, as Render(angle) one after another makes them, bit for bit:
    // the projections not cached are made together, then the pictures are fitted in parallel,
    // one a worker. Afterwards the view answers picks as after Render(angles.back()).
    std::vector<std::unique_ptr<GxRenderedImage>> Render(const std::vector<double>& angles);
    // The frame vlmip draws without annotations: viewport width x height grey bytes, row-major,
    // top row first; the picture through the window, black where it does not reach.
    std::vector<std::uint8_t> RenderFrame(double angle);
    // Draws picture through window into frame, width x height grey bytes, as RenderFrame does.
    // Reads only its arguments: any thread, several at once.
    static void DrawFrame(const GxRenderedImage& picture, const GxDisplayWindow& window, int width, int height,
                          std::uint8_t* frame);
    // DepthOfMaximum: the picture Render(angle) draws with each pixel's depth instead of its
    // value (GxRendererProjection2D::RenderDepth: millimetres from the drawn volume's front face
    // to the pixel's maximum, not a number where the ray meets none), placed alike. Throws
    // RuntimeException in another mode. Needs a volume.
    std::unique_ptr<GxRenderedImage> RenderDepth(double angle);
    // The drawn volume's depth at angle, from its front face to its back face: what a colour
    // scale of RenderDepth's values spans. Needs a volume.
    double DepthExtent(double angle);
    // The colour of a depth, share the depth over the extent (0 at the front face, 1 at the back;
    // clamped): warm near, cool far, at full brightness, as red, green, blue bytes; the colour
    // bar's colours.
    static void DepthColour(double share, std::uint8_t* rgb);
    // Draws maximum through window, coloured by depth over extent millimetres (DepthColour
    // scaled by each pixel's grey), into frame, width x height pixels of red, green, blue bytes,
    // row-major, top row first; black where the picture does not reach, grey where a pixel has
    // no depth. maximum and depth are Render's and RenderDepth's pictures of one angle. Reads
    // only its arguments: any thread, several at once.
    static void DrawDepthFrame(const GxRenderedImage& maximum, const GxRenderedImage& depth,
                               const GxDisplayWindow& window, double extent, int width, int height,
                               std::uint8_t* frame);
    // DepthOfMaximum: the frame vlmip draws without annotations, as RenderFrame in colour:
    // viewport width x height x 3 bytes (red, green, blue), row-major, top row first; the picture
    // at angle through the window (GetWindow), coloured by depth over DepthExtent(angle)
    // (DrawDepthFrame). Throws RuntimeException in another mode. Needs a volume.
    std::vector<std::uint8_t> RenderDepthFrame(double angle);
    // Viewport width x height physical values, row-major; NaN where no ray meets the volume
    // (outside the picture, and beside the volume's silhouette within it).
    std::vector<float> RenderValues(double angle);
    // Makes the projections of all these angles together, so that rendering them only fits
    // cached ones. Returns how many it made (0 without a volume; the angles are checked alike).
    int ProjectAngles(const std::vector<double>& angles);

    // The caller's voxel that screen point (x, y) of the picture at angle shows, as the mode
    // picks it; no hit when its ray meets no voxel that counts, or without a volume.
    GxVoxelPick Pick(double angle, double x, double y);
    // The screen point at which the picture at angle shows the caller's voxel index, and its
    // normalised depth. Needs a volume.
    GxVector3D<double> ScreenPointOf(double angle, const GxVector3D<double>& index);

    // How the volume is drawn, one sentence each, for a person: laid out anew or resampled for
    // the spin axis, resampled for the rotation. The magnification the renderer could not reach
    // is GetShownMagnification and a crop box clipped to the volume GetProjectionSettings, for
    // callers to say in their own terms.
    std::vector<std::string> GetNotes() const;

    // The volume given, the volume the renderer draws, and the maps between their voxel
    // indices (4 x 4; the identity when the volume is drawn as it is). Need a volume.
    const Volume& GetSource() const;
    const Volume& GetDrawnVolume() const;
    GxMatrix<double> GetSourceIndexFromDrawnIndex() const;
    GxMatrix<double> GetDrawnIndexFromSourceIndex() const;
    // For what the view does not cover (cache queries). Replaced by every rebuild.
    GxRendererProjection2D& GetRenderer();

    // A share of what the view projects now, for making projections on another thread without
    // holding the view: a renderer of its own, set up alike, holding the volumes it draws, so
    // that the view may go on, change or go meanwhile. Its ProjectAngles may run on any thread
    // while the view is used on another; AdoptAside hands what it made over.
    class VLMIP_API Aside {
    public:
        ~Aside();
        Aside(const Aside&) = delete;
        Aside& operator=(const Aside&) = delete;
        int ProjectAngles(const std::vector<double>& angles);

    private:
        friend class GxStudyView;
        struct Share;
        explicit Aside(std::unique_ptr<Share> share);
        std::unique_ptr<Share> share;
    };
    // Null without a volume.
    std::unique_ptr<Aside> BeginAside() const;
    // Moves into the view's cache the projections aside made that it lacks and makes alike.
    // Returns how many, or -1 when the view has since changed what it projects (volume, spin
    // axis, rotation, projection settings), so that nothing aside makes will fit.
    int AdoptAside(Aside& aside);

private:
    // Render(angle), or RenderDepth(angle) when depth is set.
    std::unique_ptr<GxRenderedImage> renderPicture(double angle, bool depth);
    struct Chain;
    std::unique_ptr<Chain> chain;
};
