#pragma once

#include <vlTransformation/GxTransformation.h>

// The transformation a volume is resampled through: an affine first component, optionally
// followed by a second component that adds a displacement (a GxRbfTransformation or a
// GxDdfTransformation). A target point goes through the first component, and the second
// component's displacement at the target point is added to the result.
//
// The pair does not own its components: they must outlive every use of the pair. Either pointer
// may be null; a pair is empty when both are, and composite when it has a second component.
class VLTRANSFORMATION_API GxTransformationPair {
public:
    // An empty pair.
    GxTransformationPair() = default;
    explicit GxTransformationPair(GxTransformation* first, GxTransformation* second = nullptr);

    bool isEmpty() const { return first == nullptr && second == nullptr; }
    bool isComposite() const { return second != nullptr; }
    GxTransformation* getFirst() const { return first; }
    GxTransformation* getSecond() const { return second; }

private:
    GxTransformation* first = nullptr;
    GxTransformation* second = nullptr;
};
