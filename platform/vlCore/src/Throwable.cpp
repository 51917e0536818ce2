/*
 * Errors carry a message and a class name, which every derived constructor hands up to Throwable,
 * the one place that stores and returns them.
 */
#include <vlCore/Throwable.h>

namespace com::velorn {

// A null className becomes the root name, even when a derived type passes it.
Throwable::Throwable(const std::string& message, const char* className)
    : message(message), className(className != nullptr ? className : "java/lang/Throwable")
{
}

// The pointer is valid only while this object lives.
const char* Throwable::what() const noexcept { return message.c_str(); }

const std::string& Throwable::getMessage() const noexcept { return message; }

const char* Throwable::getClassName() const noexcept { return className.c_str(); }

Error::Error(const std::string& message, const char* className) : Throwable(message, className) {}

Exception::Exception(const std::string& message, const char* className) : Throwable(message, className) {}

AssertionError::AssertionError(const std::string& message, const char* className) : Error(message, className) {}

RuntimeException::RuntimeException(const std::string& message, const char* className)
    : Exception(message, className)
{
}

} // namespace com::velorn
