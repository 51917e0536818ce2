/*
 * Passes the message to RuntimeException with the kind fixed to kIllegalArgumentException, so
 * throwers supply only text.
 */
#include <vlTransformation/NonMappableTransformationException.h>

NonMappableTransformationException::NonMappableTransformationException(const std::string& message)
    : com::velorn::RuntimeException(message, com::velorn::kIllegalArgumentException)
{
}

NonMappableTransformationException::~NonMappableTransformationException() = default;
