/*
 * Holds the volume a renderer draws, places it in world space and turns a render call into
 * matrices followed by an image. SetVolume validates the volume, moves its centre to the world
 * origin and aims the camera at it, so it has to come before Render gives anything but null. The
 * user transformation is kept apart from that placement and enters as the model matrix on each
 * render. World bounds and screen points are derived from the same stored bounds and matrices. The
 * volume is held by plain pointer, and a flag decides whether this object deletes it.
 */
#include <GxRendererVolume.h>

#include <vlCore/Throwable.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

using com::velorn::kIllegalArgumentException;
using com::velorn::RuntimeException;

GxRendererVolume::GxRendererVolume()
    : userZoom(1.0), projectedBounds{}, projectedRect{}, userTransformMatrix(GxMatrix<double>::identity(4)),
      volumeToWorldMatrix(GxMatrix<double>::identity(4)), volume(nullptr), deleteVolumeOnDestruction(false),
      volumeBounds{}
{
}

// Copies the pointer, not the voxels, so the copy must not be used after the owner has deleted the
// volume.
GxRendererVolume::GxRendererVolume(const GxRendererVolume& other)
    : GxRendererBase(other), userZoom(other.userZoom), userTransformMatrix(other.userTransformMatrix),
      volumeToWorldMatrix(other.volumeToWorldMatrix), volume(other.volume),
      // The original keeps the ownership: one volume is never deleted by two renderers.
      deleteVolumeOnDestruction(false)
{
    std::copy(other.projectedBounds, other.projectedBounds + 6, projectedBounds);
    std::copy(other.projectedRect, other.projectedRect + 4, projectedRect);
    std::copy(other.projectedCorners, other.projectedCorners + 8, projectedCorners);
    std::copy(other.volumeBounds, other.volumeBounds + 6, volumeBounds);
}

GxRendererVolume& GxRendererVolume::operator=(const GxRendererVolume& other)
{
    // Without this check, self-assignment would go on to clear the ownership flag, and an owned
    // volume would never be deleted.
    if (this == &other) return *this;
    GxRendererBase::operator=(other);
    // The old volume goes only if it is owned and differs from the incoming one; otherwise the
    // pointer taken over below would dangle.
    if (deleteVolumeOnDestruction && volume != nullptr && volume != other.volume) delete volume;
    userZoom = other.userZoom;
    std::copy(other.projectedBounds, other.projectedBounds + 6, projectedBounds);
    std::copy(other.projectedRect, other.projectedRect + 4, projectedRect);
    std::copy(other.projectedCorners, other.projectedCorners + 8, projectedCorners);
    userTransformMatrix = other.userTransformMatrix;
    volumeToWorldMatrix = other.volumeToWorldMatrix;
    volume = other.volume;
    // Whether this renderer owned the volume it receives or not, other owns it now or the
    // caller does; either way this renderer must not delete it.
    deleteVolumeOnDestruction = false;
    std::copy(other.volumeBounds, other.volumeBounds + 6, volumeBounds);
    return *this;
}

GxRendererVolume::~GxRendererVolume()
{
    if (deleteVolumeOnDestruction && volume != nullptr) delete volume;
}

GxRenderedImage* GxRendererVolume::Render()
{
    // Null means there was nothing to draw: no volume or an empty viewport. Callers have to test
    // for it.
    if (volume == nullptr || width <= 0 || height <= 0) return nullptr;
    // The matrices are refreshed on every call, before GenerateImage, so changes to the user
    // transformation since the last render take effect here.
    ComputeMatrices();
    return GenerateImage();
}

GxMatrix<double> GxRendererVolume::ComputeModelMatrix() { return userTransformMatrix; }

// Throws at the first rule the volume breaks and changes nothing. The order matters: the rescale
// loop indexes one pair per slice, so the table's size is checked before it.
void GxRendererVolume::checkRenderable(const Volume& v)
{
    const GxVector3D<unsigned int> d = v.getDimensions();
    if (d.x() == 0 || d.y() == 0 || d.z() == 0) {
        throw RuntimeException("cannot render a volume of " + std::to_string(d.x()) + " x " + std::to_string(d.y()) +
                                   " x " + std::to_string(d.z()) + " voxels: every dimension must be at least 1",
                               kIllegalArgumentException);
    }
    const GxVector3D<double>& s = v.getSpacing();
    for (unsigned int k = 0; k < 3; ++k) {
        // Written as a negated comparison so that NaN, for which every comparison is false, is
        // rejected too. The edge and rescale tests below use the same form.
        if (!(s[k] > 0.0) || !std::isfinite(s[k])) {
            throw RuntimeException("cannot render a volume with voxel spacing " + toString(s) +
                                       ": every spacing must be positive and finite",
                                   kIllegalArgumentException);
        }
    }
    for (unsigned int k = 0; k < 3; ++k) {
        if (!(d[k] * s[k] <= kLargestVolumeEdge)) {
            std::ostringstream message;
            message << "cannot render a volume of " << d.x() << " x " << d.y() << " x " << d.z()
                    << " voxels with voxel spacing " << toString(s) << ": every edge (dimension times spacing) "
                    << "must be at most " << kLargestVolumeEdge << " mm";
            throw RuntimeException(message.str(), kIllegalArgumentException);
        }
    }
    if (v.getRescaleSlopeAndIntercept().size() < d.z()) {
        throw RuntimeException("cannot render a volume of " + std::to_string(d.z()) + " slices with " +
                                   std::to_string(v.getRescaleSlopeAndIntercept().size()) +
                                   " rescale pairs: every slice needs one",
                               kIllegalArgumentException);
    }
    const Volume::RescaleTable& table = v.getRescaleSlopeAndIntercept();
    for (unsigned int z = 0; z < d.z(); ++z) {
        // Rescaling is linear, so testing stored values 0 and 65535 covers all those between,
        // whatever the slope's sign. Slope 1 with intercept -1024 gives -1024 and 64511.
        const double slope = table[z].first, intercept = table[z].second;
        // The rescaled values of the smallest and the largest stored value bound the slice's.
        const double low = intercept, high = 65535.0 * slope + intercept;
        if (!(std::fabs(low) <= kLargestRescaledValue) || !(std::fabs(high) <= kLargestRescaledValue)) {
            std::ostringstream message;
            message << "cannot render a volume whose slice " << z << " has the rescale pair (slope " << slope
                    << ", intercept " << intercept << "): every pair must be finite and map the stored values 0 to "
                    << "65535 within +-" << kLargestRescaledValue;
            throw RuntimeException(message.str(), kIllegalArgumentException);
        }
    }
    const GxMatrix<double>& m = v.getIndexToPatientMatrix();
    GxMatrix<double> inverse;
    try {
        // The inverse itself is discarded; the call only probes whether the matrix can be
        // inverted, and its exception is replaced by one that names the volume as the cause.
        m.getInverse(inverse);
    } catch (const RuntimeException&) {
        throw RuntimeException("cannot render a volume whose index-to-patient matrix is singular or not finite",
                               kIllegalArgumentException);
    }
}

void GxRendererVolume::SetVolume(const Volume* v)
{
    // Checked before anything is modified, so a refused volume leaves the previous one, its bounds
    // and the camera as they were.
    if (v != nullptr) checkRenderable(*v);
    // Setting the same pointer again must not delete it. The ownership flag is left as it is, so
    // it applies to the new volume as well.
    if (deleteVolumeOnDestruction && volume != nullptr && volume != v) delete volume;
    volume = v;
    // Clearing the volume leaves bounds, matrices and camera at their old values; Render tests the
    // pointer, not these.
    if (v == nullptr) return;

    const GxBoundingBox box = ComputeBoundingBox<unsigned short>(v);
    double patientBounds[6];
    box.ComputeBounds(patientBounds);

    const GxVector3D<double> centre((patientBounds[0] + patientBounds[1]) / 2.0,
                                    (patientBounds[2] + patientBounds[3]) / 2.0,
                                    (patientBounds[4] + patientBounds[5]) / 2.0);
    // Puts the box's centre at the world origin, where the camera focuses and about which user
    // rotations turn. Patient bounds of 0 to 200 mm become -100 to 100.
    const GxMatrix<double> worldFromPatient = GxMatrix<double>::translation(-centre.x(), -centre.y(), -centre.z());
    double centred[6] = {1e10, -1e10, 1e10, -1e10, 1e10, -1e10};
    getTransformedBounds(patientBounds, centred, worldFromPatient);
    std::copy(centred, centred + 6, volumeBounds);
    // Read from right to left: voxel index to patient coordinates, then the shift to the centre.
    volumeToWorldMatrix = worldFromPatient * v->getIndexToPatientMatrix();

    SetCameraFocus(GxVector3D<double>(0.0, 0.0, 0.0));
    // The camera starts on the positive y axis, as far from the centre as the volume is deep along
    // y: bounds of -100 to 100 put it at y = 200, with z pointing up.
    SetCameraPosition(GxVector3D<double>(0.0, volumeBounds[3] - volumeBounds[2], 0.0));
    SetCameraUp(GxVector3D<double>(0.0, 0.0, 1.0));
    ResetCamera(volumeBounds);
}

const GxRendererVolume::Volume* GxRendererVolume::GetVolume() { return volume; }

void GxRendererVolume::SetUserTransformation(const GxAffineTransformation* t)
{
    if (t == nullptr) {
        throw RuntimeException("SetUserTransformation needs a transformation, not null", kIllegalArgumentException);
    }
    // Only the matrix is stored, so t need not outlive the call.
    userTransformMatrix = t->getAffineMatrix();
}

void GxRendererVolume::setDeleteVolumeOnDestruction(bool own) { deleteVolumeOnDestruction = own; }

// Writes six values, a minimum and maximum per axis, for the centred volume under the current user
// transformation. Before the first volume the stored bounds are all zero, so the result is a
// single point.
void GxRendererVolume::getWorldBounds(double* const bounds)
{
    const double sentinels[6] = {1e10, -1e10, 1e10, -1e10, 1e10, -1e10};
    std::copy(sentinels, sentinels + 6, bounds);
    getTransformedBounds(volumeBounds, bounds, userTransformMatrix);
}

GxVector3D<double> GxRendererVolume::getVolumeIndexFromScreenPoint(double, double)
{
    return GxVector3D<double>(0.0, 0.0, 0.0);
}

// Uses the matrices as they stand and does not recompute them, so the answer belongs to the last
// view for which they were computed.
GxVector3D<double> GxRendererVolume::getScreenPointFromVolumeIndex(const GxVector3D<double>& index)
{
    if (volume == nullptr) return GxVector3D<double>(0.0, 0.0, 0.0);
    const GxMatrix<double> ndcFromIndex = viewProjectionMatrix * userTransformMatrix * modelMatrix * volumeToWorldMatrix;
    const GxVector3D<double> p = transformAsPoint(ndcFromIndex, index);
    // Maps -1 to 1 onto 0 to the viewport's width: with a width of 512, x = 0 lands at 256.
    // Nothing is clamped, so points outside the view give coordinates outside the viewport.
    const double x = (p.x() + 1.0) * width / 2.0;
    double y = (p.y() + 1.0) * height / 2.0;
    // Mirrored within the rows the projected volume covers, not within the whole viewport.
    if (verticalFlipping) y = projectedBounds[3] - (y - projectedBounds[2]);
    return GxVector3D<double>(x, y, p.z());
}

// Grows out to enclose the eight transformed corners of in. It never shrinks out, so callers first
// fill it with inverted limits (1e10, -1e10). The two arrays must not overlap, because in is still
// read while out is written. Under a rotation the result is larger than the box: a square from -1
// to 1 turned by 45 degrees spans about -1.41 to 1.41.
void GxRendererVolume::getTransformedBounds(double* const in, double* const out, const GxMatrix<double>& m)
{
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 2; ++j) {
            for (int i = 0; i < 2; ++i) {
                const GxVector3D<double> p = transformAsPoint(m, GxVector3D<double>(in[i], in[2 + j], in[4 + k]));
                for (int axis = 0; axis < 3; ++axis) {
                    out[2 * axis] = std::min(out[2 * axis], p[axis]);
                    out[2 * axis + 1] = std::max(out[2 * axis + 1], p[axis]);
                }
            }
        }
    }
}

// The squared distance, without the root: a difference of (3, 4, 0) gives 25. Compare it with
// squared limits.
double GxRendererVolume::Distance2BetweenPoints(const GxVector3D<double>& a, const GxVector3D<double>& b)
{
    const double dx = a.x() - b.x(), dy = a.y() - b.y(), dz = a.z() - b.z();
    return dx * dx + dy * dy + dz * dz;
}

template <class T>
GxBoundingBox GxRendererVolume::ComputeBoundingBox(const com::velorn::imaging::MedicalVolume<T>* v)
{
    // An extended volume supplies its own box; the calculation below serves the others.
    if (const auto* extended = dynamic_cast<const com::velorn::imaging::GxMedicalVolumeEx<T>*>(v)) {
        return extended->getBoundingBox();
    }
    const GxMatrix<double> patientFromIndex = v->getIndexToPatientMatrix();
    const double dx = v->getDimensionX(), dy = v->getDimensionY(), dz = v->getDimensionZ();
    const GxVector3D<double>& s = v->getSpacing();
    // Extents run over whole voxels, while the centre is the midpoint of the voxel centres. Four
    // voxels of 2 mm give an extent of 8 mm about index 1.5, half a voxel beyond the outer centres
    // on either side.
    const double extents[3] = {dx * s.x(), dy * s.y(), dz * s.z()};
    const GxVector3D<double> firstVoxel = transformAsPoint(patientFromIndex, GxVector3D<double>(0.0, 0.0, 0.0));
    const GxVector3D<double> centre =
        transformAsPoint(patientFromIndex, GxVector3D<double>((dx - 1.0) / 2.0, (dy - 1.0) / 2.0, (dz - 1.0) / 2.0));
    // Subtracting the transformed first voxel cancels the translation and leaves the direction of
    // each index axis, scaled by the matrix until it is normalised below.
    GxVector3D<double> axes[3] = {
        transformAsPoint(patientFromIndex, GxVector3D<double>(1.0, 0.0, 0.0)) - firstVoxel,
        transformAsPoint(patientFromIndex, GxVector3D<double>(0.0, 1.0, 0.0)) - firstVoxel,
        transformAsPoint(patientFromIndex, GxVector3D<double>(0.0, 0.0, 1.0)) - firstVoxel};
    for (GxVector3D<double>& axis : axes) axis.normalize();
    GxBoundingBox box(axes, centre, extents);
    // Set after construction so that the origin is the centre of voxel (0, 0, 0), not a corner of
    // the box.
    box.origin = firstVoxel;
    return box;
}

// The template's body is in this source file, so an element type used from elsewhere needs an
// explicit instantiation like this one to link.
template VLMIP_API GxBoundingBox
GxRendererVolume::ComputeBoundingBox<unsigned short>(const com::velorn::imaging::MedicalVolume<unsigned short>*);
