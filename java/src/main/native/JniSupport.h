#pragma once

// Helpers shared by every native method of vlJniMip: the barrier that turns C++ exceptions into
// Java exceptions, and string conversions between Java and UTF-8.

#include <jni.h>

#include <string>
#include <vector>

namespace vljni {

// Thrown by the glue when a JNI call has left a Java exception pending (an OutOfMemoryError
// from NewFloatArray, say): the barrier then returns and lets that exception through.
struct JavaExceptionPending {};

// Throws JavaExceptionPending when a Java exception is pending.
void checkJava(JNIEnv* env);

// Raises a Java exception of the class named in JNI form ("java/lang/IllegalArgumentException")
// with a UTF-8 message. A name that is no loadable Throwable class, or one without a constructor
// taking the message, gives a RuntimeException with the same message. Never throws.
void throwJava(JNIEnv* env, const char* className, const std::string& message) noexcept;

// Raises the Java exception that corresponds to the C++ exception being handled: a
// com::velorn::Throwable as the class its getClassName() names, std::bad_alloc as
// OutOfMemoryError, anything else as RuntimeException. Call only inside a catch block.
void throwJavaForCurrentException(JNIEnv* env) noexcept;

// Runs body and returns its result; when it throws, raises the matching Java exception and
// returns onError instead. Every native method body runs inside this, so no C++ exception ever
// unwinds into the JVM.
template <class R, class Body>
R guarded(JNIEnv* env, R onError, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        throwJavaForCurrentException(env);
        return onError;
    }
}

template <class Body>
void guardedVoid(JNIEnv* env, Body&& body) noexcept
{
    try {
        body();
    } catch (...) {
        throwJavaForCurrentException(env);
    }
}

// UTF-8 (invalid sequences become U+FFFD) to a Java string; throws JavaExceptionPending when the
// JVM cannot make it.
jstring toJavaString(JNIEnv* env, const std::string& utf8);
// A String[] of texts, each as toJavaString makes it; throws as it does.
jobjectArray toJavaStrings(JNIEnv* env, const std::vector<std::string>& texts);
// A Java string to UTF-8 (an unpaired surrogate becomes U+FFFD); null gives "".
std::string toUtf8(JNIEnv* env, jstring text);

// UTF-8 to UTF-16 and back, each replacing what it cannot convert with U+FFFD.
std::u16string utf8ToUtf16(const std::string& utf8);
std::string utf16ToUtf8(const std::u16string& utf16);

} // namespace vljni
