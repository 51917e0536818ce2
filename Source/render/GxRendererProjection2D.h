#pragma once

#include <vlMipExport.h>

#include <GxProjectionMode.h>
#include <GxProjectionSampling.h>
#include <GxProjectionSettings.h>
#include <GxRendererVolumeConstrained2D.h>

#include <map>
#include <optional>
#include <vector>

// A projection renderer with a mode, an optional slab and an optional crop box, on the
// constrained rotation, cache, viewport fit, picking and threads of GxRendererVolumeConstrained2D:
//
//   GxRendererProjection2D renderer;
//   renderer.SetViewport(0, 0, 512, 512);
//   renderer.SetVolume(&volume);
//   renderer.SetProjectionMode(GxProjectionMode::minimum);
//   renderer.SetSlab(20.0);               // 20 mm about the plane through the rotation axis
//   renderer.SetAngularPosition(30);
//   GxRenderedImage* image = renderer.Render();   // the caller's; draw at screenX, screenY
//
// Each pixel is the maximum, minimum or mean along its ray of the voxels that count: those
// inside the crop box and, with a slab, those whose centres lie within half the slab's
// thickness of its centre plane (measured by whole voxel columns, at the middle slice). The
// maximum and minimum are taken over stored values and rescaled with the slice's pair, as the
// maximum-intensity projection does, so that the maximum without slab or crop box is exactly
// GxRendererMipProjection2D's image; the average is the exact mean of the stored values,
// rescaled. A maximum pixel whose ray meets no voxel that counts shows 10 rescaled, as the
// maximum-intensity projection; a minimum or average pixel shows the volume's lowest value.
//
// That is the NearestColumn sampling, the default, which counts each voxel column into its
// nearest output column. With Linear sampling a pixel is instead the maximum, minimum or mean of
// its slice's linear interpolation at the ray's crossings of the lines of voxels (the rows, or
// the lines along y where the rays run more along the rows), so that every column meets the
// same samples and oblique views show no stripes. The voxels that count are the same; beside
// them a ray's samples fade out over a voxel (the maximum blending in 0, so that a crop box draws
// as voxels cleared to 0 would; the average weighing them less), the minimum's reach half a voxel.
//
// The cache holds projections of the current mode, slab, crop box and sampling only: changing any
// of them empties it, and so does a new volume. A view at 180 degrees and more is the mirror image
// of the view 180 degrees before it only where the slab allows: without a slab or with a centred one it
// shows that projection mirrored, as the maximum-intensity projection does; with an offset slab
// it is the mirror of the earlier view's projection with the offset negated, a projection of its
// own, cached beside the others (getNumberOfImagesInCache counts both).
//
// The modes read front to back (Mida, LocalMaximum, DepthOfMaximum) take each ray's samples in
// order from the side facing the viewer: the lines of voxels the rays cross (the rows, or the
// lines along y, as for Linear sampling), nearest first, and along a line, nearest first. So a
// view from behind is a projection of its own, cached beside the others (under keys from 360 on,
// as for an offset slab). With NearestColumn sampling a ray's samples are the voxels that count
// in its column; with Linear sampling its linearly interpolated samples, one per line crossed, a
// voxel beside the ones that count blending in 0 as the maximum does, and the rays of the base
// plane are warped onto the columns by their results. A pixel whose ray meets no sample shows
// the volume's lowest value (Mida, LocalMaximum) or 10 rescaled (DepthOfMaximum, as the maximum).
// - Mida composites the normalised grey f and the opacity ramp alpha(f) of midaGamma and the
//   window (GxProjectionSettings), and shows lowest + C * (highest - lowest), C the grey.
// - LocalMaximum shows the first sample above lmipThreshold that is not below the one before it
//   and is larger than the one after it (or is the ray's last), else the ray's largest sample.
// - DepthOfMaximum shows exactly what the maximum shows; RenderDepth gives the depth of each
//   pixel's maximum.
// Like the maximum, LocalMaximum and DepthOfMaximum compare stored values (a slice's rescale
// slope is positive on any scanner); with a negative slope no value lies above the threshold.
//
// Only user transformations without rotation are accepted, as by GxRendererMipProjection2D.
// Not thread-safe, as its base.
struct ProjectionBatch;

class VLMIP_API GxRendererProjection2D : public GxRendererVolumeConstrained2D {
public:
    GxRendererProjection2D();
    ~GxRendererProjection2D() override;

    // Also empties the cache and removes the crop box, whose indices belong to the old volume.
    void SetVolume(const Volume* volume) override;
    // Stores t's matrix, then refuses it with Throwable ("java/lang/Throwable") when its rotation
    // exceeds the rotation limit (kRotationLimitDegrees), as GxRendererMipProjection2D does.
    // Throws RuntimeException for a null t.
    void SetUserTransformation(const GxAffineTransformation* t) override;

    // The voxel a screen point shows, among the voxels that count, in the volume's own indices:
    // the brightest (maximum; the farthest among equal values, none below -2000, as the base
    // picks), the darkest (minimum; the farthest among equal values), or, for the average, the
    // voxel where the ray crosses the slab's centre plane (without a slab, the plane through the
    // rotation axis). (-1, -1, -1) when there is no such voxel or the point is not finite;
    // (0, 0, 0) without a volume or a projection for currentAngle, as the base.
    //
    // Both mappings follow the picture as the base's do: on a tilted or in-plane-rotated grid
    // the ray is the projection pixel the point shows, its voxels those of the pixel's slice
    // whose columns land in its column, each at its voxel column's depth (the depth the slab is
    // measured by); the average's voxel is the one of them nearest to the centre plane, when
    // the plane passes within half a column's width of them. Screen points are the base's.
    //
    // With Linear sampling the mappings follow the picture on every grid: a voxel's screen point
    // is where the picture draws its position, and a screen point picks along the ray it shows,
    // in its slice, among the samples that count: the voxel nearest to the brightest or the
    // darkest sample, or for the average the voxel nearest to where the ray crosses the centre
    // plane, when the crop box and the slab hold it.
    GxVector3D<double> getVolumeIndexFromScreenPoint(double x, double y) override;
    GxVector3D<double> getScreenPointFromVolumeIndex(const GxVector3D<double>& index) override;

    // The voxel a screen point shows in the modes read front to back: LocalMaximum's voxel, the
    // voxel of Mida's ray maximum and DepthOfMaximum's brightest voxel (the nearest of equal
    // values, that whose depth RenderDepth shows). With Linear sampling, the voxel nearest to that
    // sample.

    // Lookup as in the base; with an offset slab or a mode read front to back, views from 180
    // degrees on find their own projections.
    bool isImageInCache(double angle) override;
    GxRenderedImage* getImageFromCache(double angle) override;

    // Empties the cache when the mode changes. Throws RuntimeException, changing nothing, for a
    // value outside the enumeration.
    void SetProjectionMode(GxProjectionMode mode);
    GxProjectionMode GetProjectionMode() const { return mode; }

    // Limits the projection to a slab thickness millimetres thick along the viewing direction,
    // centred on the plane through the rotation axis moved offset millimetres along the viewing
    // direction (away from the viewer; negative towards the viewer). Empties the cache when the
    // slab changes. Throws RuntimeException, changing nothing, for a thickness that is not
    // positive and finite or an offset that is not finite.
    void SetSlab(double thickness, double offset = 0.0);
    // The whole depth again.
    void ClearSlab();
    bool hasSlab() const { return slabThickness > 0.0; }
    double getSlabThickness() const { return slabThickness; }
    double getSlabOffset() const { return slabOffset; }

    // Ignores the voxels outside the box of voxel indices first to last (inclusive on every
    // axis), clipped to the volume; picks and screen points keep the volume's indices. Empties
    // the cache when the box changes. Throws RuntimeException, changing nothing, without a
    // volume, or when the box is empty or holds no voxel of the volume.
    void SetCropBox(const GxVector3D<int>& first, const GxVector3D<int>& last);
    // The same for a box in patient coordinates, millimetres, as six bounds xmin, xmax, ymin,
    // ymax, zmin, zmax: it keeps the voxels whose indices lie within the indices of the box's
    // corners (for a volume along the patient axes, the voxels whose centres lie in the box).
    // Throws RuntimeException, changing nothing, also for bounds that are not finite.
    void SetCropBoxInPatientCoordinates(const double* const bounds);
    // The same for a box in any frame that indexFromFrame (4 x 4, affine) maps to this volume's
    // voxel indices: the voxel indices of a volume this one was made from (a spin-axis layout, a
    // turned copy), or patient coordinates of another matrix. The box keeps the voxels whose
    // indices lie within the indices of its corners; for a frame whose axes map onto the index
    // axes (a lossless reordering), exactly the voxels of the box.
    void SetCropBoxInFrame(const double* const bounds, const GxMatrix<double>& indexFromFrame);
    // The rules of the two setters above for any volume of these dimensions, for callers that
    // keep a box of their own: the box first to last clipped to the volume into from and to, false
    // when it holds all of it; and the whole indices within the indices of a frame box's corners,
    // held to one index beyond the volume on either side. Both throw as the setters do.
    static bool ClipCropBox(const GxVector3D<int>& first, const GxVector3D<int>& last,
                            const GxVector3D<unsigned int>& dimensions, GxVector3D<int>& from, GxVector3D<int>& to);
    static void CropBoxInFrame(const double* const bounds, const GxMatrix<double>& indexFromFrame,
                               const GxVector3D<unsigned int>& dimensions, GxVector3D<int>& first,
                               GxVector3D<int>& last);
    // The whole volume again.
    void ClearCropBox();
    bool hasCropBox() const { return cropped; }
    // The box in voxel indices, inclusive; the whole volume without a crop box.
    GxVector3D<int> getCropBoxFirst() const;
    GxVector3D<int> getCropBoxLast() const;

    // The parameters of the modes read front to back (GxProjectionSettings); each empties the
    // cache when it changes what the current mode projects. Throw RuntimeException, changing
    // nothing, for a gamma that is not finite or lies outside [-1, 1], a window whose centre is
    // not finite or whose width is not positive and finite, and a threshold that is not finite.
    void SetMidaGamma(double gamma);
    double GetMidaGamma() const { return midaGamma; }
    void SetMidaWindow(double centre, double width);
    // The ramp over the volume's whole range again.
    void ClearMidaWindow();
    void SetLocalMaximumThreshold(double threshold);
    double GetLocalMaximumThreshold() const { return lmipThreshold; }

    // DepthOfMaximum: the picture of the current angular position that Render draws, with each
    // pixel's depth instead of its value: millimetres from the volume's front face at this angle
    // (the plane of its box's voxel centres nearest to the viewer) to the nearest voxel holding
    // the pixel's maximum; fitted, placed, mirrored and flipped as Render's, pixel for pixel. Not a
    // number where the ray meets no sample that counts. Makes the projection when it is not
    // cached, as Render. The caller owns it. Throws RuntimeException in another mode, or without
    // a volume.
    GxRenderedImage* RenderDepth();
    // DepthOfMaximum: the depths of the projection that getImageFromCache(angle) returns, pixel for
    // pixel, unfitted; null when there is none. It stays the cache's.
    GxRenderedImage* getDepthFromCache(double angle);
    // The volume's depth at angle (degrees): from its front face to its back face, the range of
    // RenderDepth's values, for a colour scale. Throws RuntimeException without a volume or for an
    // angle that is not finite.
    double GetDepthExtent(double angle);

    // How slices are gathered into columns (GxProjectionSampling); NearestColumn, the column
    // table, unless set. Empties the cache when it changes. Throws RuntimeException, changing
    // nothing, for a value outside the enumeration.
    void SetSampling(GxProjectionSampling sampling);
    GxProjectionSampling GetSampling() const { return sampling; }

    // Everything above as one value. SetProjectionSettings checks the whole value first and
    // throws as the single setters do, changing nothing; the crop box is in this renderer's
    // voxel indices, clipped to the volume as by SetCropBox. Empties the cache only when the
    // projections it makes change.
    GxProjectionSettings GetProjectionSettings() const;
    void SetProjectionSettings(const GxProjectionSettings& settings);

    // Makes and caches the projections that Render would make at each of these angular positions
    // (degrees) in the current mode, slab and crop box: the same keys, sizes, matrices and
    // pixels, as GxRendererMipProjection2D::ProjectAngles. Returns how many it made. Throws
    // RuntimeException, changing nothing, without a volume or for an angle that is not finite.
    int ProjectAngles(const std::vector<double>& angles);

    // Moves into this renderer's cache the projections of other that this one lacks and would
    // make alike: when both draw the same volume with equal projection settings (mode, slab,
    // crop box, sampling) and projections of the same size, each projection whose matrices are
    // those this renderer makes for its key. Returns how many it took; other keeps the rest. For
    // projecting on a renderer of one's own (on another thread, without holding this one) and handing over
    // what it made; each renderer is still used by one thread at a time.
    int AdoptProjections(GxRendererProjection2D& other);

    // The modes read front to back read from the side the picture shows: flipping the picture
    // changes it, so their projections are made again.
    void setVerticalFlipping(bool flip) override;

protected:
    GxRenderedImage* GenerateImage() override;

private:
    struct Projection;
    // Whether views from behind need projections of their own: with a slab off the axis, and in
    // the modes read front to back.
    bool behindDiffers() const;
    // Whether the rays of the view at angle are read from behind in the modes read front to back:
    // from the side the picture shows the volume from, which a mirrored picture turns about.
    bool readsFromBehind(double angle) const;
    bool readsAt(double angle) const { return readsFrontToBack(mode) ? readsFromBehind(angle) : isSeenFromBehind(angle); }
    static bool readsFrontToBack(GxProjectionMode mode);
    static void checkMode(GxProjectionMode mode);
    static void checkModeParameters(const GxProjectionSettings& settings);
    double keyOf(double angle) const;
    // The batch's settings for this renderer's mode, slab, crop box and volume, without views.
    void fillBatch(ProjectionBatch& batch);
    // Makes the projections, caches each under its key and returns them in the order wanted.
    std::vector<GxRenderedImage*> project(const std::vector<Projection>& wanted);
    void emptyCache();
    static void checkSlab(double thickness, double offset);
    // Clips the box first to last to the volume into from to; false when it covers the whole
    // volume. Throws as SetCropBox for a box that is empty or misses the volume.
    bool clipCrop(const int* first, const int* last, int* from, int* to) const;
    void setCrop(const int* first, const int* last);
    double lowestValue();
    // Whether the projection of currentAngle, image, is linearly sampled.
    bool samplesLinearly(const GxRenderedImage& image) const;

    GxProjectionMode mode;
    GxProjectionSampling sampling;
    double slabThickness;
    double slabOffset;
    bool cropped;
    int cropFirst[3];
    int cropLast[3];
    double midaGamma;
    double midaWindowCentre;
    double midaWindowWidth;
    double lmipThreshold;
    // DepthOfMaximum: each cached projection's depths, under its key; owned here.
    std::map<double, GxRenderedImage*> depthCache;
    // Set while RenderDepth renders: GenerateImage fits the depths.
    bool renderingDepth = false;
    // The volume's highest value in physical units, once measured (with the lowest).
    std::optional<double> highest;
    // The volume's lowest value in physical units, once measured.
    std::optional<double> lowest;
};
