#pragma once

#include <vlTransformation/vlTransformationExport.h>

#include <vlCore/Throwable.h>

#include <string>

// A transformation pair without any component was given where a transformation is needed.
// Carries the Java class name java/lang/IllegalArgumentException.
class VLTRANSFORMATION_API EmptyTransformationException : public com::velorn::RuntimeException {
public:
    explicit EmptyTransformationException(const std::string& message);
    ~EmptyTransformationException() override;
};
