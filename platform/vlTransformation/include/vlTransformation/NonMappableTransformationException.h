#pragma once

#include <vlTransformation/vlTransformationExport.h>

#include <vlCore/Throwable.h>

#include <string>

// The second component of a transformation pair is of a kind the TransformationMapper cannot apply.
// Carries the Java class name java/lang/IllegalArgumentException.
class VLTRANSFORMATION_API NonMappableTransformationException : public com::velorn::RuntimeException {
public:
    explicit NonMappableTransformationException(const std::string& message);
    ~NonMappableTransformationException() override;
};
