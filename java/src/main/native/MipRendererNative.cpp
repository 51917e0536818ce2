/*
 * Gives the Java class MipRenderer its native side: each entry point turns a jlong address back
 * into a handle, works on the GxStudyView in it and converts the result to Java types. Entry
 * points run their bodies inside guarded or guardedVoid, and those that touch the view go through
 * withView, which holds the handle's mutex. A render stores its angle and marks in the handle;
 * picking, screen points and view marks answer from that stored state until a new volume or
 * viewport size clears it. Projection can also run apart from the view, in the order begin aside,
 * project, adopt, release.
 */
#include "Handles.h"
#include "JniSupport.h"
#include "com_velorn_mip_MipRenderer.h"

#include <GxDisplayWindow.h>
#include <GxRendererProjection2D.h>
#include <GxViewMarks.h>

#include <vlCore/Throwable.h>

#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

using namespace vljni;
using com::velorn::RuntimeException;
using Vec = GxVector3D<double>;

namespace {

// Runs f on the handle while holding its lock.
template <class F>
auto withView(jlong address, F&& f)
{
    RendererHandle& h = rendererAt(address);
    // The mutex is not recursive, so f must not call withView on the same handle again. Callers
    // keep most JNI conversion outside f, which shortens the time the lock is held.
    std::lock_guard<std::mutex> lock(h.mutex);
    // The plain auto return type hands back a value and not a reference, so nothing returned here
    // still points into the view after the lock is gone.
    return f(h, h.view);
}

// Copies the Java array into a vector, so that the projection work that follows needs no JNI
// access to it. The name in what appears only in the error text.
std::vector<double> doublesFromJava(JNIEnv* env, jdoubleArray values, const char* what)
{
    // GetArrayLength may not be called on a null array, so this test has to come first.
    if (values == nullptr) {
        throw RuntimeException(std::string(what) + " must not be null", com::velorn::kIllegalArgumentException);
    }
    std::vector<double> out(static_cast<std::size_t>(env->GetArrayLength(values)));
    // An empty array is accepted and gives an empty vector; there is then nothing to copy.
    if (!out.empty()) env->GetDoubleArrayRegion(values, 0, static_cast<jsize>(out.size()), out.data());
    checkJava(env);
    return out;
}

// A com.velorn.mip.ProjectionSettings as the library's value, and back. The Java value keeps a
// thickness of 0 for no slab and a null box for no crop box, as the library does.
GxProjectionSettings settingsFromJava(JNIEnv* env, jobject settings)
{
    if (settings == nullptr) {
        throw RuntimeException("projection settings must not be null", com::velorn::kIllegalArgumentException);
    }
    // The members are looked up by name and JNI signature, so renaming one in the Java class, or
    // changing its type, breaks this function without any compile error.
    jclass type = env->GetObjectClass(settings);
    // Mode and sampling cross as plain numbers that are cast straight to the C++ enums, and
    // settingsToJava casts them back. The numbers on the Java side must therefore equal the
    // enumerator values here, and reordering either side changes what is meant.
    const jint mode = env->CallIntMethod(settings, env->GetMethodID(type, "modeOrdinal", "()I"));
    checkJava(env);
    const jint sampling = env->CallIntMethod(settings, env->GetMethodID(type, "samplingOrdinal", "()I"));
    checkJava(env);
    GxProjectionSettings s;
    s.mode = static_cast<GxProjectionMode>(mode);
    s.sampling = static_cast<GxProjectionSampling>(sampling);
    s.slabThickness = env->GetDoubleField(settings, env->GetFieldID(type, "slabThickness", "D"));
    s.slabOffset = env->GetDoubleField(settings, env->GetFieldID(type, "slabOffset", "D"));
    s.midaGamma = env->GetDoubleField(settings, env->GetFieldID(type, "midaGamma", "D"));
    s.midaWindowCentre = env->GetDoubleField(settings, env->GetFieldID(type, "midaWindowCentre", "D"));
    s.midaWindowWidth = env->GetDoubleField(settings, env->GetFieldID(type, "midaWindowWidth", "D"));
    s.lmipThreshold = env->GetDoubleField(settings, env->GetFieldID(type, "lmipThreshold", "D"));
    auto box = static_cast<jintArray>(env->GetObjectField(settings, env->GetFieldID(type, "cropBox", "[I")));
    checkJava(env);
    if (box != nullptr) {
        // The length is checked before the copy because b has room for exactly six values.
        if (env->GetArrayLength(box) != 6) {
            throw RuntimeException("a crop box is 6 indices", com::velorn::kIllegalArgumentException);
        }
        jint b[6];
        env->GetIntArrayRegion(box, 0, 6, b);
        checkJava(env);
        // Set only when Java gave a box; with a null box the three crop members keep the values a
        // new GxProjectionSettings has.
        s.cropped = true;
        // The first three numbers are one corner and the last three the other, each in x, y, z
        // order. For example {10, 20, 30, 100, 120, 140} becomes cropFirst (10, 20, 30) and
        // cropLast (100, 120, 140).
        s.cropFirst = GxVector3D<int>(b[0], b[1], b[2]);
        s.cropLast = GxVector3D<int>(b[3], b[4], b[5]);
    }
    return s;
}

// The reverse of settingsFromJava: builds the Java object through its constructor, with the box in
// the same order of six numbers, or null when the settings are not cropped.
jobject settingsToJava(JNIEnv* env, const GxProjectionSettings& s)
{
    jclass type = env->FindClass("com/velorn/mip/ProjectionSettings");
    checkJava(env);
    jintArray box = nullptr;
    if (s.cropped) {
        box = env->NewIntArray(6);
        checkJava(env);
        const jint b[6] = {s.cropFirst.x(), s.cropFirst.y(), s.cropFirst.z(), s.cropLast.x(), s.cropLast.y(), s.cropLast.z()};
        env->SetIntArrayRegion(box, 0, 6, b);
    }
    // The arguments pass through C varargs, so the compiler does not compare them with the
    // signature. Their order and types must match "(IIDD[IDDDD)V": mode, sampling, slab thickness
    // and offset, the box, then gamma, centre, width and threshold. The enums are cast because
    // jint is what the signature promises.
    jobject settings = env->NewObject(type, env->GetMethodID(type, "<init>", "(IIDD[IDDDD)V"), static_cast<jint>(s.mode),
                                      static_cast<jint>(s.sampling), s.slabThickness, s.slabOffset, box, s.midaGamma,
                                      s.midaWindowCentre, s.midaWindowWidth, s.lmipThreshold);
    checkJava(env);
    return settings;
}

// The pixels of a rendered image as a new Java array, with its width, height and screen place
// written into geometry; what names the image when it is too large for a Java array.
jfloatArray pixelsToJava(JNIEnv* env, const GxRenderedImage& image, jintArray geometry, const char* what)
{
    // The product is formed in 64 bits so that it cannot wrap before the test. An image of 50000 x
    // 50000 has 2,500,000,000 pixels, above INT_MAX at 2,147,483,647, and throws here before
    // geometry is written.
    const unsigned long long count = static_cast<unsigned long long>(image.getWidth()) * image.getHeight();
    if (count > static_cast<unsigned long long>(INT_MAX)) {
        throw RuntimeException(std::string("the ") + what + " of " + std::to_string(image.getWidth()) + " x " +
                                   std::to_string(image.getHeight()) + " pixels is larger than a Java array",
                               com::velorn::kOutOfMemoryError);
    }
    // The order is width, height, screenX, screenY. The callers have already checked that geometry
    // holds at least four elements, so this function does not test it again.
    const jint values[4] = {static_cast<jint>(image.getWidth()), static_cast<jint>(image.getHeight()), image.screenX,
                            image.screenY};
    env->SetIntArrayRegion(geometry, 0, 4, values);
    jfloatArray pixels = env->NewFloatArray(static_cast<jsize>(count));
    checkJava(env);
    if (count > 0) env->SetFloatArrayRegion(pixels, 0, static_cast<jsize>(count), image.getData());
    return pixels;
}

} // namespace

namespace vljni {

RendererHandle::RendererHandle()
{
    // As the library's renderer starts: its own zoom 1, no flipping, the column table, a viewport
    // that Java sets; Java 2D's continuous screen points.
    view.SetViewport(0, 0);
    view.SetZoomFactor(1.0);
    view.SetVerticalFlipping(false);
    // The settings are read, changed and written back so that only the sampling differs from what
    // the view started with.
    GxProjectionSettings settings = view.GetProjectionSettings();
    settings.sampling = GxProjectionSampling::NearestColumn;
    view.SetProjectionSettings(settings);
    view.SetPixelOrigin(GxStudyView::PixelOrigin::Corner);
    // Counted last: if an earlier call throws, the object never comes to exist and its destructor
    // does not run, so the count must not have been raised yet.
    ++liveObjects;
}

} // namespace vljni

extern "C" {

// The new handle belongs to the Java caller, which keeps the address and gives it back to release
// once.
JNIEXPORT jlong JNICALL Java_com_velorn_mip_MipRenderer_nativeCreate(JNIEnv* env, jclass)
{
    return guarded<jlong>(env, 0, [] { return reinterpret_cast<jlong>(new RendererHandle()); });
}

// Takes no lock, since the mutex is part of the object being deleted. The caller must make sure
// that no other call is still using the address, and must not use it afterwards.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_release(JNIEnv* env, jclass, jlong address)
{
    guardedVoid(env, [&] { delete &rendererAt(address); });
}

// The viewport's corner is the caller's affair: images are placed in viewport coordinates.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetViewport(JNIEnv* env, jclass, jlong address, jint,
                                                                         jint, jint width, jint height)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle& h, GxStudyView& v) {
            // An unchanged size returns early, so a call that only moves the viewport keeps the
            // last render's angle and marks, and picking goes on working without a new render.
            if (width == v.GetViewportWidth() && height == v.GetViewportHeight()) return;
            v.SetViewport(width, height);
            // The stored angle and marks describe an image of the old size. Once cleared,
            // nativePick, nativeScreenPoint and nativeViewMarks return null until the next render.
            h.renderedAngle.reset();
            h.renderedMarks.reset();
        });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetVolume(JNIEnv* env, jclass, jlong address,
                                                                       jlong volumeAddress)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle& h, GxStudyView& v) {
            // An address of 0 stands for no volume and is not looked up. The render entry points
            // then find HasVolume false and draw nothing.
            v.SetVolume(volumeAddress != 0 ? volumeAt(volumeAddress).volume : nullptr);
            // What was rendered belonged to the previous volume, so a pick must not be answered
            // from it.
            h.renderedAngle.reset();
            h.renderedMarks.reset();
        });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetAngularPosition(JNIEnv* env, jclass, jlong address,
                                                                                jdouble degrees)
{
    // Leaves the stored render angle alone: until the next render, picks still refer to the angle
    // of the image already drawn and not to this one.
    guardedVoid(env, [&] { withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetAngle(degrees); }); });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetAngularPosition(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetAngle(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetZoom(JNIEnv* env, jclass, jlong address, jdouble zoom)
{
    guardedVoid(env, [&] { withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetZoomFactor(zoom); }); });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetZoom(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetZoomFactor(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetMagnification(JNIEnv* env, jclass, jlong address,
                                                                              jdouble magnification)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetMagnification(magnification); });
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetMagnification(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 1.0, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetShownMagnification(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetFlipped(JNIEnv* env, jclass, jlong address,
                                                                        jboolean flipped)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetFlip(flipped == JNI_TRUE); });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeIsFlipped(JNIEnv* env, jclass, jlong address)
{
    return guarded<jboolean>(env, JNI_FALSE, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetFlip() ? JNI_TRUE : JNI_FALSE; });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativePan(JNIEnv* env, jclass, jlong address, jint dx, jint dy)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle&, GxStudyView& v) {
            // The shift is relative to the present pan: from (10, -5), a call with dx 3 and dy 4
            // gives (13, -1). Reading and writing happen under one lock, so two pans at once
            // cannot lose a step, and the sum in double cannot overflow an int.
            v.SetPan(static_cast<double>(v.GetPanX()) + dx, static_cast<double>(v.GetPanY()) + dy);
        });
    });
}

JNIEXPORT jintArray JNICALL Java_com_velorn_mip_MipRenderer_nativeGetPan(JNIEnv* env, jclass, jlong address)
{
    return guarded<jintArray>(env, nullptr, [&]() -> jintArray {
        jint pan[2];
        // Both coordinates are read under one lock, so they belong to the same pan; the Java array
        // is made after the lock is released.
        withView(address, [&](RendererHandle&, GxStudyView& v) {
            pan[0] = v.GetPanX();
            pan[1] = v.GetPanY();
        });
        jintArray out = env->NewIntArray(2);
        checkJava(env);
        env->SetIntArrayRegion(out, 0, 2, pan);
        return out;
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetVerticalFlipping(JNIEnv* env, jclass, jlong address,
                                                                                 jboolean flip)
{
    guardedVoid(env, [&] {
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetVerticalFlipping(flip == JNI_TRUE); });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeIsVerticalFlipping(JNIEnv* env, jclass, jlong address)
{
    return guarded<jboolean>(env, JNI_FALSE, [&] {
        return withView(address,
                        [](RendererHandle&, GxStudyView& v) { return v.GetVerticalFlipping() ? JNI_TRUE : JNI_FALSE; });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetUserTransformation(JNIEnv* env, jclass, jlong address,
                                                                                   jdoubleArray rowMajor)
{
    guardedVoid(env, [&] {
        // Converted before the lock is taken, so an array that is refused leaves the view as it
        // was.
        const GxMatrix<double> matrix = matrixFromJava(env, rowMajor);
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetUserTransformation(matrix); });
    });
}

JNIEXPORT jfloatArray JNICALL Java_com_velorn_mip_MipRenderer_nativeRender(JNIEnv* env, jclass, jlong address,
                                                                           jintArray geometry,
                                                                           jdoubleArray volumeColumns)
{
    return guarded<jfloatArray>(env, nullptr, [&]() -> jfloatArray {
        // The arrays are checked before any rendering, because their lengths are relied on by the
        // copies further down. Longer arrays are accepted and only their first elements are
        // written.
        if (geometry == nullptr || env->GetArrayLength(geometry) < 4 || volumeColumns == nullptr ||
            env->GetArrayLength(volumeColumns) < 2) {
            throw RuntimeException("render needs an array of 4 for the image geometry and one of 2 for the columns",
                                   com::velorn::kIllegalArgumentException);
        }
        double columns[2] = {0.0, 0.0};
        std::unique_ptr<GxRenderedImage> image = withView(address, [&](RendererHandle& h, GxStudyView& v) {
            std::unique_ptr<GxRenderedImage> rendered;
            // With no volume or an empty viewport the result is an empty pointer, which becomes
            // null for Java, and neither array is written. It is returned as the named variable
            // because each return in a lambda without a stated type must have the same type.
            if (!v.HasVolume() || v.GetViewportWidth() == 0 || v.GetViewportHeight() == 0) return rendered;
            rendered = v.Render();
            // Stored only after Render has returned, so a render that throws leaves the earlier
            // angle in place. It must also come before the marks, which are measured with it.
            h.renderedAngle = v.GetAngle();
            h.renderedMarks = GxViewMarks::measure(v, *rendered, *h.renderedAngle);
            // Runs inside the lock because it reads the view's renderer. It fills the local
            // columns, which are copied to Java once the lock is released.
            GxDisplayWindow::findVolumeColumns(v.GetRenderer(), *rendered, columns[0], columns[1]);
            return rendered;
        });
        if (!image) return nullptr;
        env->SetDoubleArrayRegion(volumeColumns, 0, 2, columns);
        return pixelsToJava(env, *image, geometry, "rendered image");
    });
}

// Returns the depth image at the view's current angle. Unlike nativeRender it does not store the
// angle or marks, so picks and marks still refer to the last image from nativeRender or
// nativeRenderDepthFrame.
JNIEXPORT jfloatArray JNICALL Java_com_velorn_mip_MipRenderer_nativeRenderDepth(JNIEnv* env, jclass, jlong address,
                                                                                jintArray geometry)
{
    return guarded<jfloatArray>(env, nullptr, [&]() -> jfloatArray {
        if (geometry == nullptr || env->GetArrayLength(geometry) < 4) {
            throw RuntimeException("renderDepth needs an array of 4 for the image geometry",
                                   com::velorn::kIllegalArgumentException);
        }
        std::unique_ptr<GxRenderedImage> image = withView(address, [&](RendererHandle&, GxStudyView& v) {
            std::unique_ptr<GxRenderedImage> rendered;
            if (!v.HasVolume() || v.GetViewportWidth() == 0 || v.GetViewportHeight() == 0) return rendered;
            rendered = v.RenderDepth(v.GetAngle());
            return rendered;
        });
        if (!image) return nullptr;
        return pixelsToJava(env, *image, geometry, "depth image");
    });
}

// Gives, for the current angle, the same extent that nativeRenderDepthFrame hands to
// DrawDepthFrame.
JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetDepthExtent(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 0.0, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.DepthExtent(v.GetAngle()); });
    });
}

// Renders the maximum and the depth image and combines them into one frame of 3 bytes per pixel,
// covering the whole viewport. It counts as a render, so later picks and marks refer to it.
// Without a volume it returns an empty array, where nativeRender returns null.
JNIEXPORT jbyteArray JNICALL Java_com_velorn_mip_MipRenderer_nativeRenderDepthFrame(JNIEnv* env, jclass,
                                                                                   jlong address, jdouble width,
                                                                                   jdouble level)
{
    return guarded<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
        // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false. Infinity
        // passes that comparison, hence the separate finite test.
        if (!(width > 0.0) || !std::isfinite(width) || !std::isfinite(level)) {
            throw RuntimeException("a window needs a positive finite width and a finite level",
                                   com::velorn::kIllegalArgumentException);
        }
        std::vector<std::uint8_t> frame = withView(address, [&](RendererHandle& h, GxStudyView& v) {
            std::vector<std::uint8_t> rgb;
            if (!v.HasVolume()) return rgb;
            // Read once and used for both images, the marks and the extent, so that all of them
            // describe the same projection.
            const double angle = v.GetAngle();
            const std::unique_ptr<GxRenderedImage> maximum = v.Render(angle);
            const std::unique_ptr<GxRenderedImage> depth = v.RenderDepth(angle);
            h.renderedAngle = angle;
            h.renderedMarks = GxViewMarks::measure(v, *maximum, angle);
            // The cast makes the multiplication run in size_t and not in int. A viewport of 512 x
            // 512 needs 786,432 bytes; one of 30000 x 30000 needs 2,700,000,000, which would
            // overflow an int and so could not be caught by the size test below.
            rgb.resize(3 * static_cast<std::size_t>(v.GetViewportWidth()) * v.GetViewportHeight());
            GxStudyView::DrawDepthFrame(*maximum, *depth, GxDisplayWindow{width, level}, v.DepthExtent(angle),
                                        v.GetViewportWidth(), v.GetViewportHeight(), rgb.data());
            return rgb;
        });
        if (frame.size() > static_cast<std::size_t>(INT_MAX)) {
            throw RuntimeException("the depth frame is larger than a Java array", com::velorn::kOutOfMemoryError);
        }
        jbyteArray bytes = env->NewByteArray(static_cast<jsize>(frame.size()));
        checkJava(env);
        if (!frame.empty()) {
            env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(frame.size()),
                                    reinterpret_cast<const jbyte*>(frame.data()));
        }
        return bytes;
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativePick(JNIEnv* env, jclass, jlong address,
                                                                          jdouble x, jdouble y)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        const GxVoxelPick pick = withView(address, [&](RendererHandle& h, GxStudyView& v) {
            // Uses the angle of the last render and not the view's current one, so the answer fits
            // the image on screen even if the angle has been set since. Before any render a
            // default pick takes the place of a result.
            return h.renderedAngle ? v.Pick(*h.renderedAngle, x, y) : GxVoxelPick();
        });
        if (!pick.hit) return nullptr;
        // Java reads this array by position: 0 to 2 are the voxel index, 3 the stored value, 4 the
        // value, and 5 to 7 the patient position. Changing the order here needs the same change
        // there.
        return newDoubleArray(env, {double(pick.index.x()), double(pick.index.y()), double(pick.index.z()),
                                    double(pick.storedValue), pick.value, pick.patientPosition.x(),
                                    pick.patientPosition.y(), pick.patientPosition.z()});
    });
}

// Goes the other way from nativePick: takes a volume index, which may lie between voxels, and
// returns three coordinates for the angle of the last render, or null when there is none.
JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeScreenPoint(JNIEnv* env, jclass, jlong address,
                                                                                 jdouble i, jdouble j, jdouble k)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool found = false;
        Vec p;
        withView(address, [&](RendererHandle& h, GxStudyView& v) {
            if (!h.renderedAngle) return;
            p = v.ScreenPointOf(*h.renderedAngle, Vec(i, j, k));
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
        // The name is resolved before the lock is taken, so if that throws, the view keeps its
        // present axis.
        const com::velorn::imaging::SpinAxis axis = com::velorn::imaging::getSpinAxisFromName(toUtf8(env, axisName));
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetSpinAxis(axis); });
    });
}

JNIEXPORT jdouble JNICALL Java_com_velorn_mip_MipRenderer_nativeGetFittingZoom(JNIEnv* env, jclass, jlong address)
{
    return guarded<jdouble>(env, 1.0, [&] {
        return withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetFittingZoomFactor(); });
    });
}

JNIEXPORT jboolean JNICALL Java_com_velorn_mip_MipRenderer_nativeGetUprightFlipping(JNIEnv* env, jclass,
                                                                                  jlong address)
{
    return guarded<jboolean>(env, JNI_TRUE, [&] {
        return withView(address,
                        [](RendererHandle&, GxStudyView& v) { return v.GetUprightFlipping() ? JNI_TRUE : JNI_FALSE; });
    });
}

JNIEXPORT jdoubleArray JNICALL Java_com_velorn_mip_MipRenderer_nativeAutomaticWindow(JNIEnv* env, jclass,
                                                                                    jlong address)
{
    return guarded<jdoubleArray>(env, nullptr, [&]() -> jdoubleArray {
        bool drawn = false;
        GxDisplayWindow window;
        withView(address, [&](RendererHandle&, GxStudyView& v) {
            // Without a volume there is nothing to derive a window from; drawn stays false and
            // Java gets null instead of a default window.
            if (!v.HasVolume()) return;
            window = v.AutomaticWindow();
            drawn = true;
        });
        if (!drawn) return nullptr;
        return newDoubleArray(env, {window.width, window.level});
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetSeriesWindow(JNIEnv* env, jclass, jlong address,
                                                                             jboolean given, jdouble width,
                                                                             jdouble level)
{
    guardedVoid(env, [&] {
        const std::optional<GxDisplayWindow> window =
            given == JNI_TRUE ? std::optional<GxDisplayWindow>(GxDisplayWindow{width, level}) : std::nullopt;
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetSeriesWindow(window); });
    });
}

JNIEXPORT jobject JNICALL Java_com_velorn_mip_MipRenderer_nativeChooseWindow(JNIEnv* env, jclass, jlong address)
{
    return guarded<jobject>(env, nullptr, [&]() -> jobject {
        std::optional<GxStudyView::WindowChoice> choice;
        withView(address, [&](RendererHandle&, GxStudyView& v) {
            // The view's own window stays unfixed here: Java keeps its fixed windows itself.
            if (v.HasVolume()) choice = v.ChooseWindow();
        });
        if (!choice) return nullptr;
        jclass type = env->FindClass("com/velorn/mip/MipRenderer$WindowChoice");
        checkJava(env);
        // The constructor takes width, level, a boolean and the note. The boolean is true only
        // when the window came from the series; any other source gives false.
        const jmethodID make = env->GetMethodID(type, "<init>", "(DDZLjava/lang/String;)V");
        checkJava(env);
        jstring note = toJavaString(env, choice->note);
        const jboolean series = choice->source == GxStudyView::WindowChoice::Source::Series ? JNI_TRUE : JNI_FALSE;
        jobject result = env->NewObject(type, make, choice->window.width, choice->window.level, series, note);
        checkJava(env);
        return result;
    });
}

JNIEXPORT jobject JNICALL Java_com_velorn_mip_MipRenderer_nativeViewMarks(JNIEnv* env, jclass, jlong address)
{
    return guarded<jobject>(env, nullptr, [&]() -> jobject {
        std::optional<GxViewMarks> marks;
        double barMillimetres = 0.0;
        withView(address, [&](RendererHandle& h, GxStudyView& v) {
            // Copied under the lock, so that the Java strings and object can be built from the
            // copy after it is released.
            marks = h.renderedMarks;
            // The current viewport width fits the stored marks, because nativeSetViewport clears
            // them whenever the size changes.
            if (marks) barMillimetres = GxViewMarks::scaleBarMillimetres(marks->pixelsPerMillimetre, v.GetViewportWidth());
        });
        if (!marks) return nullptr;
        jclass type = env->FindClass("com/velorn/mip/ViewMarks");
        checkJava(env);
        const jmethodID make = env->GetMethodID(
            type, "<init>", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;DD)V");
        checkJava(env);
        const GxOrientationLabels& l = marks->labels;
        jstring letters[4];
        // Same order as the constructor's four strings: left, right, top, bottom. The two doubles
        // after them are pixels per millimetre and then the scale bar's length; swapping them
        // would still compile.
        const std::string* texts[4] = {&l.left, &l.right, &l.top, &l.bottom};
        for (int i = 0; i < 4; ++i) {
            letters[i] = env->NewStringUTF(texts[i]->c_str());
            checkJava(env);
        }
        jobject result = env->NewObject(type, make, letters[0], letters[1], letters[2], letters[3],
                                        marks->pixelsPerMillimetre, barMillimetres);
        checkJava(env);
        return result;
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeCachedProjectionCount(JNIEnv* env, jclass, jlong address)
{
    return guarded<jint>(env, 0, [&] {
        return withView(address,
                        [](RendererHandle&, GxStudyView& v) { return v.GetRenderer().getNumberOfImagesInCache(); });
    });
}

JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeSetProjectionSettings(JNIEnv* env, jclass,
                                                                                   jlong address, jobject settings)
{
    guardedVoid(env, [&] {
        const GxProjectionSettings s = settingsFromJava(env, settings);
        withView(address, [&](RendererHandle&, GxStudyView& v) { v.SetProjectionSettings(s); });
    });
}

JNIEXPORT jobject JNICALL Java_com_velorn_mip_MipRenderer_nativeGetProjectionSettings(JNIEnv* env, jclass,
                                                                                      jlong address)
{
    return guarded<jobject>(env, nullptr, [&] {
        const GxProjectionSettings s =
            withView(address, [](RendererHandle&, GxStudyView& v) { return v.GetProjectionSettings(); });
        return settingsToJava(env, s);
    });
}

// Projects a whole list of angles in one call. The lock is held for the entire batch, so other
// calls on this renderer wait until it ends; the aside calls below avoid that wait.
JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeProjectAngles(JNIEnv* env, jclass, jlong address,
                                                                          jdoubleArray angles)
{
    return guarded<jint>(env, 0, [&] {
        const std::vector<double> wanted = doublesFromJava(env, angles, "the angles");
        return withView(address, [&](RendererHandle&, GxStudyView& v) { return v.ProjectAngles(wanted); });
    });
}

// Starts a projection job separate from the view and passes its ownership to Java, which must end
// it with nativeReleaseAside. A result of 0 means that the view gave no aside.
JNIEXPORT jlong JNICALL Java_com_velorn_mip_MipRenderer_nativeBeginAside(JNIEnv* env, jclass, jlong address)
{
    return guarded<jlong>(env, 0, [&] {
        std::unique_ptr<GxStudyView::Aside> aside =
            withView(address, [](RendererHandle&, GxStudyView& v) { return v.BeginAside(); });
        return aside ? reinterpret_cast<jlong>(new AsideProjection(std::move(aside))) : jlong(0);
    });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeProjectAside(JNIEnv* env, jclass, jlong aside,
                                                                         jdoubleArray angles)
{
    return guarded<jint>(env, 0, [&] {
        const std::vector<double> wanted = doublesFromJava(env, angles, "the angles");
        // Works on the aside alone, without the renderer's mutex, so drawing and picking on the
        // renderer can go on while this runs on another thread.
        return asideAt(aside).aside->ProjectAngles(wanted);
    });
}

// Hands the aside's work to the view under the renderer's lock. The aside is passed by reference
// and its handle is not deleted here, so nativeReleaseAside is still needed afterwards.
JNIEXPORT jint JNICALL Java_com_velorn_mip_MipRenderer_nativeAdoptAside(JNIEnv* env, jclass, jlong address,
                                                                       jlong aside)
{
    return guarded<jint>(env, 0, [&] {
        return withView(address,
                        [&](RendererHandle&, GxStudyView& v) { return v.AdoptAside(*asideAt(aside).aside); });
    });
}

// Needed whether or not the aside was adopted. No project or adopt call may still be using the
// address.
JNIEXPORT void JNICALL Java_com_velorn_mip_MipRenderer_nativeReleaseAside(JNIEnv* env, jclass, jlong aside)
{
    guardedVoid(env, [&] { delete &asideAt(aside); });
}

} // extern "C"
