#pragma once

#include <GxTransformationMappingProcessor.h>

namespace com::velorn::imaging {

// A processor that computes one value per visited voxel and writes the values, in visiting
// order, through an output iterator. The owner points outputBegin at storage for as many values
// as the pass visits before each pass; the calculator does not own that storage and does not
// check its length. startMapping rewinds to outputBegin, so each pass overwrites from the start.
template <class V, class T, class OutputIterator>
class VLMIP_API GxScalarCalculator : public GxTransformationMappingProcessor<V> {
public:
    void startMapping() override { outputPosition = outputBegin; }

    // index is not used: values land in visiting order.
    void processVoxel(const unsigned int& /*index*/, const GxVector3D<double>& point) override
    {
        *outputPosition = computeScalar(point);
        ++outputPosition;
    }

    virtual T computeScalar(const GxVector3D<double>& point) = 0;

    OutputIterator outputBegin{};    // where the next pass starts writing
    OutputIterator outputPosition{}; // where the next value goes
};

} // namespace com::velorn::imaging
