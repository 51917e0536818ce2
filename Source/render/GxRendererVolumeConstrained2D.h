#pragma once

#include <vlMipExport.h>

#include <GxRendererVolume.h>
#include <GxVoxelSampler.h>

#include <boost/thread/mutex.hpp>

#include <cmath>
#include <map>

struct DrawnPicture;
struct PickingRay;

// A volume renderer whose view turns only about the volume's z (slice) axis, which is also the
// camera's up direction. The view is chosen by an angular position in whole degrees; angles a
// and a + 180 share one projection (made for the folded angle, below 180), shown mirrored from
// 180 on. Zoom scales the parallel view within [0.25, 4] (above 1 draws the volume smaller) and
// pan shifts the fitted image by whole screen pixels; neither moves the camera.
//
// Projections are kept for the life of the renderer, keyed by folded angle; the renderer owns
// them, and the images getImageFromCache hands out stay the cache's. The image Render returns
// is the caller's.
//
// Not thread-safe. Callers that share a renderer between threads hold getRenderingMutex()
// around every call; the renderer itself never locks it. The order of the virtual operations is
// part of the binary interface.
class VLMIP_API GxRendererVolumeConstrained2D : public GxRendererVolume {
public:
    GxRendererVolumeConstrained2D();
    GxRendererVolumeConstrained2D(const GxRendererVolumeConstrained2D&) = delete;
    GxRendererVolumeConstrained2D& operator=(const GxRendererVolumeConstrained2D&) = delete;

    // Only delta.x and delta.y count: the pan offset moves by minus their integer parts.
    // Throws RuntimeException, changing nothing, when they are not finite or the offset would
    // leave the int range.
    void Pan(const GxVector3D<double>& delta, double amount) override;
    // The turn about z by the folded angle.
    GxMatrix<double> ComputeModelMatrix() override;

    ~GxRendererVolumeConstrained2D() override;
    // Also derives the projection size and the swept rotation bounds and builds the voxel
    // sampler. Null detaches the volume and keeps everything else.
    void SetVolume(const Volume* volume) override;
    // Both work on the projection cached for currentAngle (the last image rendered) and the
    // geometry of the last Render, and return (0, 0, 0) without a volume or such a projection.
    // Screen coordinates are continuous viewport coordinates: pixel (p, q) covers
    // [p, p + 1) x [q, q + 1), so its centre is (p + 0.5, q + 0.5).
    //
    // They follow the geometry the projection draws. The projection turns the voxel grid about
    // its slice axis: one row per slice, each voxel column in the column its in-plane position
    // turns to. For a volume whose slice axis is the world z axis and whose rows and columns run
    // along x and y (flipped or swapped; within kAlignedAxisDegrees) that is the
    // camera's view of the volume, and the mappings follow the camera's rays. For any other
    // volume (a tilted or in-plane-rotated grid) the picture is not the camera's view, and the
    // mappings follow the picture: a screen point picks among the voxels of the projection pixel
    // it shows, and a voxel's screen point is where that pixel is drawn.
    //
    // With the camera's rays the mapping can lie off the picture by up to about a projection
    // column (the projection centres the grid at n / 2, not (n - 1) / 2, and rounds its width),
    // and it measures distances as the camera does while the picture is the projection
    // stretched over the rectangle of the turn: by the footprint's diagonal over its width seen
    // at 45 degrees, 1 for a square footprint, 1.054 for a 2:1 one, 1.17 for 4:1. Readers of
    // the screen scale take it from the rendered image's spacing.
    //
    // The voxel a screen point shows: the brightest along its ray (the farthest among equal
    // maxima), or (-1, -1, -1) when the ray meets nothing above -2000 or the point is not finite.
    GxVector3D<double> getVolumeIndexFromScreenPoint(double x, double y) override;
    // The viewport point at which the displayed image shows a voxel index, and its normalised
    // depth; mirrored, flipped, panned and moved with the user transformation as the image is.
    GxVector3D<double> getScreenPointFromVolumeIndex(const GxVector3D<double>& index) override;

    // Rounds half up to a whole degree, which angularPosition keeps as it is, and turns the
    // camera by the folded angle. Views repeat every turn: the folded angle, the cache key and
    // whether the projection is shown mirrored come from the rounded angle reduced to [0, 360),
    // so that 450 shows what 90 shows, -90 what 270 shows, and any number of turns needs at most
    // 180 projections. Throws RuntimeException, changing nothing, for an angle that is not finite.
    virtual void SetAngularPosition(double angle);
    // Lookup key: the folded angle of SetAngularPosition(angle), 0 to 179. Not-finite angles
    // are never in the cache.
    virtual bool isImageInCache(double angle);
    // The cached projection for angle, or null; a hit sets currentAngle to angle as passed.
    virtual GxRenderedImage* getImageFromCache(double angle);
    virtual int getNumberOfImagesInCache();
    // Resamples a projection bilinearly into the image of the projected rectangle, mirrored left
    // to right when mirror is set and flipped top to bottom with vertical flipping, placed at the
    // rectangle's corner plus the pan offset. Destination pixels whose sample position falls
    // outside the projection take the nearest edge value. The projection is only read; the new
    // image is the caller's.
    //
    // Only the part of that image inside the viewport (screen pixels 0 .. width - 1 and
    // 0 .. height - 1) is made, so an image never holds more pixels than the viewport: screenX,
    // screenY, the size and the origin are those of the part, and its pixels are the whole
    // image's, bit for bit. An image wholly outside the viewport has no pixels (0 x 0, or one
    // side 0), placed at the whole image's edge nearest the viewport. Null for a rectangle
    // without area. Large images have their rows split over getNumberOfProcessors() threads.
    //
    // A projection is as wide as the volume's footprint seen at 45 degrees, in units of its
    // larger in-plane spacing, and it is stretched over a rectangle as wide as the footprint's
    // diagonal. For a square footprint the two agree; for other footprints pixels move by a few
    // percent against their voxels' true screen positions.
    virtual GxRenderedImage* InterpolateRenderedImage(GxRenderedImage* image, GxVector3D<unsigned int>& sizeVector,
                                                      bool mirror);
    // The zoom factors SetUserZoom keeps to.
    static constexpr double kSmallestUserZoom = 0.25;
    static constexpr double kLargestUserZoom = 4.0;
    // Clamped to [kSmallestUserZoom, kLargestUserZoom]. Throws RuntimeException, changing
    // nothing, for a factor that is not finite.
    virtual void SetUserZoom(double zoom);
    virtual double GetUserZoom();
    // The zoom factor at which the rectangle of the whole turn (the box the volume sweeps,
    // centred) fits into the viewport, a pixel to spare on each side, so that no angle is
    // cropped: a viewer's fitted view, for the viewport and volume set now. Kept within
    // [kSmallestUserZoom, kLargestUserZoom]; 1 without a volume or for a viewport of fewer than
    // 3 pixels a side.
    double getTurnFittingZoom() const;

    boost::mutex* getRenderingMutex() { return &renderingMutex; }

    // The largest turn, in degrees about any one axis, of a user transformation that the
    // projection renderers draw; a volume turned further must be resampled turned first
    // (GxTurnedVolume).
    static constexpr double kRotationLimitDegrees = 0.001;
    // Whether rotation (degrees about x, y and z, as GxAffineTransformation::getRotationVector
    // gives them) exceeds the limit about any axis. A component that is not a number counts as
    // no turn.
    static bool exceedsRotationLimit(const GxVector3D<double>& rotation)
    {
        return std::fabs(rotation.x()) > kRotationLimitDegrees || std::fabs(rotation.y()) > kRotationLimitDegrees ||
               std::fabs(rotation.z()) > kRotationLimitDegrees;
    }

protected:
    // The projection renderers' SetUserTransformation: stores t's matrix as
    // GxRendererVolume::SetUserTransformation does (RuntimeException for a null t) and tells
    // whether its rotation exceeds the rotation limit, which the renderer then refuses with
    // refuseRotatedTransformation; the refused matrix stays stored.
    bool storesRotatedTransformation(const GxAffineTransformation* t);
    // Throws the refusal of a rotated user transformation: Throwable ("java/lang/Throwable").
    [[noreturn]] static void refuseRotatedTransformation();

    // Where the volume lands on the screen and the whole-pixel rectangle it covers.
    virtual void ProjectBounds();

    void ComputeRayIncrements(GxVector3D<double>& rayOrigin, GxVector3D<double>& dirX, GxVector3D<double>& dirY,
                              GxVector3D<double>& dirZ, GxVector3D<double>& steps, GxVector3D<unsigned int>& counts,
                              double fraction, const GxMatrix<double>& toIndex);

    // The size of every projection of the volume: floor(projectedWidth + 0.499999) columns by
    // floor(projectedHeight + 0.499999) rows.
    GxVector3D<unsigned int> projectionSize() const;
    // The angle rounded half up to a whole degree and reduced to [0, 360): the view it shows.
    static double turnOf(double angle);
    // The cache key of an angle, as isImageInCache and getImageFromCache look it up: its turn
    // less 180 from 180 on.
    static double cacheKeyOf(double angle);
    // Whether the view at angle shows its projection mirrored, seen from behind: a turn of 180
    // or more.
    static bool isSeenFromBehind(double angle);
    // The projection cached under key, which getImageFromCache(angle) returns and makes current
    // for angle; null, changing nothing, when there is none.
    GxRenderedImage* cachedImageAt(double key, double angle);
    // What SetAngularPosition(angle) and the next Render would use, found without changing the
    // renderer's own view: the rounded angle, the folded angle (the key a projection made there
    // is cached under) and the model matrix.
    struct AngularView {
        double angularPosition;
        double foldedAngle;
        GxMatrix<double> modelMatrix;
    };
    AngularView angularViewAt(double angle);
    // The ray that picking walks through viewport pixel (x, y) of the displayed image of
    // projection: from the near face of the projected box, one index unit a step, with as many
    // steps as can still reach the volume. Needs a volume; false when x or y is not finite.
    bool pickingRayAt(double x, double y, const GxRenderedImage& projection, PickingRay& ray);
    // Whether the screen mappings follow the drawn picture rather than the camera's rays: for a
    // grid whose slice axis is off the world z axis, or whose rows and columns are off x and y.
    bool followsThePicture() const;
    // The picture of projection as the last Render fitted it into the viewport, mirrored from
    // 180 degrees on. Needs a volume.
    DrawnPicture drawnPicture(const GxRenderedImage& projection) const;

    // How far the user transformation moved the projected box: between where the volume's
    // centre lands with it and without it, in viewport pixels (x, y) and normalised depth (z).
    GxVector3D<double> userShift() const;
    // Whether the displayed image shows the projection's rows mirrored top to bottom against
    // where its matrices put them: with vertical flipping, or when the slices run down the world
    // z axis (the image shows them in index order), but not both.
    bool showsRowsMirrored(const GxRenderedImage& projection) const;

    double projectedWidth;
    double projectedHeight;
    double rayCountDivisors[2];
    double rotationBounds[6];
    GxMatrix<double> rotationViewMatrix;
    int panOffset[2];
    double angularPosition;
    double foldedAngle;
    GxVector3D<double> initialCameraPosition;
    double baseParallelScale;
    double currentAngle;
    std::map<double, GxRenderedImage*> imageCache;
    boost::mutex renderingMutex;
    GxVoxelSampler* voxelSampler;
};
