#include <GxRendererVolumeConstrained2D.h>

#include <DrawnPicture.h>
#include <PickingRay.h>
#include <PickingRegion.h>

#include <vlCore/Numeric.h>
#include <vlCore/Throwable.h>
#include <vlImage/BiLinearSliceInterpolation.h>
#include <vlImage/GridAlignment.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

namespace {

// 45 degrees in radians, as the double nearest to pi / 4.
constexpr double kQuarterTurn = 0.7853981633974483;

// A number as a message quotes it: six significant digits, "1e+300" rather than 301 digits.
std::string quoted(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

GxRendererVolumeConstrained2D::GxRendererVolumeConstrained2D()
    : projectedWidth(0.0), projectedHeight(0.0), rayCountDivisors{1.0, 1.0}, rotationBounds{},
      rotationViewMatrix(4, 4), panOffset{0, 0}, angularPosition(0.0), foldedAngle(0.0), initialCameraPosition(),
      baseParallelScale(1.0), currentAngle(0.0), imageCache(), renderingMutex(), voxelSampler(nullptr)
{
    cameraUp = GxVector3D<double>(0.0, 0.0, 1.0);
}

GxRendererVolumeConstrained2D::~GxRendererVolumeConstrained2D()
{
    for (auto& entry : imageCache) delete entry.second;
    imageCache.clear();
    delete voxelSampler;
}

void GxRendererVolumeConstrained2D::SetVolume(const Volume* v)
{
    GxRendererVolume::SetVolume(v);
    if (v == nullptr) return;

    GxVoxelSampler* sampler = new GxVoxelSampler(volume);
    delete voxelSampler;
    voxelSampler = sampler;

    initialCameraPosition = GetCameraPosition();

    const GxVector3D<double>& s = volume->getSpacing();
    const double nx = volume->getDimensionX(), ny = volume->getDimensionY(), nz = volume->getDimensionZ();
    const double largerSpacing = s.x() < s.y() ? s.y() : s.x();
    projectedWidth = (std::fabs(std::sin(kQuarterTurn) * ny * s.y()) + std::fabs(std::cos(kQuarterTurn) * nx * s.x())) /
                     largerSpacing;
    projectedHeight = nz;

    const double dx = volumeBounds[1] - volumeBounds[0], dy = volumeBounds[3] - volumeBounds[2];
    const double half = std::sqrt(dx * dx + dy * dy) / 2.0;
    const double swept[6] = {-half, half, -half, half, volumeBounds[4], volumeBounds[5]};
    std::copy(swept, swept + 6, rotationBounds);

    baseParallelScale = parallelScale;
}

bool GxRendererVolumeConstrained2D::storesRotatedTransformation(const GxAffineTransformation* t)
{
    GxRendererVolume::SetUserTransformation(t);
    // Strictly greater; a component that is not a number counts as no rotation.
    return exceedsRotationLimit(t->getRotationVector());
}

void GxRendererVolumeConstrained2D::refuseRotatedTransformation()
{
    throw com::velorn::Throwable("Resampling of the volume should have occurred in vlJniMip before reaching here",
                                 "java/lang/Throwable");
}

void GxRendererVolumeConstrained2D::SetAngularPosition(double angle)
{
    if (!std::isfinite(angle)) {
        throw RuntimeException("angular position must be a finite number of degrees, not " + quoted(angle),
                               kIllegalArgumentException);
    }
    angularPosition = std::floor(angle + 0.5);
    foldedAngle = cacheKeyOf(angularPosition);
    cameraPosition = initialCameraPosition;
    Azimuth(foldedAngle);
}

void GxRendererVolumeConstrained2D::SetUserZoom(double zoom)
{
    if (!std::isfinite(zoom)) {
        throw RuntimeException("zoom factor must be finite, not " + quoted(zoom), kIllegalArgumentException);
    }
    userZoom = zoom;
    if (userZoom > kLargestUserZoom) userZoom = kLargestUserZoom;
    if (userZoom < kSmallestUserZoom) userZoom = kSmallestUserZoom;
    SetParallelScale(baseParallelScale * userZoom);
}

double GxRendererVolumeConstrained2D::GetUserZoom() { return userZoom; }

double GxRendererVolumeConstrained2D::getTurnFittingZoom() const
{
    if (volume == nullptr || width < 3 || height < 3) return 1.0;
    const double sweptWidth = rotationBounds[1] - rotationBounds[0];
    const double sweptHeight = rotationBounds[5] - rotationBounds[4];
    // At zoom z a world unit spans shorter / (2 baseParallelScale z) pixels (the parallel scale is
    // half the view along the viewport's shorter side), and the whole-pixel rectangle may be up
    // to two pixels wider than the box it holds.
    const double shorter = std::min(width, height);
    const double zoom =
        shorter * std::max(sweptWidth / (width - 2.0), sweptHeight / (height - 2.0)) / (2.0 * baseParallelScale);
    if (!(zoom > 0.0) || !std::isfinite(zoom)) return 1.0;
    return std::clamp(zoom, kSmallestUserZoom, kLargestUserZoom);
}

void GxRendererVolumeConstrained2D::Pan(const GxVector3D<double>& delta, double)
{
    if (!std::isfinite(delta.x()) || !std::isfinite(delta.y())) {
        throw RuntimeException("pan offset must be finite, not (" + quoted(delta.x()) + ", " + quoted(delta.y()) + ")",
                               kIllegalArgumentException);
    }
    const double x = panOffset[0] - std::trunc(delta.x());
    const double y = panOffset[1] - std::trunc(delta.y());
    if (x < INT_MIN || x > INT_MAX || y < INT_MIN || y > INT_MAX) {
        throw RuntimeException("pan offset (" + quoted(x) + ", " + quoted(y) + ") is beyond the range of screen pixels",
                               kIllegalArgumentException);
    }
    panOffset[0] = static_cast<int>(x);
    panOffset[1] = static_cast<int>(y);
}

GxMatrix<double> GxRendererVolumeConstrained2D::ComputeModelMatrix() { return GxMatrix<double>::rotateZ(foldedAngle); }

double GxRendererVolumeConstrained2D::turnOf(double angle)
{
    // Exact: a rounded angle is a whole number, and fmod of whole numbers is one (-0 becomes 0).
    const double turn = std::fmod(std::floor(angle + 0.5), 360.0);
    return turn < 0.0 ? turn + 360.0 : turn + 0.0;
}

double GxRendererVolumeConstrained2D::cacheKeyOf(double angle)
{
    const double turn = turnOf(angle);
    return turn >= 180.0 ? turn - 180.0 : turn;
}

bool GxRendererVolumeConstrained2D::isSeenFromBehind(double angle) { return turnOf(angle) >= 180.0; }

bool GxRendererVolumeConstrained2D::isImageInCache(double angle)
{
    if (!std::isfinite(angle)) return false;
    return imageCache.find(cacheKeyOf(angle)) != imageCache.end();
}

GxRenderedImage* GxRendererVolumeConstrained2D::getImageFromCache(double angle)
{
    if (!std::isfinite(angle)) return nullptr;
    return cachedImageAt(cacheKeyOf(angle), angle);
}

GxRenderedImage* GxRendererVolumeConstrained2D::cachedImageAt(double key, double angle)
{
    const auto found = imageCache.find(key);
    if (found == imageCache.end()) return nullptr;
    currentAngle = angle;
    return found->second;
}

int GxRendererVolumeConstrained2D::getNumberOfImagesInCache() { return static_cast<int>(imageCache.size()); }

void GxRendererVolumeConstrained2D::ProjectBounds()
{
    const double start[6] = {1.0, -1.0, 1.0, -1.0, 1.0, 0.0};
    std::copy(start, start + 6, projectedBounds);

    const GxMatrix<double> cameraFromWorld =
        ComputeCameraTransformMatrix(initialCameraPosition, GxVector3D<double>(0.0, 0.0, 0.0), cameraUp);
    rotationViewMatrix = projectionMatrix * cameraFromWorld;
    getTransformedBounds(rotationBounds, projectedBounds, rotationViewMatrix);

    // The size comes from the turning volume seen from the initial camera; the place from where
    // the volume's centre lands under the current camera after the user transformation.
    const GxVector3D<double> centre =
        transformAsPoint((projectionMatrix * viewMatrix) * userTransformMatrix, GxVector3D<double>(0.0, 0.0, 0.0));
    for (int axis = 0; axis < 3; ++axis) {
        const double halfExtent = (projectedBounds[2 * axis + 1] - projectedBounds[2 * axis]) * 0.5;
        projectedBounds[2 * axis] = centre[axis] - halfExtent;
        projectedBounds[2 * axis + 1] = centre[axis] + halfExtent;
    }

    for (int i = 0; i < 8; ++i) {
        const GxVector3D<double> ndc(projectedBounds[(i & 1) ? 1 : 0], projectedBounds[(i & 2) ? 3 : 2],
                                     projectedBounds[(i & 4) ? 5 : 4]);
        projectedCorners[i] = transformAsPoint(inverseViewProjectionMatrix, ndc);
    }

    projectedBounds[0] = (projectedBounds[0] + 1.0) * width * 0.5;
    projectedBounds[1] = (projectedBounds[1] + 1.0) * width * 0.5;
    projectedBounds[2] = (projectedBounds[2] + 1.0) * height * 0.5;
    projectedBounds[3] = (projectedBounds[3] + 1.0) * height * 0.5;

    projectedRect[0] = std::floor(projectedBounds[0] + 0.5);
    projectedRect[1] = std::floor(projectedBounds[2] + 0.5);
    projectedRect[2] = std::floor(projectedBounds[1] + 0.5) - projectedRect[0] + 1.0;
    projectedRect[3] = std::floor(projectedBounds[3] + 0.5) - projectedRect[1] + 1.0;
}

GxRenderedImage* GxRendererVolumeConstrained2D::InterpolateRenderedImage(GxRenderedImage* image,
                                                                         GxVector3D<unsigned int>& sizeVector,
                                                                         bool mirror)
{
    const double rectWidth = projectedRect[2], rectHeight = projectedRect[3];
    // A rectangle without area (or not a number, from a degenerate camera) has no image.
    if (image == nullptr || !(rectWidth >= 1.0 && rectHeight >= 1.0) || !std::isfinite(rectWidth) ||
        !std::isfinite(rectHeight) || rectWidth > UINT_MAX || rectHeight > UINT_MAX) {
        return nullptr;
    }
    const double w = sizeVector.x(), h = sizeVector.y();
    const double rx = w / rectWidth, ry = h / rectHeight;
    const GxVector3D<double>& o = image->getOrigin();
    const double sx = image->getSpacingX(), sy = image->getSpacingY();

    double originY, spacingY;
    if (verticalFlipping) {
        originY = o.y() - (h - 1.0) * sy - (sy - ry) * 0.5;
        spacingY = -ry;
    } else {
        originY = o.y() + (sy - ry) * 0.5;
        spacingY = ry;
    }
    double originX, spacingX;
    if (mirror) {
        originX = o.x() - (w - 1.0) * sx - (sx - rx) * 0.5;
        spacingX = -rx;
    } else {
        originX = o.x() + (sx - rx) * 0.5;
        spacingX = rx;
    }

    // The rectangle's image, of which only the part inside the viewport is made: its pixels are
    // those of the whole image, and its memory never exceeds the viewport's.
    const int left = com::velorn::truncate(panOffset[0] + projectedRect[0]);
    const int top = com::velorn::truncate(panOffset[1] + projectedRect[1]);
    const long long fullWidth = com::velorn::truncate(rectWidth), fullHeight = com::velorn::truncate(rectHeight);
    const auto visible = [](long long start, long long length, int viewportLength, long long& first, long long& end) {
        first = std::min(length, std::max(0LL, -start));
        end = std::max(first, std::min(length, static_cast<long long>(viewportLength) - start));
    };
    long long firstColumn, endColumn, firstRow, endRow;
    visible(left, fullWidth, width, firstColumn, endColumn);
    visible(top, fullHeight, height, firstRow, endRow);

    auto* fitted = new GxRenderedImage(
        static_cast<unsigned int>(endColumn - firstColumn), static_cast<unsigned int>(endRow - firstRow), spacingX,
        spacingY,
        GxVector3D<double>(originX - static_cast<double>(firstColumn) * spacingX,
                           originY - static_cast<double>(firstRow) * spacingY, o.z()),
        0.0f, GxVector3D<double>(0.0, 0.0, 1.0), GxVector3D<double>(1.0, 0.0, 0.0),
        static_cast<int>(left + firstColumn), static_cast<int>(top + firstRow), image->worldToIndexMatrix,
        image->indexToWorldMatrix);
    com::velorn::imaging::BiLinearSliceInterpolation().interpolateWindow(
        *image, *fitted, static_cast<unsigned int>(firstColumn), static_cast<unsigned int>(firstRow), spacingX,
        spacingY, GxVector3D<double>(originX, originY, o.z()));
    return fitted;
}

GxVector3D<unsigned int> GxRendererVolumeConstrained2D::projectionSize() const
{
    // 0.499999, not 0.5: the rounding of the specified projection size.
    return GxVector3D<unsigned int>(static_cast<unsigned int>(com::velorn::floor(projectedWidth + 0.499999)),
                                    static_cast<unsigned int>(com::velorn::floor(projectedHeight + 0.499999)), 1u);
}

GxRendererVolumeConstrained2D::AngularView GxRendererVolumeConstrained2D::angularViewAt(double angle)
{
    // SetAngularPosition and ComputeModelMatrix own the rounding, the folding and the turn; this
    // borrows them and puts the view back as it was.
    const double savedPosition = angularPosition, savedFolded = foldedAngle;
    const GxVector3D<double> savedCamera = cameraPosition;
    SetAngularPosition(angle);
    AngularView view{angularPosition, foldedAngle, ComputeModelMatrix()};
    angularPosition = savedPosition;
    foldedAngle = savedFolded;
    cameraPosition = savedCamera;
    return view;
}

bool GxRendererVolumeConstrained2D::followsThePicture() const
{
    // The projection draws the camera's view when the slice axis runs along the world z axis and
    // the rows and columns along x and y (permuted and flipped as they may be), within the
    // tolerance of an aligned grid. Otherwise it still draws the voxel grid (one row per
    // slice, columns from the in-plane axes alone), and the mappings follow that picture.
    const com::velorn::imaging::GridAlignment alignment = com::velorn::imaging::getGridAlignment(volumeToWorldMatrix);
    return !(alignment.isAligned() && alignment.nearestAxis[2] == 2);
}

DrawnPicture GxRendererVolumeConstrained2D::drawnPicture(const GxRenderedImage& projection) const
{
    return DrawnPicture{*volume,
                        projection,
                        projectedWidth,
                        panOffset[0] + projectedRect[0],
                        panOffset[1] + projectedRect[1],
                        projectedRect[2],
                        projectedRect[3],
                        isSeenFromBehind(currentAngle),
                        verticalFlipping};
}

bool GxRendererVolumeConstrained2D::showsRowsMirrored(const GxRenderedImage& projection) const
{
    // Projection rows are slices in index order, shown upwards; the matrices put each slice where
    // its world z lies. When later slices lie lower (the slice axis points down the world z
    // axis), the picture shows the rows mirrored against the matrices, as vertical flipping does.
    const bool slicesRunDown = projection.indexToWorldMatrix(2, 2) < 0.0;
    return verticalFlipping != slicesRunDown;
}

GxVector3D<double> GxRendererVolumeConstrained2D::userShift() const
{
    // The projected box is centred where the volume's centre lands after the user
    // transformation; the projection's own matrices put that centre where rotationViewMatrix
    // puts the origin.
    const GxVector3D<double> still = transformAsPoint(rotationViewMatrix, GxVector3D<double>(0.0, 0.0, 0.0));
    const double centreX = (projectedBounds[0] + projectedBounds[1]) * 0.5;
    const double centreY = (projectedBounds[2] + projectedBounds[3]) * 0.5;
    const double centreZ = (projectedBounds[4] + projectedBounds[5]) * 0.5;
    return GxVector3D<double>(centreX - (still.x() + 1.0) * width * 0.5, centreY - (still.y() + 1.0) * height * 0.5,
                              centreZ - still.z());
}

GxVector3D<double> GxRendererVolumeConstrained2D::getScreenPointFromVolumeIndex(const GxVector3D<double>& index)
{
    if (volume == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    GxRenderedImage* image = getImageFromCache(currentAngle);
    if (image == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);

    const GxVector3D<double> p = transformAsPoint(rotationViewMatrix * image->indexToWorldMatrix, index);
    const GxVector3D<double> shift = userShift();
    if (followsThePicture()) {
        const GxVector3D<double> drawn = drawnPicture(*image).screenPoint(index);
        return GxVector3D<double>(drawn.x(), drawn.y(), p.z() + shift.z());
    }
    double sx = (p.x() + 1.0) * width * 0.5 + shift.x();
    double sy = (p.y() + 1.0) * height * 0.5 + shift.y();
    if (showsRowsMirrored(*image)) sy = projectedBounds[3] - (sy - projectedBounds[2]);
    if (!isSeenFromBehind(currentAngle)) sx = projectedBounds[1] - (sx - projectedBounds[0]);
    return GxVector3D<double>(sx + panOffset[0], sy + panOffset[1], p.z() + shift.z());
}

GxVector3D<double> GxRendererVolumeConstrained2D::getVolumeIndexFromScreenPoint(double x, double y)
{
    if (volume == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    GxRenderedImage* image = getImageFromCache(currentAngle);
    if (image == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    if (!std::isfinite(x) || !std::isfinite(y)) return GxVector3D<double>(-1.0, -1.0, -1.0);
    if (followsThePicture()) {
        DrawnPicture::Pixel pixel;
        if (!drawnPicture(*image).pixelAt(x, y, pixel)) return GxVector3D<double>(-1.0, -1.0, -1.0);
        return PickingRegion::wholeVolume(*volume, image->indexToWorldMatrix).brightestIn(pixel, *voxelSampler);
    }
    PickingRay ray;
    if (!pickingRayAt(x, y, *image, ray)) return GxVector3D<double>(-1.0, -1.0, -1.0);
    return PickingRegion::wholeVolume(*volume, image->indexToWorldMatrix).brightestAlong(ray);
}

bool GxRendererVolumeConstrained2D::pickingRayAt(double x, double y, const GxRenderedImage& image, PickingRay& ray)
{
    if (!std::isfinite(x) || !std::isfinite(y)) return false;

    double u = x - panOffset[0];
    double v = y - panOffset[1];
    if (!isSeenFromBehind(currentAngle)) u = projectedBounds[1] - u + projectedBounds[0];
    if (showsRowsMirrored(image)) v = projectedBounds[3] - v + projectedBounds[2];
    const GxVector3D<double> shift = userShift();
    u -= shift.x();
    v -= shift.y();

    // The ray enters at the near face of the projected box, which moved with the volume.
    const GxVector3D<double> ndc(u / (width * 0.5) - 1.0, v / (height * 0.5) - 1.0, projectedBounds[4] - shift.z());
    const GxVector3D<double> world = transformAsPoint(inverseViewProjectionMatrix, ndc);
    const GxMatrix<double> toIndex = image.worldToIndexMatrix * inverseModelMatrix;

    GxVector3D<double> rayOrigin, dirX, dirY, dirZ, steps;
    GxVector3D<unsigned int> counts;
    ComputeRayIncrements(rayOrigin, dirX, dirY, dirZ, steps, counts, 0.1, toIndex);

    ray.position = transformAsPoint(toIndex, world);
    ray.step = dirZ;
    ray.sampler = voxelSampler;
    // The walk covers only the part of the ray inside the volume: positions outside change
    // nothing. The count is made for steps of a tenth of the smallest spacing, so it runs far past
    // the volume, and the near face lies well before it, by billions of steps for a volume whose
    // spacings differ by a factor of 10^15.
    const GxVector3D<double>& lower = voxelSampler->getLowerBound();
    const GxVector3D<double>& upper = voxelSampler->getUpperBound();
    const double count = counts.z();
    const double before = std::min(PickingRay::stepsBeforeEntering(ray.position, dirZ, lower, upper), count);
    ray.position = PickingRay::afterSteps(ray.position, dirZ, before);
    const double reachable = PickingRay::stepsUntilLeaving(ray.position, dirZ, lower, upper);
    ray.steps = static_cast<unsigned int>(std::min(reachable, count - before));
    return true;
}

void GxRendererVolumeConstrained2D::ComputeRayIncrements(GxVector3D<double>& rayOrigin, GxVector3D<double>& dirX,
                                                         GxVector3D<double>& dirY, GxVector3D<double>& dirZ,
                                                         GxVector3D<double>& steps, GxVector3D<unsigned int>& counts,
                                                         double fraction, const GxMatrix<double>& toIndex)
{
    const GxVector3D<double>& s = volume->getSpacing();
    const double smallerInPlane = s.y() < s.x() ? s.y() : s.x();
    const double smallest = s.z() < smallerInPlane ? s.z() : smallerInPlane;
    const double depth = (projectedCorners[4] - projectedCorners[0]).normL2();
    counts.z() = static_cast<unsigned int>(com::velorn::floor(depth / smallest / fraction + 0.5));
    counts.y() = static_cast<unsigned int>(com::velorn::truncate(std::floor(projectedRect[3] / rayCountDivisors[1])));
    counts.x() = static_cast<unsigned int>(com::velorn::truncate(std::floor(projectedRect[2] / rayCountDivisors[0])));

    rayOrigin = transformAsPoint(toIndex, projectedCorners[0]);
    dirX = transformAsPoint(toIndex, projectedCorners[1]) - rayOrigin;
    dirY = transformAsPoint(toIndex, projectedCorners[2]) - rayOrigin;
    dirZ = transformAsPoint(toIndex, projectedCorners[4]) - rayOrigin;
    // A zero count (a rectangle narrower than its divisor) has no step.
    const auto perStep = [](double length, unsigned int count) { return count > 0 ? length / count : 0.0; };
    steps = GxVector3D<double>(perStep(dirX.normL2(), counts.x()), perStep(dirY.normL2(), counts.y()),
                               perStep(dirZ.normL2(), counts.z()));
    dirX.normalize();
    dirY.normalize();
    dirZ.normalize();
}
