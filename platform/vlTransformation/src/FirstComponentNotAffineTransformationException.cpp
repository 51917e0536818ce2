/*
 * Hands the message and kIllegalArgumentException to RuntimeException; defining the destructor
 * here keeps the type's vtable in this library.
 */
#include <vlTransformation/FirstComponentNotAffineTransformationException.h>

FirstComponentNotAffineTransformationException::FirstComponentNotAffineTransformationException(
    const std::string& message)
    : com::velorn::RuntimeException(message, com::velorn::kIllegalArgumentException)
{
}

FirstComponentNotAffineTransformationException::~FirstComponentNotAffineTransformationException() = default;
