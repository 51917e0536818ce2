#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MipRenderer.h"

#include <vlCore/Throwable.h>
#include <vlTransformation/GxAffineTransformation.h>

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace vljni;
using com::velorn::RuntimeException;
using Vec = GxVector3D<double>;


namespace {

// Runs f on the renderer while holding its rendering mutex.
template <class F>
auto withRenderer(jlong address, F&& f)
{
    RendererHandle& h = rendererAt(address);
    boost::lock_guard<boost::mutex> lock(*h.renderer->getRenderingMutex());
    return f(h, *h.renderer);
}

// The renderer refuses a user transformation that turns the volume by more than 0.001 degrees
// about any axis: such a volume has to be resampled through the rotation before it is drawn.
bool isRotated(const GxAffineTransformation& t)
{
    const Vec rotation = t.getRotationVector();
    return std::fabs(rotation.x()) > 0.001 || std::fabs(rotation.y()) > 0.001 || std::fabs(rotation.z()) > 0.001;
}

// The part of the user transformation that the renderer itself draws: all of it unless it rotates;
// else its translation, the turn being drawn by the turned volume.
GxMatrix<double> drawnTransformation(const GxMatrix<double>& user, bool rotated)
{
    return rotated ? GxMatrix<double>::translation(user(0, 3), user(1, 3), user(2, 3)) : user;
}

// The source voxel nearest to fractional index f, or false when f lies more than half a voxel
// outside the volume (where resampling read no voxel of it).
bool nearestVoxel(const Vec& f, const Volume& v, unsigned int index[3])
{
    const GxVector3D<unsigned int> n = v.getDimensions();
    for (unsigned int k = 0; k < 3; ++k) {
        if (!(f[k] >= -0.5 && f[k] <= n[k] - 0.5)) return false;
        index[k] = std::min(static_cast<unsigned int>(std::floor(f[k] + 0.5)), n[k] - 1);
    }
    return true;
}

} // namespace

namespace vljni {

RendererHandle::RendererHandle() : renderer(std::make_unique<GxRendererMipProjection2D>())
{
    ++liveObjects;
}

void RendererHandle::show(std::shared_ptr<const Volume> newVolume, const GxMatrix<double>& user)
{
    const GxAffineTransformation t(user);
    const bool rotated = isRotated(t);
    std::shared_ptr<const TurnedVolume> newTurned;
    if (newVolume && rotated) {
        const Vec rotation = t.getRotationVector();
        newTurned = turned && volume == newVolume && turned->rotation == rotation
                        ? turned
                        : TurnedVolume::make(*newVolume, rotation);
    }
    auto fresh = std::make_unique<GxRendererMipProjection2D>();
    // The viewport comes first: the camera is fitted to it when the volume arrives.
    fresh->SetViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    fresh->SetVolume(newTurned ? newTurned->volume.get() : newVolume.get());
    fresh->setVerticalFlipping(verticalFlipping);
    const GxAffineTransformation drawn(drawnTransformation(user, rotated));
    static_cast<GxRendererVolume&>(*fresh).SetUserTransformation(&drawn);
    fresh->SetUserZoom(zoom);
    fresh->SetAngularPosition(angle);
    fresh->Pan(Vec(-pan[0], -pan[1], 0.0), 1.0);
    // The old renderer goes before the volumes it draws.
    renderer = std::move(fresh);
    volume = std::move(newVolume);
    turned = std::move(newTurned);
    userTransformation = user;
}

} // namespace vljni

extern "C" {

JNIEXPORT jlong JNICALL Java_com_velorn_mip_MipRenderer_nativeCreate(JNIEnv* env, jclass)
{
    return guarded<jlong>(env, 0, [] { return reinterpret_cast<jlong>(new RendererHandle()); });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_release(JNIEnv* env, jclass, jlong address)
{
    guardedVoid(env, [&] { delete &rendererAt(address); });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetViewport(JNIEnv* env, jclass, jlong address, jint x,
                                                                         jint y, jint width, jint height)
{
    guardedVoid(env, [&] {
        RendererHandle& h = rendererAt(address);
        const int previous[4] = {h.viewport[0], h.viewport[1], h.viewport[2], h.viewport[3]};
        const int next[4] = {x, y, width, height};
        if (std::equal(next, next + 4, h.viewport)) return; // keeps the cached projections
        std::copy(next, next + 4, h.viewport);
        try {
            if (h.volume) {
                h.show(h.volume, h.userTransformation); // refits the camera to the new viewport
            } else {
                withRenderer(address, [&](RendererHandle&, GxRendererMipProjection2D& r) {
                    r.SetViewport(x, y, width, height);
                });
            }
        } catch (...) {
            std::copy(previous, previous + 4, h.viewport);
            throw;
        }
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetVolume(JNIEnv* env, jclass, jlong address,
                                                                       jlong volumeAddress)
{
    guardedVoid(env, [&] {
        RendererHandle& h = rendererAt(address);
        h.show(volumeAddress != 0 ? volumeAt(volumeAddress).volume : nullptr, h.userTransformation);
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetAngularPosition(JNIEnv* env, jclass, jlong address,
                                                                                jdouble degrees)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            r.SetAngularPosition(degrees);
            h.angle = degrees;
        });
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetAngularPosition(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withRenderer(address, [](RendererHandle& h, GxRendererMipProjection2D&) { return h.angle; });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetZoom(JNIEnv* env, jclass, jlong address, jdouble zoom)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            r.SetUserZoom(zoom);
            h.zoom = zoom;
        });
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetZoom(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withRenderer(address, [](RendererHandle&, GxRendererMipProjection2D& r) { return r.GetUserZoom(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativePan(JNIEnv* env, jclass, jlong address, jint dx, jint dy)
{
    guardedVoid(env, [&] {
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            // The library's Pan moves the image against its argument, as a camera pan would.
            r.Pan(Vec(-static_cast<double>(dx), -static_cast<double>(dy), 0.0), 1.0);
            // The library has checked that the new total stays within int.
            h.pan[0] = static_cast<int>(static_cast<long long>(h.pan[0]) + dx);
            h.pan[1] = static_cast<int>(static_cast<long long>(h.pan[1]) + dy);
        });
    });
}

JNIEXPORT jintArray JNICALL Java_com_velorn_mip_MipRenderer_nativeGetPan(JNIEnv* env, jclass, jlong address)
{
    return guarded<jintArray>(env, nullptr, [&]() -> jintArray {
        int pan[2];
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D&) {
            pan[0] = h.pan[0];
            pan[1] = h.pan[1];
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
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            r.setVerticalFlipping(flip == JNI_TRUE);
            h.verticalFlipping = flip == JNI_TRUE;
        });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeIsVerticalFlipping(JNIEnv* env, jclass, jlong address)
{
    return guarded<jboolean>(env, JNI_FALSE, [&] {
        return withRenderer(address, [](RendererHandle& h, GxRendererMipProjection2D&) {
            return h.verticalFlipping ? JNI_TRUE : JNI_FALSE;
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
            !h.volume || (rotated ? h.turned && h.turned->rotation == t.getRotationVector() : !h.turned);
        if (!sameDrawnVolume) {
            h.show(h.volume, matrix);
            return;
        }
        // Only the translation changes what is drawn: the renderer keeps its view and projections.
        withRenderer(address, [&](RendererHandle&, GxRendererMipProjection2D& r) {
            GxRendererVolume& base = r; // public there, protected in the MIP renderer
            const GxAffineTransformation drawn(drawnTransformation(matrix, rotated));
            base.SetUserTransformation(&drawn);
            h.userTransformation = matrix;
        });
    });
}

JNIEXPORT jfloatArray JNICALL Java_com_velorn_mip_MipRenderer_nativeRender(JNIEnv* env, jclass, jlong address,
                                                                           jintArray geometry)
{
    return guarded<jfloatArray>(env, nullptr, [&]() -> jfloatArray {
        if (geometry == nullptr || env->GetArrayLength(geometry) < 4) {
            throw RuntimeException("render needs an array of 4 for the image geometry",
                                   com::velorn::kIllegalArgumentException);
        }
        std::unique_ptr<GxRenderedImage> image(withRenderer(
            address, [](RendererHandle&, GxRendererMipProjection2D& r) { return r.Render(); }));
        if (!image) return nullptr;
        const unsigned long long count = static_cast<unsigned long long>(image->getWidth()) * image->getHeight();
        if (count > static_cast<unsigned long long>(INT_MAX)) {
            throw RuntimeException("the rendered image of " + std::to_string(image->getWidth()) + " x " +
                                       std::to_string(image->getHeight()) + " pixels is larger than a Java array",
                                   com::velorn::kOutOfMemoryError);
        }
        const jint values[4] = {static_cast<jint>(image->getWidth()), static_cast<jint>(image->getHeight()),
                                image->screenX, image->screenY};
        env->SetIntArrayRegion(geometry, 0, 4, values);
        jfloatArray pixels = env->NewFloatArray(static_cast<jsize>(count));
        checkJava(env);
        if (count > 0) env->SetFloatArrayRegion(pixels, 0, static_cast<jsize>(count), image->getData());
        return pixels;
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativePick(JNIEnv* env, jclass, jlong address,
                                                                          jdouble x, jdouble y)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool found = false;
        unsigned int index[3] = {0, 0, 0};
        double stored = 0.0, value = 0.0;
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            // Without a projection the library answers (0, 0, 0), which is also a voxel.
            if (!h.volume || r.getNumberOfImagesInCache() == 0) return;
            const Vec p = r.getVolumeIndexFromScreenPoint(x, y);
            const Volume& drawn = *h.drawnVolume();
            if (!(p.x() >= 0.0 && p.y() >= 0.0 && p.z() >= 0.0 && p.x() < drawn.getDimensionX() &&
                  p.y() < drawn.getDimensionY() && p.z() < drawn.getDimensionZ())) {
                return; // (-1, -1, -1): the ray meets no voxel
            }
            if (h.turned) {
                // The caller's voxel that the picked voxel of the turned volume was sampled from.
                if (!nearestVoxel(transformAsPoint(h.turned->sourceIndexFromDrawnIndex, p), *h.volume, index)) return;
            } else {
                index[0] = static_cast<unsigned int>(p.x());
                index[1] = static_cast<unsigned int>(p.y());
                index[2] = static_cast<unsigned int>(p.z());
            }
            const Volume& v = *h.volume;
            const auto& pair = v.getRescaleSlopeAndIntercept()[index[2]];
            stored = v.getVoxel(index[0], index[1], index[2]);
            value = stored * pair.first + pair.second;
            found = true;
        });
        if (!found) return nullptr;
        return newDoubleArray(env, {double(index[0]), double(index[1]), double(index[2]), stored, value});
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeScreenPoint(JNIEnv* env, jclass, jlong address,
                                                                                 jdouble i, jdouble j, jdouble k)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool found = false;
        Vec p;
        withRenderer(address, [&](RendererHandle& h, GxRendererMipProjection2D& r) {
            if (!h.volume || r.getNumberOfImagesInCache() == 0) return;
            const Vec index(i, j, k);
            p = r.getScreenPointFromVolumeIndex(
                h.turned ? transformAsPoint(h.turned->drawnIndexFromSourceIndex, index) : index);
            found = true;
        });
        if (!found) return nullptr;
        return newDoubleArray(env, {p.x(), p.y(), p.z()});
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeCachedProjectionCount(JNIEnv* env, jclass, jlong address)
{
    return guarded<jint>(env, 0, [&] {
        return withRenderer(address,
                            [](RendererHandle&, GxRendererMipProjection2D& r) { return r.getNumberOfImagesInCache(); });
    });
}

} // extern "C"
