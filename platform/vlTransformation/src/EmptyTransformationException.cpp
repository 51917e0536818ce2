/*
 * Ties the message to kIllegalArgumentException; the out-of-line destructor keeps the vtable in
 * this library.
 */
#include <vlTransformation/EmptyTransformationException.h>

EmptyTransformationException::EmptyTransformationException(const std::string& message)
    : com::velorn::RuntimeException(message, com::velorn::kIllegalArgumentException)
{
}

EmptyTransformationException::~EmptyTransformationException() = default;
