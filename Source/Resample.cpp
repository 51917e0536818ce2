/*
 * Resamples a volume of 16-bit codes onto another grid through a transformation pair, one
 * destination slice at a time. Each slice is first sampled as rescaled floats into a single reused
 * buffer, then quantised over its own value range, so each destination slice ends up with its own
 * slope and intercept. The reference overload checks both grids and works on a copy when source
 * and destination are the same object. The box overload validates the box, builds a new volume
 * over it and hands that to the reference overload. Sampling itself is done by the mapper and its
 * trilinear processor; the code here supplies the region, the buffer and the rescale table.
 */
#include <Resample.h>

#include <TransformationMapper.h>
#include <TriLinearVolumeInterpolation.h>

#include <vlCore/Throwable.h>
#include <vlImage/FlatVoxels.h>
#include <vlImage/GxMedicalVolumeEx.h>
#include <vlImage/OffsetTableVoxels.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace com::velorn::imaging {

namespace {

[[noreturn]] void refuse(const std::string& message) { trilinear::refuse("Resample", message); }

// One slice's quantisation, precomputed: codes = floor(v * scale + bias + 0.5).
struct Quantisation {
    const float* values; // nx * ny, x fastest
    unsigned int nx, ny;
    double scale, bias;
};

// Writes the codes of slice z through a FlatVoxels or OffsetTableVoxels view of the destination.
template <class Voxels>
void writeCodes(const Quantisation& q, const Voxels& voxels, unsigned int z)
{
    // The buffer pointer moves on by one per voxel and is never recomputed, so the loops must stay
    // y outside and x inside to match the order in which the mapper filled the slice.
    const float* v = q.values;
    const auto sliceOffset = voxels.zOffset(z);
    for (unsigned int y = 0; y < q.ny; ++y) {
        const auto rowOffset = voxels.yOffset(y) + sliceOffset;
        for (unsigned int x = 0; x < q.nx; ++x) {
            // Rounds half up: floor(t + 0.5). For finite values t lies in 0 .. 65535.5 already; the
            // clamp guards the conversion against the last bit of rounding, and on 0 .. 65535
            // truncation is the floor.
            double t = *v++ * q.scale + q.bias + 0.5;
            t = t < 0.0 ? 0.0 : (t > 65535.0 ? 65535.0 : t);
            voxels[rowOffset + voxels.xOffset(x)] = static_cast<unsigned short>(static_cast<int>(t));
        }
    }
}

// Replaces values that are not finite by the outside value and returns the slice's range.
void finiteRange(float* values, std::size_t count, float outsideValue, float& low, float& high)
{
    if (count == 0) {
        low = high = 0.0f;
        return;
    }
    // The outside value stands in for a first value that is not finite, so an infinity or NaN
    // never becomes the seed of the range.
    float lowest = std::isfinite(values[0]) ? values[0] : outsideValue;
    float highest = lowest;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = std::isfinite(values[i]) ? values[i] : outsideValue;
        values[i] = v;
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    low = lowest;
    high = highest;
}

// Quantises slice z of the buffer into the destination and returns its (slope, intercept).
std::pair<double, double> quantiseSlice(std::vector<float>& buffer, MedicalVolume<unsigned short>& destination,
                                        unsigned int z, float outsideValue)
{
    float low, high;
    finiteRange(buffer.data(), buffer.size(), outsideValue, low, high);
    const double range = static_cast<double>(high) - static_cast<double>(low);
    // The lowest value maps to code 0 and the highest to 65535. With values from -1000 to 12107
    // the range is 13107, the scale 5 and the bias 5000, so value 0 gets code 5000. A slice of one
    // value has range 0; scale 1 avoids the division by zero and turns every code into 0, leaving
    // the value to the intercept.
    const double scale = range == 0.0 ? 1.0 : 65535.0 / range;
    const double bias = -static_cast<double>(low) * scale;
    const Quantisation q{buffer.data(), destination.getDimensionX(), destination.getDimensionY(), scale, bias};
    if (destination.hasContiguousLayout()) {
        writeCodes(q, FlatVoxels<unsigned short>(destination), z);
    } else {
        writeCodes(q, OffsetTableVoxels<unsigned short>(destination), z);
    }
    // The inverse of the quantisation: in the example above, slope 0.2 and intercept -1000 bring
    // code 5000 back to 0.
    return {1.0 / scale, static_cast<double>(low)};
}

void resampleInto(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
                  const GxTransformationPair& pair)
{
    // This is a rescaled value and not a stored code. It takes part in the slice's range: a slice
    // with values 100 to 200 that lies partly outside the source is quantised over 0 to 200.
    constexpr double kOutsideValue = 0.0;
    TriLinearResampleProcessor processor(&source, kOutsideValue);

    TransformationMapper mapper(destination.getOrigin(), destination.getSpacing(), source.getOrigin(),
                                source.getSpacing());
    const GxVector3D<unsigned int> n = destination.getDimensions();
    // Both describe the whole destination, not the slice of one pass, because the mapper derives
    // the grid of an RBF field from them; every slice thus asks for the same grid.
    mapper.targetDimensions = n;
    mapper.fieldGridSpacing = destination.getSpacing();

    std::vector<float> buffer;
    MedicalVolume<unsigned short>::RescaleTable table;
    try {
        buffer.assign(static_cast<std::size_t>(n.x()) * n.y(), 0.0f);
        table = destination.getRescaleSlopeAndIntercept();
        // One pair per slice, whatever the destination held before.
        if (table.size() < n.z()) table.resize(n.z(), std::make_pair(1.0, 0.0));
    } catch (const std::bad_alloc&) {
        throw RuntimeException("Resample: cannot allocate a slice of " + std::to_string(n.x()) + " x " +
                                   std::to_string(n.y()) + " floats",
                               kOutOfMemoryError);
    } catch (const std::length_error&) {
        // A count beyond the vector's maximum size raises length_error instead of bad_alloc;
        // callers see the same out of memory error for both.
        throw RuntimeException("Resample: cannot allocate a slice of " + std::to_string(n.x()) + " x " +
                                   std::to_string(n.y()) + " floats",
                               kOutOfMemoryError);
    }

    for (unsigned int z = 0; z < n.z(); ++z) {
        processor.outputBegin = buffer.begin();
        mapper.regionStart = GxVector3D<unsigned int>(0, 0, z);
        mapper.regionEnd = GxVector3D<unsigned int>(n.x(), n.y(), z + 1);
        mapper.mapTriLinear(pair, processor);
        table[z] = quantiseSlice(buffer, destination, z, static_cast<float>(kOutsideValue));
    }
    // Set once after the last slice. Until then the new codes and the pairs still held by the
    // destination do not belong together.
    destination.setRescaleSlopeAndIntercept(table);
}

} // namespace

// The destination must already have its dimensions, spacing and origin; its codes and rescale
// pairs are overwritten.
void Resample(const MedicalVolume<unsigned short>& source, MedicalVolume<unsigned short>& destination,
              const GxTransformationPair& pair)
{
    // The grids are checked here, once: the slices' passes and the sampler rely on them.
    trilinear::checkSampleable(source, "Resample", "source");
    trilinear::checkGrid(destination, "Resample", "destination");
    if (&source == &destination) {
        // Slices written early would otherwise be read back as source values for later slices.
        std::unique_ptr<const MedicalVolume<unsigned short>> untouched;
        try {
            untouched = std::make_unique<const MedicalVolume<unsigned short>>(source);
        } catch (const std::bad_alloc&) {
            throw RuntimeException("Resample: cannot copy the volume to resample it into itself", kOutOfMemoryError);
        }
        resampleInto(*untouched, destination, pair);
        return;
    }
    resampleInto(source, destination, pair);
}

// The caller owns the returned volume and must delete it. Bad arguments are refused before
// anything is allocated.
MedicalVolume<unsigned short>* Resample(const MedicalVolume<unsigned short>* source, const GxBoundingBox& box, int nx,
                                        int ny, int nz, const GxTransformationPair& pair)
{
    if (source == nullptr) refuse("no source volume");
    if (nx < 1 || ny < 1 || nz < 1) {
        refuse("the new volume's dimensions " + std::to_string(nx) + " x " + std::to_string(ny) + " x " +
               std::to_string(nz) + " must all be at least 1");
    }
    const GxVector3D<double>& extents = box.extents;
    if (!isFinite(extents) || !(extents.x() > 0.0) || !(extents.y() > 0.0) || !(extents.z() > 0.0)) {
        refuse("the box's edge lengths " + toString(extents) + " must be finite and positive");
    }
    GxVector3D<double> axes[3];
    for (unsigned int k = 0; k < 3; ++k) {
        axes[k] = box.axes[k];
        if (!isFinite(axes[k]) || !(axes[k].normL2() > 0.0)) {
            refuse("the box's axis " + std::to_string(k) + " " + toString(axes[k]) + " must be finite and non-zero");
        }
        axes[k].normalize();
    }
    // For unit axes the triple product is 1 when they are perpendicular and 0 when they lie in one
    // plane, so (1,0,0), (0,1,0) and (1,1,0) are refused although no two are parallel. The
    // absolute value admits left-handed axes, and the negated comparison also refuses NaN.
    if (!(std::abs(axes[0].crossProduct(axes[1]).dotProduct(axes[2])) > 1e-9)) {
        refuse("the box's axes " + toString(box.axes[0]) + ", " + toString(box.axes[1]) + ", " + toString(box.axes[2]) +
               " are parallel or nearly so");
    }
    if (!isFinite(box.origin)) refuse("the box's origin " + toString(box.origin) + " is not finite");
    const GxVector3D<double> spacing(extents.x() / nx, extents.y() / ny, extents.z() / nz);
    // A tiny positive edge length can underflow to zero when divided by the voxel count, so the
    // quotient needs a test of its own.
    if (!(spacing.x() > 0.0) || !(spacing.y() > 0.0) || !(spacing.z() > 0.0)) {
        refuse("the box's edge lengths " + toString(extents) + " are too small for " + std::to_string(nx) + " x " +
               std::to_string(ny) + " x " + std::to_string(nz) + " voxels");
    }
    trilinear::checkSampleable(*source, "Resample", "source");

    // Held by a unique_ptr until the end, so the volume is freed if Resample throws.
    auto volume = std::make_unique<GxMedicalVolumeEx<unsigned short>>();
    volume->setSpacing(spacing.x(), spacing.y(), spacing.z());
    volume->setDimension(static_cast<unsigned int>(nx), static_cast<unsigned int>(ny), static_cast<unsigned int>(nz));
    volume->setModality(source->getModality());
    volume->setRescaleDefaults();
    volume->InitializePatientSpaceTransform(box.axes[0], box.axes[1], box.axes[2], GxVector3D<double>(0.0, 0.0, 0.0),
                                            box.origin, spacing);
    Resample(*source, *volume, pair);
    return volume.release();
}

} // namespace com::velorn::imaging
