/*
 * Produces pictures of a volume projected at a given angle and maps screen points back to voxels,
 * keeping finished projections so that a view is computed only when its key is not yet held.
 * Rendering and projecting ahead both reduce an angle to a key, gather the missing views as
 * records, and run them as one batch whose images the caches then own. Setters validate first,
 * compare with the current state, and empty both caches only when a projection could change.
 * Picking rebuilds the slab, crop and sampling geometry from the cached image of the current
 * angle, so it has to use the same settings as the projection did. A crop box needs a volume and
 * is dropped by the next one, so the volume is set first.
 */
#include <GxRendererProjection2D.h>

#include <DrawnPicture.h>
#include <LinearSampling.h>
#include <PickingRay.h>
#include <PickingRegion.h>
#include <ProjectionBatch.h>
#include <ProjectionColumns.h>
#include <FrontToBackPasses.h>

#include <vlCore/Throwable.h>
#include <vlImage/VolumeExtremes.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

// One projection to make: where it goes in the cache, whether the view it is drawn for is seen
// from behind (which puts an offset slab on the other side of the axis), whether its rays are read
// from behind (the modes read front to back: see readsFromBehind) and its voxel index to turned
// world matrix.
struct GxRendererProjection2D::Projection {
    // The value of keyOf for this view: below 360, or 360 higher when the view from the other side
    // needs a projection of its own.
    double key;
    bool slabBehind;
    bool behind;
    GxMatrix<double> indexToWorldMatrix;
};

namespace {

// Both corners are inclusive, so a whole volume of 512 x 512 x 100 voxels reads "(0, 0, 0) to
// (511, 511, 99)".
std::string boxText(const int* first, const int* last)
{
    return "(" + std::to_string(first[0]) + ", " + std::to_string(first[1]) + ", " + std::to_string(first[2]) +
           ") to (" + std::to_string(last[0]) + ", " + std::to_string(last[1]) + ", " + std::to_string(last[2]) + ")";
}

} // namespace

namespace {

// Turns one view into the batch's form, with the slab as a range along the turned world's y axis.
// For a thickness of 10 and an offset of 20 the range is 15 to 25 from behind and -25 to -15 from
// the front. Picking calls this as well, with null pixels, so both work on the same slab.
ProjectionBatch::View viewOf(const GxMatrix<double>& indexToWorldMatrix, bool slabBehind, bool readBehind,
                             float* pixels, double slabThickness, double slabOffset)
{
    // Seen from behind, the viewing direction is the turned world's +y, else its -y.
    const double centre = slabBehind ? slabOffset : -slabOffset;
    ProjectionBatch::View view{indexToWorldMatrix, centre - slabThickness * 0.5, centre + slabThickness * 0.5, pixels};
    // Separate from slabBehind: mirroring the picture changes the side the rays are read from but
    // leaves the slab where it is.
    view.behind = readBehind;
    return view;
}

} // namespace

// A slab thickness of 0 stands for no slab and a MIDA window width of 0 for no window; the setters
// and fillBatch rely on both.
GxRendererProjection2D::GxRendererProjection2D()
    : mode(GxProjectionMode::maximum), sampling(GxProjectionSampling::NearestColumn), slabThickness(0.0), slabOffset(0.0),
      cropped(false), cropFirst{0, 0, 0}, cropLast{0, 0, 0}, midaGamma(0.0), midaWindowCentre(0.0),
      midaWindowWidth(0.0), lmipThreshold(0.0)
{
}

GxRendererProjection2D::~GxRendererProjection2D()
{
    // The base frees the projections; the depths are this class's.
    for (auto& entry : depthCache) delete entry.second;
}

void GxRendererProjection2D::SetVolume(const Volume* v)
{
    GxRendererVolumeConstrained2D::SetVolume(v);
    if (v == nullptr) return;
    // The crop indices and the measured value range describe the previous volume, so they go
    // together with its projections. Mode, sampling, slab and the mode parameters are not tied to
    // a volume and carry over.
    emptyCache();
    cropped = false;
    lowest.reset();
    highest.reset();
}

void GxRendererProjection2D::SetUserTransformation(const GxAffineTransformation* t)
{
    if (storesRotatedTransformation(t)) refuseRotatedTransformation();
}

// The modes whose result depends on which end of the ray comes first. They get separate keys for
// the two reading sides, need the highest value as well as the lowest, and are picked through the
// batch. checkMode also accepts a mode by this test.
bool GxRendererProjection2D::readsFrontToBack(GxProjectionMode m)
{
    return m == GxProjectionMode::Mida || m == GxProjectionMode::LocalMaximum || m == GxProjectionMode::DepthOfMaximum;
}

// A centred slab is symmetric: a thickness of 10 covers -5 to 5 from either side, so both views
// can share one projection. An offset moves the slab to opposite sides of the axis, and then they
// can not.
bool GxRendererProjection2D::behindDiffers() const { return (hasSlab() && slabOffset != 0.0) || readsFrontToBack(mode); }

bool GxRendererProjection2D::readsFromBehind(double angle) const
{
    // The picture is the projection drawn as the camera sees it, or mirrored top to bottom
    // (vertical flipping, or slices that run down the world z axis): a mirrored picture shows the
    // volume as seen from the other side, so that is the side its rays are read from.
    const bool slicesRunDown = (modelMatrix * volumeToWorldMatrix)(2, 2) < 0.0;
    // The two kinds of mirroring cancel: with vertical flipping on and slices running down, the
    // inner comparison is false and the side is simply the one the view is seen from. Exactly one
    // of them swaps the side.
    return isSeenFromBehind(angle) != (verticalFlipping != slicesRunDown);
}

void GxRendererProjection2D::setVerticalFlipping(bool flip)
{
    // Flipping turns which side the modes read front to back look from, and with it their
    // projections.
    if (flip != verticalFlipping && readsFrontToBack(mode)) emptyCache();
    GxRendererVolumeConstrained2D::setVerticalFlipping(flip);
}

void GxRendererProjection2D::checkMode(GxProjectionMode m)
{
    // An enumeration value can hold a number that names no mode, so the value is tested against
    // the modes handled here and its number is reported.
    if (m != GxProjectionMode::maximum && m != GxProjectionMode::minimum && m != GxProjectionMode::average &&
        !readsFrontToBack(m)) {
        throw RuntimeException("unknown projection mode " + std::to_string(static_cast<int>(m)),
                               kIllegalArgumentException);
    }
}

// Checks the parameters whatever the mode, since they are stored for a later change of mode. A
// window width of 0 passes here because it means no window; SetMidaWindow is stricter and demands
// a positive one.
void GxRendererProjection2D::checkModeParameters(const GxProjectionSettings& settings)
{
    if (!std::isfinite(settings.midaGamma) || settings.midaGamma < -1.0 || settings.midaGamma > 1.0) {
        throw RuntimeException("MIDA gamma must be a finite number from -1 to 1, not " +
                                   std::to_string(settings.midaGamma),
                               kIllegalArgumentException);
    }
    if (!std::isfinite(settings.midaWindowCentre) || !std::isfinite(settings.midaWindowWidth) ||
        settings.midaWindowWidth < 0.0) {
        throw RuntimeException("MIDA window must have a finite centre and a finite width that is not negative, not " +
                                   std::to_string(settings.midaWindowCentre) + " and " +
                                   std::to_string(settings.midaWindowWidth),
                               kIllegalArgumentException);
    }
    if (!std::isfinite(settings.lmipThreshold)) {
        throw RuntimeException("local maximum threshold must be a finite physical value, not " +
                                   std::to_string(settings.lmipThreshold),
                               kIllegalArgumentException);
    }
}

void GxRendererProjection2D::SetProjectionMode(GxProjectionMode m)
{
    checkMode(m);
    // Setting the current mode again keeps the cache, so repeated calls cost no new projections.
    if (m == mode) return;
    mode = m;
    emptyCache();
}

void GxRendererProjection2D::SetMidaGamma(double gamma)
{
    // Changes one field of a copy and hands the whole back, so that SetProjectionSettings alone
    // decides whether the cache has to be emptied. The other parameter setters below work the same
    // way.
    GxProjectionSettings settings = GetProjectionSettings();
    settings.midaGamma = gamma;
    checkModeParameters(settings);
    SetProjectionSettings(settings);
}

void GxRendererProjection2D::SetMidaWindow(double centre, double width)
{
    // Written as a negated comparison so that a NaN width is refused too; an infinite one gets
    // past this test and is caught by checkModeParameters.
    if (!(width > 0.0)) {
        throw RuntimeException("MIDA window width must be a positive finite number, not " + std::to_string(width),
                               kIllegalArgumentException);
    }
    GxProjectionSettings settings = GetProjectionSettings();
    settings.midaWindowCentre = centre;
    settings.midaWindowWidth = width;
    checkModeParameters(settings);
    SetProjectionSettings(settings);
}

void GxRendererProjection2D::ClearMidaWindow()
{
    GxProjectionSettings settings = GetProjectionSettings();
    settings.midaWindowCentre = 0.0;
    // It is the width of 0 that removes the window: fillBatch then spreads the opacity over the
    // volume's own value range.
    settings.midaWindowWidth = 0.0;
    SetProjectionSettings(settings);
}

void GxRendererProjection2D::SetLocalMaximumThreshold(double threshold)
{
    GxProjectionSettings settings = GetProjectionSettings();
    settings.lmipThreshold = threshold;
    checkModeParameters(settings);
    SetProjectionSettings(settings);
}

void GxRendererProjection2D::SetSampling(GxProjectionSampling s)
{
    if (s != GxProjectionSampling::NearestColumn && s != GxProjectionSampling::Linear) {
        throw RuntimeException("unknown projection sampling " + std::to_string(static_cast<int>(s)),
                               kIllegalArgumentException);
    }
    if (s == sampling) return;
    sampling = s;
    emptyCache();
}

// A snapshot that can be compared and passed to another renderer. Without a crop the corners keep
// the defaults of the settings type, and the cropped flag tells that they carry no box.
GxProjectionSettings GxRendererProjection2D::GetProjectionSettings() const
{
    GxProjectionSettings settings;
    settings.mode = mode;
    settings.sampling = sampling;
    settings.slabThickness = slabThickness;
    settings.slabOffset = slabOffset;
    settings.cropped = cropped;
    settings.midaGamma = midaGamma;
    settings.midaWindowCentre = midaWindowCentre;
    settings.midaWindowWidth = midaWindowWidth;
    settings.lmipThreshold = lmipThreshold;
    if (cropped) {
        settings.cropFirst = getCropBoxFirst();
        settings.cropLast = getCropBoxLast();
    }
    return settings;
}

// Applies a whole set of settings with at most one emptying of the cache, where separate setters
// could empty it several times. The box is clipped to this renderer's volume first, so a cropped
// setting needs a volume.
void GxRendererProjection2D::SetProjectionSettings(const GxProjectionSettings& settings)
{
    // Every check before the first change: a refused value leaves the renderer as it was.
    checkMode(settings.mode);
    checkModeParameters(settings);
    if (settings.sampling != GxProjectionSampling::NearestColumn && settings.sampling != GxProjectionSampling::Linear) {
        throw RuntimeException("unknown projection sampling " + std::to_string(static_cast<int>(settings.sampling)),
                               kIllegalArgumentException);
    }
    // Only exactly 0 means no slab. A negative or NaN thickness also differs from 0, so it reaches
    // checkSlab and is refused.
    if (settings.slabThickness != 0.0) checkSlab(settings.slabThickness, settings.slabOffset);
    int from[3] = {0, 0, 0}, to[3] = {0, 0, 0};
    bool whole = true;
    if (settings.cropped) {
        const int first[3] = {settings.cropFirst.x(), settings.cropFirst.y(), settings.cropFirst.z()};
        const int last[3] = {settings.cropLast.x(), settings.cropLast.y(), settings.cropLast.z()};
        // clipCrop throws for an empty box or one outside the volume, which is still before the
        // first change. A box that covers the whole volume comes back as no crop.
        whole = !clipCrop(first, last, from, to);
    }
    // The comparison uses the clipped box, because that is what the renderer stores. A box of -5
    // to 600 on an axis of 512 voxels therefore equals a stored 0 to 511 there.
    GxProjectionSettings clipped = settings;
    clipped.cropped = !whole;
    clipped.cropFirst = GxVector3D<int>(from[0], from[1], from[2]);
    clipped.cropLast = GxVector3D<int>(to[0], to[1], to[2]);
    // The parameters are kept whatever the mode, for when it changes; the cache only empties for
    // what changes the projections.
    const bool same = GetProjectionSettings() == clipped;
    midaGamma = settings.midaGamma;
    // Without a window the centre has no effect and is stored as 0, so a stale centre can not make
    // two windowless states look different.
    midaWindowCentre = settings.midaWindowWidth > 0.0 ? settings.midaWindowCentre : 0.0;
    midaWindowWidth = settings.midaWindowWidth;
    lmipThreshold = settings.lmipThreshold;
    if (same) return;
    mode = settings.mode;
    sampling = settings.sampling;
    slabThickness = settings.slabThickness;
    // An offset without a slab is dropped for the same reason, as ClearSlab does.
    slabOffset = settings.slabThickness != 0.0 ? settings.slabOffset : 0.0;
    cropped = !whole;
    std::copy(from, from + 3, cropFirst);
    std::copy(to, to + 3, cropLast);
    emptyCache();
}

void GxRendererProjection2D::checkSlab(double thickness, double offset)
{
    // The negated comparison also catches NaN, and the second test catches infinity.
    if (!(thickness > 0.0) || !std::isfinite(thickness)) {
        throw RuntimeException("slab thickness must be a positive finite number of millimetres, not " +
                                   std::to_string(thickness),
                               kIllegalArgumentException);
    }
    if (!std::isfinite(offset)) {
        throw RuntimeException("slab offset must be a finite number of millimetres, not " + std::to_string(offset),
                               kIllegalArgumentException);
    }
}

void GxRendererProjection2D::SetSlab(double thickness, double offset)
{
    checkSlab(thickness, offset);
    // Both values are compared, since moving a slab of unchanged thickness changes the projections
    // just as resizing it does.
    if (thickness == slabThickness && offset == slabOffset) return;
    slabThickness = thickness;
    slabOffset = offset;
    emptyCache();
}

void GxRendererProjection2D::ClearSlab()
{
    if (!hasSlab()) return;
    slabThickness = 0.0;
    slabOffset = 0.0;
    emptyCache();
}

void GxRendererProjection2D::SetCropBox(const GxVector3D<int>& first, const GxVector3D<int>& last)
{
    const int from[3] = {first.x(), first.y(), first.z()}, to[3] = {last.x(), last.y(), last.z()};
    setCrop(from, to);
}

void GxRendererProjection2D::SetCropBoxInPatientCoordinates(const double* const bounds)
{
    if (volume == nullptr) throw RuntimeException("a crop box needs a volume", kIllegalArgumentException);
    // The volume gives the matrix from index to patient; the box arrives in patient coordinates,
    // so the inverse is needed.
    GxMatrix<double> indexFromPatient;
    volume->getIndexToPatientMatrix().getInverse(indexFromPatient);
    SetCropBoxInFrame(bounds, indexFromPatient);
}

// Converts the box to voxel indices and passes it to setCrop, which refuses a box that holds no
// voxel. CropBoxInFrame by itself can return such a range without complaint.
void GxRendererProjection2D::SetCropBoxInFrame(const double* const bounds, const GxMatrix<double>& indexFromFrame)
{
    if (volume == nullptr) throw RuntimeException("a crop box needs a volume", kIllegalArgumentException);
    GxVector3D<int> first, last;
    CropBoxInFrame(bounds, indexFromFrame, volume->getDimensions(), first, last);
    const int from[3] = {first.x(), first.y(), first.z()}, to[3] = {last.x(), last.y(), last.z()};
    setCrop(from, to);
}

// Maps a box, given as low and high pairs for x, y and z, to the index range of the voxels whose
// indices lie within it on each axis. In a turned frame the result is the index box enclosing all
// eight corners, which can hold voxels outside the original box. The range may come back empty or
// outside the volume; ClipCropBox turns that into an exception.
void GxRendererProjection2D::CropBoxInFrame(const double* const bounds, const GxMatrix<double>& indexFromFrame,
                                            const GxVector3D<unsigned int>& dimensions, GxVector3D<int>& first,
                                            GxVector3D<int>& last)
{
    for (int k = 0; k < 6; ++k) {
        if (!std::isfinite(bounds[k])) {
            throw RuntimeException("crop box bounds must be finite, not " + std::to_string(bounds[k]),
                                   kIllegalArgumentException);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (bounds[2 * axis] > bounds[2 * axis + 1]) {
            throw RuntimeException("crop box bounds " + std::to_string(bounds[2 * axis]) + " to " +
                                       std::to_string(bounds[2 * axis + 1]) + " on axis " + std::to_string(axis) +
                                       " hold nothing",
                                   kIllegalArgumentException);
        }
    }
    // Starting from infinities of opposite sign lets the first corner set both limits, whatever
    // its value.
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of the corner number choose low or high on each axis: corner 5 is binary 101
        // and takes the high x, the low y and the high z.
        const GxVector3D<double> index =
            transformAsPoint(indexFromFrame, GxVector3D<double>(bounds[corner & 1], bounds[2 + ((corner >> 1) & 1)],
                                                                  bounds[4 + ((corner >> 2) & 1)]));
        // Finite bounds can still give infinite or NaN indices through the matrix, and those could
        // not be converted to whole numbers below.
        if (!std::isfinite(index.x()) || !std::isfinite(index.y()) || !std::isfinite(index.z())) {
            throw RuntimeException("crop box corner maps to no voxel index: the frame's matrix is not finite",
                                   kIllegalArgumentException);
        }
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], index[axis]);
            high[axis] = std::max(high[axis], index[axis]);
        }
    }
    // The whole indices within [low, high]. Clamping to one index beyond the volume on either side
    // keeps an empty range empty, or at least outside, and the values within an int.
    int from[3], to[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double beyond = static_cast<double>(dimensions[axis]);
        // Limits of 2.3 and 5.7 give indices 3 to 5. Limits of 2.3 and 2.7 give 3 to 2, which is
        // empty. On an axis of 100 voxels, 250 to 300 becomes 100 to 100, one past the last index,
        // and is refused as outside.
        from[axis] = static_cast<int>(std::min(std::max(std::ceil(low[axis]), -1.0), beyond));
        to[axis] = static_cast<int>(std::min(std::max(std::floor(high[axis]), -1.0), beyond));
    }
    first = GxVector3D<int>(from[0], from[1], from[2]);
    last = GxVector3D<int>(to[0], to[1], to[2]);
}

// Clips a box against the current volume and writes the result to from and to, changing no member.
// Returns false when the clipped box is the whole volume, which the callers store as no crop.
bool GxRendererProjection2D::clipCrop(const int* first, const int* last, int* from, int* to) const
{
    if (volume == nullptr) throw RuntimeException("a crop box needs a volume", kIllegalArgumentException);
    GxVector3D<int> clippedFirst, clippedLast;
    const bool cropping = ClipCropBox(GxVector3D<int>(first[0], first[1], first[2]),
                                      GxVector3D<int>(last[0], last[1], last[2]), volume->getDimensions(),
                                      clippedFirst, clippedLast);
    for (int axis = 0; axis < 3; ++axis) {
        from[axis] = clippedFirst[axis];
        to[axis] = clippedLast[axis];
    }
    return cropping;
}

// Intersects an inclusive box with a volume of size d and tells whether anything is cut away. A
// reversed box and one that misses the volume throw with different messages. From and to are
// written only after all three axes have passed.
bool GxRendererProjection2D::ClipCropBox(const GxVector3D<int>& first, const GxVector3D<int>& last,
                                         const GxVector3D<unsigned int>& d, GxVector3D<int>& from, GxVector3D<int>& to)
{
    const int firstIndex[3] = {first.x(), first.y(), first.z()}, lastIndex[3] = {last.x(), last.y(), last.z()};
    for (int axis = 0; axis < 3; ++axis) {
        if (lastIndex[axis] < firstIndex[axis]) {
            throw RuntimeException("crop box " + boxText(firstIndex, lastIndex) + " is empty", kIllegalArgumentException);
        }
    }
    int low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        // The size is unsigned but the indices are signed, so it is capped before the conversion;
        // otherwise a huge size would turn negative.
        const int size = static_cast<int>(std::min<unsigned int>(d[axis], INT32_MAX));
        low[axis] = std::max(firstIndex[axis], 0);
        high[axis] = std::min(lastIndex[axis], size - 1);
        // On an axis of 100 voxels, a box of 120 to 130 gives a low of 120 and a high of 99. An
        // axis of size 0 gives a high of -1 and fails here for every box.
        if (low[axis] > high[axis]) {
            throw RuntimeException("crop box " + boxText(firstIndex, lastIndex) + " holds no voxel of the volume of " +
                                       std::to_string(d.x()) + " x " + std::to_string(d.y()) + " x " +
                                       std::to_string(d.z()) + " voxels",
                                   kIllegalArgumentException);
        }
    }
    from = GxVector3D<int>(low[0], low[1], low[2]);
    to = GxVector3D<int>(high[0], high[1], high[2]);
    bool whole = true;
    for (int axis = 0; axis < 3; ++axis) whole = whole && low[axis] == 0 && high[axis] == static_cast<int>(d[axis]) - 1;
    return !whole;
}

void GxRendererProjection2D::setCrop(const int* first, const int* last)
{
    int from[3], to[3];
    const bool whole = !clipCrop(first, last, from, to);
    // Two cases leave the projections as they are: the same clipped box again, and a whole-volume
    // box when nothing is cropped. The stored corners count only while cropped is set, so that
    // flag is tested before they are compared.
    if (!whole && cropped && std::equal(from, from + 3, cropFirst) && std::equal(to, to + 3, cropLast)) return;
    if (whole && !cropped) return;
    cropped = !whole;
    std::copy(from, from + 3, cropFirst);
    std::copy(to, to + 3, cropLast);
    emptyCache();
}

void GxRendererProjection2D::ClearCropBox()
{
    if (!cropped) return;
    // The corners may keep their old values, because the getters read them only while cropped is
    // set.
    cropped = false;
    emptyCache();
}

GxVector3D<int> GxRendererProjection2D::getCropBoxFirst() const
{
    if (cropped) return GxVector3D<int>(cropFirst[0], cropFirst[1], cropFirst[2]);
    return GxVector3D<int>(0, 0, 0);
}

GxVector3D<int> GxRendererProjection2D::getCropBoxLast() const
{
    if (cropped) return GxVector3D<int>(cropLast[0], cropLast[1], cropLast[2]);
    // Without a volume the last index is -1 against a first index of 0, which describes an empty
    // range.
    if (volume == nullptr) return GxVector3D<int>(-1, -1, -1);
    const GxVector3D<unsigned int> d = volume->getDimensions();
    return GxVector3D<int>(static_cast<int>(d.x()) - 1, static_cast<int>(d.y()) - 1, static_cast<int>(d.z()) - 1);
}

// Frees the images as well as the entries, so pointers obtained from getImageFromCache or
// getDepthFromCache are dangling afterwards. The two caches are emptied together because a depth
// image belongs to the value image of the same key.
void GxRendererProjection2D::emptyCache()
{
    for (auto& entry : imageCache) delete entry.second;
    imageCache.clear();
    for (auto& entry : depthCache) delete entry.second;
    depthCache.clear();
}

// The cache key of an angle under the current mode, slab and mirroring. With a folded key of 30, a
// view that needs its own projection from behind is stored at 390; where both sides look alike,
// both use 30. The key depends on the settings, so whatever changes its meaning must also empty
// the caches.
double GxRendererProjection2D::keyOf(double angle) const
{
    // Projections seen from behind lie 360 above the keys of the views in front, which are all
    // below 360.
    const double key = cacheKeyOf(angle);
    // For a given mirroring the reading side changes exactly when the viewing side does, so this
    // one step of 360 also keeps the two positions of an offset slab apart.
    if (readsFrontToBack(mode)) return readsFromBehind(angle) ? key + 360.0 : key;
    return behindDiffers() && isSeenFromBehind(angle) ? key + 360.0 : key;
}

bool GxRendererProjection2D::isImageInCache(double angle)
{
    // A NaN key would break the ordering or matching of keys in the cache, so an angle that is not
    // finite counts as not held.
    if (!std::isfinite(angle)) return false;
    return imageCache.find(keyOf(angle)) != imageCache.end();
}

// The image still belongs to the cache; the caller must not delete it, and it lasts only until the
// cache is emptied or the entry is adopted by another renderer.
GxRenderedImage* GxRendererProjection2D::getImageFromCache(double angle)
{
    if (!std::isfinite(angle)) return nullptr;
    return cachedImageAt(keyOf(angle), angle);
}

// Measures the volume on first need and remembers the result until another volume is set. In the
// front-to-back modes highest is filled as well once this returns, which fillBatch relies on.
// Needs a volume.
double GxRendererProjection2D::lowestValue()
{
    // The front-to-back modes also need the highest; one read measures both.
    if (!lowest || (!highest && readsFrontToBack(mode))) {
        const std::pair<double, double> range = com::velorn::imaging::physicalValueRange(*volume);
        lowest = range.first;
        highest = range.second;
    }
    return *lowest;
}

GxRenderedImage* GxRendererProjection2D::GenerateImage()
{
    ProjectBounds();
    GxVector3D<unsigned int> size = projectionSize();
    GxRenderedImage* image = getImageFromCache(angularPosition);
    const bool behind = isSeenFromBehind(angularPosition);
    if (image == nullptr) {
        std::vector<Projection> wanted{
            {keyOf(angularPosition), behind, readsAt(angularPosition), modelMatrix * volumeToWorldMatrix}};
        // The pointer comes back from project but is already owned by the cache; only the fitted
        // picture made from it below is returned.
        image = project(wanted).front();
        // Picking answers for the image on screen, as after a cache hit.
        currentAngle = angularPosition;
    }
    // The lookup can count on an entry: renderingDepth is set only in the depth mode, project
    // stores a depth image beside each value image in that mode, and a change of mode empties both
    // caches.
    if (renderingDepth) return InterpolateRenderedImage(depthCache.at(keyOf(angularPosition)), size, behind);
    return InterpolateRenderedImage(image, size, behind);
}

// Fills the cache for several angles in one batch and returns the number of projections really
// made. Angles whose key is cached or already listed add nothing, so asking for 30 twice counts
// once.
int GxRendererProjection2D::ProjectAngles(const std::vector<double>& angles)
{
    ProjectionBatch::checkAngles(volume, angles);
    std::vector<Projection> wanted;
    for (const double angle : angles) {
        const AngularView view = angularViewAt(angle);
        const double key = keyOf(view.angularPosition);
        if (imageCache.count(key) != 0) continue;
        if (std::any_of(wanted.begin(), wanted.end(), [key](const Projection& p) { return p.key == key; })) continue;
        // The matrix comes from the view of this angle, not from the member modelMatrix, which
        // belongs to the renderer's own angular position.
        wanted.push_back({key, isSeenFromBehind(view.angularPosition), readsAt(view.angularPosition),
                          view.modelMatrix * volumeToWorldMatrix});
    }
    return static_cast<int>(project(wanted).size());
}

// Moves projections from another renderer of the same volume into this one instead of computing
// them again, and returns how many moved. It takes nothing unless the settings and projection size
// agree. Vertical flipping has to agree only in the front-to-back modes, where it decides the
// reading side.
int GxRendererProjection2D::AdoptProjections(GxRendererProjection2D& other)
{
    if (&other == this || volume == nullptr || other.volume != volume ||
        other.GetProjectionSettings() != GetProjectionSettings() ||
        (readsFrontToBack(mode) && other.verticalFlipping != verticalFlipping) || other.projectedWidth != projectedWidth ||
        other.projectionSize() != projectionSize()) {
        return 0;
    }
    int taken = 0;
    for (auto entry = other.imageCache.begin(); entry != other.imageCache.end();) {
        // Keys from 360 on hold the views from behind of an offset slab and the projections read
        // from behind (keyOf): the key's angle or the one half a turn on.
        const double key = entry->first;
        const double turn = key < 360.0 ? key : key - 360.0;
        // A key of 390 gives a turn of 30. If keyOf(30) is 390 the angle is 30, otherwise 210 is
        // tried, and the test below confirms that it really leads back to 390.
        const double angle = keyOf(turn) == key ? turn : turn + 180.0;
        // Equal keys are not enough: the user transformations of the two renderers may differ, so
        // the matrix stored with the image must equal the one this renderer would use at that
        // angle.
        const bool alike = imageCache.count(key) == 0 && keyOf(angle) == key &&
                           entry->second->indexToWorldMatrix ==
                               angularViewAt(angle).modelMatrix * volumeToWorldMatrix;
        if (!alike) {
            ++entry;
            continue;
        }
        imageCache.emplace(key, entry->second);
        const auto depth = other.depthCache.find(key);
        if (depth != other.depthCache.end()) {
            depthCache.emplace(key, depth->second);
            other.depthCache.erase(depth);
        }
        // Ownership passes with the pointer, so the entry has to leave the other cache or both
        // renderers would delete the image. The erase returns the next entry, which keeps the loop
        // valid.
        entry = other.imageCache.erase(entry);
        ++taken;
    }
    // Both renderers show the same volume, so a range already measured by the other saves reading
    // the volume again.
    if (!lowest) lowest = other.lowest;
    if (!highest) highest = other.highest;
    return taken;
}

GxRenderedImage* GxRendererProjection2D::RenderDepth()
{
    if (volume == nullptr) throw RuntimeException("a depth picture needs a volume", kIllegalArgumentException);
    if (mode != GxProjectionMode::DepthOfMaximum) {
        throw RuntimeException("a depth picture needs the depth-of-maximum mode", kIllegalArgumentException);
    }
    // Render's own steps, GenerateImage fitting the depths instead of the values.
    struct Depths {
        bool& flag;
        explicit Depths(bool& f) : flag(f) { flag = true; }
        // Clearing the flag in a destructor resets it even when Render throws; left set, the next
        // ordinary Render would look for depths.
        ~Depths() { flag = false; }
    } depths(renderingDepth);
    return Render();
}

// Returns the cache's own image, or null when the angle is not finite or has no depths, as in
// every mode but the depth mode.
GxRenderedImage* GxRendererProjection2D::getDepthFromCache(double angle)
{
    if (!std::isfinite(angle)) return nullptr;
    const auto found = depthCache.find(keyOf(angle));
    return found == depthCache.end() ? nullptr : found->second;
}

// The length of the volume's depth range at an angle, worked out from the matrix of that view. It
// needs neither a cached projection nor the depth mode.
double GxRendererProjection2D::GetDepthExtent(double angle)
{
    if (volume == nullptr) throw RuntimeException("a depth extent needs a volume", kIllegalArgumentException);
    if (!std::isfinite(angle)) {
        throw RuntimeException("cannot measure the depth at angle " + std::to_string(angle) +
                                   ": angular positions must be finite numbers of degrees",
                               kIllegalArgumentException);
    }
    const AngularView view = angularViewAt(angle);
    double low, high;
    FrontToBackPasses::depthRange(*volume, view.modelMatrix * volumeToWorldMatrix, low, high);
    return high - low;
}

// Makes the wanted projections in one batch and puts them in the caches, returning them in the
// order of wanted. The keys must be distinct and not yet cached, because emplace does not replace
// an existing entry; both callers see to that.
std::vector<GxRenderedImage*> GxRendererProjection2D::project(const std::vector<Projection>& wanted)
{
    if (wanted.empty()) return {};

    const GxVector3D<unsigned int> size = projectionSize();
    ProjectionBatch batch;
    fillBatch(batch);

    // The images stay owned here until the batch has finished, so an exception from the run frees
    // them and leaves the caches as they were.
    std::vector<std::unique_ptr<GxRenderedImage>> images, depths;
    for (const Projection& p : wanted) {
        GxMatrix<double> worldToIndexMatrix(4, 4);
        p.indexToWorldMatrix.getInverse(worldToIndexMatrix);
        images.emplace_back(ProjectionBatch::newImage(size, worldToIndexMatrix, p.indexToWorldMatrix));
        if (mode == GxProjectionMode::DepthOfMaximum)
            depths.emplace_back(ProjectionBatch::newImage(size, worldToIndexMatrix, p.indexToWorldMatrix));
    }
    // The depth mode's projection read from behind comes with the one read from the front of the
    // same matrix and slab, when both are wanted: the maximum does not depend on the order of the
    // samples, and its nearest voxel from behind is its farthest from the front.
    const bool pairs = mode == GxProjectionMode::DepthOfMaximum;
    const bool offsetSlab = hasSlab() && slabOffset != 0.0;
    // twin[i]: the view from behind made with view i, or wanted.size().
    std::vector<std::size_t> twin(wanted.size(), wanted.size());
    std::vector<bool> paired(wanted.size(), false);
    if (pairs) {
        std::map<double, std::size_t> behindOf;
        // Views from behind are filed under the key of their counterpart in front: one with key
        // 390 is filed under 30, where the view with key 30 finds it.
        for (std::size_t i = 0; i < wanted.size(); ++i)
            if (wanted[i].behind) behindOf.emplace(wanted[i].key - 360.0, i);
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto found = wanted[i].behind ? behindOf.end() : behindOf.find(wanted[i].key);
            if (found == behindOf.end() || paired[found->second]) continue;
            const Projection& other = wanted[found->second];
            // A matching key alone does not make a pair. With a different matrix, or an offset
            // slab on the other side of the axis, the two views pass through different samples and
            // are projected separately.
            if (!(other.indexToWorldMatrix == wanted[i].indexToWorldMatrix) ||
                (offsetSlab && other.slabBehind != wanted[i].slabBehind))
                continue;
            twin[i] = found->second;
            paired[found->second] = true;
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A paired view gets no entry of its own in the batch; its buffers are filled through the
        // view it was paired with.
        if (paired[i]) continue;
        const Projection& p = wanted[i];
        batch.views.push_back(
            viewOf(p.indexToWorldMatrix, p.slabBehind, p.behind, images[i]->getData(), slabThickness, slabOffset));
        if (!depths.empty()) batch.views.back().depths = depths[i]->getData();
        if (twin[i] == wanted.size()) continue;
        // The twin's own image buffers receive the results from behind, so it is cached below
        // under its own key like any other.
        batch.views.back().behindPixels = images[twin[i]]->getData();
        batch.views.back().behindDepths = depths[twin[i]]->getData();
    }
    batch.run();

    std::vector<GxRenderedImage*> made;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        imageCache.emplace(wanted[i].key, images[i].get());
        // Released only after the cache has taken the pointer, so the image has an owner at every
        // moment.
        made.push_back(images[i].release());
        if (!depths.empty()) depthCache.emplace(wanted[i].key, depths[i].release());
    }
    return made;
}


// Copies the settings into a batch, all but the views. Projecting and picking both start from
// here, which keeps a picked voxel consistent with the pixel shown. In some modes it reads the
// volume to measure its values.
void GxRendererProjection2D::fillBatch(ProjectionBatch& batch)
{
    const GxVector3D<unsigned int> size = projectionSize();
    batch.volume = volume;
    batch.mode = mode;
    batch.sampling = sampling;
    batch.projectedWidth = projectedWidth;
    batch.width = size.x();
    batch.rows = size.y();
    batch.hasSlab = hasSlab();
    // Without a crop these getters give the whole volume, so the batch receives valid limits
    // either way.
    const GxVector3D<int> first = getCropBoxFirst(), last = getCropBoxLast();
    for (int axis = 0; axis < 3; ++axis) {
        batch.cropFirst[axis] = first[axis];
        batch.cropLast[axis] = last[axis];
    }
    // The maximum mode keeps the batch's default instead and so avoids measuring the volume.
    if (mode != GxProjectionMode::maximum) batch.emptyValue = static_cast<float>(lowestValue());
    if (!readsFrontToBack(mode)) return;
    batch.valueLow = lowestValue();
    // Valid only because lowestValue ran just before in a front-to-back mode; that call fills
    // highest too.
    batch.valueHigh = *highest;
    batch.midaGamma = midaGamma;
    // A window with centre 300 and width 400 gives opacity limits of 100 and 500. Without a window
    // the limits are the lowest and highest values of the volume.
    batch.opacityLow = midaWindowWidth > 0.0 ? midaWindowCentre - 0.5 * midaWindowWidth : batch.valueLow;
    batch.opacityHigh = midaWindowWidth > 0.0 ? midaWindowCentre + 0.5 * midaWindowWidth : batch.valueHigh;
    batch.lmipThreshold = lmipThreshold;
}

// Finds the voxel index behind a screen point, by the rule of the current mode: the darkest, the
// brightest, the crossing with a plane, or the front-to-back pick. Without a volume or a cached
// image at the current angle it returns zeros, while a point that misses the picture gives -1 on
// each axis, so callers can tell the two apart.
GxVector3D<double> GxRendererProjection2D::getVolumeIndexFromScreenPoint(double x, double y)
{
    if (volume == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    GxRenderedImage* image = getImageFromCache(currentAngle);
    if (image == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    const GxVector3D<double> nothing(-1.0, -1.0, -1.0);

    // The same sign rule as in viewOf; the two must stay in step, or picking would search a
    // different slab from the one projected.
    const double centre = isSeenFromBehind(currentAngle) ? slabOffset : -slabOffset;
    // An average has no single voxel to point at, so its pick is where the ray meets the middle of
    // the slab, or the plane through the axis when there is no slab.
    const double plane = hasSlab() ? centre : 0.0;
    const GxVector3D<int> first = getCropBoxFirst(), last = getCropBoxLast();
    // The region keeps a pointer to the cached image's matrix, so it may be used only while that
    // image stays in the cache.
    const PickingRegion region{{first.x(), first.y(), first.z()},
                               {last.x(), last.y(), last.z()},
                               hasSlab(),
                               centre - slabThickness * 0.5,
                               centre + slabThickness * 0.5,
                               &image->indexToWorldMatrix,
                               volume->getDimensionZ()};
    if (readsFrontToBack(mode)) {
        double column;
        unsigned int slice;
        if (!std::isfinite(x) || !std::isfinite(y) || !drawnPicture(*image).positionAt(x, y, column, slice)) {
            return nothing;
        }
        ProjectionBatch batch;
        fillBatch(batch);
        // A view without pixel buffers, used only to pick. It takes the slab side and the reading
        // side separately, just as GenerateImage does.
        batch.views.push_back(
            viewOf(image->indexToWorldMatrix, isSeenFromBehind(currentAngle), readsAt(currentAngle), nullptr,
                   slabThickness, slabOffset));
        return batch.pickFrontToBack(column, slice);
    }
    if (samplesLinearly(*image)) {
        double column;
        unsigned int slice;
        if (!std::isfinite(x) || !std::isfinite(y) || !drawnPicture(*image).positionAt(x, y, column, slice)) {
            return nothing;
        }
        const ProjectionColumns columns(*volume, image->indexToWorldMatrix, projectedWidth, image->getWidth());
        // The front-to-back modes have already returned above; their cases are listed so that the
        // switch names all the modes, and only the maximum goes on past it.
        switch (mode) {
        case GxProjectionMode::minimum:
            return region.darkestSampled(LinearSampling::Lines(columns), column, slice, *voxelSampler);
        case GxProjectionMode::average:
            return region.crossingSampled(columns, column, slice, plane);
        case GxProjectionMode::Mida:
        case GxProjectionMode::LocalMaximum:
        case GxProjectionMode::DepthOfMaximum:
        case GxProjectionMode::maximum:
            break;
        }
        // The value of a stored 0 in the slice, which the maximum blends beside what counts.
        const double darkest = volume->getRescaleSlopeAndIntercept()[slice].second;
        return region.brightestSampled(LinearSampling::Lines(columns), column, slice, *voxelSampler, darkest);
    }
    if (followsThePicture()) {
        DrawnPicture::Pixel pixel;
        if (!std::isfinite(x) || !std::isfinite(y) || !drawnPicture(*image).pixelAt(x, y, pixel)) return nothing;
        switch (mode) {
        case GxProjectionMode::minimum:
            return region.darkestIn(pixel, *voxelSampler);
        case GxProjectionMode::average: {
            // The plane passes through the pixel's voxels when it lies within half a column's
            // width (the larger in-plane spacing) beyond the nearest of them.
            const GxVector3D<double>& spacing = volume->getSpacing();
            // With in-plane spacings of 0.5 and 0.7 the tolerance is 0.35.
            return region.crossingIn(pixel, plane, 0.5 * std::max(spacing.x(), spacing.y()));
        }
        case GxProjectionMode::Mida:
        case GxProjectionMode::LocalMaximum:
        case GxProjectionMode::DepthOfMaximum:
        case GxProjectionMode::maximum:
            break;
        }
        return region.brightestIn(pixel, *voxelSampler);
    }

    // The remaining case, neither sampled linearly nor following the drawn pixels, searches along
    // the geometric ray through the screen point.
    PickingRay ray;
    if (!pickingRayAt(x, y, *image, ray)) return nothing;
    switch (mode) {
    case GxProjectionMode::minimum:
        return region.darkestAlong(ray);
    case GxProjectionMode::average:
        return region.crossingAlong(ray, plane);
    case GxProjectionMode::Mida:
    case GxProjectionMode::LocalMaximum:
    case GxProjectionMode::DepthOfMaximum:
    case GxProjectionMode::maximum:
        break;
    }
    return region.brightestAlong(ray);
}

// The counterpart of picking, for the image at the current angle. Only linear sampling needs its
// own answer; the base class handles the rest. Without a volume or a cached image it returns
// zeros.
GxVector3D<double> GxRendererProjection2D::getScreenPointFromVolumeIndex(const GxVector3D<double>& index)
{
    if (volume == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    GxRenderedImage* image = getImageFromCache(currentAngle);
    if (image == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    if (!samplesLinearly(*image)) return GxRendererVolumeConstrained2D::getScreenPointFromVolumeIndex(index);
    // The picture draws every position where its ray's column lies; the depth is the camera's.
    const GxVector3D<double> p = transformAsPoint(rotationViewMatrix * image->indexToWorldMatrix, index);
    const GxVector3D<double> drawn = drawnPicture(*image).screenPoint(index, false);
    // The screen position comes from the drawn picture and the depth from the camera
    // transformation, with the user's shift added to the depth here.
    return GxVector3D<double>(drawn.x(), drawn.y(), p.z() + userShift().z());
}

// Tells whether an image was really sampled linearly. Asking for linear sampling is not enough,
// since the column geometry of the view has a say too; when it declines, picking takes the same
// paths as for the nearest column.
bool GxRendererProjection2D::samplesLinearly(const GxRenderedImage& image) const
{
    if (sampling != GxProjectionSampling::Linear) return false;
    const ProjectionColumns columns(*volume, image.indexToWorldMatrix, projectedWidth, image.getWidth());
    return LinearSampling::samples(columns);
}
