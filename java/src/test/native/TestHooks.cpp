// Native methods of the test class com.velorn.mip.NativeThrower: they throw every kind of C++
// exception through the same barrier that vlJniMip uses, and pass strings both ways, so that the
// tests can see what arrives in Java.

#include "JniSupport.h"

#include <vlCore/Throwable.h>

#include <new>
#include <stdexcept>

using namespace vljni;

namespace {

// Every case, the default included, ends in a throw, which is what noreturn promises. A case added
// here must throw too, because returning from such a function is undefined behaviour.
[[noreturn]] void raise(JNIEnv* env, jint kind, jstring message, jstring className)
{
    // Both strings are converted whatever the kind, although only kinds 0 and 10 use the class
    // name.
    const std::string m = toUtf8(env, message);
    const std::string c = toUtf8(env, className);
    switch (kind) {
    case 0: throw com::velorn::Throwable(m, c.c_str());
    case 1: throw com::velorn::AssertionError(m);
    case 2: throw com::velorn::RuntimeException(m, com::velorn::kIllegalArgumentException);
    case 3: throw com::velorn::RuntimeException(m);
    case 4: throw com::velorn::Error(m);
    case 5: throw com::velorn::Exception(m);
    case 6: throw com::velorn::RuntimeException(m, com::velorn::kOutOfMemoryError);
    // Kinds 7 to 9 are not Throwables and carry no Java class name; the int of kind 9 is not even
    // a std::exception, so only a catch-all handler stops it.
    case 7: throw std::bad_alloc();
    case 8: throw std::runtime_error(m);
    case 9: throw 42;
    case 10: throw com::velorn::Throwable(m + "\xff\xc3(\xe2\x82", c.c_str()); // broken UTF-8 at the end
    default: throw std::logic_error("unknown kind");
    }
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_velorn_mip_NativeThrower_raise(JNIEnv* env, jclass, jint kind, jstring message,
                                                              jstring className)
{
    guardedVoid(env, [&] { raise(env, kind, message, className); });
}

JNIEXPORT jint JNICALL Java_com_velorn_mip_NativeThrower_raiseReturning(JNIEnv* env, jclass, jint kind, jstring message,
                                                                       jstring className)
{
    // The lambda needs its explicit return type: without a return statement it would be deduced as
    // void.
    return guarded<jint>(env, -7, [&]() -> jint { raise(env, kind, message, className); });
}

JNIEXPORT jstring JNICALL Java_com_velorn_mip_NativeThrower_roundTrip(JNIEnv* env, jclass, jstring text)
{
    return guarded<jstring>(env, nullptr, [&] { return toJavaString(env, toUtf8(env, text)); });
}

JNIEXPORT jstring JNICALL Java_com_velorn_mip_NativeThrower_fromUtf8(JNIEnv* env, jclass, jbyteArray bytes)
{
    return guarded<jstring>(env, nullptr, [&] {
        const jsize n = env->GetArrayLength(bytes);
        std::string utf8(static_cast<std::size_t>(n), '\0');
        env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(utf8.data()));
        // GetByteArrayRegion reports failure only through a pending Java exception, so this check
        // has to come before the string is built with further JNI calls.
        checkJava(env);
        return toJavaString(env, utf8);
    });
}

} // extern "C"
