#pragma once

#include <GxScalarCalculator.h>
#include <TriLinearVolumeInterpolation.h>

namespace com::velorn::imaging {

// A calculator that samples a volume at each point it is handed (a fractional voxel index of that
// volume) through an interpolation object, and writes the value as a 32-bit float. The
// interpolation works in the volume's physical coordinates (index * spacing - origin per axis),
// so each point is converted with the volume's spacing and origin, read afresh on every call.
// The volume is not owned and must outlive the interpolator.
template <class V, class Interpolation, class OutputIterator>
class VLMIP_API GxImageInterpolator : public GxScalarCalculator<V, float, OutputIterator> {
public:
    // Throws what the interpolation's constructor throws for a volume it cannot sample.
    GxImageInterpolator(const V* volume, typename Interpolation::ValueType outsideValue)
        : interpolation(volume, outsideValue), volume(volume)
    {
    }

    float computeScalar(const GxVector3D<double>& point) override
    {
        const GxVector3D<double>& s = volume->getSpacing();
        const GxVector3D<double> o = volume->getOrigin();
        return static_cast<float>(interpolation.interpolate(trilinear::physicalFromIndex(point.x(), s.x(), o.x()),
                                                            trilinear::physicalFromIndex(point.y(), s.y(), o.y()),
                                                            trilinear::physicalFromIndex(point.z(), s.z(), o.z())));
    }

    const Interpolation& getInterpolation() const { return interpolation; }
    const V* getVolume() const { return volume; }

private:
    Interpolation interpolation;
    const V* volume;
};

} // namespace com::velorn::imaging
