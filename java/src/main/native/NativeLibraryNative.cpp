/*
 * Defines the counter that the native handles raise on construction, and reports it to Java.
 */
#include "Handles.h"
#include "com_velorn_mip_NativeLibrary.h"

namespace vljni {
std::atomic<long> liveObjects{0};
} // namespace vljni

extern "C" JNIEXPORT jlong JNICALL Java_com_velorn_mip_NativeLibrary_nativeLiveObjectCount(JNIEnv*, jclass)
{
    return vljni::liveObjects.load();
}
