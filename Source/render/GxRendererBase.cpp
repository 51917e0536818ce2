/*
 * Keeps the state of an orthographic camera and turns it into matrices. The setters and the moves
 * Azimuth, Zoom and Pan only change stored fields; ComputeMatrices later reads those fields and
 * rebuilds the matrices from them. ResetCamera works from a box instead: it takes the present
 * viewing direction, then derives scale, focal point, eye and finally clipping range, each step
 * relying on the ones before. ApplyColourMap stands apart, using no camera state: it packs an
 * image and a window into a kernel record and lets the kernel write the bytes.
 */
#include <GxRendererBase.h>

#include <ColourMapKernel.h>

#include <vlCore/Numeric.h>
#include <vlCore/Throwable.h>
#include <vlImage/WindowLevelTransform.h>

#include <algorithm>
#include <cmath>

namespace {

// Degrees to radians of half an angle: the tangent in ResetCamera is that of half the view angle.
constexpr double kHalfDegreeInRadians = 0.008726646259971648;

} // namespace

// The eye starts 25 units up the z axis, looking down at the origin with y upwards.
// viewPlaneNormal holds no direction until ComputeViewPlaneNormal runs, so code that reads it must
// call that first.
GxRendererBase::GxRendererBase()
    : viewportX(0), viewportY(0), width(256), height(256), viewAngle(60.0), parallelScale(1.0),
      clippingRange{0.1, 1000.0}, viewMatrix(GxMatrix<double>::identity(4)),
      projectionMatrix(GxMatrix<double>::identity(4)), inverseViewProjectionMatrix(GxMatrix<double>::identity(4)),
      viewProjectionMatrix(), modelMatrix(GxMatrix<double>::identity(4)),
      inverseModelMatrix(GxMatrix<double>::identity(4)), verticalFlipping(false), cameraPosition(0.0, 0.0, 25.0),
      cameraUp(0.0, 1.0, 0.0), cameraFocus(0.0, 0.0, 0.0), viewPlaneNormal()
{
}

GxRendererBase::GxRendererBase(const GxRendererBase& other) = default;

GxRendererBase& GxRendererBase::operator=(const GxRendererBase& other) = default;

GxRendererBase::~GxRendererBase() = default;

GxRenderedImage* GxRendererBase::Render() { return nullptr; }

void GxRendererBase::SetCameraPosition(const GxVector3D<double>& position) { cameraPosition = position; }

GxVector3D<double> GxRendererBase::GetCameraPosition() const { return cameraPosition; }

void GxRendererBase::SetCameraFocus(const GxVector3D<double>& focus) { cameraFocus = focus; }

GxVector3D<double> GxRendererBase::GetCameraFocus() const { return cameraFocus; }

void GxRendererBase::SetCameraUp(const GxVector3D<double>& up) { cameraUp = up; }

GxVector3D<double> GxRendererBase::GetCameraUp() const { return cameraUp; }

void GxRendererBase::SetViewAngle(double angle)
{
    // ResetCamera divides by the tangent of half this angle. The lower limit keeps that tangent
    // above zero, and the upper one keeps the half angle at 89.5 degrees or less, short of where
    // the tangent diverges.
    if (angle < 1e-8) angle = 1e-8;
    if (angle > 179.0) angle = 179.0;
    viewAngle = angle;
}

void GxRendererBase::SetParallelScale(double scale) { parallelScale = scale; }

void GxRendererBase::ResetCamera(double* const bounds)
{
    // The direction comes from the old eye and focal point, so it has to be taken before either is
    // replaced below. The two must differ.
    ComputeViewPlaneNormal();
    const GxVector3D<double> normal = viewPlaneNormal;
    const GxVector3D<double> centre((bounds[0] + bounds[1]) / 2.0, (bounds[2] + bounds[3]) / 2.0,
                                    (bounds[4] + bounds[5]) / 2.0);

    // The screen shows x across and z upwards; the y extent plays no part.
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    // Picks the side that limits the fit. In a 256 x 512 viewport (aspect 0.5) a box 100 wide and
    // 150 high has ratio 0.67, so the width is used: the scale becomes 50 and the view 100 x 200,
    // which holds both.
    double extent = (aspect <= (bounds[1] - bounds[0]) / (bounds[5] - bounds[4])) ? bounds[1] - bounds[0]
                                                                                 : bounds[5] - bounds[4];
    // With no extent in x or z the ratio above is 0/0, the comparison fails and the zero z extent
    // is chosen; 1 keeps the parallel scale positive.
    if (extent == 0.0) extent = 1.0;
    SetParallelScale(extent / 2.0);

    const double distance = 2.0 * extent / std::tan(viewAngle * kHalfDegreeInRadians) + (bounds[5] - bounds[4]) / 2.0;

    // An up vector along the viewing direction would make the look-at degenerate. The test is
    // one-sided: an up vector opposite to the normal is left alone.
    if (cameraUp.dotProduct(normal) > 0.999) SetCameraUp(-GxVector3D<double>(normal.z(), normal.x(), normal.y()));

    SetCameraFocus(centre);
    SetCameraPosition(centre + distance * normal);
    // Comes last because the depths are measured from the eye and direction just set.
    ResetCameraClippingRange(bounds);
}

void GxRendererBase::ResetCameraClippingRange(double* const bounds)
{
    ComputeViewPlaneNormal();
    const GxVector3D<double> direction = -viewPlaneNormal;
    const auto depth = [&](double x, double y, double z) {
        return direction.dotProduct(GxVector3D<double>(x, y, z) - cameraPosition);
    };

    double minimum = depth(bounds[0], bounds[2], bounds[4]);
    // A tiny positive start keeps the far distance above zero even when the whole box lies behind
    // the eye.
    double maximum = 1e-10;
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                const double d = depth(bounds[i], bounds[2 + j], bounds[4 + k]);
                minimum = std::min(minimum, d);
                maximum = std::max(maximum, d);
            }
        }
    }
    if (minimum < 0.0) minimum = 0.0;

    double range[2];
    range[0] = 0.99 * minimum - (maximum - minimum) / 2.0;
    range[1] = 1.01 * maximum + (maximum - range[0]) / 2.0; // from the near value, not the minimum
    // Near ends up no smaller than a hundredth of far, hence positive. With the eye inside the box
    // and depths from 0 to 100, near starts at -50 and far is 176, so near becomes 1.76.
    if (range[0] >= range[1]) range[0] = 0.01 * range[1];
    if (range[0] < 0.01 * range[1]) range[0] = 0.01 * range[1];
    SetCameraClippingRange(range);
}

void GxRendererBase::SetViewport(int x, int y, int w, int h)
{
    viewportX = x;
    viewportY = y;
    width = w;
    height = h;
}

// Both values are copied and the pointer is not kept, which lets ResetCameraClippingRange pass a
// local array.
void GxRendererBase::SetCameraClippingRange(double* const range)
{
    clippingRange[0] = range[0];
    clippingRange[1] = range[1];
}

// Assigns the fields directly, so overridden setters do not run. View angle, viewport and clipping
// range stay this renderer's own, and the matrices stay as they were until ComputeMatrices. other
// must not be null.
void GxRendererBase::SynchronizeView(const GxRendererBase* other)
{
    parallelScale = other->parallelScale;
    cameraPosition = other->cameraPosition;
    cameraUp = other->cameraUp;
    cameraFocus = other->cameraFocus;
}

void GxRendererBase::setVerticalFlipping(bool flip) { verticalFlipping = flip; }

void GxRendererBase::Azimuth(double angle)
{
    const GxMatrix<double> worldFromFocus =
        GxMatrix<double>::translation(cameraFocus.x(), cameraFocus.y(), cameraFocus.z());
    const GxMatrix<double> focusFromWorld =
        GxMatrix<double>::translation(-cameraFocus.x(), -cameraFocus.y(), -cameraFocus.z());
    // Applied from right to left: the focal point moves to the origin, the turn happens there, and
    // the shift is undone. With the focal point at (10, 0, 0), half a turn takes an eye at (10,
    // -25, 0) to (10, 25, 0). The up vector is not turned.
    const GxMatrix<double> turn = worldFromFocus * GxMatrix<double>::rotateZ(angle) * focusFromWorld;
    SetCameraPosition(transformAsPoint(turn, cameraPosition));
}

void GxRendererBase::Zoom(double factor)
{
    // Neither parallelScale nor the clipping range changes here: the eye's depth to the scene
    // does, the visible extent of the base projection does not.
    SetCameraPosition(cameraPosition + factor * (cameraPosition - cameraFocus));
}

void GxRendererBase::Pan(const GxVector3D<double>& direction, double amount)
{
    // The same shift for both points preserves viewing direction and distance. direction is not
    // normalised, so its length multiplies amount.
    const GxVector3D<double> shift = direction * amount;
    SetCameraPosition(cameraPosition + shift);
    SetCameraFocus(cameraFocus + shift);
}

// The order matters: the product needs the fresh view and projection matrices, and its inverse
// needs the product. The model matrix is not part of viewProjectionMatrix, whose inverse therefore
// leads back to world space.
void GxRendererBase::ComputeMatrices()
{
    modelMatrix = ComputeModelMatrix();
    modelMatrix.getInverse(inverseModelMatrix);
    viewMatrix = ComputeCameraTransformMatrix(cameraPosition, cameraFocus, cameraUp);
    projectionMatrix = ComputeProjectionMatrix(clippingRange[0], clippingRange[1]);
    viewProjectionMatrix = projectionMatrix * viewMatrix;
    viewProjectionMatrix.getInverse(inverseViewProjectionMatrix);
}

void GxRendererBase::ComputeViewPlaneNormal()
{
    const GxVector3D<double> towardsEye = cameraPosition - cameraFocus;
    const double length = towardsEye.normL2();
    viewPlaneNormal = GxVector3D<double>(towardsEye.x() / length, towardsEye.y() / length, towardsEye.z() / length);
}

GxMatrix<double> GxRendererBase::ComputeModelMatrix() { return GxMatrix<double>::identity(4); }

// Builds a right-handed orthonormal basis: u to the right, v up, n towards the eye. up may have
// any length and need not be perpendicular to n, but must not be parallel to it, or u has no
// direction. The default camera gives u = (1, 0, 0), v = (0, 1, 0), n = (0, 0, 1).
GxMatrix<double> GxRendererBase::ComputeCameraTransformMatrix(const GxVector3D<double>& position,
                                                              const GxVector3D<double>& focus,
                                                              const GxVector3D<double>& up)
{
    GxVector3D<double> n = position - focus;
    n.normalize();
    GxVector3D<double> u = up.crossProduct(n);
    u.normalize();
    const GxVector3D<double> v = n.crossProduct(u);

    GxMatrix<double> cameraFromWorld = GxMatrix<double>::identity(4);
    for (unsigned int c = 0; c < 3; ++c) {
        cameraFromWorld(0, c) = u[c];
        cameraFromWorld(1, c) = v[c];
        cameraFromWorld(2, c) = n[c];
    }
    // The translation column is still zero here, so this only rotates -position; filling the
    // column earlier would add it in twice. The default eye gives (0, 0, -25).
    const GxVector3D<double> t = transformAsPoint(cameraFromWorld, -position);
    for (unsigned int r = 0; r < 3; ++r) cameraFromWorld(r, 3) = t[r];
    return cameraFromWorld;
}

GxMatrix<double> GxRendererBase::ComputeProjectionMatrix(double nearDistance, double farDistance)
{
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    double halfWidth, halfHeight;
    // The shorter side gets parallelScale and the longer one grows with the aspect, so the scale
    // is equal on both axes. Scale 50 gives half extents 100 x 50 for 512 x 256 pixels and 50 x
    // 100 for 256 x 512.
    if (width >= height) {
        halfWidth = parallelScale * aspect;
        halfHeight = parallelScale;
    } else {
        halfWidth = parallelScale;
        halfHeight = parallelScale / aspect;
    }
    return OrthoMatrix(-halfWidth, halfWidth, -halfHeight, halfHeight, nearDistance, farDistance);
}

GxMatrix<double> GxRendererBase::OrthoMatrix(double left, double right, double bottom, double top,
                                             double nearDistance, double farDistance)
{
    GxMatrix<double> ndcFromCamera = GxMatrix<double>::identity(4);
    ndcFromCamera(0, 0) = 2.0 / (right - left);
    ndcFromCamera(1, 1) = 2.0 / (top - bottom);
    // The sign flips because points ahead of the camera have negative z. For near 10 and far 110
    // the factor is -0.02 and the offset -1.2, so z = -10 maps to -1 and z = -110 to +1.
    ndcFromCamera(2, 2) = -2.0 / (farDistance - nearDistance);
    ndcFromCamera(0, 3) = -(right + left) / (right - left);
    ndcFromCamera(1, 3) = -(top + bottom) / (top - bottom);
    ndcFromCamera(2, 3) = -(farDistance + nearDistance) / (farDistance - nearDistance);
    return ndcFromCamera;
}

void GxRendererBase::ApplyColourMap(GxRenderedImage* image, unsigned char* bytes, double windowWidth,
                                    double windowCentre)
{
    if (image == nullptr) {
        throw com::velorn::AssertionError("There was no image data to map", "java/lang/AssertionError");
    }
    const com::velorn::imaging::WindowLevelTransform transform(windowWidth, windowCentre, 1.0, 0.0);
    // The kernel record has room for exactly 256 entries plus one byte at each end, so the size is
    // checked before anything is copied.
    if (transform.tableSize != 256) {
        throw com::velorn::RuntimeException("the window/level table must have 256 entries",
                                            com::velorn::kIllegalArgumentException);
    }
    com::velorn::imaging::kernels::ColourMapKernel kernel;
    kernel.pixels = image->getData();
    kernel.bytes = bytes;
    // Widened before multiplying, so that the product is formed in std::size_t.
    kernel.count = static_cast<std::size_t>(image->getWidth()) * image->getHeight();
    kernel.scale = transform.scale;
    kernel.shift = transform.shift;
    kernel.tableSize = static_cast<double>(transform.tableSize);
    kernel.extendedTable[0] = transform.belowValue;
    // Shifted by one to leave entry 0 for values below the window: t = 0 reads entry 1, t = 255.9
    // entry 256, and t = 256 the above-window byte at 257.
    std::copy(transform.table, transform.table + transform.tableSize, kernel.extendedTable + 1);
    kernel.extendedTable[257] = transform.aboveValue;
    com::velorn::imaging::kernels::mapPixels(kernel);
}
