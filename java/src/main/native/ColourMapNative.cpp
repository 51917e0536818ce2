/*
 * Connects the Java class ColourMap to the native display window code. Pixels arrive as Java float
 * arrays and are copied into a GxRenderedImage, which is either mapped to bytes or used to derive
 * a window automatically; a third entry point hands the table of presets to Java as objects. Java
 * exceptions are checked for after the JNI calls that look up classes or create objects, because
 * most JNI functions must not be called while one is pending.
 */
#include "JniSupport.h"
#include "com_velorn_mip_ColourMap.h"

#include <GxDisplayWindow.h>
#include <GxRendererBase.h>
#include <vlCore/Throwable.h>

#include <vector>

using namespace vljni;

namespace {

// The Java image's pixels as a library image, or throws when the arrays do not match the size.
GxRenderedImage imageFromJava(JNIEnv* env, jfloatArray pixels, jint width, jint height)
{
    // Widened before multiplying, since 65536 x 65536 would overflow a 32-bit jint.
    const long long count = static_cast<long long>(width) * height;
    // The null test has to precede GetArrayLength, which needs a real array. The length must match
    // exactly, and as Java array lengths fit a jint, the later cast of count to jsize loses
    // nothing.
    if (width < 0 || height < 0 || pixels == nullptr || env->GetArrayLength(pixels) != count) {
        throw com::velorn::RuntimeException("image arrays do not match a " + std::to_string(width) + " x " +
                                                std::to_string(height) + " image",
                                            com::velorn::kIllegalArgumentException);
    }
    // A Java array carries no geometry, so the image gets unit spacing, an origin at zero and
    // identity matrices.
    const GxMatrix<double> identity = GxMatrix<double>::identity(4);
    GxRenderedImage image(static_cast<unsigned int>(width), static_cast<unsigned int>(height), 1.0, 1.0,
                          GxVector3D<double>(0.0, 0.0, 0.0), 0.0f, GxVector3D<double>(1.0, 0.0, 0.0),
                          GxVector3D<double>(0.0, 1.0, 0.0), 0, 0, identity, identity);
    if (count > 0) {
        env->GetFloatArrayRegion(pixels, 0, static_cast<jsize>(count), image.getData());
        checkJava(env);
    }
    return image;
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_velorn_mip_ColourMap_nativeApply(JNIEnv* env, jclass, jfloatArray pixels, jint width,
                                                                 jint height, jdouble windowWidth, jdouble level,
                                                                 jbyteArray bytes)
{
    guardedVoid(env, [&] {
        if (pixels == nullptr) {
            // Gives the call a valid output pointer, so that the missing image is the only thing
            // wrong with it.
            unsigned char none = 0;
            GxRendererBase::ApplyColourMap(nullptr, &none, windowWidth, level); // throws AssertionError
            return;
        }
        const long long count = static_cast<long long>(width) * height;
        // The output array may be longer than the image; bytes past count are left as they were.
        if (bytes == nullptr || env->GetArrayLength(bytes) < count) {
            throw com::velorn::RuntimeException("colour map arrays do not match a " + std::to_string(width) + " x " +
                                                    std::to_string(height) + " image",
                                                com::velorn::kIllegalArgumentException);
        }
        // Has to come before the output vector is sized: for a width of -1 and a height of 5,
        // count is -5 and passes the length test above, and only this call rejects the negative
        // side.
        GxRenderedImage image = imageFromJava(env, pixels, width, height);
        if (count == 0) return;
        std::vector<unsigned char> out(static_cast<std::size_t>(count));
        GxRendererBase::ApplyColourMap(&image, out.data(), windowWidth, level);
        // Java's array is written only after the whole image has been mapped, so an exception from
        // the mapping leaves it unchanged.
        env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(count), reinterpret_cast<const jbyte*>(out.data()));
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_velorn_mip_ColourMap_nativePresets(JNIEnv* env, jclass)
{
    return guarded<jobjectArray>(env, nullptr, [&]() -> jobjectArray {
        jclass presetClass = env->FindClass("com/velorn/mip/ColourMap$Preset");
        checkJava(env);
        // The signature must match the Java constructor: two strings, then two doubles. The
        // arguments to NewObject below follow that order as name, label, width and level, and the
        // compiler cannot check them.
        jmethodID make = env->GetMethodID(presetClass, "<init>", "(Ljava/lang/String;Ljava/lang/String;DD)V");
        checkJava(env);
        const std::vector<GxDisplayWindow::Preset>& table = GxDisplayWindow::presets();
        jobjectArray out = env->NewObjectArray(static_cast<jsize>(table.size()), presetClass, nullptr);
        checkJava(env);
        for (std::size_t i = 0; i < table.size(); ++i) {
            jstring name = toJavaString(env, table[i].name);
            jstring label = toJavaString(env, table[i].label);
            jobject preset = env->NewObject(presetClass, make, name, label, table[i].width, table[i].level);
            checkJava(env);
            env->SetObjectArrayElement(out, static_cast<jsize>(i), preset);
            // Local references otherwise live until the native method returns, so three would pile
            // up for every preset. The array keeps its own reference to the preset.
            env->DeleteLocalRef(preset);
            env->DeleteLocalRef(label);
            env->DeleteLocalRef(name);
        }
        return out;
    });
}

JNIEXPORT jobject JNICALL Java_com_velorn_mip_ColourMap_nativeAutomatic(JNIEnv* env, jclass, jfloatArray pixels,
                                                                        jint width, jint height, jdouble firstColumn,
                                                                        jdouble lastColumn)
{
    return guarded<jobject>(env, nullptr, [&]() -> jobject {
        const GxRenderedImage image = imageFromJava(env, pixels, width, height);
        // The image is a private copy of the Java pixels, so the window is computed without
        // holding on to the Java array.
        const GxDisplayWindow window = GxDisplayWindow::automatic(image, firstColumn, lastColumn);
        jclass colourMapClass = env->FindClass("com/velorn/mip/ColourMap");
        checkJava(env);
        // The constructor takes two doubles, so swapping width and level in the call below would
        // go unnoticed by both compilers.
        jmethodID make = env->GetMethodID(colourMapClass, "<init>", "(DD)V");
        checkJava(env);
        jobject map = env->NewObject(colourMapClass, make, window.width, window.level);
        checkJava(env);
        return map;
    });
}

} // extern "C"
