#pragma once

#include <vlCore/vlCoreExport.h>

#include <exception>
#include <string>

namespace com::velorn {

// Root of the exceptions this family of libraries throws. Each carries the name of the Java
// exception class (JNI form, "java/lang/IllegalArgumentException") that a JNI wrapper should
// raise for it, so errors keep their meaning when they reach the Java viewer.
class VLCORE_API Throwable : public std::exception {
public:
    explicit Throwable(const std::string& message, const char* className = "java/lang/Throwable");

    const char* what() const noexcept override;
    const std::string& getMessage() const noexcept;
    const char* getClassName() const noexcept;

private:
    std::string message;
    std::string className;
};

// Serious problems a caller is not expected to recover from.
class VLCORE_API Error : public Throwable {
public:
    explicit Error(const std::string& message, const char* className = "java/lang/Error");
};

// Conditions a caller may want to catch.
class VLCORE_API Exception : public Throwable {
public:
    explicit Exception(const std::string& message, const char* className = "java/lang/Exception");
};

// A broken precondition, such as a missing image.
class VLCORE_API AssertionError : public Error {
public:
    explicit AssertionError(const std::string& message, const char* className = "java/lang/AssertionError");
};

// Bad arguments and failed operations; the class name says which Java exception fits best.
class VLCORE_API RuntimeException : public Exception {
public:
    explicit RuntimeException(const std::string& message,
                              const char* className = "java/lang/RuntimeException");
};

// Class names used with RuntimeException for argument and resource errors.
inline constexpr const char* kIllegalArgumentException = "java/lang/IllegalArgumentException";
inline constexpr const char* kOutOfMemoryError = "java/lang/OutOfMemoryError";

} // namespace com::velorn
