/*
 * Backs the Java renderer with a RendererHandle, whose address Java keeps as a long. Angle, zoom,
 * pan, flipping, mode, slab and crop box go to the library renderer and are also saved in the
 * handle, so that rebuildRenderer can replay them on a new renderer when the volume, spin axis,
 * rotation or viewport changes. The volume drawn is the source with its axes reordered, then
 * turned if the user transformation rotates; picks, screen points and crop boxes are converted
 * between the two index spaces. An aside projects on a renderer of its own and is adopted only
 * while the handle's generation still matches.
 */
#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MipRenderer.h"

#include <GxDisplayWindow.h>
#include <GxRendererMipProjection2D.h>
#include <GxVoxelPick.h>

#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

using namespace vljni;
using com::velorn::RuntimeException;
using Vec = GxVector3D<double>;
using com::velorn::imaging::SpinAxis;


namespace {

// Runs f on the renderer while holding its rendering mutex.
template <class F>
auto withRenderer(jlong address, F&& f)
{
    // The mutex belongs to the renderer, not to the handle, so f must not call rebuildRenderer:
    // that would destroy the renderer while the guard still holds its mutex. The callers that
    // rebuild do so outside withRenderer. An exception from f releases the lock on its way out.
    RendererHandle& h = rendererAt(address);
    boost::lock_guard<boost::mutex> lock(*h.renderer->getRenderingMutex());
    return f(h, *h.renderer);
}

// The part of the user transformation that the renderer itself draws: all of it unless it rotates;
// else its translation, the turn being drawn by the turned volume.
GxMatrix<double> drawnTransformation(const GxMatrix<double>& user, bool rotated)
{
    // Column 3 of the matrix holds the translation. A turn of 30 degrees with a shift of (5, 0, 0)
    // thus leaves only the shift here; passing the whole matrix would apply the turn twice, as the
    // voxels are already turned.
    return rotated ? GxMatrix<double>::translation(user(0, 3), user(1, 3), user(2, 3)) : user;
}

bool isRotated(const GxAffineTransformation& t)
{
    // A rotation within the limit counts as none and stays in the matrix handed to the renderer.
    // rebuildRenderer and nativeSetUserTransformation both decide with this test, so they agree on
    // when a turned volume is needed.
    return GxRendererMipProjection2D::exceedsRotationLimit(t.getRotationVector());
}

// Copies the Java array, so that the values can be used later, also under the rendering mutex,
// without further JNI calls. Null is refused with "what" as the name in the message; an empty
// array gives an empty vector.
std::vector<double> doublesFromJava(JNIEnv* env, jdoubleArray values, const char* what)
{
    if (values == nullptr) {
        throw RuntimeException(std::string(what) + " must not be null", com::velorn::kIllegalArgumentException);
    }
    std::vector<double> out(static_cast<std::size_t>(env->GetArrayLength(values)));
    if (!out.empty()) env->GetDoubleArrayRegion(values, 0, static_cast<jsize>(out.size()), out.data());
    checkJava(env);
    return out;
}

} // namespace

namespace vljni {

// The count goes up in the body, after the renderer has been made, so a construction that throws
// leaves it unchanged.
RendererHandle::RendererHandle() : renderer(std::make_unique<GxRendererProjection2D>())
{
    ++liveObjects;
}

// Builds the volumes and a fully configured renderer in locals and moves them into the handle only
// at the end, so a failure while building leaves the handle drawing as before. The new renderer
// starts from the saved view, mode, slab and crop box. Callers may pass the handle's own volume
// and userTransformation: the volume pointer is a copy, and the matrix is read before it is
// assigned.
void RendererHandle::rebuildRenderer(std::shared_ptr<const Volume> newVolume, SpinAxis newAxis,
                                     const GxMatrix<double>& user)
{
    const GxAffineTransformation t(user);
    const bool rotated = isRotated(t);
    // Volumes are compared by pointer, not by content. An equal copy in another object therefore
    // gets a newly built spin volume, while a new viewport or transformation reuses the present
    // one.
    const bool sameSpin = spin && volume == newVolume && axis == newAxis;
    std::shared_ptr<const GxSpinAxisVolume> newSpin;
    if (newVolume) newSpin = sameSpin ? spin : std::make_shared<const GxSpinAxisVolume>(*newVolume, newAxis);
    std::shared_ptr<const GxTurnedVolume> newTurned;
    // The turned volume is made from the spin volume, so it can be kept only if that is kept too
    // and the rotation vector is exactly equal. Without a volume nothing is turned, but the
    // rotation is still saved in userTransformation below and takes effect once a volume is set.
    if (newSpin && rotated) {
        const Vec rotation = t.getRotationVector();
        newTurned = turned && sameSpin && turned->getRotation() == rotation
                        ? turned
                        : std::make_shared<const GxTurnedVolume>(newSpin->getVolume(), rotation);
    }
    auto fresh = std::make_unique<GxRendererProjection2D>();
    // The renderer gets the last volume in the chain: the turned one, else the spin volume, else
    // none. drawnVolume makes the same choice from the members, and the two must stay in step.
    view.applyTo(*fresh, newTurned ? &newTurned->getVolume() : newSpin ? &newSpin->getVolume() : nullptr);
    const GxAffineTransformation drawn(drawnTransformation(user, rotated));
    static_cast<GxRendererVolume&>(*fresh).SetUserTransformation(&drawn);
    fresh->SetProjectionMode(mode);
    // A thickness of 0 stands for "no slab" throughout the handle, so there is no separate flag.
    if (slabThickness > 0.0) fresh->SetSlab(slabThickness, slabOffset);
    // The crop box's indices are those of the volume it was set for.
    const bool keepsCrop = cropped && newVolume && newVolume == volume;
    // cropFirst and cropLast stay in source indices, so after a change of axis or rotation the
    // same box is converted again for the new drawn volume. With another volume the crop is
    // dropped.
    if (keepsCrop) {
        GxVector3D<int> first, last;
        // The members still describe the old volumes at this point, so the matrix is made from the
        // new ones, passed as arguments.
        drawnCropBox(drawnIndexFromSource(newSpin.get(), newTurned.get()), cropFirst, cropLast, first, last);
        fresh->SetCropBox(first, last);
    }
    // The old renderer goes before the volumes it draws.
    renderer = std::move(fresh);
    volume = std::move(newVolume);
    axis = newAxis;
    spin = std::move(newSpin);
    turned = std::move(newTurned);
    userTransformation = user;
    cropped = keepsCrop;
    // Each rebuild makes the asides begun before it stale, even if it was given the same volume;
    // nativeAdoptAside then refuses them.
    ++generation;
}

// Converts an inclusive index box with the given matrix: it transforms the eight corners, takes
// the smallest and largest coordinate along each axis and rounds inward to whole indices. For a
// turned volume the result is the upright box around the tilted one, so it can hold voxels outside
// the box asked for.
void RendererHandle::drawnCropBox(const GxMatrix<double>& toDrawn, const int* first, const int* last,
                                  GxVector3D<int>& drawnFirst, GxVector3D<int>& drawnLast)
{
    // Starting from opposite infinities lets the first corner set both limits.
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of corner choose first or last for x, y and z. Corner 5, binary 101, takes the
        // last x, the first y and the last z.
        const Vec p = transformAsPoint(toDrawn, Vec(corner & 1 ? last[0] : first[0], corner & 2 ? last[1] : first[1],
                                                    corner & 4 ? last[2] : first[2]));
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], p[a]);
            high[a] = std::max(high[a], p[a]);
        }
    }
    // Reordered axes map whole indices to whole indices; the margin keeps a resampled grid's
    // rounding from dropping a layer of voxels the box holds.
    constexpr double kMargin = 1e-6;
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
        // A low limit of 2.3 becomes 3, but 2.0000000001 becomes 2, since the margin is taken off
        // before rounding up. In the same way a high limit of 7.6 becomes 7 and 7.9999999999
        // becomes 8. The limits are clamped as doubles because converting a double outside the
        // range of int is undefined.
        from[a] = static_cast<int>(std::max(std::ceil(low[a] - kMargin), double(INT_MIN)));
        to[a] = static_cast<int>(std::min(std::floor(high[a] + kMargin), double(INT_MAX)));
    }
    drawnFirst = GxVector3D<int>(from[0], from[1], from[2]);
    drawnLast = GxVector3D<int>(to[0], to[1], to[2]);
}

// Takes a snapshot of what the projections depend on, and must run under the rendering mutex of
// the handle, as nativeBeginAside does. The crop box is read from the renderer rather than from
// the handle, so it is already in drawn indices. The volumes are kept along with drawn, which
// points into one of them. No renderer is made yet.
AsideProjection::AsideProjection(const RendererHandle& from)
    : volume(from.volume), spin(from.spin), turned(from.turned), drawn(from.drawnVolume()), view(from.view),
      mode(from.renderer->GetProjectionMode()), slab(from.renderer->hasSlab()),
      slabThickness(from.renderer->getSlabThickness()), slabOffset(from.renderer->getSlabOffset()),
      cropped(from.renderer->hasCropBox()), cropFirst(from.renderer->getCropBoxFirst()),
      cropLast(from.renderer->getCropBoxLast()), generation(from.generation)
{
    ++liveObjects;
}

// Makes the renderer on first use, so that its cost falls on the projecting call and not on
// nativeBeginAside, which holds the mutex. It takes no lock itself, so calls for the same aside
// must not overlap.
GxRendererProjection2D& AsideProjection::renderer()
{
    if (!made) {
        auto fresh = std::make_unique<GxRendererProjection2D>();
        view.applyTo(*fresh, drawn);
        // These settings must be the ones rebuildRenderer and the setters apply, or adopted
        // projections would not fit the handle's own. The user translation is left out, as
        // changing it keeps the projections.
        fresh->SetProjectionMode(mode);
        if (slab) fresh->SetSlab(slabThickness, slabOffset);
        if (cropped) fresh->SetCropBox(cropFirst, cropLast);
        // Stored only once fully set up: if a setting throws, the next call starts again instead
        // of using a half-configured renderer.
        made = std::move(fresh);
    }
    return *made;
}

// The pointer stays owned by turned or spin and holds only until the next rebuild replaces them.
// It is null when no volume is set.
const Volume* RendererHandle::drawnVolume() const
{
    return turned ? &turned->getVolume() : spin ? &spin->getVolume() : nullptr;
}

// The matrix on the right applies first: a drawn index goes from the turned grid to the spin
// volume, and from there to the source volume. Without either volume the result is the identity.
GxMatrix<double> RendererHandle::sourceIndexFromDrawnIndex() const
{
    const GxMatrix<double> fromSpin = spin ? spin->getSourceIndexFromIndex() : GxMatrix<double>::identity(4);
    return turned ? fromSpin * turned->getSourceIndexFromTurnedIndex() : fromSpin;
}

GxMatrix<double> RendererHandle::drawnIndexFromSourceIndex() const
{
    return drawnIndexFromSource(spin.get(), turned.get());
}

// Goes the opposite way to sourceIndexFromDrawnIndex: source to spin volume, then to the turned
// grid. It takes the volumes as arguments, which hide the members of the same names, so that
// rebuildRenderer can use it before the new volumes are stored.
GxMatrix<double> RendererHandle::drawnIndexFromSource(const GxSpinAxisVolume* spin, const GxTurnedVolume* turned)
{
    const GxMatrix<double> toSpin = spin ? spin->getIndexFromSourceIndex() : GxMatrix<double>::identity(4);
    return turned ? turned->getTurnedIndexFromSourceIndex() * toSpin : toSpin;
}

} // namespace vljni

extern "C" {

// Java owns the handle through the returned address and must give it back to release.
JNIEXPORT jlong JNICALL Java_com_velorn_mip_MipRenderer_nativeCreate(JNIEnv* env, jclass)
{
    return guarded<jlong>(env, 0, [] { return reinterpret_cast<jlong>(new RendererHandle()); });
}

// Deleting cannot be done under withRenderer, since the mutex goes away with the renderer. The
// caller must make sure that no other call is using the address, now or later.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_release(JNIEnv* env, jclass, jlong address)
{
    guardedVoid(env, [&] { delete &rendererAt(address); });
}

// With a volume set, a new viewport means a new renderer, and so the loss of the cached
// projections; without one the present renderer is simply resized.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetViewport(JNIEnv* env, jclass, jlong address, jint x,
                                                                         jint y, jint width, jint height)
{
    guardedVoid(env, [&] {
        RendererHandle& h = rendererAt(address);
        const GxMipViewSettings previous = h.view;
        if (x == previous.viewportX && y == previous.viewportY && width == previous.viewportWidth &&
            height == previous.viewportHeight) {
            return; // keeps the cached projections
        }
        // The view is changed before the rebuild because rebuildRenderer reads the viewport from
        // it. The copy in previous is put back if anything throws, so the handle never describes a
        // viewport its renderer did not take.
        h.view.viewportX = x;
        h.view.viewportY = y;
        h.view.viewportWidth = width;
        h.view.viewportHeight = height;
        try {
            if (h.volume) {
                h.rebuildRenderer(h.volume, h.axis, h.userTransformation); // refits the camera to the new viewport
            } else {
                withRenderer(address, [&](RendererHandle&, GxRendererProjection2D& r) {
                    r.SetViewport(x, y, width, height);
                });
            }
        } catch (...) {
            h.view = previous;
            throw;
        }
    });
}

// Address 0 removes the volume. The handle takes its own share in a volume, and the axis, view and
// user transformation carry over to the new one.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetVolume(JNIEnv* env, jclass, jlong address,
                                                                       jlong volumeAddress)
{
    guardedVoid(env, [&] {
        RendererHandle& h = rendererAt(address);
        h.rebuildRenderer(volumeAddress != 0 ? volumeAt(volumeAddress).volume : nullptr, h.axis, h.userTransformation);
    });
}

// The renderer is set first: if it throws, the saved angle still matches what is drawn. The saved
// value is what a rebuild or an aside starts from. The setters for zoom and flipping keep the same
// order.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetAngularPosition(JNIEnv* env, jclass, jlong address,
                                                                                jdouble degrees)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.SetAngularPosition(degrees);
            h.view.angularPosition = degrees;
        });
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetAngularPosition(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withRenderer(address,
                            [](RendererHandle& h, GxRendererProjection2D&) { return h.view.angularPosition; });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetZoom(JNIEnv* env, jclass, jlong address, jdouble zoom)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.SetUserZoom(zoom);
            h.view.zoom = zoom;
        });
    });
}

// Asks the renderer itself, whereas the getters for angle, pan and flipping read the saved view.
JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetZoom(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withRenderer(address, [](RendererHandle&, GxRendererProjection2D& r) { return r.GetUserZoom(); });
    });
}

// Adds to the present pan. A call with dx 10 and dy -4 passes (-10, 4, 0) to the library and
// raises the saved pan by (10, -4). The conversion to double comes before the minus sign, as
// negating the smallest int would overflow.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativePan(JNIEnv* env, jclass, jlong address, jint dx, jint dy)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            // The library's Pan moves the image against its argument, as a camera pan would.
            r.Pan(Vec(-static_cast<double>(dx), -static_cast<double>(dy), 0.0), 1.0);
            // The library has checked that the new total stays within int.
            h.view.panX += dx;
            h.view.panY += dy;
        });
    });
}

JNIEXPORT jintArray JNICALL Java_com_velorn_mip_MipRenderer_nativeGetPan(JNIEnv* env, jclass, jlong address)
{
    return guarded<jintArray>(env, nullptr, [&]() -> jintArray {
        int pan[2];
        // Values are copied out under the mutex and the Java array is made after it is released,
        // so the JVM never allocates while rendering is blocked. The other getters that return
        // arrays do the same.
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D&) {
            pan[0] = static_cast<int>(h.view.panX);
            pan[1] = static_cast<int>(h.view.panY);
        });
        jintArray out = env->NewIntArray(2);
        checkJava(env);
        const jint values[2] = {pan[0], pan[1]};
        env->SetIntArrayRegion(out, 0, 2, values);
        return out;
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetVerticalFlipping(JNIEnv* env, jclass, jlong address,
                                                                                 jboolean flip)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.setVerticalFlipping(flip == JNI_TRUE);
            h.view.verticalFlipping = flip == JNI_TRUE;
        });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeIsVerticalFlipping(JNIEnv* env, jclass, jlong address)
{
    return guarded<jboolean>(env, JNI_FALSE, [&] {
        return withRenderer(address, [](RendererHandle& h, GxRendererProjection2D&) {
            return h.view.verticalFlipping ? JNI_TRUE : JNI_FALSE;
        });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetUserTransformation(JNIEnv* env, jclass, jlong address,
                                                                                   jdoubleArray rowMajor)
{
    guardedVoid(env, [&] {
        const GxMatrix<double> matrix = matrixFromJava(env, rowMajor);
        const GxAffineTransformation t(matrix); // refuses a matrix that is not affine or invertible
        const bool rotated = isRotated(t);
        RendererHandle& h = rendererAt(address);
        // Setting, changing or leaving a rotation changes the volume drawn: a fresh view.
        const bool sameDrawnVolume =
            !h.volume || (rotated ? h.turned && h.turned->getRotation() == t.getRotationVector() : !h.turned);
        // No rebuild is needed without a volume, when neither the old nor the new transformation
        // rotates, or when both have exactly the same rotation. Without a volume, a rotation is
        // saved in full but the renderer gets only its translation; the turned volume is made when
        // a volume is set.
        if (!sameDrawnVolume) {
            h.rebuildRenderer(h.volume, h.axis, matrix);
            return;
        }
        // Only the translation changes what is drawn: the renderer keeps its view and projections.
        withRenderer(address, [&](RendererHandle&, GxRendererProjection2D& r) {
            GxRendererVolume& base = r; // public there, protected in the MIP renderer
            const GxAffineTransformation drawn(drawnTransformation(matrix, rotated));
            base.SetUserTransformation(&drawn);
            // The full matrix is saved, not the reduced one, so that a later rebuild can recover
            // the rotation. The generation stays as it is, so asides under way can still be
            // adopted.
            h.userTransformation = matrix;
        });
    });
}

// Returns the pixels of the current view, or null if the renderer gives no image. The image's
// width, height and screen position go into geometry, and the two volume columns into
// volumeColumns.
JNIEXPORT jfloatArray JNICALL Java_com_velorn_mip_MipRenderer_nativeRender(JNIEnv* env, jclass, jlong address,
                                                                           jintArray geometry,
                                                                           jdoubleArray volumeColumns)
{
    return guarded<jfloatArray>(env, nullptr, [&]() -> jfloatArray {
        // Checked before rendering, so that the results written back at the end fit and no image
        // is computed in vain.
        if (geometry == nullptr || env->GetArrayLength(geometry) < 4 || volumeColumns == nullptr ||
            env->GetArrayLength(volumeColumns) < 2) {
            throw RuntimeException("render needs an array of 4 for the image geometry and one of 2 for the columns",
                                   com::velorn::kIllegalArgumentException);
        }
        double columns[2] = {0.0, 0.0};
        std::unique_ptr<GxRenderedImage> image(
            withRenderer(address, [&](RendererHandle&, GxRendererProjection2D& r) {
                // Held by a unique_ptr inside the lock too, so that the image is freed if
                // findVolumeColumns throws. That call needs the renderer in the state that made
                // the image, hence under the same lock.
                std::unique_ptr<GxRenderedImage> rendered(r.Render());
                if (rendered) GxDisplayWindow::findVolumeColumns(r, *rendered, columns[0], columns[1]);
                return rendered.release();
            }));
        if (!image) return nullptr;
        // Multiplied in 64 bits: 65536 x 65536 pixels would come out as 0 in 32 bits and pass the
        // check below. Java arrays are indexed by int, which sets the limit.
        const unsigned long long count = static_cast<unsigned long long>(image->getWidth()) * image->getHeight();
        if (count > static_cast<unsigned long long>(INT_MAX)) {
            throw RuntimeException("the rendered image of " + std::to_string(image->getWidth()) + " x " +
                                       std::to_string(image->getHeight()) + " pixels is larger than a Java array",
                                   com::velorn::kOutOfMemoryError);
        }
        const jint values[4] = {static_cast<jint>(image->getWidth()), static_cast<jint>(image->getHeight()),
                                image->screenX, image->screenY};
        env->SetIntArrayRegion(geometry, 0, 4, values);
        env->SetDoubleArrayRegion(volumeColumns, 0, 2, columns);
        jfloatArray pixels = env->NewFloatArray(static_cast<jsize>(count));
        checkJava(env);
        if (count > 0) env->SetFloatArrayRegion(pixels, 0, static_cast<jsize>(count), image->getData());
        return pixels;
    });
}

// Returns eight numbers: the voxel's index x, y, z, its stored value, its value, and its patient
// position x, y, z. The result is null if nothing was hit. The matrix takes the hit from the drawn
// grid back to the volume the caller set, so the index does not depend on spin axis or rotation.
JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativePick(JNIEnv* env, jclass, jlong address,
                                                                          jdouble x, jdouble y)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        const GxVoxelPick pick = withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            return h.volume ? GxVoxelPick::atScreenPoint(r, x, y, h.sourceIndexFromDrawnIndex(), *h.volume)
                            : GxVoxelPick();
        });
        if (!pick.hit) return nullptr;
        return newDoubleArray(env, {double(pick.index.x()), double(pick.index.y()), double(pick.index.z()),
                                    double(pick.storedValue), pick.value, pick.patientPosition.x(),
                                    pick.patientPosition.y(), pick.patientPosition.z()});
    });
}

// The counterpart of nativePick: takes an index of the source volume, possibly fractional, through
// the drawn grid to the screen. It gives null without a volume and also while no projection is
// cached, so a caller has to render or project first.
JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeScreenPoint(JNIEnv* env, jclass, jlong address,
                                                                                 jdouble i, jdouble j, jdouble k)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool found = false;
        Vec p;
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            if (!h.volume || r.getNumberOfImagesInCache() == 0) return;
            p = r.getScreenPointFromVolumeIndex(transformAsPoint(h.drawnIndexFromSourceIndex(), Vec(i, j, k)));
            found = true;
        });
        if (!found) return nullptr;
        return newDoubleArray(env, {p.x(), p.y(), p.z()});
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetSpinAxis(JNIEnv* env, jclass, jlong address,
                                                                         jstring axisName)
{
    guardedVoid(env, [&] {
        const SpinAxis axis = com::velorn::imaging::getSpinAxisFromName(toUtf8(env, axisName));
        RendererHandle& h = rendererAt(address);
        if (axis == h.axis) return; // keeps the view and its projections
        // Without a volume there is nothing to reorder; the axis is kept for the next
        // nativeSetVolume. With one, the axis is passed as an argument and stored by the rebuild
        // itself, so a failure while building keeps the old axis.
        if (!h.volume) {
            h.axis = axis;
            return;
        }
        h.rebuildRenderer(h.volume, axis, h.userTransformation);
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetFittingZoom(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 1.0, [&] {
        return withRenderer(address,
                            [](RendererHandle&, GxRendererProjection2D& r) { return r.getTurnFittingZoom(); });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeGetUprightFlipping(JNIEnv* env, jclass,
                                                                                  jlong address)
{
    return guarded<jboolean>(env, JNI_TRUE, [&] {
        return withRenderer(address, [](RendererHandle& h, GxRendererProjection2D&) {
            const Volume* drawn = h.drawnVolume();
            // The test groups as (no volume or upright flipping) ? true : false, so true is the
            // answer without a volume. It looks at the drawn volume, since reordering and turning
            // change which way is up.
            return drawn == nullptr || GxMipViewSettings::uprightVerticalFlipping(*drawn) ? JNI_TRUE : JNI_FALSE;
        });
    });
}

// Works on the whole drawn volume, not on a rendered image, and returns width, then level. The
// result is null if there is no volume.
JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeAutomaticWindow(JNIEnv* env, jclass,
                                                                                    jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool drawn = false;
        GxDisplayWindow window;
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D&) {
            if (const Volume* volume = h.drawnVolume()) {
                window = GxDisplayWindow::automatic(*volume);
                drawn = true;
            }
        });
        if (!drawn) return nullptr;
        return newDoubleArray(env, {window.width, window.level});
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeCachedProjectionCount(JNIEnv* env, jclass, jlong address)
{
    return guarded<jint>(env, 0, [&] {
        return withRenderer(address,
                            [](RendererHandle&, GxRendererProjection2D& r) { return r.getNumberOfImagesInCache(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetProjectionMode(JNIEnv* env, jclass, jlong address,
                                                                              jint mode)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            const GxProjectionMode before = r.GetProjectionMode();
            r.SetProjectionMode(static_cast<GxProjectionMode>(mode)); // refuses a value outside the modes
            h.mode = r.GetProjectionMode();
            // Asides projected in another mode must not be adopted. Setting the present mode again
            // leaves the generation alone, so work under way is not thrown away.
            if (h.mode != before) ++h.generation;
        });
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeGetProjectionMode(JNIEnv* env, jclass, jlong address)
{
    return guarded<jint>(env, 0, [&] {
        return withRenderer(address,
                            [](RendererHandle& h, GxRendererProjection2D&) { return static_cast<jint>(h.mode); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetSlab(JNIEnv* env, jclass, jlong address,
                                                                    jdouble thickness, jdouble offset)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.SetSlab(thickness, offset); // refuses what is not a slab, changing nothing
            // Leaves only the lambda. An unchanged slab keeps the generation, and with it the
            // asides that were begun for it.
            if (h.slabThickness == thickness && h.slabOffset == offset) return;
            h.slabThickness = thickness;
            h.slabOffset = offset;
            ++h.generation;
        });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeClearSlab(JNIEnv* env, jclass, jlong address)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.ClearSlab();
            // The renderer is cleared in either case, but only the removal of an actual slab makes
            // asides stale.
            if (h.slabThickness == 0.0) return;
            h.slabThickness = 0.0;
            h.slabOffset = 0.0;
            ++h.generation;
        });
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeGetSlab(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        double slab[2];
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D&) {
            slab[0] = h.slabThickness;
            slab[1] = h.slabOffset;
        });
        if (slab[0] == 0.0) return nullptr;
        return newDoubleArray(env, {slab[0], slab[1]});
    });
}

// Takes the first and last index along x, y, z, both inclusive and in indices of the source
// volume. The box is cut to the volume before use, and it is this cut box that is saved and
// returned by nativeGetCropBox.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetCropBox(JNIEnv* env, jclass, jlong address,
                                                                       jintArray box)
{
    guardedVoid(env, [&] {
        if (box == nullptr || env->GetArrayLength(box) != 6) {
            throw RuntimeException("a crop box is 6 indices", com::velorn::kIllegalArgumentException);
        }
        jint b[6];
        env->GetIntArrayRegion(box, 0, 6, b);
        checkJava(env);
        const int first[3] = {b[0], b[1], b[2]}, last[3] = {b[3], b[4], b[5]};
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            if (!h.volume) throw RuntimeException("a crop box needs a volume", com::velorn::kIllegalArgumentException);
            const std::string text = "crop box (" + std::to_string(first[0]) + ", " + std::to_string(first[1]) + ", " +
                                     std::to_string(first[2]) + ") to (" + std::to_string(last[0]) + ", " +
                                     std::to_string(last[1]) + ", " + std::to_string(last[2]) + ")";
            const GxVector3D<unsigned int> d = h.volume->getDimensions();
            int from[3], to[3];
            bool whole = true;
            for (int a = 0; a < 3; ++a) {
                if (last[a] < first[a]) throw RuntimeException(text + " is empty", com::velorn::kIllegalArgumentException);
                const int size = static_cast<int>(std::min<unsigned int>(d[a], INT_MAX));
                // For a size of 100, the range -5 to 40 becomes 0 to 40. A range of 120 to 150
                // becomes 120 to 99, which the next test refuses as lying outside the volume. A
                // size of 0 is refused in the same way, as the upper end becomes -1.
                from[a] = std::max(first[a], 0);
                to[a] = std::min(last[a], size - 1);
                if (from[a] > to[a]) {
                    throw RuntimeException(text + " holds no voxel of the volume of " + std::to_string(d.x()) + " x " +
                                               std::to_string(d.y()) + " x " + std::to_string(d.z()) + " voxels",
                                           com::velorn::kIllegalArgumentException);
                }
                whole = whole && from[a] == 0 && to[a] == size - 1;
            }
            // A box around the whole volume counts as no crop at all, so nativeGetCropBox then
            // returns null.
            if (whole) {
                r.ClearCropBox();
            } else {
                GxVector3D<int> drawnFirst, drawnLast;
                RendererHandle::drawnCropBox(h.drawnIndexFromSourceIndex(), from, to, drawnFirst, drawnLast);
                r.SetCropBox(drawnFirst, drawnLast);
            }
            // Must be worked out before the saved box is overwritten below. Two whole boxes are
            // the same whatever the saved indices hold; otherwise both must be cropped with equal
            // limits. As the limits are already cut, a box starting at -5 equals one starting at
            // 0.
            const bool same = h.cropped == !whole && (whole || (std::equal(from, from + 3, h.cropFirst) &&
                                                                 std::equal(to, to + 3, h.cropLast)));
            h.cropped = !whole;
            std::copy(from, from + 3, h.cropFirst);
            std::copy(to, to + 3, h.cropLast);
            if (!same) ++h.generation;
        });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeClearCropBox(JNIEnv* env, jclass, jlong address)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            r.ClearCropBox();
            if (!h.cropped) return;
            h.cropped = false;
            ++h.generation;
        });
    });
}

// Returns the box in source indices, as saved, and not the converted one that the renderer holds.
// Null means that no crop is set.
JNIEXPORT jintArray JNICALL Java_com_velorn_mip_MipRenderer_nativeGetCropBox(JNIEnv* env, jclass, jlong address)
{
    return guarded<jintArray>(env, nullptr, [&]() -> jintArray {
        jint box[6];
        bool cropped = false;
        withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D&) {
            cropped = h.cropped;
            for (int a = 0; a < 3; ++a) {
                box[a] = h.cropFirst[a];
                box[3 + a] = h.cropLast[a];
            }
        });
        if (!cropped) return nullptr;
        jintArray out = env->NewIntArray(6);
        checkJava(env);
        env->SetIntArrayRegion(out, 0, 6, box);
        return out;
    });
}

// Projects the given angles into the renderer's cache while holding the mutex for the whole run,
// which blocks rendering meanwhile. nativeBeginAside, nativeProjectAside and nativeAdoptAside do
// the same work with only short locks.
JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeProjectAngles(JNIEnv* env, jclass, jlong address,
                                                                          jdoubleArray angles)
{
    return guarded<jint>(env, 0, [&] {
        const std::vector<double> wanted = doublesFromJava(env, angles, "the angles");
        return withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) {
            if (h.volume) return r.ProjectAngles(wanted);
            // Nothing to project, but the angles are still checked as with a volume.
            for (const double angle : wanted) {
                if (!std::isfinite(angle)) {
                    throw RuntimeException("cannot project at angle " + std::to_string(angle) +
                                               ": angular positions must be finite numbers of degrees",
                                           com::velorn::kIllegalArgumentException);
                }
            }
            return 0;
        });
    });
}

// The snapshot is taken under the mutex, so that its settings belong together. It returns 0
// without a volume, and that must not be passed on as an aside. Any other result must be given to
// nativeReleaseAside.
JNIEXPORT jlong JNICALL Java_com_velorn_mip_MipRenderer_nativeBeginAside(JNIEnv* env, jclass, jlong address)
{
    return guarded<jlong>(env, 0, [&] {
        return withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D&) -> jlong {
            if (!h.volume) return 0;
            return reinterpret_cast<jlong>(new AsideProjection(h));
        });
    });
}

// Works without the handle and its mutex, so the view can be rendered and changed during the
// projection. Whether the result is still of use is decided by nativeAdoptAside.
JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeProjectAside(JNIEnv* env, jclass, jlong aside,
                                                                         jdoubleArray angles)
{
    return guarded<jint>(env, 0, [&] {
        const std::vector<double> wanted = doublesFromJava(env, angles, "the angles");
        return asideAt(aside).renderer().ProjectAngles(wanted);
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeAdoptAside(JNIEnv* env, jclass, jlong address,
                                                                       jlong aside)
{
    return guarded<jint>(env, 0, [&] {
        AsideProjection& a = asideAt(aside);
        return withRenderer(address, [&](RendererHandle& h, GxRendererProjection2D& r) -> jint {
            // The comparison and the adoption share one lock, so no setter working through
            // withRenderer can change the mode, slab or crop box between them. A result of -1
            // means stale, as opposed to 0 or more for the adopted projections.
            if (h.generation != a.generation) return -1;
            return r.AdoptProjections(a.renderer());
        });
    });
}

// Needed whether or not the aside was adopted, since adopting does not delete it.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeReleaseAside(JNIEnv* env, jclass, jlong aside)
{
    guardedVoid(env, [&] { delete &asideAt(aside); });
}

} // extern "C"
