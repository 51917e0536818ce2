/*
 * Carries errors and text between C++ and Java. A C++ exception caught by the guard templates
 * reaches throwJavaForCurrentException, which picks a Java class and message for it, and throwJava
 * raises that, falling back to RuntimeException when the class cannot be used. Text goes through
 * UTF-16 in both directions, because JNI's own UTF functions use a modified UTF-8 that encodes
 * U+0000 and characters past U+FFFF differently. Few JNI calls are allowed while a Java exception
 * is pending, so failed lookups clear theirs before going on.
 */
#include "JniSupport.h"

#include <vlCore/Throwable.h>

#include <exception>
#include <new>
#include <vector>

namespace vljni {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Finds a constructor that takes the message: (String) for most classes, (Object) for
// AssertionError, whose public constructors take no String alone.
jmethodID messageConstructor(JNIEnv* env, jclass type)
{
    jmethodID constructor = env->GetMethodID(type, "<init>", "(Ljava/lang/String;)V");
    if (constructor != nullptr) return constructor;
    // The failed lookup left a NoSuchMethodError pending, which has to go before the next
    // GetMethodID.
    env->ExceptionClear();
    constructor = env->GetMethodID(type, "<init>", "(Ljava/lang/Object;)V");
    if (constructor != nullptr) return constructor;
    env->ExceptionClear();
    return nullptr;
}

// The class to raise for className, or null with nothing pending when there is none.
jclass throwableClass(JNIEnv* env, const char* className)
{
    if (className == nullptr || *className == '\0') return nullptr;
    jclass type = env->FindClass(className);
    if (type == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    jclass root = env->FindClass("java/lang/Throwable");
    if (root == nullptr) {
        env->ExceptionClear();
        env->DeleteLocalRef(type);
        return nullptr;
    }
    // Throw accepts only Throwables, so a class that loads but is of another kind is turned down
    // here and the caller falls back.
    const bool isThrowable = env->IsAssignableFrom(type, root);
    env->DeleteLocalRef(root);
    if (!isThrowable) {
        env->DeleteLocalRef(type);
        return nullptr;
    }
    return type;
}

// Returns true when an exception is pending afterwards, whether the one asked for or one from
// constructing it. False means nothing is pending and the caller can still raise another.
bool raise(JNIEnv* env, jclass type, jstring message)
{
    jmethodID constructor = messageConstructor(env, type);
    if (constructor == nullptr) return false;
    auto* exception = static_cast<jthrowable>(env->NewObject(type, constructor, message));
    if (exception == nullptr) return env->ExceptionCheck(); // its own failure is pending instead
    env->Throw(exception);
    env->DeleteLocalRef(exception);
    return true;
}

} // namespace

void checkJava(JNIEnv* env)
{
    if (env->ExceptionCheck()) throw JavaExceptionPending{};
}

void throwJava(JNIEnv* env, const char* className, const std::string& message) noexcept
{
    // A Java exception already pending says more about what went wrong than this one.
    if (env->ExceptionCheck()) return;
    jstring text = nullptr;
    try {
        // toJavaString can throw, and an exception leaving this noexcept function would end the
        // process, so the call has its own try block.
        text = toJavaString(env, message);
    } catch (...) {
        // The JVM could not make the string (an OutOfMemoryError is pending) or conversion ran
        // out of memory; raise the exception without its message rather than nothing.
        env->ExceptionClear();
        text = nullptr;
    }
    jclass type = throwableClass(env, className);
    const bool raised = type != nullptr && raise(env, type, text);
    if (type != nullptr) env->DeleteLocalRef(type);
    if (!raised) {
        jclass fallback = env->FindClass("java/lang/RuntimeException");
        if (fallback != nullptr) {
            // text may be null here; the exception then has a null message.
            raise(env, fallback, text);
            env->DeleteLocalRef(fallback);
        }
    }
    if (text != nullptr) env->DeleteLocalRef(text);
}

void throwJavaForCurrentException(JNIEnv* env) noexcept
{
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type.
        // With none being handled, this would call std::terminate.
        throw;
    } catch (const JavaExceptionPending&) {
        // Already raised in Java.
    } catch (const com::velorn::Throwable& e) {
        throwJava(env, e.getClassName(), e.getMessage());
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, the base class of
        // bad_alloc, which would otherwise take it.
        throwJava(env, "java/lang/OutOfMemoryError", "native memory exhausted in vlJniMip");
    } catch (const std::exception& e) {
        throwJava(env, "java/lang/RuntimeException", e.what());
    } catch (...) {
        throwJava(env, "java/lang/RuntimeException", "unknown native exception in vlJniMip");
    }
}

std::u16string utf8ToUtf16(const std::string& utf8)
{
    std::u16string out;
    // No sequence gives more UTF-16 units than it has bytes, so this capacity is enough.
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length;
        char32_t code;
        char32_t lowest;
        // C0 and C1 could only start overlong forms and F5 to FF only values past U+10FFFF, so
        // these leads fall through to the replacement, as does a stray continuation byte.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, code = lead & 0x1F, lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, code = lead & 0x0F, lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, code = lead & 0x07, lowest = 0x10000;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        // Stops at the first byte that is not a continuation. For E2 82 AC the code grows from 2
        // to 0x82 to 0x20AC, the euro sign; for E2 82 41 it stops with taken at 2, and the 41 is
        // then read as the letter A.
        while (taken < length && i + taken < n && (s[i + taken] & 0xC0) == 0x80) {
            code = (code << 6) | (s[i + taken] & 0x3F);
            ++taken;
        }
        // A truncated sequence, an overlong form, a surrogate or a value past U+10FFFF is
        // replaced as a whole; the bytes that were not part of it are read again.
        if (taken < length || code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(kReplacement);
            i += taken;
            continue;
        }
        if (code >= 0x10000) {
            // A surrogate pair carries the 20 bits left after this subtraction, ten in each half:
            // U+1F600 leaves 0xF600, which gives D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& utf16)
{
    std::string out;
    out.reserve(utf16.size());
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t code = utf16[i];
        // A high surrogate counts only with a low one right after it, and the pair takes two
        // units. The next branch replaces a surrogate left alone.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < n && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

jstring toJavaString(JNIEnv* env, const std::string& utf8)
{
    const std::u16string utf16 = utf8ToUtf16(utf8);
    jstring text = env->NewString(reinterpret_cast<const jchar*>(utf16.data()), static_cast<jsize>(utf16.size()));
    // A null string with nothing pending still has to be reported as a failure, hence bad_alloc
    // after the check.
    if (text == nullptr) {
        checkJava(env);
        throw std::bad_alloc();
    }
    return text;
}

jobjectArray toJavaStrings(JNIEnv* env, const std::vector<std::string>& texts)
{
    jclass stringClass = env->FindClass("java/lang/String");
    checkJava(env);
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    checkJava(env);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        jstring text = toJavaString(env, texts[i]);
        env->SetObjectArrayElement(array, static_cast<jsize>(i), text);
        // Local references otherwise last until the native method returns, so a long list would
        // pile them up.
        env->DeleteLocalRef(text);
    }
    return array;
}

std::string toUtf8(JNIEnv* env, jstring text)
{
    // GetStringLength must not be given a null reference, so null is answered first.
    if (text == nullptr) return std::string();
    const jsize length = env->GetStringLength(text);
    std::u16string utf16(static_cast<std::size_t>(length), u'\0');
    // Copies by length, so a U+0000 inside the text does not cut it short.
    env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(utf16.data()));
    checkJava(env);
    return utf16ToUtf8(utf16);
}

} // namespace vljni
