#pragma once

#include <vlTransformation/vlTransformationExport.h>

#include <vlCore/Throwable.h>

#include <string>

// The first component of a transformation pair is not a GxAffineTransformation (or is missing).
// Carries the Java class name java/lang/IllegalArgumentException.
class VLTRANSFORMATION_API FirstComponentNotAffineTransformationException : public com::velorn::RuntimeException {
public:
    explicit FirstComponentNotAffineTransformationException(const std::string& message);
    ~FirstComponentNotAffineTransformationException() override;
};
