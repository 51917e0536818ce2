#include "JniSupport.h"
#include "com_velorn_mip_ColourMap.h"

#include <GxRendererBase.h>
#include <vlCore/Throwable.h>

#include <vector>

using namespace vljni;

extern "C" JNIEXPORT void JNICALL Java_com_velorn_mip_ColourMap_nativeApply(JNIEnv* env, jclass, jfloatArray pixels,
                                                                            jint width, jint height,
                                                                            jdouble windowWidth, jdouble level,
                                                                            jbyteArray bytes)
{
    guardedVoid(env, [&] {
        if (pixels == nullptr) {
            unsigned char none = 0;
            GxRendererBase::ApplyColourMap(nullptr, &none, windowWidth, level); // throws AssertionError
            return;
        }
        const long long count = static_cast<long long>(width) * height;
        if (width < 0 || height < 0 || env->GetArrayLength(pixels) != count || bytes == nullptr ||
            env->GetArrayLength(bytes) < count) {
            throw com::velorn::RuntimeException("colour map arrays do not match a " + std::to_string(width) + " x " +
                                                    std::to_string(height) + " image",
                                                com::velorn::kIllegalArgumentException);
        }
        const GxMatrix<double> identity = GxMatrix<double>::identity(4);
        GxRenderedImage image(static_cast<unsigned int>(width), static_cast<unsigned int>(height), 1.0, 1.0,
                              GxVector3D<double>(0.0, 0.0, 0.0), 0.0f, GxVector3D<double>(1.0, 0.0, 0.0),
                              GxVector3D<double>(0.0, 1.0, 0.0), 0, 0, identity, identity);
        if (count == 0) return;
        env->GetFloatArrayRegion(pixels, 0, static_cast<jsize>(count), image.getData());
        checkJava(env);
        std::vector<unsigned char> out(static_cast<std::size_t>(count));
        GxRendererBase::ApplyColourMap(&image, out.data(), windowWidth, level);
        env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(count), reinterpret_cast<const jbyte*>(out.data()));
    });
}
